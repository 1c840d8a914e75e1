/*
 * Turns the PNG files built into the program into canvases, the application icon and mouse
 * cursors, and applies cursors and tool tips to windows. Cursor constructors fill an Impl and then
 * store it as a pointer to const, so that copies can share it without one changing the other. The
 * Window methods defined here act on the window's Qt widget and do nothing while there is none.
 */
#include "ui/resources.h"

#include <QApplication>
#include <QCursor>
#include <QDir>
#include <QFile>
#include <QIcon>
#include <QImage>
#include <QPixmap>
#include <QToolTip>

#include "ui/canvas.h"
#include "ui/qt_bridge.h"
#include "ui/window_impl.h"

namespace qxui {

struct Cursor::Impl {
  // For a picture cursor, hot repeats the hot spot given to Qt; for shapes and empty pictures it
  // keeps its default.
  QCursor cursor;
  bool picture = false;
  Point hot;
};

namespace {

Qt::CursorShape QtShape(CursorShape shape) {
  switch (shape) {
    case CursorShape::Arrow: return Qt::ArrowCursor;
    case CursorShape::Hand: return Qt::PointingHandCursor;
    case CursorShape::Wait: return Qt::WaitCursor;
    case CursorShape::Cross: return Qt::CrossCursor;
    case CursorShape::SizeAll: return Qt::SizeAllCursor;
    case CursorShape::SizeWE: return Qt::SizeHorCursor;
    case CursorShape::SizeNS: return Qt::SizeVerCursor;
    case CursorShape::IBeam: return Qt::IBeamCursor;
    case CursorShape::None: return Qt::BlankCursor;
  }
  return Qt::ArrowCursor;
}

}  // namespace

bool LoadResourcePicture(const std::string& type, int id, Canvas* out) {
  // With '/' and '.' refused, type stays a single folder name below :/res. "PNG" and 12 lead to
  // ":/res/PNG/12.png".
  if (!out || id < 0 || type.empty() || type.find_first_of("/.") != std::string::npos) return false;
  // QImage reads resources on any thread.
  const QString path = QString(":/res/%1/%2.png").arg(Q(type)).arg(id);
  if (!QFile::exists(path)) return false;
  const QImage img = QImage(path).convertToFormat(QImage::Format_ARGB32);
  if (img.isNull()) return false;
  // Built in a local canvas and moved at the end, so a failure on the way leaves *out as it was.
  Canvas c;
  if (!c.Create(img.width(), img.height())) return false;
  // The image's own line length is passed along, since it describes the source rows.
  c.Blit(img.constBits(), img.width(), img.height(), false, 0, 0, static_cast<int>(img.bytesPerLine()));
  *out = std::move(c);
  return true;
}

bool SetApplicationIcon(int id) {
  if (id < 0) return false;
  const QString main = QString(":/res/ICON/%1.png").arg(id);
  const QPixmap largest(main);
  // Checked before anything is set, so a missing main picture leaves the current icon in place.
  if (largest.isNull()) return false;
  QIcon icon;
  icon.addPixmap(largest);
  const QString prefix = QString("%1_").arg(id);
  for (const QString& name : QDir(":/res/ICON").entryList({prefix + "*.png"}, QDir::Files)) {
    bool number = false;
    // Cuts the part between the prefix and ".png". For id 7, "7_32.png" gives 8 - 2 - 4 = 2
    // characters, "32". The number is only a test of the name, and "7_old.png" is skipped; QIcon
    // goes by the pixmap's real size.
    name.mid(prefix.size(), name.size() - prefix.size() - 4).toInt(&number);
    if (!number) continue;
    const QPixmap smaller(":/res/ICON/" + name);
    if (!smaller.isNull()) icon.addPixmap(smaller);
  }
  QApplication::setWindowIcon(icon);
  return true;
}

Cursor::Cursor() : Cursor(CursorShape::Arrow) {}

Cursor::Cursor(CursorShape shape) {
  auto d = std::make_shared<Impl>();
  d->cursor = QCursor(QtShape(shape));
  impl_ = std::move(d);
}

Cursor::Cursor(const Canvas& picture, Point hotSpot) {
  auto d = std::make_shared<Impl>();
  if (picture.IsNull()) {
    d->cursor = QCursor(Qt::ArrowCursor);
  } else {
    d->cursor = QCursor(QPixmap::fromImage(ImageOf(picture)), hotSpot.x, hotSpot.y);
    d->picture = true;
    d->hot = hotSpot;
  }
  impl_ = std::move(d);
}

Cursor::~Cursor() = default;
Cursor::Cursor(const Cursor&) = default;
Cursor& Cursor::operator=(const Cursor&) = default;

bool Cursor::IsPicture() const {
  return impl_->picture;
}

Point Cursor::HotSpot() const {
  return impl_->hot;
}

void Window::SetCursor(CursorShape shape) {
  SetCursor(Cursor(shape));
}

void Window::SetCursor(const Cursor& cursor) {
  if (QWidget* w = impl()->widget.data()) w->setCursor(cursor.impl()->cursor);
}

void Window::ShowTip(const std::string& text, Point at, int displayMs) {
  QWidget* w = impl()->widget.data();
  if (!w) return;
  // Qt shows one tip for the whole application, so an empty text hides it whichever window showed
  // it. The position is given in the widget's coordinates and mapped to the screen.
  if (text.empty())
    QToolTip::hideText();
  else
    QToolTip::showText(w->mapToGlobal(QPoint(at.x, at.y)), QString::fromStdString(text), w, QRect(), displayMs);
}

}  // namespace qxui
