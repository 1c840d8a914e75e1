#include "picture/core/util/resize.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "picture/core/util/system_info.h"
#include "platform/bands.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace qx::picture {

namespace {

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

inline uint8_t Clamp255(uint32_t v) {
  return static_cast<uint8_t>(v > 255 ? 255 : v);
}

inline uint8_t TwoPixels(uint32_t p, uint32_t q, const Tap& t, uint32_t plus) {
  const uint16_t weighted = static_cast<uint16_t>(p * t.w1 + q * t.w2);
  return Clamp255(((uint32_t(weighted) * t.factor) >> 16) + plus);
}

inline uint8_t Area(uint64_t sum, const Tap& t, uint32_t plus) {
  const uint64_t v = ((sum * t.factor) >> 16) + plus;
  return static_cast<uint8_t>(v > 255 ? 255 : v);
}


#if defined(__SSE2__)
// Four channels of one pixel as 32-bit lanes, and as 16-bit lanes.
inline __m128i Lanes32(const uint8_t* p) {
  const __m128i zero = _mm_setzero_si128();
  uint32_t v;
  std::memcpy(&v, p, 4);
  return _mm_unpacklo_epi16(_mm_unpacklo_epi8(_mm_cvtsi32_si128(static_cast<int>(v)), zero), zero);
}

inline __m128i Load64As16(const uint8_t* p) {
  return _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)), _mm_setzero_si128());
}

// Unsigned 16-bit lanes capped at 255.
inline __m128i Cap255(__m128i x) {
  const __m128i high = _mm_set1_epi16(static_cast<short>(0xFF00));
  return _mm_subs_epu16(_mm_adds_epu16(x, high), high);
}

// (sum x factor) >> 16 + plus for 32-bit lanes whose product stays below
// 2^24 (a sum of n bytes times 65536 / n): exact in single precision.
inline __m128i ScaleSums(__m128i sums, uint32_t factor, uint32_t plus) {
  const __m128 product = _mm_mul_ps(_mm_cvtepi32_ps(sums), _mm_set1_ps(static_cast<float>(factor)));
  return _mm_add_epi32(_mm_srli_epi32(_mm_cvttps_epi32(product), 16), _mm_set1_epi32(static_cast<int>(plus)));
}

// Eight 16-bit results as bytes, each capped at 255.
inline void Store8(uint8_t* out, __m128i x16) {
  _mm_storel_epi64(reinterpret_cast<__m128i*>(out), _mm_packus_epi16(Cap255(x16), _mm_setzero_si128()));
}

// Two-pixel rule on 16-bit lanes: the weighted sum wraps at 16 bits, the
// product keeps its upper half.
inline __m128i TwoPixels16(__m128i p, __m128i q, const Tap& t, uint32_t plus) {
  const __m128i weighted = _mm_add_epi16(_mm_mullo_epi16(p, _mm_set1_epi16(static_cast<short>(t.w1))),
                                         _mm_mullo_epi16(q, _mm_set1_epi16(static_cast<short>(t.w2))));
  return _mm_adds_epu16(_mm_mulhi_epu16(weighted, _mm_set1_epi16(static_cast<short>(t.factor))),
                        _mm_set1_epi16(static_cast<short>(plus)));
}

inline __m128i Interpolate16(__m128i p, __m128i q, const Tap& t) {
  return _mm_srli_epi16(_mm_add_epi16(_mm_mullo_epi16(p, _mm_set1_epi16(static_cast<short>(t.w1))),
                                      _mm_mullo_epi16(q, _mm_set1_epi16(static_cast<short>(t.w2)))),
                        8);
}
#endif

struct Job {
  // Source: rows of `stride` pixels, the picture at `source`.
  const uint32_t* source;
  int64_t stride;
  int32_t sw, sh;
  uint32_t* destination;
  int32_t dw, dh;
  uint32_t* middle;  // dw x sh, between the passes
  std::vector<Tap> across, down;
  std::vector<int32_t> nearestRows, nearestColumns;
  uint32_t acrossTwoPlus;  // 1, or 0 for a rectangle's horizontal pass
};

// Destination rows as they are (same size).
void CopyBand(void* context, int32_t, int64_t first, int64_t count) {
  const Job& j = *static_cast<const Job*>(context);
  for (int64_t y = first; y < first + count; ++y)
    std::memcpy(j.destination + y * j.dw, j.source + y * j.stride, size_t(j.dw) * 4);
}

