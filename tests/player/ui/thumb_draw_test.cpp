// CThumbImage::DrawTo on an offscreen canvas: over white and over a pattern,
// at the picture's own size and scaled, fully and half opaque. Each colour
// byte is (s x o + b x (255 - o)) >> 8 with o = trunc(255 x opacity), the
// alpha byte 0; nothing outside the rectangle changes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "player/sources/library/thumb_image.h"
#include "tests/ui/support/ui_test.h"
#include "ui/canvas.h"

using namespace qx::player;

TEST(ThumbDraw, BlendsOverWhiteAndAPatternAtEachOpacity) {
  constexpr int kW = 160, kH = 90;
  std::vector<uint8_t> picture(size_t(kW) * kH * 4);
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x) {
      uint8_t* p = &picture[(size_t(y) * kW + x) * 4];
      p[0] = uint8_t(x * 255 / (kW - 1));
      p[1] = uint8_t(y * 255 / (kH - 1));
      p[2] = uint8_t((x / 16 + y / 16) % 2 ? 255 : 0);
      p[3] = 255;
    }
  struct Case {
    const char* name;
    bool pattern;
    double opacity;
    int cx, cy;
  } cases[] = {{"white-1.0", false, 1.0, kW, kH},
               {"white-0.5", false, 0.5, kW, kH},
               {"pattern-1.0", true, 1.0, kW, kH},
               {"pattern-0.5-scaled", true, 0.5, 120, 60}};
  for (const Case& c : cases) {
    qxui::Canvas dc(240, 140);
    for (int y = 0; y < 140; ++y)
      for (int x = 0; x < 240; ++x) {
        uint8_t* p = dc.Bits() + y * dc.Stride() + x * 4;
        const bool dark = c.pattern && (x / 10 + y / 10) % 2;
        p[0] = dark ? 40 : 255;
        p[1] = dark ? 90 : 255;
        p[2] = dark ? 160 : 255;
        p[3] = 255;
      }
    std::vector<uint8_t> before(dc.Bits(), dc.Bits() + size_t(dc.Stride()) * 140);
    CThumbImage t;
    t.SetPixels(picture.data(), kW, kH);
    const int x0 = 30, y0 = 25;
    t.DrawTo(dc, x0, y0, c.cx, c.cy, c.opacity);
    dc.SavePng(qxuitest::ArtifactPath("player/thumbnails", std::string("drawto-") + c.name + ".png"));
    const uint8_t* source = c.cx == kW ? t.pixels.data() : t.scaled.data();
    ASSERT_EQ(c.cx == kW ? t.width : t.scaledWidth, c.cx);
    const int o = int(255 * c.opacity);
    int wrong = 0;
    for (int y = 0; y < 140; ++y)
      for (int x = 0; x < 240; ++x) {
        const uint8_t* got = dc.Bits() + y * dc.Stride() + x * 4;
        const uint8_t* was = before.data() + y * dc.Stride() + x * 4;
        const bool inside = x >= x0 && x < x0 + c.cx && y >= y0 && y < y0 + c.cy;
        for (int k = 0; k < 4; ++k) {
          int want = was[k];
          if (inside) {
            const uint8_t* s = source + (size_t(y - y0) * c.cx + (x - x0)) * 4;
            want = k == 3 ? 0 : (s[k] * o + was[k] * (255 - o)) >> 8;
          }
          if (got[k] != want && wrong++ < 5) ADD_FAILURE() << c.name << " at " << x << "," << y << " byte " << k;
        }
      }
    EXPECT_EQ(wrong, 0) << c.name;
  }
  // Opaque white over white at opacity 1.0 lands as 254; at 0.5 the mix of
  // white and black is 127.
  qxui::Canvas white(8, 8);
  white.FillRect(0, 0, 8, 8, qxui::Rgb(255, 255, 255));
  CThumbImage black;
  black.CreateBlank(8, 8);
  black.DrawTo(white, 0, 0, 8, 8, 0.5);
  EXPECT_EQ(white.Bits()[0], 127);
  // A form the decoder refuses draws nothing.
  const uint8_t refused[40] = {1};
  CThumbImage other;
  other.FromCompressed(8, 8, refused, sizeof refused);
  std::vector<uint8_t> kept(white.Bits(), white.Bits() + white.Stride() * 8);
  other.DrawTo(white, 0, 0, 8, 8, 1.0);
  EXPECT_EQ(std::vector<uint8_t>(white.Bits(), white.Bits() + white.Stride() * 8), kept);
}
