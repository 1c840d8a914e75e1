/*
 * Rewrites alpha or blends colours on 32-bit pixels, one band of rows at a time. Each Apply
 * function stores its arguments in the runner's params and then hands over a kernel, which reads
 * them back for its band. The params are state shared by the bands, so they must be set before the
 * run and left alone until it ends. The in-place kernels compute each pixel without looking at its
 * neighbours, so bands need no order. The clip blend instead splits the clip's rows and writes
 * onto the picture.
 */
#include "picture/core/filters/alpha_kernels.h"

#include <algorithm>

namespace qx::picture {

namespace {

constexpr uint32_t kAlphaMask = 0xFF000000u;

// x / 255 for x in 0 .. 65535, exact.
inline uint32_t Div255(uint32_t x) {
  // The kernels pass at most 255 * 255 = 65025, since their two weights add up to 255: 65025 + 1 +
  // 254 = 65280, and 65280 >> 8 = 255.
  return (x + 1 + (x >> 8)) >> 8;
}

void RunOn(PixelOpRunner& runner, int32_t threads, uint32_t* pixels, int32_t width, int32_t height,
           PixelOpCallback kernel) {
  if (!pixels || width < 1 || height < 1) return;
  if (threads <= 0) threads = PixelOpThreadCount();
  // Source and destination are the same buffer, so a kernel run this way has to read a pixel
  // before writing it.
  runner.RunPixelOpOn(threads, pixels, pixels, width, height, width, height, kernel);
}

}  // namespace

void HalfTransparentKernel(const KernelParams& params, int32_t first, int32_t count, const uint32_t* source,
                           uint32_t* destination, int32_t a, int32_t, int32_t, int32_t) {
  // The alpha of each level, computed in double as the formula says.
  uint32_t table[256];
  // With p1 in 0..100 the scaled level stays within 0..255 and the byte cast loses nothing.
  // Strength 30 gives keep 70, so alpha 255 becomes 178.5, cut to 178.
  const int32_t keep = 100 - params.p1;
  for (int32_t v = 0; v < 256; ++v) table[v] = uint32_t(uint8_t(int32_t(v * keep / 100.0))) << 24;
  const size_t begin = size_t(first) * size_t(a), end = begin + size_t(count) * size_t(a);
  for (size_t i = begin; i < end; ++i) {
    const uint32_t p = source[i];
    destination[i] = (p & 0x00FFFFFFu) | table[p >> 24];
  }
}

void OpaqueKernel(const KernelParams& params, int32_t first, int32_t count, const uint32_t* source,
                  uint32_t* destination, int32_t a, int32_t, int32_t, int32_t) {
  const uint32_t bg = uint32_t(params.p1);
  const uint32_t bb = bg & 0xFF, bgG = (bg >> 8) & 0xFF, br = (bg >> 16) & 0xFF;
  const size_t begin = size_t(first) * size_t(a), end = begin + size_t(count) * size_t(a);
  for (size_t i = begin; i < end; ++i) {
    const uint32_t p = source[i];
    const uint32_t al = p >> 24, inv = 255 - al;
    // Channel 200 at alpha 128 over background 100: 200 * 128 + 100 * 127 = 38300, which gives
    // 150.
    const uint32_t b = Div255((p & 0xFF) * al + bb * inv);
    const uint32_t g = Div255(((p >> 8) & 0xFF) * al + bgG * inv);
    const uint32_t r = Div255(((p >> 16) & 0xFF) * al + br * inv);
    destination[i] = kAlphaMask | r << 16 | g << 8 | b;
  }
}

void BrightnessAlphaKernel(const KernelParams&, int32_t first, int32_t count, const uint32_t* source,
                           uint32_t* destination, int32_t a, int32_t, int32_t, int32_t) {
  const size_t begin = size_t(first) * size_t(a), end = begin + size_t(count) * size_t(a);
  for (size_t i = begin; i < end; ++i) {
    const uint32_t p = source[i];
    const uint32_t sum = (p & 0xFF) + ((p >> 8) & 0xFF) + ((p >> 16) & 0xFF);
    destination[i] = (p & 0x00FFFFFFu) | (sum / 3) << 24;
  }
}

void AlphaPasteKernel(const KernelParams& params, int32_t first, int32_t count, const uint32_t* source,
                      uint32_t* destination, int32_t a, int32_t, int32_t, int32_t) {
  const auto* grey = static_cast<const AlphaPastePicture*>(params.shared);
  // A null grey picture, or one without pixels, counts as 0 x 0, so the whole band ends up with
  // alpha 0.
  const int32_t cw = grey && grey->pixels ? grey->width : 0;
  const int32_t ch = grey && grey->pixels ? grey->height : 0;
  const int32_t covered = std::clamp(cw, 0, a);
  for (int32_t y = first; y < first + count; ++y) {
    const size_t row = size_t(y) * size_t(a);
    int32_t x = 0;
    if (y < ch) {
      const uint32_t* g = grey->pixels + size_t(y) * size_t(cw);
      for (; x < covered; ++x) {
        const uint32_t q = g[x];
        const uint32_t sum = (q & 0xFF) + ((q >> 8) & 0xFF) + ((q >> 16) & 0xFF);
        destination[row + x] = (source[row + x] & 0x00FFFFFFu) | (sum / 3) << 24;
      }
    }
    // Continues where the covered part stopped; below the grey picture x is still 0, so the whole
    // row gets alpha 0.
    for (; x < a; ++x) destination[row + x] = source[row + x] & 0x00FFFFFFu;
  }
}

void ColorKeyKernel(const KernelParams& params, int32_t first, int32_t count, const uint32_t* source,
                    uint32_t* destination, int32_t a, int32_t, int32_t, int32_t) {
  const uint32_t key = uint32_t(params.p1);
  const size_t begin = size_t(first) * size_t(a), end = begin + size_t(count) * size_t(a);
  for (size_t i = begin; i < end; ++i) {
    const uint32_t p = source[i];
    // Alpha takes part in the comparison: with key 0xFFFFFFFF, the pixel 0x80FFFFFF stays as it
    // is.
    destination[i] = p == key ? p & 0x00FFFFFFu : p;
  }
}

void ClipBlendKernel(const KernelParams& params, int32_t first, int32_t count, const uint32_t* source,
                     uint32_t* destination, int32_t a, int32_t b, int32_t c, int32_t) {
  const int64_t x0 = params.p1, y0 = params.p2;
  // The clip's columns whose targets lie inside the picture.
  const int32_t i0 = int32_t(std::clamp<int64_t>(-x0, 0, c));
  const int32_t i1 = int32_t(std::clamp<int64_t>(int64_t(a) - x0, 0, c));
  for (int32_t j = first; j < first + count; ++j) {
    const int64_t ty = y0 + j;
    // Different clip rows land on different picture rows, so two bands never write the same
    // target.
    if (ty < 0 || ty >= b) continue;
    const uint32_t* clip = source + size_t(j) * size_t(c);
    uint32_t* target = destination + size_t(ty) * size_t(a) + (x0 + i0);
    for (int32_t i = i0; i < i1; ++i, ++target) {
      const uint32_t s = clip[i];
      const uint32_t al = s >> 24;
      if (al == 255) {
        *target = s;
        continue;
      }
      // Clip alpha 0 also comes through here and leaves the target as it was: inv is 255 and
      // Div255(t * 255) is t.
      const uint32_t t = *target, inv = 255 - al;
      const uint32_t bl = Div255((t & 0xFF) * inv + (s & 0xFF) * al);
      const uint32_t gr = Div255(((t >> 8) & 0xFF) * inv + ((s >> 8) & 0xFF) * al);
      const uint32_t rd = Div255(((t >> 16) & 0xFF) * inv + ((s >> 16) & 0xFF) * al);
      const uint32_t ta = t >> 24;
      // The clip's alpha is weighted by itself: 128 over a fully transparent target gives 16384 /
      // 255 = 64.
      const uint32_t na = ta == 255 ? 255 : Div255(ta * inv + al * al);
      *target = na << 24 | rd << 16 | gr << 8 | bl;
    }
  }
}

void ApplyHalfTransparentPixels(PixelOpRunner& runner, uint32_t* pixels, int32_t width, int32_t height,
                                int32_t strength, int32_t threads) {
  runner.params.p1 = strength;
  RunOn(runner, threads, pixels, width, height, HalfTransparentKernel);
}

void ApplyOpaquePixels(PixelOpRunner& runner, uint32_t* pixels, int32_t width, int32_t height, uint32_t backgroundRgb,
                       int32_t threads) {
  runner.params.p1 = int32_t(backgroundRgb & 0x00FFFFFFu);
  RunOn(runner, threads, pixels, width, height, OpaqueKernel);
}

void ApplyBrightnessAlphaPixels(PixelOpRunner& runner, uint32_t* pixels, int32_t width, int32_t height,
                                int32_t threads) {
  RunOn(runner, threads, pixels, width, height, BrightnessAlphaKernel);
}

void ApplyAlphaPastePixels(PixelOpRunner& runner, uint32_t* pixels, int32_t width, int32_t height,
                           const AlphaPastePicture& grey, int32_t threads) {
  runner.params.shared = const_cast<AlphaPastePicture*>(&grey);
  RunOn(runner, threads, pixels, width, height, AlphaPasteKernel);
  // The grey picture belongs to the caller, so the runner must not keep its address after the run.
  runner.params.shared = nullptr;
}

void ApplyColorKeyPixels(PixelOpRunner& runner, uint32_t* pixels, int32_t width, int32_t height, uint32_t key,
                         int32_t threads) {
  // The cast keeps the bit pattern and the kernel casts it back, so keys with the top bit set
  // still match.
  runner.params.p1 = int32_t(key);
  RunOn(runner, threads, pixels, width, height, ColorKeyKernel);
}

void ApplyClipBlendPixels(PixelOpRunner& runner, uint32_t* pixels, int32_t width, int32_t height, const uint32_t* clip,
                          int32_t clipWidth, int32_t clipHeight, int32_t x, int32_t y, int32_t threads) {
  // RunOn cannot serve here because source and destination differ in buffer and size, so the
  // checks cover both pictures, before the params are touched.
  if (!pixels || !clip || width < 1 || height < 1 || clipWidth < 1 || clipHeight < 1) return;
  if (threads <= 0) threads = PixelOpThreadCount();
  runner.params.p1 = x;
  runner.params.p2 = y;
  runner.RunPixelOpOn(threads, clip, pixels, width, height, clipWidth, clipHeight, ClipBlendKernel);
}

}  // namespace qx::picture
