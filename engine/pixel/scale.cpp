#include "engine/pixel/scale.h"

#include <atomic>
#include <cstring>
#include <memory>
#include <vector>

#include "engine/pixel/band_pool.h"
#include "engine/pixel/kernels.h"
#include "engine/pixel/rows.h"

using pixelrows::Rows;

namespace {

std::atomic<int32_t> g_fastScaling{0};

inline uint8_t ClampByte(int32_t x) {
  return static_cast<uint8_t>(x < 0 ? 0 : (x > 255 ? 255 : x));
}
inline size_t PixelOffset(int32_t row, int32_t width, int32_t col) {
  return (static_cast<size_t>(row) * width + col) * 4;
}

// Steps of the fixed-point walks: integer part of (unit / scale), scale in
// single precision.
int32_t StepOf(int32_t unit, int32_t to, int32_t from) {
  const float scale = static_cast<float>(to) / static_cast<float>(from);
  return static_cast<int32_t>(static_cast<float>(unit) / scale);
}

// One linear tap or area span of a 12-bit walk over n source pixels; the
// same plan serves every row (horizontal pass) or every column (vertical).
struct Tap {
  int32_t k;       // first source pixel
  int32_t m;       // last source pixel (linear: next pixel)
  int32_t mode;    // 0: single pixel k; 1: two taps; 2: counted span
  int32_t w0, w1;  // two taps: weights (linear: 256 - f, f; area: 7-bit)
  int32_t q;       // area: reciprocal 65536 / weight sum or count, rounded up
  int32_t n;       // counted span: the pixels counted
  int32_t countK;  // counted span: P[k] counts
  int32_t countM;  // counted span: P[m] counts
};

std::vector<Tap> LinearPlan(int32_t n, int32_t count, int32_t step) {
  std::vector<Tap> plan(count);
  int32_t p = 0;
  for (Tap& t : plan) {
    int32_t i = p >> 12;
    if (i + 1 < n) {
      const int32_t f = (p >> 4) & 255;
      t = {i, i + 1, 1, 256 - f, f, 0, 0, 0, 0};
      p += step;
    } else {
      i = n - 1;
      t = {i, i, 0, 0, 0, 0, 0, 0, 0};
    }
  }
  return plan;
}

// 65536 / n rounded up: a sum of n equal bytes p (or weights summing to n,
// n <= 257) times it, shifted down by 16, is p again, so a flat picture
// stays flat; below 17 it gives the quotient of the sum and n.
int32_t Reciprocal(int32_t n) {
  return (65536 + n - 1) / n;
}

std::vector<Tap> AreaPlan(int32_t n, int32_t count, int32_t step) {
  std::vector<Tap> plan(count);
  for (int32_t j = 0; j < count; ++j) {
    Tap& t = plan[j];
    const int64_t s = static_cast<int64_t>(j) * step, e = s + step;
    const int32_t k = static_cast<int32_t>(s >> 12) < n - 1 ? static_cast<int32_t>(s >> 12) : n - 1;
    const int32_t m = (e >> 12) < n - 1 ? static_cast<int32_t>(e >> 12) : n - 1;
    const int32_t a = static_cast<int32_t>(4096 - (s - 4096LL * k));
    const int32_t b = static_cast<int32_t>(e - 4096LL * m);
    t = {k, m, 0, 0, 0, 0, 0, 0, 0};
    if (m <= k) continue;  // the span lies in one pixel (only at the clamped end)
    if (m - k == 1) {
      t.mode = 1;
      t.w0 = a / 32;
      t.w1 = b / 32;
      t.q = t.w0 + t.w1 > 0 ? Reciprocal(t.w0 + t.w1) : 0;
      continue;
    }
    t.countK = a >= 2048;
    t.countM = b >= 2048;
    const int32_t counted = (m - k - 1) + t.countK + t.countM;
    if (counted < 2 && !t.countK && !t.countM) {
      t.k = k + 1;  // the single middle pixel
      continue;
    }
    t.mode = 2;
    t.n = counted;
    t.q = Reciprocal(counted);
  }
  return plan;
}

// Applies a plan along a line of pixels: src(i) is the address of source
// pixel i, dst(j) of destination pixel j. An area result is the weighted
// average rounded down: a flat line stays flat.
template <class Src, class Dst>
void RunPlan(const std::vector<Tap>& plan, bool area, Src src, Dst dst) {
  for (size_t j = 0; j < plan.size(); ++j) {
    const Tap& t = plan[j];
    uint8_t* d = dst(static_cast<int32_t>(j));
    const uint8_t* pk = src(t.k);
    if (t.mode == 0) {
      memcpy(d, pk, 4);
      continue;
    }
    const uint8_t* pm = src(t.m);
    if (!area) {
      for (int c = 0; c < 4; ++c) d[c] = static_cast<uint8_t>((t.w1 * pm[c] + t.w0 * pk[c]) >> 8);
    } else if (t.mode == 1) {
      for (int c = 0; c < 4; ++c) {
        const int32_t v = ((t.w0 * pk[c] + t.w1 * pm[c]) * t.q) >> 16;
        d[c] = static_cast<uint8_t>(v > 255 ? 255 : v);
      }
    } else {
      int32_t sum[4] = {0, 0, 0, 0};  // 32-bit sums: any shrink factor
      for (int32_t i = t.k + 1; i < t.m; ++i) {
        const uint8_t* p = src(i);
        for (int c = 0; c < 4; ++c) sum[c] += p[c];
      }
      for (int c = 0; c < 4; ++c) {
        if (t.countK) sum[c] += pk[c];
        if (t.countM) sum[c] += pm[c];
        d[c] = ClampByte(sum[c] / t.n);
      }
    }
  }
}

// Horizontal pass with a plan over sw source pixels: `count` rows of sw
// pixels into rows of plan.size() pixels.
void HorizontalPass(const std::vector<Tap>& plan, bool area, const uint8_t* source, int32_t sw, int32_t count,
                    uint8_t* destination) {
  const int32_t w = static_cast<int32_t>(plan.size());
  for (int32_t r = 0; r < count; ++r) {
    const uint8_t* row = source + PixelOffset(r, sw, 0);
    uint8_t* out = destination + PixelOffset(r, w, 0);
    RunPlan(
        plan, area, [row](int32_t i) { return row + 4 * i; }, [out](int32_t j) { return out + 4 * j; });
  }
}

// Vertical pass with a plan: destination rows first..last, rows of w pixels.
// The source holds rows from sourceFirst on (every row the range reads). The
// plan is the same for every column, so it runs row by row over whole rows of
// bytes.
void VerticalPass(const std::vector<Tap>& plan, bool area, int32_t w, const uint8_t* source, int32_t sourceFirst,
                  uint8_t* destination, int32_t first, int32_t last, int32_t rowBase = 0) {
  const int32_t n = w * 4;
  uint16_t* blended = reinterpret_cast<uint16_t*>(pixelrows::Scratch(static_cast<size_t>(n) * 2, 0));
  int32_t* sum = reinterpret_cast<int32_t*>(pixelrows::Scratch(static_cast<size_t>(n) * 4, 1));
  const pixelrows::RowOps& ops = Rows();
  auto rowOf = [&](int32_t r) { return source + static_cast<size_t>(n) * (r - sourceFirst); };
  for (int32_t j = first; j <= last; ++j) {
    const Tap& t = plan[j];
    const uint8_t* pk = rowOf(t.k);
    const uint8_t* pm = t.mode == 0 ? pk : rowOf(t.m);
    uint8_t* out = destination + static_cast<size_t>(n) * (j - rowBase);
    if (t.mode == 0) {
      memcpy(out, pk, n);
    } else if (!area) {
      ops.blendRows(pm, pk, t.w1, t.w0, blended, n);
      for (int32_t i = 0; i < n; ++i) out[i] = static_cast<uint8_t>(blended[i] >> 8);
    } else if (t.mode == 1) {
      for (int32_t i = 0; i < n; ++i) {
        const int32_t v = ((t.w0 * pk[i] + t.w1 * pm[i]) * t.q) >> 16;
        out[i] = static_cast<uint8_t>(v > 255 ? 255 : v);
      }
    } else {
      // 32-bit sums: any shrink factor.
      for (int32_t i = 0; i < n; ++i) sum[i] = (t.countK ? pk[i] : 0) + (t.countM ? pm[i] : 0);
      for (int32_t r = t.k + 1; r < t.m; ++r) {
        const uint8_t* row = rowOf(r);
        for (int32_t i = 0; i < n; ++i) sum[i] += row[i];
      }
      for (int32_t i = 0; i < n; ++i) out[i] = ClampByte(sum[i] / t.n);
    }
  }
}

// A plan entry as the taps of the row primitives: four positions from base,
// base kept inside the n >= 4 positions. False when the entry spans more than
// four positions.
bool ToResizeTap(const Tap& t, bool area, int32_t n, pixelrows::ResizeTap* out) {
  const int32_t last = t.mode == 0 ? t.k : t.m;
  if (last - t.k > 3) return false;
  pixelrows::ResizeTap r{t.k < n - 4 ? t.k : n - 4, {0, 0, 0, 0}, 0, 0};
  auto weight = [&](int32_t i) -> uint16_t& { return r.weight[i - r.base]; };
  if (t.mode == 0) {
    // p * 2 * 32768 >> 16 is p.
    weight(t.k) = 2;
    r.q = 32768;
  } else if (!area) {
    // (w1 * pm + w0 * pk) >> 8.
    weight(t.k) = static_cast<uint16_t>(t.w0);
    weight(t.m) = static_cast<uint16_t>(t.w1);
    r.q = 256;
  } else if (t.mode == 1) {
    weight(t.k) = static_cast<uint16_t>(t.w0);
    weight(t.m) = static_cast<uint16_t>(t.w1);
    if (t.q == 65536) {
      // One weight unit: the doubled sum times 32768 is the same product.
      weight(t.k) *= 2;
      weight(t.m) *= 2;
      r.q = 32768;
    } else {
      r.q = static_cast<uint16_t>(t.q);
    }
  } else {
    for (int32_t i = t.k + 1; i < t.m; ++i) weight(i) = 1;
    weight(t.k) = static_cast<uint16_t>(t.countK);
    weight(t.m) = static_cast<uint16_t>(t.countM);
    r.q = static_cast<uint16_t>(t.q);  // 65536 / counted rounded up, counted 2..4
  }
  *out = r;
  return true;
}

// The taps of a whole plan over n positions; empty when n < 4 or an entry
// does not fit four positions.
std::vector<pixelrows::ResizeTap> ResizeTapsOf(const std::vector<Tap>& plan, bool area, int32_t n) {
  std::vector<pixelrows::ResizeTap> taps(n >= 4 ? plan.size() : 0);
  for (size_t j = 0; j < taps.size(); ++j)
    if (!ToResizeTap(plan[j], area, n, &taps[j])) return {};
  return taps;
}

// Horizontal taps of up to kTapRows source rows from `first` into the rows
// that outRow(source row) gives.
template <class OutRow>
void TapBatch(const pixelrows::RowOps& ops, const uint8_t* source, int32_t sw, int32_t first, int32_t count,
              const std::vector<pixelrows::ResizeTap>& columns, OutRow outRow) {
  const uint8_t* in[pixelrows::kTapRows];
  uint8_t* out[pixelrows::kTapRows];
  for (int32_t i = 0; i < count; ++i) {
    in[i] = source + PixelOffset(first + i, sw, 0);
    out[i] = outRow(first + i);
  }
  ops.tapRows(in, out, count, columns.data(), static_cast<int32_t>(columns.size()));
}

// How ResizeRgb32 makes the picture of one size pair, with everything it
// computes once for it. MakeRgb32Rows then makes any range of destination
// rows, on any thread: every range gets the bytes that the whole picture has
// there, so the rows can be cut into bands freely.
struct Rgb32Resize {
  enum Method { kNearest, kHalve, kEnlarge, kTaps, kPasses };

