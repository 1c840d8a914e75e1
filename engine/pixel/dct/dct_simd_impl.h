// The SIMD transform kernels, written once for 128-bit (SSE2, one block per
// vector) and 256-bit (AVX2, two horizontally adjacent blocks per vector, one
// per 128-bit lane) registers. Every operation used works within 128-bit
// lanes, so each lane runs exactly the one-block algorithm.
//
// A pass multiplies eight rows of 16-bit values by the basis: output row j,
// lane i = sum over k of in[i][k] * basis[j][k], as exact 32-bit sums of
// 16-bit products (multiply-add on pairs). The pairs of the input rows are
// brought together by a 4x4 transpose of 32-bit elements, so no 16-bit
// transpose is needed:
//   forward:  T[u][r] = rows p[r] (over x) times C      -> rows over r
//             S[v][u] = rows T[u] (over r) times C      -> rows over u
//   inverse:  T[x][v] = rows K[v] (over u) times C^T    -> rows over v
//             out[y][x] = rows T[x] (over v) times C^T  -> rows over x
//
// Included by exactly one source file per instruction set, inside an
// anonymous namespace there, so builds with different flags never share an
// inline function.
#pragma once

#include <immintrin.h>

#include <cstdint>
#include <cstring>

#include "engine/pixel/dct/dct_kernels.h"
#include "engine/pixel/dct/dct_tables.h"

namespace {

struct V128 {
  using I = __m128i;
  using F = __m128;
  static constexpr int32_t kBlocks = 1;

  static I LoadPixels(const uint8_t* p) {
    return _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)), _mm_setzero_si128());
  }
  static I LoadCoefs(const int16_t* c, int32_t row) { return _mm_loadu_si128(reinterpret_cast<const I*>(c + 8 * row)); }
  static I LoadTable(const int16_t* t, int32_t row) { return LoadCoefs(t, row); }
  static void StoreCoefs(int16_t* c, int32_t row, I v) { _mm_storeu_si128(reinterpret_cast<I*>(c + 8 * row), v); }
  // Rows y and y + 1 (16-bit samples) saturated to bytes.
  static void StorePixelRows(uint8_t* dst, int32_t stride, I a, I b) {
    const I p = _mm_packus_epi16(a, b);
    _mm_storel_epi64(reinterpret_cast<I*>(dst), p);
    _mm_storel_epi64(reinterpret_cast<I*>(dst + stride), _mm_srli_si128(p, 8));
  }
  static I LoadPairs(const int32_t* p) { return _mm_load_si128(reinterpret_cast<const I*>(p)); }
  static F LoadRecip4(const float* p) { return _mm_loadu_ps(p); }
  static F BroadcastF(float f) { return _mm_set1_ps(f); }
  static I Broadcast32(int32_t x) { return _mm_set1_epi32(x); }
  static I Broadcast16(int16_t x) { return _mm_set1_epi16(x); }
  static I Madd(I a, I b) { return _mm_madd_epi16(a, b); }
  static I Add32(I a, I b) { return _mm_add_epi32(a, b); }
  static I Sub32(I a, I b) { return _mm_sub_epi32(a, b); }
  static I Add16(I a, I b) { return _mm_add_epi16(a, b); }
  static I Sub16(I a, I b) { return _mm_sub_epi16(a, b); }
  static I Mullo16(I a, I b) { return _mm_mullo_epi16(a, b); }
  static I Srai10(I a) { return _mm_srai_epi32(a, 10); }
  static I Srai20(I a) { return _mm_srai_epi32(a, 20); }
  static I Srai31(I a) { return _mm_srai_epi32(a, 31); }
  static I Srai16_15(I a) { return _mm_srai_epi16(a, 15); }
  static I Packs32(I a, I b) { return _mm_packs_epi32(a, b); }
  static I UnpackLo32(I a, I b) { return _mm_unpacklo_epi32(a, b); }
  static I UnpackHi32(I a, I b) { return _mm_unpackhi_epi32(a, b); }
  static I UnpackLo64(I a, I b) { return _mm_unpacklo_epi64(a, b); }
  static I UnpackHi64(I a, I b) { return _mm_unpackhi_epi64(a, b); }
  static F CvtF(I a) { return _mm_cvtepi32_ps(a); }
  static F MulF(F a, F b) { return _mm_mul_ps(a, b); }
  static I CvttF(F a) { return _mm_cvttps_epi32(a); }
};

#ifdef __AVX2__
struct V256 {
  using I = __m256i;
  using F = __m256;
  static constexpr int32_t kBlocks = 2;

