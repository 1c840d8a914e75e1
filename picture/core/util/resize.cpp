#include "picture/core/util/resize.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <vector>

#include "picture/core/util/resize_rows.h"
#include "picture/core/util/system_info.h"
#include "platform/thread.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace qx::picture {

namespace {

std::atomic<bool> g_allowAvx2{true};

// How one destination pixel of one direction is made from source pixels
// a .. b (positions in 1/4096 of a source pixel).
enum TapKind : uint8_t {
  kCopy,         // source a
  kInterpolate,  // (a x w1 + (a + 1) x w2) >> 8
  kTwoPixels,    // 16-bit (a x w1 + b x w2) times a 16-bit factor, upper half
  kArea,         // the sum of the pixels taken times 65536 / their number, >> 16
};

struct Tap {
  int32_t a = 0, b = 0;
  uint8_t kind = kCopy;
  uint8_t first = 0, last = 0;  // kArea: whether pixels a and b are taken
  uint32_t w1 = 0, w2 = 0;
  uint32_t factor = 0;
};

std::vector<Tap> MakeTaps(int32_t source, int32_t destination, float ratio) {
  std::vector<Tap> taps(static_cast<size_t>(destination));
  const int32_t lastIndex = source - 1;
  if (ratio >= 1.0f) {
    const int64_t step = int64_t(static_cast<int32_t>(256.0f / ratio)) * 16;
    for (int32_t k = 0; k < destination; ++k) {
      Tap& t = taps[size_t(k)];
      const int64_t p = k * step;
      t.a = static_cast<int32_t>(std::min<int64_t>(p >> 12, lastIndex));
      const uint32_t w = static_cast<uint32_t>((p >> 4) & 0xFF);
      if (t.a + 1 > lastIndex) {
        t.kind = kCopy;
      } else {
        t.kind = kInterpolate;
        t.w1 = 256 - w;
        t.w2 = w;
      }
    }
    return taps;
  }
  const int64_t step = static_cast<int64_t>(4096.0f / ratio);
  for (int32_t k = 0; k < destination; ++k) {
    Tap& t = taps[size_t(k)];
    const int64_t start = k * step, end = (k + 1) * step;
    t.a = static_cast<int32_t>(std::min<int64_t>(start >> 12, lastIndex));
    t.b = static_cast<int32_t>(std::min<int64_t>(end >> 12, lastIndex));
    const int64_t ca = (int64_t(t.a) + 1) * 4096 - start;
    const int64_t cb = end - int64_t(t.b) * 4096;
    if (t.b <= t.a) {
      // Only where rounding puts a span past the last pixel: that pixel.
      t.kind = kCopy;
    } else if (t.b == t.a + 1) {
      t.kind = kTwoPixels;
      t.w1 = static_cast<uint32_t>(ca / 32);
      t.w2 = static_cast<uint32_t>(cb / 32);
      const uint32_t sum = t.w1 + t.w2;
      t.factor = sum ? static_cast<uint16_t>(65536 / sum) : 0;
    } else {
      t.kind = kArea;
      t.first = ca >= 2048;
      t.last = cb >= 2048;
      const int64_t count = (t.b - t.a - 1) + t.first + t.last;
      t.factor = static_cast<uint32_t>(65536 / count);
    }
  }
  return taps;
}

// One direction's taps in the single form the row kernels use: pixel k is
//   min(255, ((sum of weight[i] x pixel[from + i], i < count) x factor) >> 16 + plus)
// with the sum cut to 16 bits where the rule says so (the two-pixel rule).
// Every kind maps onto it exactly: a copy is weight 256 and factor 256
// (x 65536 >> 16), interpolation is weights w1, w2 and factor 256 (x 256 >>
// 16 is >> 8), area averaging weight 1 over the pixels taken and its
// factor, or weight and factor 256 when it takes one pixel (65536 does not
// fit 16 bits). Zero weights at either end are left out.
struct Line {
  int32_t span = 1;  // the most weights a tap has; each tap's row of weights is this long
  std::vector<int32_t> from, count;
  std::vector<uint16_t> weights, factor;
  std::vector<uint8_t> plus, wrap;
  // Every sum stays below 65536 (or is cut to 16 bits by the rule), so
  // 16-bit lanes give the rule's bytes.
  bool narrow = true;
  // Each destination pixel is source pixel k as it is.
  bool identity = true;
};

// Zero weights at either end of a tap are left out (one is kept); returns
// how many were dropped at the start.
template <typename Weight>
int32_t DropZeroEnds(std::vector<Weight>* weights) {
  std::vector<Weight>& w = *weights;
  size_t lead = 0;
  while (lead + 1 < w.size() && w[lead] == 0) ++lead;
  while (w.size() > lead + 1 && w.back() == 0) w.pop_back();
  w.erase(w.begin(), w.begin() + ptrdiff_t(lead));
  return int32_t(lead);
}

Line Weigh(const std::vector<Tap>& taps, uint32_t twoPlus, uint32_t areaPlus) {
  const size_t n = taps.size();
  // Every tap's weights one after another (start of tap k at start[k]).
  std::vector<uint16_t> all;
  std::vector<size_t> start(n);
  std::vector<uint16_t> w;
  Line line;
  line.from.resize(n);
  line.count.resize(n);
  line.factor.resize(n);
  line.plus.resize(n);
  line.wrap.resize(n);
  for (size_t k = 0; k < n; ++k) {
    const Tap& t = taps[k];
    int32_t from = t.a;
    switch (t.kind) {
      case kCopy:
        w = {256};
        line.factor[k] = 256;
        break;
      case kInterpolate:
        w = {static_cast<uint16_t>(t.w1), static_cast<uint16_t>(t.w2)};
        line.factor[k] = 256;
        break;
      case kTwoPixels:
        w = {static_cast<uint16_t>(t.w1), static_cast<uint16_t>(t.w2)};
        line.factor[k] = static_cast<uint16_t>(t.factor);
        line.plus[k] = static_cast<uint8_t>(twoPlus);
        line.wrap[k] = 1;
        break;
      default: {
        from = t.first ? t.a : t.a + 1;
        const int32_t to = t.last ? t.b : t.b - 1;
        if (to == from) {
          w = {256};
          line.factor[k] = 256;
        } else {
          w.assign(size_t(to - from + 1), 1);
          line.factor[k] = static_cast<uint16_t>(t.factor);
        }
        line.plus[k] = static_cast<uint8_t>(areaPlus);
        break;
      }
    }
    line.from[k] = from + DropZeroEnds(&w);
    line.count[k] = int32_t(w.size());
    line.span = std::max(line.span, line.count[k]);
    uint32_t total = 0;
    for (uint16_t v : w) total += v;
    if (!line.wrap[k] && total > 257) line.narrow = false;
    if (line.from[k] != int32_t(k) || w.size() != 1 || w[0] != 256 || line.factor[k] != 256 || line.plus[k])
      line.identity = false;
    start[k] = all.size();
    all.insert(all.end(), w.begin(), w.end());
  }
  line.weights.assign(n * size_t(line.span), 0);
  for (size_t k = 0; k < n; ++k)
    std::copy_n(all.begin() + ptrdiff_t(start[k]), line.count[k], line.weights.begin() + ptrdiff_t(k * line.span));
  return line;
}

inline uint8_t Finish(uint64_t sum, const Line& line, size_t k) {
  if (line.wrap[k]) sum &= 0xFFFF;
  const uint64_t v = ((sum * line.factor[k]) >> 16) + line.plus[k];
  return static_cast<uint8_t>(v > 255 ? 255 : v);
}

// Destination pixels first .. end - 1 of one row, one byte at a time,
// written to out from its pixel first - shift on.
void AcrossRowScalar(const Line& line, const uint8_t* s, uint8_t* out, int32_t first, int32_t end, int32_t shift = 0) {
  for (int32_t k = first; k < end; ++k) {
    const uint16_t* w = line.weights.data() + size_t(k) * size_t(line.span);
    const uint8_t* p = s + size_t(line.from[size_t(k)]) * 4;
    for (int c = 0; c < 4; ++c) {
      uint64_t sum = 0;
      for (int32_t i = 0; i < line.count[size_t(k)]; ++i) sum += uint64_t(w[i]) * p[size_t(i) * 4 + c];
      out[size_t(k - shift) * 4 + c] = Finish(sum, line, size_t(k));
    }
  }
}

// Bytes first .. end - 1 of destination row k from its rows.
void DownRowScalar(const Line& line, size_t k, const uint8_t* const* rows, uint8_t* out, size_t first, size_t end) {
  const uint16_t* w = line.weights.data() + k * size_t(line.span);
  for (size_t x = first; x < end; ++x) {
    uint64_t sum = 0;
    for (int32_t i = 0; i < line.count[k]; ++i) sum += uint64_t(w[i]) * rows[i][x];
    out[x] = Finish(sum, line, k);
  }
}

#if defined(__SSE2__)
bool MakeAcrossTable(const Line& line, int32_t sourceWidth, AcrossTable* table) {
  const int32_t n = (line.span + 1) & ~1;
  if (!line.narrow || n > sourceWidth) return false;
  const size_t taps = line.from.size();
  table->n = n;
  table->from.resize(taps);
  table->weights.assign(taps * size_t(n) * 4, 0);
  table->factor.resize(taps * 4);
  table->plus.resize(taps * 4);
  table->ones = true;
  for (size_t k = 0; k < taps; ++k) {
    const int32_t back = std::max(0, line.from[k] + n - sourceWidth);
    if (line.count[k] != n) table->ones = false;
    table->from[k] = line.from[k] - back;
    for (int32_t i = 0; i < line.count[k]; ++i) {
      const uint16_t w = line.weights[k * size_t(line.span) + size_t(i)];
      if (w != 1) table->ones = false;
      for (int c = 0; c < 4; ++c) table->weights[(k * size_t(n) + size_t(back + i)) * 4 + size_t(c)] = w;
    }
    for (int c = 0; c < 4; ++c) {
      table->factor[k * 4 + size_t(c)] = line.factor[k];
      table->plus[k * 4 + size_t(c)] = line.plus[k];
    }
  }
  if (n >= 4 && !table->ones) {
    table->masks = std::all_of(table->weights.begin(), table->weights.end(), [](uint16_t w) { return w <= 1; });
    if (table->masks) {
      table->maskWeights.resize(table->weights.size());
      std::transform(table->weights.begin(), table->weights.end(), table->maskWeights.begin(),
                     [](uint16_t w) { return static_cast<uint16_t>(w ? 0xFFFF : 0); });
    }
  }
  // Interpolating taps from the start of the row (up to those moved back at
  // its end, which weigh the second pixel 256).
  if (n == 2) {
    table->lerp.resize(taps * 4);
    while (size_t(table->lerpTaps) < taps) {
      const size_t k = size_t(table->lerpTaps);
      const uint16_t w1 = table->weights[k * 8], w2 = table->weights[k * 8 + 4];
      if (w1 + w2 != 256 || w2 >= 256 || line.factor[k] != 256 || line.plus[k] != 0) break;
      std::fill_n(table->lerp.begin() + ptrdiff_t(k * 4), 4, static_cast<uint16_t>(w2 << 7));
      ++table->lerpTaps;
    }
  }
  return true;
}

// How far ahead of the taps the horizontal kernels ask for the source row.
constexpr size_t kAhead = 4096;

// Unsigned 16-bit lanes capped at 255.
inline __m128i Cap255(__m128i x) {
  const __m128i high = _mm_set1_epi16(static_cast<short>(0xFF00));
  return _mm_subs_epu16(_mm_adds_epu16(x, high), high);
}

// The weighted sums of one tap's n pixels as two partial pixels (lanes 0-3
// and 4-7), wrapping at 16 bits.
template <int32_t kN, bool kOnes>
inline __m128i Gather(const uint8_t* p, const uint16_t* w, int32_t n) {
  if (kN) n = kN;
  const __m128i zero = _mm_setzero_si128();
  __m128i acc = zero;
  int32_t i = 0;
  for (; i + 4 <= n; i += 4) {
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + size_t(i) * 4));
    const __m128i* wi = reinterpret_cast<const __m128i*>(w + size_t(i) * 4);
    __m128i lo = _mm_unpacklo_epi8(x, zero), hi = _mm_unpackhi_epi8(x, zero);
    if (!kOnes) {
      lo = _mm_mullo_epi16(lo, _mm_loadu_si128(wi));
      hi = _mm_mullo_epi16(hi, _mm_loadu_si128(wi + 1));
    }
    acc = _mm_add_epi16(acc, _mm_add_epi16(lo, hi));
  }
  if (i < n) {
    __m128i x = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p + size_t(i) * 4)), zero);
    if (!kOnes) x = _mm_mullo_epi16(x, _mm_loadu_si128(reinterpret_cast<const __m128i*>(w + size_t(i) * 4)));
    acc = _mm_add_epi16(acc, x);
  }
  return acc;
}

