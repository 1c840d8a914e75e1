// The pictures the view shows besides a page: the 161 x 80 spread, a
// captioned thumbnail page (marks, ellipsis, index captions, clipping) and
// the empty list's title. Each is saved under
// build/test-artifacts/picture/ to be looked at.
#include "picture/ui/page_render.h"

#include <gtest/gtest.h>

#include "tests/ui/support/ui_test.h"

namespace qx::picture {
namespace {

bool SavePixels(const std::vector<uint32_t>& px, int w, int h, const std::string& name) {
  qxui::Canvas c(w, h);
  c.Blit(reinterpret_cast<const uint8_t*>(px.data()), w, h, false, 0, 0);
  return c.SavePng(qxuitest::ArtifactPath("picture", name));
}

uint32_t PixelAt(const qxui::Canvas& c, int x, int y) {
  uint32_t p = 0;
  c.ReadPixels(x, y, 1, 1, reinterpret_cast<uint8_t*>(&p), false);
  return p;
}

TEST(PageRender, CaptionTexts) {
  EXPECT_EQ(ThumbCaptionText("/a/b/c.jpg", false, false), "c.jpg");
  EXPECT_EQ(ThumbCaptionText("/a/b/c.jpg", true, false), "*c.jpg");
  EXPECT_EQ(ThumbCaptionText("/a/b/c.jpg", false, true), "#c.jpg");
  EXPECT_EQ(ThumbCaptionText("/a/b/c.jpg", true, true), "*#c.jpg");
  EXPECT_EQ(IndexCaptionText(200), "200...");

  qxui::Canvas c(10, 10);
  qxui::FontSpec f;
  f.height = 12;
  f.antialias = false;
  c.SetFont(f);
  EXPECT_EQ(EllipsizeEnd(c, "ab", 1000), "ab");
  const std::string cut = EllipsizeEnd(c, "とても長いファイルの名前です.jpg", 80);
  ASSERT_GE(cut.size(), 3u);
  EXPECT_EQ(cut.substr(cut.size() - 3), "...");
  EXPECT_LE(c.TextExtent(cut).cx, 80);
  EXPECT_EQ(cut.rfind("とても", 0), 0u);  // cut at its end, whole characters
}

TEST(PageRender, ThumbnailPageAndSpreadPictures) {
  ThumbPageSettings s;
  const ThumbPageLayout L = LayoutThumbPage(s, 1.0, 600, 7, 0, 0);
  std::vector<ThumbCaption> captions;
  for (int k = 0; k < 7; ++k)
    captions.push_back(
        {ThumbCaptionText("/p/写真の名前がとても長いファイル" + std::to_string(k) + ".jpg", k == 1, k == 2),
         k == 3 ? 0x0000FFu : 0x000000u});
  captions[0].text = IndexCaptionText(200);
  qxui::Canvas page;
  ASSERT_TRUE(DrawThumbPage(L, captions, 0x00E0E0E0, 1.0, &page));
  EXPECT_EQ(page.Width(), 4 * 144 + 16);
  EXPECT_EQ(page.Height(), 2 * 160 + 16);
  // Text only inside the caption rectangles; red text in cell 3's.
  const CellRect r3 = ThumbCaptionRect(L, 3);
  int red = 0, outside = 0;
  for (int y = 0; y < page.Height(); ++y) {
    for (int x = 0; x < page.Width(); ++x) {
      const uint32_t p = PixelAt(page, x, y) & 0xFFFFFF;
      if (p == 0xE0E0E0) continue;
      bool inCaption = false;
      for (int k = 0; k < 7; ++k) {
        const CellRect r = ThumbCaptionRect(L, k);
        inCaption |= x >= r.left && x < r.right && y >= r.top && y < r.bottom;
      }
      if (!inCaption) ++outside;
      if (p == 0xFF0000 && x >= r3.left && x < r3.right && y >= r3.top && y < r3.bottom) ++red;
      // Without antialiasing a caption pixel is the background or the text colour.
      EXPECT_TRUE(p == 0x000000 || p == 0xFF0000) << std::hex << p;
    }
  }
  EXPECT_EQ(outside, 0);
  EXPECT_GT(red, 10);
  EXPECT_TRUE(page.SavePng(qxuitest::ArtifactPath("picture", "thumbnail-page.png")));

  std::vector<uint32_t> l(100 * 50, 0xFF3060C0), rp(60 * 80, 0xFFC08030), out;
  SpreadOptions o;
  o.gap = 1;
  o.leftBackColor = 0x00FFFFFF;
  o.gapColor = 0x00000000;
  o.rightBackColor = 0x00808080;
  int32_t w = 0, h = 0;
  ASSERT_TRUE(ComposeSpread({l.data(), 100, 50}, {rp.data(), 60, 80}, o, &out, &w, &h));
  EXPECT_TRUE(SavePixels(out, w, h, "spread.png"));
}

TEST(PageRender, EmptyListTitle) {
  std::vector<uint32_t> px;
  ASSERT_TRUE(RenderEmptyListPixels("Dreampaintbox", 0x00402010, 1, &px));
  ASSERT_EQ(px.size(), 640u * 480u);
  // Background at the corners, white and grey text near the middle row.
  EXPECT_EQ(px[0] & 0xFFFFFF, 0x102040u);
  int white = 0, grey = 0;
  for (int x = 0; x < 640; ++x)
    for (int y = 200; y < 280; ++y) {
      const uint32_t p = px[y * 640 + x] & 0xFFFFFF;
      white += p == 0xFFFFFF;
      grey += p == 0x808080;
    }
  EXPECT_GT(white, 500);
  EXPECT_GT(grey, 50);
  EXPECT_TRUE(SavePixels(px, 640, 480, "empty-list.png"));
}

}  // namespace
}  // namespace qx::picture
