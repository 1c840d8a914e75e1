#include "player/sources/library/thumb_image.h"

#include <bit>
#include <cmath>
#include <cstring>
#include <mutex>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include "engine/pixel/scale.h"

namespace qx::player {

namespace {

// Scan position -> raster index v x 8 + u.
constexpr uint8_t kZigZag[64] = {0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,  12, 19, 26, 33, 40, 48,
                                 41, 34, 27, 20, 13, 6,  7,  14, 21, 28, 35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23,
                                 30, 37, 44, 51, 58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63};

constexpr int32_t kMaxCategory = 10;

struct CodecTables {
  int32_t basis[8][8];       // B[u][x]
  int32_t transposed[8][8];  // B[x][u]
  int32_t quantiser[8][8];   // Q[v][u]
  int32_t bitLength[1024];   // bits of 0 .. 1023
};

CodecTables g_tables;
std::once_flag g_basisOnce, g_quantiserOnce;

const CodecTables& Tables() {
  BuildBasisTables();
  BuildQuantiser();
  return g_tables;
}

uint32_t ReadU32(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

void WriteU32(uint8_t* p, uint32_t v) {
  p[0] = uint8_t(v);
  p[1] = uint8_t(v >> 8);
  p[2] = uint8_t(v >> 16);
  p[3] = uint8_t(v >> 24);
}

// Fields placed from the lowest bit of each byte on, least significant bit
// first; whole bytes leave four at a time.
class BitWriter {
 public:
  explicit BitWriter(uint8_t* out) : out_(out) {}
  // bits: 0..32.
  void Put(uint32_t value, int32_t bits) {
    acc_ |= uint64_t(value) << fill_;
    fill_ += bits;
    if (fill_ >= 32) {
      StoreLow(4);
      acc_ >>= 32;
      fill_ -= 32;
    }
  }
  // The index of the byte holding the next free bit, plus 1.
  int32_t Finish() {
    StoreLow(fill_ / 8 + 1);
    return static_cast<int32_t>(pos_);
  }

 private:
  void StoreLow(int32_t n) {
    for (int32_t i = 0; i < n; ++i) out_[pos_++] = uint8_t(acc_ >> (8 * i));
  }

  uint8_t* out_;
  size_t pos_ = 0;
  uint64_t acc_ = 0;
  int32_t fill_ = 0;
};

// Reads fields as BitWriter puts them, never past the stream's last byte:
// a read that would pass it fails.
class BitReader {
 public:
  BitReader(const uint8_t* in, size_t bytes) : in_(in), bytes_(bytes) {}
  // bits: 1..24.
  bool Get(int32_t bits, uint32_t* value) {
    if (held_ < bits) {
      Refill();
      if (held_ < bits) return false;
    }
    *value = uint32_t(acc_) & ((1u << bits) - 1);
    acc_ >>= bits;
    held_ -= bits;
    return true;
  }

 private:
  // Tops the held bits up to at least 57, or to the stream's end.
  void Refill() {
    if (std::endian::native == std::endian::little && pos_ + 8 <= bytes_) {
      uint64_t word;
      std::memcpy(&word, in_ + pos_, 8);
      acc_ |= word << held_;
      pos_ += size_t(63 - held_) >> 3;
      held_ |= 56;
      return;
    }
    while (held_ <= 56 && pos_ < bytes_) {
      acc_ |= uint64_t(in_[pos_++]) << held_;
      held_ += 8;
    }
  }

  const uint8_t* in_;
  size_t bytes_;
  size_t pos_ = 0;
  uint64_t acc_ = 0;
  int32_t held_ = 0;
};

// Calls f(index) for every coefficient of a pw x ph plane in stream order.
template <typename F>
bool ForEachInStreamOrder(int32_t pw, int32_t ph, F f) {
  for (int32_t r = 0; r < ph / 8; ++r) {
    for (int32_t c = 0; c < pw / 8; ++c) {
      const size_t base = size_t(8 * r) * size_t(pw) + size_t(8 * c);
      for (int32_t k = 0; k < 64; ++k) {
        const int32_t z = kZigZag[k];
        if (!f(base + size_t(z >> 3) * size_t(pw) + size_t(z & 7))) return false;
      }
    }
  }
  return true;
}

// A thumbnail is opaque: resampling (whose enlargement gives 254 for 255)
// keeps it so.
void ResizeOpaque(const uint8_t* source, int32_t w, int32_t h, uint8_t* destination, int32_t dw, int32_t dh) {
  ResizeRgb32(source, w, h, destination, dw, dh);
  for (size_t i = 3; i < size_t(dw) * size_t(dh) * 4; i += 4) destination[i] = 255;
}

// Buffers kept per thread between calls (never cleared: their users write
// every element they read): the coefficients of one plane, and the plane
// bytes and streams of Compress and DecodeTo.
int32_t* CoefficientScratch(int32_t pw, int32_t ph) {
  thread_local std::vector<int32_t> scratch;
  const size_t n = size_t(pw) * size_t(ph);
  if (scratch.size() < n) scratch.resize(n);
  return scratch.data();
}

uint8_t* ByteScratch(size_t n, int32_t slot) {
  thread_local std::vector<uint8_t> scratch[2];
  if (scratch[slot].size() < n) scratch[slot].resize(n);
  return scratch[slot].data();
}

}  // namespace

// ---------------------------------------------------------------- tables

void BuildBasisTables() {
  std::call_once(g_basisOnce, [] {
    for (int32_t u = 0; u < 8; ++u) {
      for (int32_t x = 0; x < 8; ++x) {
        const int32_t b = u == 0 ? 362 : static_cast<int32_t>(std::cos(u * (2 * x + 1) * 0.1963495) * 512);
        g_tables.basis[u][x] = b;
        g_tables.transposed[x][u] = b;
      }
    }
    for (int32_t v = 0; v < 1024; ++v) {
      int32_t e = 0;
      while ((v >> e) != 0) ++e;
      g_tables.bitLength[v] = e;
    }
  });
}

void BuildQuantiser() {
  std::call_once(g_quantiserOnce, [] {
    for (int32_t v = 0; v < 8; ++v)
      for (int32_t u = 0; u < 8; ++u) g_tables.quantiser[v][u] = 2 * (v + u) + 3;
  });
}

int32_t BasisValue(int32_t u, int32_t x) {
  return Tables().basis[u][x];
}

int32_t QuantiserValue(int32_t v, int32_t u) {
  return Tables().quantiser[v][u];
}

// ---------------------------------------------------------------- transforms

void ForwardDct8x8(const uint8_t* pixels, int32_t pitch, int32_t* out, int32_t outPitch) {
  const CodecTables& t = Tables();
  int32_t rows[8][8];
  for (int32_t y = 0; y < 8; ++y) {
    const uint8_t* p = pixels + size_t(y) * size_t(pitch);
    for (int32_t u = 0; u < 8; ++u) {
      int32_t sum = 0;
      for (int32_t x = 0; x < 8; ++x) sum += (int32_t(p[x]) - 128) * t.basis[u][x];
      rows[y][u] = sum;
    }
  }
  // 32 bits hold every sum: |rows| <= 128 x 4016 and |sum| <= 514048 x 4016.
  for (int32_t v = 0; v < 8; ++v) {
    for (int32_t u = 0; u < 8; ++u) {
      int32_t sum = 0;
      for (int32_t y = 0; y < 8; ++y) sum += rows[y][u] * t.basis[v][y];
      out[size_t(v) * size_t(outPitch) + size_t(u)] = sum / t.quantiser[v][u] / 1048576;
    }
  }
}

void InverseDct8x8(const int32_t* coefficients, int32_t pitch, uint8_t* pixels, int32_t pixelPitch) {
  const CodecTables& t = Tables();
  int64_t rows[8][8] = {};
  for (int32_t v = 0; v < 8; ++v) {
    const int32_t* f = coefficients + size_t(v) * size_t(pitch);
    for (int32_t u = 0; u < 8; ++u) {
      if (f[u] == 0) continue;
      const int64_t scaled = int64_t(f[u]) * t.quantiser[v][u];
      for (int32_t x = 0; x < 8; ++x) rows[v][x] += scaled * t.basis[u][x];
    }
  }
  for (int32_t y = 0; y < 8; ++y) {
    uint8_t* p = pixels + size_t(y) * size_t(pixelPitch);
    for (int32_t x = 0; x < 8; ++x) {
      int64_t sum = 0;
      for (int32_t v = 0; v < 8; ++v) sum += rows[v][x] * t.transposed[y][v];
      const int64_t value = sum / 1048576 + 128;
      p[x] = static_cast<uint8_t>(value < 0 ? 0 : value > 255 ? 255 : value);
    }
  }
}

// ---------------------------------------------------------------- vector transforms

// The transforms above in 16-bit pair multiplies (pmaddwd), every sum exact:
// - forward, first pass: R[y][u] = sum over x of (p - 128) B[u][x], from
//   pairs of x (|R| <= 514048);
// - forward, second pass: sum over y of B[v][y] R[y][u], with R split into
//   R = hi * 2^15 + lo (lo 0..32767, hi -16..15), each half summed over
//   pairs of y and the halves joined in 32 bits (the whole sum fits them);
// - the division by q and then by 2^20, both truncating, is the truncating
//   division by 2^20 and then by q; the second, of at most 2047 by 3..31,
//   is (|t| ceil(65536 / q)) >> 16 with t's sign, exact for every |t| <= 2048;
// - inverse, first pass: rows[v][x] = sum over u of (f q) B[u][x], f q
//   within 16 bits (|f| <= 1023, q <= 31), |rows| < 2^27;
// - inverse, second pass: the sum over v of B[v][y] rows[v][x] needs 40
//   bits: with rows = hi * 2^15 + lo as before, sum = H * 2^15 + L; with
//   S = H + (L >> 15) and l = L & 0x7FFF, sum = S * 2^15 + l, so the
//   truncating division by 2^20 is S >> 5, plus 1 where S is negative and
//   l or S's low five bits are not all 0.

namespace {

struct alignas(16) VectorTables {
  int16_t forwardPairs[4][16];      // x pair k: (B[u][2k], B[u][2k+1]) for u = 0..7
  int16_t forwardColumns[8][4][8];  // v, y pair k: (B[v][2k], B[v][2k+1]) four times
  uint16_t reciprocal[8][8];        // ceil(65536 / Q[v][u])
  int16_t quantiser[8][8];          // Q[v][u]
  int16_t inversePairs[4][16];      // u pair k: (B[2k][x], B[2k+1][x]) for x = 0..7
  int16_t inverseColumns[8][4][8];  // y, v pair k: (B[2k][y], B[2k+1][y]) four times
};

VectorTables g_vectorTables;
std::once_flag g_vectorOnce;

[[maybe_unused]] const VectorTables& Vectors() {
  std::call_once(g_vectorOnce, [] {
    const CodecTables& t = Tables();
    VectorTables& v = g_vectorTables;
    for (int32_t k = 0; k < 4; ++k)
      for (int32_t i = 0; i < 8; ++i) {
        v.forwardPairs[k][2 * i] = int16_t(t.basis[i][2 * k]);
        v.forwardPairs[k][2 * i + 1] = int16_t(t.basis[i][2 * k + 1]);
        v.inversePairs[k][2 * i] = int16_t(t.basis[2 * k][i]);
        v.inversePairs[k][2 * i + 1] = int16_t(t.basis[2 * k + 1][i]);
      }
    for (int32_t a = 0; a < 8; ++a)
      for (int32_t k = 0; k < 4; ++k)
        for (int32_t i = 0; i < 4; ++i) {
          v.forwardColumns[a][k][2 * i] = int16_t(t.basis[a][2 * k]);
          v.forwardColumns[a][k][2 * i + 1] = int16_t(t.basis[a][2 * k + 1]);
          v.inverseColumns[a][k][2 * i] = int16_t(t.basis[2 * k][a]);
          v.inverseColumns[a][k][2 * i + 1] = int16_t(t.basis[2 * k + 1][a]);
        }
    for (int32_t r = 0; r < 8; ++r)
      for (int32_t c = 0; c < 8; ++c) {
        v.quantiser[r][c] = int16_t(t.quantiser[r][c]);
        v.reciprocal[r][c] = uint16_t((65536 + t.quantiser[r][c] - 1) / t.quantiser[r][c]);
      }
  });
  return g_vectorTables;
}

#ifdef __SSE2__

inline __m128i Load128(const void* p) {
  return _mm_load_si128(static_cast<const __m128i*>(p));
}

// The lo and hi halves of two rows of 32-bit values (four lanes each) as
// 16-bit pairs: lane i = (a_i, b_i).
inline void SplitPairs(__m128i a, __m128i b, __m128i* lo, __m128i* hi) {
  const __m128i low15 = _mm_set1_epi32(0x7FFF), low16 = _mm_set1_epi32(0xFFFF);
  *lo = _mm_or_si128(_mm_and_si128(a, low15), _mm_slli_epi32(_mm_and_si128(b, low15), 16));
  *hi = _mm_or_si128(_mm_and_si128(_mm_srai_epi32(a, 15), low16), _mm_slli_epi32(_mm_srai_epi32(b, 15), 16));
}

#endif

}  // namespace

void ForwardDct8x8Fast(const uint8_t* pixels, int32_t pitch, int32_t* out, int32_t outPitch) {
#ifdef __SSE2__
  const VectorTables& t = Vectors();
  const __m128i zero = _mm_setzero_si128(), centre = _mm_set1_epi16(128);
  __m128i r[8][2];
  for (int32_t y = 0; y < 8; ++y) {
    const __m128i bytes = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(pixels + size_t(y) * size_t(pitch)));
    const __m128i p = _mm_sub_epi16(_mm_unpacklo_epi8(bytes, zero), centre);
    const __m128i p0 = _mm_shuffle_epi32(p, 0x00), p1 = _mm_shuffle_epi32(p, 0x55);
    const __m128i p2 = _mm_shuffle_epi32(p, 0xAA), p3 = _mm_shuffle_epi32(p, 0xFF);
    const __m128i s0 = _mm_add_epi32(
        _mm_add_epi32(_mm_madd_epi16(p0, Load128(t.forwardPairs[0])), _mm_madd_epi16(p1, Load128(t.forwardPairs[1]))),
        _mm_add_epi32(_mm_madd_epi16(p2, Load128(t.forwardPairs[2])), _mm_madd_epi16(p3, Load128(t.forwardPairs[3]))));
    const __m128i s1 = _mm_add_epi32(_mm_add_epi32(_mm_madd_epi16(p0, Load128(t.forwardPairs[0] + 8)),
                                                   _mm_madd_epi16(p1, Load128(t.forwardPairs[1] + 8))),
                                     _mm_add_epi32(_mm_madd_epi16(p2, Load128(t.forwardPairs[2] + 8)),
                                                   _mm_madd_epi16(p3, Load128(t.forwardPairs[3] + 8))));
    r[y][0] = s0;
    r[y][1] = s1;
  }
  __m128i lo[4][2], hi[4][2];
  for (int32_t k = 0; k < 4; ++k)
    for (int32_t h = 0; h < 2; ++h) SplitPairs(r[2 * k][h], r[2 * k + 1][h], &lo[k][h], &hi[k][h]);
  const __m128i round = _mm_set1_epi32(0xFFFFF);
  for (int32_t v = 0; v < 8; ++v) {
    __m128i q[2];
    for (int32_t h = 0; h < 2; ++h) {
      __m128i sl = zero, sh = zero;
      for (int32_t k = 0; k < 4; ++k) {
        const __m128i b = Load128(t.forwardColumns[v][k]);
        sl = _mm_add_epi32(sl, _mm_madd_epi16(lo[k][h], b));
        sh = _mm_add_epi32(sh, _mm_madd_epi16(hi[k][h], b));
      }
      const __m128i sum = _mm_add_epi32(_mm_slli_epi32(sh, 15), sl);
      // Truncating division by 2^20: |result| <= 2047.
      q[h] = _mm_srai_epi32(_mm_add_epi32(sum, _mm_and_si128(_mm_srai_epi32(sum, 31), round)), 20);
    }
    const __m128i t16 = _mm_packs_epi32(q[0], q[1]);
    const __m128i sign = _mm_srai_epi16(t16, 15);
    const __m128i magnitude = _mm_sub_epi16(_mm_xor_si128(t16, sign), sign);
    const __m128i quotient = _mm_mulhi_epu16(magnitude, Load128(t.reciprocal[v]));
    const __m128i c = _mm_sub_epi16(_mm_xor_si128(quotient, sign), sign);
    // Widened by c's own sign: a small negative t gives 0.
    const __m128i widen = _mm_srai_epi16(c, 15);
    int32_t* o = out + size_t(v) * size_t(outPitch);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(o), _mm_unpacklo_epi16(c, widen));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(o + 4), _mm_unpackhi_epi16(c, widen));
  }