inline __m128i Scale(__m128i sums, const uint16_t* factor, const uint16_t* plus) {
  const __m128i f = _mm_loadu_si128(reinterpret_cast<const __m128i*>(factor));
  const __m128i p = _mm_loadu_si128(reinterpret_cast<const __m128i*>(plus));
  return Cap255(_mm_adds_epu16(_mm_mulhi_epu16(sums, f), p));
}

template <int32_t kN, bool kOnes>
void AcrossRowSse2(const AcrossView& t, const uint8_t* s, uint8_t* out, int32_t dw) {
  // Kept in locals: the stores through `out` could alias the view.
  const int32_t n = t.n;
  const int32_t* from = t.from;
  const uint16_t *weights = t.weights, *factor = t.factor, *plus = t.plus;
  const size_t stride = size_t(n) * 4;
  int32_t k = 0;
  const uint8_t* ahead = s + kAhead;
  for (; k + 4 <= dw; k += 4) {
    // The row is read a little ahead of the taps, a cache line at a time.
    for (const uint8_t* end = s + size_t(from[size_t(k) + 3]) * 4 + kAhead; ahead < end; ahead += 64)
      _mm_prefetch(reinterpret_cast<const char*>(ahead), _MM_HINT_T0);
    const uint16_t* w = weights + size_t(k) * stride;
    const __m128i v0 = Gather<kN, kOnes>(s + size_t(from[size_t(k)]) * 4, w, n);
    const __m128i v1 = Gather<kN, kOnes>(s + size_t(from[size_t(k) + 1]) * 4, w + stride, n);
    const __m128i v2 = Gather<kN, kOnes>(s + size_t(from[size_t(k) + 2]) * 4, w + 2 * stride, n);
    const __m128i v3 = Gather<kN, kOnes>(s + size_t(from[size_t(k) + 3]) * 4, w + 3 * stride, n);
    const __m128i s01 = _mm_add_epi16(_mm_unpacklo_epi64(v0, v1), _mm_unpackhi_epi64(v0, v1));
    const __m128i s23 = _mm_add_epi16(_mm_unpacklo_epi64(v2, v3), _mm_unpackhi_epi64(v2, v3));
    const __m128i r01 = Scale(s01, factor + size_t(k) * 4, plus + size_t(k) * 4);
    const __m128i r23 = Scale(s23, factor + size_t(k) * 4 + 8, plus + size_t(k) * 4 + 8);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + size_t(k) * 4), _mm_packus_epi16(r01, r23));
  }
  for (; k < dw; ++k) {
    const __m128i v = Gather<kN, kOnes>(s + size_t(from[size_t(k)]) * 4, weights + size_t(k) * stride, n);
    const __m128i sum = _mm_add_epi16(v, _mm_srli_si128(v, 8));
    const __m128i f = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(factor + size_t(k) * 4));
    const __m128i p = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(plus + size_t(k) * 4));
    const __m128i r = Cap255(_mm_adds_epu16(_mm_mulhi_epu16(sum, f), p));
    const uint32_t bytes = static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_packus_epi16(r, r)));
    std::memcpy(out + size_t(k) * 4, &bytes, 4);
  }
}

