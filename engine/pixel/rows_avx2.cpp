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
// The instruction set's operations, one static member each, in which the
// shared row code (rows_simd.inc) is written: kept whole, more than 60 members.
struct V {
  using R = __m256i;
  static constexpr int32_t kBytes = 32;

  static R Load(const void* p) { return _mm256_loadu_si256(static_cast<const __m256i*>(p)); }
  static void Store(void* p, R x) { _mm256_storeu_si256(static_cast<__m256i*>(p), x); }
  static R Zero() { return _mm256_setzero_si256(); }
  static R Set8(char x) { return _mm256_set1_epi8(x); }
  static R Set16(int16_t x) { return _mm256_set1_epi16(x); }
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
  static R AddsU16(R a, R b) { return _mm256_adds_epu16(a, b); }
  static R CmpEq16(R a, R b) { return _mm256_cmpeq_epi16(a, b); }
  static R Add32(R a, R b) { return _mm256_add_epi32(a, b); }
  static R Srai32(R a, int n) { return _mm256_srai_epi32(a, n); }
  static R Srli32(R a, int n) { return _mm256_srli_epi32(a, n); }
  static R Slli32(R a, int n) { return _mm256_slli_epi32(a, n); }
  static R Madd(R a, R b) { return _mm256_madd_epi16(a, b); }
  static R UnpackLo8(R a, R b) { return _mm256_unpacklo_epi8(a, b); }
  static R UnpackHi8(R a, R b) { return _mm256_unpackhi_epi8(a, b); }
  // Lane-wise (within each 128-bit half).
  static R UnpackLo16(R a, R b) { return _mm256_unpacklo_epi16(a, b); }
  static R UnpackHi16(R a, R b) { return _mm256_unpackhi_epi16(a, b); }
  static R UnpackLo64(R a, R b) { return _mm256_unpacklo_epi64(a, b); }
  static R UnpackHi64(R a, R b) { return _mm256_unpackhi_epi64(a, b); }
  static R SrliBytes8(R a) { return _mm256_srli_si256(a, 8); }
  static R Packs32(R a, R b) { return _mm256_permute4x64_epi64(_mm256_packs_epi32(a, b), 0xD8); }
  static R PackU8(R a, R b) { return _mm256_permute4x64_epi64(_mm256_packus_epi16(a, b), 0xD8); }
  static R PackU8Lanes(R a, R b) { return _mm256_packus_epi16(a, b); }
  static R MulhiU16(R a, R b) { return _mm256_mulhi_epu16(a, b); }
  static R Mulhi16(R a, R b) { return _mm256_mulhi_epi16(a, b); }
  // Each pair of 16-bit lanes set to its first or its second lane.
  static R DupEven16(R x) { return _mm256_shuffle_epi8(x, Mask(0, 1, 0, 1, 4, 5, 4, 5, 8, 9, 8, 9, 12, 13, 12, 13)); }
  static R DupOdd16(R x) {
    return _mm256_shuffle_epi8(x, Mask(2, 3, 2, 3, 6, 7, 6, 7, 10, 11, 10, 11, 14, 15, 14, 15));
  }
  // The low byte of every 16-bit lane (unsigned) times k's lane (k < 128).
  static R LowByteTimes(R x, R k) { return _mm256_maddubs_epi16(x, k); }
  static R Packs32Lanes(R a, R b) { return _mm256_packs_epi32(a, b); }
  static R Hadd32(R a, R b) { return _mm256_hadd_epi32(a, b); }
  // 2 * kQuad pixels as pixels 0-3 | 8-11 and 4-7 | 12-15: the lane-wise
  // packs and pair additions of the two then come out in pixel order.
  static void LoadPixels(const uint8_t* p, R* a, R* b) {
    const __m128i* q = reinterpret_cast<const __m128i*>(p);
    *a = _mm256_inserti128_si256(_mm256_castsi128_si256(_mm_loadu_si128(q)), _mm_loadu_si128(q + 2), 1);
    *b = _mm256_inserti128_si256(_mm256_castsi128_si256(_mm_loadu_si128(q + 1)), _mm_loadu_si128(q + 3), 1);
  }
  // A byte shuffle mask, the same for both halves.
  static R Mask(char a0, char a1, char a2, char a3, char a4, char a5, char a6, char a7, char a8, char a9, char a10,
                char a11, char a12, char a13, char a14, char a15) {
    return _mm256_setr_epi8(a0, a1, a2, a3, a4, a5, a6, a7, a8, a9, a10, a11, a12, a13, a14, a15, a0, a1, a2, a3, a4,
                            a5, a6, a7, a8, a9, a10, a11, a12, a13, a14, a15);
  }
  static __m128i Half(R x, int index) { return index ? _mm256_extracti128_si256(x, 1) : _mm256_castsi256_si128(x); }
  static R Join(__m128i lo, __m128i hi) { return _mm256_inserti128_si256(_mm256_castsi128_si256(lo), hi, 1); }
  // kQuad (value, next value) pairs of 16-bit values as 32-bit lanes (plain
  // loads: a gather instruction measured three times slower).
  static R GatherPairs(const uint16_t* values, const int32_t* i) {
    return _mm256_setr_epi32(PairAt(values + i[0]), PairAt(values + i[1]), PairAt(values + i[2]), PairAt(values + i[3]),
                             PairAt(values + i[4]), PairAt(values + i[5]), PairAt(values + i[6]),
                             PairAt(values + i[7]));
  }
  // Two pixels of 16 bytes, one per half.
  static R LoadPixelPair(const uint16_t* p0, const uint16_t* p1) {
    return Join(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p0)),
                _mm_loadu_si128(reinterpret_cast<const __m128i*>(p1)));
  }
  // The 32-bit pixels 0, 2, 4, 6 | 1, 3, 5, 7 of a lane-wise pack of pixel
  // pairs (0 | 1, 2 | 3 ...) put in order.
  static R PixelOrder(R x) { return _mm256_permutevar8x32_epi32(x, _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7)); }
  // The first and the second 16 bytes as 16-bit lanes.
  static R ZextLo8(R x) { return _mm256_cvtepu8_epi16(Half(x, 0)); }
  static R ZextHi8(R x) { return _mm256_cvtepu8_epi16(Half(x, 1)); }
  // Sixteen blocks (32 pixels of each row) -> the top lumas, the bottom lumas
  // and the words V | U << 8; eight blocks from them.
  static void LoadBlocks(const uint8_t* p, R* top, R* bottom, R* vu);
  static void StoreBlocks(uint8_t* p, R top, R bottom, R vu);
  // Two encoder steps' lumas (row 0's 16 | row 1's 16) -> each row's 32, and
  // their V | U words (4 in the low quarter of each half) -> 16 words.
  static void JoinRows(R l0, R l1, R* top, R* bottom) {
    *top = _mm256_permute2x128_si256(l0, l1, 0x20);
    *bottom = _mm256_permute2x128_si256(l0, l1, 0x31);
  }
  static R JoinWords(R w0, R w1) {
    return _mm256_permute2x128_si256(_mm256_permute4x64_epi64(w0, 0x08), _mm256_permute4x64_epi64(w1, 0x08), 0x20);
  }
  // Chroma of 8 blocks (per half 16-bit U's, then V's) as bytes.
  static void StoreChroma(uint8_t* u, uint8_t* v, R uv) {
    const R bytes = _mm256_permutevar8x32_epi32(_mm256_packus_epi16(uv, uv), _mm256_setr_epi32(0, 4, 1, 5, 0, 4, 1, 5));
    const __m128i lo = _mm256_castsi256_si128(bytes);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(u), lo);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(v), _mm_srli_si128(lo, 8));
  }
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

