#include "picture/core/view/thumbnail_pass.h"

#include <gtest/gtest.h>

namespace qx::picture {
namespace {

TEST(ThumbnailPass, TargetSize) {
  struct Case {
    int32_t w, h, cellW, cellH, enlarge, tw, th;
  } cases[] = {
      {100, 60, 128, 128, 0, 100, 60},                                   // fits: its own size
      {100, 60, 128, 128, 1, 50, 30},                                    // enlarging: cell x size / 256
      {256, 128, 128, 128, 0, 128, 64},                                  // a side above 254: cell x size / 256
      {200, 100, 128, 128, 0, 128, 64},                                  // wider than the cell
      {100, 200, 128, 128, 0, 64, 128},                                  // taller than the cell
      {150, 150, 128, 128, 0, 128, 128}, {200, 3, 128, 128, 0, 128, 1},  // never below one pixel
      {254, 254, 192, 192, 0, 192, 192}, {255, 10, 192, 192, 0, 191, 7},
  };
  for (const Case& c : cases) {
    int32_t tw = 0, th = 0;
    ThumbnailTargetSize(c.w, c.h, c.cellW, c.cellH, c.enlarge, &tw, &th);
    EXPECT_EQ(tw, c.tw) << c.w << "x" << c.h << " enlarge " << c.enlarge;
    EXPECT_EQ(th, c.th) << c.w << "x" << c.h << " enlarge " << c.enlarge;
  }
}

TEST(ThumbnailPass, CellsFromTheVisibleTopThenFromTheStart) {
  ThumbCellOrder order(6);
  // The visible top is cell 3: 3, 4, 5 first, then back to 0.
  EXPECT_EQ(order.Take(3), 3);
  EXPECT_EQ(order.Take(3), 4);
  // The user scrolls back up: from the new top onward.
  EXPECT_EQ(order.Take(0), 0);
  EXPECT_EQ(order.Take(0), 1);
  // Down again: 5 is next, then what is left from the start.
  EXPECT_EQ(order.Take(4), 5);
  EXPECT_EQ(order.Take(4), 2);
  EXPECT_TRUE(order.AllTaken());
  EXPECT_EQ(order.Take(0), -1);
  // A position past the end or before the start.
  ThumbCellOrder other(2);
  EXPECT_EQ(other.Take(9), 0);
  EXPECT_EQ(other.Take(-4), 1);
  ThumbCellOrder none(0);
  EXPECT_TRUE(none.AllTaken());
  EXPECT_EQ(none.Take(0), -1);
}

TEST(ThumbnailPass, RepaintsThrottledAndOnlyForVisibleRows) {
  RepaintThrottle t(1000);
  t.Written(10, 20);
  EXPECT_FALSE(t.Due(1050, 0, 100));  // not more than 50 ms yet
  EXPECT_TRUE(t.Due(1051, 0, 100));
  EXPECT_EQ(t.Interval(), 100u);
  EXPECT_FALSE(t.Pending());
  // Rows below the visible ones: no repaint, but the clock restarts.
  t.Written(300, 400);
  EXPECT_FALSE(t.Due(1152, 0, 100));
  EXPECT_EQ(t.Interval(), 150u);
  // A cell that covers the whole visible band counts as visible.
  t.Written(-10, 500);
  EXPECT_TRUE(t.Due(1303, 0, 100));
  EXPECT_EQ(t.Interval(), 200u);
  t.Written(50, 60);
  EXPECT_TRUE(t.Due(1504, 40, 140));
  EXPECT_EQ(t.Interval(), 200u);  // at most 200 ms
  // The visible top's cell brings it back to 50 ms.
  t.ResetInterval();
  t.Written(0, 5);
  EXPECT_TRUE(t.Due(1555, 0, 10));
  // The bottom is exclusive.
  t.Written(10, 12);
  EXPECT_FALSE(t.Due(1700, 0, 10));
}

}  // namespace
}  // namespace qx::picture
