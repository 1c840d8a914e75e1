// Qt side of the interface layer, for the layer's own sources and for program
// code that needs a widget directly. Engine code never includes this header.
#pragma once

#include <QFont>
#include <QImage>
#include <QPainter>
#include <QString>
#include <string>

#include "ui/canvas.h"
#include "ui/graphics.h"

class QWidget;

namespace qxui {

class Window;

struct Canvas::Impl {
  QImage image;  // Format_ARGB32: bytes B, G, R, A on little-endian machines
  FontSpec font;
  QFont qfont;
  Color textColor = 0;
  // The shapes' pen (width 0: none) and brush.
  Color penColor = 0;
  int penWidth = 1;
  Color brushColor = 0;
  bool brush = false;
  std::unique_ptr<QPainter> painter;
  QPainter& Paint();  // begins painting on demand
  void EndPaint();    // before direct access to the bytes
};

QFont ToQFont(const FontSpec& spec);
inline QString Q(const std::string& s) {
  return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size()));
}
inline std::string S(const QString& s) {
  return s.toStdString();
}
inline QColor ToQColor(Color c) {
  return QColor(RedOf(c), GreenOf(c), BlueOf(c));
}

// The picture of a canvas (ends a pending paint first).
const QImage& ImageOf(const Canvas& c);

// The platform's slider and scroll code (SliderCode, ScrollCode: the same
// values) of a QAbstractSlider action; -1 for none.
int SliderCodeOfAction(int action);

// The widget behind a window; null before it was created.
QWidget* WidgetOf(const Window& w);

}  // namespace qxui
