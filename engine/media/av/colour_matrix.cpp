#include "engine/media/av/colour_matrix.h"

#include <cmath>
#include <vector>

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

void MapPlanarToBt601(const Bt601Map& m, const uint8_t* y, int32_t ys, const uint8_t* u, int32_t us, const uint8_t* v,
                      int32_t vs, uint8_t* oy, int32_t oys, uint8_t* ou, int32_t ous, uint8_t* ov, int32_t ovs,
                      int32_t w, int32_t h) {
  const int32_t cw = (w + 1) / 2, ch = (h + 1) / 2;
  constexpr int32_t kHalf = 1 << 13;
  std::vector<int16_t> delta(static_cast<size_t>(cw) * 2);
  for (int32_t j = 0; j < ch; ++j) {
    const uint8_t* ur = u + static_cast<size_t>(us) * j;
    const uint8_t* vr = v + static_cast<size_t>(vs) * j;
    uint8_t* our = ou + static_cast<size_t>(ous) * j;
    uint8_t* ovr = ov + static_cast<size_t>(ovs) * j;
    // The chroma of the row pair first (the luma needs the old values).
    for (int32_t k = 0; k < cw; ++k) {
      const int32_t du = ur[k] - 128, dv = vr[k] - 128;
      const auto d = static_cast<int16_t>((m.yu * du + m.yv * dv + kHalf) >> 14);
      delta[2 * k] = delta[2 * k + 1] = d;
      our[k] = Clamp(128 + ((m.uu * du + m.uv * dv + kHalf) >> 14));
      ovr[k] = Clamp(128 + ((m.vu * du + m.vv * dv + kHalf) >> 14));
    }
    for (int32_t r = 2 * j; r < 2 * j + 2 && r < h; ++r) {
      const uint8_t* yr = y + static_cast<size_t>(ys) * r;
      uint8_t* oyr = oy + static_cast<size_t>(oys) * r;
      for (int32_t x = 0; x < w; ++x) oyr[x] = Clamp(yr[x] + delta[x]);
    }
  }
}

void MapYuy2ToBt601(const Bt601Map& m, uint8_t* p, int32_t stride, int32_t w, int32_t h) {
  constexpr int32_t kHalf = 1 << 13;
  for (int32_t r = 0; r < h; ++r) {
    uint8_t* q = p + static_cast<size_t>(stride) * r;
    for (int32_t x = 0; x + 1 < w; x += 2, q += 4) {
      const int32_t du = q[1] - 128, dv = q[3] - 128;
      const int32_t d = (m.yu * du + m.yv * dv + kHalf) >> 14;
      q[0] = Clamp(q[0] + d);
      q[2] = Clamp(q[2] + d);
      q[1] = Clamp(128 + ((m.uu * du + m.uv * dv + kHalf) >> 14));
      q[3] = Clamp(128 + ((m.vu * du + m.vv * dv + kHalf) >> 14));
    }
  }
}

}  // namespace qx::av
