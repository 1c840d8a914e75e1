// AVX2 build of the resampler's row kernels; compiled with -mavx2 and used
// only when the processor has AVX2. The same sums as the SSE2 kernels, two
// or four source pixels of a tap in one register, eight taps a store.
#include <immintrin.h>

#include <algorithm>
#include <cstring>

#include "picture/core/util/resize_rows.h"

namespace qx::picture {

namespace {
// How far ahead of the taps the horizontal kernels ask for the source row.
constexpr size_t kAhead = 4096;

// Unsigned 16-bit lanes capped at 255.
inline __m256i Cap255(__m256i x) {
  const __m256i high = _mm256_set1_epi16(static_cast<short>(0xFF00));
  return _mm256_subs_epu16(_mm256_adds_epu16(x, high), high);
}

inline __m256i Load(const uint16_t* p) {
  return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}

inline __m256i Scale(__m256i sums, __m256i factor, __m256i plus) {
  return Cap255(_mm256_adds_epu16(_mm256_mulhi_epu16(sums, factor), plus));
}

// A tap of n pixels (n even, at least 4) as four partial pixels, lanes
// 0-3, 4-7 | 8-11, 12-15.
// kMask: the weights are masks (0 or 0xFFFF for weights 0 and 1), taken
// with an and in place of a product.
template <int32_t kN, bool kOnes, bool kMask = false>
inline __m256i Quad(const uint8_t* p, const uint16_t* w, int32_t n) {
  if (kN) n = kN;
  __m256i acc = _mm256_setzero_si256();
  int32_t i = 0;
  for (; i + 4 <= n; i += 4) {
    __m256i x = _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + size_t(i) * 4)));
    if (kMask)
      x = _mm256_and_si256(x, Load(w + size_t(i) * 4));
    else if (!kOnes)
      x = _mm256_mullo_epi16(x, Load(w + size_t(i) * 4));
    acc = _mm256_add_epi16(acc, x);
  }
  if (i < n) {
    __m256i x = _mm256_cvtepu8_epi16(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p + size_t(i) * 4)));
    const __m256i wi = _mm256_zextsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(w + size_t(i) * 4)));
    if (kMask)
      x = _mm256_and_si256(x, wi);
    else if (!kOnes)
      x = _mm256_mullo_epi16(x, wi);
    acc = _mm256_add_epi16(acc, x);
  }
  return acc;
}

// One tap on 128-bit lanes, for the taps left over after the groups of eight.
template <bool kOnes, bool kMask = false>
void Single(const AcrossView& t, const uint8_t* s, uint8_t* out, int32_t k) {
  const __m128i zero = _mm_setzero_si128();
  const uint8_t* p = s + size_t(t.from[size_t(k)]) * 4;
  const uint16_t* w = t.weights + size_t(k) * size_t(t.n) * 4;
  __m128i acc = zero;
  for (int32_t i = 0; i < t.n; i += 2) {
    __m128i x = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p + size_t(i) * 4)), zero);
    const __m128i wi = _mm_loadu_si128(reinterpret_cast<const __m128i*>(w + size_t(i) * 4));
    if (kMask)
      x = _mm_and_si128(x, wi);
    else if (!kOnes)
      x = _mm_mullo_epi16(x, wi);
    acc = _mm_add_epi16(acc, x);
  }
  acc = _mm_add_epi16(acc, _mm_srli_si128(acc, 8));
  const __m128i f = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(t.factor + size_t(k) * 4));
  const __m128i pl = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(t.plus + size_t(k) * 4));
  const __m128i high = _mm_set1_epi16(static_cast<short>(0xFF00));
  __m128i r = _mm_adds_epu16(_mm_mulhi_epu16(acc, f), pl);
  r = _mm_subs_epu16(_mm_adds_epu16(r, high), high);
  const uint32_t bytes = static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_packus_epi16(r, r)));
  std::memcpy(out + size_t(k) * 4, &bytes, 4);
}

// Four taps of four or more pixels summed, taps k .. k + 3 in order.
template <int32_t kN, bool kOnes, bool kMask = false>
inline __m256i FourTaps(int32_t n, const int32_t* from, const uint16_t* weights, const uint8_t* s, int32_t k) {
  const size_t stride = size_t(n) * 4;
  const uint16_t* w = weights + size_t(k) * stride;
  from += k;
  const __m256i a = Quad<kN, kOnes, kMask>(s + size_t(from[0]) * 4, w, n);
  const __m256i b = Quad<kN, kOnes, kMask>(s + size_t(from[1]) * 4, w + stride, n);
  const __m256i c = Quad<kN, kOnes, kMask>(s + size_t(from[2]) * 4, w + 2 * stride, n);
  const __m256i d = Quad<kN, kOnes, kMask>(s + size_t(from[3]) * 4, w + 3 * stride, n);
  // Taps k, k + 1 halves | the other halves; then k + 2, k + 3.
  const __m256i ab = _mm256_add_epi16(_mm256_unpacklo_epi64(a, b), _mm256_unpackhi_epi64(a, b));
  const __m256i cd = _mm256_add_epi16(_mm256_unpacklo_epi64(c, d), _mm256_unpackhi_epi64(c, d));
  return _mm256_add_epi16(_mm256_permute2x128_si256(ab, cd, 0x20), _mm256_permute2x128_si256(ab, cd, 0x31));
}