void NearestBand(void* context, int32_t, int64_t first, int64_t count) {
  const Job& j = *static_cast<const Job*>(context);
  for (int64_t y = first; y < first + count; ++y) {
    const uint32_t* s = j.source + int64_t(j.nearestRows[size_t(y)]) * j.stride;
    uint32_t* d = j.destination + y * j.dw;
    for (int32_t x = 0; x < j.dw; ++x) d[x] = s[j.nearestColumns[size_t(x)]];
  }
}

// Horizontal pass: destination columns first .. first + count - 1 of every
// source row into the middle picture.
void AcrossBand(void* context, int32_t, int64_t first, int64_t count) {
  const Job& j = *static_cast<const Job*>(context);
  for (int32_t y = 0; y < j.sh; ++y) {
    const uint8_t* s = reinterpret_cast<const uint8_t*>(j.source + y * j.stride);
    uint8_t* d = reinterpret_cast<uint8_t*>(j.middle + int64_t(y) * j.dw);
    for (int64_t k = first; k < first + count; ++k) {
      const Tap& t = j.across[size_t(k)];
      const uint8_t* pa = s + size_t(t.a) * 4;
      uint8_t* out = d + k * 4;
#if defined(__SSE2__)
      switch (t.kind) {
        case kCopy: std::memcpy(out, pa, 4); break;
        case kInterpolate: {
          // Pixels a and a + 1 side by side: lanes 0-3 and 4-7.
          const __m128i both = Load64As16(pa);
          const __m128i r = Interpolate16(both, _mm_srli_si128(both, 8), t);
          const uint32_t v = static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_packus_epi16(r, r)));
          std::memcpy(out, &v, 4);
          break;
        }
        case kTwoPixels: {
          const __m128i r = TwoPixels16(Load64As16(pa), Load64As16(s + size_t(t.b) * 4), t, j.acrossTwoPlus);
          const __m128i c = Cap255(r);
          const uint32_t v = static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_packus_epi16(c, c)));
          std::memcpy(out, &v, 4);
          break;
        }
        default: {
          const int32_t from = t.first ? t.a : t.a + 1, to = t.last ? t.b : t.b - 1;
          __m128i sum;
          if (to - from < 257) {
            // Up to 257 bytes per channel fit 16-bit lanes: two pixels a load.
            __m128i pairs = _mm_setzero_si128();
            int32_t i = from;
            for (; i + 1 <= to; i += 2) pairs = _mm_add_epi16(pairs, Load64As16(s + size_t(i) * 4));
            if (i <= to) {
              uint32_t v;
              std::memcpy(&v, s + size_t(i) * 4, 4);
              pairs = _mm_add_epi16(pairs, _mm_unpacklo_epi8(_mm_cvtsi32_si128(static_cast<int>(v)), _mm_setzero_si128()));
            }
            pairs = _mm_add_epi16(pairs, _mm_srli_si128(pairs, 8));
            sum = _mm_unpacklo_epi16(pairs, _mm_setzero_si128());
          } else {
            sum = _mm_setzero_si128();
            for (int32_t i = from; i <= to; ++i) sum = _mm_add_epi32(sum, Lanes32(s + size_t(i) * 4));
          }
          const __m128i r = ScaleSums(sum, t.factor, 0);
          const __m128i r16 = _mm_packs_epi32(r, r);
          const uint32_t v = static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_packus_epi16(r16, r16)));
          std::memcpy(out, &v, 4);
          break;
        }
      }
#else
      switch (t.kind) {
        case kCopy: std::memcpy(out, pa, 4); break;
        case kInterpolate:
          for (int c = 0; c < 4; ++c) out[c] = static_cast<uint8_t>((pa[c] * t.w1 + pa[4 + c] * t.w2) >> 8);
          break;
        case kTwoPixels: {
          const uint8_t* pb = s + size_t(t.b) * 4;
          for (int c = 0; c < 4; ++c) out[c] = TwoPixels(pa[c], pb[c], t, j.acrossTwoPlus);
          break;
        }
        default: {
          uint32_t sum[4] = {0, 0, 0, 0};
          const int32_t from = t.first ? t.a : t.a + 1, to = t.last ? t.b : t.b - 1;
          for (int32_t i = from; i <= to; ++i)
            for (int c = 0; c < 4; ++c) sum[c] += s[size_t(i) * 4 + c];
          for (int c = 0; c < 4; ++c) out[c] = Area(sum[c], t, 0);
          break;
        }
      }
