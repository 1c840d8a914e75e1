// The player's video window and control bar offscreen, the worker's queue
// read instead of run: the context menu's model and commands, drops, the
// double click, overlay-button clicks, the X buttons, the full-screen
// auto-hide and the bar's drags on the manual clock.
#include <gtest/gtest.h>

#include <QtCore/Qt>
#include <cmath>

#include "platform/manual_clock.h"
#include "platform/time.h"
#include "player/ui/view/bar_layout.h"
#include "tests/engine/media/av/av_fixtures.h"
#include "tests/player/ui/view_support.h"
#include "tests/support/test_support.h"
#include "tests/ui/support/inject.h"
#include "tests/ui/support/ui_test.h"
#include "ui/prompt.h"
#include "ui/ui_thread.h"

using namespace qx::player;
using playertest::PlayerRig;

namespace {

#define REQUIRE_LONG_MOVIE(var)                              \
  if (!avtest::HaveFfmpeg()) QX_SKIP_WITHOUT_TOOL("ffmpeg"); \
  const std::string var = playertest::Movie("long.mp4");     \
  ASSERT_FALSE(var.empty()) << "could not make long.mp4"

using Posted = std::vector<std::pair<int32_t, double>>;

Posted TakePosted(PlayerRig& rig) {
  Posted out;
  for (const PlayerRig::Posted& p : rig.TakePosted()) out.emplace_back(p.code, p.value);
  return out;
}

std::vector<int> Ids(const qxui::MenuItem& popup) {
  std::vector<int> ids;
  for (const qxui::MenuItem& m : popup.items) ids.push_back(m.id);
  return ids;
}

const qxui::MenuItem& Item(const qxui::MenuItem& popup, int id) {
  static const qxui::MenuItem none;
  const qxui::MenuItem* m = popup.Find(id);
  return m ? *m : none;
}

}  // namespace

TEST(VideoWindow, ContextMenuFollowsTheSettingsAndLosesTheWindowSwitchesInFullScreen) {
  PlayerRig rig;
  CWndVideo& video = rig.view.VideoWindow();
  qxui::MenuItem popup = video.ContextMenu();
  EXPECT_EQ(Ids(popup),
            (std::vector<int>{32793, 0, 32924, 0, 32802, 0, 32803, 32804, 0, 32805, 32806, 0, 32807, 0, 32808}));
  EXPECT_TRUE(Item(popup, kCmdMenuLibraryView).enabled);
  EXPECT_FALSE(Item(popup, kCmdMenuFileSelector).enabled) << "no file selector without its program";
  EXPECT_TRUE(Item(popup, kCmdMenuPlayPause).enabled);
  EXPECT_EQ(Item(popup, kCmdMenuToggleMenu).text, "メニューを隠す");
  EXPECT_EQ(Item(popup, kCmdMenuToggleControls).text, "コントロールを隠す");
  EXPECT_EQ(Item(popup, kCmdMenuFullScreen).text, "全画面表示");
  for (int id : {kCmdMenuTopMost, kCmdMenuVolumeTelop, kCmdMenuWheelSecond}) EXPECT_EQ(Item(popup, id).checked, 0);
  rig.settings.TopMost = 1;
  rig.settings.VolumeTelop = 1;
  rig.settings.WheelSeeksOneSecond = 1;
  rig.settings.MenuShown = 0;
  rig.settings.ControlsShown = 0;
  popup = video.ContextMenu();
  for (int id : {kCmdMenuTopMost, kCmdMenuVolumeTelop, kCmdMenuWheelSecond}) EXPECT_EQ(Item(popup, id).checked, 1);
  EXPECT_EQ(Item(popup, kCmdMenuToggleMenu).text, "メニューを表示");
  EXPECT_EQ(Item(popup, kCmdMenuToggleControls).text, "コントロールを表示");
  // Full screen: positions 3 to 7 go (a separator, the top-most switch, a
  // separator, the menu and the bar switches).
  rig.settings.FullScreen = 1;
  popup = video.ContextMenu();
  EXPECT_EQ(Ids(popup), (std::vector<int>{32793, 0, 32924, 0, 32805, 32806, 0, 32807, 0, 32808}));
  EXPECT_EQ(Item(popup, kCmdMenuFullScreen).text, "全画面表示を終了");
}

