/*
 * Decides when video frames are due and scales pictures into an output size without distorting
 * them, filling what remains with black. FitSize works out the scaled size for both paths.
 * FitFrame writes 32-bit pixels into the caller's buffer, while FrameFitter also takes planar
 * 4:2:0 and keeps its buffers and scale tables between calls, so its result lives in the object.
 */
#include "engine/media/io/frame_fit.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "engine/pixel/scale.h"

bool FrameDue(int64_t n, double fps, double time) {
  // The comparison is strict, so a frame exactly at the reduced count is not due yet.
  return double(n) < time * fps - kFrameTolerance;
}

double PictureFramesEnd(double end, double length, double fps) {
  // Steps back half a frame, or half the length if that is shorter: end 10 at 25 fps gives 9.98,
  // but 9.99 for a length of 0.02.
  return end - 0.5 * std::min(length, 1.0 / fps);
}

void FitSize(int32_t sourceWidth, int32_t sourceHeight, int32_t width, int32_t height, double aspect,
             int32_t* fittedWidth, int32_t* fittedHeight, bool even) {
  double a = aspect;
  // Written as a negation so that NaN, like zero or a negative aspect, falls back to the source's
  // own ratio.
  if (!(a > 0)) a = double(sourceWidth) / std::max(sourceHeight, 1);
  // Full height is tried first, and width becomes the limit only if that is too wide: 800x400 into
  // 640x640 gives w 1280, so the result is 640x320.
  int64_t w = static_cast<int64_t>(std::trunc(height * a));
  int64_t h;
  if (width < w) {
    h = static_cast<int64_t>(std::trunc(width / a));
    w = width;
  } else {
    h = height;
  }
  w = std::clamp<int64_t>(w, 0, width);
  h = std::clamp<int64_t>(h, 0, height);
  if (even) {
    // Rounding down to even could erase a thin picture, so at least 2 remains unless the output
    // itself is narrower than 2.
    w = std::max<int64_t>(w & ~int64_t(1), std::min(2, width & ~1));
    h = std::max<int64_t>(h & ~int64_t(1), std::min(2, height & ~1));
  }
  *fittedWidth = static_cast<int32_t>(w);
  *fittedHeight = static_cast<int32_t>(h);
}

namespace {

// A fitted 32-bit picture (w x h, inside the output) centred on a black
// output picture; the pixels keep their bytes.
void CentreRgb32(const uint8_t* fitted, int32_t w, int32_t h, uint8_t* destination, int32_t width, int32_t height) {
  std::memset(destination, 0, size_t(width) * height * 4);
  // An odd margin leaves its extra pixel on the right or bottom.
  const int32_t x = (width - w) / 2, y = (height - h) / 2;
  for (int32_t row = 0; row < h; ++row)
    std::memcpy(destination + (size_t(y + row) * width + x) * 4, fitted + size_t(row) * w * 4, size_t(w) * 4);
}

}  // namespace

void FitFrame(int32_t sourceHeight, uint8_t* destination, int32_t width, int32_t height, double aspect,
              const uint8_t* source, int32_t sourceWidth) {
  int32_t w = 0, h = 0;
  FitSize(sourceWidth, sourceHeight, width, height, aspect, &w, &h);
  if (w == width && h == height) {
    ResizeRgb32Banded(source, sourceWidth, sourceHeight, destination, width, height);
    return;
  }
  if (w <= 0 || h <= 0) {
    std::memset(destination, 0, size_t(width) * height * 4);
    return;
  }
  // Each thread keeps its own buffer, so concurrent calls do not share it and later frames can
  // reuse its capacity.
  thread_local std::vector<uint8_t> scratch;
  scratch.resize(size_t(w) * h * 4);
  ResizeRgb32Banded(source, sourceWidth, sourceHeight, scratch.data(), w, h);
  CentreRgb32(scratch.data(), w, h, destination, width, height);
}

