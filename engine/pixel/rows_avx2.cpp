// AVX2 build of the row primitives; compiled with -mavx2 and used only when
// the processor has AVX2.
#include <immintrin.h>

#include <cstring>

#include "engine/pixel/delta.h"
#include "engine/pixel/rows.h"

namespace pixelrows {
namespace {

// AVX2 packs and unpacks work within each 128-bit half; the "ordered" forms
// below put the lanes back into pixel order.
struct V {
  using R = __m256i;
  static constexpr int32_t kBytes = 32;

  static R Load(const void* p) { return _mm256_loadu_si256(static_cast<const __m256i*>(p)); }
  static void Store(void* p, R x) { _mm256_storeu_si256(static_cast<__m256i*>(p), x); }
  static R Zero() { return _mm256_setzero_si256(); }
  static R Set8(char x) { return _mm256_set1_epi8(x); }
  static R Set16(int16_t x) { return _mm256_set1_epi16(x); }
  static R Set32(int32_t x) { return _mm256_set1_epi32(x); }
  static R Set64(long long x) { return _mm256_set1_epi64x(x); }
  static R Pair16(int16_t a, int16_t b) {
    return _mm256_set1_epi32((static_cast<uint16_t>(b) << 16) | static_cast<uint16_t>(a));
  }
  static R And(R a, R b) { return _mm256_and_si256(a, b); }
  static R Or(R a, R b) { return _mm256_or_si256(a, b); }
  static R Add8(R a, R b) { return _mm256_add_epi8(a, b); }
  static R Sub8(R a, R b) { return _mm256_sub_epi8(a, b); }
  static R Add16(R a, R b) { return _mm256_add_epi16(a, b); }
  static R Sub16(R a, R b) { return _mm256_sub_epi16(a, b); }
  static R Adds16(R a, R b) { return _mm256_adds_epi16(a, b); }
  static R Mullo16(R a, R b) { return _mm256_mullo_epi16(a, b); }
  static R Max16(R a, R b) { return _mm256_max_epi16(a, b); }
  static R Min16(R a, R b) { return _mm256_min_epi16(a, b); }
  static R Srai16(R a, int n) { return _mm256_srai_epi16(a, n); }
  static R Srli16(R a, int n) { return _mm256_srli_epi16(a, n); }
  static R Slli16(R a, int n) { return _mm256_slli_epi16(a, n); }
  static R Add32(R a, R b) { return _mm256_add_epi32(a, b); }
  static R Sub32(R a, R b) { return _mm256_sub_epi32(a, b); }
  static R Srai32(R a, int n) { return _mm256_srai_epi32(a, n); }
  static R Srli32(R a, int n) { return _mm256_srli_epi32(a, n); }
  static R Slli32(R a, int n) { return _mm256_slli_epi32(a, n); }
  static R Srli64(R a, int n) { return _mm256_srli_epi64(a, n); }
  static R Slli64(R a, int n) { return _mm256_slli_epi64(a, n); }
  static R Madd(R a, R b) { return _mm256_madd_epi16(a, b); }
  static R UnpackLo8(R a, R b) { return _mm256_unpacklo_epi8(a, b); }
  static R UnpackHi8(R a, R b) { return _mm256_unpackhi_epi8(a, b); }
  static R UnpackLo64(R a, R b) { return _mm256_unpacklo_epi64(a, b); }
  static R SrliBytes8(R a) { return _mm256_srli_si256(a, 8); }
  static R Packs32(R a, R b) { return _mm256_permute4x64_epi64(_mm256_packs_epi32(a, b), 0xD8); }
  static R PackU8(R a, R b) { return _mm256_permute4x64_epi64(_mm256_packus_epi16(a, b), 0xD8); }
  static R LoadU8To16(const uint8_t* p) {
    return _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
  }
  static R DupLo16(R x) {
    const R p = _mm256_permute4x64_epi64(x, 0xD8);
    return _mm256_unpacklo_epi16(p, p);
  }
  static R DupHi16(R x) {
    const R p = _mm256_permute4x64_epi64(x, 0xD8);
    return _mm256_unpackhi_epi16(p, p);
  }
  static void StoreHalf(uint8_t* p, R x, int index) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(p), index ? _mm256_extracti128_si256(x, 1) : _mm256_castsi256_si128(x));
  }
  static void StoreQuarter(uint8_t* p, R x, int index) {
    const __m128i lo = _mm256_castsi256_si128(x);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(p), index ? _mm_srli_si128(lo, 8) : lo);
  }
  static void StorePixels(uint8_t* out, R c0, R c1, R c2, R c3) {
    const R lo01 = _mm256_unpacklo_epi8(c0, c1), hi01 = _mm256_unpackhi_epi8(c0, c1);
    const R lo23 = _mm256_unpacklo_epi8(c2, c3), hi23 = _mm256_unpackhi_epi8(c2, c3);
    // Halves: p0 = pixels 0-3 | 16-19, p1 = 4-7 | 20-23, p2 = 8-11 | 24-27, p3 = 12-15 | 28-31.
    const R p0 = _mm256_unpacklo_epi16(lo01, lo23), p1 = _mm256_unpackhi_epi16(lo01, lo23);
    const R p2 = _mm256_unpacklo_epi16(hi01, hi23), p3 = _mm256_unpackhi_epi16(hi01, hi23);
    Store(out, _mm256_permute2x128_si256(p0, p1, 0x20));
    Store(out + 32, _mm256_permute2x128_si256(p2, p3, 0x20));
    Store(out + 64, _mm256_permute2x128_si256(p0, p1, 0x31));
    Store(out + 96, _mm256_permute2x128_si256(p2, p3, 0x31));
  }
};