TEST(VideoWindow, MenuCommandsPostTheWorkersCodesOrSwitchSettings) {
  PlayerRig rig;
  CWndVideo& video = rig.view.VideoWindow();
  struct Case {
    int command;
    int32_t fullScreen, menuShown, controlsShown;
    Posted posted;
  };
  const Case cases[] = {
      {kCmdMenuToggleMenu, 0, 1, 1, {{kCmdMenuHide, 0}}},     {kCmdMenuToggleMenu, 0, 0, 1, {{kCmdMenuShow, 0}}},
      {kCmdMenuToggleControls, 0, 1, 1, {{kCmdBarOff, 0}}},   {kCmdMenuToggleControls, 0, 1, 0, {{kCmdBarOn, 0}}},
      {kCmdMenuFullScreen, 0, 1, 1, {{kCmdFullScreenOn, 0}}}, {kCmdMenuFullScreen, 1, 1, 1, {{kCmdFullScreenOff, 0}}},
      {kCmdMenuPlayPause, 0, 1, 1, {{kCmdTogglePlay, 0}}},    {kCmdMenuWheelSecond, 0, 1, 1, {}},
      {kCmdMenuLibraryView, 0, 1, 1, {{kCmdLibraryView, 0}}},
  };
  for (const Case& c : cases) {
    rig.settings.FullScreen = c.fullScreen;
    rig.settings.MenuShown = c.menuShown;
    rig.settings.ControlsShown = c.controlsShown;
    video.RouteCommand(c.command);
    EXPECT_EQ(TakePosted(rig), c.posted) << c.command;
  }
  EXPECT_EQ(rig.settings.WheelSeeksOneSecond, 1);
  // The volume telop: the record, what the presenter reads, and a layout.
  video.RouteCommand(kCmdMenuVolumeTelop);
  EXPECT_EQ(rig.settings.VolumeTelop, 1);
  EXPECT_EQ(rig.live.VolumeTelop.load(), 1);
  EXPECT_EQ(TakePosted(rig), (Posted{{kCmdLayout, 0}}));
  // Top-most: the record and the main window's style, both ways.
  video.RouteCommand(kCmdMenuTopMost);
  EXPECT_EQ(rig.settings.TopMost, 1);
  EXPECT_TRUE(rig.view.Style() & qxui::kStyleTopMost);
  video.RouteCommand(kCmdMenuTopMost);
  EXPECT_EQ(rig.settings.TopMost, 0);
  EXPECT_FALSE(rig.view.Style() & qxui::kStyleTopMost);
}

