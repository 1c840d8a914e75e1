/*
 * Copies or blends 32-bit pictures onto a canvas and reads them back. Both writers first clip the
 * block to the canvas through OnCanvas() and then walk only the rows and columns left, so a block
 * may lie partly or wholly outside.
 */
#include "picture/ui/dc_pixels.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "ui/canvas.h"
#include "ui/dc.h"

namespace qx::picture {

namespace {

// The columns and rows of a w x h block at (x, y) that lie on the canvas.
struct Span {
  int x0, y0, x1, y1;  // canvas coordinates, x1 and y1 outside
  bool Empty() const { return x0 >= x1 || y0 >= y1; }
};

Span OnCanvas(const qxui::Canvas& dc, int x, int y, int w, int h) {
  // A block 10 wide at x = -3 gives x0 = 0 and x1 = 7; the writers then start at source column x0
  // - x = 3.
  return Span{std::max(x, 0), std::max(y, 0), std::min(x + w, dc.Width()), std::min(y + h, dc.Height())};
}

}  // namespace

void SetPixelsToDC(qxui::Canvas& dc, int x, int y, int width, int height, const uint32_t* pixels) {
  if (!pixels || dc.IsNull()) return;
  const Span s = OnCanvas(dc, x, y, width, height);
  if (s.Empty()) return;
  for (int row = s.y0; row < s.y1; ++row)
    std::memcpy(dc.Bits() + size_t(row) * dc.Stride() + size_t(s.x0) * 4, pixels + size_t(row - y) * width + (s.x0 - x),
                size_t(s.x1 - s.x0) * 4);
}

void BlendPixelsOntoDC(qxui::Canvas& dc, int x, int y, int width, int height, const uint32_t* pixels, double opacity) {
  if (!pixels || dc.IsNull()) return;
  const Span s = OnCanvas(dc, x, y, width, height);
  if (s.Empty()) return;
  for (int row = s.y0; row < s.y1; ++row) {
    uint8_t* d = dc.Bits() + size_t(row) * dc.Stride();
    const uint32_t* src = pixels + size_t(row - y) * width;
    for (int col = s.x0; col < s.x1; ++col) {
      const uint32_t p = src[col - x];
      // The opacity must lie in 0 to 1: m is unsigned and 255 - m would wrap above 255. Alpha 128
      // at opacity 0.5 gives m = 64, so a white pixel over black becomes 64.
      const uint32_t m = static_cast<uint32_t>((p >> 24) * opacity);
      uint8_t* q = d + size_t(col) * 4;
      for (int c = 0; c < 3; ++c) q[c] = static_cast<uint8_t>((((p >> (8 * c)) & 0xFF) * m + q[c] * (255 - m)) / 255);
      q[3] = 0;
    }
  }
}

void ReadBitmapPixels(const qxui::Canvas& bitmap, int width, int height, uint32_t* out) {
  if (!out || width <= 0 || height <= 0) return;
  qxui::ReadDcPixelsTopDown(bitmap, width, height, reinterpret_cast<uint8_t*>(out));
}

}  // namespace qx::picture
