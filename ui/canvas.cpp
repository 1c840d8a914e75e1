/*
 * Draws shapes, text and pixel blocks into a 32-bit ARGB QImage, and turns font descriptions into
 * Qt fonts. Two routes lead to that image: a QPainter, opened on first use by Impl::Paint and kept
 * between calls, and direct access to the bytes, which ends the painter first through EndPaint.
 * New code that reads, writes or replaces the image has to keep that order. Pen, brush, font and
 * text colour are stored in Impl and applied between save and restore, so one call's settings
 * don't reach the next. Drawing on a canvas without an image does nothing.
 */
#include "ui/canvas.h"

#include <QFontInfo>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QPainterPath>
#include <QScreen>

#include <algorithm>
#include <cstring>

#include "ui/qt_bridge.h"

namespace qxui {

// ---- fonts and scale ----------------------------------------------------

std::string MapFontFace(const std::string& face) {
  static const char* const kGothic[] = {
      "MS UI Gothic", "ＭＳ Ｐゴシック", "ＭＳ ゴシック", "MS PGothic", "MS Gothic", "MS Shell Dlg", "MS Shell Dlg 2",
      "メイリオ",     "Meiryo",          "Meiryo UI",     "游ゴシック", "Yu Gothic", "Yu Gothic UI",
  };
  static const char* const kMincho[] = {"ＭＳ 明朝", "ＭＳ Ｐ明朝", "MS Mincho", "MS PMincho", "游明朝", "Yu Mincho"};
  for (const char* f : kGothic)
    if (face == f) return "Noto Sans CJK JP";
  for (const char* f : kMincho)
    if (face == f) return "Noto Serif CJK JP";
  if (face == "Terminal") return "Noto Sans Mono CJK JP";
  // The comparisons are exact, so case and full-width letters count; a face outside the tables
  // goes to Qt unchanged.
  return face;
}

double DisplayScale() {
  // Without a GUI application there is no screen to ask, and the scale falls back to 1, which
  // stands for 96 dots per inch; 144 would give 1.5.
  if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance())) return 1.0;
  const QScreen* screen = QGuiApplication::primaryScreen();
  if (!screen) return 1.0;
  return screen->logicalDotsPerInchY() / 96.0;
}

int PointsToPixels(double points) {
  // A point is 1/72 inch: 9 points are 12 pixels at scale 1 and 18 at 1.5. Adding 0.5 before the
  // truncating cast rounds to the nearest pixel for positive sizes.
  return static_cast<int>(points * 96.0 * DisplayScale() / 72.0 + 0.5);
}

QFont ToQFont(const FontSpec& spec) {
  QFont f(Q(MapFontFace(spec.face)));
  // The sign of the height is dropped, so -12 and 12 give the same font. Qt rejects a pixel size
  // of 0, hence the minimum of 1.
  f.setPixelSize(std::max(1, std::abs(spec.height)));
  // Rounded to the nearest hundred: 649 gives 600, 650 gives 700. Zero or less means 400, and a
  // small value such as 30, which rounds to 0, is raised to 100 by the clamp.
  const int weight = spec.weight <= 0 ? 400 : (spec.weight + 50) / 100 * 100;
  f.setWeight(static_cast<QFont::Weight>(std::clamp(weight, 100, 900)));
  f.setItalic(spec.italic);
  f.setUnderline(spec.underline);
  f.setStyleStrategy(spec.antialias ? QFont::PreferAntialias : QFont::NoAntialias);
  f.setHintingPreference(QFont::PreferFullHinting);
  return f;
}

// ---- canvas -------------------------------------------------------------

QPainter& Canvas::Impl::Paint() {
  // The caller must have checked that the image is not null. The returned reference ends with the
  // next EndPaint, so it must not be held across a call that touches the bytes.
  if (!painter) {
    painter = std::make_unique<QPainter>(&image);
    painter->setCompositionMode(QPainter::CompositionMode_SourceOver);
  }
  return *painter;
}

void Canvas::Impl::EndPaint() {
  painter.reset();
}

