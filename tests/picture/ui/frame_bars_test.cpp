// The main frame's dialog bars in the running program: the page-move bar
// follows the list (WM_APP+27) and its slider shows a file; a GIF's page
// bar plays it (its label counts frames while it plays) and returns to its
// pages; the thumbnail bar's slider moved several times applies only the
// last size; closing during playback stops it and closes without asking
// again. Screenshots of the normal, spread and thumbnail views and of the
// three bars stay under build/test-artifacts/picture/.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <tuple>

#include "common/picture_io/picture_io.h"
#include "picture/core/icon/ani_cursor.h"
#include "picture/core/view/command_states.h"
#include "picture/ui/app.h"
#include "picture/ui/document.h"
#include "picture/ui/frame_bars.h"
#include "picture/ui/main_frame.h"
#include "picture/ui/view.h"
#include "platform/manual_clock.h"
#include "tests/picture/core/document_test_env.h"
#include "tests/picture/core/shell_test_util.h"
#include "tests/picture/ui/frame_test_util.h"
#include "tests/support/hang_bound.h"
#include "tests/support/test_support.h"
#include "tests/ui/support/program_harness.h"
#include "tests/ui/support/ui_test.h"
#include "ui/canvas.h"
#include "ui/prompt.h"
#include "ui/ui_thread.h"