#else
  ForwardDct8x8(pixels, pitch, out, outPitch);
#endif
}

void InverseDct8x8Fast(const int32_t* coefficients, int32_t pitch, uint8_t* pixels, int32_t pixelPitch) {
#ifdef __SSE2__
  const VectorTables& t = Vectors();
  const __m128i zero = _mm_setzero_si128();
  // A block of its mean alone (most of a thumbnail's flat parts) is one value:
  // the sums above with every other coefficient 0.
  __m128i others = _mm_srli_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(coefficients)), 4);
  others = _mm_or_si128(others, _mm_loadu_si128(reinterpret_cast<const __m128i*>(coefficients + 4)));
  for (int32_t v = 1; v < 8; ++v) {
    const int32_t* f = coefficients + size_t(v) * size_t(pitch);
    others = _mm_or_si128(others, _mm_or_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(f)),
                                               _mm_loadu_si128(reinterpret_cast<const __m128i*>(f + 4))));
  }
  if (_mm_movemask_epi8(_mm_cmpeq_epi32(others, zero)) == 0xFFFF) {
    const int64_t b = Tables().basis[0][0];
    const int64_t value = int64_t(coefficients[0]) * Tables().quantiser[0][0] * b * b / 1048576 + 128;
    const uint8_t flat = static_cast<uint8_t>(value < 0 ? 0 : value > 255 ? 255 : value);
    for (int32_t y = 0; y < 8; ++y) std::memset(pixels + size_t(y) * size_t(pixelPitch), flat, 8);
    return;
  }
  __m128i rows[8][2];
  for (int32_t v = 0; v < 8; ++v) {
    const int32_t* f = coefficients + size_t(v) * size_t(pitch);
    const __m128i f16 = _mm_packs_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(f)),
                                        _mm_loadu_si128(reinterpret_cast<const __m128i*>(f + 4)));
    const __m128i s = _mm_mullo_epi16(f16, Load128(t.quantiser[v]));
    const __m128i s0 = _mm_shuffle_epi32(s, 0x00), s1 = _mm_shuffle_epi32(s, 0x55);
    const __m128i s2 = _mm_shuffle_epi32(s, 0xAA), s3 = _mm_shuffle_epi32(s, 0xFF);
    for (int32_t h = 0; h < 2; ++h)
      rows[v][h] = _mm_add_epi32(_mm_add_epi32(_mm_madd_epi16(s0, Load128(t.inversePairs[0] + 8 * h)),
                                               _mm_madd_epi16(s1, Load128(t.inversePairs[1] + 8 * h))),
                                 _mm_add_epi32(_mm_madd_epi16(s2, Load128(t.inversePairs[2] + 8 * h)),
                                               _mm_madd_epi16(s3, Load128(t.inversePairs[3] + 8 * h))));
  }
  __m128i lo[4][2], hi[4][2];
  for (int32_t k = 0; k < 4; ++k)
    for (int32_t h = 0; h < 2; ++h) SplitPairs(rows[2 * k][h], rows[2 * k + 1][h], &lo[k][h], &hi[k][h]);
  const __m128i low15 = _mm_set1_epi32(0x7FFF), low5 = _mm_set1_epi32(31), centre = _mm_set1_epi32(128);
  for (int32_t y = 0; y < 8; ++y) {
    __m128i value[2];
    for (int32_t h = 0; h < 2; ++h) {
      __m128i sl = zero, sh = zero;
      for (int32_t k = 0; k < 4; ++k) {
        const __m128i b = Load128(t.inverseColumns[y][k]);
        sl = _mm_add_epi32(sl, _mm_madd_epi16(lo[k][h], b));
        sh = _mm_add_epi32(sh, _mm_madd_epi16(hi[k][h], b));
      }
      const __m128i s = _mm_add_epi32(sh, _mm_srai_epi32(sl, 15));
      const __m128i rest = _mm_or_si128(_mm_and_si128(sl, low15), _mm_and_si128(s, low5));
      // -1 where S < 0 and the rest is not 0: the truncation's step up.
      const __m128i up = _mm_andnot_si128(_mm_cmpeq_epi32(rest, zero), _mm_srai_epi32(s, 31));
      value[h] = _mm_add_epi32(_mm_sub_epi32(_mm_srai_epi32(s, 5), up), centre);
    }
    const __m128i bytes = _mm_packus_epi16(_mm_packs_epi32(value[0], value[1]), zero);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(pixels + size_t(y) * size_t(pixelPitch)), bytes);
  }
