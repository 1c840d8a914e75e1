#include "ui/canvas.h"

#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <vector>

#include "ui/dc.h"
#include "ui/graphics.h"
#include "ui/keys.h"

namespace {

uint32_t Px(const uint8_t* p) {
  return p[0] | (p[1] << 8) | (p[2] << 16) | (uint32_t(p[3]) << 24);
}
uint32_t At(const qxui::Canvas& c, int x, int y) {
  return Px(c.Bits() + y * c.Stride() + x * 4);
}
constexpr uint32_t Bgra(uint8_t b, uint8_t g, uint8_t r, uint8_t a) {
  return b | (g << 8) | (r << 16) | (uint32_t(a) << 24);
}

// A w x h picture whose pixel (x, y) (top-down) encodes its position.
std::vector<uint8_t> Numbered(int w, int h, uint8_t alpha) {
  std::vector<uint8_t> v(static_cast<size_t>(w) * h * 4);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      uint8_t* p = &v[(static_cast<size_t>(y) * w + x) * 4];
      p[0] = static_cast<uint8_t>(x);
      p[1] = static_cast<uint8_t>(y);
      p[2] = 7;
      p[3] = alpha;
    }
  return v;
}

TEST(Canvas, BlitsBothRowOrdersAndReadsBackBothWays) {
  qxui::Canvas c(8, 6);
  const auto pic = Numbered(4, 3, 200);
  c.Blit(pic.data(), 4, 3, false, 1, 1);
  EXPECT_EQ(At(c, 1, 1), Bgra(0, 0, 7, 200));
  EXPECT_EQ(At(c, 4, 3), Bgra(3, 2, 7, 200));
  c.Blit(pic.data(), 4, 3, true, 4, 3);  // first row in memory is the bottom row
  EXPECT_EQ(At(c, 4, 5), Bgra(0, 0, 7, 200));
  EXPECT_EQ(At(c, 4, 3), Bgra(0, 2, 7, 200));
  c.Blit(pic.data(), 4, 3, false, -2, -1);  // clipped at the top-left
  EXPECT_EQ(At(c, 0, 0), Bgra(2, 1, 7, 200));

  std::vector<uint8_t> down(4 * 2 * 4), up(4 * 2 * 4);
  c.ReadPixels(6, 4, 4, 2, down.data(), false);  // half outside: zero there
  c.ReadPixels(6, 4, 4, 2, up.data(), true);
  EXPECT_EQ(Px(&down[0]), At(c, 6, 4));
  EXPECT_EQ(Px(&down[2 * 4]), 0u);
  EXPECT_EQ(Px(&up[4 * 4]), At(c, 6, 4)) << "bottom-up: the top row comes last";
}

TEST(Dc, ReadDcPixelsGivesOpaquePixelsInRowOrder) {
  qxui::Canvas dc(5, 4);
  const auto pic = Numbered(5, 4, 0);
  dc.Blit(pic.data(), 5, 4, false, 0, 0);
  std::vector<uint8_t> whole(5 * 4 * 4), part(2 * 2 * 4), top(3 * 2 * 4);
  qxui::ReadDcPixels(dc, 0, 0, 5, 4, whole.data());
  qxui::ReadDcPixels(dc, 3, 1, 2, 2, part.data());
  qxui::ReadDcPixelsTopDown(dc, 3, 2, top.data());
  EXPECT_EQ(Px(&whole[0]), Bgra(0, 3, 7, 255)) << "bottom row first";
  EXPECT_EQ(Px(&whole[(3 * 5 + 4) * 4]), Bgra(4, 0, 7, 255));
  EXPECT_EQ(Px(&part[0]), Bgra(3, 2, 7, 255));
  EXPECT_EQ(Px(&part[3 * 4]), Bgra(4, 1, 7, 255));
  EXPECT_EQ(Px(&top[0]), Bgra(0, 0, 7, 255));
  EXPECT_EQ(Px(&top[5 * 4]), Bgra(2, 1, 7, 255));
  for (size_t i = 3; i < whole.size(); i += 4) ASSERT_EQ(whole[i], 255);
}

