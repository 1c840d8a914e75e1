// The transparency layer's band kernels of the pixel operation runner: half
// transparency, making opaque over a background colour, alpha from the
// brightness, alpha from a grey picture, one colour keyed out, and the
// floating clip blended onto a picture. Pixels are 32-bit B, G, R, A.
//
// The whole-picture kernels run with a, b, c, d = W, H, W, H over rows
// first .. first + count - 1 (source may be the destination). The clip's
// kernel runs with the clip as source and the picture as destination:
// a, b = the picture's W, H; c, d = the clip's width and height, the bands
// over the clip's rows. Integer divisions truncate.
#pragma once

#include <cstdint>

#include "picture/core/filters/pixel_op.h"

namespace qx::picture {

// p1 = strength v (0..100): alpha = (int)(alpha x (100 - v) / 100.0).
void HalfTransparentKernel(const KernelParams& params, int32_t first, int32_t count, const uint32_t* source,
                           uint32_t* destination, int32_t a, int32_t b, int32_t c, int32_t d);
// p1 = the background as 0x00RRGGBB: each of B, G, R becomes
// (x a + bg (255 - a)) / 255; alpha 255.
void OpaqueKernel(const KernelParams& params, int32_t first, int32_t count, const uint32_t* source,
                  uint32_t* destination, int32_t a, int32_t b, int32_t c, int32_t d);
// alpha = (R + G + B) / 3.
void BrightnessAlphaKernel(const KernelParams& params, int32_t first, int32_t count, const uint32_t* source,
                           uint32_t* destination, int32_t a, int32_t b, int32_t c, int32_t d);
// shared = the grey picture (AlphaPastePicture), laid at the top-left: alpha
// = (R + G + B) / 3 of its pixel where it covers the picture, else 0.
struct AlphaPastePicture {
  const uint32_t* pixels = nullptr;
  int32_t width = 0, height = 0;
};
void AlphaPasteKernel(const KernelParams& params, int32_t first, int32_t count, const uint32_t* source,
                      uint32_t* destination, int32_t a, int32_t b, int32_t c, int32_t d);
// p1 = the key (all four bytes, as a bit pattern): an equal pixel gets
// alpha 0.
void ColorKeyKernel(const KernelParams& params, int32_t first, int32_t count, const uint32_t* source,
                    uint32_t* destination, int32_t a, int32_t b, int32_t c, int32_t d);
// p1, p2 = the clip's position on the picture. A clip pixel of alpha 255
// replaces its target; otherwise B, G, R = (t (255 - a) + c a) / 255 and
// alpha 255 over an opaque target, else (ta (255 - a) + a a) / 255. Targets
// outside the picture are skipped.
void ClipBlendKernel(const KernelParams& params, int32_t first, int32_t count, const uint32_t* source,
                     uint32_t* destination, int32_t a, int32_t b, int32_t c, int32_t d);

// The bodies' work on a whole width x height picture in place (the clip's
// onto it), on the runner's threads with its parameters set from the
// arguments. threads <= 0: the capped processor count.
void ApplyHalfTransparentPixels(PixelOpRunner& runner, uint32_t* pixels, int32_t width, int32_t height,
                                int32_t strength, int32_t threads = 0);
void ApplyOpaquePixels(PixelOpRunner& runner, uint32_t* pixels, int32_t width, int32_t height, uint32_t backgroundRgb,
                       int32_t threads = 0);
void ApplyBrightnessAlphaPixels(PixelOpRunner& runner, uint32_t* pixels, int32_t width, int32_t height,
                                int32_t threads = 0);
void ApplyAlphaPastePixels(PixelOpRunner& runner, uint32_t* pixels, int32_t width, int32_t height,
                           const AlphaPastePicture& grey, int32_t threads = 0);
void ApplyColorKeyPixels(PixelOpRunner& runner, uint32_t* pixels, int32_t width, int32_t height, uint32_t key,
                         int32_t threads = 0);
void ApplyClipBlendPixels(PixelOpRunner& runner, uint32_t* pixels, int32_t width, int32_t height, const uint32_t* clip,
                          int32_t clipWidth, int32_t clipHeight, int32_t x, int32_t y, int32_t threads = 0);

}  // namespace qx::picture