#else
  InverseDct8x8(coefficients, pitch, pixels, pixelPitch);
#endif
}

// ---------------------------------------------------------------- coefficient coder

int32_t EncodeCoefficients(const int32_t* coefficients, int32_t pw, int32_t ph, uint8_t* stream) {
  const CodecTables& t = Tables();
  BitWriter out(stream);
  // A run of n zeros (1..16) is the category 0 and n - 1: a run goes out as
  // a token of 16 at every sixteenth zero and the rest before the next value
  // or at the stream's end. Each token's two fields go out as one. A block's
  // values are taken in scan order with a mask of those that are not 0, so
  // the zeros cost nothing one by one.
  int32_t run = 0;
  alignas(16) int32_t scan[64];
  size_t offset[64];  // of scan position k within a block
  for (int32_t k = 0; k < 64; ++k) offset[k] = size_t(kZigZag[k] >> 3) * size_t(pw) + size_t(kZigZag[k] & 7);
  for (int32_t r = 0; r < ph / 8; ++r) {
    for (int32_t c = 0; c < pw / 8; ++c) {
      const int32_t* block = coefficients + size_t(8 * r) * size_t(pw) + size_t(8 * c);
      for (int32_t k = 0; k < 64; ++k) scan[k] = block[offset[k]];
      uint64_t nonzero = 0;
#ifdef __SSE2__
      // Saturating packs keep a value that is not 0 so.
      for (int32_t k = 0; k < 64; k += 16) {
        const __m128i* q = reinterpret_cast<const __m128i*>(scan + k);
        const __m128i bytes = _mm_packs_epi16(_mm_packs_epi32(_mm_load_si128(q), _mm_load_si128(q + 1)),
                                              _mm_packs_epi32(_mm_load_si128(q + 2), _mm_load_si128(q + 3)));
        const uint32_t zeros = uint32_t(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, _mm_setzero_si128())));
        nonzero |= uint64_t(~zeros & 0xFFFFu) << k;
      }
#else
      for (int32_t k = 0; k < 64; ++k) nonzero |= uint64_t(scan[k] != 0) << k;
#endif
      int32_t next = 0;  // the first scan position not yet counted
      while (nonzero != 0) {
        const int32_t k = std::countr_zero(nonzero);
        nonzero &= nonzero - 1;
        run += k - next;
        next = k + 1;
        for (; run >= 16; run -= 16) out.Put(15u << 4, 8);
        if (run > 0) out.Put(uint32_t(run - 1) << 4, 8);
        run = 0;
        const int32_t v = scan[k];
        // The transform never gives more than 1023; a larger value is held there.
        const int32_t magnitude = v < 0 ? (v < -1023 ? 1023 : -v) : (v > 1023 ? 1023 : v);
        const int32_t e = t.bitLength[magnitude];
        const uint32_t bits = v > 0 ? uint32_t(magnitude) : uint32_t(magnitude - (1 << (e - 1)));
        out.Put(uint32_t(e) | bits << 4, 4 + e);
      }
      run += 64 - next;
      for (; run >= 16; run -= 16) out.Put(15u << 4, 8);
    }
  }
  if (run > 0) out.Put(uint32_t(run - 1) << 4, 8);
  return out.Finish();
}

