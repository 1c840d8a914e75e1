// The four right-angle turns of a 32-bit picture as band kernels: the
// editing tools run them on band threads, the picture loader runs them whole
// to put a photograph upright by its Exif orientation.
//
// Every kernel has the band runner's shape: it handles `count` rows of the
// source picture starting at row `first`, reading them from `source` and
// writing where they land in `destination`. a and b are the source's width
// and height; c and d are not read (the runner's split runs over the source's
// rows, so it is called with d = b). Source and destination are separate
// blocks of a x b pixels; bands write disjoint pixels, so any split gives the
// same result.
#pragma once

#include <cstdint>

namespace qx::picture {

// Mirror left-right: result (W - 1 - x, y) = source (x, y); W x H.
void FlipHorizontalKernel(int32_t first, int32_t count, const uint32_t* source, uint32_t* destination, int32_t a,
                          int32_t b, int32_t c, int32_t d);
// Flip top-bottom: result row H - 1 - y = source row y; W x H.
void FlipVerticalKernel(int32_t first, int32_t count, const uint32_t* source, uint32_t* destination, int32_t a,
                        int32_t b, int32_t c, int32_t d);
// A quarter turn counter-clockwise: result (y, W - 1 - x) = source (x, y);
// the result is H wide and W high.
void RotateLeftKernel(int32_t first, int32_t count, const uint32_t* source, uint32_t* destination, int32_t a, int32_t b,
                      int32_t c, int32_t d);
// A quarter turn clockwise: result (H - 1 - y, x) = source (x, y); H x W.
void RotateRightKernel(int32_t first, int32_t count, const uint32_t* source, uint32_t* destination, int32_t a,
                       int32_t b, int32_t c, int32_t d);

}  // namespace qx::picture
