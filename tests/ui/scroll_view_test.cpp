// ScrollView: scroll codes against clamped positions, the bars, and the last
// picture scrolled along when the view does not erase.
#include "ui/scroll_view.h"

#include <gtest/gtest.h>

#include <QScrollBar>
#include <QWidget>

#include <vector>

#include "tests/ui/support/ui_test.h"
#include "ui/canvas.h"
#include "ui/qt_bridge.h"

namespace {

// Drives a ScrollView through its public calls, its scroll codes and its real Qt bars, and checks
// the position, the bars and the picture afterwards. Logged stands between the view and its base:
// OnScroll records each report before it forwards to the base, whose result it returns, so the log
// shows what arrived and not where the view ended up. OnPaint draws its marker for one paint only
// and then clears the flag, so a marker seen after a later paint has to come from pixels that were
// kept.
class Logged : public qxui::ScrollView {
 public:
  std::vector<std::vector<int>> scrolls;  // bar, code, track position
  int paints = 0;
  bool drawMarker = false;

 protected:
  bool OnScroll(int bar, int code, int pos) override {
    scrolls.push_back({bar, code, pos});
    return ScrollView::OnScroll(bar, code, pos);
  }
  void OnPaint(qxui::Canvas& c) override {
    ++paints;
    if (drawMarker) c.FillRect(40, 40, 10, 10, qxui::Rgb(0, 200, 0));
    drawMarker = false;
  }
};

TEST(ScrollView, ScrollCodesMoveToClampedPositions) {
  Logged v;
  ASSERT_TRUE(v.CreateTopLevel("scroll", qxui::Rect{0, 0, 240, 140}));
  v.SetScrollSizes(qxui::Size{1000, 500}, qxui::Size{100, 50}, qxui::Size{10, 5});
  EXPECT_TRUE(v.HasScrollBar(qxui::kSbHorz));
  EXPECT_TRUE(v.HasScrollBar(qxui::kSbVert));
  const qxui::Size client = v.ClientSize();
  EXPECT_LT(client.cx, 240);  // the bars take their room from the client area
  EXPECT_LT(client.cy, 140);
  // The furthest position leaves the last client-sized part of the area in view, so it is worked
  // out from the client size with both bars present. With a client 224 wide, say, maxX would be
  // 1000 - 224 = 776.
  const int maxX = 1000 - client.cx, maxY = 500 - client.cy;

  struct Case {
    int bar, code, track;
    int expect;  // the position on that bar afterwards
    bool moved;
  };
  // The rows run in order on one view and each starts where the row before left it, so a row can't
  // be moved or dropped alone. Down the vertical bar: two lines of 5 give 10, a page of 50 gives
  // 60, a line up 55, a page up 5, and the next page up would reach -45 and stops at 0. That one
  // still counts as moved, while a line up from 0 doesn't.
  const Case cases[] = {
      {qxui::kSbVert, qxui::kSbLineDown, 0, 5, true},
      {qxui::kSbVert, qxui::kSbLineDown, 0, 10, true},
      {qxui::kSbVert, qxui::kSbPageDown, 0, 60, true},
      {qxui::kSbVert, qxui::kSbLineUp, 0, 55, true},
      {qxui::kSbVert, qxui::kSbPageUp, 0, 5, true},
      {qxui::kSbVert, qxui::kSbPageUp, 0, 0, true},  // clamped at the top
      {qxui::kSbVert, qxui::kSbLineUp, 0, 0, false},
      {qxui::kSbVert, qxui::kSbBottom, 0, maxY, true},
      {qxui::kSbVert, qxui::kSbLineDown, 0, maxY, false},
      {qxui::kSbVert, qxui::kSbThumbTrack, 123, 123, true},
      {qxui::kSbVert, qxui::kSbThumbPosition, 99999, maxY, true},
      {qxui::kSbVert, qxui::kSbThumbTrack, -5, 0, true},
      {qxui::kSbVert, qxui::kSbEndScroll, 77, 0, false},
      {qxui::kSbVert, qxui::kSbTop, 0, 0, false},
      {qxui::kSbHorz, qxui::kSbLineDown, 0, 10, true},
      {qxui::kSbHorz, qxui::kSbPageDown, 0, 110, true},
      {qxui::kSbHorz, qxui::kSbBottom, 0, maxX, true},
      {qxui::kSbHorz, qxui::kSbPageDown, 0, maxX, false},
      {qxui::kSbHorz, qxui::kSbTop, 0, 0, true},
      {7, qxui::kSbLineDown, 0, 0, false},  // no such bar
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "bar " << c.bar << " code " << c.code << " track " << c.track);
    // The result says whether the position changed, not whether the code was known: a line down at
    // maxY gives false.
    EXPECT_EQ(v.SendScroll(c.bar, c.code, c.track), c.moved);
    const qxui::Point p = v.ScrollPosition();
    // Every bar but the horizontal one is checked against y, so the row for bar 7 shows that y
    // stayed at 0.
    EXPECT_EQ(c.bar == qxui::kSbHorz ? p.x : p.y, c.expect);
  }

  // The table leaves the view at 0,0, so a step back on both axes is clamped to nothing and
  // reports no move.
  EXPECT_FALSE(v.ScrollBy(-10, -10));
  EXPECT_TRUE(v.ScrollBy(30, 40));
  EXPECT_EQ(v.ScrollPosition(), (qxui::Point{30, 40}));
  v.ScrollToPosition(qxui::Point{5000, 5000});
  EXPECT_EQ(v.ScrollPosition(), (qxui::Point{maxX, maxY}));