bool DecodeCoefficients(const uint8_t* stream, size_t bytes, int32_t pw, int32_t ph, int32_t* coefficients) {
  BitReader in(stream, bytes);
  // Zeros still owed by the last run token (a run may reach into the next
  // block); each block is cleared first and only its other values written.
  uint32_t pending = 0;
  for (int32_t r = 0; r < ph / 8; ++r) {
    for (int32_t c = 0; c < pw / 8; ++c) {
      int32_t* block = coefficients + size_t(8 * r) * size_t(pw) + size_t(8 * c);
      for (int32_t y = 0; y < 8; ++y) std::memset(block + size_t(y) * size_t(pw), 0, 8 * sizeof(int32_t));
      int32_t k = 0;
      while (k < 64) {
        if (pending > 0) {
          const uint32_t n = pending < uint32_t(64 - k) ? pending : uint32_t(64 - k);
          k += int32_t(n);
          pending -= n;
          continue;
        }
        uint32_t e = 0;
        if (!in.Get(4, &e)) return false;
        if (e == 0) {
          ++k;
          if (!in.Get(4, &pending)) return false;
          continue;
        }
        if (e > uint32_t(kMaxCategory)) return false;
        uint32_t v = 0;
        if (!in.Get(int32_t(e), &v)) return false;
        const uint32_t half = 1u << (e - 1);
        const int32_t z = kZigZag[k++];
        block[size_t(z >> 3) * size_t(pw) + size_t(z & 7)] = v >= half ? int32_t(v) : -int32_t(v + half);
      }
    }
  }
  return true;
}