  Rgb32Resize(const uint8_t* s, int32_t sourceWidth, int32_t sourceHeight, uint8_t* d, int32_t width, int32_t height)
      : source(s), sw(sourceWidth), sh(sourceHeight), destination(d), w(width), h(height) {}

  Method method = kPasses;
  const uint8_t* source;
  int32_t sw, sh;
  uint8_t* destination;
  int32_t w, h;
  int32_t hstep = 0, vstep = 0;                     // kNearest (12-bit), kEnlarge (8-bit, rows only)
  bool areaX = false, areaY = false;                // kTaps, kPasses
  std::vector<Tap> columnPlan, rowPlan;             // kPasses
  std::vector<pixelrows::ResizeTap> columns, rows;  // kTaps
  std::vector<int32_t> left;                        // kEnlarge: byte offset of the left tap per pixel
  std::vector<uint16_t> weights;                    // kEnlarge: 256 - g and g per channel
  int32_t rightOffset = 0;                          // kEnlarge: 4, or 0 for a one-column source
  int32_t rowBase = 0;                              // the destination's first row is this row of the picture
};

// Where row y of the resized picture goes.
uint8_t* OutRow(const Rgb32Resize& r, int32_t y) {
  return r.destination + static_cast<size_t>(r.w) * 4 * static_cast<size_t>(y - r.rowBase);
}

void PlanNearest(Rgb32Resize& r) {
  r.method = Rgb32Resize::kNearest;
  r.hstep = StepOf(4096, r.w, r.sw);
  r.vstep = StepOf(4096, r.h, r.sh);
}

void PlanEnlarge(Rgb32Resize& r) {
  r.method = Rgb32Resize::kEnlarge;
  const int32_t hstep = StepOf(256, r.w, r.sw);
  r.vstep = StepOf(256, r.h, r.sh);
  // Column taps: left column and fraction per destination pixel. A source of
  // one column has no right neighbour: both taps are that column.
  const int32_t lastLeft = r.sw >= 2 ? r.sw - 2 : 0;
  r.rightOffset = r.sw >= 2 ? 4 : 0;
  r.left.resize(r.w);
  r.weights.resize(static_cast<size_t>(r.w) * 8);
  int64_t hp = 0;
  for (int32_t x = 0; x < r.w; ++x, hp += hstep) {
    const int64_t i = hp >> 8;
    r.left[x] = static_cast<int32_t>(i < lastLeft ? i : lastLeft) * 4;
    const uint16_t g = static_cast<uint16_t>(hp & 255);
    for (int32_t c = 0; c < 4; ++c) {
      r.weights[8 * x + c] = static_cast<uint16_t>(256 - g);
      r.weights[8 * x + 4 + c] = g;
    }
  }
}

// The two separable passes: linear for a growing or kept axis, area average
// for a shrinking one. They run on the row primitives' taps when every entry
// fits them, otherwise pixel by pixel through an intermediate picture.
void PlanPasses(Rgb32Resize& r, bool useTaps) {
  r.areaX = r.w < r.sw;
  r.areaY = r.h < r.sh;
  const int32_t stepX = StepOf(4096, r.w, r.sw), stepY = StepOf(4096, r.h, r.sh);
  r.columnPlan = r.areaX ? AreaPlan(r.sw, r.w, stepX) : LinearPlan(r.sw, r.w, stepX);
  r.rowPlan = r.areaY ? AreaPlan(r.sh, r.h, stepY) : LinearPlan(r.sh, r.h, stepY);
  r.method = Rgb32Resize::kPasses;
  if (!useTaps) return;
  r.columns = ResizeTapsOf(r.columnPlan, r.areaX, r.sw);
  r.rows = ResizeTapsOf(r.rowPlan, r.areaY, r.sh);
  if (r.columns.empty() || r.rows.empty()) return;
  r.method = Rgb32Resize::kTaps;
  r.columnPlan.clear();
  r.rowPlan.clear();
}

// ResizeRgb32's choice for sizes that differ: nearest while the fast-scaling
// switch is on, the 2x2 average for exact halves, the two passes otherwise
// (linear where an axis grows: a flat picture stays flat, which the 8-bit
// enlargement's two rounded-down halves do not keep).
void PlanRgb32Resize(Rgb32Resize& r, bool nearest) {
  if (nearest) return PlanNearest(r);
  const float sx = static_cast<float>(r.w) / static_cast<float>(r.sw);
  const float sy = static_cast<float>(r.h) / static_cast<float>(r.sh);
  if (sx == 0.5f && sy == 0.5f) {
    r.method = Rgb32Resize::kHalve;
    return;
  }
  PlanPasses(r, true);
}

void NearestRows(const Rgb32Resize& r, int32_t first, int32_t last) {
  for (int32_t y = first; y <= last; ++y) {
    const int64_t rp = static_cast<int64_t>(y) * r.vstep;
    const int32_t sr = (rp >> 12) < r.sh ? static_cast<int32_t>(rp >> 12) : r.sh - 1;
    const uint32_t* row = reinterpret_cast<const uint32_t*>(r.source + PixelOffset(sr, r.sw, 0));
    uint8_t* out = OutRow(r, y);
    int64_t cp = 0;
    for (int32_t x = 0; x < r.w; ++x, cp += r.hstep) {
      const int32_t sc = (cp >> 12) < r.sw ? static_cast<int32_t>(cp >> 12) : r.sw - 1;
      memcpy(out + 4 * x, row + sc, 4);
    }
  }
}

// Destination rows first..last of the 2:1 box reduction (rows of dw pixels).
void HalveRows(const uint8_t* source, int32_t sw, uint8_t* destination, int32_t dw, int32_t first, int32_t last,
               int32_t rowBase = 0) {
  const pixelrows::RowOps& ops = Rows();
  for (int32_t y = first; y <= last; ++y)
    ops.halveRow(source + PixelOffset(2 * y, sw, 0), source + PixelOffset(2 * y + 1, sw, 0),
                 destination + PixelOffset(y - rowBase, dw, 0), dw);
}

void EnlargeRows(const Rgb32Resize& r, int32_t first, int32_t last) {
  const int32_t n = r.sw * 4;
  uint16_t* blended = reinterpret_cast<uint16_t*>(pixelrows::Scratch(static_cast<size_t>(n) * 2, 0));
  const pixelrows::RowOps& ops = Rows();
  for (int32_t y = first; y <= last; ++y) {
    const int64_t vp = static_cast<int64_t>(y) * r.vstep;
    const int64_t row = vp >> 8;
    const int32_t f = static_cast<int32_t>(vp & 255);
    const int32_t upper = static_cast<int32_t>(row < r.sh - 1 ? row : r.sh - 1);
    const int32_t lower = static_cast<int32_t>(row + 1 < r.sh - 1 ? row + 1 : r.sh - 1);
    // Vertical values of every source column: f * lower + (256 - f) * upper.
    ops.blendRows(r.source + PixelOffset(lower, r.sw, 0), r.source + PixelOffset(upper, r.sw, 0), f, 256 - f, blended,
                  n);
    ops.enlargeRow(blended, r.left.data(), r.weights.data(), r.rightOffset, OutRow(r, y), r.w);
  }
}

// Rows first..last of a resize whose height stays: the horizontal taps only.
void HorizontalTapRows(const Rgb32Resize& r, int32_t first, int32_t last) {
  constexpr int32_t kBatch = pixelrows::kTapRows;
  for (int32_t row = first; row <= last; row += kBatch)
    TapBatch(Rows(), r.source, r.sw, row, last + 1 - row < kBatch ? last + 1 - row : kBatch, r.columns,
             [&](int32_t i) { return OutRow(r, i); });
}

// Both passes at once on the row primitives' taps: the rows of the
// horizontal pass are made eight at a time into a ring of sixteen as the
// vertical taps reach them, so the intermediate rows never leave the cache.
// An axis that keeps its size passes through untouched.
void TapRows(const Rgb32Resize& r, int32_t first, int32_t last) {
  const size_t rowBytes = static_cast<size_t>(r.w) * 4;
  constexpr int32_t kBatch = pixelrows::kTapRows, kRing = 2 * kBatch;
  const pixelrows::RowOps& ops = Rows();
  auto vertical = [&](int32_t j, auto rowOf) {
    const pixelrows::ResizeTap& t = r.rows[j];
    const uint8_t* taps[4] = {rowOf(t.base), rowOf(t.base + 1), rowOf(t.base + 2), rowOf(t.base + 3)};
    ops.tapColumns(taps, t, OutRow(r, j), static_cast<int32_t>(rowBytes));
  };
  if (r.w == r.sw) {
    for (int32_t j = first; j <= last; ++j) vertical(j, [&](int32_t row) { return r.source + rowBytes * row; });
    return;
  }
  if (r.h == r.sh) return HorizontalTapRows(r, first, last);
  uint8_t* ring = pixelrows::Scratch(rowBytes * kRing, 2);
  auto ringRow = [&](int32_t row) { return ring + rowBytes * (row % kRing); };
  // Horizontal rows from the first one the range reads up to the last.
  int32_t made = r.rows[first].base;
  const int32_t end = r.rows[last].base + 4;
  for (int32_t j = first; j <= last; ++j) {
    // Each batch starts at or before base + 3 and so ends at or before
    // base + 2 + kBatch < base + kRing: it overwrites rows before base only.
    while (made <= r.rows[j].base + 3) {
      const int32_t count = end - made < kBatch ? end - made : kBatch;
      TapBatch(ops, r.source, r.sw, made, count, r.columns, ringRow);
      made += count;
    }
    vertical(j, ringRow);
  }
}

// The passes pixel by pixel: the horizontal pass makes the intermediate rows
// that destination rows first..last read, the vertical pass those rows.
void PassRows(const Rgb32Resize& r, int32_t first, int32_t last) {
  int32_t lo = r.rowPlan[first].k, hi = lo;
  for (int32_t j = first; j <= last; ++j) {
    const Tap& t = r.rowPlan[j];
    lo = t.k < lo ? t.k : lo;
    const int32_t top = t.mode == 0 ? t.k : t.m;
    hi = top > hi ? top : hi;
  }
  const int32_t count = hi - lo + 1;
  std::unique_ptr<uint8_t[]> temp(new uint8_t[static_cast<size_t>(r.w) * count * 4]);
  HorizontalPass(r.columnPlan, r.areaX, r.source + PixelOffset(lo, r.sw, 0), r.sw, count, temp.get());
  VerticalPass(r.rowPlan, r.areaY, r.w, temp.get(), lo, r.destination, first, last, r.rowBase);
}

void MakeRgb32Rows(const Rgb32Resize& r, int32_t first, int32_t last) {
  switch (r.method) {
    case Rgb32Resize::kNearest: NearestRows(r, first, last); return;
    case Rgb32Resize::kHalve: HalveRows(r.source, r.sw, r.destination, r.w, first, last, r.rowBase); return;
    case Rgb32Resize::kEnlarge: EnlargeRows(r, first, last); return;
    case Rgb32Resize::kTaps: TapRows(r, first, last); return;
    case Rgb32Resize::kPasses: PassRows(r, first, last); return;
  }
}

bool Empty(int32_t a, int32_t b, int32_t c, int32_t d) {
  return a <= 0 || b <= 0 || c <= 0 || d <= 0;
}

void CopyRgb32(const uint8_t* source, uint8_t* destination, int32_t w, int32_t h) {
  memcpy(destination, source, static_cast<size_t>(w) * h * 4);
}

// The banded resize, on `pool` or (null) on the process-wide pool.
void ResizeBanded(const uint8_t* source, int32_t sw, int32_t sh, uint8_t* destination, int32_t w, int32_t h,
                  BandThreadPool* pool) {
  if (Empty(sw, sh, w, h)) return;
  if (w == sw && h == sh) return CopyRgb32(source, destination, w, h);
  if ((w > sw && h < sh) || (w < sw && h > sh)) {
    // One axis grows and the other shrinks: the new width at the old height,
    // then the new height.
    std::unique_ptr<uint8_t[]> temp(new uint8_t[static_cast<size_t>(w) * sh * 4]);
    ResizeBanded(source, sw, sh, temp.get(), w, sh, pool);
    ResizeBanded(temp.get(), w, sh, destination, w, h, pool);
    return;
  }
  Rgb32Resize r(source, sw, sh, destination, w, h);
  PlanRgb32Resize(r, false);
  BandJob job = pixelrows::MakeJob(h >= sh ? kBandResizeRgb32Grow : kBandResizeRgb32Shrink, sw, sh, w, h, 0);
  job.scaleTable = &r;
  if (pool)
    pool->RunBands(job, h);
  else
    pixelrows::RunBanded(job, h);
}

}  // namespace

