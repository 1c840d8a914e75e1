/*
 * Reports the monitors and the mouse position and copies pixels off the screen. Grabbing has two
 * ways: on an X11 desktop a rectangle lying wholly on the root window is read from it directly,
 * and otherwise the picture is put together from Qt's grabs of the single screens.
 * GrabScreenPixels falls back on GrabScreenRect, which tries the direct way itself before
 * composing. The Qt calls run inside CallOnUi and need a QGuiApplication; without one the results
 * stay empty or false.
 */
#include "ui/screens.h"

#include <QCursor>
#include <QGuiApplication>
#include <QPainter>
#include <QPixmap>
#include <QScreen>

#include <cstdlib>
#include <cstring>

#include "ui/qt_bridge.h"
#include "ui/ui_thread.h"
#include "ui/x11_screen.h"

namespace qxui {

namespace {

// Right and bottom are computed because QRect::right() names the last pixel inside. A screen 1920
// wide at 0 has right() 1919, while Rect needs 1920.
Rect ToRect(const QRect& r) {
  return Rect{r.left(), r.top(), r.left() + r.width(), r.top() + r.height()};
}

}  // namespace

std::vector<MonitorInfo> Monitors() {
  std::vector<MonitorInfo> out;
  CallOnUi([&] {
    if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance())) return;
    const QScreen* primary = QGuiApplication::primaryScreen();
    for (const QScreen* s : QGuiApplication::screens()) {
      MonitorInfo m;
      m.rect = ToRect(s->geometry());
      m.work = ToRect(s->availableGeometry());
      m.dpi = qRound(s->logicalDotsPerInchY());
      m.name = s->name().toStdString();
      m.primary = s == primary;
      // The primary monitor goes to the front, so it is entry 0 when there is one; the others keep
      // Qt's order.
      if (m.primary)
        out.insert(out.begin(), std::move(m));
      else
        out.push_back(std::move(m));
    }
  });
  return out;
}

Point CursorPos() {
  Point p;
  CallOnUi([&] {
    if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance())) return;
    const QPoint at = QCursor::pos();
    p = Point{at.x(), at.y()};
  });
  return p;
}

bool OnX11Desktop() {
  const char* session = std::getenv("XDG_SESSION_TYPE");
  // Asked first because in a Wayland session Qt can still run on xcb through XWayland, whose root
  // window does not show the native Wayland windows.
  if (session && std::strcmp(session, "wayland") == 0) return false;
  bool xcb = false;
  CallOnUi([&] {
    if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance())) return;
    xcb = QGuiApplication::platformName() == QLatin1String("xcb");
  });
  return xcb;
}

bool CursorImage(CursorPicture* out) {
  return X11Cursor(&out->width, &out->height, &out->hotX, &out->hotY, &out->position.x, &out->position.y, &out->pixels);
}

namespace {

// The root window directly when the rectangle lies on it.
bool GrabRoot(const Rect& rect, uint32_t* out, int stride) {
  // Worked out once, on the first call, and kept. The application object must exist by then for
  // the direct way to be used.
  static const bool x11 = OnX11Desktop();
  int rootWidth = 0, rootHeight = 0;
  if (!x11 || !X11RootSize(&rootWidth, &rootHeight)) return false;
  // Even partly outside, the rectangle is left to the composing way. With a root 1920 wide, left
  // 1900 and right 1930 is refused.
  if (rect.left < 0 || rect.top < 0 || rect.right > rootWidth || rect.bottom > rootHeight) return false;
  return X11GrabRoot(rect.left, rect.top, rect.Width(), rect.Height(), out, stride);
}

}  // namespace

// stride counts pixels, not bytes, and must be at least the width. out has to hold stride *
// (height - 1) + width pixels.
bool GrabScreenPixels(const Rect& rect, uint32_t* out, int stride) {
  if (rect.Width() <= 0 || rect.Height() <= 0 || !out || stride < rect.Width()) return false;
  if (GrabRoot(rect, out, stride)) return true;
  Canvas canvas;
  if (!GrabScreenRect(rect, &canvas)) return false;
  // Copied row by row because the two line lengths may differ: the canvas stride is in bytes, the
  // caller's in pixels of 4 bytes.
  for (int y = 0; y < rect.Height(); ++y)
    std::memcpy(out + static_cast<size_t>(y) * stride, canvas.Bits() + static_cast<size_t>(y) * canvas.Stride(),
                static_cast<size_t>(rect.Width()) * 4);
  return true;
}

bool GrabScreenRect(const Rect& rect, Canvas* out) {
  if (rect.Width() <= 0 || rect.Height() <= 0) return false;
  static const bool x11 = OnX11Desktop();
  int rootWidth = 0, rootHeight = 0;
  if (x11 && X11RootSize(&rootWidth, &rootHeight) && rect.left >= 0 && rect.top >= 0 && rect.right <= rootWidth &&
      rect.bottom <= rootHeight) {
    bool made = false;
    CallOnUi([&] {
      made = out->Create(rect.Width(), rect.Height());
      // The pixels are written directly next, so no painter may still be open on the image.
      if (made) out->impl()->EndPaint();
    });
    // Stride() / 4 turns bytes into the pixels GrabRoot counts in. If the grab fails, the
    // composing way below creates the canvas anew.
    if (made && GrabRoot(rect, reinterpret_cast<uint32_t*>(out->Bits()), out->Stride() / 4)) return true;
  }
  bool done = false;
  CallOnUi([&] {
    if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance())) return;
    if (!out->Create(rect.Width(), rect.Height())) return;
    // Black stays wherever no screen covers the rectangle or a screen's grab comes back null.
    out->FillRect(0, 0, rect.Width(), rect.Height(), Rgb(0, 0, 0));
    const QRect want(rect.left, rect.top, rect.Width(), rect.Height());
    QImage& image = out->impl()->image;
    // Ends the canvas's own painter, which FillRect may have left open, because an image takes
    // only one painter at a time.
    out->impl()->EndPaint();
    QPainter painter(&image);
    for (QScreen* s : QGuiApplication::screens()) {
      // The piece of the rectangle on this screen. Wanting x 1900 to 1940 with a second screen
      // starting at 1920, its part starts at 1920 and is 20 wide: grabbed at the screen's x 0 and
      // drawn at x 20 of the canvas.
      const QRect part = want & s->geometry();
      if (part.isEmpty()) continue;
      // The screen's own coordinates; a screen that scales by itself gives
      // device pixels, drawn back at the logical size.
      const QPixmap shot = s->grabWindow(0, part.left() - s->geometry().left(), part.top() - s->geometry().top(),
                                         part.width(), part.height());
      if (shot.isNull()) continue;
      painter.drawPixmap(QRect(part.topLeft() - want.topLeft(), part.size()), shot);
    }
    // The painter must be finished before MakeOpaque works on the same image.
    painter.end();
    out->MakeOpaque();
    done = true;
  });
  return done;
}

}  // namespace qxui