namespace qx::picture {
namespace {

// a.png, b.png and c.gif (three frames of red, green and blue, delay 0,
// played twice).
bool MakeBarsFolder(const std::string& folder) {
  std::filesystem::create_directories(folder);
  const std::string c = kConvert;
  return Shell(c + " -size 96x64 gradient:'#ffd000-#0040c0' -depth 8 " + Q(folder + "/a.png")) &&
         Shell(c + " -size 50x40 xc:'#c03030' " + Q(folder + "/b.png")) &&
         Shell(c + " -delay 0 -size 40x30 xc:red xc:lime xc:blue -loop 2 " + Q(folder + "/c.gif"));
}

// The list index of the file with that name (the scan's order is its own).
int32_t IndexOf(const CDreampaintboxDoc& doc, const std::string& name) {
  for (int32_t i = 0; i < doc.Core().itemCount; ++i) {
    const std::string& p = doc.Core().items[i].path;
    if (p.size() >= name.size() && p.compare(p.size() - name.size(), name.size(), name) == 0) return i;
  }
  return -1;
}

// An animated cursor of three 32 x 32 frames (red, blue, green) with the
// given steps, each shown for one 1/60 s.
void WriteCursor(const std::string& path, const std::vector<uint32_t>& sequence) {
  CAniCursor ani;
  const uint32_t colours[3] = {0xFFFF0000u, 0xFF0000FFu, 0xFF00FF00u};
  for (int i = 0; i < 3; ++i) {
    ani.AddFrame();
    std::vector<uint32_t> px(32 * 32, colours[i]);
    ani.SetFramePixels(i, px.data());
    ani.SetFrameDepth(i, 32);
  }
  ani.header.frames = 3;
  ani.header.steps = static_cast<uint32_t>(sequence.size());
  ani.stepCount = static_cast<int32_t>(sequence.size());
  ani.sequence = sequence;
  ani.rates.assign(sequence.size(), 1);
  ASSERT_EQ(ani.Save(path), 0);
}

void SaveBar(qxui::Window* bar, const std::string& name) {
  qxui::Canvas shot;
  ASSERT_TRUE(bar->Grab(&shot));
  EXPECT_TRUE(shot.SavePng(qxuitest::ArtifactPath("picture", name)));
}

TEST(PictureFrameBars, PageMoveBarPageBarAndPlayback) {
  if (!qxtest::HaveProgram(kConvert)) GTEST_SKIP() << "needs " << kConvert;
  qxuitest::ProgramHarness h("picture");
  const std::string folder = h.HomeFile("pictures");
  ASSERT_TRUE(MakeBarsFolder(folder));
  ASSERT_TRUE(h.Start(std::make_unique<CDreampaintboxApp>(), {folder})) << h.FinishCode();
  auto& app = h.App<CDreampaintboxApp>();
  auto* frame = dynamic_cast<CMainFrame*>(app.MainFrame());
  ASSERT_NE(frame, nullptr);
  auto* view = dynamic_cast<CDreampaintboxView*>(frame->ActiveView());
  ASSERT_NE(view, nullptr);
  CDreampaintboxDoc* doc = view->Doc();
  ASSERT_EQ(doc->Core().itemCount, 3);
  app.config.showPageBar = 1;
  app.config.animMinFrameMs = 20;

  const int32_t b = IndexOf(*doc, "b.png"), c = IndexOf(*doc, "c.gif");
  ASSERT_GE(b, 0);
  ASSERT_GE(c, 0);
  // The list's state reaches the page-move bar: three files, the first.
  CPageMoveBar* moveBar = frame->PageMoveBar();
  ASSERT_NE(moveBar, nullptr);
  ASSERT_TRUE(h.RunUntil([&] { return frame->IsDialogBarShown(moveBar); }));
  EXPECT_EQ(moveBar->Item(kIdPageMoveSlider).RangeMax(), 2);
  EXPECT_EQ(moveBar->Item(kIdPageMoveSlider).Pos(), 0);
  // WM_APP+27 with one file hides it, with several shows it again.
  frame->SendMessage(kWmPageMoveState, 1, 0);
  EXPECT_FALSE(frame->IsDialogBarShown(moveBar));
  frame->SendMessage(kWmPageMoveState, 3, 2);
  EXPECT_TRUE(frame->IsDialogBarShown(moveBar));
  EXPECT_EQ(moveBar->Item(kIdPageMoveSlider).Pos(), 2);

  // The slider moved by the user shows that file.
  frame->SendMessage(kWmPageMoveState, 3, 0);
  ASSERT_NE(b, 0);
  moveBar->Item(kIdPageMoveSlider).Slide(b);
  EXPECT_EQ(doc->Core().currentItem, b);
  EXPECT_EQ(frame->PaneText(0), "倍率: 100.0% [表示:50x40 / 原画:50x40]");
  EXPECT_FALSE(frame->IsDialogBarShown(frame->PageBar()));  // one page: no page bar
  h.Screenshot(*frame, "program-normal");

  // The GIF: the page bar with its play button and pages.
  moveBar->Item(kIdPageMoveSlider).Slide(c);
  ASSERT_EQ(doc->Core().currentItem, c);
  CMyDialogBar* pageBar = frame->PageBar();
  EXPECT_TRUE(frame->IsDialogBarShown(pageBar));
  EXPECT_TRUE(pageBar->Item(kIdPlayButton).IsVisible());
  EXPECT_EQ(pageBar->Item(kIdPageLabel).Text(), "総ページ: 3");
  EXPECT_EQ(pageBar->Item(kIdPlayButton).Text(), kPlayText);
  // The page slider shows page 1.
  pageBar->Item(kIdPageSlider).Slide(1);
  EXPECT_EQ(doc->Core().items[c].currentPage, 1);
  EXPECT_EQ(pageBar->Item(kIdPageEdit).Int(), 1);
  SaveBar(pageBar, "bar-page.png");
  // Every label and control fits its room.
  for (qxui::Dialog* bar : std::initializer_list<qxui::Dialog*>{pageBar, moveBar})
    for (const std::string& fault : qxui::CheckDialogFit(*bar)) ADD_FAILURE() << fault;
  SaveBar(moveBar, "bar-page-move.png");

  // Play: the label counts frames, the button stops, the page-move bar goes;
  // the frames are shown on the GIF's screen while it plays.
  app.config.noGifScreenCompose = 1;
  pageBar->Item(kIdPlayButton).Click();
  ASSERT_TRUE(view->Animation().Playing());
  EXPECT_EQ(app.config.noGifScreenCompose, 0);
  EXPECT_EQ(pageBar->Item(kIdPageLabel).Text(), "総フレーム: 3");
  EXPECT_EQ(pageBar->Item(kIdPlayButton).Text(), kStopText);
  EXPECT_FALSE(pageBar->Item(kIdPageSlider).IsEnabled());
  EXPECT_FALSE(frame->IsDialogBarShown(moveBar));
  // Twice through (delay 0 raised to 20 ms), ending on the last frame.
  ASSERT_TRUE(h.RunUntil([&] { return !view->Animation().Playing(); }));
  EXPECT_EQ(app.config.noGifScreenCompose, 1);
  EXPECT_EQ(doc->Core().items[c].currentPage, 2);
  EXPECT_EQ(pageBar->Item(kIdPageLabel).Text(), "総ページ: 3");
  EXPECT_EQ(pageBar->Item(kIdPlayButton).Text(), kPlayText);
  EXPECT_EQ(pageBar->Item(kIdPageEdit).Int(), 2);
  EXPECT_TRUE(pageBar->Item(kIdPageSlider).IsEnabled());
  ASSERT_TRUE(h.RunUntil([&] { return frame->IsDialogBarShown(moveBar); }));

  // Spread view of the first two files.
  app.config.viewMode = 2;
  doc->Core().GoToItem(1);
  EXPECT_GT(doc->Core().edit.width, 40);
  h.RunPosted();  // the bars' layout settles
  h.Screenshot(*frame, "program-spread");
  // Thumbnail view: the thumbnail bar instead of the page bar.
  app.config.viewMode = 1;
  doc->Core().ShowCurrentItem(0);
  ASSERT_TRUE(h.RunUntil([&] { return !view->Thumbnails().Running(); }));
  h.RunUntil([&] {
    return frame->IsDialogBarShown(frame->ThumbBar()) && !frame->IsDialogBarShown(pageBar) &&
           view->Thumbnails().RenderedCells().size() == 3u;
  });
  EXPECT_TRUE(frame->IsDialogBarShown(frame->ThumbBar()));
  EXPECT_FALSE(frame->IsDialogBarShown(pageBar));
  EXPECT_EQ(view->Thumbnails().RenderedCells().size(), 3u);
  h.Screenshot(*frame, "program-thumbnails");
  SaveBar(frame->ThumbBar(), "bar-thumbnail.png");
  for (const std::string& fault : qxui::CheckDialogFit(*frame->ThumbBar())) ADD_FAILURE() << fault;
  app.config.viewMode = 0;
  EXPECT_EQ(h.Close(), 0);
}

TEST(PictureFrameBars, ThumbnailSliderMovedSeveralTimesAppliesTheLastSizeOnce) {
  qxtest::ScratchDir dir("picture_thumb_slider");
  qx::ManualClock clock;
  TestEnvironment env(dir.path());
  CDreampaintboxDoc doc(&env);
  CMainFrame frame;
  CDreampaintboxView view;
  ASSERT_TRUE(OpenFrameWithView(frame, view, doc, qxui::Rect{0, 0, 420, 320}));
  qxui::Control slider = frame.ThumbBar()->Item(kIdThumbSizeSlider);
  EXPECT_EQ(slider.RangeMin(), 16);
  EXPECT_EQ(slider.RangeMax(), 256);
  for (int size : {40, 64, 80, 96}) slider.Slide(size);
  EXPECT_EQ(frame.ThumbBar()->Item(kIdThumbSizeEdit).Int(), 96);
  EXPECT_EQ(env.config.thumbBarSize, 96);
  EXPECT_EQ(frame.ThumbnailSizesApplied(), 0);
  clock.Advance(100);
  EXPECT_EQ(frame.ThumbnailSizesApplied(), 1);
  EXPECT_EQ(env.config.thumbWidth, 96);
  clock.Advance(300);
  EXPECT_EQ(frame.ThumbnailSizesApplied(), 1);
  // The size edit: not a number is 128; out of range is clamped.
  frame.ThumbBar()->Item(kIdThumbSizeEdit).SetText("x");
  frame.SendMessage(kWmThumbSizeEdit);
  EXPECT_EQ(frame.ThumbBar()->Item(kIdThumbSizeEdit).Int(), 128);
  EXPECT_EQ(slider.Pos(), 128);
  frame.ThumbBar()->Item(kIdThumbSizeEdit).SetText("999");
  frame.SendMessage(kWmThumbSizeEdit);
  EXPECT_EQ(frame.ThumbBar()->Item(kIdThumbSizeEdit).Int(), 256);
  clock.Advance(100);
  EXPECT_EQ(env.config.thumbWidth, 256);
  // Levels: the level controls only with a deeper level to go to.
  frame.SetMaximumLevel(0);
  EXPECT_FALSE(frame.ThumbBar()->Item(kIdThumbLevelEdit).IsVisible());
  frame.SetMaximumLevel(2);
  frame.SetLevel(3);  // outside 0 .. 2: ignored
  EXPECT_EQ(frame.Level(), 0);
  frame.SetLevel(1);
  EXPECT_EQ(frame.Level(), 1);
  EXPECT_EQ(view.AsViewFrame().Frame().ThumbnailLevel(), 1);
}

TEST(PictureFrameBars, ClosingDuringPlaybackStopsItAndClosesWithoutAskingAgain) {
  qxtest::ScratchDir dir("picture_close_playing");
  const std::string gif = dir.File("endless.ani");  // plays until stopped
  WriteCursor(gif, {0, 1, 2});
  TestEnvironment env(dir.path());
  env.config.animMinFrameMs = 20;
  CDreampaintboxDoc doc(&env);
  CMainFrame frame;
  CDreampaintboxView view;
  ASSERT_TRUE(OpenFrameWithView(frame, view, doc, qxui::Rect{0, 0, 420, 320}));
  view.AsViewFrame().View().SetPathToOpen(gif);
  view.OnInitialUpdate();
  frame.Show(qxui::kSwShow);
  ASSERT_EQ(doc.Core().itemCount, 1);
  doc.Core().items[0].modified = 1;
  ASSERT_TRUE(view.Animation().Start());
  qxui::PromptScript script;
  script.AnswerMessageBox(qxui::kIdYes);
  frame.SendMessage(qxui::kWmClose);
  // The playback stops, the close comes again and goes through.
  ASSERT_TRUE(qxui::WaitWhileProcessing([&] { return !frame.IsCreated(); }, qxtest::kHangMs));
  EXPECT_FALSE(view.Animation().Playing());
  EXPECT_EQ(script.Records().size(), 1u);
  doc.Core().items[0].modified = 0;
}

// An animated cursor whose steps all show frame 1: while it plays the
// screen shows blue where the item's page 0 is red; the page bar counts its
// three steps; stopping leaves the item on frame 1.
TEST(PictureFrameBars, AnimatedCursorPlaysItsStepsUntilStopped) {
  qxtest::ScratchDir dir("picture_cursor_play");
  const std::string path = dir.File("busy.ani");
  WriteCursor(path, {1, 1, 1});
  TestEnvironment env(dir.path());
  env.config.animMinFrameMs = 20;
  env.config.zoomMode = 0;
  CDreampaintboxDoc doc(&env);
  CMainFrame frame;
  CDreampaintboxView view;
  ASSERT_TRUE(OpenFrameWithView(frame, view, doc, qxui::Rect{0, 0, 420, 320}));
  view.AsViewFrame().View().SetPathToOpen(path);
  view.OnInitialUpdate();
  frame.Show(qxui::kSwShow);
  ASSERT_EQ(doc.Core().itemCount, 1);
  ASSERT_EQ(doc.Core().items[0].currentPage, 0);
  const qxui::Size client = view.ClientSize();
  const int cx = client.cx / 2, cy = client.cy / 2;
  auto centre = [&] {
    qxui::Canvas shot;
    EXPECT_TRUE(view.Grab(&shot));
    uint32_t px = 0;
    shot.ReadPixels(cx, cy, 1, 1, reinterpret_cast<uint8_t*>(&px), false);
    return px & 0xFFFFFFu;
  };
  // Within one step of each channel (the cursor's frames are drawn over
  // the transparency background).
  auto near = [](uint32_t a, uint32_t b) {
    for (int shift = 0; shift < 24; shift += 8)
      if (std::abs(static_cast<int>((a >> shift) & 0xff) - static_cast<int>((b >> shift) & 0xff)) > 2) return false;
    return true;
  };
  EXPECT_TRUE(near(centre(), 0xFF0000u)) << std::hex << centre();  // page 0 (red)
  ASSERT_TRUE(frame.PageBar()->Item(kIdPlayButton).IsVisible());
  frame.PageBar()->Item(kIdPlayButton).Click();
  ASSERT_TRUE(view.Animation().Playing());
  EXPECT_EQ(frame.PageBar()->Item(kIdPageLabel).Text(), "総フレーム: 3");
  ASSERT_TRUE(qxui::WaitWhileProcessing([&] { return view.Animation().FramesComposed() >= 3; }, qxtest::kHangMs));
  view.UpdateWindow();
  EXPECT_TRUE(near(centre(), 0x0000FFu)) << std::hex << centre();  // frame 1 on screen
  EXPECT_TRUE(view.Animation().Playing());                         // endless
  frame.PageBar()->Item(kIdPlayButton).Click();                    // the button stops it
  ASSERT_TRUE(qxui::WaitWhileProcessing([&] { return !view.Animation().Playing(); }, qxtest::kHangMs));
  EXPECT_EQ(doc.Core().items[0].currentPage, 1);
  EXPECT_EQ(frame.PageBar()->Item(kIdPageLabel).Text(), "総ページ: 3");
  view.UpdateWindow();
  EXPECT_TRUE(near(centre(), 0x0000FFu)) << std::hex << centre();
}

}  // namespace
}  // namespace qx::picture

