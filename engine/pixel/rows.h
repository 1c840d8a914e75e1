// Row primitives behind the conversions and scalers, in three builds with
// bit-identical results: the plain scalar reference, SSE2 and AVX2 (chosen at
// run time from the processor's features). The banded kernels and the public
// operations call them through Rows().
#pragma once

#include <cstdint>

namespace pixelrows {

struct RowOps {
  // Two 32-bit rows (row1 == row0 when the second row is missing) -> luma of
  // both rows (y1 may be null: not stored) and one chroma row of w/2 samples.
  // codec: byte 0 takes the red role.
  void (*encodeRowPair)(const uint8_t* row0, const uint8_t* row1, int32_t w, uint8_t* y0, uint8_t* y1, uint8_t* u,
                        uint8_t* v, int32_t codec);
  // One luma row and its chroma row (one sample per two pixels) -> w 32-bit
  // pixels with the given alpha. codec: red goes to byte 0. A lone last
  // column of an odd width uses the sample before it, so w is at least 2.
  void (*decodeRow)(const uint8_t* y, const uint8_t* u, const uint8_t* v, uint8_t* out, int32_t w, int32_t codec,
                    uint8_t alpha);
  // One YUY2 row of w pixels -> w 32-bit pixels (standard YUV, alpha 255).
  void (*decodeYuy2Row)(const uint8_t* source, uint8_t* out, int32_t w);
  // Flavour exchange of a row pair, w >= 2 (y1 == y0 when the second row is missing;
  // oy1 may be null). planar: the planar-to-planar chroma coefficients,
  // otherwise those of the NV12 exchange.
  void (*exchangeRowPair)(const uint8_t* y0, const uint8_t* y1, const uint8_t* u, const uint8_t* v, int32_t w,
                          uint8_t* oy0, uint8_t* oy1, uint8_t* ou, uint8_t* ov, int32_t planar);
  void (*rgb32ToRgb24Row)(const uint8_t* source, uint8_t* destination, int32_t w);
  // Writes all four bytes of every destination pixel (byte 3 = 0).
  void (*rgb24ToRgb32Row)(const uint8_t* source, uint8_t* destination, int32_t w);
  // Box average of two 32-bit rows into dw pixels (reads 2*dw pixels of each).
  void (*halveRow)(const uint8_t* row0, const uint8_t* row1, uint8_t* destination, int32_t dw);
  // out[i] = row0[i]*w0 + row1[i]*w1 for n bytes (weights 0..8).
  void (*blendRows)(const uint8_t* row0, const uint8_t* row1, int32_t w0, int32_t w1, uint16_t* out, int32_t n);
  // One row of the bilinear enlargement from vertically blended values
  // (16-bit per channel): pixel x = ((256 - g) * L >> 16) + (g * R >> 16) per
  // channel, L at blended[left[x]], R rightOffset values further, g = frac[x].
  void (*enlargeRow)(const uint16_t* blended, const int32_t* left, const int32_t* frac, int32_t rightOffset,
                     uint8_t* out, int32_t w);
  // Byte-wise difference and sum (the delta frames).
  void (*subtractBytes)(const uint8_t* a, const uint8_t* b, uint8_t* destination, int32_t length);
  void (*addBytes)(const uint8_t* a, const uint8_t* b, uint8_t* destination, int32_t length);
};

enum RowLevel : int32_t { kLevelAuto = -1, kLevelScalar = 0, kLevelSse2 = 1, kLevelAvx2 = 2 };

// The row primitives in use: the best the processor runs, or the level forced
// by ForceRowLevel.
const RowOps& Rows();
// The table of one level, or null when this processor cannot run it.
const RowOps* RowsOfLevel(int32_t level);
// For tests and benchmarks: use the given level from now on (kLevelAuto: the
// best). Returns false when the processor cannot run it. Call only while no
// conversion is running.
bool ForceRowLevel(int32_t level);

// Level tables, defined by the builds.
extern const RowOps kScalarRows;
extern const RowOps kSse2Rows;
extern const RowOps kAvx2Rows;

// Scalar reference primitives (the SIMD builds finish their row tails with these).
void EncodeRowPairScalar(const uint8_t* row0, const uint8_t* row1, int32_t w, uint8_t* y0, uint8_t* y1, uint8_t* u,
                         uint8_t* v, int32_t codec);
void DecodeRowScalar(const uint8_t* y, const uint8_t* u, const uint8_t* v, uint8_t* out, int32_t w, int32_t codec,
                     uint8_t alpha);
void DecodeYuy2RowScalar(const uint8_t* source, uint8_t* out, int32_t w);
void ExchangeRowPairScalar(const uint8_t* y0, const uint8_t* y1, const uint8_t* u, const uint8_t* v, int32_t w,
                           uint8_t* oy0, uint8_t* oy1, uint8_t* ou, uint8_t* ov, int32_t planar);
void Rgb32ToRgb24RowScalar(const uint8_t* source, uint8_t* destination, int32_t w);
void Rgb24ToRgb32RowScalar(const uint8_t* source, uint8_t* destination, int32_t w);
void HalveRowScalar(const uint8_t* row0, const uint8_t* row1, uint8_t* destination, int32_t dw);
void BlendRowsScalar(const uint8_t* row0, const uint8_t* row1, int32_t w0, int32_t w1, uint16_t* out, int32_t n);
void EnlargeRowScalar(const uint16_t* blended, const int32_t* left, const int32_t* frac, int32_t rightOffset,
                      uint8_t* out, int32_t w);

}  // namespace pixelrows