template <bool kOnes>
AcrossRowFn PickAcrossRowSse2(int32_t n) {
  switch (n) {
    case 2: return AcrossRowSse2<2, kOnes>;
    case 4: return AcrossRowSse2<4, kOnes>;
    case 6: return AcrossRowSse2<6, kOnes>;
    case 8: return AcrossRowSse2<8, kOnes>;
    default: return AcrossRowSse2<0, kOnes>;
  }
}

// The vertical pass 16 bytes at a time, as DownRowAvx2.
size_t DownRowSse2(const DownTap& tap, uint8_t* out, size_t first, size_t bytes) {
  const __m128i zero = _mm_setzero_si128();
  const __m128i f = _mm_set1_epi16(static_cast<short>(tap.factor));
  const __m128i p = _mm_set1_epi16(static_cast<short>(tap.plus));
  size_t x = first;
  if (tap.lerp) {
    // (b - a) x 2 times lerp x 128, upper half: (b - a) x lerp >> 8, floored.
    const __m128i w = _mm_set1_epi16(static_cast<short>(tap.lerp << 7));
    for (; x + 16 <= bytes; x += 16) {
      const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(tap.rows[0] + x));
      const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(tap.rows[1] + x));
      const __m128i alo = _mm_unpacklo_epi8(a, zero), ahi = _mm_unpackhi_epi8(a, zero);
      const __m128i dlo = _mm_slli_epi16(_mm_sub_epi16(_mm_unpacklo_epi8(b, zero), alo), 1);
      const __m128i dhi = _mm_slli_epi16(_mm_sub_epi16(_mm_unpackhi_epi8(b, zero), ahi), 1);
      const __m128i lo = _mm_add_epi16(alo, _mm_mulhi_epi16(dlo, w));
      const __m128i hi = _mm_add_epi16(ahi, _mm_mulhi_epi16(dhi, w));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out + x), _mm_packus_epi16(lo, hi));
    }
    return x;
  }
  for (; x + 16 <= bytes; x += 16) {
    __m128i lo = zero, hi = zero;
    for (int32_t i = 0; i < tap.count; ++i) {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(tap.rows[i] + x));
      __m128i l = _mm_unpacklo_epi8(v, zero), h = _mm_unpackhi_epi8(v, zero);
      if (!tap.ones) {
        const __m128i w = _mm_loadu_si128(reinterpret_cast<const __m128i*>(tap.weights + size_t(i) * 16));
        l = _mm_mullo_epi16(l, w);
        h = _mm_mullo_epi16(h, w);
      }
      lo = _mm_add_epi16(lo, l);
      hi = _mm_add_epi16(hi, h);
    }
    lo = Cap255(_mm_adds_epu16(_mm_mulhi_epu16(lo, f), p));
    hi = Cap255(_mm_adds_epu16(_mm_mulhi_epu16(hi, f), p));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + x), _mm_packus_epi16(lo, hi));
  }
  return x;
}
#endif