  static I LoadPixels(const uint8_t* p) {
    return _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
  }
  static I LoadCoefs(const int16_t* c, int32_t row) {
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(c + 8 * row));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(c + 64 + 8 * row));
    return _mm256_inserti128_si256(_mm256_castsi128_si256(a), b, 1);
  }
  static I LoadTable(const int16_t* t, int32_t row) {
    return _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(t + 8 * row)));
  }
  static void StoreCoefs(int16_t* c, int32_t row, I v) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(c + 8 * row), _mm256_castsi256_si128(v));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(c + 64 + 8 * row), _mm256_extracti128_si256(v, 1));
  }
  static void StorePixelRows(uint8_t* dst, int32_t stride, I a, I b) {
    // Lanes hold [block A row y | A row y+1] and [B row y | B row y+1].
    const I p = _mm256_permute4x64_epi64(_mm256_packus_epi16(a, b), 0xD8);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst), _mm256_castsi256_si128(p));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + stride), _mm256_extracti128_si256(p, 1));
  }
  static I LoadPairs(const int32_t* p) { return _mm256_load_si256(reinterpret_cast<const I*>(p)); }
  static F LoadRecip4(const float* p) { return _mm256_broadcast_ps(reinterpret_cast<const __m128*>(p)); }
  static F BroadcastF(float f) { return _mm256_set1_ps(f); }
  static I Broadcast32(int32_t x) { return _mm256_set1_epi32(x); }
  static I Broadcast16(int16_t x) { return _mm256_set1_epi16(x); }
  static I Madd(I a, I b) { return _mm256_madd_epi16(a, b); }
  static I Add32(I a, I b) { return _mm256_add_epi32(a, b); }
  static I Sub32(I a, I b) { return _mm256_sub_epi32(a, b); }
  static I Add16(I a, I b) { return _mm256_add_epi16(a, b); }
  static I Sub16(I a, I b) { return _mm256_sub_epi16(a, b); }
  static I Mullo16(I a, I b) { return _mm256_mullo_epi16(a, b); }
  static I Srai10(I a) { return _mm256_srai_epi32(a, 10); }
  static I Srai20(I a) { return _mm256_srai_epi32(a, 20); }
  static I Srai31(I a) { return _mm256_srai_epi32(a, 31); }
  static I Srai16_15(I a) { return _mm256_srai_epi16(a, 15); }
  static I Packs32(I a, I b) { return _mm256_packs_epi32(a, b); }
  static I UnpackLo32(I a, I b) { return _mm256_unpacklo_epi32(a, b); }
  static I UnpackHi32(I a, I b) { return _mm256_unpackhi_epi32(a, b); }
  static I UnpackLo64(I a, I b) { return _mm256_unpacklo_epi64(a, b); }
  static I UnpackHi64(I a, I b) { return _mm256_unpackhi_epi64(a, b); }
  static F CvtF(I a) { return _mm256_cvtepi32_ps(a); }
  static F MulF(F a, F b) { return _mm256_mul_ps(a, b); }
  static I CvttF(F a) { return _mm256_cvttps_epi32(a); }
};
#endif

// The kernels are written as straight-line code: every helper is inlined
// and every loop over rows unrolled, so that a block's rows stay in
// registers (the compiler would otherwise keep them in loops over stack
// arrays).
#define DCT_INLINE inline __attribute__((always_inline))

// Brings the 32-bit pairs of eight rows together: l[k] holds pair k of rows
// 0..3, h[k] pair k of rows 4..7.
template <class V>
DCT_INLINE void PairTranspose(const typename V::I in[8], typename V::I l[4], typename V::I h[4]) {
  using I = typename V::I;
#pragma GCC unroll 2
  for (int32_t half = 0; half < 2; ++half) {
    const I* r = in + 4 * half;
    I* o = half ? h : l;
    const I t0 = V::UnpackLo32(r[0], r[1]);
    const I t1 = V::UnpackLo32(r[2], r[3]);
    const I t2 = V::UnpackHi32(r[0], r[1]);
    const I t3 = V::UnpackHi32(r[2], r[3]);
    o[0] = V::UnpackLo64(t0, t1);
    o[1] = V::UnpackHi64(t0, t1);
    o[2] = V::UnpackLo64(t2, t3);
    o[3] = V::UnpackHi64(t2, t3);
  }
}

