#include "engine/media/av/colour_matrix.h"

#include "engine/media/av/yuy2_row.h"
#include "engine/pixel/colour.h"

#include <cmath>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace qx::av {
namespace {

// The colour space codes of FFmpeg's AVColorSpace that name a matrix.
enum : int32_t {
  kSpcBt709 = 1,
  kSpcFcc = 4,
  kSpcBt470bg = 5,
  kSpcSmpte170m = 6,
  kSpcSmpte240m = 7,
  kSpcBt2020Ncl = 9,
  kSpcBt2020Cl = 10,
};

struct Weights {
  double kr, kb;
};

Weights WeightsOf(YuvMatrix m) {
  switch (m) {
    case YuvMatrix::kBt709: return {0.2126, 0.0722};
    case YuvMatrix::kFcc: return {0.30, 0.11};
    case YuvMatrix::kSmpte240m: return {0.212, 0.087};
    case YuvMatrix::kBt2020: return {0.2627, 0.0593};
    default: return {0.299, 0.114};
  }
}

inline uint8_t Clamp(int32_t x) {
  return static_cast<uint8_t>(x < 0 ? 0 : (x > 255 ? 255 : x));
}

constexpr int32_t kRound = 1 << 13;

// 8 chroma samples at a time: the luma change of their 16 pixels (as two
// registers of 16-bit lanes) and the new U and V bytes. The 32-bit sums of
// the multiply-adds are those of the scalar rows, so the bytes are the same.
#if defined(__SSE2__)
struct Sse2Map {
  __m128i yk, uk, vk, round, bias;
  explicit Sse2Map(const Bt601Map& m)
      : yk(Pair(m.yu, m.yv)),
        uk(Pair(m.uu, m.uv)),
        vk(Pair(m.vu, m.vv)),
        round(_mm_set1_epi32(kRound)),
        bias(_mm_set1_epi16(128)) {}
  static __m128i Pair(int32_t a, int32_t b) {
    return _mm_set1_epi32(static_cast<int32_t>((static_cast<uint32_t>(b) << 16) | static_cast<uint16_t>(a)));
  }
  // (du, dv) pairs -> 16-bit results of 8 samples.
  __m128i Apply(__m128i lo, __m128i hi, __m128i k) const {
    const __m128i a = _mm_srai_epi32(_mm_add_epi32(_mm_madd_epi16(lo, k), round), 14);
    const __m128i b = _mm_srai_epi32(_mm_add_epi32(_mm_madd_epi16(hi, k), round), 14);
    return _mm_packs_epi32(a, b);
  }
};
#endif

// One chroma row of cw samples and its one or two luma rows of w pixels.
void MapRows(const Bt601Map& m, const uint8_t* y0, const uint8_t* y1, const uint8_t* u, const uint8_t* v, uint8_t* oy0,
             uint8_t* oy1, uint8_t* ou, uint8_t* ov, int32_t w, int32_t cw, int16_t* delta) {
  int32_t k = 0;
#if defined(__SSE2__)
  const Sse2Map s(m);
  const __m128i zero = _mm_setzero_si128();
  for (; k + 8 <= cw && 2 * k + 16 <= w; k += 8) {
    const __m128i du =
        _mm_sub_epi16(_mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(u + k)), zero), s.bias);
    const __m128i dv =
        _mm_sub_epi16(_mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(v + k)), zero), s.bias);
    const __m128i lo = _mm_unpacklo_epi16(du, dv), hi = _mm_unpackhi_epi16(du, dv);
    const __m128i d = s.Apply(lo, hi, s.yk);
    const __m128i nu = _mm_add_epi16(s.Apply(lo, hi, s.uk), s.bias);
    const __m128i nv = _mm_add_epi16(s.Apply(lo, hi, s.vk), s.bias);
    const __m128i dl = _mm_unpacklo_epi16(d, d), dh = _mm_unpackhi_epi16(d, d);
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(y0 + 2 * k));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(y1 + 2 * k));
    _mm_storeu_si128(
        reinterpret_cast<__m128i*>(oy0 + 2 * k),
        _mm_packus_epi16(_mm_add_epi16(_mm_unpacklo_epi8(a, zero), dl), _mm_add_epi16(_mm_unpackhi_epi8(a, zero), dh)));
    if (oy1)
      _mm_storeu_si128(reinterpret_cast<__m128i*>(oy1 + 2 * k),
                       _mm_packus_epi16(_mm_add_epi16(_mm_unpacklo_epi8(b, zero), dl),
                                        _mm_add_epi16(_mm_unpackhi_epi8(b, zero), dh)));
    const __m128i uv = _mm_packus_epi16(nu, nv);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(ou + k), uv);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(ov + k), _mm_srli_si128(uv, 8));
  }
#endif
  const int32_t first = 2 * k;
  for (; k < cw; ++k) {
    const int32_t du = u[k] - 128, dv = v[k] - 128;
    const auto d = static_cast<int16_t>((m.yu * du + m.yv * dv + kRound) >> 14);
    delta[2 * k] = delta[2 * k + 1] = d;
    ou[k] = Clamp(128 + ((m.uu * du + m.uv * dv + kRound) >> 14));
    ov[k] = Clamp(128 + ((m.vu * du + m.vv * dv + kRound) >> 14));
  }
  for (int32_t x = first; x < w; ++x) {
    oy0[x] = Clamp(y0[x] + delta[x]);
    if (oy1) oy1[x] = Clamp(y1[x] + delta[x]);
  }
}

}  // namespace

