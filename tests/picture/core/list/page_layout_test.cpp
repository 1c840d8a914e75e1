// Spreads pixel for pixel, thumbnail page geometry (columns, clamping, index
// pages, hit tests, levels), thumbnail sizes and the cache's ring.
#include "picture/core/list/page_layout.h"

#include <gtest/gtest.h>

namespace qx::picture {
namespace {

constexpr uint32_t kA = 0xFF0000AA, kB = 0xFF00BB00;

TEST(Spread, TwoPagesPixelForPixel) {
  // 100 x 50 (earlier, left) and 60 x 80, gap 1, margins 0, no option.
  std::vector<uint32_t> l(100 * 50, kA), r(60 * 80, kB), out;
  SpreadOptions o;
  o.gap = 1;
  o.leftBackColor = 0x000000FF;   // red
  o.gapColor = 0x0000FF00;        // green
  o.rightBackColor = 0x00FF0000;  // blue
  int32_t w = 0, h = 0;
  ASSERT_TRUE(ComposeSpread({l.data(), 100, 50}, {r.data(), 60, 80}, o, &out, &w, &h));
  ASSERT_EQ(w, 161);
  ASSERT_EQ(h, 80);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      uint32_t want;
      if (x < 100) {
        want = y >= 30 ? kA : 0xFFFF0000;  // the page, above it the left background in pixel order
      } else if (x == 100) {
        want = 0xFF00FF00;
      } else {
        want = kB;
      }
      ASSERT_EQ(out[y * w + x], want) << x << "," << y;
    }
  }
}

TEST(Spread, PairsAndAMissingPage) {
  int32_t a, b;
  SpreadPair(0, 5, 0, 0, &a, &b);
  EXPECT_EQ(a, -1);
  EXPECT_EQ(b, 0);
  SpreadPair(0, 5, 0, 1, &a, &b);  // right to left: the first item on the left
  EXPECT_EQ(a, 0);
  EXPECT_EQ(b, -1);
  SpreadPair(4, 5, 1, 0, &a, &b);  // compare with the next: none after the last
  EXPECT_EQ(a, 4);
  EXPECT_EQ(b, -1);
  SpreadPair(2, 5, 1, 1, &a, &b);
  EXPECT_EQ(a, 3);
  EXPECT_EQ(b, 2);

  // The missing left page: its area is as wide as the right page and
  // shows only its background; margins and centring.
  std::vector<uint32_t> r(10 * 4, kB), out;
  SpreadOptions o;
  o.gap = 2;
  o.marginX = 1;
  o.marginY = 3;
  o.centerX = 1;
  o.centerY = 1;
  int32_t w = 0, h = 0;
  ASSERT_TRUE(ComposeSpread({}, {r.data(), 10, 4}, o, &out, &w, &h));
  EXPECT_EQ(w, 10 + 10 + 2 + 4);
  EXPECT_EQ(h, 4 + 6);
  int pagePixels = 0;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      if (out[y * w + x] == kB) {
        ++pagePixels;
        EXPECT_GE(x, 10 + 3 + 2);
        EXPECT_GE(y, 3);
      }
  EXPECT_EQ(pagePixels, 40);
  EXPECT_FALSE(ComposeSpread({}, {}, SpreadOptions{}, &out, &w, &h));
}

TEST(ThumbPage, ColumnsClampingAndHitTest) {
  ThumbPageSettings s;  // 128 x 128, 100 per page
  s.spaceY = 16;
  ThumbPageLayout L = LayoutThumbPage(s, 1.0, 600, 250, 0, 0);
  EXPECT_EQ(L.columns, 4);  // (600 - 16) / 144
  EXPECT_EQ(L.rows, 25);
  EXPECT_EQ(L.pictureWidth, 4 * 144 + 16);

  L = LayoutThumbPage(s, 1.0, 600, 250, 3, 0);
  EXPECT_EQ(L.page, 2);
  EXPECT_EQ(L.first, 200);
  EXPECT_EQ(L.cells, 50);
  EXPECT_EQ(L.rows, 13);

  EXPECT_EQ(ThumbHitTest(L, L.columns, L.rows, 250, 15, 20), -1);  // in the margin
  EXPECT_EQ(ThumbHitTest(L, L.columns, L.rows, 250, 16, 16), 200);
  EXPECT_EQ(ThumbHitTest(L, L.columns, L.rows, 250, 16 + 144 + 5, 16 + 144 * 2), 209);
  EXPECT_EQ(ThumbHitTest(L, L.columns, L.rows, 250, 16 + 144 * 4, 16), -1);             // past the columns
  EXPECT_EQ(ThumbHitTest(L, L.columns, L.rows, 250, 16 + 144 * 2, 16 + 144 * 12), -1);  // cell 50: no item

  const CellRect c = ThumbCaptionRect(L, 5);
  EXPECT_EQ(c.left, 16 + 144);
  EXPECT_EQ(c.right, 16 + 144 + 128);
  EXPECT_EQ(c.top, 16 + 144 + 128 + 2);
  EXPECT_EQ(c.bottom, c.top + 8);

  // Scale 1.5: every setting is int(v x s).
  L = LayoutThumbPage(s, 1.5, 600, 250, 0, 0);
  EXPECT_EQ(L.cellWidth, 24 + 192);
  EXPECT_EQ(L.columns, (600 - 24) / 216);
}

TEST(ThumbPage, IndexPagesAndLevels) {
  ThumbPageSettings s;
  s.perPage = 10;
  s.spaceY = 16;
  // Level 1 of 250 items: groups of 10, 25 cells over 3 pages of 10 cells.
  ThumbPageLayout L = LayoutThumbPage(s, 1.0, 600, 250, 2, 1);
  EXPECT_EQ(L.group, 10);
  EXPECT_EQ(L.first, 200);
  EXPECT_EQ(L.cells, 5);
  EXPECT_EQ(ThumbHitTest(L, L.columns, L.rows, 250, 16 + 144, 16), 210);
  L = LayoutThumbPage(s, 1.0, 600, 250, 9, 1);
  EXPECT_EQ(L.page, 2);

  EXPECT_EQ(ThumbnailLevelCount(1000, 100), 1);
  EXPECT_EQ(ThumbnailLevelCount(100, 100), 0);
  EXPECT_EQ(ThumbnailLevelCount(10001, 100), 1);
  EXPECT_EQ(ThumbnailLevelCount(10100, 100), 2);
  EXPECT_EQ(ThumbnailLevelCount(0, 100), 0);
  EXPECT_EQ(ThumbGroupSize(1000, 5), INT32_MAX);

  L = LayoutThumbPage(s, 1.0, 600, 0, 4, 0);  // an empty list
  EXPECT_EQ(L.page, 0);
  EXPECT_EQ(L.cells, 0);
  EXPECT_EQ(L.rows, 1);
}

TEST(ThumbPage, ThumbnailSizes) {
  int32_t w, h;
  ThumbnailSize(1000, 500, 0, &w, &h);
  EXPECT_EQ(w, 256);
  EXPECT_EQ(h, 128);
  ThumbnailSize(100, 50, 0, &w, &h);
  EXPECT_EQ(w, 100);
  EXPECT_EQ(h, 50);
  ThumbnailSize(100, 50, 1, &w, &h);
  EXPECT_EQ(w, 256);
  EXPECT_EQ(h, 128);
  ThumbnailSize(1, 5000, 0, &w, &h);  // never below one pixel
  EXPECT_EQ(w, 1);
  EXPECT_EQ(h, 256);
}

}  // namespace
}  // namespace qx::picture
