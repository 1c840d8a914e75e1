// The mosaic's two band kernels (the filter menu's mosaic and the slide
// show's mosaic transition run them): blocks of n pixels along each row,
// then down each column of the row pass's result, from index 0 (the last
// block may be shorter). A block's pixels whose alpha is not 0 are averaged
// (B, G, R each sum / count, truncated) and every pixel of the block takes
// that colour with its own alpha; a block without such a pixel is copied
// unchanged. Block size n is KernelParams p1 (below 1 taken as 1; beyond
// the picture, the whole line).
//
// Each block is read whole before it is written, so source may be the
// destination. Pixels are 32-bit B, G, R, A, rows top-down without padding.
#pragma once

#include <cstdint>

#include "picture/core/filters/pixel_op.h"

namespace qx::picture {

// Rows first .. first + count - 1 of an a-wide picture (a, b, c, d = W, H, W, H).
void MosaicRowKernel(const KernelParams& params, int32_t first, int32_t count, const uint32_t* source,
                     uint32_t* destination, int32_t a, int32_t b, int32_t c, int32_t d);
// Columns first .. first + count - 1 of an a x b picture (a, b, c, d = W, H, H, W).
void MosaicColumnKernel(const KernelParams& params, int32_t first, int32_t count, const uint32_t* source,
                        uint32_t* destination, int32_t a, int32_t b, int32_t c, int32_t d);

}  // namespace qx::picture
