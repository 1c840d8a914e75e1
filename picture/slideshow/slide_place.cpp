// A slide into a frame-size layer: scaling to the fitting scale at the zoom
// of the moment with the optional frame, the origin from the zoom centre and
// the pan, the sub-pixel smoothing, the truncating copy; the display frame
// and the finishing over the background.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

#include "picture/core/util/pixels.h"
#include "picture/core/util/resize.h"
#include "picture/slideshow/slide_pixels.h"
#include "picture/slideshow/slideshow_engine.h"

namespace qx::picture {

namespace {

// Whole pixels of a position, truncated towards zero, kept far inside 64 bits.
int64_t TruncPosition(double v) {
  // Only NaN differs from itself. It has to go first, because clamp would pass it on and
  // converting it to an integer is undefined.
  if (!(v == v)) return 0;
  return int64_t(std::clamp(v, -1e15, 1e15));
}

// One smoothing pass: each pixel blended with its neighbour before it
// (across: the pixel to its left; down: the pixel above), 0 before the first.
struct SmoothRun {
  // The two buffers must be separate: both passes read a neighbour that may already have been
  // written, possibly by another band.
  const uint32_t* in;
  uint32_t* out;
  int32_t width;
  // Weights out of 255 for the pixel itself (a) and for the neighbour before it (b).
  int32_t a, b;
};

// The runner's own buffer arguments stay unused; everything comes through params.shared. Each row
// depends on itself alone, so the rows can be split into bands freely. The width must be at least
// 1, since column 0 is written unconditionally.
void SmoothAcrossBand(const KernelParams& params, int32_t first, int32_t count, const uint32_t*, uint32_t*, int32_t,
                      int32_t, int32_t, int32_t) {
  const SmoothRun& r = *static_cast<const SmoothRun*>(params.shared);
  for (int32_t y = first; y < first + count; ++y) {
    const uint32_t* in = r.in + size_t(y) * size_t(r.width);
    uint32_t* out = r.out + size_t(y) * size_t(r.width);
    out[0] = BlendArgb(in[0], 0, r.a, r.b);
    for (int32_t x = 1; x < r.width; ++x) out[x] = BlendArgb(in[x], in[x - 1], r.a, r.b);
  }
}

void SmoothDownBand(const KernelParams& params, int32_t first, int32_t count, const uint32_t*, uint32_t*, int32_t,
                    int32_t, int32_t, int32_t) {
  const SmoothRun& r = *static_cast<const SmoothRun*>(params.shared);
  for (int32_t y = first; y < first + count; ++y) {
    const uint32_t* in = r.in + size_t(y) * size_t(r.width);
    uint32_t* out = r.out + size_t(y) * size_t(r.width);
    // Row 0 has no row above it in the buffer, so reading one would run off its start.
    if (y == 0) {
      for (int32_t x = 0; x < r.width; ++x) out[x] = BlendArgb(in[x], 0, r.a, r.b);
      continue;
    }
    // At the first row of a band this row belongs to another band, which is harmless because the
    // input is only read.
    const uint32_t* above = in - r.width;
    for (int32_t x = 0; x < r.width; ++x) out[x] = BlendArgb(in[x], above[x], r.a, r.b);
  }
}

// The copy: destination pixel (x, y) takes window pixel (x + dx, y + dy)
// when that lies in the window, else 0.
struct CopyRun {
  const uint32_t* window;
  int32_t windowWidth, windowHeight;
  // 64 bits wide, as the origins may reach 1e15 in size.
  int64_t dx, dy;
  uint32_t* destination;
  int32_t width;
};

void CopyBand(const KernelParams& params, int32_t first, int32_t count, const uint32_t*, uint32_t*, int32_t, int32_t,
              int32_t, int32_t) {
  const CopyRun& r = *static_cast<const CopyRun*>(params.shared);
  // Columns x0 .. x1 - 1 of the destination fall inside the window.
  const int64_t x0 = std::clamp<int64_t>(-r.dx, 0, r.width);
  // The lower bound x0 keeps the span from going negative. Example: a 500 pixel window in a 640
  // pixel frame with dx = -70 gives x0 = 70 and x1 = 570, leaving 70 clear columns on either side.
  const int64_t x1 = std::clamp<int64_t>(int64_t(r.windowWidth) - r.dx, x0, r.width);
  for (int32_t y = first; y < first + count; ++y) {
    uint32_t* out = r.destination + size_t(y) * size_t(r.width);
    const int64_t sy = y + r.dy;
    // These cases must leave before the source pointer is formed: a slide without pixels, a row
    // above or below the window, and a window wholly to the left or right of the frame.
    if (!r.window || sy < 0 || sy >= r.windowHeight || x0 == x1) {
      std::fill_n(out, r.width, 0u);
      continue;
    }
    std::fill_n(out, size_t(x0), 0u);
    std::memcpy(out + x0, r.window + size_t(sy) * size_t(r.windowWidth) + size_t(x0 + r.dx), size_t(x1 - x0) * 4);
    std::fill_n(out + x1, size_t(r.width - x1), 0u);
  }
}

struct FinishRun {
  uint32_t* frame;
  const uint32_t* background;
  int32_t width;
  // Bits set in both pixels before they are blended: 0xFF000000 makes the result opaque, 0 lets
  // the two alphas blend like the colours.
  uint32_t t;
};

// Lays the frame over the background in place, weighted by the frame pixel's own alpha. Example:
// alpha 64 with a channel of 200 over 100 gives (200 x 64 + 100 x 191) / 255 = 125.
void FinishBand(const KernelParams& params, int32_t first, int32_t count, const uint32_t*, uint32_t*, int32_t, int32_t,
                int32_t, int32_t) {
  const FinishRun& r = *static_cast<const FinishRun*>(params.shared);
  for (int32_t y = first; y < first + count; ++y) {
    uint32_t* px = r.frame + size_t(y) * size_t(r.width);
    const uint32_t* bg = r.background + size_t(y) * size_t(r.width);
    for (int32_t x = 0; x < r.width; ++x) {
      const uint32_t c = px[x] >> 24;
      // A fully opaque pixel would come out unchanged.
      if (c == 255) continue;
      px[x] = slide::BlendWeighted(r.t | px[x], r.t | bg[x], c, 255 - c);
    }
  }
}

}  // namespace

// Gives the point of the slide, in scaled pixels, that falls on the frame's top left corner, so a
// negative origin leaves a margin. Zoom centres are percentages of the slide: centre 50 on a width
// of 800 in a 640 pixel frame gives 400 - 320 = 80. ScaleSlide and PlaceSlide must both take the
// origin from here, or the window made would not match the window copied.
void SlideShowEngine::SlideOrigin(const SlideEffectStep& step, double progress, int32_t w, int32_t h, double ew,
                                  double eh, double* ox, double* oy) const {
  const int32_t W = width_, H = height_;
  // A moving zoom uses the exact fractional size, so the centre does not jump as the rounded size
  // steps from one whole pixel to the next.
  if (step.zoomOn && step.zoomStart != step.zoomEnd) {
    *ox = double(step.zoomCenterX) * ew * 10 / 1000 - W * 0.5;
    *oy = double(step.zoomCenterY) * eh * 10 / 1000 - H * 0.5;
  } else if (step.zoomOn) {
    // In 64 bits: centre x width x 10 passes 32 bits at large zooms.
    *ox = double(int64_t(step.zoomCenterX) * w * 10 / 1000) - W * 0.5;
    *oy = double(int64_t(step.zoomCenterY) * h * 10 / 1000) - H * 0.5;
  } else {
    *ox = (w - W) * 0.5;
    *oy = (h - H) * 0.5;
  }
  // Pan values are percentages of the frame and are subtracted, so positive ones move the slide
  // right and down. Example: from -100 to 0 at progress 0.25 in a 640 pixel frame is -75 percent,
  // which adds 480 to the origin.
  if (step.panOn) {
    const float dx = float(step.panEndX - step.panStartX), dy = float(step.panEndY - step.panStartY);
    *ox -= (double(dx) * progress + step.panStartX) * W / 100;
    *oy -= (double(dy) * progress + step.panStartY) * H / 100;
  }
}

// On false, out is empty with no width, which PlaceSlide shows as opaque black. True can still
// come with null pixels, when no part of the slide reaches the frame.
bool SlideShowEngine::ScaleSlide(const SlideEffectStep& step, int32_t index, double progress, const uint32_t* source,
                                 int32_t sourceWidth, int32_t sourceHeight, ScaledSlide* out) {
  *out = ScaledSlide();
  if (index < 0 || index >= host_.ItemCount()) return false;
  if (!source || sourceWidth < 1 || sourceHeight < 1) return false;
  const SlideShowSettings& settings = host_.Settings();
  const int32_t W = width_, H = height_;
  const uint32_t framePixel = SwapRedBlue((settings.frameColor & 0xFFFFFFu) | 0xFF000000u);
  int32_t b = settings.useFrame ? settings.frameWidth : 0;
  // A border that would leave no room for the picture is dropped: 320 on a 640 pixel frame takes
  // all of it.
  if (2 * b >= W || 2 * b >= H) b = 0;
  double z = 1.0;
  if (step.zoomOn) {
    // Percentages to a factor: from 100 to 150 at progress 0.5 gives (500 x 0.5 + 1000) / 1000 =
    // 1.25.
    z = (double((int64_t(step.zoomEnd) - step.zoomStart) * 10) * progress + double(int64_t(step.zoomStart) * 10)) /
        1000;
  }
  // The smaller ratio keeps the whole picture inside the border at zoom 1. Example: 1280 x 801 in
  // 640 x 480 without a border takes 0.5, not 0.599, and becomes 640 x 400.5.
  const double s = std::min((W - 2 * b) * z / sourceWidth, (H - 2 * b) * z / sourceHeight);
  const double ew = sourceWidth * s, eh = sourceHeight * s;
  // Sizes far beyond any show's reach are not scaled at all.
  if (!(ew < 1e9) || !(eh < 1e9) || !(ew == ew) || !(eh == eh)) return false;
  int32_t w = std::max(int32_t(ew), 1), h = std::max(int32_t(eh), 1);
  // Part of a pixel counts as a whole one, so the height of 400.5 becomes 401.
  if (ew > w) ++w;
  if (eh > h) ++h;
  const int32_t innerW = w, innerH = h;
  w += 2 * b;
  h += 2 * b;

  out->width = w;
  out->height = h;
  // The exact sizes leave out the border, unlike width and height.
  out->exactWidth = ew;
  out->exactHeight = eh;
  // The window of the whole slide to make: the whole, or above the pixel
  // cap what the copy reaches plus the column and row before it that the
  // smoothing reads.
  int64_t x0 = 0, y0 = 0, x1 = w, y1 = h;
  // Multiplied in 64 bits, since the product can pass 32 bits.
  if (uint64_t(w) * uint64_t(h) > pixelCap) {
    double ox, oy;
    SlideOrigin(step, progress, w, h, ew, eh, &ox, &oy);
    const int64_t gx = TruncPosition(ox), gy = TruncPosition(oy);
    x0 = std::clamp<int64_t>(gx - 1, 0, w);
    y0 = std::clamp<int64_t>(gy - 1, 0, h);
    x1 = std::clamp<int64_t>(gx + W, x0, w);
    y1 = std::clamp<int64_t>(gy + H, y0, h);
    out->windowed = true;
  }
  out->windowX = int32_t(x0);
  out->windowY = int32_t(y0);
  out->windowWidth = int32_t(x1 - x0);
  out->windowHeight = int32_t(y1 - y0);
  // The width is already set, so EnsureScaled takes the slide as made, and CopyBand clears the
  // frame for the null window.
  if (out->windowWidth == 0 || out->windowHeight == 0) return true;  // nothing of it reaches the frame
  const size_t ww = size_t(out->windowWidth), wh = size_t(out->windowHeight);
  out->pixels.reset(new (std::nothrow) uint32_t[ww * wh]);
  if (!out->pixels) {
    *out = ScaledSlide();
    return false;
  }
  uint32_t* pixels = out->pixels.get();
  // The picture inside the frame: columns ix0 .. ix1 - 1, rows iy0 .. iy1 - 1
  // of the whole.
  const int64_t ix0 = std::max<int64_t>(x0, b), ix1 = std::min<int64_t>(x1, b + innerW);
  const int64_t iy0 = std::max<int64_t>(y0, b), iy1 = std::min<int64_t>(y1, b + innerH);
  if (b > 0) {
    for (int64_t y = y0; y < y1; ++y) {
      uint32_t* row = pixels + size_t(y - y0) * ww;
      if (y < iy0 || y >= iy1) {
        std::fill_n(row, ww, framePixel);
        continue;
      }
      std::fill_n(row, size_t(std::max<int64_t>(ix0 - x0, 0)), framePixel);
      if (ix1 < x1) std::fill_n(row + (ix1 - x0), size_t(x1 - ix1), framePixel);
    }
  }
  if (ix0 < ix1 && iy0 < iy1) {
    ResizeTarget target;
    target.pixels = pixels + size_t(iy0 - y0) * ww + size_t(ix0 - x0);
    target.stride = int64_t(ww);
    target.width = int32_t(ix1 - ix0);
    target.height = int32_t(iy1 - iy0);
    // The target's place within the borderless picture. Example: a window starting at column 500
    // with a border of 10 starts at picture column 490.
    target.originX = int32_t(ix0 - b);
    target.originY = int32_t(iy0 - b);
    const int32_t resizeThreads = std::min(ResizeThreadCount(target.width, target.height), BandThreads());
    if (!ResizePixelsInto(resizeThreads, source, sourceWidth, sourceHeight, innerW, innerH, target,
                          host_.NearestResize())) {
      *out = ScaledSlide();
      return false;
    }
  }
  return true;
}

// Fills the whole destination on every path: opaque black when there is no item, no scaled slide
// or no memory, otherwise the slide with 0 around it.
void SlideShowEngine::PlaceSlide(const SlideEffectStep& step, int32_t index, double progress, const ScaledSlide& scaled,
                                 uint32_t* destination) {
  const int32_t W = width_, H = height_;
  const size_t n = size_t(W) * size_t(H);
  if (index < 0 || index >= host_.ItemCount() || scaled.width < 1) {
    std::fill_n(destination, n, 0xFF000000u);
    return;
  }
  double ox, oy;
  SlideOrigin(step, progress, scaled.width, scaled.height, scaled.exactWidth, scaled.exactHeight, &ox, &oy);

  const uint32_t* window = scaled.pixels.get();
  const int32_t ww = scaled.windowWidth, wh = scaled.windowHeight;
  std::unique_ptr<uint32_t[]> across, down;
  const SlideShowSettings& settings = host_.Settings();
  if (window && settings.noMotionSmoothing == 0 && (step.zoomOn || step.panOn) && step.displayMs != 0) {
    // The offset keeps the sum positive for origins above -99999, so -0.25 gives the fraction
    // 0.75.
    const double px = (ox + 99999.0) - std::trunc(ox + 99999.0);
    const double py = (oy + 99999.0) - std::trunc(oy + 99999.0);
    const size_t count = size_t(ww) * size_t(wh);
    across.reset(new (std::nothrow) uint32_t[count]);
    down.reset(new (std::nothrow) uint32_t[count]);
    if (!across || !down) {
      std::fill_n(destination, n, 0xFF000000u);
      return;
    }
    // The fraction weights the pixel itself and the remainder its left neighbour: an origin of
    // 10.25 gives 63 and 191. Truncation keeps the sum at 255 or less.
    SmoothRun first{window, across.get(), ww, int32_t(px * 255.0), int32_t((1 - px) * 255.0)};
    RunBands(SmoothAcrossBand, &first, wh, BandThreads());
    // Reads what the first pass wrote, so that pass must have finished all its bands.
    SmoothRun second{across.get(), down.get(), ww, int32_t(py * 255.0), int32_t((1 - py) * 255.0)};
    RunBands(SmoothDownBand, &second, wh, BandThreads());
    window = down.get();
  }
  // The origin is made relative to the window. A windowed slide at origin 3000 starts at column
  // 2999, so frame column 0 takes window column 1.
  const CopyRun copy{window,      ww, wh, TruncPosition(ox) - scaled.windowX, TruncPosition(oy) - scaled.windowY,
                     destination, W};
  RunBands(CopyBand, &copy, H, BandThreads());
}

void SlideShowEngine::EnsureScaled(SlideSide& side, const SlideEffectStep& step, int32_t index, double progress) {
  if (index < 0 || index >= host_.ItemCount()) return;
  if (!side.fetched) {
    // Set before the fetch, so an item that fails is not asked for again while this side is kept.
    side.fetched = true;
    if (!host_.GetPagePixels(index, &side.source)) side.source = PictureRecord();
  }
  if (side.scaled.width < 1)
    ScaleSlide(step, index, progress, side.source.pixels(), side.source.width, side.source.height, &side.scaled);
}

void SlideShowEngine::FreeMovingScale(SlideSide& side, const SlideEffectStep& step) {
  // A moving zoom changes the size with each frame, and a window was cut for one origin only.
  // Other scaled slides are kept for the next frame.
  if ((step.zoomOn && step.zoomStart != step.zoomEnd) || side.scaled.windowed) side.scaled = ScaledSlide();
}

void SlideShowEngine::ComposeStillSlide(const SlideEffectStep& step, uint32_t* frame) {
  const double progress = DisplayProgress(frameNumber);
  // A position outside the order gives -1, which EnsureScaled skips and PlaceSlide draws as opaque
  // black.
  const int32_t index = position >= 0 && position < int32_t(order.size()) ? order[size_t(position)] : -1;
  EnsureScaled(sides[0], step, index, progress);
  PlaceSlide(step, index, progress, sides[0].scaled, frame);
  // Must follow PlaceSlide, which still reads the scaled pixels.
  FreeMovingScale(sides[0], step);
  FinishSlideFrame(frame);
  displayComposed = true;
}

void SlideShowEngine::FinishSlideFrame(uint32_t* frame) {
  // Both buffers must hold a full frame, as the bands index them with the same width and rows.
  const FinishRun run{frame, background.data(), width_, keepTransparency ? 0u : 0xFF000000u};
  RunBands(FinishBand, &run, height_, BandThreads());
}

}  // namespace qx::picture