#include "engine/pixel/rows_simd.inc"

// Eight pixels per step: a byte shuffle packs each half's four pixels into
// 12 bytes, a lane permute joins them into 24 bytes; the 32-byte store
// reaches 8 bytes further, for which the loop leaves room.
void Rgb32ToRgb24Row(const uint8_t* source, uint8_t* destination, int32_t w) {
  const __m256i shuffle = _mm256_setr_epi8(0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1, 0, 1, 2, 4, 5, 6, 8,
                                           9, 10, 12, 13, 14, -1, -1, -1, -1);
  const __m256i join = _mm256_setr_epi32(0, 1, 2, 4, 5, 6, 3, 7);
  int32_t x = 0;
  for (; x + 11 <= w; x += 8) {
    const __m256i p = _mm256_shuffle_epi8(V::Load(source + 4 * x), shuffle);
    V::Store(destination + 3 * x, _mm256_permutevar8x32_epi32(p, join));
  }
  if (x < w) Rgb32ToRgb24RowScalar(source + 4 * x, destination + 3 * x, w - x);
}

void Rgb24ToRgb32Row(const uint8_t* source, uint8_t* destination, int32_t w) {
  const __m256i spread = _mm256_setr_epi32(0, 1, 2, 0, 3, 4, 5, 0);
  const __m256i shuffle = _mm256_setr_epi8(0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11, -1, 0, 1, 2, -1, 3, 4, 5,
                                           -1, 6, 7, 8, -1, 9, 10, 11, -1);
  int32_t x = 0;
  // Reads 32 bytes at a time of which 24 are used: keep 8 bytes of room.
  for (; x + 11 <= w; x += 8) {
    const __m256i p = _mm256_permutevar8x32_epi32(V::Load(source + 3 * x), spread);
    V::Store(destination + 4 * x, _mm256_shuffle_epi8(p, shuffle));
  }
  if (x < w) Rgb24ToRgb32RowScalar(source + 3 * x, destination + 4 * x, w - x);
}

}  // namespace

const RowOps kAvx2Rows = {EncodeRowPair, DecodeRow, DecodeYuy2Row, ExchangeRowPair, Rgb32ToRgb24Row, Rgb24ToRgb32Row,
                          HalveRow,      BlendRows, EnlargeRow,    SubtractBytesV,  AddBytesV};

}  // namespace pixelrows