// What one band keeps while it works: the source row in each ring slot,
// the rows a tap takes and their weights.
struct Scratch {
  std::vector<int32_t> held;
  std::vector<const uint8_t*> at;  // where the row held in each slot is: the slot, or a destination row
  std::vector<const uint8_t*> rows;
#if defined(__SSE2__)
  std::vector<uint16_t> weights;  // sixteen lanes of each
#endif
};

// The tables of one resample, kept by the calling thread for its next call
// of the same sizes (a redraw makes the same ones each time).
struct Tables {
  int32_t sw = 0, sh = 0, dw = 0, dh = 0;
  float ratioX = 0, ratioY = 0;
  uint32_t acrossTwoPlus = 0;
  Line across, down;
#if defined(__SSE2__)
  AcrossTable acrossTable;
  bool hasAcrossTable = false;
#endif
};

std::shared_ptr<const Tables> GetTables(int32_t sw, int32_t sh, int32_t dw, int32_t dh, float ratioX, float ratioY,
                                        uint32_t acrossTwoPlus) {
  thread_local std::shared_ptr<const Tables> last;
  const Tables* l = last.get();
  if (l && l->sw == sw && l->sh == sh && l->dw == dw && l->dh == dh && l->ratioX == ratioX && l->ratioY == ratioY &&
      l->acrossTwoPlus == acrossTwoPlus)
    return last;
  auto t = std::make_shared<Tables>();
  t->sw = sw;
  t->sh = sh;
  t->dw = dw;
  t->dh = dh;
  t->ratioX = ratioX;
  t->ratioY = ratioY;
  t->acrossTwoPlus = acrossTwoPlus;
  t->across = Weigh(MakeTaps(sw, dw, ratioX), acrossTwoPlus, 0);
  t->down = Weigh(MakeTaps(sh, dh, ratioY), 1, 1);
#if defined(__SSE2__)
  t->hasAcrossTable = MakeAcrossTable(t->across, sw, &t->acrossTable);
#endif
  last = t;
  return last;
}

// The exact-average mode's weights of one direction: destination pixel k
// is the sum of weight[i] x pixel[from + i] over the tap's pixels divided
// by their total, rounded to nearest once both directions are summed. The
// spans and the half-coverage rule are the taps' own: an area tap weighs
// each pixel it takes 1, a two-pixel tap its two coverages (in 1/128 of a
// pixel), an interpolating tap w1 and w2 out of 256, a copy 1.
struct ExactLine {
  int32_t span = 1;
  std::vector<int32_t> from, count;
  std::vector<uint32_t> weights;  // span a tap
  std::vector<uint32_t> total;
  uint32_t most = 1;  // the largest total
  bool ones = true;   // every weight is 1
};

ExactLine WeighExact(const std::vector<Tap>& taps) {
  const size_t n = taps.size();
  ExactLine line;
  line.from.resize(n);
  line.count.resize(n);
  line.total.resize(n);
  std::vector<std::vector<uint32_t>> all(n);
  for (size_t k = 0; k < n; ++k) {
    const Tap& t = taps[k];
    std::vector<uint32_t>& w = all[k];
    int32_t from = t.a;
    switch (t.kind) {
      case kCopy: w = {1}; break;
      case kInterpolate: w = {t.w1, t.w2}; break;
      case kTwoPixels:
        w = {t.w1, t.w2};
        if (t.w1 + t.w2 == 0) w = {1, 1};
        break;
      default: {
        from = t.first ? t.a : t.a + 1;
        const int32_t to = t.last ? t.b : t.b - 1;
        w.assign(size_t(std::max(to - from + 1, 1)), 1);
        break;
      }
    }
    line.from[k] = from + DropZeroEnds(&w);
    line.count[k] = int32_t(w.size());
    line.span = std::max(line.span, line.count[k]);
    uint32_t total = 0;
    for (uint32_t v : w) {
      total += v;
      if (v != 1) line.ones = false;
    }
    line.total[k] = total;
    line.most = std::max(line.most, total);
  }
  line.weights.assign(n * size_t(line.span), 0);
  for (size_t k = 0; k < n; ++k)
    std::copy(all[k].begin(), all[k].end(), line.weights.begin() + ptrdiff_t(k * line.span));
  return line;
}

struct ExactTables {
  ExactLine across, down;
};

// One band's rows of horizontal sums: the source row each slot holds.
struct ExactScratch {
  std::vector<uint32_t> ring;
  std::vector<int32_t> held;
  std::vector<const uint32_t*> rows;
  std::vector<uint64_t> sums;
};