YuvMatrix MatrixOfPicture(int32_t avColorSpace, int32_t width, int32_t height) {
  switch (avColorSpace) {
    case kSpcBt709: return YuvMatrix::kBt709;
    case kSpcFcc: return YuvMatrix::kFcc;
    case kSpcBt470bg:
    case kSpcSmpte170m: return YuvMatrix::kBt601;
    case kSpcSmpte240m: return YuvMatrix::kSmpte240m;
    case kSpcBt2020Ncl:
    case kSpcBt2020Cl: return YuvMatrix::kBt2020;
    default: return width >= 1280 || height > 576 ? YuvMatrix::kBt709 : YuvMatrix::kBt601;
  }
}

Bt601Map MapToBt601(YuvMatrix from) {
  Bt601Map map;
  if (from == YuvMatrix::kBt601) return map;
  const Weights s = WeightsOf(from), d = WeightsOf(YuvMatrix::kBt601);
  // Normalised (y, pb, pr) of the source -> R, G, B -> normalised BT.601; the
  // columns of pb and pr (y maps to itself: both matrices keep greys grey).
  auto column = [&](double pb, double pr, double* y, double* b, double* r) {
    const double R = 2 * (1 - s.kr) * pr, B = 2 * (1 - s.kb) * pb;
    const double G = (-s.kr * R - s.kb * B) / (1 - s.kr - s.kb);
    *y = d.kr * R + (1 - d.kr - d.kb) * G + d.kb * B;
    *b = (B - *y) / (2 * (1 - d.kb));
    *r = (R - *y) / (2 * (1 - d.kr));
  };
  double yb, bb, rb, yr, br, rr;
  column(1, 0, &yb, &bb, &rb);
  column(0, 1, &yr, &br, &rr);
  // Luma steps are 219 to the range, chroma steps 224.
  const double one = 16384, lumaPerChroma = 219.0 / 224.0;
  map.yu = static_cast<int32_t>(std::lround(yb * lumaPerChroma * one));
  map.yv = static_cast<int32_t>(std::lround(yr * lumaPerChroma * one));
  map.uu = static_cast<int32_t>(std::lround(bb * one));
  map.uv = static_cast<int32_t>(std::lround(br * one));
  map.vu = static_cast<int32_t>(std::lround(rb * one));
  map.vv = static_cast<int32_t>(std::lround(rr * one));
  return map;
}

pixelrows::YuvDecodeMatrix DecodeMatrixOf(YuvMatrix m, bool fullRange) {
  const Weights w = WeightsOf(m);
  return MakeYuvDecodeMatrix(w.kr, w.kb, fullRange);
}

void MapPlanarToBt601(const Bt601Map& m, const uint8_t* y, int32_t ys, const uint8_t* u, int32_t us, const uint8_t* v,
                      int32_t vs, uint8_t* oy, int32_t oys, uint8_t* ou, int32_t ous, uint8_t* ov, int32_t ovs,
                      int32_t w, int32_t h) {
  const int32_t cw = (w + 1) / 2, ch = (h + 1) / 2;
  std::vector<int16_t> delta(static_cast<size_t>(cw) * 2);
  // Each chroma row before it is written: the luma needs the old values, and
  // in place the chroma row is read first, then stored.
  for (int32_t j = 0; j < ch; ++j) {
    const uint8_t* y0 = y + static_cast<size_t>(ys) * 2 * j;
    const bool pair = 2 * j + 1 < h;
    MapRows(m, y0, pair ? y0 + ys : y0, u + static_cast<size_t>(us) * j, v + static_cast<size_t>(vs) * j,
            oy + static_cast<size_t>(oys) * 2 * j, pair ? oy + static_cast<size_t>(oys) * (2 * j + 1) : nullptr,
            ou + static_cast<size_t>(ous) * j, ov + static_cast<size_t>(ovs) * j, w, cw, delta.data());
  }
}

void MapYuy2ToBt601(const Bt601Map& m, uint8_t* p, int32_t stride, int32_t w, int32_t h) {
  for (int32_t r = 0; r < h; ++r) {
    uint8_t* q = p + static_cast<size_t>(stride) * r;
    // An odd width's last pixel's V, read before the row is mapped in place.
    const int32_t lastDv = (w & 1) ? Yuy2PairV(q, w, w - 1) - 128 : 0;
    for (int32_t x = 0; x + 1 < w; x += 2, q += 4) {
      const int32_t du = q[1] - 128, dv = q[3] - 128;
      const int32_t d = (m.yu * du + m.yv * dv + kRound) >> 14;
      q[0] = Clamp(q[0] + d);
      q[2] = Clamp(q[2] + d);
      q[1] = Clamp(128 + ((m.uu * du + m.uv * dv + kRound) >> 14));
      q[3] = Clamp(128 + ((m.vu * du + m.vv * dv + kRound) >> 14));
    }
    // An odd width's last pixel (Y U).
    if (w & 1) {
      const int32_t du = q[1] - 128;
      q[0] = Clamp(q[0] + ((m.yu * du + m.yv * lastDv + kRound) >> 14));
      q[1] = Clamp(128 + ((m.uu * du + m.uv * lastDv + kRound) >> 14));
    }
  }
}

}  // namespace qx::av
