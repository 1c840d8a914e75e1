#include "picture/core/filters/perspective_turn.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

namespace qx::picture {

namespace {

constexpr double kPi = 3.141592;

// Positions past this are no picture's: such edges draw nothing.
constexpr double kPositionLimit = 1 << 30;

bool Usable(double v) {
  return std::isfinite(v) && std::fabs(v) < kPositionLimit;
}

// The picture's pixel at (sx, sy) between its four neighbours; sx, sy are
// already inside the picture.
uint32_t Sample(const uint8_t* source, int32_t W, int32_t H, double sx, double sy) {
  const int32_t x0 = static_cast<int32_t>(sx);
  const int32_t y0 = static_cast<int32_t>(sy);
  const int32_t x1 = std::min(x0 + 1, W - 1);
  const int32_t y1 = std::min(y0 + 1, H - 1);
  const double wx = std::clamp(1.0 - (sx - x0), 0.0, 1.0);
  const double wy = std::clamp(1.0 - (sy - y0), 0.0, 1.0);
  const uint8_t* p00 = source + (size_t(y0) * size_t(W) + size_t(x0)) * 4;
  const uint8_t* p10 = source + (size_t(y0) * size_t(W) + size_t(x1)) * 4;
  const uint8_t* p01 = source + (size_t(y1) * size_t(W) + size_t(x0)) * 4;
  const uint8_t* p11 = source + (size_t(y1) * size_t(W) + size_t(x1)) * 4;
  uint32_t out = 0;
  for (int c = 0; c < 4; ++c) {
    const double v = p00[c] * wx * wy + p10[c] * (1 - wx) * wy + p01[c] * wx * (1 - wy) + p11[c] * (1 - wx) * (1 - wy);
    const int32_t level = std::min(static_cast<int32_t>(v), 255);
    out |= uint32_t(level) << (8 * c);
  }
  return out;
}

double Clamp(double v, int32_t size) {
  if (v < 0) return 0;
  if (v >= size) return size - 1;
  return v;
}

// Where a loop over lines from `first` (truncated) starts: the lines below
// `threshold` would all be skipped, so the loop may start past them.
int32_t StartLine(double first, double threshold) {
  const double start = std::max(std::trunc(first), std::floor(threshold) - 1);
  return static_cast<int32_t>(std::clamp(start, -kPositionLimit, kPositionLimit));
}

// Both turns in one: the lines (columns when kColumns, else rows) run
// along the turned axis from the near edge e0 (depth z0) to e1 (depth z1);
// each line is drawn across, centred on the centre line, at the length its
// perspective scale gives, and each of its pixels is mapped back with the
// scale undone. The column loop ends at the whole column below its edge,
// the row loop at the edge itself.
template <bool kColumns>
void RenderTurn(double zmin, double e0, double z0, double e1, double z1, int32_t W, int32_t H, const uint32_t* source,
                uint32_t* destination, int32_t dW, int32_t dH) {
  if (!source || !destination || W < 1 || H < 1 || dW < 1 || dH < 1) return;
  if (!(e0 < e1)) return;
  // Along the lines' axis (a) and across it (b).
  const int32_t sizeA = kColumns ? W : H, sizeB = kColumns ? H : W;
  const int32_t destA = kColumns ? dW : dH, destB = kColumns ? dH : dW;
  const double s0 = zmin / z0, s1 = zmin / z1;
  const int32_t halfA = sizeA / 2, halfB = sizeB / 2;
  const double p0 = s0 * e0 + halfA, p1 = s1 * e1 + halfA;
  const double len0 = sizeB * s0, len1 = sizeB * s1;
  const double span = p1 - p0;
  // Seen edge-on: one line at most, whose length the formulas blow up.
  if (!(span >= 1) || !Usable(p0) || !Usable(p1) || !Usable(len0) || !Usable(len1)) return;
  const int32_t offA = std::max(0, static_cast<int32_t>((destA - span) * 0.5));
  const int32_t offB = (destB - sizeB) / 2;
  const double k = sizeA / (e1 - e0);
  const uint8_t* src = reinterpret_cast<const uint8_t*>(source);
  const int32_t lastColumn = static_cast<int32_t>(p1);
  for (int32_t a = StartLine(p0, p0 - offA); kColumns ? a < lastColumn : a < p1; ++a) {
    const double A = (a - p0) + offA;
    if (A < 0) continue;
    if (A >= destA) break;
    const double length = len0 - (len0 - len1) * (a - p0) / span;
    const double low = halfB - length * 0.5;
    const double high = length * 0.5 + halfB;
    const double along = Clamp(((sizeB / length) * (a - halfA) - e0) * k, sizeA);
    for (int32_t b = StartLine(low, -offB); b < high; ++b) {
      const int32_t B = b + offB;
      if (B < 0) continue;
      if (B >= destB) break;
      const double across = Clamp((b - low) / length * sizeB, sizeB);
      if (kColumns)
        destination[size_t(B) * size_t(dW) + size_t(A)] = Sample(src, W, H, along, across);
      else
        destination[size_t(A) * size_t(dW) + size_t(B)] = Sample(src, W, H, across, along);
    }
  }
}

}  // namespace

void Render3DTurnHorizontal(double zmin, double xL, double zL, double xR, double zR, int32_t W, int32_t H,
                            const uint32_t* source, uint32_t* destination, int32_t dW, int32_t dH) {
  RenderTurn<true>(zmin, xL, zL, xR, zR, W, H, source, destination, dW, dH);
}

void Render3DTurnVertical(double zmin, double yT, double zT, double yB, double zB, int32_t W, int32_t H,
                          const uint32_t* source, uint32_t* destination, int32_t dW, int32_t dH) {
  RenderTurn<false>(zmin, yT, zT, yB, zB, W, H, source, destination, dW, dH);
}

bool Apply3DRotation(PixelBlock& pixels, int32_t width, int32_t height, int32_t type, double angle, int32_t strength) {
  if (!pixels || width < 1 || height < 1) return false;
  const size_t count = size_t(width) * size_t(height);
  PixelBlock out(new (std::nothrow) uint8_t[count * 4]);
  if (!out) return false;
  std::memset(out.get(), 0, count * 4);
  const double g = angle / 180 * kPi;
  const double Z = (1 - strength / 100.0) * width;
  const auto* src = reinterpret_cast<const uint32_t*>(pixels.get());
  auto* dst = reinterpret_cast<uint32_t*>(out.get());
  if (type == kTurnAboutVertical) {
    const int32_t f = width / 2;
    const double xL = std::cos(kPi - g) * f, zL = std::sin(kPi - g) * f + f + Z;
    const double xR = std::cos(-g) * f, zR = std::sin(-g) * f + f + Z;
    Render3DTurnHorizontal(std::min(zR, zL), xL, zL, xR, zR, width, height, src, dst, width, height);
  } else {
    const int32_t f = height / 2;
    const double yT = std::cos(g) * (-f), zT = std::sin(g) * f + f + Z;
    const double yB = std::cos(g + kPi) * (-f), zB = std::sin(g + kPi) * f + f + Z;
    Render3DTurnVertical(std::min(zB, zT), yT, zT, yB, zB, width, height, src, dst, width, height);
  }
  pixels = std::move(out);
  return true;
}

}  // namespace qx::picture
