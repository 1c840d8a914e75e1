// Block kernels of the DCT codec: forward transform with quantisation, the
// inverse transforms, the encoder's reconstruction and the 16x16 sum of
// absolute differences of the motion search.
//
// Three builds give bit-identical results: the scalar reference, SSE2 and
// AVX2 (chosen at run time from the processor's features). The arithmetic is
// part of the format: the DCT+ variants predict every frame from the
// encoder's reconstruction, which the decoder must reproduce bit for bit.
//
// Every transform kernel works on `blocks` horizontally adjacent 8x8 blocks
// (a piece of a block row): samples at 8 * i columns right of the first, and
// 64 coefficients per block in natural order (entry 8 v + u holds vertical
// frequency v, horizontal frequency u), the blocks one after the other.
// Strides are in bytes; prediction and current samples share the stride of
// the destination.
#pragma once

#include <cstdint>
#include <cstdlib>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include "engine/pixel/rows.h"

namespace dct {

struct DctBasis;

struct DctKernelSet {
  // 8x8 samples -> quantised coefficients. recip: 64 reciprocals
  // (QuantReciprocals) or, for the flat-table kernels, one.
  using ForwardFn = void (*)(const DctBasis& basis, const uint8_t* src, int32_t stride, int32_t blocks,
                             const float* recip, int16_t* out);
  // (current - prediction) -> quantised residual, one reciprocal.
  using ResidualFn = void (*)(const DctBasis& basis, const uint8_t* cur, const uint8_t* pred, int32_t stride,
                              int32_t blocks, const float* recip, int16_t* out);
  // Dequantised coefficients -> samples clamped to 0..255.
  using InverseFn = void (*)(const DctBasis& basis, const int16_t* coef, int32_t blocks, uint8_t* dst, int32_t stride);
  // Dequantised residual + prediction -> samples.
  using InverseAddFn = void (*)(const DctBasis& basis, const int16_t* coef, int32_t blocks, const uint8_t* pred,
                                uint8_t* dst, int32_t stride);
  // Quantised coefficients times a natural-order table (16-bit products),
  // inverse transform, optionally plus a prediction.
  using ReconstructFn = void (*)(const DctBasis& basis, const int16_t* quantised, const int16_t* table, int32_t blocks,
                                 uint8_t* dst, int32_t stride);
  using ReconstructPredFn = void (*)(const DctBasis& basis, const int16_t* quantised, const int16_t* table,
                                     int32_t blocks, const uint8_t* pred, uint8_t* dst, int32_t stride);
  // Sum of absolute differences of two 16x16 areas with a common stride:
  // exact when below `limit`; otherwise the work may stop early and the
  // result is some value not below `limit` (the motion search only keeps
  // strictly smaller sums).
  using SadFn = uint32_t (*)(const uint8_t* a, const uint8_t* b, int32_t stride, uint32_t limit);
  // Motion search over a list of candidate offsets (dx, dy pairs) of the
  // 16x16 block cur in ref (same position, common stride): in list order, a
  // candidate replaces the best when its SAD is strictly smaller. *best holds
  // the best SAD so far on entry; *bestIndex gets the replacing candidate's
  // index (it is left as it is when none replaces).
  using SearchFn = void (*)(const uint8_t* cur, const uint8_t* ref, int32_t stride, const int8_t* offsets,
                            int32_t count, uint32_t* best, int32_t* bestIndex);

