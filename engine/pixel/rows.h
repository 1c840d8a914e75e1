// Row primitives behind the conversions and scalers, in three builds with
// bit-identical results: the plain scalar reference, SSE2 and AVX2 (chosen at
// run time from the processor's features). The banded kernels and the public
// operations call them through Rows().
#pragma once

#include <cstdint>

namespace pixelrows {

// The taps of one destination pixel (horizontal) or row (vertical) of a
// resize: four consecutive source pixels or rows from `base`, and per byte
//   min(255, ((sum of weight[t] * source[base + t]) * q >> 16) + add).
// The weights sum to at most 257, so the weighted sum of bytes fits 16 bits,
// and their sum times q is at most 65536, so a result exceeds 255 by at most
// add (as every tap of the scalers does).
struct ResizeTap {
  int32_t base;
  uint16_t weight[4];
  uint16_t q;
  uint16_t add;
};
static_assert(sizeof(ResizeTap) == 16, "the SIMD builds load a tap as four 32-bit lanes");

// The 16-bit values at p and p + 1 as one 32-bit lane (the SIMD builds'
// pair loads).
inline int32_t PairAt(const uint16_t* p) {
  return static_cast<int32_t>(static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 16);
}

// Rows per call of tapRows: the taps are unpacked once for all of them.
constexpr int32_t kTapRows = 8;

enum ExchangeFlags : int32_t {
  kExchangePlanes = 0,    // both sides' chroma in two planes
  kExchangePairsIn = 2,   // source chroma as (U, V) byte pairs at u (v unused)
  kExchangePairsOut = 4,  // destination chroma as (U, V) byte pairs at ou (ov unused)
};

// A YUV -> RGB decode of any matrix and range, in 1/64 of a level (made by
// MakeYuvDecodeMatrix, engine/pixel/colour.h). With dy = y * 257 (unsigned),
// du = u - 128, dv = v - 128 and mulhi(a, k) = (a * k) >> 16 (floor):
//   c = mulhi_unsigned(dy, yGain) + bias
//   R = clamp((c + mulhi(dv << 8, vr)) >> 6)
//   G = clamp((c - mulhi(du << 8, ug) - mulhi(dv << 8, vg)) >> 6)
//   B = clamp((c + (du << 7) + mulhi(du << 8, ubRest)) >> 6)
// (blue's factor is 2 + ubRest / 16384: it does not fit 16 bits whole). A
// red or blue sum above 32767 saturates in the SIMD builds; it is above 511
// and clamps to 255 either way.
struct YuvDecodeMatrix {
  uint16_t yGain = 0;
  int16_t bias = 0;
  int16_t vr = 0, ug = 0, vg = 0, ubRest = 0;
};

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
  // 2x2-block rows (codec YUV, 6 bytes per block: the top row's two lumas,
  // the bottom row's two, V, U): two 32-bit rows of w pixels -> w/2 blocks,
  // and w/2 blocks -> two rows of w pixels (w even) with alpha 255.
  void (*encodeBlockRow)(const uint8_t* top, const uint8_t* bottom, int32_t w, uint8_t* blocks);
  void (*decodeBlockRow)(const uint8_t* blocks, uint8_t* top, uint8_t* bottom, int32_t w);
  // One YUY2 row of w pixels -> w 32-bit pixels (standard YUV, alpha 255).
  void (*decodeYuy2Row)(const uint8_t* source, uint8_t* out, int32_t w);
  // Flavour exchange of a row pair, w >= 2 (y1 == y0 when the second row is
  // missing; oy1 may be null). flags: ExchangeFlags. Every pixel is decoded
  // without clamping; the new luma is its own luma plus the luma formula's
  // change when red and blue trade roles, the new chroma the chroma formulas
  // of the block's sums with red and blue exchanged; results clamped to
  // 0..255.
  void (*exchangeRowPair)(const uint8_t* y0, const uint8_t* y1, const uint8_t* u, const uint8_t* v, int32_t w,
                          uint8_t* oy0, uint8_t* oy1, uint8_t* ou, uint8_t* ov, int32_t flags);
  void (*rgb32ToRgb24Row)(const uint8_t* source, uint8_t* destination, int32_t w);
  // Writes all four bytes of every destination pixel (byte 3 = 0).
  void (*rgb24ToRgb32Row)(const uint8_t* source, uint8_t* destination, int32_t w);
  // Box average of two 32-bit rows into dw pixels (reads 2*dw pixels of each).
  void (*halveRow)(const uint8_t* row0, const uint8_t* row1, uint8_t* destination, int32_t dw);
  // out[i] = row0[i]*w0 + row1[i]*w1 for n bytes (weights 0..8).
  void (*blendRows)(const uint8_t* row0, const uint8_t* row1, int32_t w0, int32_t w1, uint16_t* out, int32_t n);
  // One row of the bilinear enlargement from vertically blended values
  // (16-bit per channel): pixel x = ((256 - g) * L >> 16) + (g * R >> 16) per
  // channel, L at blended[left[x]], R rightOffset values further (4 or 0),
  // with weights[8x .. 8x+3] = 256 - g and weights[8x+4 .. 8x+7] = g.
  void (*enlargeRow)(const uint16_t* blended, const int32_t* left, const uint16_t* weights, int32_t rightOffset,
                     uint8_t* out, int32_t w);
  // One row of the planar table shrink: out[j] = (values[index[j]] *
  // weights[2j] + values[index[j] + 1] * weights[2j + 1]) >> 6, for 16-bit
  // values of at most 2040 and weight pairs that sum to 8.
  void (*pairRow)(const uint16_t* values, const int32_t* index, const int16_t* weights, uint8_t* out, int32_t w);
  // Horizontal resize of `count` (1..kTapRows) rows of 32-bit pixels into w pixels
  // each; every tap's four source pixels lie inside the rows.
  void (*tapRows)(const uint8_t* const* rows, uint8_t* const* outs, int32_t count, const ResizeTap* taps, int32_t w);
  // Vertical resize: n bytes of one destination row from the four source
  // rows rows[0..3] (rows whose weight is 0 are not read); out overlaps no row.
  void (*tapColumns)(const uint8_t* const* rows, const ResizeTap& tap, uint8_t* out, int32_t n);
  // Byte-wise difference and sum (the delta frames).
  void (*subtractBytes)(const uint8_t* a, const uint8_t* b, uint8_t* destination, int32_t length);
  void (*addBytes)(const uint8_t* a, const uint8_t* b, uint8_t* destination, int32_t length);
  // decodeRow by a YuvDecodeMatrix: byte 0 blue, byte 2 red, byte 3 alpha.
  void (*decodeRowMatrix)(const uint8_t* y, const uint8_t* u, const uint8_t* v, uint8_t* out, int32_t w,
                          const YuvDecodeMatrix& m, uint8_t alpha);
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
void EncodeBlockRowScalar(const uint8_t* top, const uint8_t* bottom, int32_t w, uint8_t* blocks);
void DecodeBlockRowScalar(const uint8_t* blocks, uint8_t* top, uint8_t* bottom, int32_t w);
void DecodeRowMatrixScalar(const uint8_t* y, const uint8_t* u, const uint8_t* v, uint8_t* out, int32_t w,
                           const YuvDecodeMatrix& m, uint8_t alpha);
void DecodeYuy2RowScalar(const uint8_t* source, uint8_t* out, int32_t w);
void ExchangeRowPairScalar(const uint8_t* y0, const uint8_t* y1, const uint8_t* u, const uint8_t* v, int32_t w,
                           uint8_t* oy0, uint8_t* oy1, uint8_t* ou, uint8_t* ov, int32_t flags);
void Rgb32ToRgb24RowScalar(const uint8_t* source, uint8_t* destination, int32_t w);
void Rgb24ToRgb32RowScalar(const uint8_t* source, uint8_t* destination, int32_t w);
void HalveRowScalar(const uint8_t* row0, const uint8_t* row1, uint8_t* destination, int32_t dw);
void BlendRowsScalar(const uint8_t* row0, const uint8_t* row1, int32_t w0, int32_t w1, uint16_t* out, int32_t n);
void PairRowScalar(const uint16_t* values, const int32_t* index, const int16_t* weights, uint8_t* out, int32_t w);
void TapRowsScalar(const uint8_t* const* rows, uint8_t* const* outs, int32_t count, const ResizeTap* taps, int32_t w);
void TapColumnsScalar(const uint8_t* const* rows, const ResizeTap& tap, uint8_t* out, int32_t n);
void EnlargeRowScalar(const uint16_t* blended, const int32_t* left, const uint16_t* weights, int32_t rightOffset,
                      uint8_t* out, int32_t w);

}  // namespace pixelrows