// Two encoder steps (16 pixels of each row each, the second 64 bytes further)
// finished together, which halves the packing and storing per pixel. The
// pixels are taken by whole loads (pixels 0-7 and 8-15 of a step), so a
// step's lumas come as pixels 0-3, 8-11 | 4-7, 12-15 and its block sums as
// blocks 0, 1, 4, 5 | 2, 3, 6, 7; the joins below put them in order.
inline EncodedLanes EncodeWholeLoads(const uint8_t* row0, const uint8_t* row1, const EncodeCoefficients& c) {
  return EncodeLanesOf(V::Load(row0), V::Load(row0 + 32), V::Load(row1), V::Load(row1 + 32), c);
}

// The lumas of a row from both steps' 16-bit lanes: 32 bytes in pixel order.
inline __m256i JoinLumas(__m256i first, __m256i second, __m256i order) {
  return _mm256_add_epi8(_mm256_permutevar8x32_epi32(_mm256_packus_epi16(first, second), order), V::Set8(16));
}

// The chroma of both steps' 16 blocks as bytes (per half: U of blocks 0, 1,
// 4, 5, 8, 9, 12, 13, then V of them | the same of blocks 2, 3, 6, 7, 10, 11,
// 14, 15). The shifted sums (-112..111) pack to signed bytes exactly; the
// byte comparison adds the 1 of negative values and the exclusive or with
// 0x80 the 128.
inline __m256i JoinChroma(const EncodedLanes& a, const EncodedLanes& b) {
  const __m256i bytes = _mm256_packs_epi16(_mm256_packs_epi32(a.u, b.u), _mm256_packs_epi32(a.v, b.v));
  const __m256i corrected = _mm256_sub_epi8(bytes, _mm256_cmpgt_epi8(_mm256_setzero_si256(), bytes));
  return _mm256_xor_si256(corrected, V::Set8(static_cast<char>(0x80)));
}

