#include "picture/core/filters/neighbourhood_filters.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "tests/picture/core/filters/filter_test_pixels.h"

namespace qx::picture::neighbourhood_test {
namespace {

using filter_test::Noise;
using filter_test::Px;
uint32_t Grey(int32_t v, uint32_t alpha = 0xFF) {
  return Px(v, v, v, alpha);
}

std::vector<uint32_t> Flat(int32_t w, int32_t h, uint32_t colour) {
  return std::vector<uint32_t>(size_t(w) * h, colour);
}

// Every body by name, on a picture in place on a number of threads.
struct Body {
  const char* name;
  std::function<bool(PixelOpRunner&, std::vector<uint32_t>&, int32_t, int32_t, int32_t)> run;
};
const std::vector<Body>& Bodies() {
  static BilateralTables tables;
  static const std::vector<Body> bodies = {
      {"sharpen 70", [](PixelOpRunner& r, std::vector<uint32_t>& p, int32_t w, int32_t h,
                        int32_t t) { return ApplySharpenPixels(r, p.data(), w, h, 70, t); }},
      {"blur 9", [](PixelOpRunner& r, std::vector<uint32_t>& p, int32_t w, int32_t h,
                    int32_t t) { return ApplyBlurPixels(r, p.data(), w, h, 9, t); }},
      {"blur 1", [](PixelOpRunner& r, std::vector<uint32_t>& p, int32_t w, int32_t h,
                    int32_t t) { return ApplyBlurPixels(r, p.data(), w, h, 1, t); }},
      {"mosaic 4", [](PixelOpRunner& r, std::vector<uint32_t>& p, int32_t w, int32_t h,
                      int32_t t) { return ApplyMosaicPixels(r, p.data(), w, h, 4, t); }},
      {"smoothing 5x5",
       [](PixelOpRunner& r, std::vector<uint32_t>& p, int32_t w, int32_t h, int32_t t) {
         return ApplyEdgePreservingSmoothingPixels(r, tables, p.data(), w, h, 1, 75, 75, t);
       }},
      {"smoothing 7x7",
       [](PixelOpRunner& r, std::vector<uint32_t>& p, int32_t w, int32_t h, int32_t t) {
         return ApplyEdgePreservingSmoothingPixels(r, tables, p.data(), w, h, 2, 100, 20, t);
       }},
      {"noise removal", [](PixelOpRunner& r, std::vector<uint32_t>& p, int32_t w, int32_t h,
                           int32_t t) { return ApplyNoiseRemovalPixels(r, p.data(), w, h, t); }},
      {"edges", [](PixelOpRunner& r, std::vector<uint32_t>& p, int32_t w, int32_t h,
                   int32_t t) { return ApplyEdgeExtractionPixels(r, p.data(), w, h, t); }},
  };
  return bodies;
}

std::vector<uint32_t> RunBody(const Body& body, std::vector<uint32_t> p, int32_t w, int32_t h, int32_t threads = 1) {
  PixelOpRunner runner;
  EXPECT_TRUE(body.run(runner, p, w, h, threads)) << body.name;
  return p;
}
const Body& Named(const std::string& name) {
  for (const Body& b : Bodies())
    if (name == b.name) return b;
  ADD_FAILURE() << name;
  return Bodies()[0];
}

TEST(NeighbourhoodFilters, BlurWeightsAndGoldenRows) {
  EXPECT_EQ(GaussWeights(1), (std::vector<int32_t>{255, 154}));
  EXPECT_EQ(GaussWeights(3), (std::vector<int32_t>{255, 154, 34, 2}));
  EXPECT_EQ(GaussWeights(6), (std::vector<int32_t>{255, 225, 154, 82, 34, 11, 2}));
  EXPECT_EQ(GaussWeights(0), (std::vector<int32_t>{255}));
  // n = 1 along a row of 4 and down a column of 4: the ends average only the
  // pixels inside (weight sum 409), the inner pixels all three (563).
  const std::vector<uint32_t> in = {Px(0, 0, 0), Px(0, 0, 100), Px(0, 0, 200), Px(0, 0, 50, 0)};
  const std::vector<uint32_t> want = {Px(0, 0, 15400 / 409), Px(0, 0, 56300 / 563, 0xFF),
                                      Px(0, 0, 74100 / 563, (255 * 409 - 0) / 563),
                                      Px(0, 0, 43550 / 409, 255 * 154 / 409)};
  // Alpha: 255 everywhere but the last pixel (0): (255 x 409) / 563 = 185
  // next to it, (255 x 154) / 409 = 96 at it.
  EXPECT_EQ(RunBody(Named("blur 1"), in, 4, 1), want);
  EXPECT_EQ(RunBody(Named("blur 1"), in, 1, 4), want);
}

// The blur straight from the formula, one channel of one pixel at a time.
std::vector<uint32_t> BlurByFormula(const std::vector<uint32_t>& in, int32_t w, int32_t h, int32_t n) {
  const std::vector<int32_t> wt = GaussWeights(n);
  auto pass = [&](const std::vector<uint32_t>& src, bool rows) {
    std::vector<uint32_t> out(src.size());
    const int32_t len = rows ? w : h;
    for (int32_t y = 0; y < h; ++y)
      for (int32_t x = 0; x < w; ++x) {
        const int32_t at = rows ? x : y;
        uint32_t pixel = 0;
        for (int32_t ch = 0; ch < 4; ++ch) {
          int32_t sum = 0, weights = 0;
          for (int32_t j = std::max(0, at - n); j <= std::min(len - 1, at + n); ++j) {
            const uint32_t p = rows ? src[size_t(y * w + j)] : src[size_t(j * w + x)];
            sum += wt[size_t(std::abs(j - at))] * int32_t((p >> (8 * ch)) & 0xFF);
            weights += wt[size_t(std::abs(j - at))];
          }
          pixel |= uint32_t(sum / weights) << (8 * ch);
        }
        out[size_t(y * w + x)] = pixel;
      }
    return out;
  };
  return pass(pass(in, true), false);
}

TEST(NeighbourhoodFilters, BlurEqualsTheFormulaOnEveryRadius) {
  const int32_t w = 41, h = 23;
  const std::vector<uint32_t> in = Noise(w, h, 17);
  for (int32_t n : {1, 2, 5, 9, 20, 30, 100}) {
    std::vector<uint32_t> out = in;
    PixelOpRunner runner;
    ASSERT_TRUE(ApplyBlurPixels(runner, out.data(), w, h, n, 3));
    EXPECT_EQ(out, BlurByFormula(in, w, h, n)) << n;
  }
  // A radius beyond the dialog's is taken at 128, where every sum still fits.
  std::vector<uint32_t> widest = in, beyond = in;
  PixelOpRunner runner;
  ASSERT_TRUE(ApplyBlurPixels(runner, widest.data(), w, h, kMaxBlurRadius, 3));
  ASSERT_TRUE(ApplyBlurPixels(runner, beyond.data(), w, h, 1 << 30, 3));
  EXPECT_EQ(widest, BlurByFormula(in, w, h, kMaxBlurRadius));
  EXPECT_EQ(beyond, widest);
}

TEST(NeighbourhoodFilters, SharpenGoldenPixelWithAlphaAndNarrowPictures) {
  // Centre (R 120, G 0, B 100, A 200) among (130, 255, 40, 255), d = 33:
  // B 100 + (33 x 40 x 2) / 100 = 126; G clamps at 0; R 120 + (-396) / 100
  // = 117 (toward zero); A 200 + (-2376) / 100 = 177.
  std::vector<uint32_t> in = Flat(3, 3, Px(130, 255, 40, 255));
  in[4] = Px(120, 0, 100, 200);
  std::vector<uint32_t> want = in;
  want[4] = Px(117, 0, 126, 177);
  PixelOpRunner runner;
  std::vector<uint32_t> out = in;
  ASSERT_TRUE(ApplySharpenPixels(runner, out.data(), 3, 3, 33, 1));
  EXPECT_EQ(out, want);
  // Strength 0 and a picture without interior change nothing.
  out = in;
  ASSERT_TRUE(ApplySharpenPixels(runner, out.data(), 3, 3, 0, 1));
  EXPECT_EQ(out, in);
  // Strengths far beyond the dialog's clamp every changed level.
  const std::vector<uint32_t> noise = Noise(9, 8, 5);
  std::vector<uint32_t> huge = noise, big = noise;
  ASSERT_TRUE(ApplySharpenPixels(runner, huge.data(), 9, 8, 2000000000, 1));
  ASSERT_TRUE(ApplySharpenPixels(runner, big.data(), 9, 8, 12800, 1));
  EXPECT_EQ(huge, big);
  const std::vector<uint32_t> narrow = Noise(2, 7, 3);
  EXPECT_EQ(RunBody(Named("sharpen 70"), narrow, 2, 7), narrow);
  EXPECT_EQ(RunBody(Named("sharpen 70"), narrow, 7, 2), narrow);
}

TEST(NeighbourhoodFilters, NoiseRemovalMedianAndItsTieRule) {
  // An isolated white pixel takes its neighbours' black.
  std::vector<uint32_t> in = Flat(5, 5, Px(0, 0, 0, 0x40));
  in[12] = Px(255, 255, 255, 0x90);
  std::vector<uint32_t> want = Flat(5, 5, Px(0, 0, 0, 0x40));
  want[12] = Px(0, 0, 0, 0x90);
  EXPECT_EQ(RunBody(Named("noise removal"), in, 5, 5), want);
  // All nine keys equal: nothing moves, position 4 is the down-right pixel.
  // Order: centre, up, up-right, right, down-right, down, down-left, left, up-left.
  const int32_t at[9] = {4, 1, 2, 5, 8, 7, 6, 3, 0};
  in.assign(9, 0);
  for (int32_t i = 0; i < 9; ++i) in[size_t(at[i])] = Px(10 * i, 90 - 10 * i, 0, uint32_t(i));
  want = in;
  want[4] = (in[4] & 0xFF000000u) | (in[8] & 0xFFFFFFu);
  EXPECT_EQ(RunBody(Named("noise removal"), in, 3, 3), want);
  // Keys 50, 10, 20, 20, 30, 30, 40, 0, 60 in that order: after five steps
  // the down pixel (30) stands at position 4, not the down-right one (30),
  // which the fourth step moved away.
  const int32_t keys[9] = {50, 10, 20, 20, 30, 30, 40, 0, 60};
  for (int32_t i = 0; i < 9; ++i) in[size_t(at[i])] = Px(keys[i], 0, 0);
  in[7] = Px(0, 30, 0);  // down: key 30 in another colour
  want = in;
  want[4] = Px(0, 30, 0);
  EXPECT_EQ(RunBody(Named("noise removal"), in, 3, 3), want);
}

TEST(NeighbourhoodFilters, EdgeExtractionGoldenAndWhitePictures) {
  // Columns 0, 0, 31, 90, 90 on three rows: strengths 124, 360 and 236 on
  // the middle row; f = 255 / 360; the border white; alpha kept.
  const int32_t cols[5] = {0, 0, 31, 90, 90};
  std::vector<uint32_t> in(15);
  for (int32_t y = 0; y < 3; ++y)
    for (int32_t x = 0; x < 5; ++x) in[size_t(y * 5 + x)] = Grey(cols[x], uint32_t(x * 50));
  std::vector<uint32_t> want(15);
  for (int32_t i = 0; i < 15; ++i) want[size_t(i)] = Grey(255, uint32_t(i % 5 * 50));
  want[6] = Grey(255 - 87, 50);
  want[7] = Grey(0, 100);
  want[8] = Grey(255 - 167, 150);
  EXPECT_EQ(RunBody(Named("edges"), in, 5, 3), want);
  // A flat picture and pictures without interior become white.
  struct Size {
    int32_t w, h;
  };
  for (Size s : {Size{6, 4}, Size{2, 9}, Size{9, 2}, Size{1, 1}}) {
    const std::vector<uint32_t> flat = s.w > 2 && s.h > 2 ? Flat(s.w, s.h, Px(10, 20, 30, 7)) : Noise(s.w, s.h, 5);
    std::vector<uint32_t> white = flat;
    for (uint32_t& v : white) v = (v & 0xFF000000u) | 0xFFFFFFu;
    EXPECT_EQ(RunBody(Named("edges"), flat, s.w, s.h), white) << s.w << "x" << s.h;
  }
}

TEST(NeighbourhoodFilters, SmoothingTablesFrameAndFlatPictures) {
  BilateralTables tables;
  tables.Prepare(0, 75, 100);
  EXPECT_EQ(tables.sigmaR, 4.0f);
  EXPECT_EQ(tables.r, 1);
  EXPECT_EQ(tables.space.size(), 9u);
  EXPECT_FLOAT_EQ(tables.sigmaS, 1.01f);
  EXPECT_EQ(tables.range[0], 1.0f);
  EXPECT_FLOAT_EQ(tables.range[4], float(std::exp(-0.5)));
  tables.Prepare(2, 10, 0);
  EXPECT_EQ(tables.sigmaR, 404.0f);
  EXPECT_FLOAT_EQ(tables.sigmaS, 0.01f);  // a / 50 in integers
  EXPECT_EQ(tables.space.size(), 49u);
  // The frame of r pixels is kept; a flat picture stays flat.
  const int32_t w = 13, h = 11;
  const std::vector<uint32_t> in = Noise(w, h, 9);
  for (const char* name : {"smoothing 5x5", "smoothing 7x7"}) {
    const int32_t r = name[10] == '5' ? 2 : 3;
    const std::vector<uint32_t> out = RunBody(Named(name), in, w, h);
    int32_t changed = 0;
    for (int32_t y = 0; y < h; ++y)
      for (int32_t x = 0; x < w; ++x) {
        const size_t i = size_t(y * w + x);
        if (y < r || y >= h - r || x < r || x >= w - r)
          EXPECT_EQ(out[i], in[i]) << name << " " << x << "," << y;
        else
          changed += out[i] != in[i];
        EXPECT_EQ(out[i] >> 24, in[i] >> 24);
      }
    EXPECT_GT(changed, 0) << name;
    for (uint32_t colour : {Px(0, 0, 0), Px(255, 255, 255, 3), Px(17, 130, 254, 0x80)}) {
      const std::vector<uint32_t> flat = Flat(w, h, colour);
      EXPECT_EQ(RunBody(Named(name), flat, w, h), flat) << name << " " << std::hex << colour;
    }
  }
}

TEST(NeighbourhoodFilters, EveryBodySameBytesOnEveryThreadCount) {
  const int32_t w = 67, h = 45;
  const std::vector<uint32_t> in = Noise(w, h, 11);
  for (const Body& body : Bodies()) {
    const std::vector<uint32_t> one = RunBody(body, in, w, h, 1);
    EXPECT_NE(one, in) << body.name;
    for (int32_t threads : {3, 8, 32}) EXPECT_EQ(RunBody(body, in, w, h, threads), one) << body.name << " " << threads;
  }
}

}  // namespace
}  // namespace qx::picture::neighbourhood_test