namespace qx::picture {
namespace {

// The tool bars: the standard bar's commands with the pictures of the
// scale's button size, the extended bar's slots; their sides and
// rectangles saved at close come back in the next frame; a floating bar
// saved off every monitor puts both back at the top.
TEST(PictureFrameBars, ToolBarsSaveAndRestoreTheirPlaces) {
  qxtest::ScratchDir dir("picture_tool_bars");
  TestEnvironment env(dir.path());
  env.config.extBarButtonCount = 3;
  env.config.extBarCommands[0] = cmd::kNextFile;
  env.config.extBarCommands[1] = cmd::kPreviousFile;
  env.config.extBarCommands[2] = cmd::kThumbnailView;
  env.config.extBarSeparators[1] = 1;
  env.config.showToolBar = 1;
  env.config.showExtToolBar = 1;
  env.config.barDockState1 = kDockDefault;
  env.config.barDockState2 = kDockDefault;
  CDreampaintboxDoc doc(&env);
  auto open = [&](CMainFrame& frame, CDreampaintboxView& view) {
    ASSERT_TRUE(OpenFrameWithView(frame, view, doc, qxui::Rect{50, 40, 690, 520}));
    frame.Show(qxui::kSwShow);
    frame.RestoreBarPositions();
    qxui::PumpEvents();
  };
  {
    CMainFrame frame;
    CDreampaintboxView view;
    open(frame, view);
    EXPECT_EQ(frame.ToolBarResources(), ToolBarSetForScale(frame.Scale()));
    qxui::ToolBar* bar = frame.GetToolBar(cmd::kToolBar);
    qxui::ToolBar* ext = frame.GetToolBar(cmd::kExtToolBar);
    ASSERT_NE(bar, nullptr);
    ASSERT_NE(ext, nullptr);
    EXPECT_EQ(bar->Buttons().size(), 24u);
    EXPECT_EQ(bar->Buttons()[3].id, cmd::kFirstFile);
    EXPECT_EQ(bar->Buttons()[3].image, 2);  // pictures skip the separators
    ASSERT_EQ(ext->Buttons().size(), 4u);   // three slots, a separator after the second
    EXPECT_EQ(ext->Buttons()[2].id, 0);
    EXPECT_EQ(ext->Buttons()[3].image, 2);
    EXPECT_EQ(bar->DockSide(), qxui::kBarTop);
    EXPECT_EQ(ext->DockSide(), qxui::kBarTop);
    bar->Place(qxui::kBarLeft, qxui::Rect{});
    ext->Place(qxui::kBarFloating, qxui::Rect{300, 250, 400, 280});
    qxui::PumpEvents();
    frame.SaveBarPositions();
    EXPECT_EQ(env.config.barDockState1, kDockLeft);
    EXPECT_EQ(env.config.barDockState2, kDockFloating);
    EXPECT_NEAR(env.config.barPlacement2[0], 300, 2);
    EXPECT_NEAR(env.config.barPlacement2[1], 250, 2);
    // The docked bar's rectangle is kept relative to the frame's.
    EXPECT_LE(std::abs(env.config.barPlacement1[0]), 12);
    qxui::Canvas shot;
    ASSERT_TRUE(frame.Grab(&shot));
    shot.SavePng(qxuitest::ArtifactPath("picture", "tool-bars.png"));
  }
  {
    CMainFrame frame;
    CDreampaintboxView view;
    open(frame, view);
    EXPECT_EQ(frame.GetToolBar(cmd::kToolBar)->DockSide(), qxui::kBarLeft);
    EXPECT_EQ(frame.GetToolBar(cmd::kExtToolBar)->DockSide(), qxui::kBarFloating);
    EXPECT_NEAR(frame.GetToolBar(cmd::kExtToolBar)->ScreenRect().left, 300, 2);
  }
  // Floating off every monitor: both bars at the top.
  env.config.barPlacement2[0] = -30000;
  env.config.barPlacement2[2] = -29900;
  {
    CMainFrame frame;
    CDreampaintboxView view;
    open(frame, view);
    EXPECT_EQ(frame.GetToolBar(cmd::kToolBar)->DockSide(), qxui::kBarTop);
    EXPECT_EQ(frame.GetToolBar(cmd::kExtToolBar)->DockSide(), qxui::kBarTop);
  }
}

}  // namespace
}  // namespace qx::picture

