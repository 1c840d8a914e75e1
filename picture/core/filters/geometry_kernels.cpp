/*
 * Changes a picture's geometry: trimming, placing on a canvas, resizing, flipping, quarter turns
 * and rotation by an angle. An entry function works out the new size, puts the kernel's parameters
 * in runner.params, allocates a new block and has the runner call the kernel on bands of rows;
 * resampling goes through ResizePixelsExactOn instead. The block and the sides are replaced only
 * at the end, so a false return leaves the picture as it was. In the kernels defined here a and b
 * are the source's width and height, c and d the destination's, and runner.params must be filled
 * before the run starts.
 */
#include "picture/core/filters/geometry_kernels.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

#include "picture/core/util/resize.h"
#include "picture/core/util/turn_kernels.h"

namespace qx::picture {

namespace {

// Returns null for a side below 1 or when memory runs out, so callers test the result instead of
// catching an exception. The bytes are uninitialised: whatever fills the block must write every
// pixel. The size_t casts keep large products from overflowing, as 30000 * 30000 * 4 would in 32
// bits.
PixelBlock NewBlock(int32_t width, int32_t height) {
  if (width < 1 || height < 1) return nullptr;
  return PixelBlock(new (std::nothrow) uint8_t[size_t(width) * size_t(height) * 4]);
}

// A positive threads fixes the thread count; zero or less uses the runner's call that takes none.
void Run(PixelOpRunner& runner, int32_t threads, const uint32_t* source, uint32_t* destination, int32_t a, int32_t b,
         int32_t c, int32_t d, PixelOpCallback kernel) {
  if (threads > 0)
    runner.RunPixelOpOn(threads, source, destination, a, b, c, d, kernel);
  else
    runner.RunPixelOp(source, destination, a, b, c, d, kernel);
}

// A quarter turn's kernel on the runner: bands over the source's rows.
template <void (*kKernel)(int32_t, int32_t, const uint32_t*, uint32_t*, int32_t, int32_t, int32_t, int32_t)>
void OnRunner(const KernelParams&, int32_t first, int32_t count, const uint32_t* s, uint32_t* d, int32_t a, int32_t b,
              int32_t c, int32_t dd) {
  // Drops the KernelParams, which the turn kernels don't take. Having the kernel as a template
  // argument gives each one its own plain function that fits PixelOpCallback.
  kKernel(first, count, s, d, a, b, c, dd);
}

// Serves the flips and the quarter turns. The new block is allocated with the old sides even for a
// quarter turn, since width * height pixels are needed either way, and the kernel gets the
// source's size twice.
bool Turn(PixelOpRunner& runner, PixelBlock& pixels, int32_t& width, int32_t& height, bool swapSides,
          PixelOpCallback kernel, int32_t threads) {
  if (!pixels || width < 1 || height < 1) return false;
  PixelBlock out = NewBlock(width, height);
  if (!out) return false;
  Run(runner, threads, reinterpret_cast<const uint32_t*>(pixels.get()), reinterpret_cast<uint32_t*>(out.get()), width,
      height, width, height, kernel);
  pixels = std::move(out);
  // Swapped only after the run, because the kernel needs the old sides: a 640 x 480 picture then
  // reads as 480 x 640.
  if (swapSides) std::swap(width, height);
  return true;
}

// The kernel (its parameters set) from the picture into a new block of the
// new size over whose rows the bands run; the new block replaces the picture.
bool Remake(PixelOpRunner& runner, int32_t threads, PixelBlock& pixels, int32_t& width, int32_t& height,
            int32_t newWidth, int32_t newHeight, PixelOpCallback kernel) {
  PixelBlock out = NewBlock(newWidth, newHeight);
  if (!out) return false;
  Run(runner, threads, reinterpret_cast<const uint32_t*>(pixels.get()), reinterpret_cast<uint32_t*>(out.get()), width,
      height, newWidth, newHeight, kernel);
  // The old block is given up here, so this has to wait until the kernel has finished reading from
  // it.
  pixels = std::move(out);
  width = newWidth;
  height = newHeight;
  return true;
}

// The end row of a band, cut to the picture: first 96, count 32 and rows 100 give 100. The sum is
// taken in 64 bits so it can't overflow.
int32_t Rows(int32_t first, int32_t count, int32_t rows) {
  return int32_t(std::min<int64_t>(int64_t(first) + count, rows));
}

}  // namespace

// Fills in the side that was not given from the one that was, keeping the old proportions. Nothing
// changes when both or neither are given, or when the old size is empty. The given side itself is
// not clamped.
void ResizeAspectSides(int32_t oldWidth, int32_t oldHeight, bool widthGiven, bool heightGiven, int32_t* width,
                       int32_t* height) {
  if (widthGiven == heightGiven || oldWidth < 1 || oldHeight < 1) return;
  const auto derive = [](int32_t given, int32_t givenOld, int32_t otherOld) {
    // The ratio is rounded to float and the side truncated: 800 x 600 with width 401 gives 600 *
    // 0.50125 = 300.75, so height 300.
    const float f = static_cast<float>(double(given) / double(givenOld));
    const float side = static_cast<float>(otherOld) * f;
    // An extreme ratio could give 0, or a side far beyond the dialog's.
    if (!(side >= float(kMinGeometrySide))) return kMinGeometrySide;
    // Compared before the cast, as converting a float beyond the int range is undefined.
    if (side >= float(kMaxGeometrySide)) return kMaxGeometrySide;
    return static_cast<int32_t>(side);
  };
  if (widthGiven)
    *height = derive(*width, oldWidth, oldHeight);
  else
    *width = derive(*height, oldHeight, oldWidth);
}

void TrimCopyKernel(const KernelParams& params, int32_t first, int32_t count, const uint32_t* source,
                    uint32_t* destination, int32_t a, int32_t b, int32_t c, int32_t d) {
  const int32_t x0 = params.p1, y0 = params.p2;
  // The rectangle must lie wholly inside the source; otherwise nothing is written. ApplyTrim
  // clamps its values so that this holds.
  if (x0 < 0 || y0 < 0 || int64_t(x0) + c > a || int64_t(y0) + d > b) return;
  // Destination row r comes from source row y0 + r, starting at column x0: with a = 100, x0 = 10
  // and y0 = 5, row 2 starts at source pixel 710.
  for (int32_t r = std::max(first, 0); r < Rows(first, count, d); ++r)
    std::memcpy(destination + int64_t(r) * c, source + (int64_t(y0) + r) * a + x0, size_t(c) * 4);
}

// p1 and p2 are the picture's left and top on the canvas, negative when it overhangs, and p3 holds
// the fill pixel's bits. Every canvas pixel is written, by copy or by fill.
void CanvasPlaceKernel(const KernelParams& params, int32_t first, int32_t count, const uint32_t* source,
                       uint32_t* destination, int32_t a, int32_t b, int32_t c, int32_t d) {
  const int32_t dx = params.p1, dy = params.p2;
  const uint32_t fill = static_cast<uint32_t>(params.p3);
  // The picture's columns on the canvas: [from, to).
  const int32_t from = int32_t(std::clamp<int64_t>(dx, 0, c));
  // The lower bound is from, so a picture wholly off the canvas gives an empty range and not a
  // negative length. A 200-wide picture at dx = -50 on a 100-wide canvas gives [0, 100), copied
  // from source column 50.
  const int32_t to = int32_t(std::clamp<int64_t>(int64_t(dx) + a, from, c));
  for (int32_t y = std::max(first, 0); y < Rows(first, count, d); ++y) {
    uint32_t* row = destination + int64_t(y) * c;
    const int64_t sy = int64_t(y) - dy;
    // Rows above or below the picture are all fill, and sy must not be used to address the source
    // there.
    if (sy < 0 || sy >= b || from == to) {
      std::fill(row, row + c, fill);
      continue;
    }
    std::fill(row, row + from, fill);
    std::memcpy(row + from, source + sy * a + (from - dx), size_t(to - from) * 4);
    std::fill(row + to, row + c, fill);
  }
}

// Works backwards: each canvas pixel is turned by the opposite angle about the canvas centre to
// find its point in the source. Going from the destination leaves no holes, and bands of rows stay
// independent of each other.
void AngleRotateKernel(const KernelParams& params, int32_t first, int32_t count, const uint32_t* source,
                       uint32_t* destination, int32_t a, int32_t b, int32_t c, int32_t d) {
  const double cs = std::cos(-params.f), sn = std::sin(-params.f);
  const int32_t halfW = a / 2, halfH = b / 2, halfCw = c / 2, halfCh = d / 2;
  for (int32_t y = std::max(first, 0); y < Rows(first, count, d); ++y) {
    uint32_t* row = destination + int64_t(y) * c;
    const double yo = y - halfCh;
    for (int32_t x = 0; x < c; ++x) {
      const double xo = x - halfCw;
      const double sx = cs * xo - sn * yo + halfW;
      const double sy = sn * xo + cs * yo + halfH;
      // Points outside the source become transparent black. The test comes before the casts below,
      // so the source indices are in range.
      if (!(sx >= 0 && sx < a && sy >= 0 && sy < b)) {
        row[x] = 0;
        continue;
      }
      const int32_t x0 = static_cast<int32_t>(sx), y0 = static_cast<int32_t>(sy);
      // In the last column or row the neighbour is the pixel itself, which keeps the reads inside
      // the source.
      const int32_t x1 = x0 + 1 < a ? x0 + 1 : x0, y1 = y0 + 1 < b ? y0 + 1 : y0;
      const double fxd = sx - x0, fy = sy - y0, gy = 1.0 - fy;
      const float fx = static_cast<float>(fxd), gx = static_cast<float>(1.0 - fxd);
      const uint8_t* p00 = reinterpret_cast<const uint8_t*>(source + int64_t(y0) * a + x0);
      const uint8_t* p10 = reinterpret_cast<const uint8_t*>(source + int64_t(y0) * a + x1);
      const uint8_t* p01 = reinterpret_cast<const uint8_t*>(source + int64_t(y1) * a + x0);
      const uint8_t* p11 = reinterpret_cast<const uint8_t*>(source + int64_t(y1) * a + x1);
      uint32_t v = 0;
      // Blends the four neighbours for each byte, alpha included. With fx = 0.25 and fy = 0.5, an
      // upper pair 100, 200 gives 125 and a lower pair 0, 40 gives 10; their mix 67.5 is truncated
      // to 67.
      for (int ch = 0; ch < 4; ++ch) {
        const float lower = float(p11[ch]) * fx + float(p01[ch]) * gx;
        const float upper = float(p00[ch]) * gx + float(p10[ch]) * fx;
        const double mixed = double(lower) * fy + double(upper) * gy;
        v |= uint32_t(static_cast<int32_t>(mixed) & 0xFF) << (8 * ch);
      }
      row[x] = v;
    }
  }
}

// Degrees to radians, so 90 gives about 1.570796. The constant's digits and the rounding through
// float both reach the canvas size and the sampling, so more precision here could change the
// output.
double AngleRotationRadians(float theta) {
  return static_cast<double>(static_cast<float>(double(theta) * 6.283184 / 360.0));
}

// Turns two corners of the half-size rectangle. The other two are their negatives, so the largest
// absolute x and y give half the canvas. Odd sides have their half rounded up and the results are
// even: at angle 0 a 101 x 50 picture gets a 102 x 50 canvas.
void AngleRotationSize(int32_t width, int32_t height, double radians, int32_t* canvasWidth, int32_t* canvasHeight) {
  const double hw = width / 2 + (width % 2 ? 1 : 0), hh = height / 2 + (height % 2 ? 1 : 0);
  const double cs = std::cos(radians), sn = std::sin(radians);
  const double x1 = cs * hw - sn * hh, y1 = sn * hw + cs * hh;
  const double x2 = cs * hw + sn * hh, y2 = sn * hw - cs * hh;
  const auto side = [](double p, double q) {
    const int64_t m = std::max(std::llabs(static_cast<int64_t>(p)), std::llabs(static_cast<int64_t>(q)));
    // At least one pixel each side of the centre.
    return int32_t(std::clamp<int64_t>(2 * m, 2, int64_t(1) << 30));
  };
  *canvasWidth = side(x1, x2);
  *canvasHeight = side(y1, y2);
}

bool ApplyTrim(PixelOpRunner& runner, PixelBlock& pixels, int32_t& width, int32_t& height, int32_t x, int32_t y,
               int32_t w, int32_t h, int32_t threads) {
  if (!pixels || width < 1 || height < 1) return false;
  // The last column and row, inclusive, in 64 bits because x + w may exceed an int.
  const int64_t right = int64_t(x) + w - 1, bottom = int64_t(y) + h - 1;
  // Clamping both ends keeps the part that overlaps the picture: x = -10 and w = 30 on a width of
  // 100 give columns 0 to 19. A rectangle wholly outside leaves the nearest edge column or row.
  const int32_t x0 = int32_t(std::clamp<int64_t>(x, 0, width - 1));
  const int32_t y0 = int32_t(std::clamp<int64_t>(y, 0, height - 1));
  const int32_t x1 = int32_t(std::clamp<int64_t>(right, 0, width - 1));
  const int32_t y1 = int32_t(std::clamp<int64_t>(bottom, 0, height - 1));
  // A rectangle left of or above its start keeps one column or row.
  const int32_t tw = std::max(x1 - x0 + 1, 1), th = std::max(y1 - y0 + 1, 1);
  runner.params.p1 = x0;
  runner.params.p2 = y0;
  return Remake(runner, threads, pixels, width, height, tw, th, TrimCopyKernel);
}

namespace {

// The resize code does its own threading, so no runner is involved. If it reports failure the new
// block is freed on return and the picture stays untouched.
bool Resample(PixelBlock& pixels, int32_t& width, int32_t& height, int32_t newWidth, int32_t newHeight, bool nearest,
              int32_t threads) {
  if (!pixels || width < 1 || height < 1 || newWidth < 1 || newHeight < 1) return false;
  PixelBlock out = NewBlock(newWidth, newHeight);
  if (!out) return false;
  const int32_t n = threads > 0 ? threads : ResizeThreadCount(newWidth, newHeight);
  if (!ResizePixelsExactOn(n, reinterpret_cast<const uint32_t*>(pixels.get()), width, height,
                           reinterpret_cast<uint32_t*>(out.get()), newWidth, newHeight, nearest ? 1 : 0))
    return false;
  pixels = std::move(out);
  width = newWidth;
  height = newHeight;
  return true;
}

}  // namespace

bool ApplyResize(PixelOpRunner&, PixelBlock& pixels, int32_t& width, int32_t& height, int32_t newWidth,
                 int32_t newHeight, bool nearest, int32_t threads) {
  return Resample(pixels, width, height, newWidth, newHeight, nearest, threads);
}

// Optionally scales the picture to fit, then places it on a canvas of the requested size; without
// fit, whatever overhangs the canvas is cut off.
bool ApplyCanvas(PixelOpRunner& runner, PixelBlock& pixels, int32_t& width, int32_t& height, const CanvasParams& canvas,
                 int32_t threads) {
  if (!pixels || width < 1 || height < 1 || canvas.width < 1 || canvas.height < 1) return false;
  PixelBlock out = NewBlock(canvas.width, canvas.height);
  if (!out) return false;
  // Declared out here because placed may point into it until the run below has ended.
  PixelBlock fitted;
  const uint32_t* placed = reinterpret_cast<const uint32_t*>(pixels.get());
  int32_t pw = width, ph = height;
  if (canvas.fit) {
    // The smaller ratio makes both sides fit, and it may enlarge as well as shrink. 200 x 100 on a
    // 100 x 100 canvas gives 0.5, so 100 x 50.
    const double c = std::min(double(canvas.width) / width, double(canvas.height) / height);
    // A thin picture keeps at least one column and one row.
    const int32_t fw = int32_t(std::clamp<double>(std::trunc(width * c), 1, canvas.width));
    const int32_t fh = int32_t(std::clamp<double>(std::trunc(height * c), 1, canvas.height));
    // At an unchanged size the original pixels are placed directly, without a resample.
    if (fw != width || fh != height) {
      fitted = NewBlock(fw, fh);
      if (!fitted) return false;
      const int32_t n = threads > 0 ? threads : ResizeThreadCount(fw, fh);
      if (!ResizePixelsExactOn(n, placed, width, height, reinterpret_cast<uint32_t*>(fitted.get()), fw, fh,
                               canvas.nearest ? 1 : 0))
        return false;
      placed = reinterpret_cast<const uint32_t*>(fitted.get());
      pw = fw;
      ph = fh;
    }
  }
  // Negative when the picture is wider than the canvas, which cuts both sides: (100 - 200) / 2 =
  // -50. An odd remainder leaves the extra column on the right, as (5 - 2) / 2 = 1.
  runner.params.p1 = canvas.centre ? (canvas.width - pw) / 2 : 0;
  runner.params.p2 = canvas.centre ? (canvas.height - ph) / 2 : 0;
  // Transparent wins over the background colour and fills with 0; the cast only carries the
  // pixel's bits through the signed field.
  runner.params.p3 = static_cast<int32_t>(canvas.transparent ? 0u : canvas.background);
  Run(runner, threads, placed, reinterpret_cast<uint32_t*>(out.get()), pw, ph, canvas.width, canvas.height,
      CanvasPlaceKernel);
  // Comes after the run, since placed may still point into the old block.
  pixels = std::move(out);
  width = canvas.width;
  height = canvas.height;
  return true;
}

bool FlipPixelsHorizontal(PixelOpRunner& runner, PixelBlock& pixels, int32_t& width, int32_t& height, int32_t threads) {
  return Turn(runner, pixels, width, height, false, OnRunner<FlipHorizontalKernel>, threads);
}

bool FlipPixelsVertical(PixelOpRunner& runner, PixelBlock& pixels, int32_t& width, int32_t& height, int32_t threads) {
  return Turn(runner, pixels, width, height, false, OnRunner<FlipVerticalKernel>, threads);
}

// Passing true makes Turn swap the sides, which the flips above leave alone.
bool RotatePixelsLeft(PixelOpRunner& runner, PixelBlock& pixels, int32_t& width, int32_t& height, int32_t threads) {
  return Turn(runner, pixels, width, height, true, OnRunner<RotateLeftKernel>, threads);
}

bool RotatePixelsRight(PixelOpRunner& runner, PixelBlock& pixels, int32_t& width, int32_t& height, int32_t threads) {
  return Turn(runner, pixels, width, height, true, OnRunner<RotateRightKernel>, threads);
}

bool ApplyAngleRotation(PixelOpRunner& runner, PixelBlock& pixels, int32_t& width, int32_t& height, float theta,
                        int32_t threads) {
  if (!pixels || width < 1 || height < 1) return false;
  const double radians = AngleRotationRadians(theta);
  int32_t cw = 0, ch = 0;
  AngleRotationSize(width, height, radians, &cw, &ch);
  // The kernel must get the same angle that sized the canvas; it negates the value itself, so it
  // is stored unnegated.
  runner.params.f = radians;
  return Remake(runner, threads, pixels, width, height, cw, ch, AngleRotateKernel);
}

}  // namespace qx::picture
