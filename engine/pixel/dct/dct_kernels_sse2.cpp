// SSE2 build of the DCT kernels: one block per 128-bit vector.
#include <emmintrin.h>

#include "engine/pixel/dct/dct_simd_impl.h"

namespace {

// Four rows at a time, stopping once the sum reaches the limit.
uint32_t Sad16x16Sse2(const uint8_t* a, const uint8_t* b, int32_t stride, uint32_t limit) {
  __m128i acc = _mm_setzero_si128();
  uint32_t s = 0;
  for (int32_t y = 0; y < 16; y += 4) {
    for (int32_t r = y; r < y + 4; ++r) {
      const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a + r * stride));
      const __m128i z = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + r * stride));
      acc = _mm_add_epi64(acc, _mm_sad_epu8(x, z));
    }
    s = static_cast<uint32_t>(_mm_cvtsi128_si32(acc) + _mm_cvtsi128_si32(_mm_srli_si128(acc, 8)));
    if (s >= limit) break;
  }
  return s;
}

// The candidates one after the other, the block's rows read from L1 each time.
void Search16x16Sse2(const uint8_t* cur, const uint8_t* ref, int32_t stride, const int8_t* offsets, int32_t count,
                     uint32_t* best, int32_t* bestIndex) {
  uint32_t b = *best;
  for (int32_t i = 0; i < count; ++i) {
    const uint32_t s = Sad16x16Sse2(cur, ref + offsets[2 * i + 1] * stride + offsets[2 * i], stride, b);
    if (s < b) b = s, *bestIndex = i;
  }
  *best = b;
}

}  // namespace

namespace dct {
const DctKernelSet kSse2Kernels = MakeKernelSet<V128>(Sad16x16Sse2, Search16x16Sse2);
}  // namespace dct
