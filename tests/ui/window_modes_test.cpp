// Window modes: styles switched on live windows, reparenting, placement,
// minimum track size, pop-ups with layering, and painting without erasing.
#include <gtest/gtest.h>

#include <QApplication>
#include <QWidget>

#include <vector>

#include "tests/ui/support/ui_test.h"
#include "ui/canvas.h"
#include "ui/frame.h"
#include "ui/qt_bridge.h"
#include "ui/video_surface.h"
#include "ui/window.h"

namespace {

// Counts the ticks of whatever timer is set on it, so a test can see that a timer still runs after
// the window has been reparented.
class Counting : public qxui::Window {
 public:
  int ticks = 0;

 protected:
  void OnTimer(int) override { ++ticks; }
};

// The client area's top-left on the screen and its size.
qxui::Rect ClientOnScreen(const qxui::Window& w) {
  // Right and bottom are origin plus size: a client of 400 by 60 at (150, 450) gives {150, 450,
  // 550, 510}.
  const qxui::Point p = w.ClientToScreen(qxui::Point{0, 0});
  const qxui::Size s = w.ClientSize();
  return qxui::Rect{p.x, p.y, p.x + s.cx, p.y + s.cy};
}

TEST(WindowModes, StylesSwitchOnALiveWindowKeepingHandleAndGeometry) {
  qxui::Window w;
  ASSERT_TRUE(w.CreateTopLevel("styles", qxui::Rect{120, 90, 520, 390}));
  w.Show(qxui::kSwShow);
  ASSERT_TRUE(qxuitest::RunUntil([&] { return w.IsVisible(); }));
  const qxui::WindowHandle handle = w.Handle();
  // The client area is the measure here, since taking the frame off or putting it back may change
  // the outer rectangle while the contents must stay where they are.
  const qxui::Rect client = ClientOnScreen(w);
  EXPECT_EQ(w.Style(), uint32_t{qxui::kStyleSizingFrame});

  // One ModifyStyle call and the Qt window type and hints expected after it.
  struct Case {
    uint32_t remove, add;
    Qt::WindowType type;
    Qt::WindowFlags hints;
  };
  // The rows build on each other, so their order matters. The fourth adds only kStyleNoActivate,
  // yet still expects the stay-on-top hint because the third row's styles are in force. The fifth
  // removes all three at once, and the last leaves the window with the style it started with,
  // which is checked after the loop.
  const Case cases[] = {
      {0, qxui::kStyleFrameless, Qt::Window, Qt::FramelessWindowHint},
      {qxui::kStyleFrameless, 0, Qt::Window, {}},
      {0, qxui::kStyleTool | qxui::kStyleTopMost, Qt::Tool, Qt::WindowStaysOnTopHint},
      {0, qxui::kStyleNoActivate, Qt::Tool, Qt::WindowStaysOnTopHint | Qt::WindowDoesNotAcceptFocus},
      {qxui::kStyleTool | qxui::kStyleTopMost | qxui::kStyleNoActivate, qxui::kStyleFrameless, Qt::Window,
       Qt::FramelessWindowHint},
      {qxui::kStyleFrameless, 0, Qt::Window, {}},
  };
  // Qt sets further flags of its own on a window, so only the hints these styles control are
  // compared.
  const Qt::WindowFlags hintMask = Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::WindowDoesNotAcceptFocus;
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "remove " << c.remove << " add " << c.add);
    ASSERT_TRUE(w.ModifyStyle(c.remove, c.add));
    QWidget* q = qxui::WidgetOf(w);
    EXPECT_EQ(q->windowType(), c.type);
    EXPECT_EQ(q->windowFlags() & hintMask, c.hints);
    EXPECT_EQ(q->testAttribute(Qt::WA_ShowWithoutActivating), (w.Style() & qxui::kStyleNoActivate) != 0);
    // Qt hides a widget when its window flags change, so the window has to be shown again before
    // its visibility and position are checked.
    qxuitest::RunUntil([&] { return q->isVisible(); });
    EXPECT_EQ(w.Handle(), handle);
    EXPECT_TRUE(w.IsVisible());
    EXPECT_EQ(ClientOnScreen(w), client);
  }
  EXPECT_EQ(w.Style(), uint32_t{qxui::kStyleSizingFrame});

  // SetTopMost is the same switch.
  w.SetTopMost(true);
  EXPECT_TRUE(qxui::WidgetOf(w)->windowFlags() & Qt::WindowStaysOnTopHint);
  w.SetTopMost(false);
  EXPECT_FALSE(qxui::WidgetOf(w)->windowFlags() & Qt::WindowStaysOnTopHint);

  // Without a sizing frame the user cannot resize it; Move still can.
  ASSERT_TRUE(w.ModifyStyle(qxui::kStyleSizingFrame, 0));
  // A fixed size is expressed as equal minimum and maximum sizes. Move has to shift both limits to
  // the new size, so the equality is checked again after it.
  EXPECT_EQ(qxui::WidgetOf(w)->minimumSize(), qxui::WidgetOf(w)->maximumSize());
  const qxui::Rect r = w.WindowRect();
  w.Move(qxui::Rect{r.left, r.top, r.left + 300, r.top + 200});
  EXPECT_EQ(w.WindowRect().Width(), 300);
  EXPECT_EQ(qxui::WidgetOf(w)->minimumSize(), qxui::WidgetOf(w)->maximumSize());
  ASSERT_TRUE(w.ModifyStyle(0, qxui::kStyleSizingFrame));
  EXPECT_NE(qxui::WidgetOf(w)->minimumSize(), qxui::WidgetOf(w)->maximumSize());

  qxui::Window child;
  ASSERT_TRUE(child.CreateChild(&w, qxui::Rect{0, 0, 10, 10}));
  // A child window refuses the switch; styles are changed this way on top-level windows only.
  EXPECT_FALSE(child.ModifyStyle(0, qxui::kStyleFrameless));
}

