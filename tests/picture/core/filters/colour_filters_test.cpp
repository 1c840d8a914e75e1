/*
 * Tests the brightness, temperature, hue, binarisation and inversion kernels. Golden single pixels
 * go straight to a kernel, while the noise pictures from ColourNoise pass through a PixelOpRunner,
 * mostly by way of RunColourFilter. Those runs check identities, untouched alpha, equal bytes for
 * different thread counts and the handling of a region. The last test sends noise through
 * ImageMagick in raw files and compares whole pixels, alpha included.
 */
#include "picture/core/filters/colour_filters.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "tests/support/test_support.h"

namespace qx::picture {
namespace {

// The channels are neither masked nor clamped, so each must be 0 to 255; a larger or negative one
// would spill into its neighbours. ColourPx(90, 90, 90, 0x80) gives 0x805A5A5A.
uint32_t ColourPx(int32_t r, int32_t g, int32_t b, uint32_t alpha = 0xFF) {
  return alpha << 24 | uint32_t(r) << 16 | uint32_t(g) << 8 | uint32_t(b);
}

// Random colours and alpha, the same on every run.
std::vector<uint32_t> ColourNoise(int32_t w, int32_t h, uint32_t seed) {
  // Fixed pixels go into the first three slots at the end, so w * h must be at least 3.
  std::vector<uint32_t> p(size_t(w) * size_t(h));
  for (uint32_t& v : p) {
    seed = seed * 1664525u + 1013904223u;
    // The lowest bit of seed merely alternates from step to step, so higher bits are mixed down
    // into it. Only v gets the mix; seed runs on unchanged.
    v = seed ^ (seed >> 13);
  }
  // A few greys, pure black and pure white among them.
  p[0] = ColourPx(0, 0, 0, 0x10);
  p[1] = ColourPx(255, 255, 255, 0);
  // The hue test reads this grey back by its index, 2, so it has to stay in this slot.
  p[2] = ColourPx(90, 90, 90, 0x80);
  return p;
}

struct ColourFilter {
  const char* name;
  PixelOpCallback kernel;
  KernelParams params;
};

// Starts the output as a copy of the input, so pixels that a region leaves out can be compared
// with the original. A null region stands for the whole picture.
std::vector<uint32_t> RunColourFilter(const ColourFilter& f, const std::vector<uint32_t>& in, int32_t w, int32_t h,
                                      int32_t threads, const PixelRect* region = nullptr) {
  PixelOpRunner runner;
  runner.params = f.params;
  std::vector<uint32_t> out = in;
  // EXPECT, since gtest's ASSERT macros return without a value and can't be used in a function
  // that returns a vector.
  EXPECT_TRUE(runner.RunKernelOnRegion(in.data(), out.data(), w, h, region, f.kernel, threads));
  return out;
}

// First row traced: d = (int)(50 * -255.0 / 100.0) = -127, so 100 - d = 227, 200 - d = 327 is
// clamped to 255, and 0 - d = 127. Contrast 50 scales the distance from 127 by 150 / 100: for 100
// that is -27 * 150 / 100 = -40, hence 87.
TEST(ColourFilterKernels, GoldenPixelsFromTheFormulas) {
  struct Case {
    PixelOpCallback kernel;
    int32_t p1, p2;
    uint32_t in, out;
  };
  // Worked by hand from the formulas (integer divisions truncate toward 0).
  const Case cases[] = {
      // brightness b, contrast c: d = (int)(b * -255.0 / 100.0)
      {BrightContrastKernel, 50, 0, ColourPx(100, 200, 0, 0x12), ColourPx(227, 255, 127, 0x12)},
      {BrightContrastKernel, 0, 50, ColourPx(100, 200, 0), ColourPx(87, 236, 0)},
      {BrightContrastKernel, -30, -40, ColourPx(100, 200, 0), ColourPx(66, 126, 51)},
      {BrightContrastKernel, -30, -40, ColourPx(1, 128, 254), ColourPx(51, 82, 157)},
      {BrightContrastKernel, 33, 17, ColourPx(1, 128, 254, 0), ColourPx(78, 226, 255, 0)},
      {BrightContrastKernel, 0, -100, ColourPx(1, 128, 254), ColourPx(127, 127, 127)},
      {BrightContrastKernel, -100, 0, ColourPx(1, 128, 254), ColourPx(0, 0, 0)},
      // temperature t, saturation s
      {TempSaturationKernel, 50, 0, ColourPx(200, 100, 50), ColourPx(220, 100, 40)},
      {TempSaturationKernel, 50, 0, ColourPx(3, 250, 129, 0x40), ColourPx(3, 250, 103, 0x40)},
      {TempSaturationKernel, -100, 50, ColourPx(200, 100, 50), ColourPx(185, 95, 50)},
      {TempSaturationKernel, -100, 50, ColourPx(3, 250, 129), ColourPx(0, 255, 198)},
      {TempSaturationKernel, 100, -100, ColourPx(200, 100, 50), ColourPx(123, 123, 123)},
      {TempSaturationKernel, 37, 100, ColourPx(200, 100, 50), ColourPx(255, 82, 0)},
      {TempSaturationKernel, -63, -21, ColourPx(3, 250, 129), ColourPx(31, 226, 155)},
      // hue phase v: every angle moves down by v
      {HueShiftKernel, 120, 0, ColourPx(255, 0, 0), ColourPx(0, 0, 255)},
      {HueShiftKernel, 60, 0, ColourPx(255, 0, 0, 0x33), ColourPx(255, 0, 255, 0x33)},
      {HueShiftKernel, -90, 0, ColourPx(255, 0, 0), ColourPx(127, 255, 0)},
      {HueShiftKernel, 120, 0, ColourPx(200, 100, 50), ColourPx(99, 50, 200)},
      {HueShiftKernel, 180, 0, ColourPx(200, 100, 50), ColourPx(50, 149, 200)},
      {HueShiftKernel, -180, 0, ColourPx(12, 240, 77), ColourPx(240, 12, 174)},
      {HueShiftKernel, 37, 0, ColourPx(200, 100, 50), ColourPx(200, 50, 92)},
      {HueShiftKernel, 37, 0, ColourPx(12, 240, 77), ColourPx(87, 240, 12)},
      // binarisation k: white when R + G + B > 3k
      {BinarizeKernel, 100, 0, ColourPx(100, 100, 101, 0x05), ColourPx(255, 255, 255, 0x05)},
      {BinarizeKernel, 100, 0, ColourPx(100, 100, 100, 0x05), ColourPx(0, 0, 0, 0x05)},
      {BinarizeKernel, 0, 0, ColourPx(0, 0, 1, 0), ColourPx(255, 255, 255, 0)},
      // inversion
      {InvertKernel, 0, 0, ColourPx(0, 128, 255, 0x7F), ColourPx(255, 127, 0, 0x7F)},
  };
  for (const Case& c : cases) {
    KernelParams params;
    params.p1 = c.p1;
    params.p2 = c.p2;
    // No expected value in the table is 0, so a kernel that writes nothing fails every case.
    uint32_t out = 0;
    c.kernel(params, 0, 1, &c.in, &out, 1, 1, 1, 1);
    EXPECT_EQ(out, c.out) << std::hex << c.in << " params " << std::dec << c.p1 << "," << c.p2;
  }
}

TEST(ColourFilterKernels, IdentitiesAndAlphaKept) {
  const int32_t w = 61, h = 43;
  const std::vector<uint32_t> in = ColourNoise(w, h, 7);
  auto run = [&](PixelOpCallback k, int32_t p1, int32_t p2 = 0) {
    KernelParams params;
    params.p1 = p1;
    params.p2 = p2;
    return RunColourFilter({"", k, params}, in, w, h, 3);
  };
  // Exact, since the gain is then 100 / 100: x - 127 times 100, divided by 100, loses nothing to
  // truncation.
  EXPECT_EQ(run(BrightContrastKernel, 0, 0), in);
  EXPECT_EQ(run(TempSaturationKernel, 0, 0), in);
  // Inverting twice gives the picture back exactly.
  {
    PixelOpRunner runner;
    std::vector<uint32_t> twice = in;
    ApplyInvertPixels(runner, twice.data(), w, h);
    // Guards the round trip below, which an inversion that did nothing would pass. 255 - x never
    // equals x for a whole x, so each pixel must change.
    EXPECT_NE(twice, in);
    ApplyInvertPixels(runner, twice.data(), w, h);
    EXPECT_EQ(twice, in);
  }
  // Hue 0 and 360 give the picture back up to the last step's truncation;
  // a grey keeps its grey at every phase.
  for (int32_t phase : {0, 360}) {
    const std::vector<uint32_t> out = run(HueShiftKernel, phase);
    for (size_t i = 0; i < in.size(); ++i)
      for (int32_t shift : {0, 8, 16}) {
        // A channel may lose one level but never gain one: 100 may come back as 99, not as 101.
        const int32_t was = int32_t(in[i] >> shift & 0xFF), now = int32_t(out[i] >> shift & 0xFF);
        EXPECT_TRUE(now == was || now == was - 1) << phase << " pixel " << i;
      }
  }
  for (int32_t phase : {-180, -37, 90, 180}) EXPECT_EQ(run(HueShiftKernel, phase)[2], in[2]) << phase;
  // Binarisation at 255: all black; at 0: all but black white.
  const std::vector<uint32_t> black = run(BinarizeKernel, 255), white = run(BinarizeKernel, 0);
  for (size_t i = 0; i < in.size(); ++i) {
    // The largest sum, 765, equals 3 * 255 and the comparison is strictly greater, so even pure
    // white turns black.
    EXPECT_EQ(black[i] & 0x00FFFFFFu, 0u) << i;
    EXPECT_EQ(white[i] & 0x00FFFFFFu, (in[i] & 0x00FFFFFFu) ? 0x00FFFFFFu : 0u) << i;
  }
  // Alpha is untouched by every kernel at every setting.
  const ColourFilter all[] = {
      {"bright", BrightContrastKernel, {100, -100}},
      {"bright", BrightContrastKernel, {-57, 83}},
      {"temp", TempSaturationKernel, {100, 100}},
      {"temp", TempSaturationKernel, {-100, -100}},
      {"hue", HueShiftKernel, {-123}},
      {"binarize", BinarizeKernel, {128}},
      {"invert", InvertKernel, {}},
  };
  for (const ColourFilter& f : all) {
    const std::vector<uint32_t> out = RunColourFilter(f, in, w, h, 2);
    for (size_t i = 0; i < in.size(); ++i) ASSERT_EQ(out[i] >> 24, in[i] >> 24) << f.name << " " << i;
  }
}

TEST(ColourFilterKernels, SameBytesForEveryThreadCapWithAndWithoutRegion) {
  const int32_t w = 53, h = 71;
  const std::vector<uint32_t> in = ColourNoise(w, h, 99);
  const ColourFilter filters[] = {
      {"bright", BrightContrastKernel, {-41, 66}},
      {"temp", TempSaturationKernel, {73, -12}},
      {"hue", HueShiftKernel, {145}},
      {"binarize", BinarizeKernel, {97}},
      {"invert", InvertKernel, {}},
  };
  // Right and bottom belong to the region, as the inside test below shows: 36 columns by 58 rows.
  const PixelRect region{5, 9, 40, 66};
  for (const ColourFilter& f : filters) {
    // One thread gives the reference for both the whole picture and the region; the other counts
    // must match it byte for byte.
    const std::vector<uint32_t> whole = RunColourFilter(f, in, w, h, 1);
    const std::vector<uint32_t> part = RunColourFilter(f, in, w, h, 1, &region);
    for (int32_t threads : {3, 8, 32}) {
      EXPECT_EQ(RunColourFilter(f, in, w, h, threads), whole) << f.name << " " << threads;
      EXPECT_EQ(RunColourFilter(f, in, w, h, threads, &region), part) << f.name << " " << threads;
    }
    // The region result is the whole result inside the rectangle, the
    // picture outside it.
    for (int32_t y = 0; y < h; ++y)
      for (int32_t x = 0; x < w; ++x) {
        const size_t i = size_t(y) * w + x;
        const bool inside = x >= region.left && x <= region.right && y >= region.top && y <= region.bottom;
        ASSERT_EQ(part[i], inside ? whole[i] : in[i]) << f.name << " " << x << "," << y;
      }
  }
}

TEST(ColourFilterKernels, InvertMatchesImageMagickNegate) {
  if (!qxtest::HaveProgram("convert-im6.q16")) QX_SKIP_WITHOUT_TOOL("convert-im6.q16");
  const int32_t w = 37, h = 23;
  const std::vector<uint32_t> in = ColourNoise(w, h, 12345);
  qxtest::ScratchDir dir("colour_filters_negate");
  // Pixels in memory are bytes B, G, R, A: ImageMagick's BGRA raw format.
  const std::string raw = dir.File("in.bgra"), negated = dir.File("out.bgra");
  FILE* f = std::fopen(raw.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  ASSERT_EQ(std::fwrite(in.data(), 4, in.size(), f), in.size());
  // Closing flushes the buffered pixels, which must be in the file before the command reads it.
  std::fclose(f);
  const std::string size = std::to_string(w) + "x" + std::to_string(h);
  // Raw pixels carry no header, so size and depth are given by hand. -channel RGB keeps the
  // negation off alpha, as the kernel does.
  ASSERT_EQ(qxtest::RunCommand("convert-im6.q16 -size " + size + " -depth 8 'bgra:" + raw +
                               "' -channel RGB -negate 'bgra:" + negated + "'"),
            0);
  std::vector<uint32_t> theirs(in.size());
  f = std::fopen(negated.c_str(), "rb");
  ASSERT_NE(f, nullptr);
  ASSERT_EQ(std::fread(theirs.data(), 4, theirs.size(), f), theirs.size());
  std::fclose(f);
  PixelOpRunner runner;
  std::vector<uint32_t> ours = in;
  ApplyInvertPixels(runner, ours.data(), w, h);
  EXPECT_EQ(ours, theirs);
}

}  // namespace
}  // namespace qx::picture
