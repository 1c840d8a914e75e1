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
  static R AddsU16(R a, R b) { return _mm_adds_epu16(a, b); }
  static R CmpEq16(R a, R b) { return _mm_cmpeq_epi16(a, b); }
  static R Add32(R a, R b) { return _mm_add_epi32(a, b); }
  static R Srai32(R a, int n) { return _mm_srai_epi32(a, n); }
  static R Srli32(R a, int n) { return _mm_srli_epi32(a, n); }
  static R Slli32(R a, int n) { return _mm_slli_epi32(a, n); }
  static R Madd(R a, R b) { return _mm_madd_epi16(a, b); }
  static R UnpackLo8(R a, R b) { return _mm_unpacklo_epi8(a, b); }
  static R UnpackHi8(R a, R b) { return _mm_unpackhi_epi8(a, b); }
  static R UnpackLo16(R a, R b) { return _mm_unpacklo_epi16(a, b); }
  static R UnpackHi16(R a, R b) { return _mm_unpackhi_epi16(a, b); }
  static R UnpackLo64(R a, R b) { return _mm_unpacklo_epi64(a, b); }
  static R UnpackHi64(R a, R b) { return _mm_unpackhi_epi64(a, b); }
  static R SrliBytes8(R a) { return _mm_srli_si128(a, 8); }
  static R Packs32(R a, R b) { return _mm_packs_epi32(a, b); }
  static R PackU8(R a, R b) { return _mm_packus_epi16(a, b); }
  static R PackU8Lanes(R a, R b) { return _mm_packus_epi16(a, b); }
  static R MulhiU16(R a, R b) { return _mm_mulhi_epu16(a, b); }
  static R Mulhi16(R a, R b) { return _mm_mulhi_epi16(a, b); }
  // Each pair of 16-bit lanes set to its first or its second lane.
  static R DupEven16(R x) { return _mm_shufflehi_epi16(_mm_shufflelo_epi16(x, 0xA0), 0xA0); }
  static R DupOdd16(R x) { return _mm_shufflehi_epi16(_mm_shufflelo_epi16(x, 0xF5), 0xF5); }
  // The low byte of every 16-bit lane (unsigned) times k's lane (k < 128).
  static R LowByteTimes(R x, R k) { return _mm_mullo_epi16(_mm_and_si128(x, _mm_set1_epi16(0x00FF)), k); }
  static R Packs32Lanes(R a, R b) { return _mm_packs_epi32(a, b); }
  // Sums of neighbouring 32-bit lanes: a0+a1, a2+a3, b0+b1, b2+b3.
  static R Hadd32(R a, R b) {
    const __m128 fa = _mm_castsi128_ps(a), fb = _mm_castsi128_ps(b);
    return _mm_add_epi32(_mm_castps_si128(_mm_shuffle_ps(fa, fb, _MM_SHUFFLE(2, 0, 2, 0))),
                         _mm_castps_si128(_mm_shuffle_ps(fa, fb, _MM_SHUFFLE(3, 1, 3, 1))));
  }
  // 2 * kQuad pixels in pixel order.
  static void LoadPixels(const uint8_t* p, R* a, R* b) {
    *a = Load(p);
    *b = Load(p + 16);
  }
  // kQuad (value, next value) pairs of 16-bit values as 32-bit lanes.
  static R GatherPairs(const uint16_t* values, const int32_t* index) {
    return _mm_setr_epi32(PairAt(values + index[0]), PairAt(values + index[1]), PairAt(values + index[2]),
                          PairAt(values + index[3]));
  }
  // One pixel of 16 bytes (the second address serves wider registers).
  static R LoadPixelPair(const uint16_t* p, const uint16_t*) { return Load(p); }
  // Pixels of a lane-wise pack of two pixel-pair registers are in order.
  static R PixelOrder(R x) { return x; }
  // The first and the second 8 bytes as 16-bit lanes.
  static R ZextLo8(R x) { return _mm_unpacklo_epi8(x, _mm_setzero_si128()); }
  static R ZextHi8(R x) { return _mm_unpackhi_epi8(x, _mm_setzero_si128()); }
  // Eight blocks (16 pixels of each row) <-> the top lumas, the bottom lumas
  // and the words V | U << 8.
  static void LoadBlocks(const uint8_t* p, R* top, R* bottom, R* vu);
  static void StoreBlocks(uint8_t* p, R top, R bottom, R vu);
  // Two encoder steps' lumas (row 0's 8, then row 1's) -> each row's 16, and
  // their V | U words (4 in the low half of each) -> 8 words.
  static void JoinRows(R l0, R l1, R* top, R* bottom) {
    *top = _mm_unpacklo_epi64(l0, l1);
    *bottom = _mm_unpackhi_epi64(l0, l1);
  }
  static R JoinWords(R w0, R w1) { return _mm_unpacklo_epi64(w0, w1); }
  // Chroma of 4 blocks (16-bit U's, then V's) as bytes.
  static void StoreChroma(uint8_t* u, uint8_t* v, R uv) {
    const R bytes = _mm_packus_epi16(uv, uv);
    StoreQuarter(u, bytes, 0);
    StoreQuarter(v, bytes, 1);
  }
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

