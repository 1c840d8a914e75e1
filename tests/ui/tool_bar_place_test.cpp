// Tool-bar placement read and set: a bar docks on each side and reports
// it, floats as its own window at the rectangle given, and docks again;
// shown or hidden as it was.
#include <gtest/gtest.h>

#include "tests/ui/support/ui_test.h"
#include "ui/canvas.h"
#include "ui/frame.h"
#include "ui/ui_thread.h"

namespace {

TEST(ToolBarPlacement, DocksOnEverySideFloatsAndDocksAgain) {
  qxui::FrameWindow frame;
  ASSERT_TRUE(frame.CreateFrame("bars", qxui::Rect{40, 30, 640, 480}));
  qxui::Canvas strip(16 * 2, 15);
  strip.FillRect(0, 0, 32, 15, qxui::Rgb(0, 128, 255));
  qxui::ToolBar* a = frame.AddToolBar(1);
  qxui::ToolBar* b = frame.AddToolBar(2);
  for (qxui::ToolBar* bar : {a, b}) {
    bar->LoadBitmap(strip, 16, 15);
    bar->SetButtons({100, 0, 101});
  }
  frame.Show(qxui::kSwShow);
  qxui::PumpEvents();
  EXPECT_EQ(a->DockSide(), qxui::kBarTop);
  EXPECT_EQ(b->DockSide(), qxui::kBarTop);
  const qxui::Rect frameRect = frame.WindowRect();
  for (int side : {qxui::kBarLeft, qxui::kBarBottom, qxui::kBarRight, qxui::kBarTop}) {
    a->Place(side, qxui::Rect{});
    qxui::PumpEvents();
    EXPECT_EQ(a->DockSide(), side);
    EXPECT_EQ(b->DockSide(), qxui::kBarTop);
    // Docked bars lie within the frame.
    const qxui::Rect r = a->ScreenRect();
    EXPECT_GE(r.left, frameRect.left - 2) << side;
    EXPECT_LE(r.right, frameRect.right + 2) << side;
    EXPECT_GT(r.Width(), 0);
  }
  // Floating: its own window at the rectangle's top-left.
  b->Show(false);
  b->Place(qxui::kBarFloating, qxui::Rect{300, 260, 400, 290});
  qxui::PumpEvents();
  EXPECT_EQ(b->DockSide(), qxui::kBarFloating);
  EXPECT_FALSE(b->IsVisible());  // hidden as it was
  b->Show(true);
  qxui::PumpEvents();
  EXPECT_NEAR(b->ScreenRect().left, 300, 2);
  EXPECT_NEAR(b->ScreenRect().top, 260, 2);
  // Back to the bottom, and the buttons still press.
  b->Place(qxui::kBarBottom, qxui::Rect{});
  qxui::PumpEvents();
  EXPECT_EQ(b->DockSide(), qxui::kBarBottom);
  EXPECT_TRUE(b->IsVisible());
  EXPECT_EQ(b->Buttons().size(), 3u);
}

}  // namespace