namespace {}  // namespace

int32_t EncodePlane(const uint8_t* plane, int32_t pw, int32_t ph, uint8_t* stream) {
  int32_t* coefficients = CoefficientScratch(pw, ph);
  for (int32_t by = 0; by < ph; by += 8)
    for (int32_t bx = 0; bx < pw; bx += 8) {
      const size_t at = size_t(by) * size_t(pw) + size_t(bx);
      ForwardDct8x8Fast(plane + at, pw, coefficients + at, pw);
    }
  return EncodeCoefficients(coefficients, pw, ph, stream);
}

bool DecodePlane(const uint8_t* stream, size_t bytes, int32_t pw, int32_t ph, uint8_t* plane) {
  int32_t* coefficients = CoefficientScratch(pw, ph);
  if (!DecodeCoefficients(stream, bytes, pw, ph, coefficients)) return false;
  for (int32_t by = 0; by < ph; by += 8)
    for (int32_t bx = 0; bx < pw; bx += 8) {
      const size_t at = size_t(by) * size_t(pw) + size_t(bx);
      InverseDct8x8Fast(coefficients + at, pw, plane + at, pw);
    }
  return true;
}

bool ParseThumbHeader(const uint8_t* bytes, size_t length, ThumbHeader* h) {
  *h = ThumbHeader();
  if (!bytes || length < size_t(kThumbHeaderBytes) || ReadU32(bytes) != 0) return false;
  const int32_t w = int32_t(ReadU32(bytes + 4)), ht = int32_t(ReadU32(bytes + 8));
  const int32_t pw = int32_t(ReadU32(bytes + 12)), ph = int32_t(ReadU32(bytes + 16));
  if (w < 1 || ht < 1 || w > kThumbMaxSide || ht > kThumbMaxSide) return false;
  if (pw != (w + 7) / 8 * 8 || ph != (ht + 7) / 8 * 8) return false;
  uint64_t total = kThumbHeaderBytes;
  // A plane takes at least one zero-run byte per 16 coefficients: a shorter
  // stream is refused before anything is allocated for it.
  const uint64_t least = uint64_t(pw) * uint64_t(ph) / 16;
  for (int32_t k = 0; k < 3; ++k) {
    h->streamBytes[k] = ReadU32(bytes + 20 + 4 * k);
    if (h->streamBytes[k] < least) return false;
    total += h->streamBytes[k];
  }
  if (total > length) return false;
  h->width = w;
  h->height = ht;
  h->paddedWidth = pw;
  h->paddedHeight = ph;
  return true;
}

