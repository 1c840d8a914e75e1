/*
 * Recolours 32-bit pixels in place: brightness with contrast, temperature with saturation, hue,
 * threshold and inversion. The Apply functions that take amounts put them into runner.params and
 * then give the runner a kernel through RunWhole, so the amounts must be stored before that call.
 * A kernel handles just rows first to first + count and treats them as one flat run of pixels. The
 * first two kernels fall back to lookup tables when an amount lies outside the range they pass to
 * the ColourRows routines.
 */
#include "picture/edit/filters/colour_filters.h"

#include <algorithm>

#include "picture/core/util/pixels.h"
#include "picture/edit/filters/colour_rows.h"

namespace qx::picture {

namespace {

inline int32_t Clamp255(int32_t x) {
  return std::min(std::max(x, 0), 255);
}

// Takes only the top byte of alphaOf. The channels must already be within 0..255, because a larger
// or negative one would spill into its neighbours' bits.
inline uint32_t Pack(uint32_t alphaOf, int32_t r, int32_t g, int32_t b) {
  return (alphaOf & 0xFF000000u) | uint32_t(r) << 16 | uint32_t(g) << 8 | uint32_t(b);
}

// Runs fn(pixel) -> pixel over the band's rows.
template <typename Fn>
inline void EachPixel(int32_t first, int32_t count, const uint32_t* source, uint32_t* destination, int32_t width,
                      Fn fn) {
  // The products are formed in size_t, so the pixel index of a large picture does not overflow
  // int32_t.
  const size_t begin = size_t(first) * size_t(width), end = size_t(first + count) * size_t(width);
  for (size_t i = begin; i < end; ++i) destination[i] = fn(source[i]);
}

}  // namespace

void BrightContrastKernel(const KernelParams& params, int32_t first, int32_t count, const uint32_t* source,
                          uint32_t* destination, int32_t a, int32_t, int32_t, int32_t) {
  // The brightness percentage becomes a level to subtract: 20 gives -51, so x - shift adds 51. The
  // cast drops any fraction.
  const int32_t shift = static_cast<int32_t>(params.p1 * -255.0 / 100.0);
  const int32_t gain = params.p2 + 100;
  if (gain >= 0 && gain <= 255) {
    // Any shift beyond 255 either way gives the same clamped levels.
    const size_t begin = size_t(first) * size_t(a);
    ColourRows().brightContrast(source + begin, destination + begin, size_t(count) * size_t(a),
                                std::clamp(shift, -255, 255), gain);
    return;
  }
  // Both steps on one channel; the 256 results are the same for every pixel.
  uint8_t table[256];
  // Brightness comes first and is clamped before contrast stretches the level around 127. With
  // brightness 20 and contrast 50, level 100 becomes 151, then 24 * 150 / 100 + 127 = 163.
  for (int32_t x = 0; x < 256; ++x) table[x] = uint8_t(Clamp255((Clamp255(x - shift) - 127) * gain / 100 + 127));
  EachPixel(first, count, source, destination, a, [&](uint32_t p) {
    return (p & 0xFF000000u) | uint32_t(table[(p >> 16) & 0xFF]) << 16 | uint32_t(table[(p >> 8) & 0xFF]) << 8 |
           uint32_t(table[p & 0xFF]);
  });
}

void TempSaturationKernel(const KernelParams& params, int32_t first, int32_t count, const uint32_t* source,
                          uint32_t* destination, int32_t a, int32_t, int32_t, int32_t) {
  const int32_t t = params.p1, s = params.p2 + 100;
  // Red changes by 0.2 percent per unit and blue by 0.4 percent the other way: t = 50 gives fr =
  // 1.1 and fb = 0.8.
  const double fr = t * 0.2 / 100 + 1.0;
  const double fb = 1.0 - (2 * t) * 0.2 / 100;
  if (fr >= 0 && fr <= 4 && fb >= 0 && fb <= 4 && s >= -1000 && s <= 1000) {
    const size_t begin = size_t(first) * size_t(a);
    ColourRows().tempSaturation(source + begin, destination + begin, size_t(count) * size_t(a), fr, fb, s);
    return;
  }
  // Scaled levels may pass 255 and are kept that way, since the mean is taken from them; clamping
  // waits until saturation has been applied.
  int32_t redTable[256], blueTable[256];
  for (int32_t x = 0; x < 256; ++x) {
    redTable[x] = static_cast<int32_t>(x * fr);
    blueTable[x] = static_cast<int32_t>(x * fb);
  }
  EachPixel(first, count, source, destination, a, [&](uint32_t p) {
    const int32_t r1 = redTable[(p >> 16) & 0xFF], g1 = int32_t((p >> 8) & 0xFF), b1 = blueTable[p & 0xFF];
    // Saturation stretches each channel's distance from the mean. With fr = 1.1, fb = 0.8 and s =
    // 150, the pixel 200, 100, 50 first becomes 220, 100, 40 with mean 120, then 270, 90, 0, and
    // red is clamped to 255.
    const int32_t m = (b1 + g1 + r1) / 3;
    return Pack(p, Clamp255(m + (r1 - m) * s / 100), Clamp255(m + (g1 - m) * s / 100),
                Clamp255(m + (b1 - m) * s / 100));
  });
}

void HueShiftKernel(const KernelParams& params, int32_t first, int32_t count, const uint32_t* source,
                    uint32_t* destination, int32_t a, int32_t, int32_t, int32_t) {
  const size_t begin = size_t(first) * size_t(a);
  ColourRows().hueShift(source + begin, destination + begin, size_t(count) * size_t(a), params.p1);
}

void BinarizeKernel(const KernelParams& params, int32_t first, int32_t count, const uint32_t* source,
                    uint32_t* destination, int32_t a, int32_t, int32_t, int32_t) {
  const size_t begin = size_t(first) * size_t(a);
  // The row routine is given three times the threshold, so 128 goes in as 384.
  ColourRows().binarize(source + begin, destination + begin, size_t(count) * size_t(a), 3 * params.p1);
}

void InvertKernel(const KernelParams&, int32_t first, int32_t count, const uint32_t* source, uint32_t* destination,
                  int32_t a, int32_t, int32_t, int32_t) {
  const size_t begin = size_t(first) * size_t(a);
  ColourRows().invert(source + begin, destination + begin, size_t(count) * size_t(a));
}

namespace {
void RunWhole(PixelOpRunner& runner, uint32_t* pixels, int32_t width, int32_t height, PixelOpCallback kernel) {
  // An empty or missing picture does not reach the runner, though a caller may already have
  // changed runner.params. Source and destination are the same buffer, so a kernel passed here
  // must compute each pixel from that pixel alone.
  if (!pixels || width < 1 || height < 1) return;
  runner.RunPixelOp(pixels, pixels, width, height, width, height, kernel);
}
}  // namespace

void ApplyBrightContrastPixels(PixelOpRunner& runner, uint32_t* pixels, int32_t width, int32_t height,
                               int32_t brightness, int32_t contrast) {
  runner.params.p1 = brightness;
  runner.params.p2 = contrast;
  RunWhole(runner, pixels, width, height, BrightContrastKernel);
}

void ApplyTempSaturationPixels(PixelOpRunner& runner, uint32_t* pixels, int32_t width, int32_t height,
                               int32_t temperature, int32_t saturation) {
  runner.params.p1 = temperature;
  runner.params.p2 = saturation;
  RunWhole(runner, pixels, width, height, TempSaturationKernel);
}

void ApplyHuePixels(PixelOpRunner& runner, uint32_t* pixels, int32_t width, int32_t height, int32_t phase) {
  // p2 keeps whatever an earlier call left in it, which is harmless because HueShiftKernel reads
  // p1 only.
  runner.params.p1 = phase;
  RunWhole(runner, pixels, width, height, HueShiftKernel);
}

void ApplyBinarizePixels(PixelOpRunner& runner, uint32_t* pixels, int32_t width, int32_t height, int32_t threshold) {
  runner.params.p1 = threshold;
  RunWhole(runner, pixels, width, height, BinarizeKernel);
}

void ApplyInvertPixels(PixelOpRunner& runner, uint32_t* pixels, int32_t width, int32_t height) {
  RunWhole(runner, pixels, width, height, InvertKernel);
}

}  // namespace qx::picture
