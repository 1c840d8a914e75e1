/*
 * Turns a picture about its vertical or horizontal centre line and draws it in perspective.
 * Apply3DRotation works out the position and depth of the two swinging edges; a renderer projects
 * them, walks the destination lines between them and maps each pixel back to a source position for
 * Sample. Working back from the destination leaves no holes, but pixels outside the turned shape
 * are not written, so the destination has to be cleared first. Source and destination must be
 * separate buffers, as a source pixel may be needed after its own place has been drawn.
 */
#include "picture/edit/filters/perspective_turn.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

namespace qx::picture {

namespace {

constexpr double kPi = 3.141592;

// Positions past this are no picture's: such edges draw nothing.
constexpr double kPositionLimit = 1 << 30;

// Also rejects the infinity or NaN that a zero depth produces, and keeps the later casts to
// int32_t in range.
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
  // wx and wy are the weights of the left and upper neighbours: sx = 2.25 gives 0.75 to column 2
  // and 0.25 to column 3. In the last column x1 equals x0, so both weights fall on the same pixel.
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

// A value between size - 1 and size passes through unchanged; Sample copes with it by capping x1
// and y1.
double Clamp(double v, int32_t size) {
  if (v < 0) return 0;
  if (v >= size) return size - 1;
  return v;
}

// Where a loop over lines from `first` (truncated) starts: the lines below
// `threshold` would all be skipped, so the loop may start past them.
int32_t StartLine(double first, double threshold) {
  // With first = -500.7 and threshold = 0 the loop starts at -1 instead of -500. The spare line is
  // dropped by the caller's own check, and the clamp keeps the cast in range.
  const double start = std::max(std::trunc(first), std::floor(threshold) - 1);
  return static_cast<int32_t>(std::clamp(start, -kPositionLimit, kPositionLimit));
}

}  // namespace

void Render3DTurnHorizontal(double zmin, double xL, double zL, double xR, double zR, int32_t W, int32_t H,
                            const uint32_t* source, uint32_t* destination, int32_t dW, int32_t dH) {
  if (!source || !destination || W < 1 || H < 1 || dW < 1 || dH < 1) return;
  if (!(xL < xR)) return;
  // The edge at depth zmin gets scale 1 and the farther one shrinks. From Apply3DRotation with
  // width 200, strength 50 and angle 60, the depths are about 286.6 and 113.4, so the left edge is
  // drawn at 0.40 of full height.
  const double sL = zmin / zL, sR = zmin / zR;
  const int32_t halfW = W / 2, halfH = H / 2;
  const double pL = sL * xL + halfW, pR = sR * xR + halfW;
  const double hL = H * sL, hR = H * sR;
  const double pw = pR - pL;
  // Seen edge-on: one column at most, whose height the formula blows up.
  if (!(pw >= 1) || !Usable(pL) || !Usable(pR) || !Usable(hL) || !Usable(hR)) return;
  const int32_t offX = std::max(0, static_cast<int32_t>((dW - pw) * 0.5));
  const int32_t offY = (dH - H) / 2;
  const double k = W / (xR - xL);
  const uint8_t* src = reinterpret_cast<const uint8_t*>(source);
  const int32_t last = static_cast<int32_t>(pR);
  for (int32_t i = StartLine(pL, pL - offX); i < last; ++i) {
    const double X = (i - pL) + offX;
    if (X < 0) continue;
    if (X >= dW) break;
    const double hc = hL - (hL - hR) * (i - pL) / pw;
    const double top = halfH - hc * 0.5;
    const double bottom = hc * 0.5 + halfH;
    uint32_t* column = destination + static_cast<int32_t>(X);
    for (int32_t y = StartLine(top, -offY); y < bottom; ++y) {
      const int32_t Y = y + offY;
      if (Y < 0) continue;
      if (Y >= dH) break;
      const double sy = Clamp((y - top) / hc * H, H);
      // hc / H is the perspective scale at this column; dividing by it undoes the projection, and
      // k turns the result into source columns. With the depths of 286.6 and 113.4, the column
      // midway between the edges reads source column 143 rather than 100, because the far half is
      // squeezed.
      const double sx = Clamp(((H / hc) * (i - halfW) - xL) * k, W);
      column[size_t(Y) * size_t(dW)] = Sample(src, W, H, sx, sy);
    }
  }
}

void Render3DTurnVertical(double zmin, double yT, double zT, double yB, double zB, int32_t W, int32_t H,
                          const uint32_t* source, uint32_t* destination, int32_t dW, int32_t dH) {
  if (!source || !destination || W < 1 || H < 1 || dW < 1 || dH < 1) return;
  if (!(yT < yB)) return;
  const double sT = zmin / zT, sB = zmin / zB;
  const int32_t halfW = W / 2, halfH = H / 2;
  const double pT = sT * yT + halfH, pB = sB * yB + halfH;
  const double wT = W * sT, wB = W * sB;
  const double ph = pB - pT;
  // Seen edge-on: one row at most, whose width the formula blows up.
  if (!(ph >= 1) || !Usable(pT) || !Usable(pB) || !Usable(wT) || !Usable(wB)) return;
  const int32_t offY = std::max(0, static_cast<int32_t>((dH - ph) * 0.5));
  const int32_t offX = (dW - W) / 2;
  const double k = H / (yB - yT);
  const uint8_t* src = reinterpret_cast<const uint8_t*>(source);
  // Runs up to pB itself, so a partly covered last row is drawn too; the column loop of the
  // horizontal turn stops at the truncated pR.
  for (int32_t j = StartLine(pT, pT - offY); j < pB; ++j) {
    const double Y = (j - pT) + offY;
    if (Y < 0) continue;
    if (Y >= dH) break;
    const double wc = wT + (wB - wT) * (j - pT) / ph;
    const double left = halfW - wc * 0.5;
    const double right = wc * 0.5 + halfW;
    uint32_t* row = destination + size_t(static_cast<int32_t>(Y)) * size_t(dW);
    for (int32_t x = StartLine(left, -offX); x < right; ++x) {
      const int32_t X = x + offX;
      if (X < 0) continue;
      if (X >= dW) break;
      const double sx = Clamp((x - left) / wc * W, W);
      const double sy = Clamp(((W / wc) * (j - halfH) - yT) * k, H);
      row[X] = Sample(src, W, H, sx, sy);
    }
  }
}

bool Apply3DRotation(PixelBlock& pixels, int32_t width, int32_t height, int32_t type, double angle, int32_t strength) {
  if (!pixels || width < 1 || height < 1) return false;
  const size_t count = size_t(width) * size_t(height);
  // A failed allocation returns false and leaves pixels untouched. True does not promise that
  // anything was drawn: at 90 degrees the two edges meet, the renderer returns early and the
  // result stays all zero.
  PixelBlock out(new (std::nothrow) uint8_t[count * 4]);
  if (!out) return false;
  std::memset(out.get(), 0, count * 4);
  const double g = angle / 180 * kPi;
  // Strength 100 makes Z 0, which puts the picture closest and distorts it most; strength 0 moves
  // it back by a full width.
  const double Z = (1 - strength / 100.0) * width;
  const auto* src = reinterpret_cast<const uint32_t*>(pixels.get());
  auto* dst = reinterpret_cast<uint32_t*>(out.get());
  if (type == kTurnAboutVertical) {
    const int32_t f = width / 2;
    const double xL = std::cos(kPi - g) * f, zL = std::sin(kPi - g) * f + f + Z;
    // A positive angle lowers zR and raises zL, so the right edge comes nearer; in the other
    // branch it is the bottom edge.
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
