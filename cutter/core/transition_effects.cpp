#include "cutter/core/transition_effects.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <vector>

#include "engine/gif/gif_codec.h"
#include "engine/pixel/scale.h"

namespace qx::cutter {

namespace {

constexpr uint32_t kOpaque = 0xFF000000u;
constexpr uint32_t kWhite = 0xFFFFFFFFu;

// A double converted toward zero, held to the int range first (an
// out-of-range conversion is undefined); NaN gives 0.
int Trunc(double v) {
  if (!(v == v)) return 0;
  if (v >= 2147483647.0) return 2147483647;
  if (v <= -2147483648.0) return -2147483647 - 1;
  return static_cast<int>(v);
}

uint32_t Channel(uint32_t p, int shift) {
  return (p >> shift) & 0xFFu;
}

uint32_t Pack(uint32_t r, uint32_t g, uint32_t b) {
  return kOpaque | (r << 16) | (g << 8) | b;
}

// One channel of Blend: trunc(x * wa + y * wb) in doubles, held to 255.
uint32_t Mix(uint32_t x, uint32_t y, double wa, double wb) {
  const double v = static_cast<double>(x) * wa + static_cast<double>(y) * wb;
  if (!(v > 0)) return 0;
  return v >= 255.0 ? 255u : static_cast<uint32_t>(v);
}

uint32_t Blend(uint32_t a, uint32_t b, double wa, double wb) {
  return Pack(Mix(Channel(a, 16), Channel(b, 16), wa, wb), Mix(Channel(a, 8), Channel(b, 8), wa, wb),
              Mix(Channel(a, 0), Channel(b, 0), wa, wb));
}

// Blend with the same weights over whole pictures: a table of the 65536
// channel pairs gives the bytes the doubles give, at a table look-up each.
class BlendTable {
 public:
  BlendTable(double wa, double wb) {
    for (uint32_t x = 0; x < 256; ++x)
      for (uint32_t y = 0; y < 256; ++y) table_[x << 8 | y] = static_cast<uint8_t>(Mix(x, y, wa, wb));
  }
  uint32_t operator()(uint32_t a, uint32_t b) const {
    return Pack(table_[Channel(a, 16) << 8 | Channel(b, 16)], table_[Channel(a, 8) << 8 | Channel(b, 8)],
                table_[Channel(a, 0) << 8 | Channel(b, 0)]);
  }

