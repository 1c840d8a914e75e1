// Injected input reaches the sample program's view as the Qt events the
// platform would deliver: a filter on the view records what arrives (and
// lets it through), the view's handlers log what the layer made of it.
#include <gtest/gtest.h>

#include <QDropEvent>
#include <QKeyEvent>
#include <QMimeData>
#include <QMouseEvent>
#include <QNativeGestureEvent>
#include <QTouchEvent>
#include <QWheelEvent>
#include <QWidget>

#include <fstream>
#include <functional>

#include "tests/ui/sample/sample.h"
#include "tests/ui/support/inject.h"
#include "tests/ui/support/program_harness.h"
#include "ui/qt_bridge.h"
#include "ui/window.h"

namespace {

namespace sample = qx::sample;

// Records the input events a widget receives, one line each.
class EventRecorder : public QObject {
 public:
  // Grows over the whole test; readers remember a length and take the tail with Since.
  std::vector<std::string> lines;

 protected:
  // Runs before the widget's own handling. Returning false passes the event on; true would swallow
  // it and leave the view's handlers without input.
  bool eventFilter(QObject*, QEvent* e) override {
    switch (e->type()) {
      case QEvent::MouseButtonPress:
      case QEvent::MouseButtonRelease:
      case QEvent::MouseButtonDblClick: {
        auto* m = static_cast<QMouseEvent*>(e);
        const char* kind = e->type() == QEvent::MouseButtonPress     ? "press"
                           : e->type() == QEvent::MouseButtonRelease ? "release"
                                                                     : "dblclick";
        // The button is Qt's own number: left 1, right 2, middle 4, and 8 and 16 for the extra
        // buttons.
        Add(std::string(kind) + " " + std::to_string(static_cast<int>(m->button())) + " at " + Pos(m->position()));
        break;
      }
      case QEvent::Wheel: {
        auto* w = static_cast<QWheelEvent*>(e);
        // Kept in Qt's sign, which across is the opposite of what the view's handler logs.
        Add("wheel " + std::to_string(w->angleDelta().x()) + "," + std::to_string(w->angleDelta().y()));
        break;
      }
      // Qt's key code in decimal: Key_Menu is 0x01000055, recorded as 16777301.
      case QEvent::KeyPress: Add("key " + std::to_string(static_cast<QKeyEvent*>(e)->key())); break;
      case QEvent::ContextMenu: Add("context menu"); break;
      case QEvent::DragEnter: Add("drag enter"); break;
      case QEvent::Drop: {
        std::string s = "drop";
        // Takes the URLs as carried, web links included, so the record shows what arrived before
        // the view picked out the files.
        for (const QUrl& u : static_cast<QDropEvent*>(e)->mimeData()->urls()) s += " " + u.toString().toStdString();
        Add(s + " at " + Pos(static_cast<QDropEvent*>(e)->position()));
        break;
      }
      case QEvent::TouchBegin:
      case QEvent::TouchUpdate:
      case QEvent::TouchEnd: {
        auto* t = static_cast<QTouchEvent*>(e);
        std::string s = e->type() == QEvent::TouchBegin ? "touch begin"
                        : e->type() == QEvent::TouchEnd ? "touch end"
                                                        : "touch update";
        // Points are written in the event's order, so the expected strings depend on the order of
        // the fingers too.
        for (const QEventPoint& p : t->points()) s += " " + Pos(p.position());
        Add(s);
        break;
      }
      case QEvent::NativeGesture: {
        auto* g = static_cast<QNativeGestureEvent*>(e);
        char v[32];
        // Two fixed decimals keep the text stable: 0.1 becomes "0.10". The number before it is
        // Qt's gesture type: 0 begin, 1 end, 3 zoom.
        std::snprintf(v, sizeof v, "%.2f", g->value());
        Add("gesture " + std::to_string(static_cast<int>(g->gestureType())) + " " + v + " at " + Pos(g->position()));
        break;
      }
      // Moves, paints, key releases and the like go unrecorded, so they cannot upset the exact
      // comparisons.
      default: break;
    }
    return false;
  }

