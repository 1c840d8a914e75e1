#include "ui/inject.h"

#include <QApplication>
#include <QMouseEvent>
#include <QWidget>
#include <QWindow>

#include "ui/qt_bridge.h"
#include "ui/window.h"

namespace qxui {

namespace {

// Mouse events go to the top-level window, as the platform delivers them:
// Qt then finds the widget under the point, keeps the pressed widget as the
// receiver until release and makes the context-menu event of a right click.
void SendMouse(Window& w, QEvent::Type type, QPoint at, Qt::MouseButton button, Qt::MouseButtons held,
               Qt::KeyboardModifiers modifiers) {
  QWidget* t = WidgetOf(w);
  if (!t) return;
  QWidget* top = t->window();
  if (!top->windowHandle()) top->winId();
  QWindow* window = top->windowHandle();
  const QPoint p = t->mapTo(top, at);
  QMouseEvent e(type, QPointF(p), QPointF(p), QPointF(t->mapToGlobal(at)), button, held, modifiers);
  if (window)
    QApplication::sendEvent(window, &e);
  else
    QApplication::sendEvent(t, &e);
}

}  // namespace

void MousePress(Window& w, QPoint at, Qt::MouseButton button, Qt::KeyboardModifiers modifiers) {
  SendMouse(w, QEvent::MouseButtonPress, at, button, button, modifiers);
}

void MouseRelease(Window& w, QPoint at, Qt::MouseButton button, Qt::KeyboardModifiers modifiers) {
  SendMouse(w, QEvent::MouseButtonRelease, at, button, Qt::NoButton, modifiers);
}

void MouseClick(Window& w, QPoint at, Qt::MouseButton button, Qt::KeyboardModifiers modifiers) {
  MousePress(w, at, button, modifiers);
  MouseRelease(w, at, button, modifiers);
}

void MouseDoubleClick(Window& w, QPoint at, Qt::MouseButton button, Qt::KeyboardModifiers modifiers) {
  MouseClick(w, at, button, modifiers);
  MousePress(w, at, button, modifiers);
  SendMouse(w, QEvent::MouseButtonDblClick, at, button, button, modifiers);
  MouseRelease(w, at, button, modifiers);
}

void MouseMove(Window& w, QPoint at, Qt::MouseButtons held, Qt::KeyboardModifiers modifiers) {
  SendMouse(w, QEvent::MouseMove, at, Qt::NoButton, held, modifiers);
}

}  // namespace qxui
