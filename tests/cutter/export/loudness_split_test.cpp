// The loudness scan as the first phase of an export split into four
// segments: every segment record gets its peak and the joined output peaks
// at full scale.
#include <gtest/gtest.h>

#include "cutter/export/export_run.h"
#include "tests/cutter/export/loudness_support.h"

namespace qx::cutter {
namespace {

using namespace exporttest;
using namespace loudnesstest;

TEST_F(LoudnessExport, FourSegmentsShareTheScansPeak) {
  const std::string qxv = ToneQxv();
  ASSERT_FALSE(qxv.empty());
  settings.config.qxvNormalize = 1;
  settings.config2.qxvSplitOn = 1;
  settings.config2.qxvSplitCount = 4;
  const std::string out = scratch.File("split.qxv");
  ASSERT_EQ(StartEncodeCut(job, Inputs({ToneItem(qxv, kKindQxv)}), out, kExportQxv, 1.2, 2.8), 1);
  WaitExportThreads(job);
  EXPECT_EQ(job.busy.load(), 0);
  EXPECT_EQ(TempFiles(), 0);
  const int32_t peak = job.segments[0].gain.load();
  ASSERT_GT(peak, 0);
  for (int s = 1; s < 4; ++s) EXPECT_EQ(job.segments[s].gain.load(), peak);
  EXPECT_NEAR(Db(OutputPeak(out, scratch.path())), 0.0, 0.05);
}

}  // namespace
}  // namespace qx::cutter
