/*
 * Turns text into coverage bytes, one per pixel, by painting it with Qut into an image and reading
 * one colour channel back. SetFont prepares the font and its metrics, which Extent and Draw then
 * use. Font, metrics and image are kept between calls, so calls on one instance must not overlap.
 * The two converters copy the font record field by field to and from the form the font chooser
 * takes.
 */
#include "picture/ui/text_rasterizer.h"

#include <QFont>
#include <QFontMetrics>
#include <QImage>
#include <QPainter>
#include <QString>

#include <algorithm>
#include <cstdlib>

#include "ui/graphics.h"
#include "ui/prompt.h"
#include "ui/qt_bridge.h"

namespace qx::picture {

namespace {

// SetFont has to come first: before it, Extent gives 0 by 0 and Draw uses a default font with no
// ascent added.
class QtTextRasterizer : public TextRasterizer {
 public:
  void SetFont(const TextAnimeFont& f) override {
    // Lines of one page measure again and again in the same font.
    if (metrics_ && f == spec_) return;
    spec_ = f;
    QFont font(qxui::Q(qxui::MapFontFace(f.face)));
    // The sign of the height is dropped, so -24 and 24 both give 24 pixels. Qt accepts only sizes
    // above 0, hence the floor of 1.
    font.setPixelSize(std::max(1, std::abs(f.height)));
    // Rounds to the nearest hundred: 449 gives 400 and 450 gives 500. Zero or less means 400, and
    // the clamp below turns 30, rounded to 0, into 100.
    const int weight = f.weight <= 0 ? 400 : (f.weight + 50) / 100 * 100;
    font.setWeight(static_cast<QFont::Weight>(std::clamp(weight, 100, 900)));
    font.setItalic(f.italic != 0);
    font.setUnderline(f.underline != 0);
    font.setStrikeOut(f.strikeOut != 0);
    font.setStyleStrategy(QFont::NoAntialias);
    font.setHintingPreference(QFont::PreferFullHinting);
    font_ = font;
    metrics_ = std::make_unique<QFontMetrics>(font_);
  }
  void Extent(const std::u16string& text, int32_t* cx, int32_t* cy) override {
    *cx = metrics_ ? metrics_->horizontalAdvance(Text(text)) : 0;
    *cy = metrics_ ? metrics_->height() : 0;
  }
  void Draw(const std::u16string& text, int32_t x, int32_t y, int32_t width, int32_t height,
            uint8_t* coverage) override {
    if (image_.width() != width || image_.height() != height) image_ = QImage(width, height, QImage::Format_RGB32);
    QImage& image = image_;
    if (image.isNull()) return;  // no memory for the canvas: nothing drawn
    image.fill(Qt::black);
    {
      // The painter has its own block so that it has finished with the image before the rows are
      // read.
      QPainter p(&image);
      p.setRenderHint(QPainter::TextAntialiasing, false);
      p.setFont(font_);
      p.setPen(Qt::white);
      // Qt takes y as the baseline. Adding the ascent makes the caller's y the top of the line: y
      // 10 with ascent 12 draws at 22.
      p.drawText(x, y + (metrics_ ? metrics_->ascent() : 0), Text(text));
    }
    for (int32_t row = 0; row < height; ++row) {
      const QRgb* line = reinterpret_cast<const QRgb*>(image.constScanLine(row));
      // The rows are packed without padding, so coverage must hold width * height bytes. White on
      // black makes the three channels equal, so blue alone is enough.
      for (int32_t col = 0; col < width; ++col) coverage[size_t(row) * size_t(width) + size_t(col)] = qBlue(line[col]);
    }
  }

 private:
  static QString Text(const std::u16string& t) { return QString::fromUtf16(t.data(), qsizetype(t.size())); }
  TextAnimeFont spec_;
  QFont font_;
  std::unique_ptr<QFontMetrics> metrics_;
  QImage image_;
};

}  // namespace

qxui::LogFont ToLogFont(const TextAnimeFont& f) {
  qxui::LogFont l;
  l.height = f.height;
  l.width = f.width;
  l.weight = f.weight;
  l.escapement = f.escapement;
  l.orientation = f.orientation;
  // The fields cast here keep only their low eight bits.
  l.italic = uint8_t(f.italic);
  l.underline = uint8_t(f.underline);
  l.strikeOut = uint8_t(f.strikeOut);
  l.charSet = uint8_t(f.charSet);
  l.outPrecision = uint8_t(f.outPrecision);
  l.clipPrecision = uint8_t(f.clipPrecision);
  l.quality = uint8_t(f.quality);
  l.pitchAndFamily = uint8_t(f.pitchAndFamily);
  l.face = f.face;
  return l;
}

TextAnimeFont FromLogFont(const qxui::LogFont& l) {
  // The values are matched by position, so this order must follow the field order of
  // TextAnimeFont.
  return TextAnimeFont{l.height,        l.width,     l.weight,         l.escapement, l.orientation,
                       l.italic,        l.underline, l.strikeOut,      l.charSet,    l.outPrecision,
                       l.clipPrecision, l.quality,   l.pitchAndFamily, l.face};
}

std::unique_ptr<TextRasterizer> MakeQtTextRasterizer() {
  return std::make_unique<QtTextRasterizer>();
}

}  // namespace qx::picture