const QImage& ImageOf(const Canvas& c) {
  c.impl()->EndPaint();
  return c.impl()->image;
}

Canvas::Canvas() : impl_(std::make_unique<Impl>()) {
  // qfont is kept in step with font here and in SetFont, so the text calls need not rebuild it.
  impl_->qfont = ToQFont(impl_->font);
}

Canvas::Canvas(int width, int height) : Canvas() {
  Create(width, height);
}

Canvas::~Canvas() = default;
Canvas::Canvas(Canvas&&) noexcept = default;
Canvas& Canvas::operator=(Canvas&&) noexcept = default;

bool Canvas::Create(int width, int height) {
  // The painter has to go before the image it is open on is replaced.
  impl_->EndPaint();
  // Dropped before the size check, so a failed Create leaves a null canvas and not the earlier
  // picture.
  impl_->image = QImage();
  if (width <= 0 || height <= 0 || width > 32767 || height > 32767) return false;
  QImage img(width, height, QImage::Format_ARGB32);
  if (img.isNull()) return false;
  // Clears alpha as well: a new canvas is fully transparent.
  img.fill(0);
  impl_->image = std::move(img);
  return true;
}

void Canvas::Reset() {
  impl_->EndPaint();
  impl_->image = QImage();
}

bool Canvas::IsNull() const {
  return impl_->image.isNull();
}
int Canvas::Width() const {
  return impl_->image.width();
}
int Canvas::Height() const {
  return impl_->image.height();
}

uint8_t* Canvas::Bits() {
  impl_->EndPaint();
  // bits() detaches from other QImage copies that share the data, so writing here leaves those
  // copies unchanged; constBits() in the const overload makes no such copy.
  return impl_->image.isNull() ? nullptr : impl_->image.bits();
}

const uint8_t* Canvas::Bits() const {
  impl_->EndPaint();
  return impl_->image.isNull() ? nullptr : impl_->image.constBits();
}

int Canvas::Stride() const {
  return static_cast<int>(impl_->image.bytesPerLine());
}

void Canvas::FillRect(int x, int y, int w, int h, Color c) {
  if (IsNull() || w <= 0 || h <= 0) return;
  impl_->Paint().fillRect(x, y, w, h, ToQColor(c));
}

void Canvas::HatchBDiagonal(int x, int y, int w, int h, Color c) {
  if (IsNull() || w <= 0 || h <= 0) return;
  const int x0 = std::max(x, 0), y0 = std::max(y, 0);
  // Summed in 64 bits so that a large x + w cannot wrap. The clipping is needed because the loop
  // writes to memory directly, without a painter to clip for it.
  const int x1 = int(std::min<int64_t>(int64_t(x) + w, Width())), y1 = int(std::min<int64_t>(int64_t(y) + h, Height()));
  if (x0 >= x1 || y0 >= y1) return;
  const uint32_t pixel = ToQColor(c).rgba() | 0xFF000000u;
  uint8_t* bits = Bits();
  const int stride = Stride();
  // Pixels whose column plus row leaves 7 when divided by 8 are set, which gives lines rising to
  // the right. The pattern follows canvas coordinates, so neighbouring areas join without a seam.
  // With x0 = 3 and row 2 the first column is 3 + 2 = 5, the next 13.
  for (int row = y0; row < y1; ++row) {
    uint32_t* line = reinterpret_cast<uint32_t*>(bits + size_t(row) * size_t(stride));
    // The first column of the row on the hatch, then every eighth.
    for (int col = x0 + ((7 - (x0 + row) % 8) + 8) % 8; col < x1; col += 8) line[col] = pixel;
  }
}

void Canvas::FrameRect(int x, int y, int w, int h, Color c) {
  if (IsNull() || w <= 0 || h <= 0) return;
  QPainter& p = impl_->Paint();
  const QColor q = ToQColor(c);
  p.fillRect(x, y, w, 1, q);
  p.fillRect(x, y + h - 1, w, 1, q);
  p.fillRect(x, y, 1, h, q);
  p.fillRect(x + w - 1, y, 1, h, q);
}

