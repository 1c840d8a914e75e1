/*
 * Checks the frame composer against pixel values worked out by hand or by a second, direct
 * implementation. The tests either call a single step, such as a zoom, a blend or the noise
 * filter, or run ComposeFrame with settings and inputs that switch on just the steps in question.
 * Frames are changed in place, so each test builds its own and keeps a copy where it needs the
 * state before. RGB frames are stored bottom-up and planar ones top-down, while overlay positions
 * count from the top, which is why many expected indexes are mirrored.
 */
#include "cutter/core/compose.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "engine/media/qxv/movie_file.h"
#include "tests/support/test_support.h"

namespace qx::cutter {
namespace {

// Packs a pixel as 0xAARRGGBB. The default alpha of 0x7F is neither 0 nor 255, so a step that
// rewrites alpha can be told from one that keeps it.
uint32_t Px(int r, int g, int b, int a = 0x7F) {
  return static_cast<uint32_t>(a) << 24 | static_cast<uint32_t>(r) << 16 | static_cast<uint32_t>(g) << 8 |
         static_cast<uint32_t>(b);
}
int R(uint32_t p) {
  return (p >> 16) & 0xFF;
}
int G(uint32_t p) {
  return (p >> 8) & 0xFF;
}
int A(uint32_t p) {
  return p >> 24;
}

// Switches on one adjustment and leaves the others at their defaults, so a result can be traced to
// a single step.
ComposeSettings Adjust(int which, int value) {
  ComposeSettings s;
  s.adjustOn[which] = 1;
  s.adjustValue[which] = value;
  return s;
}

TEST(Compose, AdjustmentsPixelByPixel) {
  struct Case {
    const char* what;
    int which, value;
    // Fractions are cut off: 101 x 1.2 = 121.2 gives 121 and 201 x 0.6 = 120.6 gives 120. Contrast
    // -33 scales by -84 / 256 with a shift that rounds down, so 255 moves by -41.67, taken as -42,
    // to 213. Saturation moves the channels about the grey, here 60: at 100 the distance doubles,
    // and 90 becomes 120 while 30 becomes 0.
    uint32_t in, out;
  } cases[] = {
      {"temperature 100", kTemperature, 100, Px(101, 50, 201), Px(121, 50, 120, 255)},  // x 1.2, x 0.6
      {"temperature 100 saturates red", kTemperature, 100, Px(250, 0, 0), Px(255, 0, 0, 255)},
      {"temperature -100", kTemperature, -100, Px(101, 50, 101), Px(80, 50, 141, 255)},  // x 0.8, x 1.4
      {"temperature 0", kTemperature, 0, Px(100, 50, 200), Px(100, 50, 200, 255)},
      {"contrast 50", kContrast, 50, Px(200, 128, 0), Px(236, 128, 0, 255)},  // k 128: c + (c-128)/2
      {"contrast -100", kContrast, -100, Px(200, 100, 0), Px(128, 128, 128, 255)},
      {"contrast 100", kContrast, 100, Px(200, 60, 129), Px(255, 0, 130, 255)},
      {"contrast -33", kContrast, -33, Px(0, 255, 128), Px(42, 213, 128, 255)},  // k -84; arithmetic shift
      {"saturation -100", kSaturation, -100, Px(90, 30, 60), Px(60, 60, 60, 255)},
      {"saturation 100", kSaturation, 100, Px(90, 30, 60), Px(120, 0, 60, 255)},
      {"saturation 50", kSaturation, 50, Px(255, 0, 0), Px(255, 0, 0, 255)},  // clamped both ways
      {"brightness 40 (in a group of four)", kBrightness, 40, Px(10, 250, 0), Px(112, 255, 102)},
      {"brightness -40", kBrightness, -40, Px(10, 250, 200), Px(0, 148, 98)},
  };
  for (const Case& k : cases) {
    // Four pixels make exactly one whole group for the brightness step, which is why its two cases
    // expect the input's alpha while the others expect 255.
    std::vector<uint32_t> f(4, k.in);
    FrameComposer c;
    c.ComposeFrame(f.data(), 2, 2, 0, 0, Adjust(k.which, k.value), {});
    for (uint32_t p : f) EXPECT_EQ(p, k.out) << k.what << std::hex << " got " << p;
  }
}

TEST(Compose, BrightnessKeepsAlphaInGroupsOfFourAndSetsItOnTheTail) {
  // The lengths lie around multiples of four, to cover no whole group, whole groups only, and
  // groups followed by a tail.
  for (int n : {1, 3, 4, 5, 7, 8, 9}) {
    std::vector<uint32_t> f(static_cast<size_t>(n), Px(10, 20, 30, 0x40));
    AdjustBrightness(f.data(), n, 1, 10);
    for (int i = 0; i < n; ++i) {
      // 10 % of 255 is 25.5, cut to 25, and 10 + 25 = 35.
      EXPECT_EQ(R(f[i]), 35) << n;
      // n / 4 * 4 is the number of pixels in whole groups: of 7 pixels, 0 to 3 keep alpha 0x40 and
      // 4 to 6 get 0xFF.
      EXPECT_EQ(A(f[i]), i < n / 4 * 4 ? 0x40 : 0xFF) << "pixel " << i << " of " << n;
    }
  }
}

// Every colour byte moves by value x 255 / 100 with saturation, whatever
// its place in a group of four; whole groups keep their alpha.
TEST(Compose, BrightnessMovesEveryColourByteAsItsTableSays) {
  // 4099 pixels are 1024 whole groups and a tail of three, so both ways of treating alpha are
  // covered.
  std::vector<uint32_t> frame(4099);
  uint32_t seed = 12345;
  // A fixed seed gives the same pixels on every run; the unsigned arithmetic may wrap without
  // harm.
  for (uint32_t& p : frame) p = seed = seed * 1664525u + 1013904223u;
  for (int value : {-100, -50, -37, -1, 0, 1, 29, 50, 100}) {
    SCOPED_TRACE(value);
    std::vector<uint32_t> f = frame;
    AdjustBrightness(f.data(), 4099, 1, value);
    // Integer division cuts towards zero, also below it: -37 gives -94 and not -95, and -1 gives
    // -2.
    const int d = value * 255 / 100;
    for (size_t i = 0; i < f.size(); ++i) {
      const uint32_t in = frame[i];
      uint32_t want = i < 4096 ? (in & 0xFF000000u) : 0xFF000000u;
      for (int shift : {0, 8, 16}) {
        const int c = std::clamp(static_cast<int>((in >> shift) & 0xFF) + d, 0, 255);
        want |= static_cast<uint32_t>(c) << shift;
      }
      ASSERT_EQ(f[i], want) << "pixel " << i;
    }
  }
}

TEST(Compose, NothingHappensWithNothingToDo) {
  // Alpha 4 is compared along with the colours, so a pass that only set alpha to 255 would be
  // noticed.
  std::vector<uint32_t> f(12, Px(1, 2, 3, 4));
  const auto before = f;
  std::vector<ZoomRegion> zooms(1);
  zooms[0].start = 5;
  zooms[0].end = 6;
  std::vector<TelopPicEntry> none;
  FrameComposer c;
  ComposeInputs in;
  in.zooms = &zooms;
  in.overlays = &none;
  c.ComposeFrame(f.data(), 4, 3, 0, 6.0, ComposeSettings{}, in);  // the end of a region is outside it
  EXPECT_EQ(f, before);
}

// A picture whose column x holds grey level x (rows alike), bottom-up.
std::vector<uint32_t> Ramp(int w, int h) {
  // Red holds the column and green the row, so any output pixel tells which source pixel it came
  // from.
  std::vector<uint32_t> f(static_cast<size_t>(w * h));
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) f[static_cast<size_t>(y * w + x)] = Px(x, y, 0, 255);
  return f;
}

TEST(Compose, ZoomPhasesAndEdges) {
  const int w = 64, h = 32;
  ZoomRegion z;
  z.start = 10;
  z.end = 20;
  z.zoomIn = 0;  // ramps 0: the start scale from the start, the end scale to the end
  z.zoomOut = 0;
  z.startScale = 2;
  z.startX = 25;
  z.startY = 50;
  z.endScale = 4;
  z.endX = 50;
  z.endY = 50;
  struct Case {
    double t;
    // At scale 2 the view is 32 columns wide about column 16 (25 % of 64), so it starts at 0. At
    // scale 4 it is 16 wide about column 32, so it starts at 24.
    int first, middle;  // the columns shown at the left edge and in the middle
  } cases[] = {{10.0, 0, 16}, {19.999999, 24, 32}};
  for (const Case& k : cases) {
    // The zoom overwrites its frame, so each time needs a new ramp.
    auto f = Ramp(w, h);
    ApplyZoomRegion(f.data(), w, h, z, k.t);
    EXPECT_NEAR(R(f[static_cast<size_t>(h / 2 * w)]), k.first, 1) << k.t;
    EXPECT_NEAR(R(f[static_cast<size_t>(h / 2 * w + w / 2)]), k.middle, 2) << k.t;
  }
  // Zooming in: half way through the ramp the scale is half way to the start scale.
  z.zoomIn = 2;
  z.zoomOut = 2;
  z.startX = 50;
  auto f = Ramp(w, h);
  ApplyZoomRegion(f.data(), w, h, z, 11.0);  // scale 1.5: 42 columns from 11
  EXPECT_NEAR(R(f[static_cast<size_t>(h / 2 * w)]), 11, 1);
  // A centre at the edge brings opaque black in.
  z.startX = 0;
  // With no ramp, scale 2 applies at once: the view runs from column -16 to 16, so its left half
  // lies outside the picture and the right edge shows a column near 15.
  z.zoomIn = 0;
  f = Ramp(w, h);
  ApplyZoomRegion(f.data(), w, h, z, 10.0);
  EXPECT_EQ(f[static_cast<size_t>(h / 2 * w)], 0xFF000000u);
  EXPECT_GT(R(f[static_cast<size_t>(h / 2 * w + w - 1)]), 10);
  // A huge scale still keeps a 1 x 1 rectangle.
  z.startScale = 1e9;
  z.startX = 50;
  f = Ramp(w, h);
  ApplyZoomRegion(f.data(), w, h, z, 10.0);
  for (uint32_t p : f) {
    EXPECT_NEAR(R(p), 32, 1);
    EXPECT_NEAR(G(p), 16, 1);
  }
}

TEST(Compose, TheHighlightStopsZoomsAtItsRegion) {
  const int w = 16, h = 8;
  std::vector<ZoomRegion> zooms(2);
  for (ZoomRegion& z : zooms) {
    z.start = 0;
    z.end = 10;
    z.zoomIn = z.zoomOut = 0;
    z.startScale = z.endScale = 2;
  }
  ComposeInputs in;
  in.zooms = &zooms;
  // The three frames get both zooms, only the first, and none.
  auto twice = Ramp(w, h), once = Ramp(w, h), none = Ramp(w, h);
  FrameComposer c;
  c.ComposeFrame(twice.data(), w, h, 0, 5, {}, in);
  in.highlightOn = 1;
  // The index names the first region that is no longer applied: 1 leaves zooms[0] in force, and 0
  // leaves nothing.
  in.highlightZoomIndex = 1;
  c.ComposeFrame(once.data(), w, h, 0, 5, {}, in);
  in.highlightZoomIndex = 0;
  c.ComposeFrame(none.data(), w, h, 0, 5, {}, in);
  auto expectOnce = Ramp(w, h);
  ApplyZoomRegion(expectOnce.data(), w, h, zooms[0], 5);
  EXPECT_EQ(once, expectOnce);
  // Guards the comparison above: if a second zoom made no difference, stopping before it would
  // prove nothing.
  EXPECT_NE(twice, once);
  EXPECT_EQ(none, Ramp(w, h));
}

TEST(Compose, BlendsAreExact) {
  const int w = 4, h = 3;
  // Two rows of two pixels. Their alphas 0x80, 0, 0xFF and 0x40 matter only in the per-pixel case.
  const std::vector<uint32_t> bitmap = {0x80FF0000u, 0x00FFFFFFu, 0xFF0000FFu, 0x40102030u};
  struct Case {
    bool topDown, perPixel;
    double factor;
    int x, y;
    // Each term is divided by 255 and cut before the sum. Factor 0.5 weighs 127, so red over 100
    // is 255 x 127 / 255 = 127 plus 100 x 128 / 255 = 50, together 177 or 0xB1. Alpha 0x40 weighs
    // 64: 16 gives 4, the background gives 74, and the sum is 78 or 0x4E.
    std::vector<std::pair<int, uint32_t>> want;  // frame index -> pixel
  } cases[] = {
      // Factor 0.5 without per-pixel alpha: weight 127 for every pixel, each
      // term rounded down.
      {true, false, 0.5, 1, 1, {{5, 0xFFB13232u}, {6, 0xFFB1B1B1u}, {9, 0xFF3232B1u}, {10, 0xFF394149u}}},
      // Per-pixel alpha with factor 1: alpha 0x80 weighs 128, alpha 0 nothing.
      {true, true, 1.0, 1, 1, {{5, 0xFFB13131u}, {6, 0xFF646464u}, {9, 0xFF0000FFu}, {10, 0xFF4E5256u}}},
      // Bottom-up: bitmap row 0 lands on frame row h - 1 - y.
      {false, false, 0.5, 1, 1, {{5, 0xFFB13232u}, {6, 0xFFB1B1B1u}, {1, 0xFF3232B1u}, {2, 0xFF394149u}}},
      // Clipped at the corners, not wrapped.
      {true, false, 1.0, 3, 2, {{11, 0xFFFF0000u}, {0, 0x00646464u}, {8, 0x00646464u}}},
      {true, false, 1.0, -1, -1, {{0, 0xFF102030u}, {1, 0x00646464u}, {4, 0x00646464u}}},
  };
  for (const Case& k : cases) {
    // The background has alpha 0 and a blended pixel gets 0xFF, so even a pixel of weight 0, whose
    // colour stays, counts as changed.
    std::vector<uint32_t> f(static_cast<size_t>(w * h), 0x00646464u);
    if (k.topDown)
      BlendBitmapTopDown(f.data(), w, h, bitmap.data(), k.x, k.y, 2, 2, k.perPixel, k.factor);
    else
      BlendBitmapBottomUp(f.data(), w, h, bitmap.data(), k.x, k.y, 2, 2, k.perPixel, k.factor);
    for (const auto& [i, p] : k.want) EXPECT_EQ(f[static_cast<size_t>(i)], p) << std::hex << i << " got " << f[i];
    int changed = 0;
    for (uint32_t p : f) changed += p != 0x00646464u;
    // The clipped cases also list two pixels that must stay as they were. They are taken off the
    // count: three entries, one changed pixel.
    EXPECT_EQ(changed, static_cast<int>(k.want.size()) - (k.x == 3 || k.x == -1 ? 2 : 0));
  }
}

TEST(Compose, LevelMeterColoursAndFrame) {
  const int w = 11, h = 22;  // pitch 10: bars of 2 pixels at x 2 and 6; inner height 20
  const auto zero = DrawLevelMeterBitmap(w, h, 0, 0);
  // The first level fills the bar at x 2 and the second the bar at x 6.
  const auto full = DrawLevelMeterBitmap(w, h, 100, 45);
  ASSERT_EQ(full.size(), static_cast<size_t>(w * h));
  auto at = [&](const std::vector<uint32_t>& b, int x, int y) { return b[static_cast<size_t>(y * w + x)]; };
  const uint32_t white = 0xA0FFFFFFu, black = 0x80000000u, green = 0xA000FF00u, yellow = 0xA0FFFF00u, red = 0xA0FF0000u;
  for (const auto* b : {&zero, &full}) {
    EXPECT_EQ(at(*b, 0, 0), white);
    EXPECT_EQ(at(*b, 9, 5), white);
    EXPECT_EQ(at(*b, 5, 21), white);
    EXPECT_EQ(at(*b, 10, 5), black);  // beyond the even pitch
    EXPECT_EQ(at(*b, 1, 1), black);
  }
  for (int y = 1; y <= 20; ++y) {
    EXPECT_EQ(at(zero, 2, y), black);
    // The colour depends on the row, not on the level: green for the first half of the 20 rows,
    // yellow up to 80 %, red above.
    const uint32_t want = y <= 10 ? green : (y <= 16 ? yellow : red);
    EXPECT_EQ(at(full, 2, y), want) << y;
    EXPECT_EQ(at(full, 3, y), want) << y;
    EXPECT_EQ(at(full, 4, y), black) << y;
    EXPECT_EQ(at(full, 6, y), y <= 9 ? green : black) << y;  // 45 % of 20 rows
  }
}

// The bilateral weights written out directly, for comparison.
std::vector<uint8_t> ReferenceNoise(const std::vector<uint8_t>& src, int w, int h, int channels, const NoiseTables& t) {
  // Starting from a copy leaves the border, where the window does not fit, equal to the source.
  std::vector<uint8_t> out = src;
  const int r = t.radius, side = 2 * r + 1;
  for (int y = r; y < h - r; ++y)
    for (int x = r; x < w - r; ++x) {
      const uint8_t* p = &src[static_cast<size_t>((y * w + x) * channels)];
      float sw = 0, sum[3] = {0, 0, 0};
      // The comparison is exact to the byte, so the order of these float additions matters:
      // another order may round differently and tip a value over when it is cut.
      for (int dy = -r; dy <= r; ++dy)
        for (int dx = -r; dx <= r; ++dx) {
          const uint8_t* q = &src[static_cast<size_t>(((y + dy) * w + x + dx) * channels)];
          int d = 0;
          for (int c = 0; c < std::min(channels, 3); ++c) d += std::abs(q[c] - p[c]);
          // The range weights are indexed by the sum of three channel differences, up to 765, so a
          // single luma difference is tripled to use the same scale.
          if (channels == 1) d *= 3;
          const float wt = t.rangeWeights[d] * t.spatial[static_cast<size_t>((dy + r) * side + dx + r)];
          sw += wt;
          for (int c = 0; c < std::min(channels, 3); ++c) sum[c] += wt * q[c];
        }
      // Alpha is neither compared nor averaged; it keeps the value copied from the source.
      for (int c = 0; c < std::min(channels, 3); ++c)
        out[static_cast<size_t>((y * w + x) * channels + c)] = static_cast<uint8_t>(sum[c] / sw);
    }
  return out;
}

std::vector<uint8_t> Noise(int bytes, uint32_t seed) {
  std::vector<uint8_t> v(static_cast<size_t>(bytes));
  for (uint8_t& b : v) {
    seed = seed * 1664525u + 1013904223u;
    // The top byte is used because the low bits of such a generator repeat after short periods.
    b = static_cast<uint8_t>(seed >> 24);
  }
  return v;
}

TEST(Compose, NoiseFilterEqualsTheDirectFormula) {
  for (int range : {0, 1, 2}) {
    SCOPED_TRACE(range);
    const auto tables = BuildNoiseTables(range, 60, 30);
    const int w = 23, h = 19;
    const auto rgb = Noise(w * h * 4, 7 + range);
    // The result must not depend on how the work is shared out; 19 rows do not divide evenly among
    // 3 or 8 workers.
    for (int workers : {1, 3, 8}) {
      auto f = rgb;
      ReduceNoiseRgb32(f.data(), w, h, *tables, workers);
      const auto want = ReferenceNoise(rgb, w, h, 4, *tables);
      EXPECT_EQ(f, want) << workers;
    }
    const auto luma = Noise(w * h, 11 + range);
    auto y = luma;
    ReduceNoisePlanar(y.data(), w, h, *tables, 4);
    EXPECT_EQ(y, ReferenceNoise(luma, w, h, 1, *tables));
  }
  // A frame smaller than the window is left alone; so is the border.
  const auto tables = BuildNoiseTables(2, 60, 30);
  // Only the width, 6, is too small for this window; the height of 20 would do.
  auto small = Noise(6 * 20 * 4, 3);
  const auto before = small;
  ReduceNoiseRgb32(small.data(), 6, 20, *tables, 4);
  EXPECT_EQ(small, before);
}

TEST(Compose, TablesFollowTheSettings) {
  const auto t = BuildNoiseTables(1, 75, 75);
  EXPECT_EQ(t->radius, 2);
  EXPECT_EQ(t->spatial.size(), 25u);
  EXPECT_FLOAT_EQ(t->rangeWeights[0], 1.0f);
  // At distance 104 the exponent is -1/2, so the weight is about 0.61.
  EXPECT_FLOAT_EQ(t->rangeWeights[104], std::exp(-104.0f * 104.0f / (2 * 104.0f * 104.0f)));
  // Entry 12 is the centre of the 5 x 5 window, 2 x 5 + 2, where the distance is 0.
  EXPECT_FLOAT_EQ(t->spatial[12], 1.0f);
  FrameComposer c;
  const auto a = c.RgbTables(1, 75, 75);
  // Compares the handles, not the contents: the same set must come back without being built again.
  EXPECT_EQ(c.RgbTables(1, 75, 75), a);  // kept while the settings stay
  const auto b = c.RgbTables(1, 75, 74);
  EXPECT_NE(b, a);
  EXPECT_EQ(a->sensitivity, 75);  // a set in use is never changed
}

TEST(Compose, PlanarFramesGoThroughRgbAndBack) {
  const int w = 16, h = 8;
  for (int format : {1, 2}) {
    SCOPED_TRACE(format);
    // A full luma plane and two quarter-size chroma planes, 128 + 64 bytes, with 128 as neutral
    // chroma.
    std::vector<uint8_t> frame(static_cast<size_t>(w * h + 2 * (w / 2) * (h / 2)), 128);
    // The luma rises by 10 with each row, so a frame that came back upside down would miss the
    // tolerance of 2 below.
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) frame[static_cast<size_t>(y * w + x)] = static_cast<uint8_t>(60 + 10 * y);
    // A white picture over the top two rows: the first rows of the planar
    // frame (top-down) get brighter, the rest stay.
    std::vector<TelopPicEntry> overlays(1);
    overlays[0].width = w;
    overlays[0].height = 2;
    overlays[0].end = 10;
    overlays[0].pixels.assign(static_cast<size_t>(w * 2), 0xFFFFFFFFu);
    ComposeInputs in;
    in.overlays = &overlays;
    const auto before = frame;
    FrameComposer c;
    c.ComposeFrame(frame.data(), w, h, format, 1.0, {}, in);
    EXPECT_GT(frame[0], 230);
    EXPECT_GT(frame[static_cast<size_t>(w + 3)], 230);
    for (int y = 2; y < h; ++y)
      EXPECT_NEAR(frame[static_cast<size_t>(y * w + 5)], before[static_cast<size_t>(y * w + 5)], 2) << y;
    // White and grey both have neutral chroma, so it stays near 128 even under the picture. The
    // step of 9 takes samples from both planes.
    for (size_t i = static_cast<size_t>(w * h + 4); i < frame.size(); i += 9) EXPECT_NEAR(frame[i], 128, 2);
  }
}