TEST(VideoWindow, DropsDoubleClicksXButtonsAndSize) {
  REQUIRE_LONG_MOVIE(path);
  // A 960 x 720 video window (the bar's 64 rows under it).
  PlayerRig rig(nullptr, 960, 784);
  CWndVideo& video = rig.view.VideoWindow();
  ASSERT_EQ(video.ClientSize().cx, 960);
  ASSERT_EQ(video.ClientSize().cy, 720);
  TakePosted(rig);
  // Three files dropped: the first is closed, opened and played.
  ASSERT_TRUE(qxuitest::Drop(video, {"/tmp/a.mp4", "/tmp/b.mp4", "/tmp/c.mp4"}, QPoint(100, 100)));
  std::unique_ptr<WorkerCommand> c;
  std::vector<int32_t> codes;
  std::string opened;
  while (rig.worker.TryTake(&c))
    if (c) {
      codes.push_back(c->code);
      if (auto* item = std::get_if<std::unique_ptr<CLibItem>>(&c->argument)) opened = (*item)->GetPath();
    }
  EXPECT_EQ(codes, (std::vector<int32_t>{kCmdClose, kCmdOpen, kCmdPlayNew}));
  EXPECT_EQ(opened, "/tmp/a.mp4");
  // Nothing open: a double click leaves the window.
  const qxui::Rect before = rig.view.WindowRect();
  qxuitest::MouseDoubleClick(video, QPoint(300, 300));
  EXPECT_EQ(rig.view.WindowRect(), before);
  // The 64 x 48 picture fitted at 15 x fills the 960 x 720 client area: the
  // window grows by one pixel each way (the picture's size less the
  // client's, plus one).
  ASSERT_TRUE(rig.Open(path));
  rig.view.Redraw(true);
  ASSERT_EQ(video.Displayed().width, 960);
  ASSERT_EQ(video.Displayed().height, 720);
  PlayScreenOverlay().hovered = 2;
  qxuitest::MouseDoubleClick(video, QPoint(300, 300));
  EXPECT_EQ(rig.view.WindowRect(), before) << "over an overlay button";
  PlayScreenOverlay().hovered = -1;
  rig.settings.FullScreen = 1;
  qxuitest::MouseDoubleClick(video, QPoint(300, 300));
  EXPECT_EQ(rig.view.WindowRect(), before) << "in full screen";
  rig.settings.FullScreen = 0;
  qxuitest::MouseDoubleClick(video, QPoint(300, 300));
  ASSERT_TRUE(rig.WaitFor([&] { return rig.view.WindowRect().Width() == before.Width() + 1; }));
  EXPECT_EQ(rig.view.WindowRect().Height(), before.Height() + 1);
  EXPECT_EQ(rig.view.WindowRect().left, before.left);
  EXPECT_EQ(rig.view.WindowRect().top, before.top);
  // The resize moved the video window: 900 (its rectangle) was posted.
  bool rectPosted = false;
  for (const auto& p : TakePosted(rig)) rectPosted |= p.first == kCmdVideoRect;
  EXPECT_TRUE(rectPosted);
  // X buttons: back and forward in continuous play only.
  qxuitest::MouseClick(video, QPoint(50, 50), Qt::BackButton);
  EXPECT_EQ(TakePosted(rig), Posted{});
  rig.live.ContinuousPlayActive = 1;
  qxuitest::MouseClick(video, QPoint(50, 50), Qt::BackButton);
  qxuitest::MouseClick(video, QPoint(50, 50), Qt::ForwardButton);
  EXPECT_EQ(TakePosted(rig), (Posted{{kCmdPreviousFile, 0}, {kCmdNextFile, 0}}));
}

TEST(VideoWindow, OverlayButtonClicksSeekPlayAndPause) {
  REQUIRE_LONG_MOVIE(path);
  qx::ManualClock clock;
  PlayerRig rig;
  CWndVideo& video = rig.view.VideoWindow();
  ASSERT_TRUE(rig.Open(path));
  const double duration = rig.view.Duration();
  ASSERT_NEAR(duration, 60.0, 0.3);
  const double last = duration - 0.2;
  // A movement starts the overlay timer (30 ms), whose tick asks for a redraw.
  qxuitest::MouseMove(video, QPoint(200, 150));
  EXPECT_EQ(video.overlayTimerRunning.load(), 1);
  clock.Advance(30);
  EXPECT_EQ(TakePosted(rig), (Posted{{kCmdRedraw, 0}}));
  struct Case {
    int button;
    double at;
    int32_t playing;
    Posted posted;
  };
  const Case cases[] = {
      {0, 30, 0, {{kCmdSeek, 0}, {kCmdSeekEnd, 0}}},
      {1, 30, 0, {{kCmdSeek, 20}, {kCmdSeekEnd, 20}}},
      {1, 5, 0, {{kCmdSeek, 0}, {kCmdSeekEnd, 0}}},
      {2, 30, 0, {{kCmdPlay, 0}}},
      {2, 30, 1, {{kCmdPause, 0}}},
      {3, 30, 0, {{kCmdSeek, 40}, {kCmdSeekEnd, 40}}},
      {3, 55, 0, {{kCmdSeek, last}, {kCmdSeekEnd, last}}},
      {4, 30, 0, {{kCmdSeek, last}, {kCmdSeekEnd, last}}},
      {-1, 30, 0, {}},
  };
  for (const Case& c : cases) {
    rig.playback.Seek(c.at);
    rig.view.ControlBar().playing = c.playing;
    PlayScreenOverlay().hovered = c.button;
    // The press asks for a redraw (the button shows pressed); the release acts.
    qxuitest::MousePress(video, QPoint(200, 150));
    EXPECT_EQ(PlayScreenOverlay().leftDown.load(), 1);
    EXPECT_EQ(TakePosted(rig), (Posted{{kCmdRedraw, 0}}));
    qxuitest::MouseRelease(video, QPoint(200, 150));
    EXPECT_EQ(PlayScreenOverlay().leftDown.load(), 0);
    Posted got = TakePosted(rig);
    for (auto& p : got) p.second = std::round(p.second * 100) / 100;
    Posted want = c.posted;
    for (auto& p : want) p.second = std::round(p.second * 100) / 100;
    EXPECT_EQ(got, want) << "button " << c.button << " at " << c.at;
  }
  // 2.2 s without movement and no overlay shown: the timer stops.
  PlayScreenOverlay().hovered = -1;
  PlayScreenOverlay().shown = 0;
  clock.Advance(2300);
  EXPECT_EQ(video.overlayTimerRunning.load(), 0);
  EXPECT_FALSE(video.HasTimer(CWndVideo::kOverlayTimer));
  rig.TakePosted();
}

