// The YUV matrix of decoded pictures. The pixel library's YUV is BT.601 with
// limited range; decoders deliver pictures in the matrix their stream was
// made with (BT.709 for HD cameras, phones and the web). The readers hand
// out BT.601 planes and 32-bit pictures decoded with the picture's own
// matrix: pictures with another matrix are re-matrixed here on the way.
// FFmpeg stays out of this header: the matrix codes are FFmpeg's
// AVColorSpace numbers.
#pragma once

#include <cstdint>

#include "engine/pixel/rows.h"

namespace qx::av {

enum class YuvMatrix : int32_t { kBt601 = 0, kBt709, kFcc, kSmpte240m, kBt2020 };

// The matrix of a picture from its stream's colour space code; untagged
// pictures are BT.709 when high-definition (wider than 1279 or higher than
// 576 lines, as players take them), else BT.601.
YuvMatrix MatrixOfPicture(int32_t avColorSpace, int32_t width, int32_t height);

// The linear map from limited-range YUV of one matrix to limited-range
// BT.601 YUV, in 1/16384 steps:
//   Y' = Y + (yu (U - 128) + yv (V - 128)) / 16384
//   U' = 128 + (uu (U - 128) + uv (V - 128)) / 16384
//   V' = 128 + (vu (U - 128) + vv (V - 128)) / 16384
// (a grey keeps its luma: no term on Y other than Y itself).
struct Bt601Map {
  int32_t yu = 0, yv = 0, uu = 16384, uv = 0, vu = 0, vv = 16384;
};
Bt601Map MapToBt601(YuvMatrix from);

// The one-pass YUV -> RGB decode of a matrix and range (engine/pixel's
// Planar420ToRgb32Matrix).
pixelrows::YuvDecodeMatrix DecodeMatrixOf(YuvMatrix m, bool fullRange);

// Planar 4:2:0 (chroma of (w + 1) / 2 x (h + 1) / 2 samples) into BT.601 by
// the map, rounded to nearest and clamped to 0..255. Source and destination
// planes may be the same (in place).
void MapPlanarToBt601(const Bt601Map& m, const uint8_t* y, int32_t ys, const uint8_t* u, int32_t us, const uint8_t* v,
                      int32_t vs, uint8_t* oy, int32_t oys, uint8_t* ou, int32_t ous, uint8_t* ov, int32_t ovs,
                      int32_t w, int32_t h);
// Packed 4:2:2 rows (Y0 U Y1 V) in place; an odd width's last pixel (Y U)
// takes the V of the pair before it (none: 128).
void MapYuy2ToBt601(const Bt601Map& m, uint8_t* p, int32_t stride, int32_t w, int32_t h);

}  // namespace qx::av
