// The player on a desktop of two screens (96 DPI, and 144 DPI to its
// right): a window saved on the second screen goes back there, full screen
// covers that screen and gives back the exact rectangle, and the control
// bar takes the second screen's scale.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "player/ui/library/file_selector.h"
#include "player/ui/player_app.h"
#include "player/ui/view/player_view.h"
#include "tests/ui/support/program_harness.h"
#include "ui/screens.h"

using namespace qx::player;

namespace {

std::string ConfPath(const qxuitest::ProgramHarness& h) {
  return h.HomeFile("Documents/Dreampaintbox/QXVPlayer/QXVPlayerConf.bin");
}

void WriteConf(const qxuitest::ProgramHarness& h, const PlayerSettings& s) {
  uint8_t bytes[kPlayerSettingsBytes];
  EncodePlayerSettings(s, bytes);
  std::filesystem::create_directories(std::filesystem::path(ConfPath(h)).parent_path());
  std::ofstream(ConfPath(h), std::ios::binary).write(reinterpret_cast<const char*>(bytes), sizeof bytes);
}

}  // namespace

TEST(PlayerScreens, SecondScreenPlacementFullScreenAndScale) {
  const std::vector<qxui::MonitorInfo> screens = qxui::Monitors();
  ASSERT_EQ(screens.size(), 2u);
  const qxui::Rect second = screens[1].rect;
  qxuitest::ProgramHarness h("player");
  PlayerSettings s = DefaultPlayerSettings(1280, 800);
  s.WindowX = second.left + 120;
  s.WindowY = 100;
  s.WindowWidth = 640;
  s.WindowHeight = 480;
  WriteConf(h, s);
  ASSERT_TRUE(h.Start(std::make_unique<CQXVPlayerWApp>()));
  CQXVPlayerWApp& app = h.App<CQXVPlayerWApp>();
  qxui::FrameWindow& f = *app.MainFrame();
  EXPECT_GE(app.mainWindow.secondaryMonitor, 1) << "the saved centre lies off the primary screen";
  ASSERT_TRUE(h.RunUntil([&] { return f.IsVisible() && f.WindowRect().left == second.left + 120; }));
  // The second screen's 144 DPI reaches the bar.
  ASSERT_TRUE(h.RunUntil([&] { return app.mainWindow.displayScale == 1.5; }));
  const ControlBarMetrics m = app.View()->ControlBar().Metrics();
  EXPECT_EQ(m.barHeight, 96);
  EXPECT_EQ(m.buttonWidth, 72);
  EXPECT_EQ(m.buttonX, 15);
  EXPECT_EQ(m.buttonY, 24);
  EXPECT_EQ(app.thumbWidth, 192);

  const qxui::Rect before = f.WindowRect();
  app.SetFullScreen(1);
  ASSERT_TRUE(h.RunUntil([&] { return f.WindowRect() == second; }));
  EXPECT_FALSE(f.IsMenuBarShown());
  h.Screenshot(f, "full-screen-second-screen");
  app.SetFullScreen(0);
  ASSERT_TRUE(h.RunUntil([&] { return f.WindowRect() == before; }));
  EXPECT_TRUE(f.IsMenuBarShown());
  EXPECT_EQ(h.Close(), 0);
}

// The file selector of a main window near the bottom of the second screen
// (the selector's centre still on it) ends at that screen's bottom, at that
// screen's scale, not at the primary screen's.
TEST(PlayerScreens, FileSelectorStaysOnTheSecondScreen) {
  const std::vector<qxui::MonitorInfo> screens = qxui::Monitors();
  ASSERT_EQ(screens.size(), 2u);
  const qxui::Rect second = screens[1].rect;
  qxuitest::ProgramHarness h("player/library");
  PlayerSettings s = DefaultPlayerSettings(1280, 800);
  s.WindowX = second.left + 100;
  s.WindowY = second.bottom - 500;
  s.WindowWidth = 640;
  s.WindowHeight = 300;
  WriteConf(h, s);
  ASSERT_TRUE(h.Start(std::make_unique<CQXVPlayerWApp>()));
  CQXVPlayerWApp& app = h.App<CQXVPlayerWApp>();
  qxui::FrameWindow& f = *app.MainFrame();
  ASSERT_TRUE(h.RunUntil([&] { return f.IsVisible() && app.mainWindow.displayScale == 1.5; }));
  ASSERT_TRUE(h.Command(kCmdMenuFileSelector));
  ASSERT_NE(app.FileSelector(), nullptr);
  const qxui::Rect r = app.FileSelector()->WindowRect(), m = f.WindowRect();
  const int height = int(kFileSelectorHeight * 1.5);
  // Within the 2 pixels of frame the window system may draw around it.
  EXPECT_NEAR(r.left, m.left, 2);
  EXPECT_NEAR(r.right, m.right, 2);
  EXPECT_NEAR(r.top, second.bottom - height, 2);
  EXPECT_NEAR(r.bottom, second.bottom, 2);
  EXPECT_EQ(h.Close(), 0);
}
