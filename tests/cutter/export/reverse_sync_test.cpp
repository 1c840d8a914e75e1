// The reverse export of a marked range as a user's tools read it: a range of
// a frame-numbered QXV movie whose sound chunks reach past both marks,
// exported backwards to MP4. The pictures run from the end mark back to the
// start mark, the sound is as long as the range, and every beep (played
// backwards) still sounds with its flash.
#include <cstdio>

#include "tests/cutter/export/reverse_test_support.h"
#include "tests/cutter/export/sync_support.h"

namespace qx::cutter {
namespace {

using namespace exporttest;
using namespace reversetest;

TEST_F(ReverseExport, ARangeBackwardsKeepsItsLengthAndItsSoundInStep) {
  const std::string qxv = BeepQxvFixture();
  ASSERT_FALSE(qxv.empty());
  CutItemInfo item = BeepItem(qxv, kKindQxv);
  const std::string out = scratch.File("backwards.mp4");
  // Frames 50 to 76; the chunks holding the marks start at 1.950 and 3.064 s.
  ASSERT_TRUE(Reverse(Inputs({item}), out, kExportMp4, 2.0, 3.08));
  const SyncFacts f = MeasureSync(out, scratch.path());
  std::vector<int> want;
  for (int i = 76; i >= 50; --i) want.push_back(i);
  EXPECT_EQ(f.numbers, want);
  // AAC adds its priming and pads its last frame: within one of its
  // frames (1024 sample frames) of the range.
  EXPECT_NEAR(f.soundSeconds, 1.08, 1024.0 / 44100) << "sound of the range only";
  const std::vector<double> offsets = BeepOffsets(f);
  std::printf("%zu frames, sound %.3f s, beep offsets (ms) %s\n", f.numbers.size(), f.soundSeconds,
              Describe(offsets).c_str());
  ASSERT_EQ(offsets.size(), 3u) << "the flashes of frames 76, 64 and 52";
  for (size_t k = 0; k < offsets.size(); ++k) EXPECT_NEAR(offsets[k], 0.0, 0.025) << "beep " << k;
}

}  // namespace
}  // namespace qx::cutter