TEST(WindowModes, AChildBecomesAnOwnedTopLevelWindowAndGoesBack) {
  qxui::Window frame;
  ASSERT_TRUE(frame.CreateTopLevel("owner", qxui::Rect{100, 100, 700, 500}));
  frame.Show(qxui::kSwShow);
  Counting bar;
  ASSERT_TRUE(bar.CreateChild(&frame, qxui::Rect{20, 300, 420, 360}));
  qxui::Window grandchild;
  // There to show that the windows below the bar travel with it in both directions.
  ASSERT_TRUE(grandchild.CreateChild(&bar, qxui::Rect{5, 5, 25, 25}));
  qxui::VideoSurface surface;
  ASSERT_TRUE(surface.Attach(bar));
  ASSERT_TRUE(qxuitest::RunUntil([&] { return bar.IsVisible(); }));
  bar.SetTimer(7, 5);
  ASSERT_TRUE(qxuitest::RunUntil([&] { return bar.ticks > 0; }));

  const qxui::WindowHandle handle = bar.Handle();
  const qxui::Rect place = ClientOnScreen(bar);
  // With TopLevel the first argument names the owner. The widget keeps the frame's widget as its
  // Qt parent but is a window in its own right, so both isWindow and parentWidget are checked.
  ASSERT_TRUE(bar.Reparent(&frame, qxui::Parenting::TopLevel,
                           qxui::kStyleFrameless | qxui::kStyleTool | qxui::kStyleTopMost | qxui::kStyleNoActivate));
  QWidget* q = qxui::WidgetOf(bar);
  EXPECT_TRUE(q->isWindow());
  EXPECT_EQ(q->parentWidget(), qxui::WidgetOf(frame));  // owned by the frame
  EXPECT_EQ(bar.Parent(), &frame);
  EXPECT_EQ(bar.Handle(), handle);
  EXPECT_EQ(ClientOnScreen(bar), place);
  EXPECT_TRUE(bar.IsVisible());
  EXPECT_EQ(grandchild.Parent(), &bar);
  EXPECT_EQ(qxui::WidgetOf(grandchild)->parentWidget(), q);
  EXPECT_TRUE(qxui::WidgetOf(grandchild)->isVisible());

  // Its timer runs on, and the video surface still paints it.
  const int ticks = bar.ticks;
  // Asks for at least two more ticks, so a single tick already due at the switch is not enough to
  // pass.
  ASSERT_TRUE(qxuitest::RunUntil([&] { return bar.ticks > ticks + 1; }));
  EXPECT_TRUE(bar.HasTimer(7));
  EXPECT_TRUE(surface.IsAttached());
  const std::vector<uint8_t> red(16 * 16 * 4, 0x80);
  // Read before the frame is handed over, so that the paint it causes is counted as new. The
  // picture itself is not compared, only that a paint took place.
  const uint64_t painted = surface.Painted();
  ASSERT_TRUE(surface.Submit(red.data(), 16, 16, 0, false, qxui::DrawRect{0, 0, 400, 60}, 0));
  ASSERT_TRUE(qxuitest::RunUntil([&] { return surface.Painted() > painted; }));

  // Moved as a top-level window, then back as a child at a place in the
  // frame: the screen place is kept.
  bar.Move(qxui::Rect{150, 450, 550, 510});
  // No styles are passed, and the window comes back with style 0: those it had as a top-level
  // window are dropped.
  ASSERT_TRUE(bar.Reparent(&frame, qxui::Parenting::Child));
  q = qxui::WidgetOf(bar);
  EXPECT_FALSE(q->isWindow());
  EXPECT_EQ(q->parentWidget(), qxui::WidgetOf(frame));
  EXPECT_EQ(bar.Handle(), handle);
  EXPECT_EQ(bar.Style(), 0u);
  EXPECT_EQ(ClientOnScreen(bar), (qxui::Rect{150, 450, 550, 510}));
  EXPECT_EQ(bar.ClientSize(), (qxui::Size{400, 60}));
  const int again = bar.ticks;
  ASSERT_TRUE(qxuitest::RunUntil([&] { return bar.ticks > again; }));
  EXPECT_EQ(qxui::WidgetOf(grandchild)->parentWidget(), q);

  // A window cannot go under itself or its own child.
  EXPECT_FALSE(bar.Reparent(&grandchild, qxui::Parenting::Child));
  EXPECT_FALSE(bar.Reparent(&bar, qxui::Parenting::TopLevel));
  // A child needs a parent, so a null one is refused, unlike the owner and parent calls above that
  // named the frame.
  EXPECT_FALSE(bar.Reparent(nullptr, qxui::Parenting::Child));
  surface.Detach();
}