TEST(Dc, AlphaBlendToDcDividesBy256AndLeavesTransparentPixels) {
  struct Case {
    uint32_t src, dst, expect;
  };
  const Case cases[] = {
      {Bgra(255, 255, 255, 255), Bgra(0, 0, 0, 255), Bgra(254, 254, 254, 0)},  // opaque white lands as 254
      {Bgra(200, 100, 50, 0), Bgra(10, 20, 30, 255), Bgra(10, 20, 30, 255)},   // transparent: unchanged
      {Bgra(200, 100, 0, 128), Bgra(0, 0, 255, 255), Bgra(100, 50, 126, 0)},   // (s*a + d*(255-a)) >> 8
  };
  for (const Case& c : cases) {
    qxui::Canvas dc(3, 2);
    for (int y = 0; y < 2; ++y)
      for (int x = 0; x < 3; ++x) std::memcpy(dc.Bits() + y * dc.Stride() + x * 4, &c.dst, 4);
    const uint32_t src[2] = {c.src, c.src};
    qxui::AlphaBlendToDc(dc, 1, 1, 2, 1, reinterpret_cast<const uint8_t*>(src));
    EXPECT_EQ(At(dc, 1, 1), c.expect);
    EXPECT_EQ(At(dc, 2, 1), c.expect);
    EXPECT_EQ(At(dc, 0, 1), c.dst) << "outside the rectangle";
    EXPECT_EQ(At(dc, 1, 0), c.dst);
  }
  qxui::Canvas edge(2, 2);
  const uint32_t four[4] = {Bgra(255, 0, 0, 255), Bgra(255, 0, 0, 255), Bgra(255, 0, 0, 255), Bgra(255, 0, 0, 255)};
  qxui::AlphaBlendToDc(edge, 1, 1, 2, 2, reinterpret_cast<const uint8_t*>(four));  // runs off the canvas
  EXPECT_EQ(At(edge, 1, 1), Bgra(254, 0, 0, 0));
}

TEST(Dc, CreateScreenBitmapReplacesThePicture) {
  qxui::Canvas bmp(4, 4);
  EXPECT_EQ(qxui::CreateScreenBitmap(bmp, 33, 17), 1);
  EXPECT_EQ(bmp.Width(), 33);
  EXPECT_EQ(bmp.Height(), 17);
  EXPECT_EQ(qxui::CreateScreenBitmap(bmp, 0, 17), 0);
  EXPECT_TRUE(bmp.IsNull());
}

TEST(Canvas, TextWithoutAntialiasingUsesOnlyTheTextColour) {
  for (bool aa : {false, true}) {
    qxui::Canvas c(200, 30);
    c.FillRect(0, 0, 200, 30, qxui::Rgb(255, 255, 255));
    qxui::FontSpec f;
    f.height = 16;
    f.antialias = aa;
    c.SetFont(f);
    c.SetTextColor(qxui::Rgb(0, 0, 255));
    c.DrawText(2, 2, "サポートWeb");
    const qxui::Size ext = c.TextExtent("サポートWeb");
    EXPECT_GT(ext.cx, 60);
    EXPECT_GE(ext.cy, 16);
    std::set<uint32_t> colours;
    for (int y = 0; y < 30; ++y)
      for (int x = 0; x < 200; ++x) colours.insert(At(c, x, y) & 0xFFFFFF);
    if (aa)
      EXPECT_GT(colours.size(), 2u) << "antialiased edges blend";
    else
      EXPECT_EQ(colours, (std::set<uint32_t>{0xFFFFFFu, 0x0000FFu})) << "text pixels are the pure colour";
  }
}

TEST(Fonts, PlatformFacesMapToTheInstalledJapaneseFaces) {
  EXPECT_EQ(qxui::MapFontFace("MS UI Gothic"), "Noto Sans CJK JP");
  EXPECT_EQ(qxui::MapFontFace("ＭＳ Ｐゴシック"), "Noto Sans CJK JP");
  EXPECT_EQ(qxui::MapFontFace("ＭＳ 明朝"), "Noto Serif CJK JP");
  EXPECT_EQ(qxui::MapFontFace("Terminal"), "Noto Sans Mono CJK JP");
  EXPECT_EQ(qxui::MapFontFace("DejaVu Sans"), "DejaVu Sans");
  EXPECT_EQ(qxui::PointsToPixels(9), static_cast<int>(12 * qxui::DisplayScale() + 0.5));
}

TEST(Keys, VirtualKeysMapBothWays) {
  for (int vk : {int(qxui::kVkEscape), int(qxui::kVkReturn), int(qxui::kVkF1) + 11, int(qxui::kVkPrior), int('A'),
                 int('Z'), int('0'), int('9'), int(qxui::kVkDelete), int(qxui::kVkLeft)}) {
    const int qt = qxui::QtKeyFromVirtualKey(vk);
    ASSERT_NE(qt, 0) << vk;
    EXPECT_EQ(qxui::VirtualKeyFromQt(qt, false), vk);
  }
  EXPECT_EQ(qxui::VirtualKeyFromQt(qxui::QtKeyFromVirtualKey(qxui::kVkAdd), true), qxui::kVkAdd);
  EXPECT_EQ(qxui::VirtualKeyFromQt(qxui::QtKeyFromVirtualKey(qxui::kVkNumpad0 + 5), true), qxui::kVkNumpad0 + 5);
}

}  // namespace