TEST(Compose, PlanarNoiseTouchesOnlyTheLuma) {
  const int w = 16, h = 8;
  auto frame = Noise(w * h + 2 * (w / 2) * (h / 2), 5);
  const auto before = frame;
  ComposeSettings s;
  s.noiseOn = 1;
  s.noiseRange = 0;
  FrameComposer c;
  c.ComposeFrame(frame.data(), w, h, 1, 0, s, {});
  EXPECT_NE(std::vector<uint8_t>(frame.begin(), frame.begin() + w * h),
            std::vector<uint8_t>(before.begin(), before.begin() + w * h));
  // The random chroma must match byte for byte, which a conversion to RGB and back would hardly
  // leave intact.
  EXPECT_TRUE(std::equal(frame.begin() + w * h, frame.end(), before.begin() + w * h));
}

TEST(Compose, OverlaysFadeAndEndInclusively) {
  const int w = 8, h = 6;
  std::vector<TelopPicEntry> overlays(1);
  TelopPicEntry& e = overlays[0];
  e.x = 2;
  e.y = 1;
  e.width = 2;
  e.height = 2;
  e.start = 10;
  e.end = 20;
  e.fadeIn = 2;
  e.fadeOut = 4;
  e.pixels.assign(4, 0xFFFFFFFFu);
  ComposeInputs in;
  in.overlays = &overlays;
  qx::Mutex lock;
  in.frameLock = &lock;
  struct Case {
    double t;
    // At 11 s, one of the two fade-in seconds has passed, and at 18 s, two of the four fade-out
    // seconds are left. Both give factor 0.5, which is weight 127, and white over black then shows
    // 127.
    int value;  // the blended grey over black
  } cases[] = {{9.99, 0}, {10, 0}, {11, 127}, {15, 255}, {18, 127}, {20, 0}, {20.01, 0}};
  for (const Case& k : cases) {
    std::vector<uint32_t> f(static_cast<size_t>(w * h), 0xFF000000u);
    FrameComposer c;
    c.ComposeFrame(f.data(), w, h, 0, k.t, {}, in);
    // Entry row 0 (y 1 from the top) is frame row h - 2 of the bottom-up frame.
    EXPECT_EQ(R(f[static_cast<size_t>((h - 2) * w + 2)]), k.value) << k.t;
    EXPECT_EQ(R(f[static_cast<size_t>((h - 3) * w + 3)]), k.value) << k.t;
    // This is the row just below the two-row picture, so it stays black at every time.
    EXPECT_EQ(R(f[static_cast<size_t>((h - 4) * w + 2)]), 0) << k.t;
  }
}

