// AVX2 build of the DCT kernels: two horizontally adjacent blocks per 256-bit
// vector, a lone last block of a row through the 128-bit form. Compiled with
// -mavx2 and only called after the processor check.
#include "engine/pixel/dct/dct_simd_impl.h"

namespace {

// Two rows per vector, four rows between checks against the limit.
uint32_t Sad16x16Avx2(const uint8_t* a, const uint8_t* b, int32_t stride, uint32_t limit) {
  __m256i acc = _mm256_setzero_si256();
  uint32_t sum = 0;
  for (int32_t y = 0; y < 16; y += 4) {
    for (int32_t r = y; r < y + 4; r += 2) {
      const __m256i x = _mm256_inserti128_si256(
          _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(a + r * stride))),
          _mm_loadu_si128(reinterpret_cast<const __m128i*>(a + (r + 1) * stride)), 1);
      const __m256i z = _mm256_inserti128_si256(
          _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(b + r * stride))),
          _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + (r + 1) * stride)), 1);
      acc = _mm256_add_epi64(acc, _mm256_sad_epu8(x, z));
    }
    const __m128i s = _mm_add_epi64(_mm256_castsi256_si128(acc), _mm256_extracti128_si256(acc, 1));
    sum = static_cast<uint32_t>(_mm_cvtsi128_si32(s) + _mm_cvtsi128_si32(_mm_srli_si128(s, 8)));
    if (sum >= limit) break;
  }
  return sum;
}

// The block's sixteen rows stay in eight registers (two rows each) for the
// whole list; each candidate reads only its reference rows, four at a time,
// and stops once its sum reaches the best.
void Search16x16Avx2(const uint8_t* cur, const uint8_t* ref, int32_t stride, const int8_t* offsets, int32_t count,
                     uint32_t* best, int32_t* bestIndex) {
  const auto rows = [stride](const uint8_t* p, int32_t r) {
    return _mm256_inserti128_si256(
        _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + r * stride))),
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + (r + 1) * stride)), 1);
  };
  __m256i c[8];
  for (int32_t k = 0; k < 8; ++k) c[k] = rows(cur, 2 * k);
  uint32_t b = *best;
  for (int32_t i = 0; i < count; ++i) {
    const uint8_t* p = ref + offsets[2 * i + 1] * stride + offsets[2 * i];
    __m256i acc = _mm256_setzero_si256();
    uint32_t sum = 0;
#pragma GCC unroll 4
    for (int32_t k = 0; k < 8; k += 2) {
      acc = _mm256_add_epi64(acc, _mm256_sad_epu8(c[k], rows(p, 2 * k)));
      acc = _mm256_add_epi64(acc, _mm256_sad_epu8(c[k + 1], rows(p, 2 * k + 2)));
      const __m128i s = _mm_add_epi64(_mm256_castsi256_si128(acc), _mm256_extracti128_si256(acc, 1));
      sum = static_cast<uint32_t>(_mm_cvtsi128_si32(s) + _mm_cvtsi128_si32(_mm_srli_si128(s, 8)));
      if (sum >= b) break;
    }
    if (sum < b) b = sum, *bestIndex = i;
  }
  *best = b;
}

}  // namespace

namespace dct {
const DctKernelSet kAvx2Kernels = MakeKernelSet<V256>(Sad16x16Avx2, Search16x16Avx2);
}  // namespace dct
