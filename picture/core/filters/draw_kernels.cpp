#include "picture/core/filters/draw_kernels.h"

#include <vector>

namespace qx::picture {

namespace {

constexpr uint32_t kRgb = 0x00FFFFFFu;
constexpr uint32_t kOpaque = 0xFF000000u;

}  // namespace

uint32_t DrawKeyColour(uint32_t foreground, uint32_t background) {
  const uint32_t f = foreground & kRgb, b = background & kRgb;
  uint32_t key = 0x0000FF;
  while (key < 0xFFFFFF && (key == f || key == b)) ++key;
  return key;
}

void TakeDrawnPixels(uint32_t* picture, const uint32_t* drawing, size_t drawingStride, const uint32_t* backup,
                     int32_t width, int32_t height, uint32_t keyPixel) {
  if (!picture || !drawing || !backup || width <= 0 || height <= 0) return;
  keyPixel &= kRgb;
  for (int32_t y = 0; y < height; ++y) {
    const uint32_t* d = drawing + size_t(y) * drawingStride;
    const uint32_t* b = backup + size_t(y) * size_t(width);
    uint32_t* p = picture + size_t(y) * size_t(width);
    for (int32_t x = 0; x < width; ++x) p[x] = (d[x] & kRgb) == keyPixel ? b[x] : (d[x] | kOpaque);
  }
}

void TakeFilledPixels(uint32_t* picture, const uint32_t* drawing, size_t drawingStride, const uint32_t* before,
                      const uint32_t* backup, int32_t width, int32_t height) {
  if (!picture || !drawing || !before || !backup || width <= 0 || height <= 0) return;
  for (int32_t y = 0; y < height; ++y) {
    const size_t row = size_t(y) * size_t(width);
    const uint32_t* d = drawing + size_t(y) * drawingStride;
    for (int32_t x = 0; x < width; ++x)
      picture[row + x] = ((d[x] ^ before[row + x]) & kRgb) == 0 ? backup[row + x] : (d[x] | kOpaque);
  }
}

int64_t FillRegionOfColour(uint32_t* pixels, int32_t width, int32_t height, size_t stride, int32_t x, int32_t y,
                           uint32_t colour) {
  if (!pixels || width <= 0 || height <= 0 || x < 0 || y < 0 || x >= width || y >= height) return 0;
  const uint32_t seed = pixels[size_t(y) * stride + size_t(x)] & kRgb;
  const uint32_t fill = (colour & kRgb) | kOpaque;
  if (seed == (colour & kRgb)) return 0;
  // Spans of a row already filled, with the direction of the row still to
  // look at (the classic scanline fill): at most three are pushed for each
  // run of the seed colour just filled, and a pixel is filled once, so the
  // list is bounded by the picture's size.
  struct Span {
    int32_t y, left, right, dy;
  };
  std::vector<Span> spans;
  auto push = [&](int32_t row, int32_t left, int32_t right, int32_t dy) {
    if (row + dy >= 0 && row + dy < height) spans.push_back({row, left, right, dy});
  };
  auto matches = [&](int32_t px, uint32_t* row) { return (row[px] & kRgb) == seed; };
  push(y, x, x, 1);
  push(y + 1, x, x, -1);
  int64_t filled = 0;
  while (!spans.empty()) {
    const Span s = spans.back();
    spans.pop_back();
    const int32_t row = s.y + s.dy;
    uint32_t* line = pixels + size_t(row) * stride;
    int32_t px = s.left;
    // Leftwards from the span's left end.
    while (px >= 0 && matches(px, line)) {
      line[px] = fill;
      ++filled;
      --px;
    }
    // Nothing at the left end: the runs inside the span are looked for
    // first. Otherwise the run reaches left of the span, whose overhang is
    // looked at in the other direction too.
    bool skip = px >= s.left;
    int32_t start = px + 1;
    if (!skip) {
      if (start < s.left) push(row, start, s.left - 1, -s.dy);
      px = s.left + 1;
    }
    for (;;) {
      if (!skip) {
        while (px < width && matches(px, line)) {
          line[px] = fill;
          ++filled;
          ++px;
        }
        push(row, start, px - 1, s.dy);
        if (px > s.right + 1) push(row, s.right + 1, px - 1, -s.dy);
      }
      skip = false;
      ++px;
      while (px <= s.right && !matches(px, line)) ++px;
      start = px;
      if (px > s.right) break;
    }
  }
  return filled;
}

}  // namespace qx::picture
