/*
 * Checks the exact status bar strings built for thumbnails, selections, regions, pasting and
 * drawing, using plain values and no window.
 */
#include "picture/core/view/status_texts.h"

#include <gtest/gtest.h>

namespace qx::picture {
namespace {

TEST(ViewStatusTexts, EveryTextBesidesTheZoom) {
  EXPECT_EQ(ThumbnailHoverText("/home/u/pic/a.png", false, ""), "/home/u/pic/a.png");
  EXPECT_EQ(ThumbnailHoverText("/tmp/qx/Tmp3.png", true, ""), "一時ファイル");
  EXPECT_EQ(ThumbnailHoverText("/tmp/qx/Zip0/b.jpg", false, "/home/u/set.zip"), "/home/u/set.zip\\b.jpg");
  EXPECT_EQ(ThumbnailHoverText("/tmp/qx/Zip0/b.jpg", true, "/home/u/set.zip"), "一時ファイル");
  EXPECT_EQ(SelectionCountText(0), "");
  EXPECT_EQ(SelectionCountText(3), "3ファイル選択中");
  EXPECT_EQ(RegionArmedText({12, 7}), "[領域選択] .. (12,7)");
  // Corners in either order; the size is the difference.
  EXPECT_EQ(RegionDragText({40, 30}, {10, 5}), "[領域選択] .. (10,5)-(40,30) : 30x25");
  // The second corner is the last pixel covered: 5 + 100 - 1 = 104 and 6 + 50 - 1 = 55, unlike the
  // region text, which subtracts corners.
  EXPECT_EQ(PasteStatusText(5, 6, 100, 50), "[貼り付け] .. (5,6)-(104,55)");
  EXPECT_EQ(DrawPositionText({-3, 250}), "[描画位置] .. (-3,250)");
}

}  // namespace
}  // namespace qx::picture