TEST(Compose, MovieAndPictureOverlaysCoverTheSameRows) {
  qxtest::ScratchDir dir("cutter_compose_overlay");
  const std::string path = dir.File("white.qxv");
  const int ow = 4, oh = 2;
  {
    CMovieFile m;
    ASSERT_EQ(m.Writer().CreateQxv(path.c_str(), ow, oh, 1, 90, 0, 0, 0, 0, 0, 1, 10.0), 1);
    std::vector<uint32_t> white(static_cast<size_t>(ow * oh), 0xFFFFFFFFu);
    for (int i = 0; i < 10; ++i) m.Writer().WriteVideoFrame(white.data(), 1);
    ASSERT_EQ(m.Close(), 1);
    // The movie is closed and its encoder freed within this scope, so the file is complete before
    // it is opened for reading below.
    m.Writer().FreeEncoder(1);
  }
  const int w = 8, h = 6;
  for (int y : {0, 1, h - oh}) {  // the last one reaches the frame's bottom edge
    SCOPED_TRACE(y);
    std::vector<uint32_t> byPicture(static_cast<size_t>(w * h), 0xFF000000u), byMovie = byPicture;
    std::vector<TelopPicEntry> picture(1), movie(1);
    // Both entries get the same place and time, so only the source of the pixels differs.
    for (auto* e : {&picture[0], &movie[0]}) {
      e->x = 5;
      e->y = y;
      e->width = ow;
      e->height = oh;
      e->end = 1;
    }
    picture[0].pixels.assign(static_cast<size_t>(ow * oh), 0xFFFFFFFFu);
    movie[0].kind = 1;
    movie[0].engine.reset(new CMovieFile);
    // OpenRead reports success as 0, unlike CreateQxv and Close above, which return 1.
    ASSERT_EQ(movie[0].engine->OpenRead(path.c_str()), 0);
    FrameComposer c;
    ComposeInputs in;
    in.overlays = &picture;
    c.ComposeFrame(byPicture.data(), w, h, 0, 0.5, {}, in);
    in.overlays = &movie;
    c.ComposeFrame(byMovie.data(), w, h, 0, 0.5, {}, in);
    EXPECT_EQ(byMovie, byPicture);
    // Equal frames could both be black, so the white pixels are counted as well: columns 5 to 7 in
    // two rows make 6.
    int lit = 0;
    for (uint32_t p : byMovie) lit += R(p) == 255;
    EXPECT_EQ(lit, (ow - 1) * oh);  // one column falls off the right edge
  }
}

}  // namespace
}  // namespace qx::cutter