TEST(FullScreenAutoHide, RestMovementBarAndMenuTable) {
  FullScreenAutoHide a;
  const FullScreenAutoHide::Inputs none;
  a.Start(1000, 10, 10);
  // Rest: the first tick watches, the bar goes once after 2 s.
  EXPECT_EQ(a.Tick(1100, none), 0);
  EXPECT_EQ(a.cursorHidden, 1);
  EXPECT_EQ(a.Tick(3000, none), 0) << "2000 ms is not yet more than 2000";
  EXPECT_EQ(a.Tick(3001, none), kCmdHideBar);
  EXPECT_EQ(a.controlsHidden, 1);
  EXPECT_EQ(a.Tick(5000, none), 0) << "once";
  // Movement shows it, except right after a switch of views.
  EXPECT_EQ(a.Move(5100, 10, 10, 0), 0) << "the cursor did not move";
  EXPECT_EQ(a.Move(5100, 11, 10, 5050), 0) << "50 ms after a view switch";
  EXPECT_EQ(a.Move(5200, 12, 10, 5050), kCmdShowBar);
  EXPECT_EQ(a.controlsHidden, 0);
  // A mouse that keeps moving keeps the bar.
  for (uint64_t t = 5300; t < 9000; t += 500) {
    EXPECT_EQ(a.Move(t, int32_t(t / 100), 10, 0), 0);
    EXPECT_EQ(a.Tick(t + 50, none), 0) << t;
  }
  // Resting on the bar keeps it for good; the open menu and the menu bar hold it.
  FullScreenAutoHide::Inputs onBar;
  onBar.pointerOnBar = true;
  for (uint64_t t = 9000; t < 20000; t += 100) EXPECT_EQ(a.Tick(t, onBar), 0);
  FullScreenAutoHide::Inputs menu;
  menu.menuOpen = true;
  EXPECT_EQ(a.Tick(30000, menu), 0);
  menu.menuOpen = false;
  menu.fullScreenMenuShown = true;
  EXPECT_EQ(a.Tick(30000, menu), 0);
  EXPECT_EQ(a.Tick(30000, none), kCmdHideBar);
  // With the library view shown the bar goes at once, once.
  a.Start(40000, 0, 0);
  FullScreenAutoHide::Inputs library;
  library.libraryShown = true;
  EXPECT_EQ(a.Tick(40100, library), kCmdHideBar);
  EXPECT_EQ(a.Tick(40200, library), 0);
}

TEST(VideoWindow, FullScreenAutoHideOnTheManualClock) {
  qx::ManualClock clock;
  PlayerRig rig;
  CWndVideo& video = rig.view.VideoWindow();
  qxui::Point cursor{300, 200};
  video.pointer = [&] { return cursor; };
  std::vector<int> menuCalls;
  video.showFullScreenMenu = [&](int show) { menuCalls.push_back(show); };
  rig.settings.FullScreen = 1;
  video.StartAutoHide();
  TakePosted(rig);
  // Rest: after more than 2 s the bar is hidden (201), the cursor with it.
  clock.Advance(2000);
  EXPECT_EQ(TakePosted(rig), Posted{});
  clock.Advance(100);
  EXPECT_EQ(TakePosted(rig), (Posted{{kCmdHideBar, 0}}));
  EXPECT_EQ(video.AutoHide().controlsHidden, 1);
  // A movement shows them (200); on the top row the menu bar comes.
  cursor = {310, 0};
  qxuitest::MouseMove(video, QPoint(10, 0));
  EXPECT_EQ(menuCalls, (std::vector<int>{1}));
  Posted got;
  for (const auto& p : TakePosted(rig))
    if (p.first != kCmdRedraw) got.push_back(p);
  EXPECT_EQ(got, (Posted{{kCmdShowBar, 0}}));
  EXPECT_EQ(video.AutoHide().controlsHidden, 0);
  // Resting on the bar (its window rectangle, in screen coordinates) keeps it.
  const qxui::Rect bar = rig.view.ControlBar().WindowRect();
  cursor = {bar.left + 5, bar.bottom};
  clock.Advance(5000);
  got.clear();
  for (const auto& p : TakePosted(rig))
    if (p.first != kCmdRedraw) got.push_back(p);
  EXPECT_EQ(got, Posted{});
  // Leaving full screen stops the timer.
  rig.settings.FullScreen = 0;
  video.StopAutoHide();
  EXPECT_FALSE(video.HasTimer(CWndVideo::kAutoHideTimer));
}

