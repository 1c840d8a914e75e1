/*
 * Checks that an icon on screen matches the drawing held as resource ICON/<id>. Both checks load
 * that drawing through one helper and return at the first condition that fails, with a message for
 * the test's output. A window's icon must equal the drawing exactly at its full size, while an
 * icon control is compared after scaling and may differ a little on average.
 */
#include "tests/ui/support/program_icon_check.h"

#include <QIcon>
#include <QImage>
#include <QString>
#include <QWidget>

#include <algorithm>
#include <cstdlib>

#include "ui/canvas.h"
#include "ui/dialog.h"
#include "ui/qt_bridge.h"
#include "ui/window.h"

namespace qxuitest {

namespace {

// An id without a resource gives a null image, and converting it leaves it null, so callers must
// test isNull() before they use the size or pixels.
QImage Drawing(int iconId) {
  return QImage(QString(":/res/ICON/%1.png").arg(iconId)).convertToFormat(QImage::Format_ARGB32);
}

}  // namespace

testing::AssertionResult ShowsProgramIcon(const qxui::Window& window, int iconId) {
  const QImage want = Drawing(iconId);
  if (want.isNull()) return testing::AssertionFailure() << "the program has no ICON/" << iconId;
  QWidget* w = qxui::WidgetOf(window);
  if (!w) return testing::AssertionFailure() << "the window has no widget";
  // The widget may be a child, so window() climbs to the top-level widget that carries the icon.
  const QIcon icon = w->window()->windowIcon();
  if (icon.isNull()) return testing::AssertionFailure() << "the window has no icon";
  // Compared premultiplied, as a pixmap holds it: the edges' half-transparent
  // pixels do not come back unchanged from that form.
  const QImage shown = icon.pixmap(want.size()).toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied);
  // Image comparison includes the size, so an icon that yields only a smaller pixmap fails here
  // too.
  if (shown != want.convertToFormat(QImage::Format_ARGB32_Premultiplied))
    return testing::AssertionFailure() << "the window's icon at " << want.width() << " x " << want.height()
                                       << " is not ICON/" << iconId;
  return testing::AssertionSuccess();
}

testing::AssertionResult IconControlShowsProgramIcon(qxui::Dialog& dialog, int control, int iconId) {
  const QImage drawing = Drawing(iconId);
  if (drawing.isNull()) return testing::AssertionFailure() << "the program has no ICON/" << iconId;
  const qxui::Rect box = dialog.Item(control).Bounds();
  const int side = std::min(box.Width(), box.Height());
  const qxui::Canvas shown = dialog.Item(control).Image();
  // This has to pass before the pixel loop, which reads side rows of side * 4 bytes from the
  // control's picture. A control of 32 x 20, for example, must show 20 x 20.
  if (shown.Width() != side || shown.Height() != side)
    return testing::AssertionFailure() << "icon control " << control << " shows " << shown.Width() << " x "
                                       << shown.Height() << ", its side is " << side;
  const QImage want = drawing.scaled(side, side, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
  long long diff = 0;
  for (int y = 0; y < side; ++y) {
    // Rows are stepped by each image's own stride, since a row may be longer than its side * 4
    // bytes of pixels.
    const uint8_t* a = shown.Bits() + static_cast<size_t>(y) * shown.Stride();
    const uint8_t* b = want.constScanLine(y);
    for (int i = 0; i < side * 4; ++i) diff += std::abs(a[i] - b[i]);
  }
  const double mean = static_cast<double>(diff) / (side * side * 4.0);
  // The mean runs over all four bytes of each pixel. At side 20 that is 1600 bytes, so a summed
  // difference of up to 19200 passes.
  if (mean > 12.0)
    return testing::AssertionFailure() << "icon control " << control << " differs from ICON/" << iconId << " by "
                                       << mean << " levels on average";
  return testing::AssertionSuccess();
}

}  // namespace qxuitest