struct Job {
  // Source: rows of `stride` pixels, the picture at `source`.
  const uint32_t* source;
  int64_t stride;
  int32_t sw, sh;
  // Destination: the dw x dh pixels made, rows `dstride` pixels apart,
  // from pixel (ox, oy) of the whole destination.
  uint32_t* destination;
  int64_t dstride;
  int32_t dw, dh;
  int32_t ox = 0, oy = 0;
  // Alpha 255 put into every row made (see ResizeTarget::opaqueSource).
  bool setAlpha = false;
  std::shared_ptr<const Tables> tables;
  const Line* across = nullptr;
  const Line* down = nullptr;
  std::vector<int32_t> nearestRows, nearestColumns;
#if defined(__SSE2__)
  AcrossView acrossView{};
  AcrossRowFn acrossRow = nullptr;  // null: AcrossRowScalar
  bool avx2 = false;
#endif
  // Each band's ring: ringRows rows of pitch bytes (none when the
  // horizontal pass leaves the rows as they are).
  size_t ringRows = 0, pitch = 0;
  uint8_t* ring = nullptr;
  std::vector<Scratch> scratch;
  // The exact-average mode's weights and each band's rows of sums.
  const ExactTables* exact = nullptr;
  std::vector<ExactScratch> exactScratch;
  // The rows are taken in runs of runRows by whoever works on the job.
  void (*rowsFn)(Job& j, int32_t band, int64_t first, int64_t count) = nullptr;
  int64_t runRows = 0;
  std::atomic<int64_t> nextRun{0};
};

// Destination rows as they are (same size).
void CopyRows(Job& j, int32_t, int64_t first, int64_t count) {
  for (int64_t y = first; y < first + count; ++y)
    std::memcpy(j.destination + y * j.dstride, j.source + (y + j.oy) * j.stride + j.ox, size_t(j.dw) * 4);
}

void NearestRows(Job& j, int32_t, int64_t first, int64_t count) {
  for (int64_t y = first; y < first + count; ++y) {
    uint32_t* d = j.destination + y * j.dstride;
    // An enlarged row repeats the one above it: copied from there.
    if (y > first && j.nearestRows[size_t(y)] == j.nearestRows[size_t(y) - 1]) {
      std::memcpy(d, d - j.dstride, size_t(j.dw) * 4);
      continue;
    }
    const uint32_t* s = j.source + int64_t(j.nearestRows[size_t(y)]) * j.stride;
    const int32_t* column = j.nearestColumns.data();
    for (int32_t x = 0; x < j.dw; ++x) d[x] = s[column[x]];
  }
}

void AcrossRow(const Job& j, int32_t y, uint8_t* out) {
  const uint8_t* s = reinterpret_cast<const uint8_t*>(j.source + y * j.stride);
  if (j.ox) {
    // A window: the taps of its columns, written from its first.
    AcrossRowScalar(*j.across, s, out, j.ox, j.ox + j.dw, j.ox);
    return;
  }
#if defined(__SSE2__)
  if (j.acrossRow) {
    j.acrossRow(j.acrossView, s, out, j.dw);
    return;
  }
#endif
  AcrossRowScalar(*j.across, s, out, 0, j.dw);
}

// Destination rows first .. first + count - 1 on the given worker. The
// horizontal pass of the source rows they take is kept in the worker's ring
// of as many rows as a tap takes at most; the taps move down the source, so
// a row once passed is not needed again.
void ResampleRows(Job& j, int32_t band, int64_t first, int64_t count) {
  const Line& down = *j.down;
  const size_t bytes = size_t(j.dw) * 4;
  const size_t ringRows = j.ringRows, pitch = j.pitch;
  Scratch& scratch = j.scratch[size_t(band)];
  uint8_t* base = j.ring + size_t(band) * ringRows * pitch;
  std::vector<int32_t>& held = scratch.held;
  std::vector<const uint8_t*>& at = scratch.at;
  std::vector<const uint8_t*>& rows = scratch.rows;
#if defined(__SSE2__)
  uint16_t* weights = scratch.weights.data();
#endif
  for (int64_t k = first; k < first + count; ++k) {
    uint32_t* row = j.destination + k * j.dstride;
    // Each way out of the row's body (continue) ends it here.
    do {
      const size_t tap = size_t(k + j.oy);
      uint8_t* out = reinterpret_cast<uint8_t*>(row);
      const int32_t from = down.from[tap], taken = down.count[tap];
      const uint16_t* w = down.weights.data() + tap * size_t(down.span);
      const bool same = taken == 1 && w[0] == 256 && down.factor[tap] == 256 && down.plus[tap] == 0;
      if (same && !j.across->identity && held[size_t(from) % ringRows] != from) {
        // A row taken as it is goes straight to the destination; when the
        // next destination row takes it too, it is read from there.
        AcrossRow(j, from, out);
        const bool next =
            k + 1 < first + count && down.from[tap + 1] <= from && from < down.from[tap + 1] + down.count[tap + 1];
        if (next) {
          held[size_t(from) % ringRows] = from;
          at[size_t(from) % ringRows] = out;
        }
        continue;
      }
      for (int32_t i = 0; i < taken; ++i) {
        const int32_t y = from + i;
        if (j.across->identity) {
          rows[size_t(i)] = reinterpret_cast<const uint8_t*>(j.source + y * j.stride + j.ox);
          continue;
        }
        const size_t slot = size_t(y) % ringRows;
        if (held[slot] != y) {
          uint8_t* ringRow = base + slot * pitch;
          AcrossRow(j, y, ringRow);
          held[slot] = y;
          at[slot] = ringRow;
        }
        rows[size_t(i)] = at[slot];
      }
      if (same) {
        std::memcpy(out, rows[0], bytes);
        continue;
      }
#if defined(__SSE2__)
      if (down.narrow) {
        bool ones = true;
        for (int32_t i = 0; i < taken; ++i) {
          std::fill_n(weights + size_t(i) * 16, 16, w[i]);
          ones = ones && w[i] == 1;
        }
        DownTap t{rows.data(), taken, weights, ones, down.factor[tap], down.plus[tap]};
        if (taken == 2 && w[0] + w[1] == 256 && w[1] < 256 && t.factor == 256 && t.plus == 0) t.lerp = w[1];
        size_t x = 0;
        if (j.avx2) x = DownRowAvx2(t, out, x, bytes);
        x = DownRowSse2(t, out, x, bytes);
        DownRowScalar(down, tap, rows.data(), out, x, bytes);
        continue;
      }
#endif
      DownRowScalar(down, tap, rows.data(), out, 0, bytes);
    } while (false);
    if (j.setAlpha)
      for (int32_t x = 0; x < j.dw; ++x) row[x] |= 0xff000000u;
  }
}