// The coefficients as constants of the loop (codec is 0 or 1), which the
// compiler can take from memory instead of keeping them in registers.
template <int32_t codec>
void EncodeRowPairWideOf(const uint8_t* row0, const uint8_t* row1, int32_t w, uint8_t* y0, uint8_t* y1, uint8_t* u,
                         uint8_t* v) {
  const EncodeCoefficients c = MakeEncodeCoefficients(codec);
  const __m256i lumaOrder = _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7);
  // After the halves' U and V quarters are gathered: each half's bytes in block order.
  const __m256i chromaOrder = V::Mask(0, 1, 8, 9, 2, 3, 10, 11, 4, 5, 12, 13, 6, 7, 14, 15);
  int32_t x = 0;
  for (; x + 32 <= w; x += 32) {
    const EncodedLanes a = EncodeWholeLoads(row0 + 4 * x, row1 + 4 * x, c);
    const EncodedLanes b = EncodeWholeLoads(row0 + 4 * x + 64, row1 + 4 * x + 64, c);
    V::Store(y0 + x, JoinLumas(a.l0, b.l0, lumaOrder));
    if (y1) V::Store(y1 + x, JoinLumas(a.l1, b.l1, lumaOrder));
    const __m256i chroma = _mm256_shuffle_epi8(_mm256_permute4x64_epi64(JoinChroma(a, b), 0xD8), chromaOrder);
    V::StoreHalf(u + x / 2, chroma, 0);
    V::StoreHalf(v + x / 2, chroma, 1);
  }
  if (x < w)
    EncodeRowPair(row0 + 4 * x, row1 + 4 * x, w - x, y0 + x, y1 ? y1 + x : nullptr, u + x / 2, v + x / 2, codec);
}

void EncodeRowPairWide(const uint8_t* row0, const uint8_t* row1, int32_t w, uint8_t* y0, uint8_t* y1, uint8_t* u,
                       uint8_t* v, int32_t codec) {
  if (codec)
    EncodeRowPairWideOf<1>(row0, row1, w, y0, y1, u, v);
  else
    EncodeRowPairWideOf<0>(row0, row1, w, y0, y1, u, v);
}

// EncodeBlocks from two steps finished together: a byte shuffle within each
// half interleaves V and U into the words V | U << 8 (blocks 0, 1, 4, 5, 8,
// 9, 12, 13 | 2, 3, 6, 7, 10, 11, 14, 15), and a permute of their pairs puts
// the blocks in order.
inline void EncodeBlocksWide(const uint8_t* top, const uint8_t* bottom, const EncodeCoefficients& c, __m256i* a,
                             __m256i* b, __m256i* vu) {
  const __m256i order = _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7);
  const EncodedLanes e0 = EncodeWholeLoads(top, bottom, c);
  const EncodedLanes e1 = EncodeWholeLoads(top + 64, bottom + 64, c);
  *a = JoinLumas(e0.l0, e1.l0, order);
  *b = JoinLumas(e0.l1, e1.l1, order);
  const __m256i words = V::Mask(8, 0, 9, 1, 10, 2, 11, 3, 12, 4, 13, 5, 14, 6, 15, 7);
  *vu = _mm256_permutevar8x32_epi32(_mm256_shuffle_epi8(JoinChroma(e0, e1), words), order);
}

void EncodeBlockRowWide(const uint8_t* top, const uint8_t* bottom, int32_t w, uint8_t* blocks) {
  EncodeBlockRowBy<EncodeBlocksWide>(top, bottom, w, blocks);
}

