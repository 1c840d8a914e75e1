// SSE2 build of the row primitives (the x86-64 baseline).
#include <emmintrin.h>

#include <cstring>

#include "engine/pixel/delta.h"
#include "engine/pixel/rows.h"

namespace pixelrows {
namespace {

struct V {
  using R = __m128i;
  static constexpr int32_t kBytes = 16;

  static R Load(const void* p) { return _mm_loadu_si128(static_cast<const __m128i*>(p)); }
  static void Store(void* p, R x) { _mm_storeu_si128(static_cast<__m128i*>(p), x); }
  static R Zero() { return _mm_setzero_si128(); }
  static R Set8(char x) { return _mm_set1_epi8(x); }
  static R Set16(int16_t x) { return _mm_set1_epi16(x); }
  static R Set32(int32_t x) { return _mm_set1_epi32(x); }
  static R Set64(long long x) { return _mm_set1_epi64x(x); }
  static R Pair16(int16_t a, int16_t b) {
    return _mm_set1_epi32((static_cast<uint16_t>(b) << 16) | static_cast<uint16_t>(a));
  }
  static R And(R a, R b) { return _mm_and_si128(a, b); }
  static R Or(R a, R b) { return _mm_or_si128(a, b); }
  static R Add8(R a, R b) { return _mm_add_epi8(a, b); }
  static R Sub8(R a, R b) { return _mm_sub_epi8(a, b); }
  static R Add16(R a, R b) { return _mm_add_epi16(a, b); }
  static R Sub16(R a, R b) { return _mm_sub_epi16(a, b); }
  static R Adds16(R a, R b) { return _mm_adds_epi16(a, b); }
  static R Mullo16(R a, R b) { return _mm_mullo_epi16(a, b); }
  static R Max16(R a, R b) { return _mm_max_epi16(a, b); }
  static R Min16(R a, R b) { return _mm_min_epi16(a, b); }
  static R Srai16(R a, int n) { return _mm_srai_epi16(a, n); }
  static R Srli16(R a, int n) { return _mm_srli_epi16(a, n); }
  static R Slli16(R a, int n) { return _mm_slli_epi16(a, n); }
  static R Add32(R a, R b) { return _mm_add_epi32(a, b); }
  static R Sub32(R a, R b) { return _mm_sub_epi32(a, b); }
  static R Srai32(R a, int n) { return _mm_srai_epi32(a, n); }
  static R Srli32(R a, int n) { return _mm_srli_epi32(a, n); }
  static R Slli32(R a, int n) { return _mm_slli_epi32(a, n); }
  static R Srli64(R a, int n) { return _mm_srli_epi64(a, n); }
  static R Slli64(R a, int n) { return _mm_slli_epi64(a, n); }
  static R Madd(R a, R b) { return _mm_madd_epi16(a, b); }
  static R UnpackLo8(R a, R b) { return _mm_unpacklo_epi8(a, b); }
  static R UnpackHi8(R a, R b) { return _mm_unpackhi_epi8(a, b); }
  static R UnpackLo64(R a, R b) { return _mm_unpacklo_epi64(a, b); }
  static R SrliBytes8(R a) { return _mm_srli_si128(a, 8); }
  static R Packs32(R a, R b) { return _mm_packs_epi32(a, b); }
  static R PackU8(R a, R b) { return _mm_packus_epi16(a, b); }
  static R LoadU8To16(const uint8_t* p) {
    return _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)), _mm_setzero_si128());
  }
  static R DupLo16(R x) { return _mm_unpacklo_epi16(x, x); }
  static R DupHi16(R x) { return _mm_unpackhi_epi16(x, x); }
  // Half `index` (8 bytes) of x to p.
  static void StoreHalf(uint8_t* p, R x, int index) {
    _mm_storel_epi64(reinterpret_cast<__m128i*>(p), index ? _mm_srli_si128(x, 8) : x);
  }
  // Quarter `index` (4 bytes) of x to p.
  static void StoreQuarter(uint8_t* p, R x, int index) {
    const int32_t v = _mm_cvtsi128_si32(index ? _mm_srli_si128(x, 4) : x);
    memcpy(p, &v, 4);
  }
  // 16 pixels from four registers of 16 channel bytes.
  static void StorePixels(uint8_t* out, R c0, R c1, R c2, R c3) {
    const R lo01 = _mm_unpacklo_epi8(c0, c1), hi01 = _mm_unpackhi_epi8(c0, c1);
    const R lo23 = _mm_unpacklo_epi8(c2, c3), hi23 = _mm_unpackhi_epi8(c2, c3);
    Store(out, _mm_unpacklo_epi16(lo01, lo23));
    Store(out + 16, _mm_unpackhi_epi16(lo01, lo23));
    Store(out + 32, _mm_unpacklo_epi16(hi01, hi23));
    Store(out + 48, _mm_unpackhi_epi16(hi01, hi23));
  }
};

#include "engine/pixel/rows_simd.inc"

// Four pixels per register: bytes 0..2 of each pixel packed into 12 bytes.
// The 16-byte store reaches 4 bytes past them; the loop leaves room for it.
void Rgb32ToRgb24Row(const uint8_t* source, uint8_t* destination, int32_t w) {
  const __m128i rgb = _mm_set1_epi32(0x00FFFFFF);
  const __m128i low6 = _mm_set_epi32(0, 0, 0x0000FFFF, -1);
  int32_t x = 0;
  for (; x + 6 <= w; x += 4) {
    const __m128i p = _mm_and_si128(V::Load(source + 4 * x), rgb);
    // Per 64-bit half: pixel 0 in bytes 0..2, pixel 1 moved to bytes 3..5.
    const __m128i t = _mm_or_si128(_mm_and_si128(p, _mm_set1_epi64x(0xFFFFFF)),
                                   _mm_srli_epi64(_mm_andnot_si128(_mm_set1_epi64x(0xFFFFFF), p), 8));
    const __m128i packed = _mm_or_si128(_mm_and_si128(t, low6), _mm_andnot_si128(low6, _mm_srli_si128(t, 2)));
    V::Store(destination + 3 * x, packed);
  }
  if (x < w) Rgb32ToRgb24RowScalar(source + 4 * x, destination + 3 * x, w - x);
}

}  // namespace

const RowOps kSse2Rows = {
    EncodeRowPair, DecodeRow, DecodeYuy2Row, ExchangeRowPair, Rgb32ToRgb24Row, Rgb24ToRgb32RowScalar,
    HalveRow,      BlendRows, EnlargeRow,    SubtractBytesV,  AddBytesV};

}  // namespace pixelrows