void FitIntoBox(int32_t w, int32_t h, int32_t bw, int32_t bh, int32_t* fw, int32_t* fh) {
  *fw = *fh = 0;
  if (w < 1 || h < 1) return;
  const double sx = double(bw) / w, sy = double(bh) / h;
  if (sx >= sy) {
    *fw = static_cast<int32_t>(w * sy);
    *fh = bh;
  } else {
    *fw = bw;
    *fh = static_cast<int32_t>(sx * h);
  }
}

void BlendThumbPixels(const uint8_t* source, uint8_t* background, int32_t w, int32_t h, bool backgroundBottomUp,
                      double opacity) {
  // Opacities outside 0..1 (or none at all) are held to the range.
  const double a = opacity > 0 ? (opacity < 1 ? opacity : 1) : 0;
  for (int32_t y = 0; y < h; ++y) {
    const uint8_t* s = source + size_t(y) * size_t(w) * 4;
    uint8_t* b = background + size_t(backgroundBottomUp ? h - 1 - y : y) * size_t(w) * 4;
    for (int32_t x = 0; x < w; ++x, s += 4, b += 4) {
      const int32_t o = static_cast<int32_t>(s[3] * a);
      for (int32_t c = 0; c < 3; ++c) b[c] = static_cast<uint8_t>((s[c] * o + b[c] * (255 - o)) >> 8);
      b[3] = 0;
    }
  }
}

// ---------------------------------------------------------------- CThumbImage