// Eight blocks (48 bytes at p, read as eight overlapping 8-byte words, so 2
// bytes past them are read) -> the top lumas, the bottom lumas and the words
// V | U << 8, by a transpose of 16-bit lanes.
void V::LoadBlocks(const uint8_t* p, R* top, R* bottom, R* vu) {
  auto two = [p](int k) {
    return _mm_unpacklo_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p + 12 * k)),
                              _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p + 12 * k + 6)));
  };
  // Per register two blocks: A B C x (A, B: the two lumas of a row, C = V U).
  const __m128i r0 = two(0), r1 = two(1), r2 = two(2), r3 = two(3);
  const __m128i t0 = _mm_unpacklo_epi16(r0, r1), t1 = _mm_unpackhi_epi16(r0, r1);  // A0 A2 B0 B2 C0 C2 ..
  const __m128i t2 = _mm_unpacklo_epi16(r2, r3), t3 = _mm_unpackhi_epi16(r2, r3);
  const __m128i ab0 = _mm_unpacklo_epi16(t0, t1), c0 = _mm_unpackhi_epi16(t0, t1);  // A0..A3 B0..B3
  const __m128i ab1 = _mm_unpacklo_epi16(t2, t3), c1 = _mm_unpackhi_epi16(t2, t3);
  *top = _mm_unpacklo_epi64(ab0, ab1);
  *bottom = _mm_unpackhi_epi64(ab0, ab1);
  *vu = _mm_unpacklo_epi64(c0, c1);
}

// The reverse: eight overlapping 8-byte stores in increasing order, each
// overwriting the 2 spare bytes of the one before; 2 bytes past the blocks
// are written.
void V::StoreBlocks(uint8_t* p, R top, R bottom, R vu) {
  const __m128i zero = _mm_setzero_si128();
  const __m128i ab0 = _mm_unpacklo_epi16(top, bottom), ab1 = _mm_unpackhi_epi16(top, bottom);
  const __m128i c0 = _mm_unpacklo_epi16(vu, zero), c1 = _mm_unpackhi_epi16(vu, zero);
  auto two = [p](int i, __m128i k) {
    _mm_storel_epi64(reinterpret_cast<__m128i*>(p + 12 * i), k);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(p + 12 * i + 6), _mm_srli_si128(k, 8));
  };
  two(0, _mm_unpacklo_epi32(ab0, c0));
  two(1, _mm_unpackhi_epi32(ab0, c0));
  two(2, _mm_unpacklo_epi32(ab1, c1));
  two(3, _mm_unpackhi_epi32(ab1, c1));
}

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

// Weighted sums of the four tap pixels of one destination pixel as four
// 32-bit lanes (at most 65535 each): pixels 0 and 1, and 2 and 3, are paired
// channel by channel for the multiply-add.
inline __m128i TapSums(const uint8_t* row, __m128i tap) {
  const __m128i x = V::Load(row + 4 * _mm_cvtsi128_si32(tap));
  const __m128i lo = _mm_unpacklo_epi8(x, _mm_setzero_si128()), hi = _mm_unpackhi_epi8(x, _mm_setzero_si128());
  const __m128i p01 = _mm_unpacklo_epi16(lo, _mm_srli_si128(lo, 8)),
                p23 = _mm_unpacklo_epi16(hi, _mm_srli_si128(hi, 8));
  return _mm_add_epi32(_mm_madd_epi16(p01, _mm_shuffle_epi32(tap, 0x55)),
                       _mm_madd_epi16(p23, _mm_shuffle_epi32(tap, 0xAA)));
}

// Two destination pixels per step: the 32-bit sums are offset by 32768 to
// pack them exactly into signed 16-bit lanes, then multiplied by q.
void TapRows(const uint8_t* const* rows, uint8_t* const* outs, int32_t count, const ResizeTap* taps, int32_t w) {
  const __m128i offset = _mm_set1_epi32(32768), flip = _mm_set1_epi16(-32768);
  int32_t j = 0;
  for (; j + 2 <= w; j += 2) {
    const __m128i t0 = V::Load(taps + j), t1 = V::Load(taps + j + 1);
    const __m128i q = _mm_unpackhi_epi64(_mm_shufflehi_epi16(t0, 0xAA), _mm_shufflehi_epi16(t1, 0xAA));
    const __m128i add = _mm_unpackhi_epi64(_mm_shufflehi_epi16(t0, 0xFF), _mm_shufflehi_epi16(t1, 0xFF));
    for (int32_t r = 0; r < count; ++r) {
      const __m128i s = _mm_xor_si128(
          _mm_packs_epi32(_mm_sub_epi32(TapSums(rows[r], t0), offset), _mm_sub_epi32(TapSums(rows[r], t1), offset)),
          flip);
      const __m128i v = _mm_add_epi16(_mm_mulhi_epu16(s, q), add);
      _mm_storel_epi64(reinterpret_cast<__m128i*>(outs[r] + 4 * j), _mm_packus_epi16(v, v));
    }
  }
  if (j < w) {
    uint8_t* rest[kTapRows];
    for (int32_t r = 0; r < count; ++r) rest[r] = outs[r] + 4 * j;
    TapRowsScalar(rows, rest, count, taps + j, w - j);
  }
}

}  // namespace

const RowOps kSse2Rows = {
    EncodeRowPair,         DecodeRow, EncodeBlockRow, DecodeBlockRow, DecodeYuy2Row, ExchangeRowPair, Rgb32ToRgb24Row,
    Rgb24ToRgb32RowScalar, HalveRow,  BlendRows,      EnlargeRow,     PairRow,       TapRows,         TapColumns,
    SubtractBytesV,        AddBytesV, DecodeRowMatrix};

}  // namespace pixelrows