 private:
  std::array<uint8_t, 65536> table_;
};

void BlendAll(const uint32_t* a, const uint32_t* b, uint32_t* out, size_t n, double wa, double wb) {
  if (wa == 1.0 && wb == 0.0) {
    for (size_t i = 0; i < n; ++i) out[i] = a[i] | kOpaque;
    return;
  }
  if (wa == 0.0 && wb == 1.0) {
    for (size_t i = 0; i < n; ++i) out[i] = b[i] | kOpaque;
    return;
  }
  // The table pays for itself over whole pictures, not over a row.
  if (n < 4 * 65536) {
    for (size_t i = 0; i < n; ++i) out[i] = Blend(a[i], b[i], wa, wb);
    return;
  }
  const BlendTable table(wa, wb);
  for (size_t i = 0; i < n; ++i) out[i] = table(a[i], b[i]);
}

// A picture blended with white: per channel trunc(x * wa + 255 * wb).
void BlendWhite(const uint32_t* a, uint32_t* out, size_t n, double wa, double wb) {
  std::array<uint8_t, 256> table;
  for (uint32_t x = 0; x < 256; ++x) table[x] = static_cast<uint8_t>(Mix(x, 255, wa, wb));
  for (size_t i = 0; i < n; ++i)
    out[i] = Pack(table[Channel(a[i], 16)], table[Channel(a[i], 8)], table[Channel(a[i], 0)]);
}

// A ramp value v / s held to 1; with s = 0 every ramp value is 1.
double Ramp(int v, int s) {
  if (s == 0) return 1.0;
  return std::min(static_cast<double>(v) / s, 1.0);
}

// The soft-edged horizontal wipes: every row takes the same weight r per
// column (below 0: the left picture alone, 1 and above: the right one).
void WipeColumns(const uint32_t* a, const uint32_t* b, uint32_t* out, int w, int h, const std::vector<double>& r) {
  // Runs of columns of one kind, found once for all rows.
  struct Run {
    int from, to, kind;  // 0 left, 1 right, 2 blend
  };
  std::vector<Run> runs;
  for (int x = 0; x < w; ++x) {
    const int kind = r[static_cast<size_t>(x)] < 0 ? 0 : r[static_cast<size_t>(x)] >= 1 ? 1 : 2;
    if (runs.empty() || runs.back().kind != kind)
      runs.push_back({x, x + 1, kind});
    else
      runs.back().to = x + 1;
  }
  for (int row = 0; row < h; ++row) {
    const size_t o = static_cast<size_t>(row) * w;
    for (const Run& run : runs) {
      if (run.kind == 2) {
        for (int x = run.from; x < run.to; ++x) {
          const double v = r[static_cast<size_t>(x)];
          out[o + x] = Blend(a[o + x], b[o + x], 1 - v, v);
        }
      } else {
        BlendAll(a + o + run.from, b + o + run.from, out + o + run.from, static_cast<size_t>(run.to - run.from),
                 run.kind == 0 ? 1.0 : 0.0, run.kind == 0 ? 0.0 : 1.0);
      }
    }
  }
}

struct Picture {
  const uint32_t* px;
  int w, h;
};

// Runs of n pixels along each row (or down each column) take the truncated
// mean of their R, G and B; every pixel keeps its own alpha.
void MosaicRows(int n, const uint32_t* src, uint32_t* dst, int w, int h) {
  for (int y = 0; y < h; ++y) {
    const uint32_t* s = src + static_cast<size_t>(y) * w;
    uint32_t* d = dst + static_cast<size_t>(y) * w;
    for (int x0 = 0; x0 < w; x0 += n) {
      const int x1 = std::min(w, x0 + n);
      uint64_t r = 0, g = 0, b = 0;
      for (int x = x0; x < x1; ++x) {
        r += Channel(s[x], 16);
        g += Channel(s[x], 8);
        b += Channel(s[x], 0);
      }
      const uint64_t c = static_cast<uint64_t>(x1 - x0);
      const uint32_t rgb = static_cast<uint32_t>((r / c) << 16 | (g / c) << 8 | (b / c));
      for (int x = x0; x < x1; ++x) d[x] = (s[x] & kOpaque) | rgb;
    }
  }
}

void MosaicColumns(int n, const uint32_t* src, uint32_t* dst, int w, int h) {
  std::vector<uint64_t> r(static_cast<size_t>(w)), g(r.size()), b(r.size());
  for (int y0 = 0; y0 < h; y0 += n) {
    const int y1 = std::min(h, y0 + n);
    std::fill(r.begin(), r.end(), 0);
    std::fill(g.begin(), g.end(), 0);
    std::fill(b.begin(), b.end(), 0);
    for (int y = y0; y < y1; ++y) {
      const uint32_t* s = src + static_cast<size_t>(y) * w;
      for (int x = 0; x < w; ++x) {
        r[x] += Channel(s[x], 16);
        g[x] += Channel(s[x], 8);
        b[x] += Channel(s[x], 0);
      }
    }
    const uint64_t c = static_cast<uint64_t>(y1 - y0);
    for (int y = y0; y < y1; ++y) {
      const uint32_t* s = src + static_cast<size_t>(y) * w;
      uint32_t* d = dst + static_cast<size_t>(y) * w;
      for (int x = 0; x < w; ++x)
        d[x] = (s[x] & kOpaque) | static_cast<uint32_t>((r[x] / c) << 16 | (g[x] / c) << 8 | (b[x] / c));
    }
  }
}

// The first index of a loop "from first while i < limit" that lies inside
// the picture.
int LoopStart(int first) {
  return std::max(first, 0);
}

// A plane seen in perspective: its left edge at horizontal position b and
// depth c, its right edge at d and depth e, the eye at distance a.
void RasterH(const Picture& src, double a, double b, double c, double d, double e, uint32_t* out) {
  const int w = src.w, h = src.h;
  const int hw = w / 2, hh = h / 2;
  const double xb = (a / c) * b + hw;
  const double xd = (a / e) * d + hw;
  const double Hb = h * a / c;
  const double Hd = h * a / e;
  if (!(b < d) || Trunc(xb) >= Trunc(xd)) return;
  const int iEnd = std::min(Trunc(xd), w);
  for (int i = LoopStart(Trunc(xb)); i < iEnd; ++i) {
    const double u = Hb - (i - xb) * (Hb - Hd) / (xd - xb);
    const double top = hh - u / 2;
    const double bottom = hh + u / 2;
    const int column = std::max(0, Trunc(((h / u) * (i - hw) - b) * w / (d - b)));
    const uint32_t* from = src.px + std::min(column, w - 1);
    for (int j = LoopStart(Trunc(top)); j < h && j < bottom; ++j) {
      const int row = std::max(0, Trunc((j - top) * h / u));
      out[static_cast<size_t>(j) * w + i] = from[static_cast<size_t>(std::min(row, h - 1)) * w];
    }
  }
}

// The same turned by 90 degrees.
void RasterV(const Picture& src, double a, double b, double c, double d, double e, uint32_t* out) {
  const int w = src.w, h = src.h;
  const int hw = w / 2, hh = h / 2;
  const double yb = (a / c) * b + hh;
  const double yd = (a / e) * d + hh;
  const double Wb = w * a / c;
  const double Wd = w * a / e;
  if (!(b < d) || !(yd > Trunc(yb))) return;
  for (int i = LoopStart(Trunc(yb)); i < h && i < yd; ++i) {
    const double u = (i - yb) * (Wd - Wb) / (yd - yb) + Wb;
    const double left = hw - u / 2;
    const double right = hw + u / 2;
    const int row = std::max(0, Trunc(((w / u) * (i - hh) - b) * h / (d - b)));
    const uint32_t* from = src.px + static_cast<size_t>(std::min(row, h - 1)) * w;
    uint32_t* to = out + static_cast<size_t>(i) * w;
    for (int j = LoopStart(Trunc(left)); j < w && j < right; ++j) {
      const int column = std::max(0, Trunc((j - left) * w / u));
      to[j] = from[std::min(column, w - 1)];
    }
  }
}

// A mask pixel in picture coordinates (y from the top) lands on row h-1-y.
uint8_t* MaskRow(uint8_t* mask, int w, int h, int y) {
  return mask + static_cast<size_t>(h - 1 - y) * w;
}

// A filled rectangle of mask byte 255 at (x0, y0), cw x ch, clipped.
void FillRect(uint8_t* mask, int w, int h, int x0, int y0, int cw, int ch) {
  const int xa = std::max(x0, 0), xe = std::min<int64_t>(int64_t{x0} + cw, w);
  const int ya = std::max(y0, 0), ye = std::min<int64_t>(int64_t{y0} + ch, h);
  for (int y = ya; y < ye; ++y)
    if (xa < xe) std::memset(MaskRow(mask, w, h, y) + xa, 255, static_cast<size_t>(xe - xa));
}

// The filled ellipse inside the box [x0, x0 + d) x [y0, y0 + d): the pixels
// whose centres lie inside it.
void FillCircle(uint8_t* mask, int w, int h, int x0, int y0, int d) {
  if (d <= 0) return;
  const double r = d / 2.0;
  const double cx = x0 + r, cy = y0 + r;
  for (int y = std::max(y0, 0); y < std::min<int64_t>(int64_t{y0} + d, h); ++y) {
    const double dy = (y + 0.5 - cy) / r;
    const double q = 1 - dy * dy;
    if (!(q > 0)) continue;
    const double half = r * std::sqrt(q);
    // Pixel centres x + 0.5 with |x + 0.5 - cx| < half.
    const int xa = std::max(0, static_cast<int>(std::ceil(cx - half - 0.5)));
    const int xe = static_cast<int>(std::min<double>(w, std::ceil(cx + half - 0.5)));
    if (xa < xe) std::memset(MaskRow(mask, w, h, y) + xa, 255, static_cast<size_t>(xe - xa));
  }
}

// The clock's pie: from the centre, the arc from the start angle through
// the sweep counter-clockwise (screen angles, 0 at three o'clock, 90 at
// twelve), back to the centre; filled with mask byte 0 over a mask of 255.
// Its radius reaches past every corner, so the pie is a sector: a pixel
// centre is in it when it lies counter-clockwise of the start ray and
// clockwise of the end ray (for a sweep over 180 degrees: when it is not in
// the sector left over).
void FillPie(uint8_t* mask, int w, int h, float start, float sweep) {
  std::memset(mask, 255, static_cast<size_t>(w) * static_cast<size_t>(h));
  if (!(sweep > 0)) return;
  const double kRadians = 3.14159265358979323846 / 180.0;
  const double span = std::min<double>(sweep, 360.0);
  const double s0 = static_cast<double>(start) * kRadians, s1 = (static_cast<double>(start) + span) * kRadians;
  const double sxv = std::cos(s0), syv = std::sin(s0), exv = std::cos(s1), eyv = std::sin(s1);
  const bool wide = span > 180.0;
  const double cx = w / 2, cy = h / 2;
  for (int y = 0; y < h; ++y) {
    uint8_t* row = MaskRow(mask, w, h, y);
    const double dy = cy - (y + 0.5);  // up is positive
    for (int x = 0; x < w; ++x) {
      const double dx = x + 0.5 - cx;
      const bool afterStart = sxv * dy - syv * dx >= 0;  // counter-clockwise of the start ray
      const bool beforeEnd = dx * eyv - dy * exv >= 0;   // clockwise of the end ray
      if (wide ? (afterStart || beforeEnd) : (afterStart && beforeEnd)) row[x] = 0;
    }
  }
}

void MaskSelect(const uint8_t* mask, const uint32_t* zero, const uint32_t* set, uint32_t* out, size_t n) {
  for (size_t i = 0; i < n; ++i) out[i] = mask[i] == 0 ? zero[i] : set[i];
}

// Effect 21: the GIF frame at t / T of its running delays, its red showing
// the left picture and its blue the right one.
void GifMask(CGifCodec* mask, double T, double t, int w, int h, const uint32_t* a, const uint32_t* b, uint32_t* out) {
  const size_t n = static_cast<size_t>(w) * static_cast<size_t>(h);
  if (!mask || mask->frameCount <= 0 || mask->screenWidth <= 0 || mask->screenHeight <= 0) {
    std::memcpy(out, a, n * sizeof(uint32_t));
    return;
  }
  const int count = mask->frameCount;
  double total = 0;
  for (int i = 0; i < count; ++i) total += 10.0 * mask->frames[static_cast<size_t>(i)]->delay;
  const double target = Trunc(total * t / T);
  int frame = count - 1;
  double sum = 0;
  for (int i = 0; i < count; ++i) {
    sum += 10.0 * mask->frames[static_cast<size_t>(i)]->delay;
    if (sum >= target) {
      frame = i;
      break;
    }
  }
  std::vector<uint32_t> canvas(static_cast<size_t>(mask->screenWidth) * static_cast<size_t>(mask->screenHeight));
  int32_t hasAlpha = 0;
  if (!mask->ComposeFrame(frame, canvas.data(), &hasAlpha)) {
    std::memcpy(out, a, n * sizeof(uint32_t));
    return;
  }
  std::vector<uint32_t> m(n);
  ResizeRgb32(reinterpret_cast<const uint8_t*>(canvas.data()), mask->screenWidth, mask->screenHeight,
              reinterpret_cast<uint8_t*>(m.data()), w, h);
  for (int row = 0; row < h; ++row) {
    // The GIF's rows run top-down: its top row masks the picture's top row.
    const uint32_t* mr = m.data() + static_cast<size_t>(h - 1 - row) * w;
    const size_t base = static_cast<size_t>(row) * w;
    for (int x = 0; x < w; ++x) {
      const uint32_t red = Channel(mr[x], 16), blue = Channel(mr[x], 0);
      const uint32_t sum2 = red + blue;
      if (sum2 == 0) {
        out[base + x] = kWhite;
        continue;
      }
      const uint32_t pa = a[base + x], pb = b[base + x];
      uint32_t c[3];
      for (int k = 0; k < 3; ++k) {
        const int shift = 16 - 8 * k;
        const double v = static_cast<double>(Channel(pa, shift) * red) / sum2 +
                         static_cast<double>(Channel(pb, shift) * blue) / sum2;
        c[k] = std::min<uint32_t>(255u, static_cast<uint32_t>(v));
      }
      out[base + x] = Pack(c[0], c[1], c[2]);
    }
  }
}

}  // namespace

void TransitionMask(int effect, double p, int w, int h, uint8_t* mask) {
  const size_t n = static_cast<size_t>(w) * static_cast<size_t>(h);
  switch (effect) {
    case 12:
    case 13: {
      const double q = effect == 12 ? p : 1 - p;
      const int cw = Trunc(w * q), ch = Trunc(h * q);
      std::memset(mask, 0, n);
      FillRect(mask, w, h, (w - cw) / 2, (h - ch) / 2, cw, ch);
      break;
    }
    case 14:
    case 15: {
      const double q = effect == 14 ? p : 1 - p;
      const int d = Trunc(std::max(w, h) * q * 1.2);
      std::memset(mask, 0, n);
      FillCircle(mask, w, h, (w - d) / 2, (h - d) / 2, d);
      break;
    }
    case 16: {
      const float start = static_cast<float>(90 - 360 * p);
      const float sweep = static_cast<float>(std::fabs(p * -6.283184) * 57.29579143313326);
      FillPie(mask, w, h, start, sweep);
      break;
    }
    default: std::memset(mask, 0, n); break;
  }
}

void ApplyTransitionEffect(int effect, CGifCodec* mask, double T, double t, int w, int h, const uint32_t* A,
                           const uint32_t* B, uint32_t* out) {
  if (effect < 0 || effect >= kEffectCount || w <= 0 || h <= 0 || !A || !B || !out) return;
  if (!(T > 0) || !std::isfinite(T)) return;
  if (!(t >= 0)) t = 0;  // NaN too
  if (t > T) t = T;
  const double p = t / T;
  const size_t n = static_cast<size_t>(w) * static_cast<size_t>(h);
  const int sx = w / 20, sy = h / 20;

  switch (effect) {
    case 0: BlendAll(A, B, out, n, (T - t) / T, t / T); break;
    case 1: {
      const double H = T / 2;
      if (t < H)
        BlendAll(A, B, out, n, (H - t) / H, 0);
      else
        BlendAll(A, B, out, n, 0, (t - H) / H);
      break;
    }
    case 2: {
      const double H = T / 2;
      if (t < H) {
        const double k = (H - t) / H;
        BlendWhite(A, out, n, k, 1 - k);
      } else if (t > H) {
        const double k = (t - H) / H;
        BlendWhite(B, out, n, k, 1 - k);
      } else {
        std::fill(out, out + n, kWhite);
      }
      break;
    }
    case 3: {
      const double k = p < 0.5 ? 2 * p : 2 * (1 - p);
      const uint32_t* source = p < 0.5 ? A : B;
      const int nx = std::max(1, Trunc(k * (w / 8)));
      const int ny = std::max(1, Trunc((h / 8) * k));
      std::vector<uint32_t> m(n);
      MosaicRows(nx, source, m.data(), w, h);
      MosaicColumns(ny, m.data(), out, w, h);
      break;
    }
    case 4:
    case 5: {
      // The ramp of each column: below 0 where the left picture stays.
      std::vector<double> r(static_cast<size_t>(w));
      if (effect == 4) {
        const int e = w - Trunc(p * (w * 1.05));
        for (int x = 0; x < w; ++x) r[static_cast<size_t>(x)] = x < e ? -1.0 : Ramp(x - e, sx);
      } else {
        const int e = Trunc(p * (w * 1.05));
        for (int x = 0; x < w; ++x) r[static_cast<size_t>(x)] = x > e ? -1.0 : Ramp(e - x, sx);
      }
      WipeColumns(A, B, out, w, h, r);
      break;
    }
    case 6:
    case 7: {
      const int e = effect == 6 ? Trunc(p * (h * 1.05)) : h - Trunc(p * (h * 1.05));
      for (int row = 0; row < h; ++row) {
        const size_t o = static_cast<size_t>(row) * w;
        const bool left = effect == 6 ? row > e : row < e;
        if (left) {
          BlendAll(A + o, B + o, out + o, static_cast<size_t>(w), 1, 0);
        } else {
          const double r = effect == 6 ? Ramp(e - row, sy) : Ramp(row - e, sy);
          BlendAll(A + o, B + o, out + o, static_cast<size_t>(w), 1 - r, r);
        }
      }
      break;
    }
    case 8: {
      const int e = w - Trunc(p * w);
      for (int row = 0; row < h; ++row) {
        const size_t o = static_cast<size_t>(row) * w;
        for (int x = 0; x < w; ++x) out[o + x] = x < e ? A[o + x] : B[o + x - e];
      }
      break;
    }
    case 9: {
      const int e = std::min(Trunc(p * w), w - 1);
      for (int row = 0; row < h; ++row) {
        const size_t o = static_cast<size_t>(row) * w;
        for (int x = 0; x < w; ++x) out[o + x] = x > e ? A[o + x] : B[o + x - e + w - 1];
      }
      break;
    }
    case 10: {
      const int e = std::min(Trunc(p * h), h - 1);
      for (int row = 0; row < h; ++row) {
        const uint32_t* from =
            row > e ? A + static_cast<size_t>(row) * w : B + static_cast<size_t>(row + h - 1 - e) * w;
        std::memcpy(out + static_cast<size_t>(row) * w, from, static_cast<size_t>(w) * sizeof(uint32_t));
      }
      break;
    }
    case 11: {
      const int k = std::max(1, Trunc(p * h));
      const int e = h - k;
      for (int row = 0; row < h; ++row) {
        const uint32_t* from = row < e ? A + static_cast<size_t>(row) * w : B + static_cast<size_t>(row - e) * w;
        std::memcpy(out + static_cast<size_t>(row) * w, from, static_cast<size_t>(w) * sizeof(uint32_t));
      }
      break;
    }
    case 12:
    case 14:
    case 16: {
      std::vector<uint8_t> m(n);
      TransitionMask(effect, p, w, h, m.data());
      if (effect == 16 && p == 0)
        std::memcpy(out, A, n * sizeof(uint32_t));
      else if (effect == 16)
        MaskSelect(m.data(), B, A, out, n);
      else
        MaskSelect(m.data(), A, B, out, n);
      break;
    }
    case 13:
    case 15: {
      std::vector<uint8_t> m(n);
      TransitionMask(effect, p, w, h, m.data());
      MaskSelect(m.data(), B, A, out, n);
      break;
    }
    case 17: {
      std::fill(out, out + n, kOpaque);
      const double c0 = w / 2, a = w;
      if (p < 0.5) {
        const double th = p * 3.141592;
        RasterH({A, w, h}, a, c0 * std::cos(3.141592 - th), w + c0 * std::sin(3.141592 - th), c0 * std::cos(-th),
                w + c0 * std::sin(-th), out);
      } else {
        const double th = (p - 0.5) * 3.141592;
        RasterH({B, w, h}, a, c0 * std::cos(-1.570796 - th), w + c0 * std::sin(-1.570796 - th),
                c0 * std::cos(1.570796 - th), w + c0 * std::sin(1.570796 - th), out);
      }
      break;
    }
    case 18: {
      std::fill(out, out + n, kOpaque);
      const double c0 = h / 2, a = w, th = p * 3.141592;
      if (p < 0.5)
        RasterV({A, w, h}, a, -c0 * std::cos(th), w + c0 * std::sin(th), -c0 * std::cos(th + 3.141592),
                w + c0 * std::sin(th + 3.141592), out);
      else
        RasterV({B, w, h}, a, -c0 * std::cos(th + 3.141592), w + c0 * std::sin(th + 3.141592), -c0 * std::cos(th),
                w + c0 * std::sin(th), out);
      break;
    }
    case 19:
    case 20: {
      std::fill(out, out + n, kOpaque);
      const int half = effect == 19 ? w / 2 : h / 2;
      const double rho = std::sqrt(static_cast<double>(int64_t{2} * half * half));
      const double z0 = half + w, a = w, phi = p * 1.570796;
      auto raster = effect == 19 ? RasterH : RasterV;
      raster({A, w, h}, a, rho * std::cos(-2.3561940000000003 - phi), z0 + rho * std::sin(-2.3561940000000003 - phi),
             rho * std::cos(-0.785398 - phi), z0 + rho * std::sin(-0.785398 - phi), out);
      raster({B, w, h}, a, rho * std::cos(-0.785398 - phi), z0 + rho * std::sin(-0.785398 - phi),
             rho * std::cos(0.785398 - phi), z0 + rho * std::sin(0.785398 - phi), out);
      break;
    }
    case 21: GifMask(mask, T, t, w, h, A, B, out); break;
    default: break;
  }
}

}  // namespace qx::cutter