void SetFastScaling(int32_t on) {
  g_fastScaling.store(on, std::memory_order_relaxed);
}
int32_t FastScaling() {
  return g_fastScaling.load(std::memory_order_relaxed);
}

void HalveRgb32(const uint8_t* source, int32_t sourceWidth, int32_t sourceHeight, uint8_t* destination) {
  const int32_t dw = sourceWidth / 2, dh = sourceHeight / 2;
  if (dw <= 0 || dh <= 0) return;
  HalveRows(source, sourceWidth, destination, dw, 0, dh - 1);
}

void EnlargeRgb32Bilinear(const uint8_t* source, int32_t sourceWidth, int32_t sourceHeight, uint8_t* destination,
                          int32_t w, int32_t h) {
  if (Empty(sourceWidth, sourceHeight, w, h)) return;
  if (w == sourceWidth && h == sourceHeight) return CopyRgb32(source, destination, w, h);
  Rgb32Resize r(source, sourceWidth, sourceHeight, destination, w, h);
  PlanEnlarge(r);
  EnlargeRows(r, 0, h - 1);
}

void ResizeRgb32(const uint8_t* source, int32_t sourceWidth, int32_t sourceHeight, uint8_t* destination, int32_t w,
                 int32_t h) {
  if (Empty(sourceWidth, sourceHeight, w, h)) return;
  if (w == sourceWidth && h == sourceHeight) return CopyRgb32(source, destination, w, h);
  Rgb32Resize r(source, sourceWidth, sourceHeight, destination, w, h);
  PlanRgb32Resize(r, FastScaling() != 0);
  MakeRgb32Rows(r, 0, h - 1);
}