  ForwardFn forwardDctQuantize;       // level shift (-128), 64 reciprocals
  ForwardFn forwardDctQuantizePlus;   // no shift, 64 reciprocals
  ForwardFn forwardDctQuantizeIntra;  // no shift, one reciprocal
  ResidualFn forwardDctQuantizeResidual;
  InverseFn inverseDctBlock;  // level shift (+128)
  InverseFn inverseDctIntra;  // no shift
  InverseAddFn inverseDctAdd;
  ReconstructFn reconstructBlock;
  ReconstructPredFn reconstructPredicted;
  SadFn sad16x16;
  SearchFn search16x16;
};

// The kernels in use: the best the processor runs, or the level forced by
// ForceDctLevel (levels as in pixelrows: scalar, SSE2, AVX2).
const DctKernelSet& Kernels();
// The table of one level, or null when this processor cannot run it.
const DctKernelSet* KernelsOfLevel(int32_t level);
// For tests and benchmarks: use the given level from now on (kLevelAuto: the
// best). Returns false when the processor cannot run it. Call only while no
// codec is working.
bool ForceDctLevel(int32_t level);

extern const DctKernelSet kScalarKernels;
extern const DctKernelSet kSse2Kernels;
extern const DctKernelSet kAvx2Kernels;

// Single-block forms under the codec's own names.
inline void ForwardDctQuantize(const DctBasis& b, const uint8_t* src, int32_t stride, const float* recip,
                               int16_t* out) {
  Kernels().forwardDctQuantize(b, src, stride, 1, recip, out);
}
inline void ForwardDctQuantizePlus(const DctBasis& b, const uint8_t* src, int32_t stride, const float* recip,
                                   int16_t* out) {
  Kernels().forwardDctQuantizePlus(b, src, stride, 1, recip, out);
}
inline void ForwardDctQuantizeIntra(const DctBasis& b, const uint8_t* src, int32_t stride, float recip, int16_t* out) {
  Kernels().forwardDctQuantizeIntra(b, src, stride, 1, &recip, out);
}
inline void ForwardDctQuantizeResidual(const DctBasis& b, const uint8_t* cur, const uint8_t* pred, int32_t stride,
                                       float recip, int16_t* out) {
  Kernels().forwardDctQuantizeResidual(b, cur, pred, stride, 1, &recip, out);
}
inline void InverseDctBlock(const DctBasis& b, const int16_t* coef, uint8_t* dst, int32_t stride) {
  Kernels().inverseDctBlock(b, coef, 1, dst, stride);
}
inline void InverseDctIntra(const DctBasis& b, const int16_t* coef, uint8_t* dst, int32_t stride) {
  Kernels().inverseDctIntra(b, coef, 1, dst, stride);
}
inline void InverseDctAdd(const DctBasis& b, const int16_t* coef, const uint8_t* pred, uint8_t* dst, int32_t stride) {
  Kernels().inverseDctAdd(b, coef, 1, pred, dst, stride);
}
inline void ReconstructBlock(const DctBasis& b, const int16_t* quantised, const int16_t* table, uint8_t* dst,
                             int32_t stride) {
  Kernels().reconstructBlock(b, quantised, table, 1, dst, stride);
}
inline void ReconstructPredicted(const DctBasis& b, const int16_t* quantised, const int16_t* table, const uint8_t* pred,
                                 uint8_t* dst, int32_t stride) {
  Kernels().reconstructPredicted(b, quantised, table, 1, pred, dst, stride);
}

// Blocks whose 63 AC coefficients are zero come out of the inverse transform
// as one value: AcIsZero finds them, DcOnlySample gives that value exactly as
// the kernels compute it (bias 128 << 20 for the level-shifted transform, 0
// without). The decoder fills such blocks instead of transforming them.
inline bool AcIsZero(const int16_t* block) {
#ifdef __SSE2__
  const auto row = [block](int32_t r) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(block + 8 * r)); };
  __m128i acc = _mm_and_si128(row(0), _mm_setr_epi16(0, -1, -1, -1, -1, -1, -1, -1));
  for (int32_t r = 1; r < 8; ++r) acc = _mm_or_si128(acc, row(r));
  return _mm_movemask_epi8(_mm_cmpeq_epi16(acc, _mm_setzero_si128())) == 0xFFFF;
#else
  for (int32_t k = 1; k < 64; ++k)
    if (block[k]) return false;
  return true;
#endif
}
uint8_t DcOnlySample(const DctBasis& basis, int16_t dc, int32_t bias);
// The encoder's choice of each quantised DC of `blocks` blocks (the forward
// kernel's results in out, src the blocks' samples): of the kernel's value
// and the two levels on either side, the one whose reconstruction (step: the DC's
// quantiser entry; levelShift: the shifted coding) lies nearest the block's
// mean. The forward transform truncates toward zero and the inverse floors,
// which left flat areas one level dark (white 235 came back 234, chroma 128
// as 127); only the encoder chooses, so every decoder reads the same files.
void ChooseDcLevels(const DctBasis& basis, const uint8_t* src, int32_t stride, int32_t blocks, bool levelShift,
                    int16_t step, int16_t* out);