#endif
    }
  }
}

// Vertical pass: destination rows first .. first + count - 1 from the
// middle picture's columns. The rows are handled 8 bytes at a time where
// the processor allows, the rest byte by byte.
void DownBand(void* context, int32_t, int64_t first, int64_t count) {
  const Job& j = *static_cast<const Job*>(context);
  const size_t n = size_t(j.dw) * 4;
#if defined(__SSE2__)
  const size_t wide = n & ~size_t(7);
#else
  const size_t wide = 0;
#endif
  std::unique_ptr<uint32_t[]> sums;
  for (int64_t k = first; k < first + count; ++k) {
    const Tap& t = j.down[size_t(k)];
    const uint8_t* ra = reinterpret_cast<const uint8_t*>(j.middle + int64_t(t.a) * j.dw);
    uint8_t* out = reinterpret_cast<uint8_t*>(j.destination + k * j.dw);
    switch (t.kind) {
      case kCopy: std::memcpy(out, ra, n); break;
      case kInterpolate: {
        const uint8_t* rb = ra + n;
        size_t i = 0;
#if defined(__SSE2__)
        for (; i < wide; i += 8) {
          const __m128i r = Interpolate16(Load64As16(ra + i), Load64As16(rb + i), t);
          _mm_storel_epi64(reinterpret_cast<__m128i*>(out + i), _mm_packus_epi16(r, r));
        }
#endif
        for (; i < n; ++i) out[i] = static_cast<uint8_t>((ra[i] * t.w1 + rb[i] * t.w2) >> 8);
        break;
      }
      case kTwoPixels: {
        const uint8_t* rb = reinterpret_cast<const uint8_t*>(j.middle + int64_t(t.b) * j.dw);
        size_t i = 0;
#if defined(__SSE2__)
        for (; i < wide; i += 8) Store8(out + i, TwoPixels16(Load64As16(ra + i), Load64As16(rb + i), t, 1));
#endif
        for (; i < n; ++i) out[i] = TwoPixels(ra[i], rb[i], t, 1);
        break;
      }
      default: {
        const int32_t from = t.first ? t.a : t.a + 1, to = t.last ? t.b : t.b - 1;
#if defined(__SSE2__)
        if (to - from < 257) {
          // Up to 257 rows fit 16-bit sums: each 8 bytes of the row are
          // summed down the rows in a register.
          const __m128i zero = _mm_setzero_si128();
          size_t i = 0;
          for (; i < wide; i += 8) {
            __m128i acc = zero;
            for (int32_t r = from; r <= to; ++r)
              acc = _mm_add_epi16(acc, Load64As16(reinterpret_cast<const uint8_t*>(j.middle + int64_t(r) * j.dw) + i));
            const __m128i lo = ScaleSums(_mm_unpacklo_epi16(acc, zero), t.factor, 1);
            const __m128i hi = ScaleSums(_mm_unpackhi_epi16(acc, zero), t.factor, 1);
            Store8(out + i, _mm_packs_epi32(lo, hi));
          }
          for (; i < n; ++i) {
            uint32_t sum = 0;
            for (int32_t r = from; r <= to; ++r) sum += reinterpret_cast<const uint8_t*>(j.middle + int64_t(r) * j.dw)[i];
            out[i] = Area(sum, t, 1);
          }
          break;
        }
#endif
        if (!sums) sums.reset(new uint32_t[n]);
        std::fill_n(sums.get(), n, 0u);
        for (int32_t r = from; r <= to; ++r) {
          const uint8_t* row = reinterpret_cast<const uint8_t*>(j.middle + int64_t(r) * j.dw);
          for (size_t i = 0; i < n; ++i) sums[i] += row[i];
        }
        size_t i = 0;
#if defined(__SSE2__)
        for (; i < wide; i += 8) {
          const __m128i lo = ScaleSums(_mm_loadu_si128(reinterpret_cast<const __m128i*>(sums.get() + i)), t.factor, 1);
          const __m128i hi =
              ScaleSums(_mm_loadu_si128(reinterpret_cast<const __m128i*>(sums.get() + i + 4)), t.factor, 1);
          Store8(out + i, _mm_packs_epi32(lo, hi));
        }
#endif
        for (; i < n; ++i) out[i] = Area(sums[i], t, 1);
        break;
      }
    }
  }
}

