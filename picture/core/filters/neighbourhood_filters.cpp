/*
 * Computes pixels from their surroundings, with kernels that each handle one band of rows or
 * columns and bodies that run those kernels over a whole picture. A body rejects an empty picture,
 * allocates a scratch block where its passes need one, puts the settings into the runner's params
 * and starts one or two passes through RunPixelOpOn. Bands of a pass meet only in the params: the
 * shared pointer carries either the smoothing tables, which must be ready before the bands start,
 * or the atomic that collects the largest edge strength. In the two-pass filters the second pass
 * needs the first one's result for the whole picture, so their order is fixed.
 */
#include "picture/core/filters/neighbourhood_filters.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

namespace qx::picture {

namespace {

inline uint8_t Clamp255(int32_t v) {
  return uint8_t(std::min(std::max(v, 0), 255));
}

inline const uint8_t* Bytes(const uint32_t* p) {
  return reinterpret_cast<const uint8_t*>(p);
}
inline uint8_t* Bytes(uint32_t* p) {
  return reinterpret_cast<uint8_t*>(p);
}

// Exact division of sums below 2^24 by a divisor below 2^16: with
// m = ceil(2^40 / d) the error of (x m) >> 40 stays below 1 / d.
struct ExactDivider {
  // Rounds up, so a quotient that is exact never falls one short. The divisor must not be 0; the
  // blur's sums meet this because the centre weight is 255.
  explicit ExactDivider(uint32_t d) : m(((uint64_t(1) << 40) + d - 1) / d) {}
  // With x below 2^24 and m at most 2^40 the product stays within 64 bits.
  uint32_t operator()(uint32_t x) const { return uint32_t((uint64_t(x) * m) >> 40); }
  uint64_t m;
};

int32_t RunThreads(int32_t threads) {
  return threads > 0 ? threads : PixelOpThreadCount();
}

// The elements are left uninitialised and a failed allocation gives null instead of throwing, so
// callers test the pointer and fill the block before reading it.
template <typename T>
std::unique_ptr<T[]> Allocate(size_t n) {
  return std::unique_ptr<T[]>(new (std::nothrow) T[n]);
}

}  // namespace

// ---------------------------------------------------------------- sharpening

void SharpenKernel(const KernelParams& params, int32_t first, int32_t count, const uint32_t* source,
                   uint32_t* destination, int32_t a, int32_t b, int32_t, int32_t) {
  // Beyond +-12800 every changed level is clamped anyway: the bound keeps
  // the products in range whatever a preview message carries.
  const int32_t width = a, height = b, strength = std::clamp(params.p1, -12800, 12800);
  if (width < 3) return;
  const size_t stride = size_t(width) * 4;
  // Keeps the rows above and below inside the picture, whatever band the runner hands out.
  const int32_t y0 = std::max(first, 1), y1 = std::min(first + count, height - 1);
  for (int32_t y = y0; y < y1; ++y) {
    const uint8_t* m = Bytes(source) + size_t(y) * stride;
    const uint8_t* u = m - stride;
    const uint8_t* d = m + stride;
    uint8_t* o = Bytes(destination) + size_t(y) * stride;
    // Walks bytes, not pixels: k - 4 and k + 4 are the same channel of the left and right
    // neighbours, and starting at 4 and ending 4 early skips the border columns.
    for (size_t k = 4; k < stride - 4; ++k) {
      const int32_t x = m[k];
      // The weights add up to 12: four for the centre and one for each of the eight neighbours.
      const int32_t s = 4 * x + m[k - 4] + m[k + 4] + u[k - 4] + u[k] + u[k + 4] + d[k - 4] + d[k] + d[k + 4];
      const int32_t avg = s / 12;
      // With x = 100, all neighbours 88 and strength 50: s = 1104, avg = 92, and 50 * 8 * 2 / 100
      // adds 8, giving 108. A negative strength moves the level towards the average instead.
      o[k] = Clamp255(x + (strength * (x - avg) * 2) / 100);
    }
  }
}

// ---------------------------------------------------------------- Gaussian blur

std::vector<int32_t> GaussWeights(int32_t n) {
  // At radius 128 a window has at most 257 weights of at most 255, so their sum is at most 65535
  // and a channel's sum at most 16711425, within ExactDivider's limits of 2^16 and 2^24. A larger
  // bound would break this.
  n = std::clamp(n, 0, kMaxBlurRadius);
  // Radii below 3 would give a sigma of 0 and a division by zero in the exponent.
  const int32_t sigma = std::max(n / 3, 1);
  const int32_t twoSigma2 = 2 * sigma * sigma;
  std::vector<int32_t> w(size_t(n) + 1);
  // Radius 3 has sigma 1 and gives the weights 255, 154, 34, 2. Radius 0 leaves only the centre
  // weight, so the blur returns the picture unchanged.
  for (int32_t i = 0; i <= n; ++i) w[size_t(i)] = int32_t(std::exp(-double(i * i) / double(twoSigma2)) * 255);
  w[0] = 255;
  return w;
}

namespace {

// Each quotient is a weighted mean of bytes and so at most 255, which lets the four be joined by
// OR without masking.
inline uint32_t DividedPixel(const uint32_t* acc, const ExactDivider& div) {
  return div(acc[0]) | div(acc[1]) << 8 | div(acc[2]) << 16 | div(acc[3]) << 24;
}

// One row of the blur: line (a copy of the source row) into out.
void GaussLine(const uint8_t* line, uint32_t* out, int32_t width, const std::vector<int32_t>& w, uint32_t* acc) {
  const int32_t n = int32_t(w.size()) - 1;
  // Pixels whose whole window lies inside: the same weight sum for all.
  const int32_t lo = std::min(n, width), hi = std::max(width - n, lo);
  // For width 10 and n = 3 the middle is pixels 3 to 6. A row no wider than 2n has lo == hi and
  // goes entirely through the loop for the ends.
  if (lo < hi) {
    const size_t k0 = size_t(lo) * 4, k1 = size_t(hi) * 4;
    const uint32_t w0 = uint32_t(w[0]);
    // Assigns rather than adds, which is why acc needs no clearing between rows.
    for (size_t k = k0; k < k1; ++k) acc[k] = w0 * line[k];
    uint32_t sum = w0;
    for (int32_t t = 1; t <= n; ++t) {
      const uint32_t wt = uint32_t(w[size_t(t)]);
      const size_t off = size_t(t) * 4;
      for (size_t k = k0; k < k1; ++k) acc[k] += wt * (uint32_t(line[k - off]) + line[k + off]);
      sum += 2 * wt;
    }
    const ExactDivider div(sum);
    for (int32_t x = lo; x < hi; ++x) out[x] = DividedPixel(acc + size_t(x) * 4, div);
  }
  // The rest: the window cut at the row's ends.
  for (int32_t x = 0; x < width; ++x) {
    // Jumps over the middle already written. With n = 0 the middle is the whole row and hi equals
    // width, hence the second bounds test before x is used.
    if (x == lo && lo < hi) x = hi;
    if (x >= width) break;
    uint32_t s[4] = {0, 0, 0, 0}, sum = 0;
    const int32_t j0 = std::max(0, x - n), j1 = std::min(width - 1, x + n);
    for (int32_t j = j0; j <= j1; ++j) {
      const uint32_t wt = uint32_t(w[size_t(std::abs(j - x))]);
      const uint8_t* p = line + size_t(j) * 4;
      for (int32_t ch = 0; ch < 4; ++ch) s[ch] += wt * p[ch];
      // Only weights inside the row count, so the ends do not darken: at x = 0 with n = 3 in a
      // wide enough row the divisor is 255 + 154 + 34 + 2 = 445, against 635 in the middle.
      sum += wt;
    }
    out[x] = DividedPixel(s, ExactDivider(sum));
  }
}

}  // namespace

void GaussRowKernel(const KernelParams& params, int32_t first, int32_t count, const uint32_t* source,
                    uint32_t* destination, int32_t a, int32_t, int32_t, int32_t) {
  const int32_t width = a;
  if (width < 1 || count < 1) return;
  const std::vector<int32_t> w = GaussWeights(params.p1);
  std::vector<uint32_t> line(static_cast<size_t>(width));
  std::vector<uint32_t> acc(size_t(width) * 4);
  for (int32_t y = first; y < first + count; ++y) {
    const size_t at = size_t(y) * size_t(width);
    // The copy keeps the original levels readable while the row is overwritten, as happens when
    // source and destination are the same block.
    std::memcpy(line.data(), source + at, size_t(width) * 4);
    GaussLine(Bytes(line.data()), destination + at, width, w, acc.data());
  }
}

// Here first and count are columns. A band reads and writes only its own columns, so bands can
// share one block without seeing each other's results.
void GaussColumnKernel(const KernelParams& params, int32_t first, int32_t count, const uint32_t* source,
                       uint32_t* destination, int32_t a, int32_t b, int32_t, int32_t) {
  const int32_t width = a, height = b;
  if (height < 1 || count < 1) return;
  const std::vector<int32_t> w = GaussWeights(params.p1);
  const int32_t n = int32_t(w.size()) - 1;
  // The band's columns a strip at a time: the strip copied whole first (so
  // the pass works in place), then each output row summed across it.
  constexpr int32_t kStrip = 128;
  const int32_t stripWidth = std::min(count, kStrip);
  std::vector<uint32_t> strip(size_t(stripWidth) * size_t(height));
  std::vector<uint32_t> acc(size_t(stripWidth) * 4);
  for (int32_t x0 = first; x0 < first + count; x0 += kStrip) {
    const int32_t cw = std::min(kStrip, first + count - x0);
    const size_t bytes = size_t(cw) * 4;
    // All rows of the strip must be copied before the first output row is written, since a window
    // reaches up to n rows back to rows already replaced. The strip is packed at cw pixels per
    // row, which is narrower for the last one.
    for (int32_t y = 0; y < height; ++y)
      std::memcpy(strip.data() + size_t(y) * size_t(cw), source + size_t(y) * size_t(width) + size_t(x0), bytes);
    for (int32_t y = 0; y < height; ++y) {
      const int32_t j0 = std::max(0, y - n), j1 = std::min(height - 1, y + n);
      // There is one accumulator per byte of a strip row, so bytes also serves as their number.
      std::fill(acc.begin(), acc.begin() + ptrdiff_t(bytes), 0u);
      uint32_t sum = 0;
      for (int32_t j = j0; j <= j1; ++j) {
        const uint32_t wt = uint32_t(w[size_t(std::abs(j - y))]);
        const uint8_t* p = Bytes(strip.data() + size_t(j) * size_t(cw));
        for (size_t k = 0; k < bytes; ++k) acc[k] += wt * p[k];
        sum += wt;
      }
      // All columns of an output row have the same vertical window, so one divisor serves the
      // whole row.
      const ExactDivider div(sum);
      uint32_t* out = destination + size_t(y) * size_t(width) + size_t(x0);
      for (int32_t i = 0; i < cw; ++i) out[i] = DividedPixel(acc.data() + size_t(i) * 4, div);
    }
  }
}

// ---------------------------------------------------------------- edge-preserving smoothing

void BilateralTables::Prepare(int32_t rangeIndex, int32_t strength, int32_t sensitivity) {
  // Values outside the dialog's ranges are taken at its nearest end (a
  // sensitivity above 100 would make sigma_r 0 or negative).
  rangeIndex = std::clamp(rangeIndex, 0, 2);
  strength = std::clamp(strength, 0, 100);
  sensitivity = std::clamp(sensitivity, 0, 100);
  // Compared after clamping, so a sensitivity of 150 matches tables already built for 100. The
  // initial triple of -1 can never match, which forces the first build.
  if (rangeIndex == k && strength == a && sensitivity == e) return;
  k = rangeIndex;
  a = strength;
  e = sensitivity;
  r = k + 1;
  sigmaR = float((101 - e) * 4);
  // a / 50 is an integer division, so sigmaS takes just three values: 0.01 below 50, 1.01 from 50
  // to 99 and 2.01 at 100. At 0.01 the weights of all neighbours underflow to 0 and the colours
  // stay as they are.
  sigmaS = float(double(a / 50) + 0.01);
  const double rc = -0.5 / double(sigmaR * sigmaR);
  // The kernel's index is a sum of three channel differences, at most 3 * 255 = 765, so it stays
  // inside the table.
  for (int32_t i = 0; i < 768; ++i) range[i] = float(std::exp(double(i * i) * rc));
  const double sc = -0.5 / double(sigmaS * sigmaS);
  const int32_t side = 2 * r + 1;
  space.assign(size_t(side) * size_t(side), 0.f);
  for (int32_t dy = -r; dy <= r; ++dy)
    for (int32_t dx = -r; dx <= r; ++dx)
      space[size_t(dy + r) * size_t(side) + size_t(dx + r)] = float(std::exp(double(dx * dx + dy * dy) * sc));
}

namespace {
// Far above the sums' rounding error (about 1e-5 of a level), far below the
// smallest step between two levels that matters.
constexpr float kMeanSlack = 1.0f / 1024;
}  // namespace

// Neighbours are read from source while results go to destination, so the two must be different
// blocks once the tables are set. Without tables r is 0 and the rows are simply copied.
void BilateralKernel(const KernelParams& params, int32_t first, int32_t count, const uint32_t* source,
                     uint32_t* destination, int32_t a, int32_t b, int32_t, int32_t) {
  const auto* tables = static_cast<const BilateralTables*>(params.shared);
  const int32_t width = a, height = b;
  const int32_t r = tables ? tables->r : 0;
  const int32_t side = 2 * r + 1;
  for (int32_t y = first; y < first + count; ++y) {
    const uint32_t* in = source + size_t(y) * size_t(width);
    uint32_t* out = destination + size_t(y) * size_t(width);
    if (!tables || y < r || y >= height - r) {
      if (out != in) std::memcpy(out, in, size_t(width) * 4);
      continue;
    }
    for (int32_t x = 0; x < width; ++x) {
      if (x < r || x >= width - r) {
        out[x] = in[x];
        continue;
      }
      const uint32_t p0 = in[x];
      const int32_t b0 = int32_t(p0 & 0xFF), g0 = int32_t((p0 >> 8) & 0xFF), r0 = int32_t((p0 >> 16) & 0xFF);
      float sw = 0, sb = 0, sg = 0, sr = 0;
      for (int32_t dy = -r; dy <= r; ++dy) {
        const uint32_t* row = in + ptrdiff_t(dy) * width + x;
        // Points at the middle of the table's row, so that dx from -r to r indexes it directly.
        const float* sp = tables->space.data() + size_t(dy + r) * size_t(side) + size_t(r);
        for (int32_t dx = -r; dx <= r; ++dx) {
          const uint32_t p = row[dx];
          const int32_t pb = int32_t(p & 0xFF), pg = int32_t((p >> 8) & 0xFF), pr = int32_t((p >> 16) & 0xFF);
          const float wt = tables->range[std::abs(pb - b0) + std::abs(pg - g0) + std::abs(pr - r0)] * sp[dx];
          // The centre pixel alone adds range[0] times the space weight at distance 0, which is 1,
          // so sw cannot be 0 when it is inverted.
          sw += wt;
          sb += wt * float(pb);
          sg += wt * float(pg);
          sr += wt * float(pr);
        }
      }
      // Single-precision sums leave a weighted mean of equal levels a hair
      // below the level (a flat 255 gives 254.99998): the truncation allows
      // for that, or flat areas would lose a level.
      const float inv = 1.0f / sw;
      const uint32_t nb = uint32_t(std::min(int32_t(sb * inv + kMeanSlack), 255));
      const uint32_t ng = uint32_t(std::min(int32_t(sg * inv + kMeanSlack), 255));
      const uint32_t nr = uint32_t(std::min(int32_t(sr * inv + kMeanSlack), 255));
      out[x] = (p0 & 0xFF000000u) | nr << 16 | ng << 8 | nb;
    }
  }
}

// ---------------------------------------------------------------- noise removal

void BrightnessMedianKernel(const KernelParams&, int32_t first, int32_t count, const uint32_t* source,
                            uint32_t* destination, int32_t a, int32_t b, int32_t, int32_t) {
  const int32_t width = a, height = b;
  const int32_t y0 = std::max(first, 1), y1 = std::min(first + count, height - 1);
  if (width < 3 || y0 >= y1) return;
  const int32_t innerWidth = width - 2;
  // Holds the interior results of this band until all its rows are computed. It does not cover the
  // rows next to the band, which other bands write; ApplyNoiseRemovalPixels passes a separate copy
  // as source for that.
  std::vector<uint32_t> band(size_t(y1 - y0) * size_t(innerWidth));
  const ptrdiff_t w = width;
  // centre, up, up-right, right, down-right, down, down-left, left, up-left
  const ptrdiff_t offsets[9] = {0, -w, -w + 1, 1, w + 1, w, w - 1, -1, -w - 1};
  for (int32_t y = y0; y < y1; ++y) {
    uint32_t* out = band.data() + size_t(y - y0) * size_t(innerWidth);
    for (int32_t x = 1; x < width - 1; ++x) {
      const uint32_t* c = source + size_t(y) * size_t(width) + size_t(x);
      uint32_t px[9];
      int32_t key[9], index[9];
      for (int32_t i = 0; i < 9; ++i) {
        px[i] = c[offsets[i]];
        key[i] = int32_t((px[i] & 0xFF) + ((px[i] >> 8) & 0xFF) + ((px[i] >> 16) & 0xFF));
        index[i] = i;
      }
      // Only the five largest keys are put in order: position 4 then holds the fifth largest of
      // nine, the median, and sorting the rest would not change it.
      for (int32_t j = 0; j < 5; ++j) {
        int32_t best = j;
        for (int32_t i = j + 1; i < 9; ++i)
          if (key[i] > key[best]) best = i;
        std::swap(key[j], key[best]);
        // px itself is never reordered; index follows the keys and leads back to the pixel that
        // owns the median brightness.
        std::swap(index[j], index[best]);
      }
      // Takes the three colour channels from one real pixel, so no colour arises that was not in
      // the window.
      out[x - 1] = (px[0] & 0xFF000000u) | (px[index[4]] & 0x00FFFFFFu);
    }
  }
  for (int32_t y = y0; y < y1; ++y)
    std::memcpy(destination + size_t(y) * size_t(width) + 1, band.data() + size_t(y - y0) * size_t(innerWidth),
                size_t(innerWidth) * 4);
}

// ---------------------------------------------------------------- edge extraction

void EdgeStrengthKernel(const KernelParams& params, int32_t first, int32_t count, const uint32_t* source,
                        uint32_t* destination, int32_t a, int32_t b, int32_t, int32_t) {
  const int32_t width = a, height = b;
  const int32_t y0 = std::max(first, 1), y1 = std::min(first + count, height - 1);
  // A band without interior pixels leaves the shared maximum alone; if no band has any, it keeps
  // the caller's starting value.
  if (width < 3 || y0 >= y1) return;
  const size_t stride = size_t(width) * 4;
  int32_t largest = 0;
  for (int32_t y = y0; y < y1; ++y) {
    const uint8_t* m = Bytes(source) + size_t(y) * stride;
    const uint8_t* u = m - stride;
    const uint8_t* d = m + stride;
    auto* out = reinterpret_cast<int32_t*>(destination) + size_t(y) * size_t(width);
    for (int32_t x = 1; x < width - 1; ++x) {
      int32_t total = 0;
      // Alpha, the fourth byte, takes no part in the strength.
      for (size_t ch = 0; ch < 3; ++ch) {
        const size_t l = size_t(x - 1) * 4 + ch, c = size_t(x) * 4 + ch, r = size_t(x + 1) * 4 + ch;
        const int32_t gx = -u[l] + u[r] - 2 * m[l] + 2 * m[r] - d[l] + d[r];
        const int32_t gy = -u[l] - 2 * u[c] - u[r] + d[l] + 2 * d[c] + d[r];
        total += std::abs(gx) + std::abs(gy);
      }
      // Black on the left and centre with white on the right gives gx = 255 + 510 + 255 = 1020 and
      // gy = 0 in each channel, so the total of 3060 makes a strength of 1020.
      const int32_t strength = total / 3;
      out[x] = strength;
      largest = std::max(largest, strength);
    }
  }
  if (auto* shared = static_cast<std::atomic<int32_t>*>(params.shared)) {
    int32_t seen = shared->load(std::memory_order_relaxed);
    // A failed exchange reloads seen, so the loop retries only while this band's value is still
    // the larger and a greater one from another band is never overwritten. Relaxed order suffices
    // inside the loop, as only the number itself is exchanged.
    while (largest > seen && !shared->compare_exchange_weak(seen, largest, std::memory_order_relaxed)) {
    }
  }
}

void EdgeToneKernel(const KernelParams& params, int32_t first, int32_t count, const uint32_t* source,
                    uint32_t* destination, int32_t a, int32_t b, int32_t, int32_t) {
  const int32_t width = a, height = b;
  // A largest strength of 0 means a flat picture; the substitute factor avoids dividing by zero
  // and every pixel comes out white.
  const double f = params.p1 != 0 ? 255.0 / params.p1 : 255.0;
  for (int32_t y = first; y < first + count; ++y) {
    const auto* in = reinterpret_cast<const int32_t*>(source) + size_t(y) * size_t(width);
    uint32_t* out = destination + size_t(y) * size_t(width);
    const bool borderRow = y == 0 || y == height - 1;
    for (int32_t x = 0; x < width; ++x) {
      uint32_t g = 255;
      // The strongest edge becomes black. With a largest strength of 1020, f is 0.25, and a
      // strength of 510 gives 127.5, cut to 127, and so a grey of 128.
      if (!borderRow && x != 0 && x != width - 1) g = uint32_t(255 - std::min(int32_t(in[x] * f), 255));
      // The alpha comes from what destination already holds, so this pass must write onto the
      // original picture; the multiplication repeats g in B, G and R.
      out[x] = (out[x] & 0xFF000000u) | g * 0x010101u;
    }
  }
}

// ---------------------------------------------------------------- bodies

bool ApplySharpenPixels(PixelOpRunner& runner, uint32_t* pixels, int32_t width, int32_t height, int32_t strength,
                        int32_t threads) {
  // Nothing to do counts as success; false is kept for a failed allocation.
  if (!pixels || width < 1 || height < 1) return true;
  const size_t n = size_t(width) * size_t(height);
  auto copy = Allocate<uint32_t>(n);
  if (!copy) return false;
  // The kernel reads the copy and writes straight into pixels, so the border it skips keeps its
  // original values.
  std::memcpy(copy.get(), pixels, n * 4);
  runner.params.p1 = strength;
  runner.RunPixelOpOn(RunThreads(threads), copy.get(), pixels, width, height, width, height, SharpenKernel);
  return true;
}

bool ApplyBlurPixels(PixelOpRunner& runner, uint32_t* pixels, int32_t width, int32_t height, int32_t radius,
                     int32_t threads) {
  if (!pixels || width < 1 || height < 1) return true;
  runner.params.p1 = radius;
  const int32_t t = RunThreads(threads);
  runner.RunPixelOpOn(t, pixels, pixels, width, height, width, height, GaussRowKernel);
  // Works on the row pass's output. The last two sizes are swapped so that the bands divide the
  // columns.
  runner.RunPixelOpOn(t, pixels, pixels, width, height, height, width, GaussColumnKernel);
  return true;
}

bool ApplyMosaicPixels(PixelOpRunner& runner, uint32_t* pixels, int32_t width, int32_t height, int32_t block,
                       int32_t threads) {
  if (!pixels || width < 1 || height < 1) return true;
  auto temp = Allocate<uint32_t>(size_t(width) * size_t(height));
  if (!temp) return false;
  runner.params.p1 = block;
  const int32_t t = RunThreads(threads);
  // Fills temp completely, since blocks without a visible pixel are copied too; the column pass
  // can then read all of it.
  runner.RunPixelOpOn(t, pixels, temp.get(), width, height, width, height, MosaicRowKernel);
  runner.RunPixelOpOn(t, temp.get(), pixels, width, height, height, width, MosaicColumnKernel);
  return true;
}

bool ApplyEdgePreservingSmoothingPixels(PixelOpRunner& runner, BilateralTables& tables, uint32_t* pixels, int32_t width,
                                        int32_t height, int32_t k, int32_t a, int32_t e, int32_t threads) {
  if (!pixels || width < 1 || height < 1) return true;
  const size_t n = size_t(width) * size_t(height);
  auto temp = Allocate<uint32_t>(n);
  if (!temp) return false;
  // Must come before the run: the bands read the tables concurrently and nothing may rebuild them
  // meanwhile.
  tables.Prepare(k, a, e);
  // Passes on the triple held by the tables, which is already clamped, rather than the arguments.
  runner.params.p1 = tables.k;
  runner.params.p2 = tables.a;
  runner.params.p3 = tables.e;
  runner.params.shared = &tables;
  runner.RunPixelOpOn(RunThreads(threads), pixels, temp.get(), width, height, width, height, BilateralKernel);
  // The runner outlives this call, so it is not left holding a pointer to the caller's tables.
  runner.params.shared = nullptr;
  std::memcpy(pixels, temp.get(), n * 4);
  return true;
}

bool ApplyNoiseRemovalPixels(PixelOpRunner& runner, uint32_t* pixels, int32_t width, int32_t height, int32_t threads) {
  if (!pixels || width < 1 || height < 1) return true;
  const size_t n = size_t(width) * size_t(height);
  auto copy = Allocate<uint32_t>(n);
  if (!copy) return false;
  std::memcpy(copy.get(), pixels, n * 4);
  runner.RunPixelOpOn(RunThreads(threads), copy.get(), pixels, width, height, width, height, BrightnessMedianKernel);
  return true;
}

bool ApplyEdgeExtractionPixels(PixelOpRunner& runner, uint32_t* pixels, int32_t width, int32_t height,
                               int32_t threads) {
  if (!pixels || width < 1 || height < 1) return true;
  const size_t n = size_t(width) * size_t(height);
  auto strengths = Allocate<uint32_t>(n);
  if (!strengths) return false;
  // The first pass writes interior pixels only; clearing gives the border places a defined value.
  std::memset(strengths.get(), 0, n * 4);
  std::atomic<int32_t> largest{0};
  const int32_t t = RunThreads(threads);
  runner.params.shared = &largest;
  runner.RunPixelOpOn(t, pixels, strengths.get(), width, height, width, height, EdgeStrengthKernel);
  // largest is a local variable, so its address must not stay in the runner after this function
  // returns.
  runner.params.shared = nullptr;
  // The scale depends on the maximum over all bands, so it can be read only after the whole first
  // pass, and the toning needs a pass of its own.
  runner.params.p1 = largest.load();
  runner.RunPixelOpOn(t, strengths.get(), pixels, width, height, width, height, EdgeToneKernel);
  return true;
}

}  // namespace qx::picture