// The horizontal sums of source row y for destination columns ox .. ox + dw - 1.
void ExactAcross(const Job& j, int32_t y, uint32_t* out) {
  const ExactLine& line = j.exact->across;
  const uint8_t* s = reinterpret_cast<const uint8_t*>(j.source + y * j.stride);
  for (int32_t x = 0; x < j.dw; ++x) {
    const size_t k = size_t(x + j.ox);
    const uint8_t* p = s + size_t(line.from[k]) * 4;
    const int32_t n = line.count[k];
    uint32_t b = 0, g = 0, r = 0, a = 0;
    if (line.ones) {
      for (int32_t i = 0; i < n; ++i, p += 4) {
        b += p[0];
        g += p[1];
        r += p[2];
        a += p[3];
      }
    } else {
      const uint32_t* w = line.weights.data() + k * size_t(line.span);
      for (int32_t i = 0; i < n; ++i, p += 4) {
        b += w[i] * p[0];
        g += w[i] * p[1];
        r += w[i] * p[2];
        a += w[i] * p[3];
      }
    }
    uint32_t* o = out + size_t(x) * 4;
    o[0] = b;
    o[1] = g;
    o[2] = r;
    o[3] = a;
  }
}

void ExactRows(Job& j, int32_t band, int64_t first, int64_t count) {
  const ExactLine& across = j.exact->across;
  const ExactLine& down = j.exact->down;
  ExactScratch& scratch = j.exactScratch[size_t(band)];
  const size_t ringRows = scratch.held.size(), width = size_t(j.dw) * 4;
  // Sums up to 255 x the largest totals fit 32 bits on most calls.
  const bool narrow = uint64_t(255) * across.most * down.most < (uint64_t(1) << 32);
  for (int64_t k = first; k < first + count; ++k) {
    const size_t tap = size_t(k + j.oy);
    const int32_t from = down.from[tap], taken = down.count[tap];
    const uint32_t* w = down.weights.data() + tap * size_t(down.span);
    for (int32_t i = 0; i < taken; ++i) {
      const int32_t y = from + i;
      const size_t slot = size_t(y) % ringRows;
      uint32_t* row = scratch.ring.data() + slot * width;
      if (scratch.held[slot] != y) {
        ExactAcross(j, y, row);
        scratch.held[slot] = y;
      }
      scratch.rows[size_t(i)] = row;
    }
    uint8_t* out = reinterpret_cast<uint8_t*>(j.destination + k * j.dstride);
    const uint32_t totalY = down.total[tap];
    if (narrow) {
      for (int32_t x = 0; x < j.dw; ++x) {
        const uint32_t t = across.total[size_t(x + j.ox)] * totalY, half = t / 2;
        for (size_t c = size_t(x) * 4; c < size_t(x) * 4 + 4; ++c) {
          uint32_t sum = 0;
          for (int32_t i = 0; i < taken; ++i) sum += w[i] * scratch.rows[size_t(i)][c];
          out[c] = static_cast<uint8_t>((sum + half) / t);
        }
      }
    } else {
      for (int32_t x = 0; x < j.dw; ++x) {
        const uint64_t t = uint64_t(across.total[size_t(x + j.ox)]) * totalY, half = t / 2;
        for (size_t c = size_t(x) * 4; c < size_t(x) * 4 + 4; ++c) {
          uint64_t sum = 0;
          for (int32_t i = 0; i < taken; ++i) sum += uint64_t(w[i]) * scratch.rows[size_t(i)][c];
          out[c] = static_cast<uint8_t>((sum + half) / t);
        }
      }
    }
  }
}

// A worker takes the next run of destination rows until none is left, so
// a thread that gets less of the processor does less of the picture.
void Work(Job& j, int32_t band) {
  for (;;) {
    const int64_t run = j.nextRun.fetch_add(1, std::memory_order_relaxed);
    const int64_t first = run * j.runRows;
    if (first >= j.dh) return;
    j.rowsFn(j, band, first, std::min<int64_t>(j.runRows, j.dh - first));
  }
}

// The resampler's helper threads: started the first time they are wanted
// and kept, parked between calls (a redraw would otherwise pay for starting
// them each time). A call hands its job to as many as it wants and works on
// it itself; a helper that wakes only after every run is taken joins no
// more, and the call waits only for the helpers that took part. One call
// at a time has them; another one meanwhile works alone, which gives the
// same result.
struct Helpers {
  std::mutex busy;  // held by the call that has the helpers
  std::mutex lock;  // the fields below
  std::condition_variable wake, idle;
  Job* job = nullptr;
  int32_t wanted = 0, joined = 0, active = 0, started = 0;
  std::vector<std::unique_ptr<Thread>> threads;
};

Helpers& TheHelpers() {
  // Never destroyed: the helpers stay parked until the process ends.
  static Helpers* helpers = new Helpers;
  return *helpers;
}

uint32_t HelperThread(void* arg) {
  Helpers& h = *static_cast<Helpers*>(arg);
  std::unique_lock<std::mutex> lock(h.lock);
  for (;;) {
    h.wake.wait(lock, [&] { return h.job && h.joined < h.wanted; });
    Job* job = h.job;
    const int32_t band = ++h.joined;  // the caller works as band 0
    ++h.active;
    lock.unlock();
    Work(*job, band);
    lock.lock();
    if (--h.active == 0) h.idle.notify_all();
  }
}