namespace qx::picture {
namespace {

// A move to a monitor of another DPI: the frame takes the suggested
// rectangle and the tool bars the pictures of the new scale (150 %: 24 x 22,
// 190 %, 183 dpi: 32 x 30), keeping their buttons.
TEST(PictureFrameBars, DpiChangeTakesTheNewScalesButtons) {
  qxtest::ScratchDir dir("picture_dpi_bars");
  TestEnvironment env(dir.path());
  CDreampaintboxDoc doc(&env);
  CMainFrame frame;
  CDreampaintboxView view;
  ASSERT_TRUE(OpenFrameWithView(frame, view, doc, qxui::Rect{0, 0, 640, 480}));
  frame.Show(qxui::kSwShow);
  frame.OnDpiChanged(144, qxui::Rect{100, 80, 1060, 800});
  EXPECT_EQ(frame.ToolBarResources().buttonWidth, 24);
  EXPECT_EQ(frame.ToolBarResources().buttonHeight, 22);
  EXPECT_NEAR(frame.WindowRect().left, 100, 4);
  EXPECT_NEAR(frame.WindowRect().top, 80, 4);
  frame.OnDpiChanged(183, qxui::Rect{100, 80, 1316, 992});
  EXPECT_EQ(frame.ToolBarResources(), ToolBarSetForScale(183 / 96.0));
  EXPECT_EQ(frame.ToolBarResources().buttonWidth, 32);
  EXPECT_EQ(frame.GetToolBar(cmd::kToolBar)->Buttons().size(), 24u);
}

}  // namespace
}  // namespace qx::picture

