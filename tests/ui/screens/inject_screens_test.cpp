#include <gtest/gtest.h>

#include <QEvent>
#include <QGuiApplication>
#include <QScreen>
#include <QWidget>

#include "tests/ui/support/inject.h"
#include "ui/qt_bridge.h"
#include "ui/window.h"

namespace {

// The injection helper's move to another screen: the window gets Qt's
// screen change and the screen's DPI (as logical DPI or, where Qt scales by
// itself, as device-pixel ratio).
TEST(Screens, InjectedMoveToAnotherScreenBringsItsScreenChange) {
  const QList<QScreen*> screens = QGuiApplication::screens();
  ASSERT_GE(screens.size(), 2);
  auto dpi = [](const QScreen* s) { return qRound(s->logicalDotsPerInch() * s->devicePixelRatio()); };
  ASSERT_EQ(dpi(QGuiApplication::primaryScreen()), 96);
  ASSERT_EQ(dpi(screens[1]), 144);
  qxui::Window win;
  ASSERT_TRUE(win.CreateTopLevel("DPI", qxui::Rect{10, 10, 310, 210}));
  win.Show(qxui::kSwShow);
  QWidget* w = qxui::WidgetOf(win);
  struct ScreenWatch : QObject {
    int changes = 0;
    bool eventFilter(QObject*, QEvent* e) override {
      if (e->type() == QEvent::ScreenChangeInternal) ++changes;
      return false;
    }
  } watch;
  w->installEventFilter(&watch);
  ASSERT_TRUE(qxuitest::MoveToScreen(win, 1));
  EXPECT_EQ(w->screen(), screens[1]);
  EXPECT_EQ(dpi(w->screen()), 144);
  EXPECT_GE(watch.changes, 1);
  EXPECT_TRUE(screens[1]->geometry().contains(w->geometry().topLeft()));
  EXPECT_FALSE(qxuitest::MoveToScreen(win, 2));
  w->removeEventFilter(&watch);
}

}  // namespace