void ResizeRgb32RowRange(const uint8_t* source, int32_t sourceWidth, int32_t sourceHeight, uint8_t* destination,
                         int32_t w, int32_t h, int32_t first, int32_t last) {
  if (Empty(sourceWidth, sourceHeight, w, h) || first < 0 || last >= h || first > last) return;
  if (w == sourceWidth && h == sourceHeight)
    return CopyRgb32(source + PixelOffset(first, w, 0), destination, w, last - first + 1);
  Rgb32Resize r(source, sourceWidth, sourceHeight, destination, w, h);
  r.rowBase = first;
  PlanRgb32Resize(r, FastScaling() != 0);
  MakeRgb32Rows(r, first, last);
}

void ResizeRgb32Banded(const uint8_t* source, int32_t sourceWidth, int32_t sourceHeight, uint8_t* destination,
                       int32_t w, int32_t h) {
  ResizeBanded(source, sourceWidth, sourceHeight, destination, w, h, nullptr);
}

void ResizeRgb32Banded(const uint8_t* source, int32_t sourceWidth, int32_t sourceHeight, uint8_t* destination,
                       int32_t w, int32_t h, BandThreadPool& pool) {
  ResizeBanded(source, sourceWidth, sourceHeight, destination, w, h, &pool);
}

void ResizeRgb32BandRows(const BandJob& job) {
  MakeRgb32Rows(*static_cast<const Rgb32Resize*>(job.scaleTable), job.first, job.last);
}

