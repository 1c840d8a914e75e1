// The colour filters' fast row builds against the plain per-pixel formulas,
// written here once more straight from the filters' definitions: over every
// level of every channel, random pixels with alpha, the streamed path, and
// the arithmetic steps the SIMD builds replace, over their whole ranges.
#include "picture/core/filters/colour_rows.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

#include "picture/core/filters/colour_filters.h"
#include "picture/core/util/pixels.h"

namespace qx::picture {
namespace {

int32_t PlainClamp(int32_t x) {
  return x < 0 ? 0 : x > 255 ? 255 : x;
}
uint32_t PlainPack(uint32_t p, int32_t r, int32_t g, int32_t b) {
  return (p & 0xFF000000u) | uint32_t(r) << 16 | uint32_t(g) << 8 | uint32_t(b);
}
int32_t PlainBrightLevel(int32_t x, int32_t b, int32_t c) {
  const int32_t d = (int32_t)(b * -255.0 / 100.0);
  return PlainClamp((PlainClamp(x - d) - 127) * (c + 100) / 100 + 127);
}
uint32_t PlainBrightContrast(uint32_t p, int32_t b, int32_t c) {
  return PlainPack(p, PlainBrightLevel(p >> 16 & 0xFF, b, c), PlainBrightLevel(p >> 8 & 0xFF, b, c),
                   PlainBrightLevel(p & 0xFF, b, c));
}
uint32_t PlainTempSaturation(uint32_t p, int32_t t, int32_t s) {
  const double fr = t * 0.2 / 100 + 1.0, fb = 1.0 - (2 * t) * 0.2 / 100;
  const int32_t r1 = (int32_t)(int32_t(p >> 16 & 0xFF) * fr), g1 = int32_t(p >> 8 & 0xFF);
  const int32_t b1 = (int32_t)(int32_t(p & 0xFF) * fb);
  const int32_t m = (b1 + g1 + r1) / 3;
  return PlainPack(p, PlainClamp(m + (r1 - m) * (s + 100) / 100), PlainClamp(m + (g1 - m) * (s + 100) / 100),
                   PlainClamp(m + (b1 - m) * (s + 100) / 100));
}
uint32_t PlainBinarize(uint32_t p, int32_t k) {
  const int32_t sum = int32_t(p >> 16 & 0xFF) + int32_t(p >> 8 & 0xFF) + int32_t(p & 0xFF);
  return (p & 0xFF000000u) | (sum > 3 * k ? 0x00FFFFFFu : 0u);
}

uint32_t PlainHue(uint32_t p, int32_t phase) {
  double h, s, v;
  RgbToHsv(int32_t(p >> 16 & 0xFF), int32_t(p >> 8 & 0xFF), int32_t(p & 0xFF), &h, &s, &v);
  h -= phase;
  while (h < 0) h += 360;
  while (h >= 360) h -= 360;
  int32_t r, g, b;
  HsvToRgb(h, s, v, &r, &g, &b);
  return PlainPack(p, r, g, b);
}

// 256 pixels holding every level in each channel (each channel in its own
// order) and every alpha, then random pixels; an odd count leaves a tail.
std::vector<uint32_t> EveryLevelThenNoise(size_t noise, uint32_t seed) {
  std::vector<uint32_t> p;
  for (uint32_t i = 0; i < 256; ++i) p.push_back((255 - i) << 24 | i << 16 | ((i * 37 + 11) & 255) << 8 | (255 - i));
  for (size_t i = 0; i < noise; ++i) {
    seed = seed * 1664525u + 1013904223u;
    p.push_back(seed ^ (seed >> 15));
  }
  return p;
}

// The builds this processor runs (the chosen one among them).
std::vector<const ColourRowOps*> RowBuilds() {
  std::vector<const ColourRowOps*> builds;
  for (int32_t level : {kColourRowsScalar, kColourRowsSse2, kColourRowsAvx2, kColourRowsAvx512})
    if (const ColourRowOps* ops = ColourRowsOfLevel(level)) builds.push_back(ops);
  return builds;
}

// Each kernel through the runner (the chosen build), in place and into a
// separate buffer, against the formula pixel by pixel.
template <typename Plain>
void ExpectKernelIsFormula(PixelOpCallback kernel, int32_t p1, int32_t p2, const std::vector<uint32_t>& in, int32_t w,
                           Plain plain) {
  const int32_t h = int32_t(in.size() / size_t(w));
  PixelOpRunner runner;
  runner.params.p1 = p1;
  runner.params.p2 = p2;
  std::vector<uint32_t> out(in.size()), same = in;
  runner.RunPixelOpOn(3, in.data(), out.data(), w, h, w, h, kernel);
  runner.RunPixelOpOn(3, same.data(), same.data(), w, h, w, h, kernel);
  for (size_t i = 0; i < size_t(w) * size_t(h); ++i)
    if (out[i] != plain(in[i]) || same[i] != out[i]) {
      ASSERT_EQ(out[i], plain(in[i])) << std::hex << in[i] << std::dec << " params " << p1 << "," << p2;
      ASSERT_EQ(same[i], out[i]) << i;
    }
}

TEST(ColourRowBuilds, BrightnessContrastOverItsWholeFastRange) {
  // Every shift the fast path takes and every gain it takes, on every level:
  // each pixel of the row is the formula's level table applied per channel.
  const std::vector<uint32_t> in = EveryLevelThenNoise(0, 1);
  const std::vector<const ColourRowOps*> builds = RowBuilds();
  std::vector<uint32_t> out(in.size()), want(in.size());
  for (int32_t gain = 0; gain <= 255; ++gain)
    for (int32_t shift = -255; shift <= 255; ++shift) {
      uint32_t level[256];
      for (int32_t x = 0; x < 256; ++x)
        level[x] = uint32_t(PlainClamp((PlainClamp(x - shift) - 127) * gain / 100 + 127));
      for (size_t i = 0; i < in.size(); ++i)
        want[i] = (in[i] & 0xFF000000u) | level[in[i] >> 16 & 0xFF] << 16 | level[in[i] >> 8 & 0xFF] << 8 |
                  level[in[i] & 0xFF];
      for (const ColourRowOps* ops : builds) {
        ops->brightContrast(in.data(), out.data(), in.size(), shift, gain);
        ASSERT_EQ(out, want) << "shift " << shift << " gain " << gain;
      }
    }
  // The kernel, the dialog's whole range and beyond (the slow path past a
  // gain of 255), with random pixels and a ragged last row.
  const std::vector<uint32_t> noise = EveryLevelThenNoise(1024 + 61, 5);
  for (int32_t b : {-300, -100, -57, -1, 0, 1, 33, 100, 250})
    for (int32_t c : {-200, -100, -40, 0, 17, 100, 155, 156, 300})
      ExpectKernelIsFormula(BrightContrastKernel, b, c, noise, 19,
                            [&](uint32_t p) { return PlainBrightContrast(p, b, c); });
}

TEST(ColourRowBuilds, TemperatureSaturationAgainstTheFormula) {
  // The float steps the SIMD builds use, over their whole ranges: the mean's
  // division by 3 and the saturation's (x1 - m) * gain / 100, truncated, as
  // products with the nearest floats to 1/3 and 1/100.
  for (int32_t sum = 0; sum <= 4 * 255 * 2 + 255; ++sum)
    if (int32_t(float(sum) * (1.0f / 3.0f)) != sum / 3) {
      ASSERT_EQ(int32_t(float(sum) * (1.0f / 3.0f)), sum / 3) << sum;
    }
  for (int32_t gain = -1000; gain <= 1000; ++gain)
    for (int32_t delta = -1020; delta <= 1020; ++delta)
      if (int32_t(float(delta) * float(gain) * 0.01f) != delta * gain / 100) {
        ASSERT_EQ(int32_t(float(delta) * float(gain) * 0.01f), delta * gain / 100) << delta << " " << gain;
      }
  // Every dialog setting on every level, through each build.
  const std::vector<uint32_t> in = EveryLevelThenNoise(37, 3);
  const std::vector<const ColourRowOps*> builds = RowBuilds();
  std::vector<uint32_t> out(in.size()), want(in.size());
  for (int32_t t = -100; t <= 100; ++t) {
    const double fr = t * 0.2 / 100 + 1.0, fb = 1.0 - (2 * t) * 0.2 / 100;
    for (int32_t s = -100; s <= 100; ++s) {
      for (size_t i = 0; i < in.size(); ++i) want[i] = PlainTempSaturation(in[i], t, s);
      for (const ColourRowOps* ops : builds) {
        ops->tempSaturation(in.data(), out.data(), in.size(), fr, fb, s + 100);
        ASSERT_EQ(out, want) << "t " << t << " s " << s;
      }
    }
  }
  // A million random pixels at the ends of the range, through the kernel.
  const std::vector<uint32_t> many = EveryLevelThenNoise((size_t(1) << 20) - 256, 21);
  for (int32_t setting : {-100, 100}) {
    SCOPED_TRACE(setting);
    ExpectKernelIsFormula(TempSaturationKernel, setting, -setting, many, 1024,
                          [&](uint32_t p) { return PlainTempSaturation(p, setting, -setting); });
  }
  // Beyond the fast path's factors (the kernel's own loop).
  const std::vector<uint32_t> noise = EveryLevelThenNoise(999, 8);
  for (int32_t t : {-1000, 300, 1600})
    for (int32_t s : {-150, 0, 900, 1000})
      ExpectKernelIsFormula(TempSaturationKernel, t, s, noise, 25,
                            [&](uint32_t p) { return PlainTempSaturation(p, t, s); });
}

TEST(ColourRowBuilds, HueShiftAgainstTheFormula) {
  // Every phase of a turn either way and a few beyond, on every level, the
  // greys and random pixels, through each build.
  std::vector<uint32_t> in = EveryLevelThenNoise(2000, 17);
  for (uint32_t grey = 0; grey < 256; ++grey) in.push_back(grey << 24 | grey * 0x010101u);
  const std::vector<const ColourRowOps*> builds = RowBuilds();
  std::vector<uint32_t> out(in.size()), want(in.size());
  std::vector<int32_t> phases{-100000, -1081, 719, 720, 1000, 7201};
  for (int32_t phase = -360; phase <= 360; ++phase) phases.push_back(phase);
  for (int32_t phase : phases) {
    for (size_t i = 0; i < in.size(); ++i) want[i] = PlainHue(in[i], phase);
    for (const ColourRowOps* ops : builds) {
      ops->hueShift(in.data(), out.data(), in.size(), phase);
      ASSERT_EQ(out, want) << "phase " << phase;
    }
  }
}

// Every colour at a few phases (about a second a phase): run by hand with
// --gtest_also_run_disabled_tests after changing the hue rows.
TEST(ColourRowBuilds, DISABLED_HueShiftOnEveryColour) {
  std::vector<uint32_t> in(size_t(1) << 24), out(in.size());
  for (uint32_t i = 0; i < in.size(); ++i) in[i] = i | (i * 2654435761u & 0xFF000000u);
  for (int32_t phase : {0, 1, -1, 37, 90, -120, 180, -180, 359}) {
    for (const ColourRowOps* ops : RowBuilds()) {
      ops->hueShift(in.data(), out.data(), in.size(), phase);
      for (size_t i = 0; i < in.size(); ++i) {
        if (out[i] != PlainHue(in[i], phase)) {
          ASSERT_EQ(out[i], PlainHue(in[i], phase)) << "phase " << phase << " " << std::hex << in[i];
        }
      }
    }
  }
}

TEST(ColourRowBuilds, BinarizeAndInvertOnEveryLevel) {
  const std::vector<uint32_t> in = EveryLevelThenNoise(517, 9);
  std::vector<uint32_t> out(in.size());
  for (const ColourRowOps* ops : RowBuilds()) {
    for (int32_t k = -2; k <= 257; ++k) {
      ops->binarize(in.data(), out.data(), in.size(), 3 * k);
      for (size_t i = 0; i < in.size(); ++i) ASSERT_EQ(out[i], PlainBinarize(in[i], k)) << k << " " << i;
    }
    ops->invert(in.data(), out.data(), in.size());
    for (size_t i = 0; i < in.size(); ++i) ASSERT_EQ(out[i], in[i] ^ 0x00FFFFFFu) << i;
  }
}

TEST(ColourRowBuilds, StreamedSpansWithUnalignedEnds) {
  // Long enough to stream, starting and ending off the vector boundaries.
  const std::vector<uint32_t> in = EveryLevelThenNoise(kColourStreamPixels + 300, 11);
  const size_t n = in.size() - 5;
  for (const ColourRowOps* ops : RowBuilds())
    for (size_t offset : {size_t(0), size_t(1), size_t(3)}) {
      std::vector<uint32_t> out(in.size() + 8, 0xDEADBEEFu);
      uint32_t* to = out.data() + offset;
      ops->invert(in.data() + 1, to, n);
      for (size_t i = 0; i < n; ++i) ASSERT_EQ(to[i], in[i + 1] ^ 0x00FFFFFFu) << i;
      ops->binarize(in.data() + 1, to, n, 3 * 97);
      for (size_t i = 0; i < n; ++i) ASSERT_EQ(to[i], PlainBinarize(in[i + 1], 97)) << i;
      ops->brightContrast(in.data() + 1, to, n, 51, 160);
      for (size_t i = 0; i < n; ++i) ASSERT_EQ(to[i], PlainBrightContrast(in[i + 1], -20, 60)) << i;
      ops->tempSaturation(in.data() + 1, to, n, 73 * 0.2 / 100 + 1.0, 1.0 - (2 * 73) * 0.2 / 100, 88);
      for (size_t i = 0; i < n; ++i) ASSERT_EQ(to[i], PlainTempSaturation(in[i + 1], 73, -12)) << i;
      ops->hueShift(in.data() + 1, to, n, -77);
      for (size_t i = 0; i < n; ++i) {
        if (to[i] != PlainHue(in[i + 1], -77)) {
          ASSERT_EQ(to[i], PlainHue(in[i + 1], -77)) << i;
        }
      }
      // Nothing written beyond the span.
      for (size_t i = 0; i < offset; ++i) ASSERT_EQ(out[i], 0xDEADBEEFu);
      for (size_t i = offset + n; i < out.size(); ++i) ASSERT_EQ(out[i], 0xDEADBEEFu);
    }
}

}  // namespace
}  // namespace qx::picture