namespace qx::picture {
namespace {

// The view's overlay on screen: the region rectangle inverts the screen
// along its outline and the paste picture is composited at its place,
// while the document's picture keeps its pixels.
TEST(PictureViewOverlay, RegionAndPastePictureOnScreenPictureUntouched) {
  qxtest::ScratchDir dir("picture_overlay");
  const std::string path = dir.File("grey.png");
  std::vector<uint32_t> px(64 * 48, 0xff808080u);
  ASSERT_EQ(SavePng(path, PixelsView{reinterpret_cast<const uint8_t*>(px.data()), 64, 48, false, 256}, PngColor::kRgb),
            1);
  TestEnvironment env(dir.path());
  env.config.zoomMode = 3;  // 100 %
  CDreampaintboxDoc doc(&env);
  CDreampaintboxView view;
  ASSERT_TRUE(view.CreateTopLevel("overlay", qxui::Rect{0, 0, 200, 160}));
  view.Register(&doc);
  view.AsViewFrame().View().SetPathToOpen(path);
  view.OnInitialUpdate();
  view.Show(qxui::kSwShow);
  doc.Core().paste.bytes.reset(new uint8_t[8 * 6 * 4]);
  doc.Core().paste.width = 8;
  doc.Core().paste.height = 6;
  std::fill(doc.Core().paste.pixels(), doc.Core().paste.pixels() + 8 * 6, 0xff0000ffu);  // blue
  view.input.regionSelected = true;
  view.input.region = BandRect{4, 4, 20, 12};
  view.input.pasting = true;
  view.input.pasteX = 30;
  view.input.pasteY = 20;
  view.input.buttonHeld = true;  // no paste frame while the button is held
  view.Invalidate();
  view.UpdateWindow();
  qxui::Canvas shot;
  ASSERT_TRUE(view.Grab(&shot));
  shot.SavePng(qxuitest::ArtifactPath("picture", "view-overlay.png"));
  const ViewPoint origin = view.PictureToClient({0, 0});
  auto pixel = [&](int x, int y) {
    uint32_t p = 0;
    shot.ReadPixels(origin.x + x, origin.y + y, 1, 1, reinterpret_cast<uint8_t*>(&p), false);
    return p & 0xffffffu;
  };
  EXPECT_EQ(pixel(4, 4), 0x7f7f7fu);  // the outline, inverted
  EXPECT_EQ(pixel(20, 8), 0x7f7f7fu);
  EXPECT_EQ(pixel(10, 8), 0x808080u);   // inside
  EXPECT_EQ(pixel(30, 20), 0x0000ffu);  // the paste picture
  EXPECT_EQ(pixel(37, 25), 0x0000ffu);
  EXPECT_EQ(pixel(38, 25), 0x808080u);
  for (int32_t i = 0; i < doc.Core().edit.width * doc.Core().edit.height; ++i)
    ASSERT_EQ(doc.Core().edit.pixels()[i], 0xff808080u);
  // The status texts of paste mode and of a region drag come from the
  // view's input state.
  view.input.buttonHeld = false;
  view.input.regionSelected = false;
  view.input.pasteX = 30;
  view.input.pasteY = 20;
  view.UpdateStatusText();
  EXPECT_EQ(view.StatusText(), "[貼り付け] .. (30,20)-(37,25)");
  view.input.pasting = false;
  view.input.regionDragState = 1;
  view.input.lastMove = view.PictureToClient({9, 8});
  view.UpdateStatusText();
  EXPECT_EQ(view.StatusText(), "[領域選択] .. (9,8)");
  view.input.regionDragState = 0;
  view.UpdateStatusText();
  EXPECT_EQ(view.StatusText(), "倍率: 100.0% [表示:64x48 / 原画:64x48]");
}

}  // namespace
}  // namespace qx::picture