// Sixteen blocks (96 bytes) as three registers of 16-byte chunks (chunk k
// and k + 3 in the halves), gathered by byte shuffles into the top lumas,
// the bottom lumas and the words V | U << 8.
void V::LoadBlocks(const uint8_t* p, R* top, R* bottom, R* vu) {
  const __m128i* q = reinterpret_cast<const __m128i*>(p);
  const R x0 = Join(_mm_loadu_si128(q), _mm_loadu_si128(q + 3));
  const R x1 = Join(_mm_loadu_si128(q + 1), _mm_loadu_si128(q + 4));
  const R x2 = Join(_mm_loadu_si128(q + 2), _mm_loadu_si128(q + 5));
  auto gather = [&](R m0, R m1, R m2) {
    return _mm256_or_si256(_mm256_or_si256(_mm256_shuffle_epi8(x0, m0), _mm256_shuffle_epi8(x1, m1)),
                           _mm256_shuffle_epi8(x2, m2));
  };
  *top = gather(Mask(0, 1, 6, 7, 12, 13, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1),
                Mask(-1, -1, -1, -1, -1, -1, 2, 3, 8, 9, 14, 15, -1, -1, -1, -1),
                Mask(-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, 4, 5, 10, 11));
  *bottom = gather(Mask(2, 3, 8, 9, 14, 15, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1),
                   Mask(-1, -1, -1, -1, -1, -1, 4, 5, 10, 11, -1, -1, -1, -1, -1, -1),
                   Mask(-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, 0, 1, 6, 7, 12, 13));
  *vu = gather(Mask(4, 5, 10, 11, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1),
               Mask(-1, -1, -1, -1, 0, 1, 6, 7, 12, 13, -1, -1, -1, -1, -1, -1),
               Mask(-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, 2, 3, 8, 9, 14, 15));
}

// Sixteen blocks (96 bytes) as six 16-byte chunks, each gathered by byte
// shuffles from the top lumas, the bottom lumas and the V | U words; the
// halves make chunks k and k + 3.
void V::StoreBlocks(uint8_t* p, R top, R bottom, R vu) {
  auto chunks = [&](R ma, R mb, R mc) {
    return _mm256_or_si256(_mm256_or_si256(_mm256_shuffle_epi8(top, ma), _mm256_shuffle_epi8(bottom, mb)),
                           _mm256_shuffle_epi8(vu, mc));
  };
  const R c03 = chunks(Mask(0, 1, -1, -1, -1, -1, 2, 3, -1, -1, -1, -1, 4, 5, -1, -1),
                       Mask(-1, -1, 0, 1, -1, -1, -1, -1, 2, 3, -1, -1, -1, -1, 4, 5),
                       Mask(-1, -1, -1, -1, 0, 1, -1, -1, -1, -1, 2, 3, -1, -1, -1, -1));
  const R c14 = chunks(Mask(-1, -1, 6, 7, -1, -1, -1, -1, 8, 9, -1, -1, -1, -1, 10, 11),
                       Mask(-1, -1, -1, -1, 6, 7, -1, -1, -1, -1, 8, 9, -1, -1, -1, -1),
                       Mask(4, 5, -1, -1, -1, -1, 6, 7, -1, -1, -1, -1, 8, 9, -1, -1));
  const R c25 = chunks(Mask(-1, -1, -1, -1, 12, 13, -1, -1, -1, -1, 14, 15, -1, -1, -1, -1),
                       Mask(10, 11, -1, -1, -1, -1, 12, 13, -1, -1, -1, -1, 14, 15, -1, -1),
                       Mask(-1, -1, 10, 11, -1, -1, -1, -1, 12, 13, -1, -1, -1, -1, 14, 15));
  Store(p, _mm256_permute2x128_si256(c03, c14, 0x20));
  Store(p + 32, _mm256_permute2x128_si256(c25, c03, 0x30));
  Store(p + 64, _mm256_permute2x128_si256(c14, c25, 0x31));
}