void PlacePlanar420OnCanvas(const uint8_t* source, int32_t sw, int32_t sh, int32_t x, int32_t y, uint8_t* canvas,
                            int32_t dw, int32_t dh) {
  const int64_t dLuma = int64_t(dw) * dh, dChroma = int64_t(dw / 2) * (dh / 2);
  std::memset(canvas, 16, static_cast<size_t>(dLuma));
  std::memset(canvas + dLuma, 128, static_cast<size_t>(2 * dChroma));
  // Even offsets keep the halved chroma position aligned with luma; negative ones also round down,
  // -3 to -4.
  x &= ~1;
  y &= ~1;
  const int64_t sLuma = int64_t(sw) * sh, sChroma = int64_t(sw / 2) * (sh / 2);
  // One plane: rows of width w from (px, py) on, cut to the canvas plane.
  auto plane = [](const uint8_t* src, int32_t w, int32_t h, int32_t px, int32_t py, uint8_t* dst, int32_t cw,
                  int32_t ch) {
    // With px -4, w 10 and cw 8 this copies 6 bytes, starting at source column 4.
    const int32_t x0 = std::max(px, 0), x1 = std::min(px + w, cw);
    if (x1 <= x0) return;
    for (int32_t row = std::max(0, -py); row < h && py + row < ch; ++row) {
      std::memcpy(dst + int64_t(py + row) * cw + x0, src + int64_t(row) * w + (x0 - px), static_cast<size_t>(x1 - x0));
    }
  };
  plane(source, sw, sh, x, y, canvas, dw, dh);
  plane(source + sLuma, sw / 2, sh / 2, x / 2, y / 2, canvas + dLuma, dw / 2, dh / 2);
  plane(source + sLuma + sChroma, sw / 2, sh / 2, x / 2, y / 2, canvas + dLuma + dChroma, dw / 2, dh / 2);
}

FrameFitter::~FrameFitter() {
  FreeRgb32ScaleTable(&rgbTable_);
  FreePlanar420ScaleTable(&planarTable_);
}

// Returns source itself when the sizes match, otherwise a pointer into placed_ that holds only
// until the next call or the object's destruction.
const uint8_t* FrameFitter::Fit(const uint8_t* source, int32_t sourceWidth, int32_t sourceHeight, bool planar,
                                int32_t width, int32_t height) {
  if (sourceWidth == width && sourceHeight == height) return source;
  int32_t w = 0, h = 0;
  FitSize(sourceWidth, sourceHeight, width, height, -1, &w, &h, true);
  const size_t bytes = planar ? size_t(w) * h * 3 / 2 : size_t(w) * h * 4;
  const size_t outBytes = planar ? size_t(width) * height * 3 / 2 : size_t(width) * height * 4;
  const bool whole = w == width && h == height;
  // A picture that fills the output is scaled into it directly.
  uint8_t* scaled;
  if (whole) {
    placed_.resize(outBytes);
    scaled = placed_.data();
  } else {
    scaled_.resize(bytes);
    scaled = scaled_.data();
  }
  // Tables serve only when neither side grows; if building one fails, the general resizer takes
  // over.
  const bool shrink = shrinkTables_ && w <= sourceWidth && h <= sourceHeight;
  if (planar) {
    if (shrink && BuildPlanar420ScaleTable(sourceWidth, sourceHeight, w, h, &planarTable_))
      ResizePlanar420WithTable(source, scaled, planarTable_);
    else
      ResizePlanar420(source, sourceWidth, sourceHeight, scaled, w, h);
  } else {
    if (shrink && BuildRgb32ScaleTable(sourceWidth, sourceHeight, w, h, &rgbTable_))
      ApplyRgb32ScaleTable(source, scaled, rgbTable_);
    else
      ResizeRgb32Banded(source, sourceWidth, sourceHeight, scaled, w, h);
  }
  if (whole) return placed_.data();
  // Here scaled points into scaled_, so resizing placed_ cannot invalidate it.
  placed_.resize(outBytes);
  if (planar)
    PlacePlanar420OnCanvas(scaled, w, h, (width - w) / 2, (height - h) / 2, placed_.data(), width, height);
  else
    CentreRgb32(scaled, w, h, placed_.data(), width, height);
  return placed_.data();
}
