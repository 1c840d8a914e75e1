// Input: real Qt events sent to a window against the handler each one calls
// and its arguments.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QKeyEvent>
#include <QMimeData>
#include <QMouseEvent>
#include <QNativeGestureEvent>
#include <QPointingDevice>
#include <QTouchEvent>
#include <QUrl>
#include <QWheelEvent>
#include <QWidget>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "tests/ui/support/ui_test.h"
#include "ui/keys.h"
#include "ui/qt_bridge.h"
#include "ui/window.h"

namespace {

// Takes four numbers whatever the format uses; printf ignores surplus arguments, so "tap %d,%d"
// works with the defaults. Output beyond 95 characters is cut.
std::string Fmt(const char* f, int a, int b, int c = 0, int d = 0) {
  char buf[96];
  std::snprintf(buf, sizeof buf, f, a, b, c, d);
  return buf;
}

// Turns each overridden handler call into one line of text, so a step's expectation states which
// handlers ran, in what order and with which arguments.
class Recorder : public qxui::Window {
 public:
  std::vector<std::string> log;

 protected:
  // Flags are printed in hex: left 1, right 2, Shift 4, Ctrl 8, middle 10, extra buttons 20 and
  // 40.
  void OnMouseMove(int x, int y, uint32_t f) override { log.push_back(Fmt("move %d,%d f=%x", x, y, f)); }
  void OnLButtonDown(int x, int y, uint32_t f) override { log.push_back(Fmt("L down %d,%d f=%x", x, y, f)); }
  void OnLButtonUp(int x, int y, uint32_t f) override { log.push_back(Fmt("L up %d,%d f=%x", x, y, f)); }
  void OnRButtonDblClk(int x, int y, uint32_t f) override { log.push_back(Fmt("R dbl %d,%d f=%x", x, y, f)); }
  void OnMButtonDown(int x, int y, uint32_t f) override { log.push_back(Fmt("M down %d,%d f=%x", x, y, f)); }
  void OnMButtonUp(int x, int y, uint32_t f) override { log.push_back(Fmt("M up %d,%d f=%x", x, y, f)); }
  void OnMButtonDblClk(int x, int y, uint32_t f) override { log.push_back(Fmt("M dbl %d,%d f=%x", x, y, f)); }
  void OnXButtonDown(int b, int x, int y, uint32_t f) override {
    log.push_back(Fmt("X%d down %d,%d f=%x", b, x, y, f));
  }
  void OnXButtonUp(int b, int x, int y, uint32_t f) override { log.push_back(Fmt("X%d up %d,%d f=%x", b, x, y, f)); }
  void OnXButtonDblClk(int b, int x, int y, uint32_t f) override {
    log.push_back(Fmt("X%d dbl %d,%d f=%x", b, x, y, f));
  }
  void OnMouseWheel(int delta, int x, int y, uint32_t f) override {
    log.push_back(Fmt("wheel %d %d,%d f=%x", delta, x, y, f));
  }
  void OnMouseHWheel(int delta, int x, int y, uint32_t f) override {
    log.push_back(Fmt("hwheel %d %d,%d f=%x", delta, x, y, f));
  }
  bool OnKeyDown(int vk, uint32_t f) override {
    log.push_back(Fmt("key %x f=%x", vk, f));
    // Reports the key as handled.
    return true;
  }
  void OnDropFiles(const std::vector<std::string>& paths, qxui::Point p) override {
    std::string s = "drop";
    // Paths are joined as strings and only the position goes through Fmt, whose buffer would cut a
    // long list.
    for (const std::string& path : paths) s += " " + path;
    log.push_back(s + Fmt(" @%d,%d", p.x, p.y));
  }
  void OnGestureZoom(qxui::Point c, int delta, int phase) override {
    // Indexed by the phase, which therefore has to be 0, 1 or 2.
    static const char* const kPhase[] = {"begin", "update", "end"};
    log.push_back(std::string("zoom ") + kPhase[phase] + Fmt(" %d,%d %d", c.x, c.y, delta));
  }
  void OnGestureTwoFingerTap(qxui::Point c) override { log.push_back(Fmt("tap %d,%d", c.x, c.y)); }
};

using Send = std::function<void(QWidget*)>;

// Builds a sender and sends nothing yet: the event is made when the step runs, as the global
// position needs the widget. button is the one that changed, held those down afterwards, so a
// release passes NoButton and the handler sees f=0.
Send Mouse(QEvent::Type type, Qt::MouseButton button, Qt::MouseButtons held, QPointF at,
           Qt::KeyboardModifiers mods = Qt::NoModifier) {
  return [=](QWidget* w) {
    QMouseEvent e(type, at, w->mapToGlobal(at), button, held, mods);
    // Delivered before the call returns, so the log is complete when the step ends and the local
    // event may go.
    QCoreApplication::sendEvent(w, &e);
  };
}

// The position is fixed at 7,8 and the pixel delta left empty, so the angle alone decides the
// result. Across, Qt counts positive to the left: -120 arrives as hwheel 120.
Send Wheel(QPoint angle, Qt::KeyboardModifiers mods = Qt::NoModifier) {
  return [=](QWidget* w) {
    QWheelEvent e(QPointF(7, 8), w->mapToGlobal(QPointF(7, 8)), QPoint(), angle, Qt::NoButton, mods, Qt::NoScrollPhase,
                  false);
    QCoreApplication::sendEvent(w, &e);
  };
}

// A bare press without modifiers or release. Play and TogglePlayPause both arrive as key b3.
Send Key(int qtKey) {
  return [=](QWidget* w) {
    QKeyEvent e(QEvent::KeyPress, qtKey, Qt::NoModifier);
    QCoreApplication::sendEvent(w, &e);
  };
}

// Sends a drag enter and a drop that share one set of data, which stays alive for both. The drop
// follows even when the enter was refused, so a window with drops off has to ignore it by itself.
Send Drop(std::vector<const char*> urls, QPointF at, bool* accepted = nullptr) {
  return [=](QWidget* w) {
    QMimeData data;
    QList<QUrl> list;
    // The strings are encoded URLs, so "c%20d.png" has to reach the handler as "c d.png".
    for (const char* u : urls) list << QUrl(QString::fromUtf8(u));
    data.setUrls(list);
    QDragEnterEvent enter(at.toPoint(), Qt::CopyAction, &data, Qt::NoButton, Qt::NoModifier);
    QCoreApplication::sendEvent(w, &enter);
    // Written only if the caller asks for it, and between the two events, so it holds the answer
    // to the enter alone.
    if (accepted) *accepted = enter.isAccepted();
    QDropEvent drop(at, Qt::CopyAction, &data, Qt::NoButton, Qt::NoModifier);
    QCoreApplication::sendEvent(w, &drop);
  };
}

// Static, because the event holds a pointer to its device and the steps of one gesture should come
// from the same one. It differs from the touchpad in id and type.
const QPointingDevice* TouchScreen() {
  static const QPointingDevice device("test touch screen", 4711, QInputDevice::DeviceType::TouchScreen,
                                      QPointingDevice::PointerType::Finger, QInputDevice::Capability::Position, 10, 0);
  return &device;
}

const QPointingDevice* TouchPad() {
  static const QPointingDevice device("test touchpad", 4712, QInputDevice::DeviceType::TouchPad,
                                      QPointingDevice::PointerType::Finger, QInputDevice::Capability::Position, 5, 0);
  return &device;
}

// The id ties a finger's points together over the events of a gesture, so it has to stay the same
// from press to release; at is in the widget's coordinates.
struct Finger {
  int id;
  QEventPoint::State state;
  QPointF at;
};

// time is in milliseconds and matters for taps: fingers down from 1000 to 1100 make a tap, from
// 2000 to 2600 nothing. The tap lands on the rounded midpoint of the last points, so 101,101 and
// 140,120 give 120.5,110.5 and then 121,111.
Send Touch(QEvent::Type type, std::vector<Finger> fingers, quint64 time = 0) {
  return [=](QWidget* w) {
    QList<QEventPoint> points;
    for (const Finger& f : fingers) points << QEventPoint(f.id, f.state, f.at, w->mapToGlobal(f.at));
    QTouchEvent e(type, TouchScreen(), Qt::NoModifier, points);
    e.setTimestamp(time);
    QCoreApplication::sendEvent(w, &e);
  };
}

// value is the change in magnification, reported in hundredths, with a remainder carried over.
// 0.004 is 0.4 and reports nothing; the following -0.05 makes 0.4 - 5 = -4.6 and reports -4.
Send Pinch(Qt::NativeGestureType type, double value) {
  return [=](QWidget* w) {
    const QPointF at(60, 40);
    QNativeGestureEvent e(type, TouchPad(), 2, at, at, w->mapToGlobal(at), value, QPointF());
    QCoreApplication::sendEvent(w, &e);
  };
}

// Short names that keep the touch rows of the table readable.
constexpr auto P = QEventPoint::Pressed;
constexpr auto U = QEventPoint::Updated;
constexpr auto S = QEventPoint::Stationary;
constexpr auto R = QEventPoint::Released;

// Plays the table against one visible window and compares the handler calls step by step.
TEST(Input, InjectedQtEventsReachTheirHandlersWithThePlatformsArguments) {
  Recorder w;
  ASSERT_TRUE(w.CreateTopLevel("input", qxui::Rect{0, 0, 320, 240}));
  w.Show(qxui::kSwShow);
  // Showing may take some turns of the event loop, so the test waits for it before sending input.
  ASSERT_TRUE(qxuitest::RunUntil([&] { return w.IsVisible(); }));
  QWidget* q = qxui::WidgetOf(w);
  // Starts as true, so the final check passes only if the refused drag enter really wrote false.
  bool enterAccepted = true;

  // A step with an empty name continues the one above it. An empty expect is a check in itself: no
  // handler may have run.
  struct Step {
    const char* what;
    Send send;
    std::vector<std::string> expect;
  };
  // The rows depend on their order, since touches, drops and pinches leave state for the next row.
  // A touch pinch begins with the first update, not the press: the distance goes 100, 120, 130,
  // 80, giving 20, 10 and -50 around the current midpoint. One finger is held back until it moves
  // or lifts, when it could no longer open a two-finger gesture; then move and button down are
  // sent at the place of the press.
  const std::vector<Step> steps = {
      {"first extra button",
       Mouse(QEvent::MouseButtonPress, Qt::BackButton, Qt::BackButton, {10, 20}),
       {"X1 down 10,20 f=20"}},
      {"", Mouse(QEvent::MouseButtonRelease, Qt::BackButton, Qt::NoButton, {10, 20}), {"X1 up 10,20 f=0"}},
      {"second extra button with Ctrl",
       Mouse(QEvent::MouseButtonRelease, Qt::ForwardButton, Qt::NoButton, {11, 21}, Qt::ControlModifier),
       {"X2 up 11,21 f=8"}},
      {"", Mouse(QEvent::MouseButtonDblClick, Qt::ForwardButton, Qt::ForwardButton, {11, 21}), {"X2 dbl 11,21 f=40"}},
      {"middle button",
       Mouse(QEvent::MouseButtonPress, Qt::MiddleButton, Qt::MiddleButton, {30, 40}),
       {"M down 30,40 f=10"}},
      {"", Mouse(QEvent::MouseButtonRelease, Qt::MiddleButton, Qt::NoButton, {30, 40}), {"M up 30,40 f=0"}},
      {"", Mouse(QEvent::MouseButtonDblClick, Qt::MiddleButton, Qt::MiddleButton, {30, 40}), {"M dbl 30,40 f=10"}},
      {"right double click",
       Mouse(QEvent::MouseButtonDblClick, Qt::RightButton, Qt::RightButton, {5, 6}),
       {"R dbl 5,6 f=2"}},
      {"wheel away", Wheel({0, 120}), {"wheel 120 7,8 f=0"}},
      {"wheel towards with Shift", Wheel({0, -240}, Qt::ShiftModifier), {"wheel -240 7,8 f=4"}},
      {"tilt right", Wheel({-120, 0}), {"hwheel 120 7,8 f=0"}},
      {"tilt left", Wheel({120, 0}), {"hwheel -120 7,8 f=0"}},
      {"Apps key", Key(Qt::Key_Menu), {"key 5d f=0"}},
      {"media keys", Key(Qt::Key_MediaNext), {"key b0 f=0"}},
      {"", Key(Qt::Key_MediaPrevious), {"key b1 f=0"}},
      {"", Key(Qt::Key_MediaStop), {"key b2 f=0"}},
      {"", Key(Qt::Key_MediaTogglePlayPause), {"key b3 f=0"}},
      {"", Key(Qt::Key_MediaPlay), {"key b3 f=0"}},
      {"drop while drops are off", Drop({"file:///tmp/a.jpg"}, {30, 40}, &enterAccepted), {}},
      {"accept drops", [&](QWidget*) { w.DragAcceptFiles(true); }, {}},
      {"three files, a web page left out",
       Drop({"file:///tmp/a.jpg", "https://example.org/b.png", "file:///tmp/c%20d.png", "file:///tmp/e.qxl"}, {30, 40}),
       {"drop /tmp/a.jpg /tmp/c d.png /tmp/e.qxl @30,40"}},
      {"only web pages", Drop({"https://example.org/b.png"}, {1, 1}), {}},
      {"touch pinch", Touch(QEvent::TouchBegin, {{0, P, {100, 100}}, {1, P, {200, 100}}}), {}},
      {"",
       Touch(QEvent::TouchUpdate, {{0, U, {90, 100}}, {1, U, {210, 100}}}),
       {"zoom begin 150,100 0", "zoom update 150,100 20"}},
      {"", Touch(QEvent::TouchUpdate, {{0, U, {80, 100}}, {1, S, {210, 100}}}), {"zoom update 145,100 10"}},
      {"", Touch(QEvent::TouchUpdate, {{0, U, {120, 100}}, {1, U, {200, 100}}}), {"zoom update 160,100 -50"}},
      {"", Touch(QEvent::TouchEnd, {{0, R, {120, 100}}, {1, R, {200, 100}}}), {"zoom end 160,100 0"}},
      {"two-finger tap", Touch(QEvent::TouchBegin, {{0, P, {100, 100}}, {1, P, {140, 120}}}, 1000), {}},
      {"", Touch(QEvent::TouchUpdate, {{0, U, {101, 101}}, {1, S, {140, 120}}}, 1050), {}},
      {"", Touch(QEvent::TouchEnd, {{0, R, {101, 101}}, {1, R, {140, 120}}}, 1100), {"tap 121,111"}},
      {"two fingers resting too long", Touch(QEvent::TouchBegin, {{0, P, {10, 10}}, {1, P, {40, 10}}}, 2000), {}},
      {"", Touch(QEvent::TouchEnd, {{0, R, {10, 10}}, {1, R, {40, 10}}}, 2600), {}},
      {"one finger is the left button", Touch(QEvent::TouchBegin, {{0, P, {50, 60}}}), {}},
      {"", Touch(QEvent::TouchEnd, {{0, R, {50, 60}}}), {"move 50,60 f=0", "L down 50,60 f=1", "L up 50,60 f=0"}},
      {"a dragging finger", Touch(QEvent::TouchBegin, {{0, P, {50, 60}}}), {}},
      {"", Touch(QEvent::TouchUpdate, {{0, U, {70, 60}}}), {"move 50,60 f=0", "L down 50,60 f=1", "move 70,60 f=1"}},
      {"", Touch(QEvent::TouchEnd, {{0, R, {70, 60}}}), {"L up 70,60 f=0"}},
      {"touchpad pinch", Pinch(Qt::BeginNativeGesture, 0), {}},
      {"", Pinch(Qt::ZoomNativeGesture, 0.1), {"zoom begin 60,40 0", "zoom update 60,40 10"}},
      {"", Pinch(Qt::ZoomNativeGesture, 0.004), {}},
      {"", Pinch(Qt::ZoomNativeGesture, -0.05), {"zoom update 60,40 -4"}},
      {"", Pinch(Qt::EndNativeGesture, 0), {"zoom end 60,40 0"}},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.what);
    // Cleared before sending, so lines of an earlier step cannot satisfy or spoil this one.
    w.log.clear();
    // A step may also act on the window instead of sending an event, as the one that turns drops
    // on does.
    s.send(q);
    EXPECT_EQ(w.log, s.expect);
  }
  // Checked after the loop: the enter was sent while drops were still off.
  EXPECT_FALSE(enterAccepted);
}

// Checks the key table in both directions. Key_MediaPlay is left out, as it shares its virtual key
// with TogglePlayPause and the way back can name just one of them.
TEST(Input, VirtualKeysOfTheNewKeysMapBothWays) {
  const struct {
    int vk, qt;
  } keys[] = {{qxui::kVkApps, Qt::Key_Menu},
              {qxui::kVkMediaNextTrack, Qt::Key_MediaNext},
              {qxui::kVkMediaPrevTrack, Qt::Key_MediaPrevious},
              {qxui::kVkMediaStop, Qt::Key_MediaStop},
              {qxui::kVkMediaPlayPause, Qt::Key_MediaTogglePlayPause}};
  for (const auto& k : keys) {
    EXPECT_EQ(qxui::VirtualKeyFromQt(k.qt, false), k.vk);
    EXPECT_EQ(qxui::QtKeyFromVirtualKey(k.vk), k.qt);
  }
  // No extra button is held here, so both have to read as up.
  EXPECT_FALSE(qxui::IsKeyDown(qxui::kVkXButton1));
  EXPECT_FALSE(qxui::IsKeyDown(qxui::kVkXButton2));
}

}  // namespace