// Output row j of a pass (lanes 0..3 in lo, 4..7 in hi): sum over k of
// in[lane][k] * rows[j][k], from the transposed pairs and the broadcast
// pairs of the basis rows.
template <class V>
DCT_INLINE void PassRow(const typename V::I l[4], const typename V::I h[4], const int32_t (*pairs)[4][8], int32_t j,
                        typename V::I* lo, typename V::I* hi) {
  using I = typename V::I;
  const I b0 = V::LoadPairs(pairs[j][0]);
  const I b1 = V::LoadPairs(pairs[j][1]);
  const I b2 = V::LoadPairs(pairs[j][2]);
  const I b3 = V::LoadPairs(pairs[j][3]);
  *lo = V::Add32(V::Add32(V::Madd(l[0], b0), V::Madd(l[1], b1)), V::Add32(V::Madd(l[2], b2), V::Madd(l[3], b3)));
  *hi = V::Add32(V::Add32(V::Madd(h[0], b0), V::Madd(h[1], b1)), V::Add32(V::Madd(h[2], b2), V::Madd(h[3], b3)));
}

// Plus one on negative 16-bit lanes.
template <class V>
DCT_INLINE typename V::I RoundUpNegative16(typename V::I a) {
  return V::Sub16(a, V::Srai16_15(a));
}

enum ForwardMode : int32_t { kFwdShift, kFwdPlus, kFwdIntra, kFwdResidual };

template <class V, int32_t kMode>
DCT_INLINE void ForwardBlocks(const dct::DctBasis& basis, const uint8_t* cur, const uint8_t* pred, int32_t stride,
                              const float* recip, int16_t* out) {
  using I = typename V::I;
  using F = typename V::F;
  I p[8], l[4], h[4], t[8];
#pragma GCC unroll 8
  for (int32_t r = 0; r < 8; ++r) {
    p[r] = V::LoadPixels(cur + r * stride);
    if constexpr (kMode == kFwdShift) p[r] = V::Sub16(p[r], V::Broadcast16(128));
    if constexpr (kMode == kFwdResidual) p[r] = V::Sub16(p[r], V::LoadPixels(pred + r * stride));
  }
  PairTranspose<V>(p, l, h);
#pragma GCC unroll 8
  for (int32_t u = 0; u < 8; ++u) {
    // Shift by 10, plus one when negative, then saturate.
    I lo, hi;
    PassRow<V>(l, h, basis.cPairs, u, &lo, &hi);
    const I a = V::Srai10(lo);
    const I b = V::Srai10(hi);
    t[u] = V::Packs32(V::Sub32(a, V::Srai31(a)), V::Sub32(b, V::Srai31(b)));
  }
  PairTranspose<V>(t, l, h);
  constexpr bool kSingle = kMode == kFwdIntra || kMode == kFwdResidual;
  const F single = V::BroadcastF(recip[0]);
#pragma GCC unroll 8
  for (int32_t v = 0; v < 8; ++v) {
    I lo, hi;
    PassRow<V>(l, h, basis.cPairs, v, &lo, &hi);
    const F rl = kSingle ? single : V::LoadRecip4(recip + 8 * v);
    const F rh = kSingle ? single : V::LoadRecip4(recip + 8 * v + 4);
    // Truncated toward zero.
    const I a = V::CvttF(V::MulF(V::CvtF(lo), rl));
    const I b = V::CvttF(V::MulF(V::CvtF(hi), rh));
    V::StoreCoefs(out, v, V::Packs32(a, b));
  }
}

enum InverseMode : int32_t { kInvShift, kInvIntra, kInvAdd, kInvReconstruct, kInvReconstructAdd };

template <class V, int32_t kMode>
DCT_INLINE void InverseBlocks(const dct::DctBasis& basis, const int16_t* coef, const int16_t* table,
                              const uint8_t* pred, uint8_t* dst, int32_t stride) {
  using I = typename V::I;
  I k[8], l[4], h[4], t[8];
#pragma GCC unroll 8
  for (int32_t v = 0; v < 8; ++v) {
    k[v] = V::LoadCoefs(coef, v);
    if constexpr (kMode == kInvReconstruct || kMode == kInvReconstructAdd)
      k[v] = V::Mullo16(k[v], V::LoadTable(table, v));
  }
  PairTranspose<V>(k, l, h);
#pragma GCC unroll 8
  for (int32_t x = 0; x < 8; ++x) {
    I lo, hi;
    PassRow<V>(l, h, basis.ctPairs, x, &lo, &hi);
    t[x] = RoundUpNegative16<V>(V::Packs32(V::Srai10(lo), V::Srai10(hi)));
  }
  PairTranspose<V>(t, l, h);
#pragma GCC unroll 4
  for (int32_t y = 0; y < 8; y += 2) {
    I o[2];
#pragma GCC unroll 2
    for (int32_t i = 0; i < 2; ++i) {
      I lo, hi;
      PassRow<V>(l, h, basis.ctPairs, y + i, &lo, &hi);
      if constexpr (kMode == kInvShift) {
        const I bias = V::Broadcast32(128 << 20);
        lo = V::Add32(lo, bias);
        hi = V::Add32(hi, bias);
      }
      o[i] = RoundUpNegative16<V>(V::Packs32(V::Srai20(lo), V::Srai20(hi)));
      if constexpr (kMode == kInvAdd || kMode == kInvReconstructAdd)
        o[i] = V::Add16(o[i], V::LoadPixels(pred + (y + i) * stride));
    }
    V::StorePixelRows(dst + y * stride, stride, o[0], o[1]);
  }
}

