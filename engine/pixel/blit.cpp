/*
 * Copies, blends and recolours pixels in buffers that the caller owns, without any shared state.
 * The two placing routines first reduce the source to the part that lands inside the destination
 * and then touch just those rows and columns. The planar copies find the second and third plane
 * from the full picture size, not from the size of the cut window, and move the three planes one
 * after another.
 */
#include "engine/pixel/blit.h"

#include <cstring>

namespace {

// The part of a w x h source placed at (x, y) that lies inside a dw x dh
// destination: source columns j0..j1-1 and rows i0..i1-1.
struct Clip {
  int32_t j0, j1, i0, i1;
  bool Empty() const { return j0 >= j1 || i0 >= i1; }
};

// Works per axis in source coordinates. With w = 100, x = -10 and dw = 50, columns 10 to 59 remain
// and land in destination columns 0 to 49. A source wholly to the right, such as x = 60, gives j1
// = -10 and so an empty clip.
Clip ClipTo(int32_t w, int32_t h, int32_t x, int32_t y, int32_t dw, int32_t dh) {
  Clip c;
  c.j0 = x < 0 ? -x : 0;
  c.j1 = dw - x < w ? dw - x : w;
  c.i0 = y < 0 ? -y : 0;
  c.i1 = dh - y < h ? dh - y : h;
  return c;
}

}  // namespace

void AlphaBlendRgb32(const uint8_t* source, int32_t w, int32_t h, int32_t x, int32_t y, uint8_t* destination,
                     int32_t destinationWidth, int32_t destinationHeight) {
  const bool bottomUp = destinationHeight < 0;
  const int32_t dh = bottomUp ? -destinationHeight : destinationHeight;
  if (w <= 0 || h <= 0 || destinationWidth <= 0 || dh <= 0) return;
  const Clip c = ClipTo(w, h, x, y, destinationWidth, dh);
  if (c.Empty()) return;
  for (int32_t i = c.i0; i < c.i1; ++i) {
    const int32_t row = bottomUp ? dh - 1 - y - i : y + i;
    const uint8_t* s = source + (static_cast<size_t>(i) * w + c.j0) * 4;
    // x may be negative, but j0 is then at least -x, so the sum is a valid column. An intermediate
    // result that wraps in size_t comes out right once j0 is added.
    uint8_t* d = destination + (static_cast<size_t>(row) * destinationWidth + x + c.j0) * 4;
    for (int32_t j = c.j0; j < c.j1; ++j, s += 4, d += 4) {
      const int32_t a = s[3];
      // Opaque pixels need this separate copy: the formula below would turn 255 into 255 * 255 >>
      // 8 = 254.
      if (a == 255) {
        memcpy(d, s, 4);
      } else if (a != 0) {
        for (int k = 0; k < 3; ++k) d[k] = static_cast<uint8_t>((d[k] * (255 - a) + s[k] * a) >> 8);
        d[3] = 255;
      }
    }
  }
}

void PasteRgb32Opaque(const uint8_t* source, int32_t w, int32_t h, int32_t x, int32_t y, uint8_t* destination,
                      int32_t destinationWidth, int32_t destinationHeight) {
  if (destinationWidth <= 0 || destinationHeight <= 0) return;
  // Clearing comes before the source checks, so an empty source or one that lies wholly outside
  // still leaves a zeroed picture.
  memset(destination, 0, static_cast<size_t>(destinationWidth) * destinationHeight * 4);
  if (w <= 0 || h <= 0) return;
  const Clip c = ClipTo(w, h, x, y, destinationWidth, destinationHeight);
  if (c.Empty()) return;
  for (int32_t i = c.i0; i < c.i1; ++i) {
    const uint8_t* s = source + (static_cast<size_t>(i) * w + c.j0) * 4;
    uint8_t* d = destination + (static_cast<size_t>(y + i) * destinationWidth + x + c.j0) * 4;
    const size_t n = static_cast<size_t>(c.j1 - c.j0) * 4;
    memcpy(d, s, n);
    for (size_t k = 3; k < n; k += 4) d[k] = 255;
  }
}

// Goes from RGB to hue, saturation and value, adds the angle and converts back. Pure red turned by
// 120 degrees becomes pure green. For grey, delta is 0, so saturation is 0 and p, q and t all
// equal the value: the colour stays as it was.
uint8_t* ShiftHue(int32_t degrees, uint8_t* pixel) {
  const int32_t b = pixel[0], g = pixel[1], r = pixel[2];
  const int32_t mx = r > g ? (r > b ? r : b) : (g > b ? g : b);
  const int32_t mn = r < g ? (r < b ? r : b) : (g < b ? g : b);
  const int32_t delta = mx - mn;
  double hue = 0.0;
  if (delta != 0) {
    // On a tie for the largest byte red wins over green and green over blue. The red case gives a
    // negative hue when blue exceeds green, which the loops below bring back into 0 to 360.
    if (r == mx)
      hue = 60.0 * (g - b) / delta;
    else if (g == mx)
      hue = 60.0 * (b - r) / delta + 120.0;
    else
      hue = 60.0 * (r - g) / delta + 240.0;
  }
  const double s = mx == 0 ? 0.0 : static_cast<double>(delta) / mx;
  const double v = mx;
  double h = hue + degrees;
  while (h < 0.0) h += 360.0;
  while (h >= 360.0) h -= 360.0;
  const double xs = h * 0.016666666666666666;
  const int32_t sector = static_cast<int32_t>(xs);
  const double f = xs - sector;
  const int32_t p = static_cast<int32_t>((1.0 - s) * v);
  const int32_t q = static_cast<int32_t>((1.0 - f * s) * v);
  const int32_t t = static_cast<int32_t>((1.0 - (1.0 - f) * s) * v);
  const int32_t vi = mx;
  int32_t nr, ng, nb;
  // The remainder folds a sector of 6, should the product round up to 6.0, back to sector 0.
  switch (sector % 6) {
    case 0: nr = vi, ng = t, nb = p; break;
    case 1: nr = q, ng = vi, nb = p; break;
    case 2: nr = p, ng = vi, nb = t; break;
    case 3: nr = p, ng = q, nb = vi; break;
    case 4: nr = t, ng = p, nb = vi; break;
    default: nr = vi, ng = p, nb = q; break;
  }
  pixel[0] = static_cast<uint8_t>(nb);
  pixel[1] = static_cast<uint8_t>(ng);
  pixel[2] = static_cast<uint8_t>(nr);
  pixel[3] = 255;
  return pixel;
}