TEST(WindowModes, PlacementRoundTripsWhileMaximisedAndMinimumTrackSizeHolds) {
  qxui::FrameWindow frame;
  ASSERT_TRUE(frame.CreateFrame("placement", qxui::Rect{50, 60, 650, 460}));
  static const qxui::MenuEntry kMenu[] = {
      {qxui::kMenuPopup, "ファイル(&F)"}, {57665, "終了(&X)"}, {qxui::kMenuEnd, nullptr}};
  frame.SetMenu(qxui::Menu(kMenu));
  frame.Show(qxui::kSwShow);
  ASSERT_TRUE(qxuitest::RunUntil([&] { return frame.IsVisible(); }));
  EXPECT_GT(frame.MenuBarHeight(), 10);

  const qxui::Rect normal{80, 70, 720, 550};
  ASSERT_TRUE(frame.SetPlacement(qxui::WindowPlacement{qxui::kSwShowMaximized, normal}));
  // Waits for the rectangle to change as well as for the zoomed state, as the new geometry may
  // arrive later than the state.
  ASSERT_TRUE(qxuitest::RunUntil([&] { return frame.IsZoomed() && frame.WindowRect() != normal; }));
  qxui::WindowPlacement p;
  ASSERT_TRUE(frame.GetPlacement(&p));
  EXPECT_EQ(p.showCmd, qxui::kSwShowMaximized);
  // While maximised, the placement reports the rectangle to return to, not the one the window
  // fills at the moment.
  EXPECT_EQ(p.normal, normal);
  EXPECT_NE(frame.WindowRect(), normal);

  // Restoring returns to the normal rectangle.
  ASSERT_TRUE(frame.SetPlacement(qxui::WindowPlacement{qxui::kSwShowNormal, p.normal}));
  ASSERT_TRUE(qxuitest::RunUntil([&] { return !frame.IsZoomed(); }));
  EXPECT_EQ(frame.WindowRect(), normal);
  ASSERT_TRUE(frame.GetPlacement(&p));
  EXPECT_EQ(p.showCmd, qxui::kSwShowNormal);
  EXPECT_EQ(p.normal, normal);

  // The minimum track size counts the frame.
  frame.SetMinTrackSize(qxui::Size{630, 200});
  // The rectangle asked for is 200 by 100, below the minimum both ways, so the window becomes 630
  // by 200. An empty size then lifts the limit, and the same Move gives a width of 200.
  frame.Move(qxui::Rect{80, 70, 280, 170});
  EXPECT_EQ(frame.WindowRect().Width(), 630);
  EXPECT_EQ(frame.WindowRect().Height(), 200);
  frame.SetMinTrackSize(qxui::Size{});
  frame.Move(qxui::Rect{80, 70, 280, 170});
  EXPECT_EQ(frame.WindowRect().Width(), 200);

  qxui::Window child;
  ASSERT_TRUE(child.CreateChild(&frame, qxui::Rect{0, 0, 10, 10}));
  // Placement belongs to top-level windows; a child reports failure.
  EXPECT_FALSE(child.GetPlacement(&p));
}

// Paints a key-coloured left half and a blue right half.
class Preview : public qxui::Window {
 protected:
  void OnPaint(qxui::Canvas& c) override {
    // This colour has to equal the key passed to SetLayered, or the left half would not turn
    // transparent.
    c.FillRect(0, 0, c.Width() / 2, c.Height(), qxui::Rgb(1, 2, 3));
    // The width is what the first half left over, so an odd width leaves no gap: 41 splits into 20
    // and 21.
    c.FillRect(c.Width() / 2, 0, c.Width() - c.Width() / 2, c.Height(), qxui::Rgb(0, 0, 255));
  }
};

