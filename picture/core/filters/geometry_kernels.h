// The geometry tools' kernels and bodies: trimming, resize, canvas change,
// the flips and quarter turns, and rotation by any angle. Pixels are 32-bit
// B, G, R, A, rows top-down without padding.
//
// Each body takes a picture as its block, width and height (by reference),
// makes the result in a new block through the runner (bands over the
// result's rows, or over the source's rows for the flips and turns) and
// stores the new block and size in the caller's fields. A result that
// cannot be allocated leaves the picture as it was and the body returns
// false. threads <= 0: the runner's capped processor count.
#pragma once

#include <cstdint>
#include <memory>

#include "picture/core/filters/pixel_op.h"

namespace qx::picture {

// The sides the size dialogs take.
inline constexpr int32_t kMinGeometrySide = 1;
inline constexpr int32_t kMaxGeometrySide = 9999;

// The resize's aspect rule, shared by its dialog and every file of a batch.
// With only the width given: height = trunc(oldHeight x f), f = width /
// oldWidth formed in double and rounded to float, the product in float;
// with only the height given, the width likewise; otherwise both as given.
// The derived side is kept to 1..9999.
void ResizeAspectSides(int32_t oldWidth, int32_t oldHeight, bool widthGiven, bool heightGiven, int32_t* width,
                       int32_t* height);

// Source a x b, result c x d; p1, p2 = the result's first pixel in the
// source (x0, y0). Bands over the result's rows.
void TrimCopyKernel(const KernelParams& params, int32_t first, int32_t count, const uint32_t* source,
                    uint32_t* destination, int32_t a, int32_t b, int32_t c, int32_t d);
// Source a x b placed at (p1, p2) on a c x d canvas filled with the pixel
// p3 (its bit pattern) elsewhere. Bands over the canvas's rows.
void CanvasPlaceKernel(const KernelParams& params, int32_t first, int32_t count, const uint32_t* source,
                       uint32_t* destination, int32_t a, int32_t b, int32_t c, int32_t d);
// Source a x b turned by f radians (clockwise on the screen) about its
// centre onto a c x d canvas, interpolated between four neighbours, 0
// outside the picture. Bands over the canvas's rows.
void AngleRotateKernel(const KernelParams& params, int32_t first, int32_t count, const uint32_t* source,
                       uint32_t* destination, int32_t a, int32_t b, int32_t c, int32_t d);

// The angle rotation's canvas for a width x height picture turned by theta
// degrees, and the kernel's radians: theta x 6.283184 / 360 rounded to float.
double AngleRotationRadians(float theta);
void AngleRotationSize(int32_t width, int32_t height, double radians, int32_t* canvasWidth, int32_t* canvasHeight);

using PixelBlock = std::unique_ptr<uint8_t[]>;

// The rectangle x, y, w x h clamped into the picture (at least one column
// and one row).
bool ApplyTrim(PixelOpRunner& runner, PixelBlock& pixels, int32_t& width, int32_t& height, int32_t x, int32_t y,
               int32_t w, int32_t h, int32_t threads = 0);
// To newWidth x newHeight by the exact-average resampler (nearest neighbour
// when asked); the caller has applied the aspect rule.
bool ApplyResize(PixelOpRunner& runner, PixelBlock& pixels, int32_t& width, int32_t& height, int32_t newWidth,
                 int32_t newHeight, bool nearest, int32_t threads = 0);
struct CanvasParams {
  int32_t width = 640, height = 480;
  bool transparent = false, centre = false, fit = false;
  uint32_t background = 0xFFFFFFFFu;  // the fill as a pixel, when not transparent
  bool nearest = false;               // the fit's resample
};
// A width x height canvas with the picture on it (fitted first, centred
// when asked); the rest transparent black or the background.
bool ApplyCanvas(PixelOpRunner& runner, PixelBlock& pixels, int32_t& width, int32_t& height, const CanvasParams& canvas,
                 int32_t threads = 0);
bool FlipPixelsHorizontal(PixelOpRunner& runner, PixelBlock& pixels, int32_t& width, int32_t& height,
                          int32_t threads = 0);
bool FlipPixelsVertical(PixelOpRunner& runner, PixelBlock& pixels, int32_t& width, int32_t& height,
                        int32_t threads = 0);
bool RotatePixelsLeft(PixelOpRunner& runner, PixelBlock& pixels, int32_t& width, int32_t& height, int32_t threads = 0);
bool RotatePixelsRight(PixelOpRunner& runner, PixelBlock& pixels, int32_t& width, int32_t& height, int32_t threads = 0);
bool ApplyAngleRotation(PixelOpRunner& runner, PixelBlock& pixels, int32_t& width, int32_t& height, float theta,
                        int32_t threads = 0);

}  // namespace qx::picture