 private:
  // Positions are fractional in Qt; rounding gives whole pixels, which is what the handlers log.
  static std::string Pos(QPointF p) { return std::to_string(qRound(p.x())) + "," + std::to_string(qRound(p.y())); }
  void Add(const std::string& s) { lines.push_back(s); }
};

// The lines added after a remembered length: of 5 lines, from 3 gives the last two. A start past
// the end is cut to the size and gives an empty list.
std::vector<std::string> Since(const std::vector<std::string>& all, size_t from) {
  return std::vector<std::string>(all.begin() + static_cast<long>(std::min(from, all.size())), all.end());
}

// One running program serves the whole table. A case states both what Qt delivered and what the
// handlers made of it, so a failure tells which side went wrong.
TEST(Injection, EachInjectedEventArrivesAsItsQtEventAndReachesTheHandlers) {
  qxuitest::ProgramHarness h("ui");
  const std::string fixture = h.HomeFile("a.bin");
  // The temporary stream is closed at the end of the statement, so the file is complete before the
  // program is started with it.
  std::ofstream(fixture) << "a";
  ASSERT_TRUE(h.Start(std::make_unique<sample::SampleApp>(), {fixture}));
  qxui::Window& view = *h.App().ActiveView();
  QWidget* w = qxui::WidgetOf(view);
  EventRecorder rec;
  w->installEventFilter(&rec);
  // A name outside ASCII and one with a blank, so the drop case also covers URL encoding and
  // decoding.
  const std::string a = h.HomeFile("一.png"), b = h.HomeFile("b c.png"), c = h.HomeFile("c.png");

  struct Case {
    const char* name;
    std::function<void()> inject;
    std::vector<std::string> events;  // what the view received
    std::vector<std::string> log;     // what its handlers logged
  } cases[] = {
      {"left click",
       [&] {
         // Flags 5 are the left button (1) plus Shift (4). The release reaches the view but adds
         // no line to its log.
         qxuitest::MouseClick(view, {10, 20}, Qt::LeftButton, Qt::ShiftModifier);
       },
       {"press 1 at 10,20", "release 1 at 10,20"},
       {"lbutton 10,20 flags 5"}},
      {"middle button",
       [&] {
         qxuitest::MouseClick(view, {30, 40}, Qt::MiddleButton);
       },
       {"press 4 at 30,40", "release 4 at 30,40"},
       {"mbutton 30,40"}},
      {"x buttons",
       [&] {
         // Qt's buttons 8 and 16 come out as extra buttons 1 and 2 in the handler.
         qxuitest::MouseClick(view, {5, 6}, Qt::XButton1);
         qxuitest::MouseClick(view, {5, 6}, Qt::XButton2);
       },
       {"press 8 at 5,6", "release 8 at 5,6", "press 16 at 5,6", "release 16 at 5,6"},
       {"xbutton 1 at 5,6", "xbutton 2 at 5,6"}},
      {"right double click",
       [&] {
         // Each of the two presses brings a context menu request, and the second press is followed
         // by the double click event.
         qxuitest::MouseDoubleClick(view, {50, 60}, Qt::RightButton);
       },
       {"press 2 at 50,60", "context menu", "release 2 at 50,60", "press 2 at 50,60", "context menu",
        "dblclick 2 at 50,60", "release 2 at 50,60"},
       {"context 0", "context 0", "rdblclk 50,60"}},
      {"wheel both axes",
       [&] {
         qxuitest::Wheel(view, {70, 80}, 0, 120);
         // The helper takes the handler's sign: -240 is sent as Qt's +240 and logged as -240
         // again.
         qxuitest::Wheel(view, {70, 80}, -240, 0);
       },
       {"wheel 0,120", "wheel 240,0"},  // Qt's sign across: positive to the left
       {"wheel 120 at 70,80", "hwheel -240 at 70,80"}},
      {"apps and media keys",
       [&] {
         // The handler log is expected empty because the loop below drops its "key " lines; the
         // events alone are compared.
         for (int k : {Qt::Key_Menu, Qt::Key_MediaPlay, Qt::Key_MediaStop, Qt::Key_MediaNext, Qt::Key_MediaPrevious})
           qxuitest::KeyPress(view, k);
       },
       {"key 16777301", "key 16777344", "key 16777345", "key 16777347", "key 16777346"},
       {}},
      {"three dropped files and a link, order kept",
       [&] {
         // The link travels in the event between the files, and the handler gets the three files
         // in their order without it.
         EXPECT_TRUE(qxuitest::Drop(view, {a, b, "https://example.org/x.png", c}, {15, 25}));
       },
       {"drag enter", "drop " + QUrl::fromLocalFile(qxui::Q(a)).toString().toStdString() + " " +
                          QUrl::fromLocalFile(qxui::Q(b)).toString().toStdString() + " https://example.org/x.png " +
                          QUrl::fromLocalFile(qxui::Q(c)).toString().toStdString() + " at 15,25"},
       {"drop 一.png b c.png c.png at 15,25"}},
      {"touch pinch",
       [&] {
         // Fingers lie half the distance either side of the centre: 40 gives 80 and 120, 60 gives
         // 70 and 130. The zoom is the growth in distance, 60 - 40 = 20 and then 80 - 60 = 20.
         qxuitest::TouchPinch(view, {100, 100}, 40, {60, 80});
       },
       {"touch begin 80,100 120,100", "touch update 70,100 130,100", "touch update 60,100 140,100",
        "touch end 60,100 140,100"},
       {"zoom 0 phase 0 at 100,100", "zoom 20 phase 1 at 100,100", "zoom 20 phase 1 at 100,100",
        "zoom 0 phase 2 at 100,100"}},
      {"two-finger tap",
       [&] {
         // The tap is reported at the midpoint: (20 + 60) / 2 and (30 + 50) / 2, both 40.
         qxuitest::TwoFingerTap(view, {20, 30}, {60, 50});
       },
       {"touch begin 20,30 60,50", "touch end 20,30 60,50"},
       {"two-finger tap at 40,40"}},
      {"touchpad pinch",
       [&] {
         // Magnification is logged in hundredths: 0.1 as 10 and -0.05 as -5.
         qxuitest::TouchpadPinch(view, {90, 45}, {0.1, -0.05});
       },
       {"gesture 0 0.00 at 90,45", "gesture 3 0.10 at 90,45", "gesture 3 -0.05 at 90,45", "gesture 1 0.00 at 90,45"},
       {"zoom 0 phase 0 at 90,45", "zoom 10 phase 1 at 90,45", "zoom -5 phase 1 at 90,45", "zoom 0 phase 2 at 90,45"}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    // Both lengths are taken before the injection, so a case is judged by its own lines alone.
    const size_t events = rec.lines.size(), logs = sample::LogLines().size();
    k.inject();
    std::vector<std::string> logged;
    for (const std::string& l : Since(sample::LogLines(), logs))
      if (l.rfind("key ", 0) != 0) logged.push_back(l);  // key codes are the layer's table
    EXPECT_EQ(Since(rec.lines, events), k.events);
    EXPECT_EQ(logged, k.log);
  }

  // Drops: refused while the view does not take them, and nothing arrives.
  view.DragAcceptFiles(false);
  // Not even a drag enter is recorded once the view has stopped taking files.
  const size_t before = rec.lines.size();
  EXPECT_FALSE(qxuitest::Drop(view, {a}, {15, 25}));
  EXPECT_EQ(rec.lines.size(), before);
  // Taken off while both objects live, before closing the program tears the view down.
  w->removeEventFilter(&rec);
  EXPECT_EQ(h.Close(), 0);
}

}  // namespace
