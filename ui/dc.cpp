/*
 * Reads rectangles of a canvas into plain buffers and blends pictures onto it; a blend reads the
 * rectangle, mixes in memory and writes it back.
 */
#include "ui/dc.h"

#include <vector>

#include "ui/canvas.h"

namespace qxui {

namespace {

void SetAlpha(uint8_t* p, size_t pixels, uint8_t a) {
  for (size_t i = 0; i < pixels; ++i) p[i * 4 + 3] = a;
}

}  // namespace

void ReadDcPixels(const Canvas& dc, int x, int y, int w, int h, uint8_t* dst) {
  if (!dst || w <= 0 || h <= 0) return;
  dc.ReadPixels(x, y, w, h, dst, true);
  // Widened before the multiplication, so that a large w * h does not overflow int.
  SetAlpha(dst, static_cast<size_t>(w) * h, 255);
}

void ReadDcPixelsTopDown(const Canvas& dc, int w, int h, uint8_t* dst) {
  if (!dst || w <= 0 || h <= 0) return;
  dc.ReadPixels(0, 0, w, h, dst, false);
  SetAlpha(dst, static_cast<size_t>(w) * h, 255);
}

void AlphaBlendToDc(Canvas& dc, int x, int y, int w, int h, const uint8_t* src) {
  if (!src || w <= 0 || h <= 0 || dc.IsNull()) return;
  std::vector<uint8_t> px(static_cast<size_t>(w) * h * 4);
  dc.ReadPixels(x, y, w, h, px.data(), false);
  for (size_t i = 0; i < static_cast<size_t>(w) * h; ++i) {
    const uint8_t* s = src + i * 4;
    uint8_t* d = px.data() + i * 4;
    const unsigned a = s[3];
    if (a == 0) continue;  // a transparent pixel leaves the background as it was
    // With s = 200, a = 128 and d = 100 this is (25600 + 12700) >> 8 = 149.
    for (int c = 0; c < 3; ++c) d[c] = static_cast<uint8_t>((s[c] * a + d[c] * (255 - a)) >> 8);
    d[3] = 0;
  }
  dc.Blit(px.data(), w, h, false, x, y);
}

int CreateScreenBitmap(Canvas& bitmap, int w, int h) {
  return bitmap.Create(w, h) ? 1 : 0;
}

}  // namespace qxui
