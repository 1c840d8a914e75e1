// Screens and DPI on a desktop of two offscreen screens (two_screens.json):
// QX-1 at 96 DPI, primary, and QX-2 at 144 DPI to its right.
#include <gtest/gtest.h>

#include <vector>

#include "tests/ui/support/ui_test.h"
#include "ui/screens.h"
#include "ui/window.h"

namespace {

struct DpiCall {
  int dpi;
  qxui::Rect suggested;
};

class DpiWindow : public qxui::Window {
 public:
  std::vector<DpiCall> calls;

 protected:
  void OnDpiChanged(int dpi, const qxui::Rect& suggested) override {
    calls.push_back({dpi, suggested});
    Move(suggested);  // as the programs do: the window takes the suggestion
  }
};

TEST(Screens, MonitorsListThePrimaryFirstWithRectanglesAndDpi) {
  const std::vector<qxui::MonitorInfo> m = qxui::Monitors();
  ASSERT_EQ(m.size(), 2u);
  EXPECT_TRUE(m[0].primary);
  EXPECT_EQ(m[0].name, "QX-1");
  EXPECT_EQ(m[0].rect, (qxui::Rect{0, 0, 1280, 800}));
  EXPECT_EQ(m[0].dpi, 96);
  EXPECT_FALSE(m[1].primary);
  EXPECT_EQ(m[1].name, "QX-2");
  EXPECT_EQ(m[1].rect, (qxui::Rect{1280, 0, 3200, 1080}));
  EXPECT_EQ(m[1].dpi, 144);
  for (const qxui::MonitorInfo& s : m) {  // the work area lies inside the screen
    EXPECT_GE(s.work.left, s.rect.left);
    EXPECT_LE(s.work.right, s.rect.right);
    EXPECT_GT(s.work.Width(), 0);
  }
}

TEST(Screens, MovingToAScreenOfAnotherDpiSuggestsTheSameCornerScaled) {
  DpiWindow w;
  ASSERT_TRUE(w.CreateTopLevel("dpi", qxui::Rect{100, 100, 500, 400}));
  w.Show(qxui::kSwShow);
  qxuitest::RunUntil([&] { return w.IsVisible(); });
  EXPECT_EQ(w.Dpi(), 96);
  EXPECT_DOUBLE_EQ(w.Scale(), 1.0);
  EXPECT_TRUE(w.calls.empty());

  // The window rectangle moves onto the second screen.
  w.Move(qxui::Rect{1400, 120, 1800, 420});
  ASSERT_TRUE(qxuitest::RunUntil([&] { return !w.calls.empty(); }));
  ASSERT_EQ(w.calls.size(), 1u);
  EXPECT_EQ(w.calls[0].dpi, 144);
  EXPECT_EQ(w.calls[0].suggested, (qxui::Rect{1400, 120, 2000, 570}));
  EXPECT_EQ(w.WindowRect(), (qxui::Rect{1400, 120, 2000, 570}));
  EXPECT_EQ(w.Dpi(), 144);
  EXPECT_DOUBLE_EQ(w.Scale(), 1.5);

  // Back to the primary: the size shrinks by the same factor.
  w.Move(qxui::Rect{200, 100, 800, 550});
  ASSERT_TRUE(qxuitest::RunUntil([&] { return w.calls.size() == 2; }));
  EXPECT_EQ(w.calls[1].dpi, 96);
  EXPECT_EQ(w.calls[1].suggested, (qxui::Rect{200, 100, 600, 400}));
  EXPECT_EQ(w.Dpi(), 96);
}

TEST(Screens, ChildWindowsFollowTheirTopLevelWithoutOwnCalls) {
  DpiWindow top, child;
  ASSERT_TRUE(top.CreateTopLevel("top", qxui::Rect{100, 100, 400, 300}));
  ASSERT_TRUE(child.CreateChild(&top, qxui::Rect{10, 10, 60, 60}));
  top.Show(qxui::kSwShow);
  qxuitest::RunUntil([&] { return top.IsVisible(); });
  top.Move(qxui::Rect{1500, 100, 1800, 300});
  ASSERT_TRUE(qxuitest::RunUntil([&] { return !top.calls.empty(); }));
  EXPECT_EQ(child.Dpi(), 144);
  EXPECT_TRUE(child.calls.empty());
}

}  // namespace
