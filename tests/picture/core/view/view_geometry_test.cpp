#include "picture/core/view/view_geometry.h"

#include <gtest/gtest.h>

#include <vector>

namespace qx::picture {
namespace {

ViewGeometry Geometry(int32_t pw, int32_t ph, int32_t cw, int32_t ch) {
  ViewGeometry g;
  g.pictureWidth = pw;
  g.pictureHeight = ph;
  g.displayWidth = pw;
  g.displayHeight = ph;
  g.clientWidth = cw;
  g.clientHeight = ch;
  return g;
}

TEST(ViewGeometryTest, DisplaySizePerZoomMode) {
  struct Case {
    int32_t mode;
    ZoomInputs in;
    int32_t dw, dh;
  };
  // A 400x300 picture in a 200x250 client.
  const Case cases[] = {
      {0, {}, 50, 37},
      {1, {}, 100, 75},
      {2, {}, 200, 150},
      {3, {}, 400, 300},
      {4, {}, 800, 600},
      {5, {}, 1600, 1200},
      {6, {}, 3200, 2400},
      {7, {33.0, 0, 0, 0, 0}, 132, 99},
      {8, {100, 1, 0, 100, 0}, 100, 75},     // width alone: both ratios by width
      {8, {100, 0, 1, 0, 60}, 80, 60},       // height alone: both by height
      {8, {100, 1, 1, 100, 600}, 100, 600},  // both given: each its own
      {9, {}, 200, 150},
      {10, {}, 333, 250},
      {11, {}, 200, 150},
      {12, {}, 200, 250},
  };
  for (const Case& c : cases) {
    ViewGeometry g = Geometry(400, 300, 200, 250);
    int32_t ax = 0, ay = 0;
    UpdateDisplay(&g, c.mode, false, c.in, &ax, &ay);
    EXPECT_EQ(g.displayWidth, c.dw) << "mode " << c.mode;
    EXPECT_EQ(g.displayHeight, c.dh) << "mode " << c.mode;
  }
}

TEST(ViewGeometryTest, FittedModesFillTheClientExactly) {
  // Ratios such as 49/97 x 97 land a hair under a whole number.
  for (int32_t pw : {97, 49, 1000, 3, 7919}) {
    for (int32_t cw : {49, 97, 641, 1920}) {
      ViewGeometry g = Geometry(pw, pw, cw, cw + 1);
      int32_t ax = 0, ay = 0;
      UpdateDisplay(&g, kZoomFitWidth, false, {}, &ax, &ay);
      EXPECT_EQ(g.displayWidth, cw) << pw << " in " << cw;
      UpdateDisplay(&g, kZoomStretch, false, {}, &ax, &ay);
      EXPECT_EQ(g.displayWidth, cw);
      EXPECT_EQ(g.displayHeight, cw + 1);
    }
  }
}

TEST(ViewGeometryTest, ThumbnailModeIsOneToOneAndUnknownModeKeepsRatio) {
  ViewGeometry g = Geometry(400, 300, 200, 250);
  int32_t ax = 0, ay = 0;
  UpdateDisplay(&g, 4, false, {}, &ax, &ay);
  EXPECT_EQ(g.displayWidth, 800);
  UpdateDisplay(&g, 99, false, {}, &ax, &ay);  // outside the table: ratio kept
  EXPECT_EQ(g.displayWidth, 800);
  EXPECT_EQ(g.displayHeight, 600);
  UpdateDisplay(&g, 4, true, {}, &ax, &ay);
  EXPECT_EQ(g.displayWidth, 400);
  EXPECT_EQ(g.displayHeight, 300);
}

TEST(ViewGeometryTest, ZoomKeepsAnchorAtCentreClampedToPictureAndScroll) {
  struct Case {
    int32_t ax, ay, mode;
    int32_t sx, sy;    // expected scroll
    int32_t cax, cay;  // anchor after clamping
  };
  // 400x300 picture, 200x100 client.
  const Case cases[] = {
      {200, 150, 4, 300, 250, 200, 150},  // 200 %: 400 - 100, 300 - 50
      {10, 10, 4, 0, 0, 10, 10},          // near the corner: clamped at 0
      {399, 299, 4, 600, 500, 399, 299},  // far corner: clamped at display - client
      {5000, -7, 5, 1400, 0, 399, 0},     // anchor outside the picture is clamped into it
      {200, 150, 2, 0, 25, 200, 150},     // 50 %: narrower than the client: x scroll 0
  };
  for (const Case& c : cases) {
    ViewGeometry g = Geometry(400, 300, 200, 100);
    int32_t ax = c.ax, ay = c.ay;
    ASSERT_TRUE(UpdateDisplay(&g, c.mode, false, {}, &ax, &ay));
    EXPECT_EQ(ax, c.cax);
    EXPECT_EQ(ay, c.cay);
    EXPECT_EQ(g.scrollX, c.sx) << c.ax << "," << c.ay << " mode " << c.mode;
    EXPECT_EQ(g.scrollY, c.sy) << c.ax << "," << c.ay << " mode " << c.mode;
    // The anchor is what the client centre shows (where the picture is larger).
    if (g.displayWidth > g.clientWidth && c.sx > 0 && c.sx < g.displayWidth - g.clientWidth) {
      EXPECT_EQ(ClientToPicture(g, {g.clientWidth / 2, g.clientHeight / 2}).x, c.cax);
    }
  }
}

TEST(ViewGeometryTest, MappingRoundTripAndCentring) {
  // Centred 100x80 picture at 100 % in 300x200: offset (100, 60).
  ViewGeometry g = Geometry(100, 80, 300, 200);
  EXPECT_EQ(ClientToPicture(g, {100, 60}), (ViewPoint{0, 0}));
  EXPECT_EQ(PictureToClient(g, {99, 79}), (ViewPoint{199, 139}));
  // Every picture point survives the trip at 100 %, 200 % and 800 %, scrolled.
  for (int32_t mode : {3, 4, 6}) {
    ViewGeometry z = Geometry(100, 80, 300, 200);
    int32_t ax = 37, ay = 51;
    UpdateDisplay(&z, mode, false, {}, &ax, &ay);
    for (int32_t y = 0; y < 80; y += 7) {
      for (int32_t x = 0; x < 100; x += 3) {
        const ViewPoint c = PictureToClient(z, {x, y});
        EXPECT_EQ(ClientToPicture(z, c), (ViewPoint{x, y})) << mode << ": " << x << "," << y;
      }
    }
  }
}

TEST(ViewGeometryTest, EraseBands) {
  // Narrower and lower: four bands around the picture.
  ViewGeometry g = Geometry(100, 50, 301, 151);
  const std::vector<BandRect> all = {{0, 0, 100, 151}, {200, 0, 301, 151}, {0, 0, 301, 50}, {0, 100, 301, 151}};
  EXPECT_EQ(EraseBands(g), all);
  // Covering the client: none; wider but lower: top and bottom only.
  EXPECT_TRUE(EraseBands(Geometry(400, 300, 200, 100)).empty());
  const std::vector<BandRect> tb = {{0, 0, 200, 25}, {0, 75, 200, 100}};
  EXPECT_EQ(EraseBands(Geometry(400, 50, 200, 100)), tb);
}

TEST(ViewGeometryTest, StatusTexts) {
  struct Case {
    int32_t mode, items, dw, dh;
    const char* text;
  };
  const Case cases[] = {
      {3, 0, 400, 300, "倍率: 100.0%"},
      {12, 0, 200, 600, "横倍率: 50.0% - 縦倍率: 200.0%"},
      {8, 0, 200, 600, "横倍率: 50.0% - 縦倍率: 200.0%"},
      {2, 3, 200, 150, "倍率: 50.0% [表示:200x150 / 原画:400x300]"},
      {12, 1, 200, 600, "横倍率: 50.0% - 縦倍率: 200.0% [表示:200x600 / 原画:400x300]"},
  };
  for (const Case& c : cases) {
    ViewGeometry g = Geometry(400, 300, 100, 100);
    g.displayWidth = c.dw;
    g.displayHeight = c.dh;
    EXPECT_EQ(ZoomStatusText(g, c.mode, c.items), c.text);
  }
}

std::vector<uint32_t> Gradient(int32_t w, int32_t h) {
  std::vector<uint32_t> p(static_cast<size_t>(w) * h);
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) p[y * w + x] = 0xff000000u | (x * 7 % 256) << 16 | (y * 5 % 256) << 8 | 0x40;
  return p;
}

TEST(ViewGeometryTest, ComposeCentresSmallPictureAndCopiesScrolledCrop) {
  const std::vector<uint32_t> pic = Gradient(40, 30);
  ComposeOptions o;
  o.background = 0xff123456u;
  o.noSmoothing = 1;
  std::vector<uint32_t> out;
  // 100 % in 60x50: picture at (10, 10), background around it.
  ViewGeometry g = Geometry(40, 30, 60, 50);
  ASSERT_TRUE(ComposeView(g, pic.data(), o, &out));
  EXPECT_EQ(out[0], 0xff123456u);
  EXPECT_EQ(out[9 * 60 + 10], 0xff123456u);
  for (int32_t y = 0; y < 30; ++y)
    for (int32_t x = 0; x < 40; ++x) ASSERT_EQ(out[(y + 10) * 60 + x + 10], pic[y * 40 + x]);
  EXPECT_EQ(out[40 * 60 + 50], 0xff123456u);
  // 200 % nearest, scrolled by (20, 10) in a 30x20 client: the client shows
  // picture pixels from (10, 5), each doubled.
  ViewGeometry z = Geometry(40, 30, 30, 20);
  z.displayWidth = 80;
  z.displayHeight = 60;
  z.scrollX = 20;
  z.scrollY = 10;
  ASSERT_TRUE(ComposeView(z, pic.data(), o, &out));
  for (int32_t y = 0; y < 20; ++y)
    for (int32_t x = 0; x < 30; ++x) ASSERT_EQ(out[y * 30 + x], pic[(5 + y / 2) * 40 + 10 + x / 2]) << x << "," << y;
}

TEST(ViewGeometryTest, OneAlpha254PixelSwitchesTheBlendOn) {
  std::vector<uint32_t> pic(16, 0xff0000ffu);
  EXPECT_FALSE(HasTransparency(pic.data(), 16));
  pic[5] = 0xfe0000ffu;
  EXPECT_TRUE(HasTransparency(pic.data(), 16));
  pic[5] = 0x000000ffu;  // fully transparent: the background colour shows
  ComposeOptions o;
  o.hasTransparency = true;
  o.transparentColour = 0xff00ff00u;
  o.noSmoothing = 1;
  std::vector<uint32_t> out;
  ASSERT_TRUE(ComposeView(Geometry(4, 4, 4, 4), pic.data(), o, &out));
  EXPECT_EQ(out[5], 0xff00ff00u);
  EXPECT_EQ(out[4], 0xff0000ffu);
}

}  // namespace
}  // namespace qx::picture