// Taps of four or more pixels.
template <int32_t kN, bool kOnes, bool kMask = false>
void AcrossRowWide(const AcrossView& t, const uint8_t* s, uint8_t* out, int32_t dw) {
  const int32_t n = t.n;
  const int32_t* from = t.from;
  const uint16_t *weights = t.weights, *factor = t.factor, *plus = t.plus;
  int32_t k = 0;
  const uint8_t* ahead = s + kAhead;
  for (; k + 8 <= dw; k += 8) {
    // The row is read a little ahead of the taps, a cache line at a time.
    for (const uint8_t* end = s + size_t(from[k + 7]) * 4 + kAhead; ahead < end; ahead += 64)
      _mm_prefetch(reinterpret_cast<const char*>(ahead), _MM_HINT_T0);
    const __m256i s0 = FourTaps<kN, kOnes, kMask>(n, from, weights, s, k);
    const __m256i s1 = FourTaps<kN, kOnes, kMask>(n, from, weights, s, k + 4);
    const uint16_t* f = factor + size_t(k) * 4;
    const uint16_t* p = plus + size_t(k) * 4;
    const __m256i r0 = Scale(s0, Load(f), Load(p));
    const __m256i r1 = Scale(s1, Load(f + 16), Load(p + 16));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + size_t(k) * 4),
                        _mm256_permute4x64_epi64(_mm256_packus_epi16(r0, r1), 0xD8));
  }
  for (; k < dw; ++k) Single<kOnes, kMask>(t, s, out, k);
}

// Two taps of two pixels in one register: tap k | tap k + 1.
template <bool kOnes>
inline __m256i TwoTaps(const uint8_t* s, const int32_t* from, const uint16_t* weights, int32_t k) {
  const __m128i lo = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(s + size_t(from[k]) * 4));
  const __m128i both = _mm_castpd_si128(
      _mm_loadh_pd(_mm_castsi128_pd(lo), reinterpret_cast<const double*>(s + size_t(from[k + 1]) * 4)));
  const __m256i v = _mm256_cvtepu8_epi16(both);
  return kOnes ? v : _mm256_mullo_epi16(v, Load(weights + size_t(k) * 8));
}

// Taps of two pixels.
template <bool kOnes>
void AcrossRowPairs(const AcrossView& t, const uint8_t* s, uint8_t* out, int32_t dw) {
  const int32_t* from = t.from;
  const uint16_t *weights = t.weights, *factor = t.factor, *plus = t.plus;
  int32_t k = 0;
  if (!kOnes) {
    // Interpolating taps: a + ((b - a) x 2 times w x 128, upper half).
    const int32_t lerpEnd = std::min(dw, t.lerpTaps);
    const uint16_t* lerp = t.lerp;
    for (; k + 8 <= lerpEnd; k += 8) {
      const __m256i v0 = TwoTaps<true>(s, from, weights, k);
      const __m256i v1 = TwoTaps<true>(s, from, weights, k + 2);
      const __m256i v2 = TwoTaps<true>(s, from, weights, k + 4);
      const __m256i v3 = TwoTaps<true>(s, from, weights, k + 6);
      // First pixels of taps k, k + 2 | k + 1, k + 3, the second ones, and
      // their weights in the same order; then k + 4 .. k + 7.
      const __m256i a0 = _mm256_unpacklo_epi64(v0, v1), b0 = _mm256_unpackhi_epi64(v0, v1);
      const __m256i a1 = _mm256_unpacklo_epi64(v2, v3), b1 = _mm256_unpackhi_epi64(v2, v3);
      const __m256i w0 = _mm256_permute4x64_epi64(Load(lerp + size_t(k) * 4), 0xD8);
      const __m256i w1 = _mm256_permute4x64_epi64(Load(lerp + size_t(k) * 4 + 16), 0xD8);
      const __m256i r0 = _mm256_add_epi16(a0, _mm256_mulhi_epi16(_mm256_slli_epi16(_mm256_sub_epi16(b0, a0), 1), w0));
      const __m256i r1 = _mm256_add_epi16(a1, _mm256_mulhi_epi16(_mm256_slli_epi16(_mm256_sub_epi16(b1, a1), 1), w1));
      const __m256i packed = _mm256_permute4x64_epi64(_mm256_packus_epi16(r0, r1), 0xD8);
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + size_t(k) * 4), _mm256_shuffle_epi32(packed, 0xD8));
    }
  }
  for (; k + 8 <= dw; k += 8) {
    const __m256i v0 = TwoTaps<kOnes>(s, from, weights, k);
    const __m256i v1 = TwoTaps<kOnes>(s, from, weights, k + 2);
    const __m256i v2 = TwoTaps<kOnes>(s, from, weights, k + 4);
    const __m256i v3 = TwoTaps<kOnes>(s, from, weights, k + 6);
    // Taps k, k + 2 | k + 1, k + 3 and k + 4, k + 6 | k + 5, k + 7.
    const __m256i s0 = _mm256_add_epi16(_mm256_unpacklo_epi64(v0, v1), _mm256_unpackhi_epi64(v0, v1));
    const __m256i s1 = _mm256_add_epi16(_mm256_unpacklo_epi64(v2, v3), _mm256_unpackhi_epi64(v2, v3));
    const uint16_t* f = factor + size_t(k) * 4;
    const uint16_t* p = plus + size_t(k) * 4;
    const __m256i r0 = Scale(s0, _mm256_permute4x64_epi64(Load(f), 0xD8), _mm256_permute4x64_epi64(Load(p), 0xD8));
    const __m256i r1 =
        Scale(s1, _mm256_permute4x64_epi64(Load(f + 16), 0xD8), _mm256_permute4x64_epi64(Load(p + 16), 0xD8));
    // Bytes of taps k, k + 2, k + 4, k + 6 | k + 1, k + 3, k + 5, k + 7.
    const __m256i packed = _mm256_permute4x64_epi64(_mm256_packus_epi16(r0, r1), 0xD8);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + size_t(k) * 4), _mm256_shuffle_epi32(packed, 0xD8));
  }
  for (; k < dw; ++k) Single<kOnes>(t, s, out, k);
}

}  // namespace

