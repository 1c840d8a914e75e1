#include "ui/screens.h"

#include <QCursor>
#include <QGuiApplication>
#include <QScreen>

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

}  // namespace qxui
