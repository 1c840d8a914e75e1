// The QXV export on four parallel segments joined into one file (the case
// that also runs under ThreadSanitizer): the four kinds of items measured
// against the range and the sources, and an abort in the middle of it.
#include <gtest/gtest.h>

#include <filesystem>

#include "cutter/export/qxv_export.h"
#include "platform/time.h"
#include "tests/cutter/export/export_test_support.h"
#include "tests/support/hang_bound.h"

namespace qx::cutter {
namespace {

using namespace exporttest;

class QxvSplitExport : public ExportFixture {};

TEST_F(QxvSplitExport, FourKindsOnFourSegmentsMeasureAsTheRange) {
  CheckFourKinds(4);
}

TEST_F(QxvSplitExport, AbortedSplitLeavesNoPartsAndNoJoin) {
  const auto items = FourKinds();
  settings.config2.qxvSplitOn = 1;
  settings.config2.qxvSplitCount = 4;
  const std::string out = scratch.File("aborted.qxv");
  ASSERT_EQ(StartEncodeCut(job, Inputs(items), out, kExportQxv, -1, -1), 1);
  qxtest::WaitUntil([&] { return job.LastPercent() >= 5; });
  job.abort = 1;
  WaitExportThreads(job);
  EXPECT_EQ(job.busy.load(), 0);
  EXPECT_EQ(TempFiles(), 0);
  EXPECT_FALSE(std::filesystem::exists(out)) << "the final file was taken and never written: no movie";
}

}  // namespace
}  // namespace qx::cutter
