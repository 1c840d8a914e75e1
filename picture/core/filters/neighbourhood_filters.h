// The filters of the picture program's filter menu that read a neighbourhood
// of each pixel, as band kernels of the pixel operation runner, with the
// whole-picture work of their batch bodies: sharpening, Gaussian blur,
// mosaic (mosaic_kernels.h), edge-preserving smoothing, noise removal and
// edge extraction. Pixels are 32-bit B, G, R, A, rows top-down without
// padding; a is the picture's width and b its height. Integer divisions
// truncate toward zero; clamp(x) = min(max(x, 0), 255). The interior is rows
// 1..H - 2 and columns 1..W - 2; a kernel that works on the interior leaves
// the destination's border rows and columns as they were.
#pragma once

#include <atomic>
#include <cstdint>
#include <vector>

#include "picture/core/filters/mosaic_kernels.h"
#include "picture/core/filters/pixel_op.h"

namespace qx::picture {

// Sharpening with strength d (p1), interior pixels, all four channels:
// avg = (4x + the eight neighbours) / 12, x' = clamp(x + (d(x - avg)2) / 100).
// Reads a source no band writes.
void SharpenKernel(const KernelParams& params, int32_t first, int32_t count, const uint32_t* source,
                   uint32_t* destination, int32_t a, int32_t b, int32_t c, int32_t d);

// Gaussian blur of radius n (p1): sigma = max(n / 3, 1), weights
// w[i] = (int)(exp(-(i * i) / (double)(2 sigma^2)) * 255), w[0] = 255.
// Each channel of a pixel is the weighted sum over the window cut at the
// picture's edges divided by the sum of the weights used. The row kernel
// runs along rows (a, b, c, d = W, H, W, H), the column kernel down columns
// (W, H, H, W); each copies what it reads first, so both work in place.
void GaussRowKernel(const KernelParams& params, int32_t first, int32_t count, const uint32_t* source,
                    uint32_t* destination, int32_t a, int32_t b, int32_t c, int32_t d);
void GaussColumnKernel(const KernelParams& params, int32_t first, int32_t count, const uint32_t* source,
                       uint32_t* destination, int32_t a, int32_t b, int32_t c, int32_t d);
// The weights w[0..n] for radius n, taken within 0..kMaxBlurRadius (the
// dialog offers 0..100; up to 128 every sum fits the exact division).
inline constexpr int32_t kMaxBlurRadius = 128;
std::vector<int32_t> GaussWeights(int32_t n);

// The edge-preserving smoothing's weight tables for range index k (window
// (2r + 1)^2, r = k + 1), strength a and sensitivity e: sigma_r = (101 - e) x 4,
// sigma_s = a / 50 + 0.01 (single precision), range[i] = exp(i^2 x
// (-0.5 / sigma_r^2)) for i = 0..767, space[dy][dx] = exp((dx^2 + dy^2) x
// (-0.5 / sigma_s^2)); exponentials in double, stored as float.
struct BilateralTables {
  int32_t k = -1, a = -1, e = -1;  // the triple they were built for; none yet
  int32_t r = 0;
  float sigmaR = 0, sigmaS = 0;
  float range[768] = {};
  std::vector<float> space;  // (2r + 1)^2, row by row from dy = -r
  // Rebuilds the tables when (k, a, e) differs from the triple they hold.
  // Call before the bands start; the kernel only reads them.
  void Prepare(int32_t k, int32_t a, int32_t e);
};
// The smoothing with the tables behind params.shared (prepared for k = p1):
// pixels less than r from an edge copied, every other pixel's B, G, R the
// window's colours weighted by range[|dB| + |dG| + |dR|] x space[dy][dx],
// summed in single precision and truncated; alpha copied.
void BilateralKernel(const KernelParams& params, int32_t first, int32_t count, const uint32_t* source,
                     uint32_t* destination, int32_t a, int32_t b, int32_t c, int32_t d);

// Noise removal, interior pixels: the nine pixels (centre, up, up-right,
// right, down-right, down, down-left, left, up-left) ordered by R + G + B
// five steps of a selection by the largest (the first of equal keys wins);
// the pixel takes B, G, R of the one at position 4 and keeps its alpha. Each
// band computes its rows into a buffer of its own before writing them.
void BrightnessMedianKernel(const KernelParams& params, int32_t first, int32_t count, const uint32_t* source,
                            uint32_t* destination, int32_t a, int32_t b, int32_t c, int32_t d);

// Edge extraction, pass 1 (interior pixels): Sobel gx and gy of B, G and R,
// strength (|gxB| + |gyB| + |gxG| + |gyG| + |gxR| + |gyR|) / 3 as an int at
// the pixel's place of the destination (an int array). Each band folds its
// largest strength into the std::atomic<int32_t> behind params.shared.
void EdgeStrengthKernel(const KernelParams& params, int32_t first, int32_t count, const uint32_t* source,
                        uint32_t* destination, int32_t a, int32_t b, int32_t c, int32_t d);
// Pass 2 from the int array to the picture: f = 255.0 / the largest strength
// (p1), 255.0 when it is 0; border pixels white, interior pixels
// 255 - min((int)(strength x f), 255) in B, G and R; alpha of the destination.
void EdgeToneKernel(const KernelParams& params, int32_t first, int32_t count, const uint32_t* source,
                    uint32_t* destination, int32_t a, int32_t b, int32_t c, int32_t d);

// The batch bodies' work on a whole width x height picture in place, on
// `threads` band threads (0: the runner's count). Each sets the runner's
// parameters first. False when a work buffer could not be allocated (the
// picture is then unchanged).
bool ApplySharpenPixels(PixelOpRunner& runner, uint32_t* pixels, int32_t width, int32_t height, int32_t strength,
                        int32_t threads = 0);
bool ApplyBlurPixels(PixelOpRunner& runner, uint32_t* pixels, int32_t width, int32_t height, int32_t radius,
                     int32_t threads = 0);
bool ApplyMosaicPixels(PixelOpRunner& runner, uint32_t* pixels, int32_t width, int32_t height, int32_t block,
                       int32_t threads = 0);
bool ApplyEdgePreservingSmoothingPixels(PixelOpRunner& runner, BilateralTables& tables, uint32_t* pixels, int32_t width,
                                        int32_t height, int32_t k, int32_t a, int32_t e, int32_t threads = 0);
bool ApplyNoiseRemovalPixels(PixelOpRunner& runner, uint32_t* pixels, int32_t width, int32_t height,
                             int32_t threads = 0);
bool ApplyEdgeExtractionPixels(PixelOpRunner& runner, uint32_t* pixels, int32_t width, int32_t height,
                               int32_t threads = 0);

}  // namespace qx::picture