// DecodeBlockRow without widening the lumas or repeating the chroma terms:
// multiply-adds of the luma bytes with (74, 0) and (0, 74) give 74 y of the
// even and of the odd pixels in the lanes of their blocks, beside which each
// block's chroma terms already lie. The terms take the decode's -74 x 16 in
// (red 102 v - 14240, green 8672 - 52 v - 25 u, blue 129 u - 17696, from the
// bytes v and u), so each channel is one addition and one shift; every sum
// is the generic build's (74 (y - 16) plus its term), saturated alike.
void DecodeBlockRowPaired(const uint8_t* blocks, uint8_t* top, uint8_t* bottom, int32_t w) {
  const __m256i alpha = _mm256_set1_epi8(static_cast<char>(0xFF));
  // Byte multipliers, low byte of each 16-bit lane first.
  const __m256i evenLuma = V::Set16(74), oddLuma = V::Set16(74 << 8);
  const __m256i redV = V::Set16(102), greenVU = V::Set16(52 | 25 << 8);
  const __m256i k129 = V::Set16(129), redBias = V::Set16(-14240), greenBias = V::Set16(8672);
  const __m256i blueBias = V::Set16(-17696);
  // Each half's even results, then its odd ones, put back in pixel order.
  const __m256i interleave = V::Mask(0, 8, 1, 9, 2, 10, 3, 11, 4, 12, 5, 13, 6, 14, 7, 15);
  const int32_t step = 32;
  auto channel = [&](__m256i even, __m256i odd) {
    return _mm256_shuffle_epi8(_mm256_packus_epi16(even, odd), interleave);
  };
  auto row = [&](__m256i lumas, __m256i red, __m256i green, __m256i blue, uint8_t* out) {
    const __m256i ce = _mm256_maddubs_epi16(lumas, evenLuma), co = _mm256_maddubs_epi16(lumas, oddLuma);
    const __m256i r =
        channel(_mm256_srai_epi16(_mm256_adds_epi16(ce, red), 6), _mm256_srai_epi16(_mm256_adds_epi16(co, red), 6));
    const __m256i g =
        channel(_mm256_srai_epi16(_mm256_add_epi16(ce, green), 6), _mm256_srai_epi16(_mm256_add_epi16(co, green), 6));
    const __m256i b =
        channel(_mm256_srai_epi16(_mm256_adds_epi16(ce, blue), 6), _mm256_srai_epi16(_mm256_adds_epi16(co, blue), 6));
    V::StorePixels(out, r, g, b, alpha);
  };
  auto run = [&](const uint8_t* source, int32_t x) {
    __m256i a, b, vu;
    V::LoadBlocks(source, &a, &b, &vu);
    // vu: per block V | U << 8.
    const __m256i red = _mm256_add_epi16(_mm256_maddubs_epi16(vu, redV), redBias);
    const __m256i green = _mm256_sub_epi16(greenBias, _mm256_maddubs_epi16(vu, greenVU));
    const __m256i blue = _mm256_add_epi16(_mm256_mullo_epi16(_mm256_srli_epi16(vu, 8), k129), blueBias);
    row(a, red, green, blue, top + 4 * x);
    row(b, red, green, blue, bottom + 4 * x);
  };
  int32_t x = 0;
  // While a block follows (the loads read 2 bytes into it).
  for (; x + step + 2 <= w; x += step) run(blocks + 3 * x, x);
  if (x == w) return;
  if (w < step) {
    DecodeBlockRowScalar(blocks + 3 * x, top + 4 * x, bottom + 4 * x, w - x);
    return;
  }
  // The last step from a copy of its blocks; pixels made twice come out the same.
  uint8_t last[3 * step + 8] = {};
  memcpy(last, blocks + 3 * (w - step), 3 * step);
  run(last, w - step);
}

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

// The taps of four destination pixels, two per 128-bit half (j | j+1 and
// j+2 | j+3): weight pairs of pixels 0 and 1 and of pixels 2 and 3, and q
// and add in 16-bit lanes in the order j, j+2 | j+1, j+3.
struct FourTaps {
  __m256i wa01, wa23, wb01, wb23, q, add;
  int32_t base[4];
};

inline FourTaps LoadFourTaps(const ResizeTap* taps) {
  const __m256i ta = V::Load(taps), tb = V::Load(taps + 2);
  const __m256i low = _mm256_set1_epi32(0xFFFF);
  const __m256i qa = _mm256_shuffle_epi32(ta, 0xFF), qb = _mm256_shuffle_epi32(tb, 0xFF);
  FourTaps f;
  f.wa01 = _mm256_shuffle_epi32(ta, 0x55);
  f.wa23 = _mm256_shuffle_epi32(ta, 0xAA);
  f.wb01 = _mm256_shuffle_epi32(tb, 0x55);
  f.wb23 = _mm256_shuffle_epi32(tb, 0xAA);
  f.q = _mm256_packus_epi32(_mm256_and_si256(qa, low), _mm256_and_si256(qb, low));
  f.add = _mm256_packus_epi32(_mm256_srli_epi32(qa, 16), _mm256_srli_epi32(qb, 16));
  for (int k = 0; k < 4; ++k) f.base[k] = 4 * taps[k].base;
  return f;
}

