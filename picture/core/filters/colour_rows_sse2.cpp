// SSE2 build of the colour filters' row primitives (every x86-64 processor
// has SSE2).
#include <emmintrin.h>

#include <cstdint>

#include "picture/core/filters/colour_pixel.h"
#include "picture/core/filters/colour_rows.h"

namespace qx::picture {
namespace {

// The SSE2 operations, one static member each, in which ColourSimd is
// written: kept whole, more than 60 members.
struct ColourSse2 {
  using R = __m128i;
  using F = __m128;
  // One register holds four pixels.
  static constexpr size_t kBytes = 16;

  static R Load(const uint32_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
  static void Store(uint32_t* p, R x) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), x); }
  // p must be 16-byte aligned or the store faults, unlike Store. Streamed writes are weakly
  // ordered, so StreamFence has to follow before other threads are told the pixels are ready.
  static void Stream(uint32_t* p, R x) { _mm_stream_si128(reinterpret_cast<__m128i*>(p), x); }
  static void StreamFence() { _mm_sfence(); }
  static R Zero() { return _mm_setzero_si128(); }
  static R Set16(int16_t x) { return _mm_set1_epi16(x); }
  static R Set32(int32_t x) { return _mm_set1_epi32(x); }
  static R And(R a, R b) { return _mm_and_si128(a, b); }
  static R Or(R a, R b) { return _mm_or_si128(a, b); }
  static R Xor(R a, R b) { return _mm_xor_si128(a, b); }
  static R Add16(R a, R b) { return _mm_add_epi16(a, b); }
  static R Sub16(R a, R b) { return _mm_sub_epi16(a, b); }
  static R Min16(R a, R b) { return _mm_min_epi16(a, b); }
  static R Max16(R a, R b) { return _mm_max_epi16(a, b); }
  static R Mullo16(R a, R b) { return _mm_mullo_epi16(a, b); }
  // High half of the signed 32-bit product, whose low half Mullo16 gives: 300 * 400 = 120000
  // yields 1 here and the bits of 54464 there.
  static R Mulhi16(R a, R b) { return _mm_mulhi_epi16(a, b); }
  // The sign is kept and the result rounds downwards: -5 shifted by 1 is -3, not -2.
  static R Srai16(R a, int n) { return _mm_srai_epi16(a, n); }
  // With b zero this widens the bytes of pixels 0 and 1 to 16-bit lanes; UnpackHi8 does the same
  // for pixels 2 and 3.
  static R UnpackLo8(R a, R b) { return _mm_unpacklo_epi8(a, b); }
  static R UnpackHi8(R a, R b) { return _mm_unpackhi_epi8(a, b); }
  // Saturates signed lanes to 0..255, so -5 becomes 0 and 300 becomes 255. The lanes of a fill the
  // low eight bytes, which restores the order the two unpacks split.
  static R PackU8(R a, R b) { return _mm_packus_epi16(a, b); }
  static R Add32(R a, R b) { return _mm_add_epi32(a, b); }
  static R Srli32(R a, int n) { return _mm_srli_epi32(a, n); }
  static R Slli32(R a, int n) { return _mm_slli_epi32(a, n); }
  // A signed comparison; a true lane is all ones, ready for use as a mask with And.
  static R CmpGt32(R a, R b) { return _mm_cmpgt_epi32(a, b); }
  // B + G + R of each pixel as a 32-bit lane (byte: ColourSumConstant()).
  static R ColourSumConstant() { return _mm_set1_epi32(0xFF); }
  // Masks out each colour byte in turn, because the byte multiply-add of the AVX2 build has no
  // SSE2 form. 0xFF102030 gives 0x30 + 0x20 + 0x10 = 96, the alpha left out.
  static R ColourSum(R x, R byte) {
    return _mm_add_epi32(_mm_add_epi32(_mm_and_si128(x, byte), _mm_and_si128(_mm_srli_epi32(x, 8), byte)),
                         _mm_and_si128(_mm_srli_epi32(x, 16), byte));
  }
  // Each 32-bit lane times f in double, truncated to an int.
  static R MulTruncDouble(R x, double f) {
    const __m128d k = _mm_set1_pd(f);
    const __m128i lo = _mm_cvttpd_epi32(_mm_mul_pd(_mm_cvtepi32_pd(x), k));
    // The conversion reads only the low two lanes, so 0xEE first brings lanes 2 and 3 down.
    const __m128i hi = _mm_cvttpd_epi32(_mm_mul_pd(_mm_cvtepi32_pd(_mm_shuffle_epi32(x, 0xEE)), k));
    // Each half result sits in the low 64 bits of its register; joining those restores the lane
    // order.
    return _mm_unpacklo_epi64(lo, hi);
  }
  static F SetF(float x) { return _mm_set1_ps(x); }
  static F ToF(R x) { return _mm_cvtepi32_ps(x); }
  // Rounds towards zero; a NaN or a value outside the int range becomes 0x80000000.
  static R TruncF(F x) { return _mm_cvttps_epi32(x); }
  static F AddF(F a, F b) { return _mm_add_ps(a, b); }
  static F SubF(F a, F b) { return _mm_sub_ps(a, b); }
  static F MulF(F a, F b) { return _mm_mul_ps(a, b); }
  // If either operand is a NaN the second one is returned, so the operand order matters here and
  // in MaxF, MinD and MaxD.
  static F MinF(F a, F b) { return _mm_min_ps(a, b); }
  static F MaxF(F a, F b) { return _mm_max_ps(a, b); }
  // Double lanes: two pixels a step, their 32-bit values in the low half
  // of an integer register.
  using D = __m128d;
  using H = __m128i;
  static constexpr size_t kDoubles = 2;
  // Reads exactly eight bytes, so it can take the last two pixels of a row without running past
  // them.
  static H HalfLoad(const uint32_t* p) { return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)); }
  static void HalfStore(uint32_t* p, H x) { _mm_storel_epi64(reinterpret_cast<__m128i*>(p), x); }
  static H HalfSet32(int32_t x) { return _mm_set1_epi32(x); }
  static H HalfAnd(H a, H b) { return _mm_and_si128(a, b); }
  static H HalfOr(H a, H b) { return _mm_or_si128(a, b); }
  static H HalfSrli32(H a, int n) { return _mm_srli_epi32(a, n); }
  static H HalfSlli32(H a, int n) { return _mm_slli_epi32(a, n); }
  static D HalfToD(H x) { return _mm_cvtepi32_pd(x); }
  static H DToHalf(D x) { return _mm_cvttpd_epi32(x); }
  // Truncation of values in int range, back as doubles.
  static D TruncD(D x) { return _mm_cvtepi32_pd(_mm_cvttpd_epi32(x)); }
  static D SetD(double x) { return _mm_set1_pd(x); }
  static D AddD(D a, D b) { return _mm_add_pd(a, b); }
  static D SubD(D a, D b) { return _mm_sub_pd(a, b); }
  static D MulD(D a, D b) { return _mm_mul_pd(a, b); }
  static D DivD(D a, D b) { return _mm_div_pd(a, b); }
  static D MaxD(D a, D b) { return _mm_max_pd(a, b); }
  static D MinD(D a, D b) { return _mm_min_pd(a, b); }
  static D AndD(D a, D b) { return _mm_and_pd(a, b); }
  static D OrD(D a, D b) { return _mm_or_pd(a, b); }
  // The comparisons give 64-bit lanes of all ones or all zeros. With a NaN operand they are false,
  // except NeD, which is true.
  static D GtD(D a, D b) { return _mm_cmpgt_pd(a, b); }
  static D LtD(D a, D b) { return _mm_cmplt_pd(a, b); }
  static D GeD(D a, D b) { return _mm_cmpge_pd(a, b); }
  static D EqD(D a, D b) { return _mm_cmpeq_pd(a, b); }
  static D NeD(D a, D b) { return _mm_cmpneq_pd(a, b); }
  // Takes a where the mask is set and b elsewhere, bit by bit. The mask lanes must be all ones or
  // all zeros, as the comparisons leave them; anything between would mix the bits of both values.
  static D SelectD(D mask, D a, D b) { return _mm_or_pd(_mm_and_pd(mask, a), _mm_andnot_pd(mask, b)); }
  static bool AnyD(D mask) { return _mm_movemask_pd(mask) != 0; }
};

}  // namespace
}  // namespace qx::picture

#include "picture/core/filters/colour_rows_simd.inc"

namespace qx::picture {
extern const ColourRowOps kColourSse2Rows;
// Instantiates the shared row code with the SSE2 operations; BestColourRows falls back on this
// table.
const ColourRowOps kColourSse2Rows = ColourSimd<ColourSse2>::kOps;
}  // namespace qx::picture
