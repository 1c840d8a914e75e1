// The per-pixel colour filters of the picture program's filter menu as band
// kernels of the pixel operation runner: brightness and contrast, colour
// temperature and saturation, hue, binarisation and inversion. Each reads
// the source and writes the destination pixel by pixel (source may be the
// destination), changes B, G and R only and keeps alpha. a is the width;
// the band's rows are first .. first + count - 1.
//
// Parameters (KernelParams): brightness p1 and contrast p2 (-100..100);
// temperature p1 and saturation p2 (-100..100); hue phase p1 in degrees;
// binarisation threshold p1 (0..255). Integer divisions truncate.
#pragma once

#include <cstdint>

#include "picture/core/filters/pixel_op.h"

namespace qx::picture {

// d = (int)(b x -255.0 / 100.0); each channel clamp(x - d), then
// clamp((x - 127) x (c + 100) / 100 + 127).
void BrightContrastKernel(const KernelParams& params, int32_t first, int32_t count, const uint32_t* source,
                          uint32_t* destination, int32_t a, int32_t b, int32_t c, int32_t d);
// R x (t x 0.2 / 100 + 1), B x (1 - 2t x 0.2 / 100) truncated, then each
// channel clamp(m + (x - m) x (s + 100) / 100) around their mean m.
void TempSaturationKernel(const KernelParams& params, int32_t first, int32_t count, const uint32_t* source,
                          uint32_t* destination, int32_t a, int32_t b, int32_t c, int32_t d);
// Every hue angle minus the phase, through RgbToHsv and HsvToRgb.
void HueShiftKernel(const KernelParams& params, int32_t first, int32_t count, const uint32_t* source,
                    uint32_t* destination, int32_t a, int32_t b, int32_t c, int32_t d);
// White when R + G + B > 3k, else black.
void BinarizeKernel(const KernelParams& params, int32_t first, int32_t count, const uint32_t* source,
                    uint32_t* destination, int32_t a, int32_t b, int32_t c, int32_t d);
// Each channel 255 - x.
void InvertKernel(const KernelParams& params, int32_t first, int32_t count, const uint32_t* source,
                  uint32_t* destination, int32_t a, int32_t b, int32_t c, int32_t d);

// The batch bodies' work: the filter over a whole width x height picture in
// place on the runner's threads (the runner's parameters set from the
// arguments first).
void ApplyBrightContrastPixels(PixelOpRunner& runner, uint32_t* pixels, int32_t width, int32_t height,
                               int32_t brightness, int32_t contrast);
void ApplyTempSaturationPixels(PixelOpRunner& runner, uint32_t* pixels, int32_t width, int32_t height,
                               int32_t temperature, int32_t saturation);
void ApplyHuePixels(PixelOpRunner& runner, uint32_t* pixels, int32_t width, int32_t height, int32_t phase);
void ApplyBinarizePixels(PixelOpRunner& runner, uint32_t* pixels, int32_t width, int32_t height, int32_t threshold);
void ApplyInvertPixels(PixelOpRunner& runner, uint32_t* pixels, int32_t width, int32_t height);

}  // namespace qx::picture