// The workers a job of runs is worth on `threads` threads: each band's
// scratch is made for these before the run.
int32_t Workers(const Job& j, int32_t threads) {
  const int64_t runs = (int64_t(j.dh) + j.runRows - 1) / j.runRows;
  return int32_t(std::min<int64_t>(threads, runs));
}

// Runs the job's rows on the caller and workers - 1 helpers.
void RunRows(Job& j, int32_t workers) {
  if (workers <= 1) {
    Work(j, 0);
    return;
  }
  Helpers& h = TheHelpers();
  std::unique_lock<std::mutex> busy(h.busy, std::try_to_lock);
  if (!busy.owns_lock()) {
    Work(j, 0);
    return;
  }
  {
    std::lock_guard<std::mutex> lock(h.lock);
    while (h.started < workers - 1) {
      auto thread = std::make_unique<Thread>();
      if (!thread->Start(HelperThread, &h)) break;
      h.threads.push_back(std::move(thread));
      ++h.started;
    }
    h.job = &j;
    h.wanted = std::min(workers - 1, h.started);
    h.joined = 0;
  }
  h.wake.notify_all();
  Work(j, 0);
  std::unique_lock<std::mutex> lock(h.lock);
  h.job = nullptr;  // every run is taken: nobody joins from here on
  h.idle.wait(lock, [&] { return h.active == 0; });
}

// Runs of rows, about eight a worker, taken in turn by the workers.
void SetRuns(Job& j, int32_t threads) {
  j.runRows = std::max<int64_t>(4, (int64_t(j.dh) + int64_t(threads) * 8 - 1) / (int64_t(threads) * 8));
}

// The whole destination is dw x dh; the target's part of it is made.
int32_t Resample(int32_t threads, const uint32_t* source, int64_t stride, int32_t sw, int32_t sh, int32_t fullWidth,
                 int32_t fullHeight, const ResizeTarget& target, float ratioX, float ratioY, bool nearest,
                 uint32_t acrossTwoPlus, bool exact = false) {
  Job j{};
  j.source = source;
  j.stride = stride;
  j.sw = sw;
  j.sh = sh;
  j.destination = target.pixels;
  j.dstride = target.stride;
  if (target.originX < 0 || target.originY < 0) return 0;
  j.ox = target.originX;
  j.oy = target.originY;
  const int32_t dw = int32_t(std::min<int64_t>(target.width, int64_t(fullWidth) - j.ox));
  const int32_t dh = int32_t(std::min<int64_t>(target.height, int64_t(fullHeight) - j.oy));
  j.dw = dw;
  j.dh = dh;
  if (dw < 1 || dh < 1) return 1;
  threads = std::clamp(threads, 1, kMaxResizeThreads);
  try {
    SetRuns(j, threads);
    if (sw == fullWidth && sh == fullHeight) {
      j.rowsFn = CopyRows;
      RunRows(j, Workers(j, threads));
      return 1;
    }
    if (nearest) {
      const int64_t rowStep = static_cast<int64_t>(4096.0f / ratioY);
      const int64_t columnStep = static_cast<int64_t>(4096.0f / ratioX);
      j.nearestRows.resize(size_t(dh));
      j.nearestColumns.resize(size_t(dw));
      for (int32_t y = 0; y < dh; ++y)
        j.nearestRows[size_t(y)] =
            static_cast<int32_t>(std::min<int64_t>(((int64_t(y) + j.oy) * rowStep) >> 12, sh - 1));
      for (int32_t x = 0; x < dw; ++x)
        j.nearestColumns[size_t(x)] =
            static_cast<int32_t>(std::min<int64_t>(((int64_t(x) + j.ox) * columnStep) >> 12, sw - 1));
      j.rowsFn = NearestRows;
      RunRows(j, Workers(j, threads));
      return 1;
    }
    if (exact) {
      ExactTables tables;
      tables.across = WeighExact(MakeTaps(sw, fullWidth, ratioX));
      tables.down = WeighExact(MakeTaps(sh, fullHeight, ratioY));
      j.exact = &tables;
      j.rowsFn = ExactRows;
      const int32_t bands = Workers(j, threads);
      j.exactScratch.resize(size_t(bands));
      for (ExactScratch& e : j.exactScratch) {
        e.ring.resize(size_t(tables.down.span) * size_t(dw) * 4);
        e.held.assign(size_t(tables.down.span), -1);
        e.rows.resize(size_t(tables.down.span));
      }
      RunRows(j, bands);
      return 1;
    }
    // Interpolation and copies keep an alpha of 255; area sums may not.
    j.setAlpha = target.opaqueSource && (ratioX < 1.0f || ratioY < 1.0f);
    j.tables = GetTables(sw, sh, fullWidth, fullHeight, ratioX, ratioY, acrossTwoPlus);
    j.across = &j.tables->across;
    j.down = &j.tables->down;
#if defined(__SSE2__)
    j.avx2 = g_allowAvx2.load(std::memory_order_relaxed) && HasAvx2();
    if (j.tables->hasAcrossTable) {
      const AcrossTable& t = j.tables->acrossTable;
      j.acrossView = {t.n, t.from.data(), t.weights.data(), t.factor.data(), t.plus.data(), t.lerpTaps, t.lerp.data()};
      if (j.avx2 && t.masks) j.acrossView.weights = t.maskWeights.data();
      j.acrossRow = j.avx2 && t.masks ? PickAcrossRowAvx2Masks(t.n)
                    : j.avx2          ? PickAcrossRowAvx2(t)
                    : t.ones          ? PickAcrossRowSse2<true>(t.n)
                                      : PickAcrossRowSse2<false>(t.n);
    }
#endif
    j.rowsFn = ResampleRows;
    const int32_t bands = Workers(j, threads);
    j.ringRows = j.across->identity ? 0 : size_t(j.down->span);
    j.pitch = (size_t(dw) * 4 + 63) & ~size_t(63);
    std::unique_ptr<uint8_t[]> ring(new (std::nothrow) uint8_t[size_t(bands) * j.ringRows * j.pitch + 64]);
    if (!ring) return 0;
    j.ring = reinterpret_cast<uint8_t*>((reinterpret_cast<uintptr_t>(ring.get()) + 63) & ~uintptr_t(63));
    j.scratch.resize(size_t(bands));
    for (Scratch& s : j.scratch) {
      s.held.assign(j.ringRows, -1);
      s.at.assign(j.ringRows, nullptr);
      s.rows.resize(size_t(j.down->span));
#if defined(__SSE2__)
      s.weights.resize(size_t(j.down->span) * 16);
#endif
    }
    RunRows(j, bands);
    return 1;
  } catch (const std::bad_alloc&) {
    return 0;
  }
}