namespace qx::picture {
namespace {

// With the automatic fit on, the frame takes the size the picture needs,
// larger or smaller, as the list moves from one picture to the next.
TEST(PictureViewOverlay, AutomaticFitSizesTheFrameToThePicture) {
  qxtest::ScratchDir dir("picture_fit");
  for (const auto& [name, w, h] : {std::tuple<const char*, int, int>{"a.png", 680, 300}, {"b.png", 640, 260}}) {
    std::vector<uint32_t> px(static_cast<size_t>(w) * h, 0xff336699u);
    ASSERT_EQ(SavePng(dir.File(name), PixelsView{reinterpret_cast<const uint8_t*>(px.data()), w, h, false, w * 4},
                      PngColor::kRgb),
              1);
  }
  TestEnvironment env(dir.path());
  env.config.zoomMode = 3;
  env.config.autoFitWindow = 1;
  CDreampaintboxDoc doc(&env);
  CMainFrame frame;
  CDreampaintboxView view;
  ASSERT_TRUE(OpenFrameWithView(frame, view, doc, qxui::Rect{20, 20, 520, 420}));
  frame.Show(qxui::kSwShow);
  view.AsViewFrame().View().SetPathToOpen(dir.path());
  view.OnInitialUpdate();
  // The window follows each picture's size once its layout has run.
  auto fitted = [&] {
    return std::abs(view.ClientSize().cx - doc.Core().edit.width) <= 4 &&
           std::abs(view.ClientSize().cy - doc.Core().edit.height) <= 4;
  };
  qxui::WaitWhileProcessing([&] { return doc.Core().itemCount == 2 && fitted(); }, qxtest::kHangMs);
  ASSERT_EQ(doc.Core().itemCount, 2);
  const int32_t first = doc.Core().edit.width;
  EXPECT_NEAR(view.ClientSize().cx, first, 4);
  EXPECT_NEAR(view.ClientSize().cy, doc.Core().edit.height, 4);
  doc.Core().GoToItem(1);
  qxui::WaitWhileProcessing(fitted, qxtest::kHangMs);
  EXPECT_NE(doc.Core().edit.width, first);
  EXPECT_NEAR(view.ClientSize().cx, doc.Core().edit.width, 4);
  EXPECT_NEAR(view.ClientSize().cy, doc.Core().edit.height, 4);
}

}  // namespace
}  // namespace qx::picture
