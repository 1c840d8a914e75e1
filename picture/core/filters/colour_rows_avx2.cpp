// AVX2 build of the colour filters' row primitives; compiled with -mavx2 and
// used only when the processor has AVX2.
#include <immintrin.h>

#include <cstdint>

#include "picture/core/filters/colour_pixel.h"
#include "picture/core/filters/colour_rows.h"

namespace qx::picture {
namespace {

// The AVX2 operations, one static member each, in which ColourSimd is
// written: kept whole, more than 60 members.
struct ColourAvx2 {
  using R = __m256i;
  using F = __m256;
  static constexpr size_t kBytes = 32;

  static R Load(const uint32_t* p) { return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)); }
  static void Store(uint32_t* p, R x) { _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), x); }
  static void Stream(uint32_t* p, R x) { _mm256_stream_si256(reinterpret_cast<__m256i*>(p), x); }
  static void StreamFence() { _mm_sfence(); }
  static R Zero() { return _mm256_setzero_si256(); }
  static R Set16(int16_t x) { return _mm256_set1_epi16(x); }
  static R Set32(int32_t x) { return _mm256_set1_epi32(x); }
  static R And(R a, R b) { return _mm256_and_si256(a, b); }
  static R Or(R a, R b) { return _mm256_or_si256(a, b); }
  static R Xor(R a, R b) { return _mm256_xor_si256(a, b); }
  static R Add16(R a, R b) { return _mm256_add_epi16(a, b); }
  static R Sub16(R a, R b) { return _mm256_sub_epi16(a, b); }
  static R Min16(R a, R b) { return _mm256_min_epi16(a, b); }
  static R Max16(R a, R b) { return _mm256_max_epi16(a, b); }
  static R Mullo16(R a, R b) { return _mm256_mullo_epi16(a, b); }
  static R Mulhi16(R a, R b) { return _mm256_mulhi_epi16(a, b); }
  static R Srai16(R a, int n) { return _mm256_srai_epi16(a, n); }
  // Unpack and pack work within each 128-bit half; used as a pair they keep
  // the pixel order.
  static R UnpackLo8(R a, R b) { return _mm256_unpacklo_epi8(a, b); }
  static R UnpackHi8(R a, R b) { return _mm256_unpackhi_epi8(a, b); }
  static R PackU8(R a, R b) { return _mm256_packus_epi16(a, b); }
  static R Add32(R a, R b) { return _mm256_add_epi32(a, b); }
  static R Srli32(R a, int n) { return _mm256_srli_epi32(a, n); }
  static R Slli32(R a, int n) { return _mm256_slli_epi32(a, n); }
  static R CmpGt32(R a, R b) { return _mm256_cmpgt_epi32(a, b); }
  // B + G + R of each pixel as a 32-bit lane: bytes times 1, 1, 1, 0 summed
  // in pairs, then the pairs (at most 510 each) summed.
  static R ColourSumConstant() { return _mm256_set1_epi32(0x00010101); }
  static R ColourSum(R x, R ones) { return _mm256_madd_epi16(_mm256_maddubs_epi16(x, ones), _mm256_set1_epi16(1)); }
  // Each 32-bit lane times f in double, truncated to an int.
  static R MulTruncDouble(R x, double f) {
    const __m256d k = _mm256_set1_pd(f);
    const __m128i lo = _mm256_cvttpd_epi32(_mm256_mul_pd(_mm256_cvtepi32_pd(_mm256_castsi256_si128(x)), k));
    const __m128i hi = _mm256_cvttpd_epi32(_mm256_mul_pd(_mm256_cvtepi32_pd(_mm256_extracti128_si256(x, 1)), k));
    return _mm256_inserti128_si256(_mm256_castsi128_si256(lo), hi, 1);
  }
  static F SetF(float x) { return _mm256_set1_ps(x); }
  static F ToF(R x) { return _mm256_cvtepi32_ps(x); }
  static R TruncF(F x) { return _mm256_cvttps_epi32(x); }
  static F AddF(F a, F b) { return _mm256_add_ps(a, b); }
  static F SubF(F a, F b) { return _mm256_sub_ps(a, b); }
  static F MulF(F a, F b) { return _mm256_mul_ps(a, b); }
  static F MinF(F a, F b) { return _mm256_min_ps(a, b); }
  static F MaxF(F a, F b) { return _mm256_max_ps(a, b); }
  // Double lanes: four pixels a step, their 32-bit values in a 128-bit
  // integer register.
  using D = __m256d;
  using H = __m128i;
  static constexpr size_t kDoubles = 4;
  static H HalfLoad(const uint32_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
  static void HalfStore(uint32_t* p, H x) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), x); }
  static H HalfSet32(int32_t x) { return _mm_set1_epi32(x); }
  static H HalfAnd(H a, H b) { return _mm_and_si128(a, b); }
  static H HalfOr(H a, H b) { return _mm_or_si128(a, b); }
  static H HalfSrli32(H a, int n) { return _mm_srli_epi32(a, n); }
  static H HalfSlli32(H a, int n) { return _mm_slli_epi32(a, n); }
  static D HalfToD(H x) { return _mm256_cvtepi32_pd(x); }
  static H DToHalf(D x) { return _mm256_cvttpd_epi32(x); }
  static D TruncD(D x) { return _mm256_round_pd(x, _MM_FROUND_TO_ZERO | _MM_FROUND_NO_EXC); }
  static D SetD(double x) { return _mm256_set1_pd(x); }
  static D AddD(D a, D b) { return _mm256_add_pd(a, b); }
  static D SubD(D a, D b) { return _mm256_sub_pd(a, b); }
  static D MulD(D a, D b) { return _mm256_mul_pd(a, b); }
  static D DivD(D a, D b) { return _mm256_div_pd(a, b); }
  static D MaxD(D a, D b) { return _mm256_max_pd(a, b); }
  static D MinD(D a, D b) { return _mm256_min_pd(a, b); }
  static D AndD(D a, D b) { return _mm256_and_pd(a, b); }
  static D OrD(D a, D b) { return _mm256_or_pd(a, b); }
  static D GtD(D a, D b) { return _mm256_cmp_pd(a, b, _CMP_GT_OQ); }
  static D LtD(D a, D b) { return _mm256_cmp_pd(a, b, _CMP_LT_OQ); }
  static D GeD(D a, D b) { return _mm256_cmp_pd(a, b, _CMP_GE_OQ); }
  static D EqD(D a, D b) { return _mm256_cmp_pd(a, b, _CMP_EQ_OQ); }
  static D NeD(D a, D b) { return _mm256_cmp_pd(a, b, _CMP_NEQ_UQ); }
  static D SelectD(D mask, D a, D b) { return _mm256_blendv_pd(b, a, mask); }
  static bool AnyD(D mask) { return _mm256_movemask_pd(mask) != 0; }
};

}  // namespace
}  // namespace qx::picture

#include "picture/core/filters/colour_rows_simd.inc"

namespace qx::picture {
extern const ColourRowOps kColourAvx2Rows;
const ColourRowOps kColourAvx2Rows = ColourSimd<ColourAvx2>::kOps;
}  // namespace qx::picture
