// Bars placed after a DPI change: two tool bars that share a side dock one
// after the other in the order asked for, and a dialog bar takes another
// height while its width stays (or still follows the frame).
#include <gtest/gtest.h>

#include "tests/ui/support/ui_test.h"
#include "ui/canvas.h"
#include "ui/dialog.h"
#include "ui/frame.h"
#include "ui/ui_thread.h"

namespace {

using qxui::Ctl;

void FillDockBar(qxui::ToolBar* bar) {
  qxui::Canvas strip(16 * 2, 15);
  strip.FillRect(0, 0, 32, 15, qxui::Rgb(200, 80, 0));
  bar->LoadBitmap(strip, 16, 15);
  bar->SetButtons({100, 0, 101});
}

TEST(ToolBarDockAfter, SharedSidesInTheOrderAskedForAndDialogBarHeights) {
  qxui::FrameWindow frame;
  ASSERT_TRUE(frame.CreateFrame("dock", qxui::Rect{40, 30, 700, 520}));
  qxui::ToolBar* a = frame.AddToolBar(1);
  qxui::ToolBar* b = frame.AddToolBar(2);
  FillDockBar(a);
  FillDockBar(b);
  const qxui::DialogTemplate fixed{300, "", "MS UI Gothic", 9, 120, 20, 0, {{Ctl::Edit, 1, "", 4, 4, 30, 12}}};
  const qxui::DialogTemplate wide{301, "", "MS UI Gothic", 9, 120, 14, qxui::kDsResizable, {}};
  qxui::Dialog fixedBar(fixed), wideBar(wide);
  ASSERT_TRUE(frame.AddDialogBar(&fixedBar, true));
  ASSERT_TRUE(frame.AddDialogBar(&wideBar, false));
  frame.Show(qxui::kSwShow);
  qxui::PumpEvents();
  // Both at the top, a first: b after a, then a after b.
  ASSERT_LT(a->ScreenRect().left, b->ScreenRect().left);
  a->DockAfter(b);
  qxui::PumpEvents();
  EXPECT_EQ(a->DockSide(), qxui::kBarTop);
  EXPECT_LE(b->ScreenRect().right, a->ScreenRect().left);
  EXPECT_EQ(a->ScreenRect().top, b->ScreenRect().top);  // one line
  // On the left side: one below the other, in one column.
  a->Place(qxui::kBarLeft, qxui::Rect{});
  b->Place(qxui::kBarLeft, qxui::Rect{});
  qxui::PumpEvents();
  b->DockAfter(a);
  qxui::PumpEvents();
  EXPECT_EQ(b->DockSide(), qxui::kBarLeft);
  EXPECT_EQ(a->ScreenRect().left, b->ScreenRect().left);
  EXPECT_LE(a->ScreenRect().bottom, b->ScreenRect().top);
  // A hidden bar stays hidden; a floating first leaves the other alone.
  b->Show(false);
  a->DockAfter(b);
  qxui::PumpEvents();
  EXPECT_FALSE(b->IsVisible());
  EXPECT_TRUE(a->IsVisible());
  b->Show(true);
  b->Place(qxui::kBarFloating, qxui::Rect{300, 300, 360, 330});
  a->DockAfter(b);
  EXPECT_EQ(a->DockSide(), qxui::kBarLeft);
  EXPECT_EQ(b->DockSide(), qxui::kBarFloating);

  // Dialog bars: half as high again.
  const int fixedWidth = fixedBar.WindowRect().Width();
  const int fixedHeight = fixedBar.WindowRect().Height();
  const int wideHeight = wideBar.WindowRect().Height();
  ASSERT_GT(fixedHeight, 0);
  ASSERT_TRUE(frame.SetDialogBarHeight(&fixedBar, fixedHeight * 3 / 2));
  ASSERT_TRUE(frame.SetDialogBarHeight(&wideBar, wideHeight * 3 / 2));
  qxui::PumpEvents();
  EXPECT_EQ(fixedBar.WindowRect().Height(), fixedHeight * 3 / 2);
  EXPECT_EQ(fixedBar.WindowRect().Width(), fixedWidth);
  EXPECT_EQ(wideBar.WindowRect().Height(), wideHeight * 3 / 2);
  frame.Move(qxui::Rect{40, 30, 900, 520});
  qxui::PumpEvents();
  EXPECT_GT(wideBar.WindowRect().Width(), fixedWidth);  // still spans the frame
  qxui::Dialog stray(fixed);
  EXPECT_FALSE(frame.SetDialogBarHeight(&stray, 40));
}

}  // namespace
