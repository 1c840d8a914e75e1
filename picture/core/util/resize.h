// The picture program's resampler: every zoom, thumbnail, spread and slide
// goes through it. Fixed-point positions in 1/4096 of a source pixel,
// linear interpolation to enlarge, area averaging to reduce, four channels
// alike; or nearest neighbour. Pictures are 32-bit, rows top-down.
//
// Threads: each call works on min(GetSystemInfoCapped, 32) threads for
// destinations of at least 64 x 64 pixels, else on the caller's alone: the
// caller and helper threads kept parked between calls (one call at a time
// has them; another works alone meanwhile). Each returns when the whole
// destination is made. The result does not depend on the number.
#pragma once

#include <cstdint>

#include "picture/core/util/pixels.h"

namespace qx::picture {

inline constexpr int32_t kMaxResizeThreads = 32;

// Resamples the whole source (sw x sh) into the destination (dw x dh).
// Returns 1, or 0 for a size below 1 or a missing buffer (nothing written).
int32_t ResizePixels(const uint32_t* source, int32_t sourceWidth, int32_t sourceHeight, uint32_t* destination,
                     int32_t destinationWidth, int32_t destinationHeight, int32_t nearest);
// The exact-average mode, for the editing tools' resize and canvas fit:
// the same spans, half-coverage rule and threads, but a reduction gives each
// byte the weighted average of the source pixels it covers and an
// enlargement its interpolation, both rounded to nearest once, so flat
// areas stay flat (opaque 255 and transparent 0 included). Nearest
// neighbour as ResizePixels. The view, thumbnails and spreads keep
// ResizePixels' own arithmetic.
int32_t ResizePixelsExact(const uint32_t* source, int32_t sourceWidth, int32_t sourceHeight, uint32_t* destination,
                          int32_t destinationWidth, int32_t destinationHeight, int32_t nearest);
int32_t ResizePixelsExactOn(int32_t threads, const uint32_t* source, int32_t sourceWidth, int32_t sourceHeight,
                            uint32_t* destination, int32_t destinationWidth, int32_t destinationHeight,
                            int32_t nearest);
// Resamples the rectangle (inclusive, clipped to the source) into a
// destination of ceil(destinationWidth) x ceil(destinationHeight) pixels; the
// scale is the given size over the rectangle's. Its horizontal pass adds no
// 1 where two source pixels meet.
int32_t ResizeRectPixels(const uint32_t* source, int32_t sourceWidth, int32_t sourceHeight, const PixelRect& rect,
                         uint32_t* destination, double destinationWidth, double destinationHeight, int32_t nearest);

// The band threads a destination of this size gets.
int32_t ResizeThreadCount(int32_t destinationWidth, int32_t destinationHeight);
// The same routines on a given number of band threads (1..32).
int32_t ResizePixelsOn(int32_t threads, const uint32_t* source, int32_t sourceWidth, int32_t sourceHeight,
                       uint32_t* destination, int32_t destinationWidth, int32_t destinationHeight, int32_t nearest);
int32_t ResizeRectPixelsOn(int32_t threads, const uint32_t* source, int32_t sourceWidth, int32_t sourceHeight,
                           const PixelRect& rect, uint32_t* destination, double destinationWidth,
                           double destinationHeight, int32_t nearest);

// Where a resample writes when it is not a buffer of its own: rows `stride`
// pixels apart, of which only the first width x height pixels of the
// destination are made (at most its size; the rest is not computed).
// opaqueSource: the caller knows every source pixel has alpha 255; the
// written pixels then get alpha 255 too (the area sums of a reduction can
// leave 254 there). The view composes into its client buffer this way.
// originX, originY: the target's first pixel is that pixel of the whole
// destination, so a window of a resample too large to hold is made alone,
// with the same bytes as in the whole (the window is cut to the destination).
struct ResizeTarget {
  uint32_t* pixels = nullptr;
  int64_t stride = 0;
  int32_t width = 0, height = 0;
  bool opaqueSource = false;
  int32_t originX = 0, originY = 0;
};
int32_t ResizePixelsInto(int32_t threads, const uint32_t* source, int32_t sourceWidth, int32_t sourceHeight,
                         int32_t destinationWidth, int32_t destinationHeight, const ResizeTarget& target,
                         int32_t nearest);
int32_t ResizeRectPixelsInto(int32_t threads, const uint32_t* source, int32_t sourceWidth, int32_t sourceHeight,
                             const PixelRect& rect, double destinationWidth, double destinationHeight,
                             const ResizeTarget& target, int32_t nearest);

// Whether the AVX2 kernels may be taken where the processor has them (the
// default); tests turn them off to check the SSE2 ones.
void AllowResizeAvx2(bool allow);

}  // namespace qx::picture