namespace {

// Strides and widths count samples, not bytes; the destination rows follow each other without
// gaps.
template <class T>
void CopyRows(const T* source, int32_t sourceStride, T* destination, int32_t width, int32_t rows) {
  if (width <= 0 || rows <= 0) return;
  for (int32_t r = 0; r < rows; ++r)
    memcpy(destination + static_cast<size_t>(width) * r, source + static_cast<size_t>(sourceStride) * r,
           sizeof(T) * width);
}

// `rows` rows of `cols` bytes between buffers of their own strides.
void CopyPlane(const uint8_t* source, int32_t sourceStride, uint8_t* destination, int32_t destinationStride,
               int32_t cols, int32_t rows) {
  if (cols <= 0) return;
  for (int32_t r = 0; r < rows; ++r)
    memcpy(destination + static_cast<size_t>(destinationStride) * r, source + static_cast<size_t>(sourceStride) * r,
           cols);
}

}  // namespace

void CopyRows16(const uint16_t* source, int32_t sourceStride, uint16_t* destination, int32_t width, int32_t rows) {
  CopyRows(source, sourceStride, destination, width, rows);
}

void CopyRows32(const uint32_t* source, int32_t sourceStride, uint32_t* destination, int32_t width, int32_t rows) {
  CopyRows(source, sourceStride, destination, width, rows);
}

void CopyPlanar420Cropped(const uint8_t* source, int32_t sourceWidth, int32_t sourceHeight, uint8_t* destination,
                          int32_t w, int32_t h) {
  // A window larger than the source is cut to the source.
  const int32_t cw = w < sourceWidth ? w : sourceWidth, ch = h < sourceHeight ? h : sourceHeight;
  if (cw <= 0 || ch <= 0) return;
  // The destination keeps the layout of the full w x h window even when the source is smaller. An
  // 8 x 8 window on a 4 x 4 source still has its second plane at byte 64, and bytes outside the
  // copied part are not written.
  CopyPlane(source, sourceWidth, destination, w, cw, ch);
  const uint8_t* s2 = source + static_cast<size_t>(sourceWidth) * sourceHeight;
  const size_t sourceChroma = static_cast<size_t>(sourceWidth / 2) * (sourceHeight / 2);
  uint8_t* d2 = destination + static_cast<size_t>(w) * h;
  const size_t chroma = static_cast<size_t>(w / 2) * (h / 2);
  CopyPlane(s2, sourceWidth / 2, d2, w / 2, cw / 2, ch / 2);
  CopyPlane(s2 + sourceChroma, sourceWidth / 2, d2 + chroma, w / 2, cw / 2, ch / 2);
}

uint8_t* CropPlanar420(const uint8_t* source, int32_t sourceStride, int32_t sourceHeight, uint8_t* destination,
                       int32_t x, int32_t y, int32_t w, int32_t h) {
  // An even origin puts the window on a chroma sample; an odd one would shift colour against luma.
  x = x < 0 ? 0 : x & ~1;
  y = y < 0 ? 0 : y & ~1;
  // Computed before the early return, so the caller gets the third plane's address even when
  // nothing is copied.
  uint8_t* third = destination + static_cast<size_t>(w > 0 ? w : 0) * (h > 0 ? h : 0) +
                   static_cast<size_t>(w > 0 ? w / 2 : 0) * (h > 0 ? h / 2 : 0);
  // The window is cut to the source picture.
  const int32_t cw = x + w <= sourceStride ? w : sourceStride - x;
  const int32_t ch = y + h <= sourceHeight ? h : sourceHeight - y;
  if (cw <= 0 || ch <= 0) return third;
  const int32_t cs = sourceStride / 2;
  CopyPlane(source + static_cast<size_t>(sourceStride) * y + x, sourceStride, destination, w, cw, ch);
  const uint8_t* s2 = source + static_cast<size_t>(sourceStride) * sourceHeight;
  const uint8_t* s3 = s2 + static_cast<size_t>(cs) * (sourceHeight / 2);
  uint8_t* d2 = destination + static_cast<size_t>(w) * h;
  uint8_t* d3 = third;
  // Chroma offset of the window's corner: stride 640 with x = 10 and y = 20 gives 320 * 10 + 5 =
  // 3205.
  const size_t so = static_cast<size_t>(cs) * (y / 2) + x / 2;
  CopyPlane(s2 + so, cs, d2, w / 2, cw / 2, ch / 2);
  CopyPlane(s3 + so, cs, d3, w / 2, cw / 2, ch / 2);
  return third;
}