void pixelrows::ResizeRgb32Passes(const uint8_t* source, int32_t sourceWidth, int32_t sourceHeight,
                                  uint8_t* destination, int32_t w, int32_t h) {
  if (Empty(sourceWidth, sourceHeight, w, h)) return;
  Rgb32Resize r(source, sourceWidth, sourceHeight, destination, w, h);
  PlanPasses(r, false);
  PassRows(r, 0, h - 1);
}

void ResizeRgb32Rows(const uint8_t* source, int32_t sourceWidth, int32_t h, uint8_t* destination, int32_t w,
                     int32_t newHeight) {
  if (Empty(sourceWidth, h, w, 1)) return;
  if (w == sourceWidth && h == newHeight) return CopyRgb32(source, destination, w, h);
  if (FastScaling()) {
    if (newHeight <= 0) return;
    Rgb32Resize r(source, sourceWidth, h, destination, w, newHeight);
    PlanNearest(r);
    NearestRows(r, 0, newHeight - 1);
    return;
  }
  // Only the width changes: the horizontal pass over all h rows.
  Rgb32Resize r(source, sourceWidth, h, destination, w, h);
  PlanPasses(r, false);
  r.columns = ResizeTapsOf(r.columnPlan, r.areaX, sourceWidth);
  if (r.columns.empty())
    HorizontalPass(r.columnPlan, r.areaX, source, sourceWidth, h, destination);
  else
    HorizontalTapRows(r, 0, h - 1);
}

// ---------------------------------------------------------------- 32-bit shrink table

void FreeRgb32ScaleTable(Rgb32ScaleTable** table) {
  if (!table || !*table) return;
  Rgb32ScaleTable* t = *table;
  delete[] t->columnIndex;
  delete[] t->rowIndex;
  delete[] t->columnWeight0;
  delete[] t->columnWeight1;
  delete[] t->rowWeight0;
  delete[] t->rowWeight1;
  delete t;
  *table = nullptr;
}

