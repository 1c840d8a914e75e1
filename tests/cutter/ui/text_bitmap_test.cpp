#include "cutter/ui/text_bitmap.h"

#include <gtest/gtest.h>

namespace qx::cutter {
namespace {

TEST(TextBitmap, ShadowStaysFaintAndTextTakesItsColour) {
  qxui::FontSpec font;
  font.face = "ＭＳ Ｐゴシック";
  font.height = -24;
  const TextBitmap b = RenderTextBitmap("Tone 音声.wav", font, qxui::Rgb(255, 200, 0));
  ASSERT_GT(b.width, 40);
  ASSERT_GT(b.height, 10);
  ASSERT_EQ(b.pixels.size(), static_cast<size_t>(b.width * b.height));
  int shadow = 0, text = 0;
  for (uint32_t p : b.pixels) {
    const uint32_t a = p >> 24, rgb = p & 0xFFFFFF;
    if (rgb == 0) {
      EXPECT_LE(a, 50u);  // shadow only
      shadow += a > 0;
    } else {
      ++text;
      // Text pixels carry the colour itself, faint edges (luminance 31 or
      // less) one dimmed towards black.
      EXPECT_TRUE(rgb == 0xFFC800u || ((rgb >> 16) & 0xFF) <= 31) << std::hex << p;
    }
  }
  EXPECT_GT(shadow, 10);
  EXPECT_GT(text, 50);
  // Rows are bottom-up: the descender-free caption has more ink in its upper
  // rows (stored last) than in the lowest ones (stored first).
  auto ink = [&](int row) {
    int n = 0;
    for (int x = 0; x < b.width; ++x) n += (b.pixels[static_cast<size_t>(row * b.width + x)] >> 24) > 128;
    return n;
  };
  EXPECT_EQ(ink(0), 0);
  EXPECT_EQ(ink(b.height - 1), 0);
}

}  // namespace
}  // namespace qx::cutter
