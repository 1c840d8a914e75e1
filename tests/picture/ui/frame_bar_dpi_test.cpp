// The main frame's bars when the monitor's DPI changes: the page and
// thumbnail bars take the height of the new DPI against the scale the
// program started with (the page-move bar keeps its own), the two tool
// bars on one side are docked next to each other again; and the standard
// bar's slide-show pictures, switched on and off and kept at the new size.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "picture/core/view/bar_rules.h"
#include "picture/core/view/command_states.h"
#include "picture/ui/document.h"
#include "picture/ui/frame_bars.h"
#include "picture/ui/main_frame.h"
#include "picture/ui/tool_strip.h"
#include "picture/ui/view.h"
#include "tests/picture/core/document_test_env.h"
#include "tests/picture/ui/frame_test_util.h"
#include "tests/support/test_support.h"
#include "tests/ui/support/ui_test.h"
#include "ui/canvas.h"
#include "ui/graphics.h"
#include "ui/ui_thread.h"

namespace qx::picture {
namespace {

uint32_t DpiBarPixel(const qxui::Canvas& c, int x, int y) {
  uint32_t p = 0;
  c.ReadPixels(x, y, 1, 1, reinterpret_cast<uint8_t*>(&p), false);
  return p;
}

void DpiBarsSettings(ConfigBlock* c) {
  c->extBarButtonCount = 3;
  c->extBarCommands[0] = cmd::kNextFile;
  c->extBarCommands[1] = cmd::kPreviousFile;
  c->extBarCommands[2] = cmd::kThumbnailView;
  c->showToolBar = 1;
  c->showExtToolBar = 1;
  c->barDockState1 = kDockDefault;
  c->barDockState2 = kDockDefault;
}

TEST(PictureFrameBarDpi, DialogBarHeightsAndSharedSideFollowTheDpi) {
  qxtest::ScratchDir dir("picture_bar_dpi");
  TestEnvironment env(dir.path());
  DpiBarsSettings(&env.config);
  CDreampaintboxDoc doc(&env);
  CMainFrame frame;
  CDreampaintboxView view;
  ASSERT_TRUE(OpenFrameWithView(frame, view, doc, qxui::Rect{50, 40, 690, 520}));
  frame.Show(qxui::kSwShow);
  frame.RestoreBarPositions();
  frame.ShowPageBar(true, true);
  frame.ShowThumbnailBar(true);
  qxui::PumpEvents();
  const int pageHeight = frame.PageBar()->WindowRect().Height();
  const int thumbHeight = frame.ThumbBar()->WindowRect().Height();
  const int moveHeight = frame.PageMoveBar()->WindowRect().Height();
  ASSERT_GT(pageHeight, 0);
  // The extended bar taken off the top and put back: it lands after the
  // dialog bars, on another line than the standard bar.
  qxui::ToolBar* bar = frame.GetToolBar(cmd::kToolBar);
  qxui::ToolBar* ext = frame.GetToolBar(cmd::kExtToolBar);
  ext->Place(qxui::kBarBottom, qxui::Rect{});
  ext->Place(qxui::kBarTop, qxui::Rect{});
  qxui::PumpEvents();
  ASSERT_NE(bar->ScreenRect().top, ext->ScreenRect().top);

  const double start = qxui::DisplayScale();
  frame.OnDpiChanged(144, qxui::Rect{50, 40, 1010, 760});
  qxui::PumpEvents();
  EXPECT_EQ(frame.PageBar()->WindowRect().Height(), DialogBarHeight(pageHeight, 144, start));
  EXPECT_EQ(frame.ThumbBar()->WindowRect().Height(), DialogBarHeight(thumbHeight, 144, start));
  EXPECT_EQ(frame.PageMoveBar()->WindowRect().Height(), moveHeight);
  if (start == 1.0) {
    EXPECT_EQ(frame.PageBar()->WindowRect().Height(), (pageHeight * 3 + 1) / 2);
  }
  // Both bars at the top on one line, side by side; their places saved.
  EXPECT_EQ(bar->DockSide(), qxui::kBarTop);
  EXPECT_EQ(ext->DockSide(), qxui::kBarTop);
  EXPECT_EQ(bar->ScreenRect().top, ext->ScreenRect().top);
  // (Qt stretches the last bar of a line to its end, so two bars on
  // different lines both end at the frame's edge: the standard bar, the
  // first of the tie, keeps its line and the extended bar follows it.)
  EXPECT_LE(bar->ScreenRect().right, ext->ScreenRect().left);
  EXPECT_EQ(env.config.barDockState1, kDockTop);
  EXPECT_EQ(env.config.barDockState2, kDockTop);
  // (The current item shown again hid the bars of the empty list.)
  frame.ShowPageBar(true, true);
  frame.ShowThumbnailBar(true);
  qxui::PumpEvents();
  EXPECT_EQ(frame.PageBar()->WindowRect().Height(), DialogBarHeight(pageHeight, 144, start));
  qxui::Canvas shot;
  ASSERT_TRUE(frame.Grab(&shot));
  shot.SavePng(qxuitest::ArtifactPath("picture", "frame-bars-dpi-144.png"));
  // The labels are white on the dark bar, the one without an id too.
  for (auto [bar, id] : {std::pair<CMyDialogBar*, int>{frame.PageBar(), kIdPageLabel},
                         {frame.ThumbBar(), -1},
                         {frame.ThumbBar(), kIdThumbLevelLabel}}) {
    qxui::Canvas panel;
    ASSERT_TRUE(bar->Grab(&panel));
    const qxui::Rect r = bar->Item(id).Bounds();
    int white = 0;
    for (int y = r.top; y < r.bottom; ++y)
      for (int x = r.left; x < r.right; ++x) white += (DpiBarPixel(panel, x, y) & 0xffffffu) == 0xffffffu;
    EXPECT_GT(white, 10) << id;
  }
  // Back on a 96 DPI monitor: the heights they were laid out with.
  frame.OnDpiChanged(96, qxui::Rect{50, 40, 690, 520});
  qxui::PumpEvents();
  EXPECT_EQ(frame.PageBar()->WindowRect().Height(), DialogBarHeight(pageHeight, 96, start));
  EXPECT_EQ(frame.ThumbBar()->WindowRect().Height(), DialogBarHeight(thumbHeight, 96, start));
}

TEST(PictureFrameBarDpi, SlideShowStripSwitchesAndKeepsToTheScale) {
  // The strips differ only in the slide-show button's picture (the
  // seventh picture: open, save, four moves, slide show).
  for (const auto& [w, h] : {std::pair{16, 15}, std::pair{24, 22}, std::pair{32, 30}}) {
    qxui::Canvas idle, show;
    ASSERT_TRUE(DrawStandardToolStrip(w, h, &idle));
    ASSERT_TRUE(DrawSlideShowToolStrip(w, h, &show));
    ASSERT_EQ(idle.Width(), show.Width());
    int differing = 0;
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < idle.Width(); ++x) {
        if (DpiBarPixel(idle, x, y) == DpiBarPixel(show, x, y)) continue;
        ++differing;
        EXPECT_EQ(x / w, 6) << x << "," << y;
      }
    EXPECT_GT(differing, 0);
  }

