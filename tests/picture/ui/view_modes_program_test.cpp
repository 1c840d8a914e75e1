// Full screen, simple view, the bars and the zoom dialogs in the running
// program.
#include <gtest/gtest.h>

#include "picture/core/view/command_states.h"
#include "picture/core/view/view_modes.h"
#include "picture/ui/utility_dialogs.h"
#include "tests/picture/ui/picture_program.h"

namespace qx::picture {
namespace {

// Sends the view-mode commands to a running program and compares the settings block with what the
// window and the command states show. Full screen and simple view are toggles, so those tests note
// the window rectangle first, send the same command twice and expect the rectangle back. The
// dialog test queues its scripted answers before the command that opens the dialog. Each test
// starts its own Program and ends by checking that it closes with 0.
TEST(PictureViewModesProgram, FullScreenHidesAndRestoresBarsAndZoom) {
  Program p;
  ASSERT_TRUE(p.Start());
  ConfigBlock& c = p.Config();
  // With this option on, entering full screen replaces the zoom mode by 11.
  p.h.App<CDreampaintboxApp>().config1.fullScreenWhole = 1;
  // Starts from zoom mode 4, which differs from the forced 11, so the check after leaving shows
  // that the old mode was really put back.
  EXPECT_TRUE(p.h.Command(32802));  // 200 %
  ASSERT_EQ(c.zoomMode, 4);
  ASSERT_TRUE(p.frame->IsStatusBarShown());
  const qxui::Rect before = p.frame->WindowRect();

  EXPECT_TRUE(p.h.Command(cmd::kFullScreen));
  EXPECT_EQ(c.fullScreen, 1);
  EXPECT_EQ(c.zoomMode, 11);  // forced by the whole-picture option
  EXPECT_EQ(c.showStatusBar, 0);
  EXPECT_EQ(c.showMenuBar, 0);
  EXPECT_FALSE(p.frame->IsStatusBarShown());
  EXPECT_FALSE(p.frame->IsMenuBarShown());
  EXPECT_TRUE(p.frame->Style() & qxui::kStyleFrameless);
  EXPECT_EQ(p.h.State(cmd::kFullScreen).checked, 1);
  // The other window modes are locked out until full screen is left.
  EXPECT_FALSE(p.h.State(cmd::kSimpleView).enabled);
  EXPECT_FALSE(p.h.State(cmd::kFitWindow).enabled);
  EXPECT_FALSE(p.h.Screenshot(*p.frame, "full_screen").empty());

  EXPECT_TRUE(p.h.Command(cmd::kFullScreen));
  EXPECT_EQ(c.fullScreen, 0);
  EXPECT_EQ(c.zoomMode, 4);
  EXPECT_EQ(c.showStatusBar, 1);
  EXPECT_EQ(c.showMenuBar, 1);
  EXPECT_TRUE(p.frame->IsStatusBarShown());
  EXPECT_FALSE(p.frame->Style() & qxui::kStyleFrameless);
  EXPECT_EQ(p.frame->WindowRect(), before);
  EXPECT_EQ(p.h.Close(), 0);
}

TEST(PictureViewModesProgram, SimpleViewStoresItsRectangleOnLeaving) {
  Program p;
  ASSERT_TRUE(p.Start());
  ConfigBlock& c = p.Config();
  // A stored place unlike the current window, so that the move on entering can be seen. The
  // settings hold width and height, while the window rectangle holds right and bottom.
  c.simpleWindowX = 40;
  c.simpleWindowY = 30;
  c.simpleWindowWidth = 320;
  c.simpleWindowHeight = 240;
  c.simpleWindowMaximized = 0;
  const qxui::Rect before = p.frame->WindowRect();
  EXPECT_TRUE(p.h.Command(cmd::kSimpleView));
  EXPECT_EQ(c.simpleView, 1);
  EXPECT_EQ(p.h.State(cmd::kSimpleView).checked, 1);
  EXPECT_TRUE(p.frame->Style() & qxui::kStyleTopMost);
  EXPECT_FALSE(p.frame->IsStatusBarShown());
  // Right is 40 + 320 = 360 and bottom 30 + 240 = 270.
  EXPECT_EQ(p.frame->WindowRect(), (qxui::Rect{40, 30, 360, 270}));
  EXPECT_FALSE(p.h.Screenshot(*p.frame, "simple_view").empty());
  // The user moves it; leaving keeps where it was.
  p.frame->Move(qxui::Rect{60, 50, 460, 350});
  EXPECT_TRUE(p.h.Command(cmd::kSimpleView));
  EXPECT_EQ(c.simpleView, 0);
  EXPECT_EQ(c.simpleWindowX, 60);
  EXPECT_EQ(c.simpleWindowY, 50);
  // 460 - 60 = 400 wide and 350 - 50 = 300 high, taken from the moved window.
  EXPECT_EQ(c.simpleWindowWidth, 400);
  EXPECT_EQ(c.simpleWindowHeight, 300);
  EXPECT_FALSE(p.frame->Style() & qxui::kStyleTopMost);
  EXPECT_TRUE(p.frame->IsStatusBarShown());
  // The normal window returns to its own place, untouched by the move made in simple view.
  EXPECT_EQ(p.frame->WindowRect(), before);
  EXPECT_EQ(p.h.Close(), 0);
}

TEST(PictureViewModesProgram, BarTogglesAndTheMenuBarWidth) {
  Program p;
  ASSERT_TRUE(p.Start());
  ConfigBlock& c = p.Config();
  EXPECT_TRUE(p.h.Command(cmd::kStatusBar));
  EXPECT_EQ(c.showStatusBar, 0);
  EXPECT_FALSE(p.frame->IsStatusBarShown());
  EXPECT_EQ(p.h.State(cmd::kStatusBar).checked, 0);
  EXPECT_TRUE(p.h.Command(cmd::kStatusBar));
  EXPECT_TRUE(p.frame->IsStatusBarShown());

  EXPECT_TRUE(p.h.Command(cmd::kMenuBar));
  EXPECT_EQ(c.showMenuBar, 0);
  EXPECT_FALSE(p.frame->IsMenuBarShown());
  qxui::Rect r = p.frame->WindowRect();
  // Narrows the frame while the menu bar is hidden; showing the bar again must widen it to
  // kMenuBarFrameWidth.
  p.frame->Move(qxui::Rect{r.left, r.top, r.left + 500, r.bottom});
  ASSERT_EQ(p.frame->WindowRect().Width(), 500);
  EXPECT_TRUE(p.h.Command(cmd::kMenuBar));
  EXPECT_TRUE(p.frame->IsMenuBarShown());
  EXPECT_EQ(p.frame->WindowRect().Width(), kMenuBarFrameWidth);
  // A wide frame keeps its width.
  p.frame->Move(qxui::Rect{r.left, r.top, r.left + 700, r.bottom});
  // Hides the bar and shows it again, so the width rule runs once more, now on a frame of 700.
  EXPECT_TRUE(p.h.Command(cmd::kMenuBar));
  EXPECT_TRUE(p.h.Command(cmd::kMenuBar));
  EXPECT_EQ(p.frame->WindowRect().Width(), 700);

  // The tool bars' settings toggle (the bars come with the frame's tool bars;
  // the extended one 100 ms after the start).
  ASSERT_TRUE(p.h.RunUntil([&] { return c.showExtToolBar == 1; }));
  // The command toggles, so sent before the delayed bar had set its flag to 1 it would not give
  // the 0 expected below.
  EXPECT_TRUE(p.h.Command(cmd::kExtToolBar));
  EXPECT_EQ(c.showExtToolBar, 0);
  EXPECT_EQ(p.h.State(cmd::kExtToolBar).checked, 0);
  EXPECT_TRUE(p.h.Command(cmd::kPageBar));
  EXPECT_EQ(c.showPageBar, 0);
  EXPECT_EQ(p.h.Close(), 0);
}

TEST(PictureViewModesProgram, RatioAndSizeDialogs) {
  Program p;
  ASSERT_TRUE(p.Start());
  ConfigBlock& c = p.Config();
  // Out of range: the platform's range message, the dialog stays.
  p.h.Dialogs()
      .On(152)
      .Run([](qxui::Dialog& d) { EXPECT_EQ(d.Item(kIdcRatio).Text().substr(0, 3), "100"); })
      .Set(kIdcRatio, "0")
      .Ok()
      .Set(kIdcRatio, "250")
      .Screenshot(p.h.Artifact("dialog_152_ratio.png"))
      .Ok();
  // The script queued above runs inside this command: 0 is refused with a message, then 250 is
  // accepted.
  EXPECT_TRUE(p.h.Command(cmd::kZoomRatio));
  EXPECT_EQ(c.zoomMode, 7);
  EXPECT_EQ(p.h.State(cmd::kZoomRatio).checked, 1);
  EXPECT_EQ(p.frame->PaneText(0), p.ZoomText(250));
  // One record in all: the refusal of 0. The accepted 250 added none.
  ASSERT_EQ(p.h.Prompts().Records().size(), 1u);
  // The value is kept for the next time; Cancel changes nothing.
  std::string shown;
  // The lambda fills shown by reference when the dialog opens, which happens at the second command
  // below.
  p.h.Dialogs().On(152).Run([&](qxui::Dialog& d) { shown = d.Item(kIdcRatio).Text(); }).Cancel();
  // Puts the zoom mode at 3 first, so that a cancelled dialog can be seen to leave it there
  // instead of setting 7.
  EXPECT_TRUE(p.h.Command(32801));
  EXPECT_TRUE(p.h.Command(cmd::kZoomRatio));
  EXPECT_EQ(shown.substr(0, 3), "250");
  EXPECT_EQ(c.zoomMode, 3);

  // Width only: 100 pixels wide, the height follows.
  p.h.Dialogs()
      .On(134)
      .Check(kIdcSizeHeightGiven, 0)
      .Set(kIdcSizeWidth, "100")
      .Screenshot(p.h.Artifact("dialog_134_size.png"))
      .Ok();
  EXPECT_TRUE(p.h.Command(cmd::kZoomSize));
  EXPECT_EQ(c.zoomMode, 8);
  EXPECT_EQ(p.view->Geometry().displayWidth, 100);
  // Multiplying before dividing keeps the proportion in whole numbers; the division drops the
  // fraction, so a 400 x 301 picture would give 30100 / 400 = 75.
  EXPECT_EQ(p.view->Geometry().displayHeight, 100 * p.doc->Core().edit.height / p.doc->Core().edit.width);
  EXPECT_EQ(p.h.Close(), 0);
}

}  // namespace
}  // namespace qx::picture