// Sixteen bytes from each address, one per half: two broadcast loads and a
// blend, which keep the shuffle unit free for the byte shuffles.
inline __m256i LoadTwo(const uint8_t* row, int32_t b0, int32_t b1) {
  return _mm256_blend_epi32(_mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(row + b0))),
                            _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(row + b1))),
                            0xF0);
}

// The sixteen bytes from each pixel's tap base are shuffled into channel-wise
// pairs of pixels 0 and 1, and 2 and 3, for the multiply-adds with the weight
// pairs. The sums (at most 65535) pack exactly into unsigned 16-bit lanes.
// Result: 16-bit values of the four pixels in the order j, j+2 | j+1, j+3.
inline __m256i FourPixels(const uint8_t* row, const FourTaps& f) {
  const __m256i pairs01 = _mm256_setr_epi8(0, -1, 4, -1, 1, -1, 5, -1, 2, -1, 6, -1, 3, -1, 7, -1, 0, -1, 4, -1, 1, -1,
                                           5, -1, 2, -1, 6, -1, 3, -1, 7, -1);
  const __m256i pairs23 = _mm256_setr_epi8(8, -1, 12, -1, 9, -1, 13, -1, 10, -1, 14, -1, 11, -1, 15, -1, 8, -1, 12, -1,
                                           9, -1, 13, -1, 10, -1, 14, -1, 11, -1, 15, -1);
  const __m256i xa = LoadTwo(row, f.base[0], f.base[1]), xb = LoadTwo(row, f.base[2], f.base[3]);
  const __m256i sa = _mm256_add_epi32(_mm256_madd_epi16(_mm256_shuffle_epi8(xa, pairs01), f.wa01),
                                      _mm256_madd_epi16(_mm256_shuffle_epi8(xa, pairs23), f.wa23));
  const __m256i sb = _mm256_add_epi32(_mm256_madd_epi16(_mm256_shuffle_epi8(xb, pairs01), f.wb01),
                                      _mm256_madd_epi16(_mm256_shuffle_epi8(xb, pairs23), f.wb23));
  return _mm256_add_epi16(_mm256_mulhi_epu16(_mm256_packus_epi32(sa, sb), f.q), f.add);
}

// Eight destination pixels per step while they last, then four.
void TapRows(const uint8_t* const* rows, uint8_t* const* outs, int32_t count, const ResizeTap* taps, int32_t w) {
  const __m256i order = _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7);
  int32_t j = 0;
  for (; j + 8 <= w; j += 8) {
    const FourTaps fa = LoadFourTaps(taps + j), fb = LoadFourTaps(taps + j + 4);
    for (int32_t r = 0; r < count; ++r) {
      // Lanes j, j+2, j+4, j+6 | j+1, j+3, j+5, j+7.
      const __m256i bytes = _mm256_packus_epi16(FourPixels(rows[r], fa), FourPixels(rows[r], fb));
      V::Store(outs[r] + 4 * j, _mm256_permutevar8x32_epi32(bytes, order));
    }
  }
  for (; j + 4 <= w; j += 4) {
    const FourTaps f = LoadFourTaps(taps + j);
    for (int32_t r = 0; r < count; ++r) {
      const __m256i v = FourPixels(rows[r], f);
      const __m256i bytes = _mm256_permutevar8x32_epi32(_mm256_packus_epi16(v, v), order);
      _mm_storeu_si128(reinterpret_cast<__m128i*>(outs[r] + 4 * j), _mm256_castsi256_si128(bytes));
    }
  }
  if (j < w) {
    uint8_t* rest[kTapRows];
    for (int32_t r = 0; r < count; ++r) rest[r] = outs[r] + 4 * j;
    TapRowsScalar(rows, rest, count, taps + j, w - j);
  }
}

}  // namespace

const RowOps kAvx2Rows = {EncodeRowPairWide, DecodeRow,       EncodeBlockRowWide, DecodeBlockRowPaired,
                          DecodeYuy2Row,     ExchangeRowPair, Rgb32ToRgb24Row,    Rgb24ToRgb32Row,
                          HalveRow,          BlendRows,       EnlargeRow,         PairRow,
                          TapRows,           TapColumns,      SubtractBytesV,     AddBytesV,
                          DecodeRowMatrix};

}  // namespace pixelrows
