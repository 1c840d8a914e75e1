#include "picture/core/view/bar_rules.h"

#include <gtest/gtest.h>

#include "picture/core/view/frame_logic.h"

namespace qx::picture {
namespace {

TEST(BarRules, DialogBarHeightFollowsTheMonitorAgainstTheStartScale) {
  struct Case {
    int32_t layout, dpi;
    double start;
    int32_t expected;
  } cases[] = {
      {28, 96, 1.0, 28},    // unchanged
      {28, 144, 1.0, 42},   // 150 %
      {28, 183, 1.0, 53},   // 190 %: 53.375
      {42, 96, 1.5, 28},    // started at 150 %, moved to 100 %
      {42, 144, 1.5, 42},   // back where it started
      {30, 120, 1.25, 30},  // the start monitor itself
      {1, 96, 4.0, 1},      // never below 1
      {28, 0, 1.0, 28},     // no DPI known: as laid out
      {28, 144, 0.0, 28},   // no start scale: as laid out
      {0, 144, 1.0, 1},
  };
  for (const Case& c : cases)
    EXPECT_EQ(DialogBarHeight(c.layout, c.dpi, c.start), c.expected) << c.layout << " " << c.dpi << " " << c.start;
}

TEST(BarRules, FirstOfTwoBarsSharingASide) {
  const BandRect left{0, 0, 200, 28}, right{210, 0, 400, 28}, upper{0, 0, 28, 300}, lower{0, 310, 28, 500};
  EXPECT_EQ(FirstOfSharedSide(kDockTop, left, right), 0);
  EXPECT_EQ(FirstOfSharedSide(kDockTop, right, left), 1);
  EXPECT_EQ(FirstOfSharedSide(kDockBottom, right, left), 1);
  EXPECT_EQ(FirstOfSharedSide(kDockLeft, upper, lower), 0);
  EXPECT_EQ(FirstOfSharedSide(kDockRight, lower, upper), 1);
  EXPECT_EQ(FirstOfSharedSide(kDockTop, left, left), 0);  // a tie keeps a first
  // Top: the right edge decides, not the left one (b starts further left
  // but reaches further right).
  EXPECT_EQ(FirstOfSharedSide(kDockTop, BandRect{50, 0, 150, 28}, BandRect{0, 30, 300, 58}), 0);
  // One line: the same top along the top and bottom, the same left along
  // the left and right.
  EXPECT_TRUE(OnOneLineOfSide(kDockTop, left, right));
  EXPECT_FALSE(OnOneLineOfSide(kDockBottom, left, BandRect{0, 30, 200, 58}));
  EXPECT_TRUE(OnOneLineOfSide(kDockLeft, upper, lower));
  EXPECT_FALSE(OnOneLineOfSide(kDockRight, upper, BandRect{30, 0, 58, 300}));
}

}  // namespace
}  // namespace qx::picture