void CThumbImage::CreateBlank(int32_t w, int32_t h) {
  width = w > 0 ? w : 0;
  height = h > 0 ? h : 0;
  pixels.assign(size_t(width) * size_t(height) * 4, 0);
  for (size_t i = 3; i < pixels.size(); i += 4) pixels[i] = 255;
  compressed.clear();
  storedWidth = storedHeight = 0;
}

void CThumbImage::SetPixels(const uint8_t* source, int32_t w, int32_t h) {
  width = w > 0 ? w : 0;
  height = h > 0 ? h : 0;
  pixels.assign(source, source + size_t(width) * size_t(height) * 4);
  compressed.clear();
  storedWidth = storedHeight = 0;
}

bool CThumbImage::SetFitted(const uint8_t* source, int32_t w, int32_t h, int32_t boxWidth, int32_t boxHeight) {
  int32_t fw = 0, fh = 0;
  FitIntoBox(w, h, boxWidth, boxHeight, &fw, &fh);
  if (!source || fw < 1 || fh < 1) return false;
  std::vector<uint8_t> fitted(size_t(fw) * size_t(fh) * 4);
  ResizeOpaque(source, w, h, fitted.data(), fw, fh);
  width = fw;
  height = fh;
  pixels = std::move(fitted);
  compressed.clear();
  storedWidth = storedHeight = 0;
  return true;
}

void CThumbImage::CopyFrom(const CThumbImage& o) {
  pixels = o.pixels;
  compressed = o.compressed;
  width = o.width;
  height = o.height;
  // The stored size stays that of the form copied: its header's.
  storedWidth = o.storedWidth;
  storedHeight = o.storedHeight;
  background.clear();
  scaled.clear();
  backgroundWidth = backgroundHeight = scaledWidth = scaledHeight = 0;
}

void CThumbImage::FromCompressed(int32_t boxWidth, int32_t boxHeight, const uint8_t* bytes, size_t length) {
  compressed.assign(bytes, bytes + length);
  pixels.clear();
  ThumbHeader h;
  ParseThumbHeader(bytes, length, &h);
  storedWidth = h.width;
  storedHeight = h.height;
  FitIntoBox(h.width, h.height, boxWidth, boxHeight, &width, &height);
}

int32_t CThumbImage::DecodeTo(uint8_t* out) const {
  ThumbHeader h;
  if (!out || !ParseThumbHeader(compressed.data(), compressed.size(), &h)) return 0;
  const size_t planeBytes = size_t(h.paddedWidth) * size_t(h.paddedHeight);
  uint8_t* planes = ByteScratch(planeBytes * 3, 0);
  size_t at = kThumbHeaderBytes;
  for (int32_t k = 0; k < 3; ++k) {
    if (!DecodePlane(compressed.data() + at, h.streamBytes[k], h.paddedWidth, h.paddedHeight,
                     planes + planeBytes * size_t(k)))
      return 0;
    at += h.streamBytes[k];
  }
  for (int32_t y = 0; y < h.height; ++y) {
    uint8_t* d = out + size_t(y) * size_t(h.width) * 4;
    const size_t row = size_t(y) * size_t(h.paddedWidth);
    int32_t x = 0;
#ifdef __SSE2__
    // Sixteen pixels at a time from the three planes' rows.
    const __m128i opaque = _mm_set1_epi8(static_cast<char>(0xFF));
    for (; x + 16 <= h.width; x += 16, d += 64) {
      const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(planes + row + size_t(x)));
      const __m128i g = _mm_loadu_si128(reinterpret_cast<const __m128i*>(planes + planeBytes + row + size_t(x)));
      const __m128i r = _mm_loadu_si128(reinterpret_cast<const __m128i*>(planes + 2 * planeBytes + row + size_t(x)));
      const __m128i bgLo = _mm_unpacklo_epi8(b, g), bgHi = _mm_unpackhi_epi8(b, g);
      const __m128i raLo = _mm_unpacklo_epi8(r, opaque), raHi = _mm_unpackhi_epi8(r, opaque);
      _mm_storeu_si128(reinterpret_cast<__m128i*>(d), _mm_unpacklo_epi16(bgLo, raLo));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(d + 16), _mm_unpackhi_epi16(bgLo, raLo));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(d + 32), _mm_unpacklo_epi16(bgHi, raHi));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(d + 48), _mm_unpackhi_epi16(bgHi, raHi));
    }
#endif
    for (; x < h.width; ++x, d += 4) {
      d[0] = planes[row + size_t(x)];
      d[1] = planes[planeBytes + row + size_t(x)];
      d[2] = planes[2 * planeBytes + row + size_t(x)];
      d[3] = 255;
    }
  }
  return 1;
}

const uint8_t* CThumbImage::GetPixels() {
  if (!pixels.empty()) return pixels.data();
  ThumbHeader h;
  if (width < 1 || height < 1 || !ParseThumbHeader(compressed.data(), compressed.size(), &h)) return nullptr;
  storedWidth = h.width;
  storedHeight = h.height;
  std::vector<uint8_t> decoded(size_t(h.width) * size_t(h.height) * 4);
  if (!DecodeTo(decoded.data())) return nullptr;
  if (width == h.width && height == h.height) {
    pixels = std::move(decoded);
  } else {
    pixels.resize(size_t(width) * size_t(height) * 4);
    ResizeOpaque(decoded.data(), h.width, h.height, pixels.data(), width, height);
  }
  return pixels.data();
}

