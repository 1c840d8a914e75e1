// The reverse export's thread on a range inside one item: the pictures and
// the sound of the range, exact to the sample frame, backwards.
#include <gtest/gtest.h>

#include "tests/cutter/export/reverse_test_support.h"

namespace qx::cutter {
namespace {

using namespace exporttest;
using namespace reversetest;

TEST_F(ReverseExport, MarksInsideTheItemGiveTheRangeBackwardsToTheSample) {
  const std::string qxv = StripeQxv(false);
  ASSERT_FALSE(qxv.empty());
  const std::string out = scratch.File("inside.qxv");
  ASSERT_TRUE(Reverse(Inputs({Clip(qxv)}), out, kExportQxv, 0.5, 1.5));
  // Frames at 0.52 .. 1.48 s: numbers 37 down to 13.
  std::vector<int> want;
  for (int i = 37; i >= 13; --i) want.push_back(i);
  EXPECT_EQ(FrameNumbers(out), want);
  // The sample frames of 0.5 s up to 1.5 s, though the chunks that hold
  // them (12 to 37) reach past both marks.
  const std::vector<int16_t> src = ReadPcm(Made("s.pcm", Recipe("pcm")));
  const std::vector<int16_t> ours = DecodedPcm(out, scratch.File("ours.pcm"));
  const size_t from = kRate / 2, to = kRate * 3 / 2;
  ASSERT_EQ(ours.size(), (to - from) * 2);
  std::vector<int16_t> ref;
  for (size_t f = to; f-- > from;) {
    ref.push_back(src[2 * f]);
    ref.push_back(src[2 * f + 1]);
  }
  EXPECT_TRUE(ours == ref);
}

}  // namespace
}  // namespace qx::cutter