namespace {

// Taps of a shrink from `from` to `to` positions: x = (1 / (to / from)) * i in
// double precision; weight0 = integer part of (1 - fraction) * unit.
template <class W>
void ShrinkTaps(int32_t from, int32_t to, int32_t unit, int32_t* index, W* weight0, W* weight1) {
  const double ratio = 1.0 / (static_cast<double>(to) / static_cast<double>(from));
  for (int32_t i = 0; i < to; ++i) {
    const double x = ratio * i;
    int32_t k = static_cast<int32_t>(x);
    const double f = x - k;
    if (k > from - 1) k = from - 1;
    index[i] = k;
    const int32_t w0 = static_cast<int32_t>((1.0 - f) * unit);
    weight0[i] = static_cast<W>(w0);
    weight1[i] = static_cast<W>(unit - w0);
  }
}

}  // namespace

int32_t BuildRgb32ScaleTable(int32_t sourceWidth, int32_t sourceHeight, int32_t w, int32_t h, Rgb32ScaleTable** table) {
  if (!table) return 0;
  Rgb32ScaleTable* t = *table;
  if (t && t->sourceWidth == sourceWidth && t->sourceHeight == sourceHeight && t->destinationWidth == w &&
      t->destinationHeight == h)
    return 1;
  FreeRgb32ScaleTable(table);
  if (w > sourceWidth || h > sourceHeight || w <= 0 || h <= 0) return 0;
  t = new Rgb32ScaleTable{
      sourceWidth,    sourceHeight,  w, h, new int32_t[w], new int32_t[h], new uint8_t[w], new uint8_t[w],
      new uint8_t[h], new uint8_t[h]};
  ShrinkTaps(sourceWidth, w, 128, t->columnIndex, t->columnWeight0, t->columnWeight1);
  ShrinkTaps(sourceHeight, h, 128, t->rowIndex, t->rowWeight0, t->rowWeight1);
  *table = t;
  return 1;
}

void ApplyRgb32ScaleTable(const uint8_t* source, uint8_t* destination, const Rgb32ScaleTable* t) {
  if (!t) return;
  const int32_t sw = t->sourceWidth, sh = t->sourceHeight, w = t->destinationWidth;
  for (int32_t i = 0; i < t->destinationHeight; ++i) {
    const int32_t r = t->rowIndex[i];
    const uint8_t* upper = source + PixelOffset(r, sw, 0);
    const uint8_t* lower = source + PixelOffset(r + 1 < sh ? r + 1 : r, sw, 0);
    const int32_t rw0 = t->rowWeight0[i], rw1 = t->rowWeight1[i];
    uint8_t* out = destination + PixelOffset(i, w, 0);
    for (int32_t j = 0; j < w; ++j) {
      const int32_t c = t->columnIndex[j] * 4;
      const int32_t c1 = t->columnIndex[j] + 1 < sw ? c + 4 : c;
      const int32_t cw0 = t->columnWeight0[j], cw1 = t->columnWeight1[j];
      for (int k = 0; k < 4; ++k) {
        const int32_t top = (cw0 * upper[c + k] + cw1 * upper[c1 + k]) >> 7;
        const int32_t bottom = (cw0 * lower[c + k] + cw1 * lower[c1 + k]) >> 7;
        out[4 * j + k] = ClampByte((rw0 * top + rw1 * bottom) >> 7);
      }
    }
  }
}

// ---------------------------------------------------------------- planar shrink table

void FreePlanar420ScaleTable(Planar420ScaleTable** table) {
  if (!table || !*table) return;
  Planar420ScaleTable* t = *table;
  delete[] t->columnIndex;
  delete[] t->rowIndex;
  delete[] t->columnWeights;
  delete[] t->rowWeights;
  delete[] t->chromaColumnIndex;
  delete[] t->chromaRowIndex;
  delete[] t->chromaColumnWeights;
  delete[] t->chromaRowWeights;
  delete t;
  *table = nullptr;
}

namespace {

void PairTaps(int32_t from, int32_t to, int32_t* index, int16_t* weights) {
  std::vector<int16_t> w0(to > 0 ? to : 1), w1(to > 0 ? to : 1);
  ShrinkTaps(from, to, 8, index, w0.data(), w1.data());
  for (int32_t i = 0; i < to; ++i) {
    weights[2 * i] = w0[i];
    weights[2 * i + 1] = w1[i];
  }
}

// One plane of a table resize: taps and sizes; the kernel's scale table.
struct PlaneTaps {
  const uint8_t* source;
  uint8_t* destination;
  int32_t sourceWidth, sourceHeight, width, height;
  const int32_t* columnIndex;
  const int32_t* rowIndex;
  const int16_t* columnWeights;
  const int16_t* rowWeights;
};

struct TableJob {
  PlaneTaps planes[3];
};

}  // namespace

int32_t BuildPlanar420ScaleTable(int32_t sourceWidth, int32_t sourceHeight, int32_t w, int32_t h,
                                 Planar420ScaleTable** table) {
  if (!table) return 0;
  Planar420ScaleTable* t = *table;
  if (t && t->sourceWidth == sourceWidth && t->sourceHeight == sourceHeight && t->destinationWidth == w &&
      t->destinationHeight == h)
    return 1;
  FreePlanar420ScaleTable(table);
  if (w > sourceWidth || h > sourceHeight || w < 2 || h < 2) return 0;
  t = new Planar420ScaleTable{};
  t->sourceWidth = sourceWidth;
  t->sourceHeight = sourceHeight;
  t->destinationWidth = w;
  t->destinationHeight = h;
  t->halfSourceWidth = sourceWidth / 2;
  t->halfSourceHeight = sourceHeight / 2;
  t->halfDestinationWidth = w / 2;
  t->halfDestinationHeight = h / 2;
  t->columnIndex = new int32_t[w];
  t->rowIndex = new int32_t[h];
  t->columnWeights = new int16_t[2 * w];
  t->rowWeights = new int16_t[2 * h];
  t->chromaColumnIndex = new int32_t[w / 2];
  t->chromaRowIndex = new int32_t[h / 2];
  t->chromaColumnWeights = new int16_t[w];
  t->chromaRowWeights = new int16_t[h];
  PairTaps(sourceWidth, w, t->columnIndex, t->columnWeights);
  PairTaps(sourceHeight, h, t->rowIndex, t->rowWeights);
  PairTaps(t->halfSourceWidth, t->halfDestinationWidth, t->chromaColumnIndex, t->chromaColumnWeights);
  PairTaps(t->halfSourceHeight, t->halfDestinationHeight, t->chromaRowIndex, t->chromaRowWeights);
  *table = t;
  return 1;
}

