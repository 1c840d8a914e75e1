// The colour filters' per-pixel formulas, shared by the row builds (their
// scalar build, and the first and last pixels of a SIMD row). Internal to
// the filters module; every function has internal linkage, so the AVX2
// build's copies never stand in for the others (no library template is
// used here for the same reason).
#pragma once

#include <cstdint>

#include "picture/core/util/pixels.h"

namespace qx::picture {
namespace {

inline int32_t ColourClamp255(int32_t x) {
  return x < 0 ? 0 : x > 255 ? 255 : x;
}

inline uint32_t ColourPack(uint32_t alphaOf, int32_t r, int32_t g, int32_t b) {
  return (alphaOf & 0xFF000000u) | uint32_t(r) << 16 | uint32_t(g) << 8 | uint32_t(b);
}

inline uint32_t InvertPixel(uint32_t p) {
  return p ^ 0x00FFFFFFu;
}

inline uint32_t BinarizePixel(uint32_t p, int32_t limit) {
  const int32_t sum = int32_t((p >> 16) & 0xFF) + int32_t((p >> 8) & 0xFF) + int32_t(p & 0xFF);
  return (p & 0xFF000000u) | (sum > limit ? 0x00FFFFFFu : 0u);
}

inline int32_t BrightContrastLevel(int32_t x, int32_t shift, int32_t gain) {
  return ColourClamp255((ColourClamp255(x - shift) - 127) * gain / 100 + 127);
}

inline uint32_t BrightContrastPixel(uint32_t p, int32_t shift, int32_t gain) {
  return ColourPack(p, BrightContrastLevel(int32_t((p >> 16) & 0xFF), shift, gain),
                    BrightContrastLevel(int32_t((p >> 8) & 0xFF), shift, gain),
                    BrightContrastLevel(int32_t(p & 0xFF), shift, gain));
}

inline uint32_t TempSaturationPixel(uint32_t p, double redFactor, double blueFactor, int32_t gain) {
  const int32_t r1 = static_cast<int32_t>(int32_t((p >> 16) & 0xFF) * redFactor);
  const int32_t g1 = int32_t((p >> 8) & 0xFF);
  const int32_t b1 = static_cast<int32_t>(int32_t(p & 0xFF) * blueFactor);
  const int32_t m = (b1 + g1 + r1) / 3;
  return ColourPack(p, ColourClamp255(m + (r1 - m) * gain / 100), ColourClamp255(m + (g1 - m) * gain / 100),
                    ColourClamp255(m + (b1 - m) * gain / 100));
}

// Every hue angle minus the phase, through RgbToHsv and HsvToRgb.
inline uint32_t HueShiftPixel(uint32_t p, int32_t phase) {
  double h, s, v;
  RgbToHsv(int32_t((p >> 16) & 0xFF), int32_t((p >> 8) & 0xFF), int32_t(p & 0xFF), &h, &s, &v);
  h -= phase;
  while (h < 0) h += 360;
  while (h >= 360) h -= 360;
  int32_t r, g, b;
  HsvToRgb(h, s, v, &r, &g, &b);
  return ColourPack(p, r, g, b);
}

}  // namespace
}  // namespace qx::picture