TEST(WindowModes, ALayeredPopUpShowsKeyAsTransparencyAndTakesNoFocus) {
  qxui::Window owner;
  ASSERT_TRUE(owner.CreateTopLevel("owner", qxui::Rect{100, 100, 500, 400}));
  owner.Show(qxui::kSwShow);
  owner.BringToFront();
  // The owner has to be active before the pop-up appears, or finding it active afterwards would
  // prove nothing.
  ASSERT_TRUE(qxuitest::RunUntil([&] { return QApplication::activeWindow() == qxui::WidgetOf(owner); }));

  Preview popup;
  const qxui::Rect at{300, 220, 340, 250};
  ASSERT_TRUE(popup.CreatePopup(&owner, at, qxui::kStyleTopMost));
  popup.SetLayered(qxui::Rgb(1, 2, 3), 192);
  popup.Show(qxui::kSwShow);
  ASSERT_TRUE(qxuitest::RunUntil([&] { return popup.IsVisible(); }));
  EXPECT_EQ(popup.WindowRect(), at);
  EXPECT_EQ(popup.ClientToScreen(qxui::Point{0, 0}), (qxui::Point{300, 220}));
  // Only kStyleTopMost was passed to CreatePopup; the no-activate style comes with being a pop-up.
  EXPECT_TRUE(popup.Style() & qxui::kStyleNoActivate);
  // Handles what showing the pop-up has queued, so that a late activation would be noticed by the
  // next check.
  qxuitest::RunPosted();
  EXPECT_EQ(QApplication::activeWindow(), qxui::WidgetOf(owner));

  qxui::Canvas shot;
  ASSERT_TRUE(popup.Grab(&shot));
  ASSERT_EQ(shot.Width(), 40);
  // The pop-up is 40 wide, so these are the outer and inner edge columns of both halves: 0 and 19
  // are key, 20 and 39 blue. Byte 3 is the alpha.
  for (int x : {0, 19, 20, 39}) {
    const uint8_t* p = shot.Bits() + 10 * shot.Stride() + x * 4;
    SCOPED_TRACE(x);
    EXPECT_EQ(p[3], x < 20 ? 0 : 192);
    if (x >= 20) {
      // Colours are not multiplied by the alpha; otherwise blue would read about 192 here. The
      // tolerance of 1 allows for rounding.
      EXPECT_NEAR(p[0], 255, 1);  // blue keeps its colour under the opacity
    }
  }

  // Without a key only the opacity applies.
  popup.SetLayered(std::nullopt, 255);
  ASSERT_TRUE(popup.Grab(&shot));
  // Column 0 had alpha 0 while its colour was the key; now it is opaque like the rest.
  EXPECT_EQ(shot.Bits()[10 * shot.Stride() + 3], 255);
  popup.Move(qxui::Rect{10, 20, 50, 50});
  EXPECT_EQ(popup.WindowRect(), (qxui::Rect{10, 20, 50, 50}));
}

// Draws a square only at its first paint.
class Once : public qxui::Window {
 public:
  int paints = 0;

 protected:
  void OnPaint(qxui::Canvas& c) override {
    // Later paints draw nothing, so whether the square is still there depends only on whether the
    // background was erased before them.
    if (paints++ == 0) c.FillRect(10, 10, 20, 20, qxui::Rgb(0, 200, 0));
  }
};

TEST(WindowModes, WithoutErasingTheLastPictureStays) {
  for (bool erase : {true, false}) {
    SCOPED_TRACE(erase);
    Once w;
    ASSERT_TRUE(w.CreateTopLevel("paint", qxui::Rect{0, 0, 64, 48}));
    w.SetBackground(qxui::Rgb(255, 255, 255));
    w.SetEraseBackground(erase);
    w.Show(qxui::kSwShow);
    ASSERT_TRUE(qxuitest::RunUntil([&] { return w.paints > 0; }));
    // Finishes any paint still due, so that the Invalidate and UpdateWindow after it bring a
    // further paint, one that draws no square.
    w.UpdateWindow();
    w.Invalidate();
    w.UpdateWindow();
    ASSERT_GE(w.paints, 2);
    qxui::Canvas shot;
    ASSERT_TRUE(w.Grab(&shot));
    // Pixel (15, 15) lies inside the square, which covers 10 to 29 both ways. Erased, it is white
    // with green and red at 255; kept, it has the square's green 200 and red 0.
    const uint8_t* p = shot.Bits() + 15 * shot.Stride() + 15 * 4;
    EXPECT_EQ(p[1], erase ? 255 : 200);
    EXPECT_EQ(p[2], erase ? 255 : 0);
  }
}

}  // namespace