void ResizePlanar420WithTable(const uint8_t* source, uint8_t* destination, const Planar420ScaleTable* t) {
  if (!t) return;
  const int32_t sw = t->sourceWidth, sh = t->sourceHeight, w = t->destinationWidth, h = t->destinationHeight;
  const int32_t csw = t->halfSourceWidth, csh = t->halfSourceHeight, cw = t->halfDestinationWidth,
                ch = t->halfDestinationHeight;
  TableJob tj;
  tj.planes[0] = {source, destination, sw, sh, w, h, t->columnIndex, t->rowIndex, t->columnWeights, t->rowWeights};
  const uint8_t* s2 = source + static_cast<size_t>(sw) * sh;
  uint8_t* d2 = destination + static_cast<size_t>(w) * h;
  tj.planes[1] = {
      s2, d2, csw, csh, cw, ch, t->chromaColumnIndex, t->chromaRowIndex, t->chromaColumnWeights, t->chromaRowWeights};
  tj.planes[2] = tj.planes[1];
  tj.planes[2].source = s2 + static_cast<size_t>(csw) * csh;
  tj.planes[2].destination = d2 + static_cast<size_t>(cw) * ch;
  // The rows of all three planes form one banded operation: luma rows, then
  // the rows of the second and of the third plane.
  BandJob job = pixelrows::MakeJob(kBandTableResize, 0, 0, 0, 0, 0);
  job.scaleTable = &tj;
  pixelrows::RunBanded(job, h + 2 * ch);
}

void TableResizeRows(const BandJob& job) {
  const TableJob& tj = *static_cast<const TableJob*>(job.scaleTable);
  const pixelrows::RowOps& ops = Rows();
  uint16_t* blended = nullptr;
  int32_t base = 0;
  for (const PlaneTaps& p : tj.planes) {
    const int32_t from = job.first > base ? job.first - base : 0;
    const int32_t to = job.last - base < p.height - 1 ? job.last - base : p.height - 1;
    if (from <= to && !blended) {
      int32_t widest = 0;
      for (const PlaneTaps& q : tj.planes) widest = q.sourceWidth > widest ? q.sourceWidth : widest;
      blended = reinterpret_cast<uint16_t*>(pixelrows::Scratch(static_cast<size_t>(widest + 1) * 2, 0));
    }
    for (int32_t i = from; i <= to; ++i) {
      const int32_t r = p.rowIndex[i];
      const int32_t y0 = p.rowWeights[2 * i], y1 = p.rowWeights[2 * i + 1];
      const uint8_t* upper = p.source + static_cast<size_t>(p.sourceWidth) * r;
      const uint8_t* lower = r + 1 < p.sourceHeight ? upper + p.sourceWidth : upper;
      // Vertical first: the sum ((a x0 + b x1) y0 + (c x0 + d x1) y1) regroups
      // exactly into x0 (a y0 + c y1) + x1 (b y0 + d y1).
      ops.blendRows(upper, lower, y0, y1, blended, p.sourceWidth);
      blended[p.sourceWidth] = blended[p.sourceWidth - 1];
      ops.pairRow(blended, p.columnIndex, p.columnWeights, p.destination + static_cast<size_t>(p.width) * i, p.width);
    }
    base += p.height;
  }
}

// ---------------------------------------------------------------- planar resize

namespace {

void CopyPlanes(const uint8_t* source, int32_t sw, int32_t sh, uint8_t* destination, int32_t w, int32_t h) {
  // Rows and columns beyond the source repeat its last row and column.
  auto plane = [](const uint8_t* s, int32_t ssw, int32_t ssh, uint8_t* d, int32_t dw, int32_t dh) {
    if (ssw <= 0 || ssh <= 0) return;
    for (int32_t r = 0; r < dh; ++r) {
      const uint8_t* row = s + static_cast<size_t>(ssw) * (r < ssh ? r : ssh - 1);
      uint8_t* out = d + static_cast<size_t>(dw) * r;
      const int32_t n = dw < ssw ? dw : ssw;
      memcpy(out, row, n);
      if (dw > n) memset(out + n, row[ssw - 1], dw - n);
    }
  };
  plane(source, sw, sh, destination, w, h);
  const uint8_t* s2 = source + static_cast<size_t>(sw) * sh;
  uint8_t* d2 = destination + static_cast<size_t>(w) * h;
  const int32_t csw = sw / 2, csh = sh / 2, cw = w / 2, ch = h / 2;
  plane(s2, csw, csh, d2, cw, ch);
  plane(s2 + static_cast<size_t>(csw) * csh, csw, csh, d2 + static_cast<size_t>(cw) * ch, cw, ch);
}

// Geometry of one plane of a banded planar resize.
struct PlaneGeometry {
  const uint8_t* source;
  uint8_t* destination;
  int32_t sw, sh, w, h;
};

PlaneGeometry PlaneOf(const BandJob& j, int32_t plane) {
  const int32_t sw = j.sourceWidth, sh = j.sourceHeight, w = j.destinationWidth, h = j.destinationHeight;
  if (plane == 0) return {j.source, j.destination, sw, sh, w, h};
  const size_t s = static_cast<size_t>(sw) * sh + (plane == 2 ? static_cast<size_t>(sw / 2) * (sh / 2) : 0);
  const size_t d = static_cast<size_t>(w) * h + (plane == 2 ? static_cast<size_t>(w / 2) * (h / 2) : 0);
  return {j.source + s, j.destination + d, sw / 2, sh / 2, w / 2, h / 2};
}

// The band's destination rows of each plane: luma first..last, chroma
// first/2 .. last/2.
template <class RowFn>
void ForBandRows(const BandJob& j, RowFn fn) {
  for (int32_t plane = 0; plane < 3; ++plane) {
    const PlaneGeometry g = PlaneOf(j, plane);
    if (g.sw <= 0 || g.sh <= 0 || g.w <= 0) continue;
    const int32_t from = plane ? j.first / 2 : j.first;
    const int32_t to = plane ? j.last / 2 : j.last;
    for (int32_t r = from; r <= to && r < g.h; ++r) fn(g, r);
  }
}

}  // namespace