TEST(ControlBarDrag, OneSeekPerTickAndABacklogDrainedOnTheManualClock) {
  REQUIRE_LONG_MOVIE(path);
  qx::ManualClock clock;
  PlayerRig rig;
  CWndControl& bar = rig.view.ControlBar();
  bar.duration = 60.0;
  const qxui::Size client = bar.ClientSize();
  const ControlBarLayout l = MakeControlBarLayout(bar.Metrics(), 1.0, client.cx, client.cy);
  const int y = l.m.seekTop + l.m.seekThickness / 2;
  auto at = [&](double t) { return QPoint(l.m.seekLeft + static_cast<int>(l.SeekLength() * t / 60.0), y); };
  TakePosted(rig);
  // Press on the bar: 401 at once; moves between ticks post one 401 a tick,
  // with the knob's last place.
  qxuitest::MousePress(bar, at(10));
  const Posted first = TakePosted(rig);
  ASSERT_EQ(first.size(), 1u);
  EXPECT_EQ(first[0].first, kCmdSeek);
  EXPECT_EQ(bar.drag.load(), 1);
  for (int tick = 0; tick < 3; ++tick) {
    qxuitest::MouseMove(bar, at(20 + tick * 10), Qt::LeftButton);
    qxuitest::MouseMove(bar, at(25 + tick * 10), Qt::LeftButton);
    EXPECT_EQ(TakePosted(rig), Posted{}) << "nothing between ticks";
    clock.Advance(100);
    const Posted p = TakePosted(rig);
    ASSERT_EQ(p.size(), 1u) << tick;
    EXPECT_EQ(p[0].first, kCmdSeek);
    EXPECT_NEAR(p[0].second, bar.position.load(), 1e-9);
  }
  // The knob at rest: no tick posts.
  clock.Advance(300);
  EXPECT_EQ(TakePosted(rig), Posted{});
  // A slow source: five records wait, a barrier among them. The next tick
  // drops them all (the barrier is released) and posts the knob's place.
  qx::Event barrier(qx::kManualReset);
  rig.worker.PostDouble(kCmdSeek, 1);
  rig.worker.PostBarrier(&barrier);
  rig.worker.PostDouble(kCmdSeek, 2);
  rig.worker.PostDouble(kCmdSeek, 3);
  rig.worker.PostDouble(kCmdSeek, 4);
  qxuitest::MouseMove(bar, at(50), Qt::LeftButton);
  clock.Advance(100);
  EXPECT_TRUE(barrier.Wait(0)) << "the dropped barrier's waiter is released";
  const Posted drained = TakePosted(rig);
  ASSERT_EQ(drained.size(), 1u);
  EXPECT_EQ(drained[0].first, kCmdSeek);
  EXPECT_NEAR(drained[0].second, bar.position.load(), 1e-9);
  // Four waiting are kept.
  for (int i = 0; i < 4; ++i) rig.worker.Post(kCmdRedraw);
  qxuitest::MouseMove(bar, at(40), Qt::LeftButton);
  clock.Advance(100);
  EXPECT_EQ(TakePosted(rig).size(), 5u);
  // Released where the last seek went: 402 with -1 (only the resume).
  qxuitest::MouseRelease(bar, at(40));
  EXPECT_EQ(TakePosted(rig), (Posted{{kCmdSeekEnd, -1}}));
  EXPECT_EQ(bar.drag.load(), 0);
  EXPECT_FALSE(bar.HasTimer(CWndControl::kKnobTimer));
  // The volume knob: 302 on the press, one a tick while it moves, one on the release.
  const int vy = l.m.volumeY + 1;
  qxuitest::MousePress(bar, QPoint(l.VolumeX() + l.m.volumeWidth / 4, vy));
  EXPECT_EQ(TakePosted(rig), (Posted{{kCmdVolume, 0}}));
  qxuitest::MouseMove(bar, QPoint(l.VolumeX() + l.m.volumeWidth / 2, vy), Qt::LeftButton);
  clock.Advance(100);
  EXPECT_EQ(TakePosted(rig), (Posted{{kCmdVolume, 0}}));
  clock.Advance(100);
  EXPECT_EQ(TakePosted(rig), Posted{});
  qxuitest::MouseRelease(bar, QPoint(l.VolumeX() + l.m.volumeWidth / 2, vy));
  EXPECT_EQ(TakePosted(rig), (Posted{{kCmdVolume, 0}}));
  EXPECT_NEAR(bar.volume.load(), 0.5, 0.05);
  // The play button is ignored while commands wait.
  const QPoint play(l.m.buttonX + l.m.buttonWidth / 2, l.m.buttonY + l.m.buttonHeight / 2);
  rig.worker.Post(kCmdRedraw);
  qxuitest::MouseClick(bar, play);
  EXPECT_EQ(TakePosted(rig), (Posted{{kCmdRedraw, 0}}));
  qxuitest::MouseClick(bar, play);
  EXPECT_EQ(TakePosted(rig), (Posted{{kCmdPlay, 0}}));
  // The speed texts: x1.0, faster and slower, only while they are shown.
  const int sy = l.m.speedBaseY - 6;
  const int sx = l.SpeedX();
  const QPoint speedText(sx + 2, sy), faster(sx + l.m.speedTextWidth + 2, sy),
      slower(sx + l.m.speedTextWidth + l.m.fasterWidth + 2, sy);
  for (const QPoint& q : {speedText, faster, slower}) qxuitest::MouseClick(bar, q);
  EXPECT_EQ(TakePosted(rig), Posted{}) << "no speed controls";
  bar.speedControlsShown = 1;
  for (const QPoint& q : {speedText, faster, slower}) qxuitest::MouseClick(bar, q);
  EXPECT_EQ(TakePosted(rig), (Posted{{kCmdSpeedNormal, 0}, {kCmdFaster, 0}, {kCmdSlower, 0}}));
  bar.speedControlsShown = 0;
  // Nothing open (duration 0): the play button, the bar and the knob do nothing.
  bar.duration = 0;
  qxuitest::MouseClick(bar, play);
  qxuitest::MouseClick(bar, at(0));
  qxuitest::MouseClick(bar, QPoint(l.m.seekLeft + 1, y));
  clock.Advance(200);
  EXPECT_EQ(TakePosted(rig), Posted{});
  EXPECT_EQ(bar.drag.load(), 0);
}

