/*
 * Checks how mixer layers are placed, coloured and blended onto a canvas. Placement and colour
 * adjustment are called directly with hand-computed results, so a failure there points at the
 * arithmetic. The composition tests then write one-colour PNG files, load them as layer records,
 * compose them and read single canvas pixels back. The last test compares the compositor's stream
 * blending, pixel for pixel, with a plain reference that scales the whole layer first. Canvas and
 * stream frames are stored bottom row first, which the helpers turn into coordinates counted from
 * the top.
 */
#include "common/compositor/layers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "common/picture_io/picture_io.h"
#include "engine/pixel/scale.h"
#include "tests/common/compositor/compositor_test_util.h"
#include "tests/support/test_support.h"

namespace {

using qx::VideoMixerSource;
using qx::vcam::LayerCompositor;
using qx::vcam::Placement;

VideoMixerSource Record(int sizeMode, int positionMode) {
  VideoMixerSource r{};
  r.sizeMode = sizeMode;
  r.positionMode = positionMode;
  // The negative x makes position mode 5 distinguishable from the modes that align to an edge or
  // the centre.
  r.x = -50;
  r.y = 30;
  r.width = 200;
  r.height = 100;
  return r;
}

TEST(PlaceLayer, EverySizeModeWithEveryPositionMode) {
  // Own size 320 x 240 on 640 x 480; the record asks for 200 x 100 at (-50, 30).
  const int sizes[7][2] = {{640, 480}, {320, 240}, {320, 240}, {320, 240}, {200, 150}, {133, 100}, {200, 100}};
  // Mode 4 takes the record's width and keeps the aspect: 200 x 240 / 320 = 150. Mode 5 takes its
  // height: 100 x 320 / 240 = 133, truncated. Mode 6 uses both as they are. Modes 1 to 3 all give
  // the source's own size for this input, so the table does not tell them apart.
  for (int s = 0; s < 7; ++s) {
    const int w = sizes[s][0], h = sizes[s][1];
    // In order: centred, left, right, top, bottom, and the record's own x and y. The axis that a
    // mode does not align stays centred.
    const int positions[6][2] = {{(640 - w) / 2, (480 - h) / 2}, {0, (480 - h) / 2},
                                 {640 - w, (480 - h) / 2},       {(640 - w) / 2, 0},
                                 {(640 - w) / 2, 480 - h},       {-50, 30}};
    for (int p = 0; p < 6; ++p) {
      const Placement got = qx::vcam::PlaceLayer(Record(s, p), 320, 240, 640, 480);
      EXPECT_EQ(got.w, w) << "size mode " << s;
      EXPECT_EQ(got.h, h) << "size mode " << s;
      EXPECT_EQ(got.x, positions[p][0]) << "size mode " << s << " position mode " << p;
      EXPECT_EQ(got.y, positions[p][1]) << "size mode " << s << " position mode " << p;
    }
  }
  // A wide source fits by width, a tall one by height; halves truncate
  // toward zero on the negative side as well.
  Placement p = qx::vcam::PlaceLayer(Record(0, 0), 1000, 100, 640, 480);
  // 100 x 640 / 1000 = 64 rows, centred at (480 - 64) / 2 = 208.
  EXPECT_EQ(p.w, 640);
  EXPECT_EQ(p.h, 64);
  EXPECT_EQ(p.y, 208);
  p = qx::vcam::PlaceLayer(Record(3, 0), 701, 501, 640, 480);
  // (640 - 701) / 2 is -30.5 and (480 - 501) / 2 is -10.5; rounding down would give -31 and -11.
  EXPECT_EQ(p.x, -30);
  EXPECT_EQ(p.y, -10);
  // The aspect-keeping modes cannot run away: 1 pixel high stretched to 9999.
  VideoMixerSource tall = Record(5, 0);
  tall.height = 9999;
  p = qx::vcam::PlaceLayer(tall, 16384, 1, 640, 480);
  // Unlimited, the width would be 16384 x 9999, over 163 million pixels, so the result must stop
  // at the limit.
  EXPECT_EQ(p.w, qx::vcam::kMaxPlacedSide);
}

// One pixel through one adjustment.
std::vector<uint8_t> Adjust(std::vector<uint8_t> bgra, void (*set)(VideoMixerSource&)) {
  // The record starts zeroed, so every switch is off and the lambda turns on just the adjustment
  // under test.
  VideoMixerSource r{};
  set(r);
  // Each four bytes are one pixel in the order blue, green, red, alpha, laid out as a single row;
  // eight bytes test two pixels in one call.
  std::vector<uint8_t> out(bgra.size());
  qx::vcam::AdjustLayerColours(bgra.data(), static_cast<int32_t>(bgra.size() / 4), 1, r, qx::vcam::BuildClampTable(),
                               out.data());
  return out;
}

TEST(AdjustLayerColours, EdgeCasesOfEveryAdjustment) {
  using V = std::vector<uint8_t>;
  // Brightness ±100 moves each channel by 127 and saturates.
  EXPECT_EQ(Adjust({10, 128, 200, 255}, [](auto& r) { r.brightnessOn = 1, r.brightness = 100; }),
            (V{137, 255, 255, 255}));
  // 10 - 127 stops at 0, 128 - 127 = 1 and 200 - 127 = 73; alpha is not touched.
  EXPECT_EQ(Adjust({10, 128, 200, 255}, [](auto& r) { r.brightnessOn = 1, r.brightness = -100; }), (V{0, 1, 73, 255}));
  // Contrast -100 gives 128 everywhere; +100 doubles the distance from 128.
  EXPECT_EQ(Adjust({0, 77, 255, 9}, [](auto& r) { r.contrastOn = 1, r.contrast = -100; }), (V{128, 128, 128, 9}));
  // 100 lies 28 below 128 and goes to 72, 140 goes to 152, and 250 would reach 372 and is held at
  // 255.
  EXPECT_EQ(Adjust({100, 140, 250, 9}, [](auto& r) { r.contrastOn = 1, r.contrast = 100; }), (V{72, 152, 255, 9}));
  // Saturation -100 gives the mean of the channels.
  EXPECT_EQ(Adjust({30, 60, 100, 255}, [](auto& r) { r.saturationOn = 1, r.saturation = -100; }), (V{63, 63, 63, 255}));
  // Pure red has its channels at the ends of the range already, so more saturation must leave it
  // unchanged.
  EXPECT_EQ(Adjust({0, 0, 255, 255}, [](auto& r) { r.saturationOn = 1, r.saturation = 100; }), (V{0, 0, 255, 255}));
  // Temperature 100: red x 1.2, blue x 0.6; -100: red x 0.8, blue x 1.4; the
  // factors are truncated to 16 fractional bits (1.2 x 65536 = 78643.2), so
  // 100 x 1.2 gives 119.
  EXPECT_EQ(Adjust({100, 100, 100, 255, 250, 7, 250, 255}, [](auto& r) { r.temperatureOn = 1, r.temperature = 100; }),
            (V{59, 100, 119, 255, 149, 7, 255, 255}));
  // The same truncation gives 79 for 100 x 0.8, 139 for 100 x 1.4 and 199 for 250 x 0.8, while 250
  // x 1.4 saturates.
  EXPECT_EQ(Adjust({100, 100, 100, 255, 250, 7, 250, 255}, [](auto& r) { r.temperatureOn = 1, r.temperature = -100; }),
            (V{139, 100, 79, 255, 255, 7, 199, 255}));
  // Translucency: 100 clears the alpha, 50 halves it (truncated).
  EXPECT_EQ(Adjust({1, 2, 3, 255}, [](auto& r) { r.translucencyOn = 1, r.translucency = 100; }), (V{1, 2, 3, 0}));
  // 255 x 50 / 100 is 127.5, kept as 127.
  EXPECT_EQ(Adjust({1, 2, 3, 255}, [](auto& r) { r.translucencyOn = 1, r.translucency = 50; }), (V{1, 2, 3, 127}));
  // Values whose switch is off do nothing.
  EXPECT_EQ(Adjust({1, 2, 3, 255}, [](auto& r) { r.brightness = 100, r.translucency = 100; }), (V{1, 2, 3, 255}));
}

// Pictures of one colour, written as PNG files.
class Composition : public ::testing::Test {
 protected:
  // The colour is given as 0xAARRGGBB, so 0xFFFF0000 is opaque red. EXPECT is used because ASSERT
  // cannot return from a function with a result.
  std::string Picture(const std::string& name, int w, int h, uint32_t bgra) {
    const std::string path = dir_.File(name);
    EXPECT_TRUE(vcamtest::WritePicture(path, w, h, std::vector<uint32_t>(size_t(w) * h, bgra)));
    return path;
  }
  static VideoMixerSource PictureAt(const std::string& path, int x, int y) {
    VideoMixerSource r{};
    r.kind = qx::kMixerSourcePicture;
    // Own size and the record's own position, so the coordinates in the tests are canvas pixels
    // without any scaling.
    r.sizeMode = 3;
    r.positionMode = 5;
    r.x = x;
    r.y = y;
    qx::SetMixerSourceName(&r, path);
    return r;
  }
  // The canvas pixel at (x, y) counted from the top-left.
  static uint32_t At(const LayerCompositor& c, int x, int y) {
    // The canvas keeps its bottom row first: on a height of 480, y = 0 is read from row 479.
    return c.Canvas()[size_t(c.Height() - 1 - y) * c.Width() + x];
  }
  qxtest::ScratchDir dir_{"vcam-layers"};
};

TEST_F(Composition, OrderFrontMostTranslucencyAndClipping) {
  const std::string red = Picture("red.png", 100, 50, 0xFFFF0000), green = Picture("green.png", 100, 50, 0xFF00FF00),
                    blue = Picture("blue.png", 100, 50, 0xFF0000FF);
  LayerCompositor c;
  c.SetCanvas(640, 480);
  c.InitLayers(nullptr, 0, 1);
  c.ComposeLayers();
  EXPECT_TRUE(std::all_of(c.Canvas(), c.Canvas() + 640 * 480, [](uint32_t p) { return p == 0xFF000000u; }))
      << "N = 0 (front-most only too) is opaque black";

  // Red covers columns 0 to 99 and green 50 to 149, so they overlap in 50 to 99. Blue loses its
  // left half and shows in columns 0 to 49 of rows 100 to 149.
  VideoMixerSource three[3] = {PictureAt(red, 0, 0), PictureAt(green, 50, 0), PictureAt(blue, -50, 100)};
  c.InitLayers(three, 3, 0);
  c.ComposeLayers();
  EXPECT_EQ(At(c, 10, 10), 0xFFFF0000u);
  EXPECT_EQ(At(c, 60, 10), 0xFF00FF00u) << "later records lie in front";
  EXPECT_EQ(At(c, 0, 100), 0xFF0000FFu) << "column 50 of the layer at x = -50";
  EXPECT_EQ(At(c, 49, 149), 0xFF0000FFu);
  EXPECT_EQ(At(c, 50, 100), 0xFF000000u) << "nothing of it right of its column 99";
  EXPECT_EQ(At(c, 0, 150), 0xFF000000u);

  c.InitLayers(three, 3, 1);
  c.ComposeLayers();
  EXPECT_EQ(At(c, 10, 10), 0xFF000000u) << "front-most only draws the last source alone";
  EXPECT_EQ(At(c, 10, 110), 0xFF0000FFu);

  // Translucency 50 over red: half of each; 100 leaves the canvas as it was.
  three[1].translucencyOn = 1;
  // The opaque alpha becomes 127, so in the overlap green contributes 127 (0x7F) and red keeps 128
  // (0x80). Only the first two records are passed from here on.
  three[1].translucency = 50;
  c.InitLayers(three, 2, 0);
  c.ComposeLayers();
  EXPECT_EQ(At(c, 60, 10), 0xFF807F00u) << "(255 x 128 + 0) / 255 green, (255 x 127) / 255 red";
  three[1].translucency = 100;
  // Same sources and count with a changed value: the new translucency must take effect without
  // another InitLayers.
  c.UpdateInPlace(three, 2, 0);
  c.ComposeLayers();
  EXPECT_EQ(At(c, 60, 10), 0xFFFF0000u);

  // A picture that cannot be decoded draws nothing.
  VideoMixerSource missing = PictureAt(dir_.File("none.png"), 0, 0);
  c.InitLayers(&missing, 1, 0);
  c.ComposeLayers();
  EXPECT_EQ(At(c, 0, 0), 0xFF000000u);
}

// The Part's drawing of a stream layer, the whole layer scaled and every
// pixel tested against the canvas.
void ReferenceBlend(std::vector<uint32_t>& canvas, int W, int H, const std::vector<uint8_t>& frame, int ow, int oh,
                    const Placement& p) {
  std::vector<uint8_t> scaled(size_t(p.w) * p.h * 4);
  ResizeRgb32(frame.data(), ow, oh, scaled.data(), p.w, p.h);
  for (int i = 0; i < p.h; ++i) {
    if (p.y + i < 0 || p.y + i >= H) continue;
    for (int k = 0; k < p.w; ++k) {
      if (p.x + k < 0 || p.x + k >= W) continue;
      // i counts rows from the top while both buffers start at the bottom, so the source row and
      // the canvas row are each mirrored.
      const uint8_t* s = &scaled[(size_t(p.h - 1 - i) * p.w + k) * 4];
      uint32_t& d = canvas[(p.x + k) + size_t(H - 1 - (p.y + i)) * W];
      const uint32_t a = s[3];
      if (a == 255) {
        d = s[0] | s[1] << 8 | s[2] << 16 | 0xFF000000u;
      } else {
        // The division truncates, and the compositor must round the same way: 200 at alpha 100
        // over 50 gives (20000 + 7750) / 255 = 108.
        const uint32_t b = (s[0] * a + (d & 255) * (255 - a)) / 255,
                       g = (s[1] * a + ((d >> 8) & 255) * (255 - a)) / 255,
                       r = (s[2] * a + ((d >> 16) & 255) * (255 - a)) / 255;
        d = b | g << 8 | r << 16 | 0xFF000000u;
      }
    }
  }
}

TEST(StreamLayerScaling, ClippedAndWholeScalingGiveEqualPixels) {
  // A fixed seed gives the same frame on every run. The alpha bytes are random too, so opaque and
  // translucent pixels both occur.
  std::mt19937 rng(46);
  const int ow = 160, oh = 90;
  std::vector<uint8_t> frame(size_t(ow) * oh * 4);
  for (auto& b : frame) b = static_cast<uint8_t>(rng());
  // Covers enlarging, shrinking and layers that overhang the canvas. 160 x 90 at (-159, -89)
  // leaves just its last pixel, at (0, 0), and at x = 640 nothing is visible.
  const Placement cases[] = {{320, 180, 10, 20}, {640, 480, 0, 0},     {700, 500, -30, -10}, {2000, 1500, -900, -700},
                             {80, 45, 600, 460}, {160, 90, -159, -89}, {1, 1, 5, 5},         {3000, 40, -1000, 300},
                             {160, 90, 640, 0}};
  for (const Placement& p : cases) {
    LayerCompositor c;
    c.SetCanvas(640, 480);
    c.BlendLayer(frame.data(), ow, oh, p, true);
    // Each case has a new compositor, so blending starts from the opaque black that SetCanvas
    // leaves, and the reference must start from the same.
    std::vector<uint32_t> want(640 * 480, 0xFF000000u);
    ReferenceBlend(want, 640, 480, frame, ow, oh, p);
    ASSERT_TRUE(std::equal(want.begin(), want.end(), c.Canvas())) << p.w << "x" << p.h << " at " << p.x << "," << p.y;
  }
}

}  // namespace