void ScalePlaneRows(const BandJob& j) {
  const float rx = 1.0f / (static_cast<float>(j.destinationWidth) / static_cast<float>(j.sourceWidth));
  const float ry = 1.0f / (static_cast<float>(j.destinationHeight) / static_cast<float>(j.sourceHeight));
  ForBandRows(j, [rx, ry](const PlaneGeometry& g, int32_t r) {
    // Each row's position is its index times the ratio, so the result does not
    // depend on how the rows were cut into bands.
    const float y = static_cast<float>(r) * ry;
    int32_t i = static_cast<int32_t>(y);
    const float f = y - static_cast<float>(i);
    if (i > g.sh - 1) i = g.sh - 1;
    const int32_t i1 = i + 1 < g.sh ? i + 1 : g.sh - 1;
    const uint8_t* top = g.source + static_cast<size_t>(g.sw) * i;
    const uint8_t* bottom = g.source + static_cast<size_t>(g.sw) * i1;
    uint8_t* out = g.destination + static_cast<size_t>(g.w) * r;
    float x = 0.0f;
    for (int32_t k = 0; k < g.w; ++k, x += rx) {
      int32_t c = static_cast<int32_t>(x);
      if (c > g.sw - 1) c = g.sw - 1;
      const int32_t c1 = c + 1 < g.sw ? c + 1 : g.sw - 1;
      const float gx = x - static_cast<float>(c);
      const float v =
          (bottom[c] * (1.0f - gx) + bottom[c1] * gx) * f + (top[c] * (1.0f - gx) + top[c1] * gx) * (1.0f - f);
      out[k] = ClampByte(static_cast<int32_t>(v));
    }
  });
}

void ScalePlaneAreaRows(const BandJob& j) {
  const float sx = static_cast<float>(j.destinationWidth) / static_cast<float>(j.sourceWidth);
  const float sy = static_cast<float>(j.destinationHeight) / static_cast<float>(j.sourceHeight);
  const float rx = 1.0f / sx, ry = 1.0f / sy;
  ForBandRows(j, [rx, ry, sx, sy](const PlaneGeometry& g, int32_t r) {
    // Covered rows with their weights: the first counts with the part of it
    // that is covered, the last with the fraction of the end; a last row
    // clamped to the plane counts whole.
    const float y0 = static_cast<float>(r) * ry, y1 = static_cast<float>(r + 1) * ry;
    int32_t k0 = static_cast<int32_t>(y0);
    if (k0 > g.sh - 1) k0 = g.sh - 1;
    const int32_t e = static_cast<int32_t>(y1);
    const bool clampedRow = e > g.sh - 1;
    const int32_t k1 = clampedRow ? g.sh - 1 : e;
    const float fy0 = 1.0f - (y0 - static_cast<float>(static_cast<int32_t>(y0)));
    const float fy1 = clampedRow ? 1.0f : y1 - static_cast<float>(e);
    uint8_t* out = g.destination + static_cast<size_t>(g.w) * r;
    float x0 = 0.0f;
    for (int32_t k = 0; k < g.w; ++k) {
      const float x1 = x0 + rx;
      int32_t c0 = static_cast<int32_t>(x0);
      if (c0 > g.sw - 1) c0 = g.sw - 1;
      const int32_t ce = static_cast<int32_t>(x1);
      const bool clampedCol = ce > g.sw - 1;
      const int32_t c1 = clampedCol ? g.sw - 1 : ce;
      const float fx0 = 1.0f - (x0 - static_cast<float>(static_cast<int32_t>(x0)));
      const float fx1 = clampedCol ? 1.0f : x1 - static_cast<float>(ce);
      float sum = 0.0f;
      for (int32_t yy = k0; yy <= k1; ++yy) {
        const float wy = yy == k0 ? (k0 == k1 ? fy0 + fy1 - 1.0f : fy0) : (yy == k1 ? fy1 : 1.0f);
        const uint8_t* row = g.source + static_cast<size_t>(g.sw) * yy;
        float rowSum = 0.0f;
        for (int32_t xx = c0; xx <= c1; ++xx) {
          const float wx = xx == c0 ? (c0 == c1 ? fx0 + fx1 - 1.0f : fx0) : (xx == c1 ? fx1 : 1.0f);
          rowSum += row[xx] * wx;
        }
        sum += rowSum * wy;
      }
      out[k] = ClampByte(static_cast<int32_t>(sum * sx * sy));
      x0 = x1;
    }
  });
}

void ResizePlanar420(const uint8_t* source, int32_t sourceWidth, int32_t sourceHeight, uint8_t* destination, int32_t w,
                     int32_t h) {
  if (Empty(sourceWidth, sourceHeight, w, h)) return;
  const int32_t sw = sourceWidth, sh = sourceHeight;
  if ((w == sw && h == sh) || (w / 2 == sw / 2 && h / 2 == sh / 2)) {
    CopyPlanes(source, sw, sh, destination, w, h);
    return;
  }
  if ((w > sw && h < sh) || (w < sw && h > sh)) {
    std::unique_ptr<uint8_t[]> temp(
        new uint8_t[static_cast<size_t>(w) * sh + 2 * static_cast<size_t>(w / 2) * (sh / 2)]);
    ResizePlanar420(source, sw, sh, temp.get(), w, sh);
    ResizePlanar420(temp.get(), w, sh, destination, w, h);
    return;
  }
  BandJob job = pixelrows::MakeJob(h >= sh ? kBandScalePlane : kBandScalePlaneArea, sw, sh, w, h, 0);
  job.source = source;
  job.destination = destination;
  pixelrows::RunBanded(job, h);
}