  // Default page and line: a tenth of the total and of the page.
  v.SetScrollSizes(qxui::Size{2000, 800});
  EXPECT_EQ(v.PageSize(), (qxui::Size{200, 80}));
  EXPECT_EQ(v.LineSize(), (qxui::Size{20, 8}));

  // An area the client holds needs no bars and has no position.
  v.SetScrollSizes(qxui::Size{100, 50});
  EXPECT_FALSE(v.HasScrollBar(qxui::kSbHorz));
  EXPECT_FALSE(v.HasScrollBar(qxui::kSbVert));
  EXPECT_EQ(v.ScrollPosition(), (qxui::Point{0, 0}));
  EXPECT_EQ(v.ClientSize(), (qxui::Size{240, 140}));

  // Taller than the client only: a vertical bar, whose width then makes the
  // area too wide as well.
  v.SetScrollSizes(qxui::Size{235, 600});
  // The client is 240 wide without bars, so 235 fits until the vertical bar takes more than 5
  // pixels of it.
  EXPECT_TRUE(v.HasScrollBar(qxui::kSbVert));
  EXPECT_TRUE(v.HasScrollBar(qxui::kSbHorz));
  v.ShowScrollBar(qxui::kSbBoth, false);
  EXPECT_FALSE(v.HasScrollBar(qxui::kSbVert));
  EXPECT_EQ(v.ClientSize(), (qxui::Size{240, 140}));
}

TEST(ScrollView, TheBarsReportThroughOnScrollAndFollowThePosition) {
  Logged v;
  ASSERT_TRUE(v.CreateTopLevel("bars", qxui::Rect{0, 0, 240, 140}));
  v.SetScrollSizes(qxui::Size{240, 1000}, qxui::Size{100, 50}, qxui::Size{10, 5});
  v.Show(qxui::kSwShow);
  ASSERT_TRUE(qxuitest::RunUntil([&] { return v.IsVisible(); }));
  QScrollBar* vbar = nullptr;
  // The area is as wide as the window, so the vertical bar's room can call up a horizontal bar
  // too; the orientation picks the right one.
  for (QScrollBar* b : qxui::WidgetOf(v)->findChildren<QScrollBar*>())
    if (b->orientation() == Qt::Vertical) vbar = b;
  ASSERT_NE(vbar, nullptr);
  EXPECT_TRUE(vbar->isVisible());

  vbar->triggerAction(QAbstractSlider::SliderSingleStepAdd);
  // One step gives two reports: the line code with the bar's new position, then the end of the
  // scroll with position 0.
  EXPECT_EQ(v.scrolls, (std::vector<std::vector<int>>{{qxui::kSbVert, qxui::kSbLineDown, 5},
                                                      {qxui::kSbVert, qxui::kSbEndScroll, 0}}));
  EXPECT_EQ(v.ScrollPosition().y, 5);
  EXPECT_EQ(vbar->value(), 5);
  v.scrolls.clear();
  vbar->triggerAction(QAbstractSlider::SliderPageStepAdd);  // the view's page, not the bar's
  EXPECT_EQ(v.ScrollPosition().y, 55);
  EXPECT_EQ(vbar->value(), 55);
  vbar->setSliderPosition(300);  // a thumb drag
  EXPECT_EQ(v.scrolls.back(), (std::vector<int>{qxui::kSbVert, qxui::kSbThumbTrack, 300}));
  EXPECT_EQ(v.ScrollPosition().y, 300);
  // A scroll made by the program has to move the thumb as well: 300 + 20 = 320.
  v.ScrollBy(0, 20);
  EXPECT_EQ(vbar->value(), 320);
}

TEST(ScrollView, WithoutErasingTheLastPictureScrollsAlong) {
  Logged v;
  ASSERT_TRUE(v.CreateTopLevel("back buffer", qxui::Rect{0, 0, 200, 200}));
  v.SetBackground(qxui::Rgb(255, 255, 255));
  v.SetEraseBackground(false);
  v.SetScrollSizes(qxui::Size{200, 1000}, qxui::Size{100, 100}, qxui::Size{10, 10});
  v.drawMarker = true;
  v.Show(qxui::kSwShow);
  // The marker has to be painted before the scroll, or there would be no green square to carry
  // along.
  ASSERT_TRUE(qxuitest::RunUntil([&] { return v.paints > 0; }));
  v.UpdateWindow();
  ASSERT_TRUE(v.ScrollBy(0, 10));
  // Paints the strip the scroll uncovered before the picture is taken; drawMarker is false by now,
  // so this paint adds no second square.
  v.UpdateWindow();
  qxui::Canvas shot;
  ASSERT_TRUE(v.Grab(&shot));
  // Four bytes a pixel, with green at offset 1. The marker's green is 200 and the white
  // background's is 255, so comparing with exactly 200 tells them apart.
  auto green = [&](int x, int y) { return shot.Bits()[y * shot.Stride() + x * 4 + 1] == 200; };
  EXPECT_TRUE(green(45, 35));  // the square drawn at 40..50 now shows at 30..40
  EXPECT_FALSE(green(45, 45));
  shot.SavePng(qxuitest::ArtifactPath("ui", "scroll_view.png"));
}

}  // namespace