int32_t Resample(int32_t threads, const uint32_t* source, int64_t stride, int32_t sw, int32_t sh,
                 uint32_t* destination, int32_t dw, int32_t dh, float ratioX, float ratioY, bool nearest,
                 uint32_t acrossTwoPlus) {
  Job j{};
  j.source = source;
  j.stride = stride;
  j.sw = sw;
  j.sh = sh;
  j.destination = destination;
  j.dw = dw;
  j.dh = dh;
  j.acrossTwoPlus = acrossTwoPlus;
  threads = std::clamp(threads, 1, kMaxResizeThreads);
  try {
    if (sw == dw && sh == dh) {
      RunBands(dh, threads, CopyBand, &j);
      return 1;
    }
    if (nearest) {
      const int64_t rowStep = static_cast<int64_t>(4096.0f / ratioY);
      const int64_t columnStep = static_cast<int64_t>(4096.0f / ratioX);
      j.nearestRows.resize(size_t(dh));
      j.nearestColumns.resize(size_t(dw));
      for (int32_t y = 0; y < dh; ++y)
        j.nearestRows[size_t(y)] = static_cast<int32_t>(std::min<int64_t>((y * rowStep) >> 12, sh - 1));
      for (int32_t x = 0; x < dw; ++x)
        j.nearestColumns[size_t(x)] = static_cast<int32_t>(std::min<int64_t>((x * columnStep) >> 12, sw - 1));
      RunBands(dh, threads, NearestBand, &j);
      return 1;
    }
    std::unique_ptr<uint32_t[]> middle(new (std::nothrow) uint32_t[size_t(dw) * size_t(sh)]);
    if (!middle) return 0;
    j.middle = middle.get();
    j.across = MakeTaps(sw, dw, ratioX);
    j.down = MakeTaps(sh, dh, ratioY);
    RunBands(dw, threads, AcrossBand, &j);
    RunBands(dh, threads, DownBand, &j);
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

int32_t ResizeThreadCount(int32_t destinationWidth, int32_t destinationHeight) {
  if (destinationWidth < 64 || destinationHeight < 64) return 1;
  SystemInfo info;
  GetSystemInfoCapped(&info);
  return static_cast<int32_t>(std::min<uint32_t>(info.numberOfProcessors, kMaxResizeThreads));
}

int32_t ResizePixelsOn(int32_t threads, const uint32_t* source, int32_t sw, int32_t sh, uint32_t* destination,
                       int32_t dw, int32_t dh, int32_t nearest) {
  if (!source || !destination || sw < 1 || sh < 1 || dw < 1 || dh < 1) return 0;
  return Resample(threads, source, sw, sw, sh, destination, dw, dh, float(dw) / float(sw), float(dh) / float(sh),
                  nearest != 0, 1);
}

int32_t ResizePixels(const uint32_t* source, int32_t sw, int32_t sh, uint32_t* destination, int32_t dw, int32_t dh,
                     int32_t nearest) {
  return ResizePixelsOn(ResizeThreadCount(dw, dh), source, sw, sh, destination, dw, dh, nearest);
}

int32_t ResizeRectPixelsOn(int32_t threads, const uint32_t* source, int32_t sourceWidth, int32_t sourceHeight,
                           const PixelRect& rect, uint32_t* destination, double destinationWidth,
                           double destinationHeight, int32_t nearest) {
  PixelRect r;
  const int32_t dw = DestinationSize(destinationWidth), dh = DestinationSize(destinationHeight);
  if (!source || !destination || sourceWidth < 1 || sourceHeight < 1 || dw < 1 || dh < 1 ||
      !ClipRect(rect, sourceWidth, sourceHeight, &r))
    return 0;
  const int32_t sw = r.right - r.left + 1, sh = r.bottom - r.top + 1;
  const uint32_t* origin = source + int64_t(r.top) * sourceWidth + r.left;
  return Resample(threads, origin, sourceWidth, sw, sh, destination, dw, dh,
                  float(destinationWidth) / float(sw), float(destinationHeight) / float(sh), nearest != 0, 0);
}

int32_t ResizeRectPixels(const uint32_t* source, int32_t sourceWidth, int32_t sourceHeight, const PixelRect& rect,
                         uint32_t* destination, double destinationWidth, double destinationHeight, int32_t nearest) {
  return ResizeRectPixelsOn(ResizeThreadCount(DestinationSize(destinationWidth), DestinationSize(destinationHeight)),
                            source, sourceWidth, sourceHeight, rect, destination, destinationWidth, destinationHeight,
                            nearest);
}

}  // namespace qx::picture