// The rectangle clipped to the source; false when nothing is left.
bool ClipRect(const PixelRect& rect, int32_t width, int32_t height, PixelRect* out) {
  *out = rect;
  out->left = std::max(out->left, 0);
  out->top = std::max(out->top, 0);
  out->right = std::min(out->right, width - 1);
  out->bottom = std::min(out->bottom, height - 1);
  return out->left <= out->right && out->top <= out->bottom;
}

// ceil of a destination size; 0 for sizes that are not positive or too large.
int32_t DestinationSize(double size) {
  if (!(size > 0) || size > 1 << 30) return 0;
  return static_cast<int32_t>(std::ceil(size));
}

}  // namespace

void AllowResizeAvx2(bool allow) {
  g_allowAvx2.store(allow, std::memory_order_relaxed);
}

int32_t ResizeThreadCount(int32_t destinationWidth, int32_t destinationHeight) {
  if (destinationWidth < 64 || destinationHeight < 64) return 1;
  SystemInfo info;
  GetSystemInfoCapped(&info);
  return static_cast<int32_t>(std::min<uint32_t>(info.numberOfProcessors, kMaxResizeThreads));
}

int32_t ResizePixelsInto(int32_t threads, const uint32_t* source, int32_t sw, int32_t sh, int32_t dw, int32_t dh,
                         const ResizeTarget& target, int32_t nearest) {
  if (!source || !target.pixels || sw < 1 || sh < 1 || dw < 1 || dh < 1 || target.width < 1 || target.height < 1 ||
      target.stride < std::min(target.width, dw))
    return 0;
  return Resample(threads, source, sw, sw, sh, dw, dh, target, float(dw) / float(sw), float(dh) / float(sh),
                  nearest != 0, 1);
}

int32_t ResizePixelsExactOn(int32_t threads, const uint32_t* source, int32_t sw, int32_t sh, uint32_t* destination,
                            int32_t dw, int32_t dh, int32_t nearest) {
  if (!source || !destination || sw < 1 || sh < 1 || dw < 1 || dh < 1) return 0;
  return Resample(threads, source, sw, sw, sh, dw, dh, ResizeTarget{destination, dw, dw, dh, false},
                  float(dw) / float(sw), float(dh) / float(sh), nearest != 0, 1, true);
}

int32_t ResizePixelsExact(const uint32_t* source, int32_t sw, int32_t sh, uint32_t* destination, int32_t dw, int32_t dh,
                          int32_t nearest) {
  return ResizePixelsExactOn(ResizeThreadCount(dw, dh), source, sw, sh, destination, dw, dh, nearest);
}

int32_t ResizePixelsOn(int32_t threads, const uint32_t* source, int32_t sw, int32_t sh, uint32_t* destination,
                       int32_t dw, int32_t dh, int32_t nearest) {
  return ResizePixelsInto(threads, source, sw, sh, dw, dh, ResizeTarget{destination, dw, dw, dh, false}, nearest);
}

int32_t ResizePixels(const uint32_t* source, int32_t sw, int32_t sh, uint32_t* destination, int32_t dw, int32_t dh,
                     int32_t nearest) {
  return ResizePixelsOn(ResizeThreadCount(dw, dh), source, sw, sh, destination, dw, dh, nearest);
}

int32_t ResizeRectPixelsInto(int32_t threads, const uint32_t* source, int32_t sourceWidth, int32_t sourceHeight,
                             const PixelRect& rect, double destinationWidth, double destinationHeight,
                             const ResizeTarget& target, int32_t nearest) {
  PixelRect r;
  const int32_t dw = DestinationSize(destinationWidth), dh = DestinationSize(destinationHeight);
  if (!source || !target.pixels || sourceWidth < 1 || sourceHeight < 1 || dw < 1 || dh < 1 || target.width < 1 ||
      target.height < 1 || target.stride < std::min(target.width, dw) || !ClipRect(rect, sourceWidth, sourceHeight, &r))
    return 0;
  const int32_t sw = r.right - r.left + 1, sh = r.bottom - r.top + 1;
  const uint32_t* origin = source + int64_t(r.top) * sourceWidth + r.left;
  return Resample(threads, origin, sourceWidth, sw, sh, dw, dh, target, float(destinationWidth) / float(sw),
                  float(destinationHeight) / float(sh), nearest != 0, 0);
}

int32_t ResizeRectPixelsOn(int32_t threads, const uint32_t* source, int32_t sourceWidth, int32_t sourceHeight,
                           const PixelRect& rect, uint32_t* destination, double destinationWidth,
                           double destinationHeight, int32_t nearest) {
  const int32_t dw = DestinationSize(destinationWidth), dh = DestinationSize(destinationHeight);
  return ResizeRectPixelsInto(threads, source, sourceWidth, sourceHeight, rect, destinationWidth, destinationHeight,
                              ResizeTarget{destination, dw, dw, dh, false}, nearest);
}

int32_t ResizeRectPixels(const uint32_t* source, int32_t sourceWidth, int32_t sourceHeight, const PixelRect& rect,
                         uint32_t* destination, double destinationWidth, double destinationHeight, int32_t nearest) {
  return ResizeRectPixelsOn(ResizeThreadCount(DestinationSize(destinationWidth), DestinationSize(destinationHeight)),
                            source, sourceWidth, sourceHeight, rect, destination, destinationWidth, destinationHeight,
                            nearest);
}

}  // namespace qx::picture