void CThumbImage::Compress() {
  if (!compressed.empty() || width < 1 || height < 1 || pixels.size() < size_t(width) * size_t(height) * 4) return;
  const int32_t pw = (width + 7) / 8 * 8, ph = (height + 7) / 8 * 8;
  const size_t planeBytes = size_t(pw) * size_t(ph);
  // Room for the longest stream (14 bits a coefficient), for each plane in
  // turn; the writer sets every byte it passes.
  uint8_t* stream = ByteScratch(planeBytes * 4, 1);
  compressed.assign(kThumbHeaderBytes, 0);
  WriteU32(compressed.data() + 4, uint32_t(width));
  WriteU32(compressed.data() + 8, uint32_t(height));
  WriteU32(compressed.data() + 12, uint32_t(pw));
  WriteU32(compressed.data() + 16, uint32_t(ph));
  // The blue, green and red planes, each row and column past the picture
  // repeating its last.
  uint8_t* planes = ByteScratch(planeBytes * 3, 0);
  for (int32_t y = 0; y < ph; ++y) {
    const uint8_t* row = pixels.data() + size_t(y < height ? y : height - 1) * size_t(width) * 4;
    uint8_t* out[3] = {planes + size_t(y) * size_t(pw), planes + planeBytes + size_t(y) * size_t(pw),
                       planes + 2 * planeBytes + size_t(y) * size_t(pw)};
    int32_t x = 0;
#ifdef __SSE2__
    // Sixteen pixels at a time: each channel's bytes shifted down, masked
    // and packed.
    const __m128i low = _mm_set1_epi32(0xFF);
    for (; x + 16 <= width; x += 16) {
      __m128i p[4];
      for (int32_t i = 0; i < 4; ++i) p[i] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + 4 * size_t(x)) + i);
      const __m128i channels[3] = {
          _mm_packus_epi16(_mm_packs_epi32(_mm_and_si128(p[0], low), _mm_and_si128(p[1], low)),
                           _mm_packs_epi32(_mm_and_si128(p[2], low), _mm_and_si128(p[3], low))),
          _mm_packus_epi16(
              _mm_packs_epi32(_mm_and_si128(_mm_srli_epi32(p[0], 8), low), _mm_and_si128(_mm_srli_epi32(p[1], 8), low)),
              _mm_packs_epi32(_mm_and_si128(_mm_srli_epi32(p[2], 8), low),
                              _mm_and_si128(_mm_srli_epi32(p[3], 8), low))),
          _mm_packus_epi16(_mm_packs_epi32(_mm_and_si128(_mm_srli_epi32(p[0], 16), low),
                                           _mm_and_si128(_mm_srli_epi32(p[1], 16), low)),
                           _mm_packs_epi32(_mm_and_si128(_mm_srli_epi32(p[2], 16), low),
                                           _mm_and_si128(_mm_srli_epi32(p[3], 16), low))),
      };
      for (int32_t k = 0; k < 3; ++k) _mm_storeu_si128(reinterpret_cast<__m128i*>(out[k] + x), channels[k]);
    }
#endif
    for (; x < width; ++x)
      for (int32_t k = 0; k < 3; ++k) out[k][x] = row[size_t(x) * 4 + size_t(k)];
    for (int32_t k = 0; k < 3; ++k)
      for (x = width; x < pw; ++x) out[k][x] = out[k][width - 1];
  }
  for (int32_t k = 0; k < 3; ++k) {
    const int32_t bytes = EncodePlane(planes + planeBytes * size_t(k), pw, ph, stream);
    WriteU32(compressed.data() + 20 + 4 * k, uint32_t(bytes));
    compressed.insert(compressed.end(), stream, stream + bytes);
  }
  storedWidth = width;
  storedHeight = height;
}

void CThumbImage::Resize(int32_t w, int32_t h) {
  w = w > 0 ? w : 0;
  h = h > 0 ? h : 0;
  if (w == width && h == height) return;
  if (!pixels.empty()) {
    std::vector<uint8_t> resized(size_t(w) * size_t(h) * 4);
    if (w > 0 && h > 0) ResizeOpaque(pixels.data(), width, height, resized.data(), w, h);
    pixels = std::move(resized);
  }
  width = w;
  height = h;
}

const uint8_t* CThumbImage::DrawingSource(int32_t cx, int32_t cy) {
  const uint8_t* source = GetPixels();
  if (!source || cx < 1 || cy < 1) return nullptr;
  if (cx == width && cy == height) return source;
  if (cx != scaledWidth || cy != scaledHeight || scaled.empty()) {
    scaled.resize(size_t(cx) * size_t(cy) * 4);
    ResizeOpaque(source, width, height, scaled.data(), cx, cy);
    scaledWidth = cx;
    scaledHeight = cy;
  }
  return scaled.data();
}

}  // namespace qx::player
