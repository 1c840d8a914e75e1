#include "tests/ui/support/inject.h"

#include <QtTest/qtestkeyboard.h>
#include <QtTest/qtesttouch.h>
#include <QApplication>
#include <QDragEnterEvent>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMimeData>
#include <QNativeGestureEvent>
#include <QScreen>
#include <QUrl>
#include <QWheelEvent>
#include <QWidget>
#include <QWindow>

#include "ui/qt_bridge.h"
#include "ui/window.h"

namespace qxuitest {

namespace {

QWidget* Target(qxui::Window& w) {
  return qxui::WidgetOf(w);
}

// The top-level window of a widget, made when it has none yet.
QWindow* TopWindow(QWidget* t) {
  QWidget* top = t->window();
  if (!top->windowHandle()) top->winId();
  return top->windowHandle();
}

QPointingDevice* TouchScreen() {
  static QPointingDevice* device = QTest::createTouchDevice(QInputDevice::DeviceType::TouchScreen);
  return device;
}

QPointingDevice* TouchPad() {
  static QPointingDevice* device = QTest::createTouchDevice(QInputDevice::DeviceType::TouchPad);
  return device;
}

}  // namespace

void Wheel(qxui::Window& w, QPoint at, int dx, int dy, Qt::KeyboardModifiers modifiers) {
  QWidget* t = Target(w);
  if (!t) return;
  QWindow* window = TopWindow(t);
  const QPoint p = window ? t->mapTo(t->window(), at) : at;
  // Qt counts a turn to the left as positive across.
  QWheelEvent e(QPointF(p), QPointF(t->mapToGlobal(at)), QPoint(), QPoint(-dx, dy), Qt::NoButton, modifiers,
                Qt::NoScrollPhase, false);
  if (window)
    QApplication::sendEvent(window, &e);
  else
    QApplication::sendEvent(t, &e);
}

void LetGoModifiers() {
  // Qt takes that state from key events that come through the window
  // system: a release of Ctrl with nothing held, to a window of its own that
  // is never shown. It is handed over alone, with no round of the event loop
  // (as QTest::keyRelease adds): this runs at the end of a case too, when a
  // task the program posted before it went would otherwise run, and a
  // report it shows would wait for an answer nobody gives.
  static QWindow* const nobody = new QWindow;
  qt_handleKeyEvent(nobody, QEvent::KeyRelease, Qt::Key_Control, Qt::NoModifier);
}

void KeyPress(qxui::Window& w, int qtKey, Qt::KeyboardModifiers modifiers, const QString& text) {
  QWidget* t = Target(w);
  if (!t) return;
  QKeyEvent e(QEvent::KeyPress, qtKey, modifiers, text);
  QApplication::sendEvent(t, &e);
}

void KeyRelease(qxui::Window& w, int qtKey, Qt::KeyboardModifiers modifiers, const QString& text) {
  QWidget* t = Target(w);
  if (!t) return;
  QKeyEvent e(QEvent::KeyRelease, qtKey, modifiers, text);
  QApplication::sendEvent(t, &e);
}

void KeyClick(qxui::Window& w, int qtKey, Qt::KeyboardModifiers modifiers, const QString& text) {
  KeyPress(w, qtKey, modifiers, text);
  KeyRelease(w, qtKey, modifiers, text);
  if (modifiers != Qt::NoModifier) LetGoModifiers();
}

bool Drop(qxui::Window& w, const std::vector<std::string>& items, QPoint at) {
  QWidget* t = Target(w);
  if (!t) return false;
  // Through the top-level window, which finds the widget under the point that
  // accepts drops, as a drag from another program arrives.
  QWidget* top = t->window();
  QWindow* window = TopWindow(t);
  if (!window) return false;
  QMimeData data;
  QList<QUrl> urls;
  for (const std::string& item : items) {
    const QString s = qxui::Q(item);
    const QUrl u(s);
    urls << (u.scheme().size() > 1 ? u : QUrl::fromLocalFile(s));
  }
  data.setUrls(urls);
  const QPoint p = t->mapTo(top, at);
  QDragEnterEvent enter(p, Qt::CopyAction | Qt::MoveAction | Qt::LinkAction, &data, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(window, &enter);
  if (!enter.isAccepted()) {
    QDragLeaveEvent leave;
    QApplication::sendEvent(window, &leave);
    return false;
  }
  QDragMoveEvent move(p, Qt::CopyAction | Qt::MoveAction | Qt::LinkAction, &data, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(window, &move);
  QDropEvent drop(QPointF(p), Qt::CopyAction | Qt::MoveAction | Qt::LinkAction, &data, Qt::NoButton, Qt::NoModifier);
  QApplication::sendEvent(window, &drop);
  return drop.isAccepted();
}

void TouchPinch(qxui::Window& w, QPoint centre, int startDistance, const std::vector<int>& distances) {
  QWidget* t = Target(w);
  if (!t) return;
  auto at = [&](int distance, int side) { return centre + QPoint(side * distance / 2, 0); };
  QTest::touchEvent(t, TouchScreen()).press(0, at(startDistance, -1), t).press(1, at(startDistance, 1), t);
  int last = startDistance;
  for (int d : distances) {
    QTest::touchEvent(t, TouchScreen()).move(0, at(d, -1), t).move(1, at(d, 1), t);
    last = d;
  }
  QTest::touchEvent(t, TouchScreen()).release(0, at(last, -1), t).release(1, at(last, 1), t);
}

void TwoFingerTap(qxui::Window& w, QPoint a, QPoint b) {
  QWidget* t = Target(w);
  if (!t) return;
  // Both delivered before anything else runs: a tap is judged by the time
  // between its events, and handling what is pending between them on a busy
  // machine must not turn it into a long press.
  QTest::touchEvent(t, TouchScreen(), false).press(0, a, t).press(1, b, t).commit(false);
  QTest::touchEvent(t, TouchScreen(), false).release(0, a, t).release(1, b, t).commit(false);
  QCoreApplication::processEvents();
}

void TouchpadPinch(qxui::Window& w, QPoint centre, const std::vector<double>& deltas) {
  QWidget* t = Target(w);
  if (!t) return;
  const QPointF local(centre), global(t->mapToGlobal(centre));
  auto send = [&](Qt::NativeGestureType type, double value) {
    QNativeGestureEvent e(type, TouchPad(), 2, local, local, global, value, QPointF());
    QApplication::sendEvent(t, &e);
  };
  send(Qt::BeginNativeGesture, 0);
  for (double d : deltas) send(Qt::ZoomNativeGesture, d);
  send(Qt::EndNativeGesture, 0);
}

bool MoveToScreen(qxui::Window& w, int screenIndex) {
  QWidget* t = Target(w);
  const QList<QScreen*> screens = QGuiApplication::screens();
  if (!t || screenIndex < 0 || screenIndex >= screens.size()) return false;
  QWidget* top = t->window();
  QWindow* window = TopWindow(t);
  if (!window) return false;
  QScreen* screen = screens[screenIndex];
  window->setScreen(screen);
  top->move(screen->geometry().topLeft() + QPoint(40, 40));
  QApplication::processEvents();
  return true;
}

void HoldModifiers(qxui::Window& w, Qt::KeyboardModifiers modifiers) {
  if (modifiers == Qt::NoModifier) {
    LetGoModifiers();
    return;
  }
  QWidget* t = Target(w);
  QWindow* window = t ? TopWindow(t) : nullptr;
  if (!window) return;
  // A key event through the window system sets the application's modifier
  // state; the key itself is Shift, Ctrl or Alt as held.
  const Qt::Key key = modifiers & Qt::ShiftModifier     ? Qt::Key_Shift
                      : modifiers & Qt::ControlModifier ? Qt::Key_Control
                      : modifiers & Qt::AltModifier     ? Qt::Key_Alt
                                                        : Qt::Key_Shift;
  QTest::keyPress(window, key, modifiers);
}

}  // namespace qxuitest