// The same for residual blocks (cur less pred), whose reconstruction is added
// to the prediction: the mean the block gains is the mean of the residual.
void ChooseResidualDcLevels(const DctBasis& basis, const uint8_t* cur, const uint8_t* pred, int32_t stride,
                            int32_t blocks, int16_t step, int16_t* out);
// The same value before the clamp: what such a block adds to its prediction.
int32_t DcOnlyValue(const DctBasis& basis, int16_t dc, int32_t bias);
// An 8x8 block of prediction + value as the kernels add them (16-bit wrap,
// then clamped to 0..255): the reconstruction of a block whose residual is
// its DC alone (value from DcOnlyValue with bias 0).
inline void AddDcOnly(const uint8_t* pred, uint8_t* dst, int32_t stride, int32_t value) {
#ifdef __SSE2__
  const __m128i add = _mm_set1_epi16(static_cast<int16_t>(value));
  for (int32_t y = 0; y < 8; ++y) {
    const __m128i p =
        _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(pred + y * stride)), _mm_setzero_si128());
    _mm_storel_epi64(reinterpret_cast<__m128i*>(dst + y * stride), _mm_packus_epi16(_mm_add_epi16(p, add), p));
  }
#else
  for (int32_t y = 0; y < 8; ++y)
    for (int32_t x = 0; x < 8; ++x) {
      const int32_t s = static_cast<int16_t>(value + pred[y * stride + x]);
      dst[y * stride + x] = static_cast<uint8_t>(s < 0 ? 0 : s > 255 ? 255 : s);
    }
#endif
}

// Sums of absolute differences of the 8x8 blocks at a and b and of the next
// 8x8 blocks to their right (8 columns on), with a common stride.
inline void Sad8x8Pair(const uint8_t* a, const uint8_t* b, int32_t stride, uint32_t* left, uint32_t* right) {
#ifdef __SSE2__
  __m128i acc = _mm_setzero_si128();
  for (int32_t y = 0; y < 8; ++y) {
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a + y * stride));
    const __m128i z = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + y * stride));
    acc = _mm_add_epi64(acc, _mm_sad_epu8(x, z));
  }
  *left = static_cast<uint32_t>(_mm_cvtsi128_si32(acc));
  *right = static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_srli_si128(acc, 8)));
#else
  uint32_t s[2] = {0, 0};
  for (int32_t y = 0; y < 8; ++y)
    for (int32_t x = 0; x < 16; ++x) s[x / 8] += static_cast<uint32_t>(std::abs(a[y * stride + x] - b[y * stride + x]));
  *left = s[0];
  *right = s[1];
#endif
}
inline uint32_t Sad8x8(const uint8_t* a, const uint8_t* b, int32_t stride) {
#ifdef __SSE2__
  __m128i acc = _mm_setzero_si128();
  for (int32_t y = 0; y < 8; y += 2) {
    const auto rows = [stride](const uint8_t* p) {
      return _mm_unpacklo_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)),
                                _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p + stride)));
    };
    acc = _mm_add_epi64(acc, _mm_sad_epu8(rows(a + y * stride), rows(b + y * stride)));
  }
  return static_cast<uint32_t>(_mm_cvtsi128_si32(acc) + _mm_cvtsi128_si32(_mm_srli_si128(acc, 8)));
#else
  uint32_t s = 0;
  for (int32_t y = 0; y < 8; ++y)
    for (int32_t x = 0; x < 8; ++x) s += static_cast<uint32_t>(std::abs(a[y * stride + x] - b[y * stride + x]));
  return s;
#endif
}

// The largest sum of absolute differences an 8x8 residual can have and still
// quantise to all zeros under the one-reciprocal kernels with reciprocal r.
// Each pass scales a coefficient by at most the basis' largest entry (16069)
// per sample, the first dropping 2^10: |S| <= 16069^2 * sad / 2^10, and the
// float product (three roundings) must stay below 1, since the quantiser
// truncates toward zero. Such a block is coded as zeros and reconstructs as
// its prediction, so the kernels can be skipped.
uint32_t ZeroResidualSad(float recip);

// Reverses the row order of a w x h picture of 32-bit pixels in place.
void FlipRgb32(uint8_t* picture, int32_t w, int32_t h);

}  // namespace dct