TEST(ControlBarDrawing, AtScaleOneAndAHalf) {
  // Scale 1.5: the bar 96 high, the play picture 72 x 72 at (15, 24), the
  // knob's idle grey at the track's start, the played part and the hovered
  // caps where the 1.5 layout puts them.
  PlayerRig rig;
  CWndControl& bar = rig.view.ControlBar();
  bar.Setup(1.5);
  const ControlBarMetrics& m = bar.Metrics();
  ASSERT_EQ(m.barHeight, 96);
  // The view lays the bar out again at its new height.
  rig.view.Move(qxui::Rect{40, 40, 1000, 600});
  ASSERT_TRUE(rig.WaitFor([&] { return bar.ClientSize().cy == 96 && bar.ClientSize().cx >= 900; }))
      << bar.ClientSize().cx << " x " << bar.ClientSize().cy;
  auto draw = [&] {
    qx::MutexLock lock(bar.drawMutex);
    bar.Redraw();
    return MakeControlBarLayout(m, 1.5, bar.ClientSize().cx, 96);
  };
  auto pixel = [&](int x, int y) { return playertest::PixelAt(bar.Picture(), x, y); };
  ControlBarLayout l = draw();
  EXPECT_EQ(pixel(l.m.seekLeft + 1, l.m.seekTop + 1), 0xE0E0E0u) << "idle knob";
  EXPECT_EQ(pixel(l.m.seekLeft + 30, l.m.seekTop + 3), 0x808080u) << "empty track";
  // Picture 328 fills the button's square and nothing left of it.
  ASSERT_EQ(m.buttonX, 15);
  ASSERT_EQ(m.buttonY, 24);
  ASSERT_EQ(m.buttonWidth, 72);
  EXPECT_NE(pixel(15 + 36, 24 + 36), pixel(13, 24 + 36)) << "the button's middle is drawn";
  bar.Picture().SavePng(qxuitest::ArtifactPath("player-view", "bar-scale-1.5-nothing-open.png"));
  // Half-way through a minute, playing, the knob hovered.
  bar.duration = 60;
  bar.position = 30;
  bar.playing = 1;
  qxuitest::MouseMove(bar, QPoint(l.KnobX(30, 60) + 2, l.m.seekTop + 1));
  EXPECT_EQ(bar.Hover(), kBarKnob);
  l = draw();
  const int kx = l.KnobX(30, 60);
  EXPECT_EQ(pixel(l.m.seekLeft + 3, l.m.seekTop + 3), 0x00C000u) << "played part";
  EXPECT_EQ(pixel(kx + 2, l.m.seekTop - l.m.knobOverhang), 0xE00000u) << "hovered cap";
  EXPECT_EQ(pixel(kx + 2, l.m.seekTop + 2), 0xFFFFFFu) << "knob body";
  EXPECT_EQ(pixel(kx + l.m.knobWidth + 3, l.m.seekTop + 3), 0x808080u) << "the track after the knob";
  bar.Picture().SavePng(qxuitest::ArtifactPath("player-view", "bar-scale-1.5-playing-knob-hovered.png"));
}