bool HasAvx2() {
  return __builtin_cpu_supports("avx2");
}

AcrossRowFn PickAcrossRowAvx2Masks(int32_t n) {
  switch (n) {
    case 4: return AcrossRowWide<4, false, true>;
    case 6: return AcrossRowWide<6, false, true>;
    case 8: return AcrossRowWide<8, false, true>;
    default: return AcrossRowWide<0, false, true>;
  }
}

AcrossRowFn PickAcrossRowAvx2(const AcrossTable& table) {
  if (table.ones) {
    switch (table.n) {
      case 2: return AcrossRowPairs<true>;
      case 4: return AcrossRowWide<4, true>;
      case 6: return AcrossRowWide<6, true>;
      case 8: return AcrossRowWide<8, true>;
      default: return AcrossRowWide<0, true>;
    }
  }
  switch (table.n) {
    case 2: return AcrossRowPairs<false>;
    case 4: return AcrossRowWide<4, false>;
    case 6: return AcrossRowWide<6, false>;
    case 8: return AcrossRowWide<8, false>;
    default: return AcrossRowWide<0, false>;
  }
}

size_t DownRowAvx2(const DownTap& tap, uint8_t* out, size_t first, size_t bytes) {
  const __m256i f = _mm256_set1_epi16(static_cast<short>(tap.factor));
  const __m256i p = _mm256_set1_epi16(static_cast<short>(tap.plus));
  size_t x = first;
  if (tap.lerp) {
    // (b - a) x 2 times lerp x 128, upper half: (b - a) x lerp >> 8, floored.
    const __m256i zero = _mm256_setzero_si256();
    const __m256i w = _mm256_set1_epi16(static_cast<short>(tap.lerp << 7));
    const uint8_t* ra = tap.rows[0];
    const uint8_t* rb = tap.rows[1];
    for (; x + 32 <= bytes; x += 32) {
      const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(ra + x));
      const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(rb + x));
      const __m256i alo = _mm256_unpacklo_epi8(a, zero), ahi = _mm256_unpackhi_epi8(a, zero);
      const __m256i dlo = _mm256_slli_epi16(_mm256_sub_epi16(_mm256_unpacklo_epi8(b, zero), alo), 1);
      const __m256i dhi = _mm256_slli_epi16(_mm256_sub_epi16(_mm256_unpackhi_epi8(b, zero), ahi), 1);
      const __m256i lo = _mm256_add_epi16(alo, _mm256_mulhi_epi16(dlo, w));
      const __m256i hi = _mm256_add_epi16(ahi, _mm256_mulhi_epi16(dhi, w));
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + x), _mm256_packus_epi16(lo, hi));
    }
    return x;
  }
  for (; x + 32 <= bytes; x += 32) {
    __m256i lo = _mm256_setzero_si256(), hi = _mm256_setzero_si256();
    for (int32_t i = 0; i < tap.count; ++i) {
      const uint8_t* row = tap.rows[i] + x;
      __m256i l = _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(row)));
      __m256i h = _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(row + 16)));
      if (!tap.ones) {
        const __m256i w = Load(tap.weights + size_t(i) * 16);
        l = _mm256_mullo_epi16(l, w);
        h = _mm256_mullo_epi16(h, w);
      }
      lo = _mm256_add_epi16(lo, l);
      hi = _mm256_add_epi16(hi, h);
    }
    const __m256i packed = _mm256_packus_epi16(Scale(lo, f, p), Scale(hi, f, p));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + x), _mm256_permute4x64_epi64(packed, 0xD8));
  }
  return x;
}

}  // namespace qx::picture
