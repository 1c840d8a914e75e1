#include "ui/screens.h"

#include <QCursor>
#include <QGuiApplication>
#include <QPainter>
#include <QPixmap>
#include <QScreen>

#include "ui/qt_bridge.h"
#include "ui/ui_thread.h"

namespace qxui {

namespace {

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

bool GrabScreenRect(const Rect& rect, Canvas* out) {
  if (rect.Width() <= 0 || rect.Height() <= 0) return false;
  bool done = false;
  CallOnUi([&] {
    if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance())) return;
    if (!out->Create(rect.Width(), rect.Height())) return;
    out->FillRect(0, 0, rect.Width(), rect.Height(), Rgb(0, 0, 0));
    const QRect want(rect.left, rect.top, rect.Width(), rect.Height());
    QImage& image = out->impl()->image;
    out->impl()->EndPaint();
    QPainter painter(&image);
    for (QScreen* s : QGuiApplication::screens()) {
      const QRect part = want & s->geometry();
      if (part.isEmpty()) continue;
      // The screen's own coordinates; a screen that scales by itself gives
      // device pixels, drawn back at the logical size.
      const QPixmap shot = s->grabWindow(0, part.left() - s->geometry().left(), part.top() - s->geometry().top(),
                                         part.width(), part.height());
      if (shot.isNull()) continue;
      painter.drawPixmap(QRect(part.topLeft() - want.topLeft(), part.size()), shot);
    }
    painter.end();
    out->MakeOpaque();
    done = true;
  });
  return done;
}

}  // namespace qxui