TEST(ControlBarDrawing, TheTitleKeepsItsDescenders) {
  // The file name's every pixel is on the bar: the band is 16 high at scale
  // 1, and the face's line is taller than that. (The name's start lies over
  // the play button's circle: only what lies right of it is compared.)
  const std::string title = "xxxxxxxxxxxxx gjpqy.mp4";
  PlayerRig rig;
  CWndControl& bar = rig.view.ControlBar();
  bar.Setup(1.0);
  bar.SetTitle(title);
  {
    qx::MutexLock lock(bar.drawMutex);
    bar.Redraw();
  }
  qxui::Canvas alone;
  ASSERT_TRUE(alone.Create(400, 40));
  alone.FillRect(0, 0, 400, 40, qxui::Rgb(0, 0, 0));
  qxui::FontSpec font;
  font.face = "MS UI Gothic";
  font.height = -bar.Metrics().fontHeight;
  font.antialias = false;
  alone.SetFont(font);
  alone.SetTextColor(qxui::Rgb(192, 192, 192));
  alone.DrawText(0, 0, title);
  // Text pixels in columns [from, to) above row rows.
  auto count = [](const qxui::Canvas& c, int from, int to, int rows) {
    int n = 0;
    for (int y = 0; y < rows; ++y)
      for (int x = from; x < to; ++x) n += playertest::PixelAt(c, x, y) == 0xC0C0C0u;
    return n;
  };
  const int want = count(alone, 70, 390, 40);
  ASSERT_GT(want, 20);
  ASSERT_GE(bar.Picture().Width(), 400);
  // Above the seek bar (the time text below it has the title's colour); the
  // bar draws the title 10 pixels in.
  EXPECT_EQ(count(bar.Picture(), 80, 400, bar.Metrics().seekTop), want);
  bar.Picture().SavePng(qxuitest::ArtifactPath("player-view", "bar-title-descenders.png"));
}

TEST(VideoWindow, TwoFingerTapOpensTheMenuFromItsTimer) {
  qxui::PromptScript prompts;
  prompts.AnswerMenu(kCmdMenuPlayPause);
  PlayerRig rig;
  CWndVideo& video = rig.view.VideoWindow();
  qxuitest::TwoFingerTap(video, QPoint(100, 100), QPoint(140, 100));
  ASSERT_TRUE(rig.WaitFor([&] { return prompts.Count(qxui::PromptKind::Menu) == 1; }));
  EXPECT_FALSE(video.HasTimer(CWndVideo::kTapMenuTimer));
  EXPECT_EQ(TakePosted(rig), (Posted{{kCmdTogglePlay, 0}}));
  EXPECT_EQ(video.menuOpen, 0);
}