// Row kernels: as many whole vectors as fit, the rest one block at a time.
template <class V, int32_t kMode>
void ForwardRow(const dct::DctBasis& basis, const uint8_t* src, int32_t stride, int32_t blocks, const float* recip,
                int16_t* out) {
  int32_t i = 0;
  for (; i + V::kBlocks <= blocks; i += V::kBlocks)
    ForwardBlocks<V, kMode>(basis, src + 8 * i, nullptr, stride, recip, out + 64 * i);
  for (; i < blocks; ++i) ForwardBlocks<V128, kMode>(basis, src + 8 * i, nullptr, stride, recip, out + 64 * i);
}

template <class V>
void ResidualRow(const dct::DctBasis& basis, const uint8_t* cur, const uint8_t* pred, int32_t stride, int32_t blocks,
                 const float* recip, int16_t* out) {
  int32_t i = 0;
  for (; i + V::kBlocks <= blocks; i += V::kBlocks)
    ForwardBlocks<V, kFwdResidual>(basis, cur + 8 * i, pred + 8 * i, stride, recip, out + 64 * i);
  for (; i < blocks; ++i)
    ForwardBlocks<V128, kFwdResidual>(basis, cur + 8 * i, pred + 8 * i, stride, recip, out + 64 * i);
}

template <class V, int32_t kMode>
void InverseRowT(const dct::DctBasis& basis, const int16_t* coef, const int16_t* table, int32_t blocks,
                 const uint8_t* pred, uint8_t* dst, int32_t stride) {
  int32_t i = 0;
  const bool hasPred = kMode == kInvAdd || kMode == kInvReconstructAdd;
  for (; i + V::kBlocks <= blocks; i += V::kBlocks)
    InverseBlocks<V, kMode>(basis, coef + 64 * i, table, hasPred ? pred + 8 * i : nullptr, dst + 8 * i, stride);
  for (; i < blocks; ++i)
    InverseBlocks<V128, kMode>(basis, coef + 64 * i, table, hasPred ? pred + 8 * i : nullptr, dst + 8 * i, stride);
}

template <class V, int32_t kMode>
void InverseRow(const dct::DctBasis& basis, const int16_t* coef, int32_t blocks, uint8_t* dst, int32_t stride) {
  InverseRowT<V, kMode>(basis, coef, nullptr, blocks, nullptr, dst, stride);
}

template <class V>
void InverseAddRow(const dct::DctBasis& basis, const int16_t* coef, int32_t blocks, const uint8_t* pred, uint8_t* dst,
                   int32_t stride) {
  InverseRowT<V, kInvAdd>(basis, coef, nullptr, blocks, pred, dst, stride);
}

template <class V>
void ReconstructRow(const dct::DctBasis& basis, const int16_t* q, const int16_t* table, int32_t blocks, uint8_t* dst,
                    int32_t stride) {
  InverseRowT<V, kInvReconstruct>(basis, q, table, blocks, nullptr, dst, stride);
}

template <class V>
void ReconstructPredRow(const dct::DctBasis& basis, const int16_t* q, const int16_t* table, int32_t blocks,
                        const uint8_t* pred, uint8_t* dst, int32_t stride) {
  InverseRowT<V, kInvReconstructAdd>(basis, q, table, blocks, pred, dst, stride);
}

// The kernel table of one vector width, with the given 16x16 SAD and search.
template <class V>
constexpr dct::DctKernelSet MakeKernelSet(dct::DctKernelSet::SadFn sad, dct::DctKernelSet::SearchFn search) {
  return {ForwardRow<V, kFwdShift>,
          ForwardRow<V, kFwdPlus>,
          ForwardRow<V, kFwdIntra>,
          ResidualRow<V>,
          InverseRow<V, kInvShift>,
          InverseRow<V, kInvIntra>,
          InverseAddRow<V>,
          ReconstructRow<V>,
          ReconstructPredRow<V>,
          sad,
          search};
}

}  // namespace