  qxtest::ScratchDir dir("picture_slide_strip");
  TestEnvironment env(dir.path());
  DpiBarsSettings(&env.config);
  CDreampaintboxDoc doc(&env);
  CMainFrame frame;
  CDreampaintboxView view;
  ASSERT_TRUE(OpenFrameWithView(frame, view, doc, qxui::Rect{50, 40, 690, 520}));
  frame.Show(qxui::kSwShow);
  frame.OnDpiChanged(96, qxui::Rect{50, 40, 690, 520});
  EXPECT_EQ(frame.StandardStripBitmap(), 224);
  frame.SetSlideShowStrip(true);
  EXPECT_EQ(frame.StandardStripBitmap(), 241);
  qxui::PumpEvents();
  qxui::Canvas shot;
  ASSERT_TRUE(frame.Grab(&shot));
  shot.SavePng(qxuitest::ArtifactPath("picture", "tool-bar-slide-show.png"));
  // A DPI change during the show keeps the show's pictures at the new size.
  frame.OnDpiChanged(144, qxui::Rect{50, 40, 1010, 760});
  EXPECT_EQ(frame.StandardStripBitmap(), 243);
  EXPECT_EQ(frame.ToolBarResources().buttonWidth, 24);
  frame.SetSlideShowStrip(false);
  EXPECT_EQ(frame.StandardStripBitmap(), 238);
  frame.OnDpiChanged(183, qxui::Rect{50, 40, 1270, 950});
  EXPECT_EQ(frame.StandardStripBitmap(), 240);
  EXPECT_EQ(frame.GetToolBar(cmd::kToolBar)->Buttons().size(), 24u);
}

// Saved on one line of the top, the extended bar first: they come back so;
// with nothing usable saved, the standard bar is first, the extended bar
// just right of it, on one line.
TEST(PictureFrameBarDpi, BarsSavedOnOneLineComeBackInTheirOrder) {
  qxtest::ScratchDir dir("picture_bar_order");
  TestEnvironment env(dir.path());
  DpiBarsSettings(&env.config);
  CDreampaintboxDoc doc(&env);
  auto check = [&](bool extFirst) {
    CMainFrame frame;
    CDreampaintboxView view;
    ASSERT_TRUE(OpenFrameWithView(frame, view, doc, qxui::Rect{50, 40, 850, 520}));
    frame.Show(qxui::kSwShow);
    // The extended bar first put on another line of the top.
    qxui::ToolBar* bar = frame.GetToolBar(cmd::kToolBar);
    qxui::ToolBar* ext = frame.GetToolBar(cmd::kExtToolBar);
    ext->Place(qxui::kBarBottom, qxui::Rect{});
    ext->Place(qxui::kBarTop, qxui::Rect{});
    qxui::PumpEvents();
    frame.RestoreBarPositions();
    qxui::PumpEvents();
    const qxui::Rect a = bar->ScreenRect(), b = ext->ScreenRect();
    EXPECT_EQ(a.top, b.top) << extFirst;
    if (extFirst) {
      EXPECT_LE(b.right, a.left);
    } else {
      EXPECT_LE(a.right, b.left);
    }
  };
  check(false);  // default placement
  env.config.barDockState1 = kDockTop;
  env.config.barDockState2 = kDockTop;
  const int32_t standard[4] = {120, 0, 0, -470}, extended[4] = {0, 0, -700, -470};
  std::copy(standard, standard + 4, env.config.barPlacement1);
  std::copy(extended, extended + 4, env.config.barPlacement2);
  check(true);
}

}  // namespace
}  // namespace qx::picture