void Canvas::Line(int x0, int y0, int x1, int y1, Color c, int width) {
  // The end point is left out, so a line from a point to itself has no pixels.
  if (IsNull() || (x0 == x1 && y0 == y1)) return;
  if (width <= 1) {
    // The thin line pixel by pixel (Bresenham), up to but not including
    // the end point, as the platform draws it.
    impl_->EndPaint();
    QImage& image = impl_->image;
    // Stored as it is: the thin line replaces pixels, where the wide one goes through the painter
    // and blends.
    const QRgb rgb = ToQColor(c).rgba();
    const int dx = std::abs(x1 - x0), dy = -std::abs(y1 - y0);
    const int sx = x0 < x1 ? 1 : -1, sy = y0 < y1 ? 1 : -1;
    // From (0, 0) to (4, 2) err starts at 4 - 2 = 2, and the loop sets (0, 0), (1, 1), (2, 1) and
    // (3, 2), then stops at the end point.
    int err = dx + dy, x = x0, y = y0;
    while (x != x1 || y != y1) {
      // Tested for each pixel instead of clipping the ends, so a line that starts outside keeps
      // the same steps inside.
      if (x >= 0 && y >= 0 && x < image.width() && y < image.height())
        reinterpret_cast<QRgb*>(image.scanLine(y))[x] = rgb;
      // Taken once for both tests, so a single pass can step in x and y and move diagonally.
      const int e2 = 2 * err;
      if (e2 >= dy) {
        err += dy;
        x += sx;
      }
      if (e2 <= dx) {
        err += dx;
        y += sy;
      }
    }
    return;
  }
  QPainter& p = impl_->Paint();
  p.save();
  p.setRenderHint(QPainter::Antialiasing, false);
  // The round caps reach half the width beyond both ends, so unlike the thin line this one covers
  // its end point.
  p.setPen(QPen(QBrush(ToQColor(c)), width, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
  p.drawLine(QPointF(x0, y0), QPointF(x1, y1));
  p.restore();
}

void Canvas::Ellipse(int x, int y, int w, int h, Color fill, Color outline) {
  if (IsNull() || w <= 0 || h <= 0) return;
  QPainter& p = impl_->Paint();
  p.save();
  p.setPen(ToQColor(outline));
  p.setBrush(ToQColor(fill));
  // Qt's one-pixel outline extends one pixel past the given size; the reduced size keeps it within
  // w by h.
  p.drawEllipse(x, y, w - 1, h - 1);
  p.restore();
}

void Canvas::SetPixel(int x, int y, Color c) {
  // Covers the null canvas too, since its width and height are 0.
  if (x < 0 || y < 0 || x >= Width() || y >= Height()) return;
  impl_->Paint().fillRect(x, y, 1, 1, ToQColor(c));
}

void Canvas::SetPen(Color c, int width) {
  impl_->penColor = c;
  // Zero stands for no outline, and wider pens are limited to 64.
  impl_->penWidth = width <= 0 ? 0 : std::min(width, 64);
}

void Canvas::SetBrush(Color c) {
  impl_->brushColor = c;
  // Choosing a colour also turns filling back on after SetNoBrush.
  impl_->brush = true;
}

void Canvas::SetNoBrush() {
  impl_->brush = false;
}

namespace {

// The shape's outline rectangle: corners sorted, the right and bottom edges
// left out. False when nothing lies inside.
bool ShapeRect(int left, int top, int right, int bottom, QRectF* out) {
  // The corners may come in any order: (10, 10, 4, 6) becomes left 4, top 6, width 5, height 3,
  // and a one-pixel pen then covers columns 4 to 9.
  if (left > right) std::swap(left, right);
  if (top > bottom) std::swap(top, bottom);
  if (right - left < 1 || bottom - top < 1) return false;
  *out = QRectF(left, top, right - left - 1, bottom - top - 1);
  return true;
}

// Runs draw with the canvas's pen and brush set, antialiasing off.
template <class Draw>
void DrawShape(Canvas::Impl& c, Draw draw) {
  QPainter& p = c.Paint();
  p.save();
  p.setRenderHint(QPainter::Antialiasing, false);
  // Width 0 has to become NoPen, because Qt draws a pen of width 0 as a one-pixel line.
  if (c.penWidth > 0)
    p.setPen(QPen(QBrush(ToQColor(c.penColor)), c.penWidth, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
  else
    p.setPen(Qt::NoPen);
  if (c.brush)
    p.setBrush(ToQColor(c.brushColor));
  else
    p.setBrush(Qt::NoBrush);
  draw(p);
  p.restore();
}

}  // namespace

void Canvas::Rectangle(int left, int top, int right, int bottom) {
  QRectF r;
  if (IsNull() || !ShapeRect(left, top, right, bottom, &r)) return;
  // Through a path, so that wide pens get their round joins.
  QPainterPath path;
  path.addRect(r);
  DrawShape(*impl_, [&](QPainter& p) { p.drawPath(path); });
}

void Canvas::RoundRect(int left, int top, int right, int bottom, int cornerWidth, int cornerHeight) {
  QRectF r;
  if (IsNull() || !ShapeRect(left, top, right, bottom, &r)) return;
  // The corner sizes are full diameters: 20 gives a radius of 10, limited to half the side so that
  // opposite corners cannot overlap.
  const double rx = std::clamp(cornerWidth / 2.0, 0.0, r.width() / 2);
  const double ry = std::clamp(cornerHeight / 2.0, 0.0, r.height() / 2);
  DrawShape(*impl_, [&](QPainter& p) { p.drawRoundedRect(r, rx, ry, Qt::AbsoluteSize); });
}

void Canvas::Ellipse(int left, int top, int right, int bottom) {
  QRectF r;
  if (IsNull() || !ShapeRect(left, top, right, bottom, &r)) return;
  DrawShape(*impl_, [&](QPainter& p) { p.drawEllipse(r); });
}

void Canvas::SetFont(const FontSpec& font) {
  impl_->font = font;
  impl_->qfont = ToQFont(font);
}

const FontSpec& Canvas::Font() const {
  return impl_->font;
}

void Canvas::SetTextColor(Color c) {
  impl_->textColor = c;
}

void Canvas::DrawText(int x, int y, const std::string& text) {
  if (IsNull() || text.empty()) return;
  QPainter& p = impl_->Paint();
  p.save();
  p.setFont(impl_->qfont);
  p.setPen(ToQColor(impl_->textColor));
  p.setRenderHint(QPainter::TextAntialiasing, impl_->font.antialias);
  const QFontMetrics fm(impl_->qfont);
  // y is the top of the text line, while Qt places text by its baseline, so the ascent is added.
  p.drawText(QPoint(x, y + fm.ascent()), Q(text));
  p.restore();
}

Size Canvas::TextExtent(const std::string& text) const {
  // Needs no image, so text can be measured on an empty canvas. The result is advance width and
  // line height, not the inked area.
  const QFontMetrics fm(impl_->qfont);
  return Size{fm.horizontalAdvance(Q(text)), fm.height()};
}

namespace {

// A read-only QImage over caller memory, rows top-down.
QImage WrapPixels(const uint8_t* pixels, int width, int height, bool bottomUp, int pitch) {
  if (!pixels || width <= 0 || height <= 0) return QImage();
  if (pitch <= 0) pitch = width * 4;
  if (!bottomUp) return QImage(pixels, width, height, pitch, QImage::Format_ARGB32);
  // Start at the last row in memory and walk backwards.
  const uint8_t* top = pixels + static_cast<size_t>(height - 1) * pitch;
  QImage view(top, width, height, -pitch, QImage::Format_ARGB32);
  return view.copy();  // QImage does not keep negative strides safely
}

}  // namespace

void Canvas::Blit(const uint8_t* pixels, int width, int height, bool bottomUp, int dx, int dy, int pitch) {
  if (IsNull() || !pixels || width <= 0 || height <= 0) return;
  // The rows are copied straight into the image, alpha included, so nothing is blended.
  impl_->EndPaint();
  if (pitch <= 0) pitch = width * 4;
  const int x0 = std::max(0, dx), y0 = std::max(0, dy);
  const int x1 = std::min(Width(), dx + width), y1 = std::min(Height(), dy + height);
  if (x0 >= x1 || y0 >= y1) return;
  uint8_t* base = impl_->image.bits();
  const int stride = Stride();
  // Only the visible part is copied. With dx = -3 the copy starts at column 0 of the canvas and 12
  // bytes into the source row; for a bottom-up source of height 4, its top line is read from row
  // 3.
  for (int y = y0; y < y1; ++y) {
    const int sy = y - dy;
    const uint8_t* src = pixels + static_cast<size_t>(bottomUp ? height - 1 - sy : sy) * pitch + (x0 - dx) * 4;
    std::memcpy(base + static_cast<size_t>(y) * stride + x0 * 4, src, static_cast<size_t>(x1 - x0) * 4);
  }
}

void Canvas::StretchBlit(const uint8_t* pixels, int width, int height, bool bottomUp, const Rect& dst, bool smooth,
                         int pitch) {
  if (IsNull() || dst.Width() <= 0 || dst.Height() <= 0) return;
  QImage src = WrapPixels(pixels, width, height, bottomUp, pitch);
  if (src.isNull()) return;
  QPainter& p = impl_->Paint();
  p.save();
  // Replaces the target's pixels and alpha as Blit does; restore brings back blending for later
  // calls.
  p.setCompositionMode(QPainter::CompositionMode_Source);
  p.setRenderHint(QPainter::SmoothPixmapTransform, smooth);
  p.drawImage(QRect(dst.left, dst.top, dst.Width(), dst.Height()), src);
  p.restore();
}

void Canvas::DrawCanvas(const Canvas& src, int dx, int dy) {
  if (src.IsNull()) return;
  // Transparent source pixels overwrite the target as well. Bits ends the source's painter first.
  Blit(src.Bits(), src.Width(), src.Height(), false, dx, dy, src.Stride());
}

void Canvas::ReadPixels(int x, int y, int w, int h, uint8_t* dst, bool bottomUp) const {
  if (!dst || w <= 0 || h <= 0) return;
  const uint8_t* base = Bits();
  const int stride = Stride();
  for (int row = 0; row < h; ++row) {
    uint8_t* out = dst + static_cast<size_t>(bottomUp ? h - 1 - row : row) * w * 4;
    // Cleared before copying, so whatever lies outside the canvas reads as zero, and a null canvas
    // gives a block of zeros. dst must hold w * h * 4 bytes, without padding between rows.
    std::memset(out, 0, static_cast<size_t>(w) * 4);
    const int sy = y + row;
    if (!base || sy < 0 || sy >= Height()) continue;
    const int x0 = std::max(0, x), x1 = std::min(Width(), x + w);
    // With x = -2 and w = 5 on a wide enough canvas, columns 0 to 2 are copied, 8 bytes into the
    // output row.
    if (x0 < x1) std::memcpy(out + (x0 - x) * 4, base + static_cast<size_t>(sy) * stride + x0 * 4, (x1 - x0) * 4);
  }
}

void Canvas::MakeOpaque() {
  uint8_t* base = Bits();
  if (!base) return;
  const int stride = Stride();
  for (int y = 0; y < Height(); ++y) {
    uint8_t* p = base + static_cast<size_t>(y) * stride;
    // In ARGB32 the alpha is the fourth byte on a little-endian machine; the colours are not
    // premultiplied, so they stay valid.
    for (int x = 0; x < Width(); ++x) p[x * 4 + 3] = 255;
  }
}

bool Canvas::SavePng(const std::string& path) const {
  if (IsNull()) return false;
  // The conversion works on a copy without alpha: the file is opaque and the canvas keeps its
  // transparency.
  return ImageOf(*this).convertToFormat(QImage::Format_RGB32).save(Q(path), "PNG");
}

}  // namespace qxui
