// Canvas: a 32-bit picture to draw on, in place of a memory device context
// with its selected bitmap. Pixels are bytes B, G, R, A, rows top-down.
// Window paint handlers draw on a canvas of the client size, which the layer
// then shows (alpha is ignored on screen, as on the platform's screens).
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "ui/graphics.h"

namespace qxui {

class Canvas {
 public:
  Canvas();
  Canvas(int width, int height);  // see Create
  ~Canvas();
  Canvas(Canvas&&) noexcept;
  Canvas& operator=(Canvas&&) noexcept;
  Canvas(const Canvas&) = delete;
  Canvas& operator=(const Canvas&) = delete;

  // Replaces the picture by a width x height one, all bytes 0. False (and an
  // empty canvas) for sizes <= 0, above 32767, or when memory runs out.
  bool Create(int width, int height);
  void Reset();  // empty canvas
  bool IsNull() const;
  int Width() const;
  int Height() const;

  // Direct access to the rows (top-down, Stride bytes apart).
  uint8_t* Bits();
  const uint8_t* Bits() const;
  int Stride() const;

  // Drawing. Shapes and text leave opaque pixels (alpha 255); everything is
  // clipped to the canvas.
  void FillRect(int x, int y, int w, int h, Color c);
  void FillRect(const Rect& r, Color c) { FillRect(r.left, r.top, r.Width(), r.Height(), c); }
  void FrameRect(int x, int y, int w, int h, Color c);  // one-pixel outline
  // The backward-diagonal hatch ("/" lines 8 pixels apart, aligned to the
  // canvas's origin: the pixels with (x + y) % 8 == 7) in c over the
  // rectangle, the pixels between left as they are.
  void HatchBDiagonal(int x, int y, int w, int h, Color c);
  // A line from (x0, y0) to (x1, y1), the end point excluded like the
  // platform's; a wider line is centred on it with round ends.
  void Line(int x0, int y0, int x1, int y1, Color c, int width = 1);
  void Ellipse(int x, int y, int w, int h, Color fill, Color outline);
  void SetPixel(int x, int y, Color c);

  // The pen and brush of the shapes below, without antialiasing: a solid
  // pen 1..64 pixels wide (0: no pen) and a solid brush (or none). The
  // shapes take two corners in any order; the right and bottom edges lie
  // outside, and a wide pen is centred on the outline with round joins.
  // A new canvas draws with a one-pixel black pen and no brush.
  void SetPen(Color c, int width);
  void SetBrush(Color c);
  void SetNoBrush();
  void Rectangle(int left, int top, int right, int bottom);
  // Corners rounded by an ellipse of cornerWidth x cornerHeight.
  void RoundRect(int left, int top, int right, int bottom, int cornerWidth, int cornerHeight);
  void Ellipse(int left, int top, int right, int bottom);

  void SetFont(const FontSpec& font);
  const FontSpec& Font() const;
  void SetTextColor(Color c);
  // Draws UTF-8 text with its cell's top-left at (x, y), background left as is.
  void DrawText(int x, int y, const std::string& text);
  // Width of the text and height of the font's cell.
  Size TextExtent(const std::string& text) const;

  // Copies a width x height picture of 32-bit pixels 1:1 to (dx, dy) (the
  // bytes as they are, alpha included). bottomUp: the first row in memory is
  // the bottom row. pitch 0 means width x 4.
  void Blit(const uint8_t* pixels, int width, int height, bool bottomUp, int dx, int dy, int pitch = 0);
  // Scales the picture into the rectangle (smooth: bilinear, else nearest).
  void StretchBlit(const uint8_t* pixels, int width, int height, bool bottomUp, const Rect& dst, bool smooth,
                   int pitch = 0);
  void DrawCanvas(const Canvas& src, int dx, int dy);

  // Copies the w x h rectangle at (x, y) into dst (w x h pixels), rows
  // bottom-up or top-down; pixels outside the canvas read as 0.
  void ReadPixels(int x, int y, int w, int h, uint8_t* dst, bool bottomUp) const;
  // Sets byte 3 of every pixel to 255.
  void MakeOpaque();

  // Writes the canvas as a PNG file (alpha ignored); false on failure.
  bool SavePng(const std::string& path) const;

  struct Impl;
  Impl* impl() const { return impl_.get(); }

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace qxui
