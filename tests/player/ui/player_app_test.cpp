// The player program in process, offscreen: the menu, the settings of one run
// restored by the next, placement, continuous play, resume and the window
// commands.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>

#include <sys/inotify.h>
#include <unistd.h>

#include <QApplication>
#include <QKeyEvent>
#include <QWidget>
#include <QWindow>

#include "common/ui/about_dlg.h"
#include "platform/manual_clock.h"
#include "platform/seek_preview.h"
#include "player/ui/view/bar_layout.h"
#include "tests/engine/media/qxv/qxv_test_util.h"
#include "tests/player/ui/player_fixture.h"
#include "tests/support/clock_steps.h"
#include "tests/ui/support/inject.h"
#include "tests/ui/support/program_icon_check.h"
#include "ui/qt_bridge.h"

using namespace qx::player;
using namespace playertest;

TEST(PlayerApp, MenuOpenPostsCloseOpenPlayAndTogglesCheck) {
  const std::string movie = ToneMovie();
  if (movie.empty()) QX_SKIP_WITHOUT_TOOL("ffmpeg");
  Player p;
  ASSERT_TRUE(p.Start());
  EXPECT_TRUE(p.h.State(kCmdFileOpen).enabled);
  EXPECT_FALSE(p.h.State(kCmdFileClose).enabled) << "nothing open";
  EXPECT_FALSE(p.h.State(32782).enabled) << "file information comes later";
  p.h.Prompts().AnswerPath(movie);
  ASSERT_TRUE(p.h.Command(kCmdFileOpen));
  ASSERT_TRUE(p.Settle());
  EXPECT_TRUE(p.View().HasCurrentItem());
  EXPECT_EQ(p.View().ControlBar().playing.load(), 1);
  EXPECT_TRUE(p.h.State(kCmdFileClose).enabled);
  for (int id : {kCmdAutoVolume, kCmdPseudoStereo}) {
    EXPECT_EQ(p.h.State(id).checked, 0);
    ASSERT_TRUE(p.h.Command(id));
    EXPECT_EQ(p.h.State(id).checked, 1);
  }
  EXPECT_EQ(p.App().live.AutoVolume.load(), 1);
  EXPECT_EQ(p.App().live.PseudoStereoOn.load(), 1);
  p.h.SaveMenuScreenshot(*p.App().MainFrame()->GetMenu().SubMenu(0), "menu-file");
  ASSERT_TRUE(p.h.Command(kCmdFileClose));
  ASSERT_TRUE(p.Settle());
  EXPECT_FALSE(p.View().HasCurrentItem());
  EXPECT_EQ(p.h.Close(), 0);
}

namespace {

// A key as the window system delivers it: to the top-level window, which
// hands it to the widget with the keyboard focus (else keeps it).
void WindowKey(qxui::Window& top, int key, const QString& text = QString()) {
  QWidget* w = qxui::WidgetOf(top);
  if (!w->windowHandle()) w->winId();
  QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier, text);
  QApplication::sendEvent(w->windowHandle(), &press);
  QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier, text);
  QApplication::sendEvent(w->windowHandle(), &release);
}

}  // namespace

TEST(PlayerApp, KeysReachTheViewThroughTheWindowSystem) {
  // The view has the keyboard once a movie plays; keys that reach the frame
  // (nothing focused) go to the view too; the video window's menu commands
  // also come through the frame. The file chooser starts in the movie's
  // folder.
  const std::string movie = ToneMovie();
  if (movie.empty()) QX_SKIP_WITHOUT_TOOL("ffmpeg");
  Player p;
  ASSERT_TRUE(p.Start({movie}));
  CQXVPlayerWApp& app = p.App();
  CWndControl& bar = p.View().ControlBar();
  qxui::Window& frame = *app.MainFrame();
  ASSERT_TRUE(p.h.RunUntil([&] { return bar.playing.load() == 1; }));
  ASSERT_TRUE(p.h.RunUntil([&] {
    return QApplication::focusWidget() == qxui::WidgetOf(p.View()) || qxui::WidgetOf(p.View())->hasFocus() ||
           qxui::WidgetOf(frame)->focusWidget() == qxui::WidgetOf(p.View());
  }));
  WindowKey(frame, Qt::Key_Space, " ");
  ASSERT_TRUE(p.Settle());
  EXPECT_TRUE(p.h.RunUntil([&] { return bar.playing.load() == 0; })) << "Space pauses";
  WindowKey(frame, Qt::Key_F, "f");
  ASSERT_TRUE(p.Settle());
  EXPECT_TRUE(p.h.RunUntil([&] { return app.store.player.FullScreen == 1; })) << "F enters full screen";
  WindowKey(frame, Qt::Key_Escape);
  ASSERT_TRUE(p.Settle());
  EXPECT_TRUE(p.h.RunUntil([&] { return app.store.player.FullScreen == 0; })) << "Escape leaves it";
  // Nothing focused: the frame gets the key and hands it on.
  qxui::WidgetOf(p.View())->clearFocus();
  qxui::WidgetOf(frame)->setFocus();
  WindowKey(frame, Qt::Key_Space, " ");
  ASSERT_TRUE(p.Settle());
  EXPECT_TRUE(p.h.RunUntil([&] { return bar.playing.load() == 1; })) << "Space through the frame plays";
  // Command 32807 given to the main window.
  ASSERT_TRUE(p.h.Command(kCmdMenuFullScreen));
  ASSERT_TRUE(p.Settle());
  EXPECT_TRUE(p.h.RunUntil([&] { return app.store.player.FullScreen == 1; })) << "32807 enters full screen";
  ASSERT_TRUE(p.h.Command(kCmdMenuFullScreen));
  ASSERT_TRUE(p.Settle());
  EXPECT_TRUE(p.h.RunUntil([&] { return app.store.player.FullScreen == 0; })) << "32807 leaves it";
  EXPECT_EQ(app.movieFolder, std::filesystem::path(movie).parent_path().string());
  EXPECT_EQ(p.h.Close(), 0);
}

TEST(PlayerApp, SettingsOfOneRunComeBackInTheNext) {
  const std::string movie = ToneMovie();
  if (movie.empty()) QX_SKIP_WITHOUT_TOOL("ffmpeg");
  std::string saved;
  qxui::Rect before{};
  {
    Player p;
    ASSERT_TRUE(p.Start({movie}));
    ASSERT_TRUE(p.Settle());
    CQXVPlayerWApp& app = p.App();
    app.worker.Post(kCmdFaster);
    app.worker.Post(kCmdMuteOn);
    app.worker.Post(kCmdMenuHide);
    app.worker.Post(kCmdBarOff);
    ASSERT_TRUE(p.Settle());
    ASSERT_TRUE(p.h.RunUntil([&] { return app.MainFrame()->Text() == "tone.mp4"; }))
        << "without the bar the title is the file's name";
    ASSERT_TRUE(p.h.Command(kCmdAutoVolume));
    app.store.player.ResumeMode = 1;
    before = app.MainFrame()->WindowRect();
    app.worker.Post(kCmdFullScreenOn);
    ASSERT_TRUE(p.Settle());
    p.h.RunPosted();
    p.h.Screenshot(*app.MainFrame(), "full-screen-menu-hidden");
    EXPECT_EQ(p.h.Close(), 0);
    std::ifstream in(ConfPath(p.h), std::ios::binary);
    saved.assign(std::istreambuf_iterator<char>(in), {});
  }
  ASSERT_EQ(saved.size(), kPlayerSettingsBytes);
  Player q;
  std::filesystem::create_directories(std::filesystem::path(ConfPath(q.h)).parent_path());
  std::ofstream(ConfPath(q.h), std::ios::binary) << saved;
  ASSERT_TRUE(q.Start());
  CQXVPlayerWApp& app2 = q.App();
  const PlayerSettings& s = app2.store.player;
  EXPECT_EQ(s.FullScreen, 1);
  EXPECT_EQ(s.MenuShown, 0);
  EXPECT_EQ(s.ControlsShown, 0);
  EXPECT_EQ(s.AutoVolume, 1);
  EXPECT_EQ(app2.live.SpeedIndex.load(), 4);
  EXPECT_EQ(app2.live.Mute.load(), 1);
  EXPECT_EQ(app2.View()->ControlBar().mute.load(), 1);
  EXPECT_EQ(s.WindowX, before.left);
  EXPECT_EQ(s.WindowWidth, before.Width()) << "closing in full screen keeps the rectangle from before";
  EXPECT_EQ(s.WindowHeight, before.Height());
  EXPECT_FALSE(app2.MainFrame()->IsMenuBarShown());
  // The resumed movie opens again (ResumeMode 1).
  ASSERT_TRUE(q.Settle());
  EXPECT_TRUE(app2.View()->HasCurrentItem());
  EXPECT_EQ(q.h.Close(), 0);
}

TEST(PlayerApp, PlacementKeepsTheWindowOnAMonitor) {
  qx::MonitorTable table;
  const qx::MonitorRect screens[] = {{0, 0, 1920, 1080}, {1920, 0, 3840, 1080}};
  table.Fill(screens, 2, 0);
  auto on = [](int32_t x, int32_t y, int32_t w, const void* t) {
    return static_cast<const qx::MonitorTable*>(t)->IsOnAnyMonitor(x, y, w);
  };
  struct Case {
    int32_t flag, x, y, w, h;
    qxui::Rect expected;
  } cases[] = {
      {0, 100, 100, 640, 480, {100, 100, 740, 580}},
      {0, -300, 50, 640, 480, {-300, 50, 340, 530}},  // half off: the top-right corner is on
      {0, 5000, 5000, 640, 480, {0, 0, 640, 480}},    // nowhere
      {0, 100, -100, 640, 480, {0, 0, 640, 480}},     // above every monitor
      {0, 2000, 100, 640, 480, {2000, 100, 2640, 580}},
      {1, 2000, 100, 640, 480, {0, 0, 1, 1}},  // moved after creation
  };
  for (const Case& c : cases)
    EXPECT_EQ(CMainFrame::PlacementFor(c.flag, c.x, c.y, c.w, c.h, on, &table), c.expected) << c.x << "," << c.y;
}

TEST(PlayerApp, LinkDisplayNames) {
  EXPECT_EQ(MakeLinkDisplayName("a.mp4", false), "a.mp4");
  EXPECT_EQ(MakeLinkDisplayName("a.mp4.qxlnk", true), "<a.mp4>");
  EXPECT_EQ(MakeLinkDisplayName(".qxlnk", true), "<.qxlnk>");
  EXPECT_EQ(MakeLinkDisplayName("film", true), "<film>");
}

TEST(PlayerApp, SavedPlacementIsBroughtIntoRange) {
  struct Case {
    int32_t x, y, w, h, ex, ey, ew, eh;
  } cases[] = {
      {100, 50, 640, 480, 100, 50, 640, 480},
      {INT32_MAX, INT32_MIN, INT32_MAX, INT32_MIN, 65536, -65536, 16384, 120},
      {-5, -5, 0, -1, -5, -5, 160, 120},
  };
  for (const Case& c : cases) {
    PlayerSettings s;
    s.WindowX = c.x, s.WindowY = c.y, s.WindowWidth = c.w, s.WindowHeight = c.h;
    CheckWindowPlacement(&s);
    EXPECT_EQ((std::vector<int32_t>{s.WindowX, s.WindowY, s.WindowWidth, s.WindowHeight}),
              (std::vector<int32_t>{c.ex, c.ey, c.ew, c.eh}));
  }
  // A start from a record placed far off every screen opens on one.
  Player p;
  PlayerSettings s = DefaultPlayerSettings(800, 800);
  s.WindowX = INT32_MAX;
  s.WindowY = 7;
  s.WindowWidth = INT32_MAX;
  WriteConf(p.h, s);
  ASSERT_TRUE(p.Start());
  const qxui::Rect r = p.App().MainFrame()->WindowRect();
  EXPECT_LT(r.left, 800);
  EXPECT_LT(r.top, 800);
  EXPECT_EQ(p.h.Close(), 0);
}

TEST(PlayerApp, MenuToggledTwiceKeepsTheClientSize) {
  Player p;
  ASSERT_TRUE(p.Start());
  qxui::FrameWindow& f = *p.App().MainFrame();
  ASSERT_TRUE(p.h.RunUntil([&] { return f.IsVisible(); }));
  const qxui::Size before = f.ClientSize();
  p.App().ToggleMenu();
  EXPECT_FALSE(f.IsMenuBarShown());
  EXPECT_EQ(p.App().store.player.MenuShown, 0);
  p.h.RunPosted();
  p.h.Screenshot(f, "menu-hidden");
  p.App().ToggleMenu();
  EXPECT_TRUE(f.IsMenuBarShown());
  p.h.RunUntil([&] { return f.ClientSize().cx == before.cx && f.ClientSize().cy == before.cy; });
  EXPECT_EQ(f.ClientSize().cx, before.cx);
  EXPECT_EQ(f.ClientSize().cy, before.cy);
  EXPECT_EQ(p.h.Close(), 0);
}

TEST(PlayerApp, AnUnwritableSettingsFolderIsReportedAtTheFirstStart) {
  Player p;
  // A file where the settings folder belongs: nothing can be written there.
  const std::string folder = std::filesystem::path(ConfPath(p.h)).parent_path().string();
  std::filesystem::create_directories(std::filesystem::path(folder).parent_path());
  std::ofstream(folder) << "in the way";
  p.h.Prompts().AnswerMessageBox(qxui::kIdOk);
  ASSERT_TRUE(p.Start());
  const auto records = p.h.Prompts().Records();
  ASSERT_FALSE(records.empty());
  EXPECT_EQ(records[0].text.rfind("現在の環境では以下への設定保存が行えません。", 0), 0u) << records[0].text;
  EXPECT_EQ(p.h.Close(), 0);
}

TEST(PlayerApp, ContinuousPlayStepsThroughTheFolder) {
  if (!avtest::HaveFfmpeg()) QX_SKIP_WITHOUT_TOOL("ffmpeg");
  const std::string dir = MovieFolder({"a.mp4", "b.mp4", "c.mp4"}, 1.0);
  ASSERT_FALSE(dir.empty());
  Player p;
  PlayerSettings s = DefaultPlayerSettings(800, 800);
  s.LibraryPath = dir;
  s.LibraryContinuousPlay = 1;
  WriteConf(p.h, s);
  ASSERT_TRUE(p.Start());
  CQXVPlayerWApp& app = p.App();
  ASSERT_EQ(app.Folder().Count(), 3);
  CWndControl& bar = p.View().ControlBar();
  auto item = std::make_unique<CLibItem>();
  item->SetPath(dir + "/a.mp4");
  app.worker.PostItem(kCmdOpen, std::move(item));
  app.worker.PostInt(kCmdPlayEntry, 0);
  ASSERT_TRUE(p.Settle());
  EXPECT_EQ(bar.Title(), "a.mp4 (1/3)");
  EXPECT_EQ(app.live.ContinuousPlayActive.load(), 1);
  // 1302 and 1303 post 407, 400 and 404: two barriers see them through.
  struct Step {
    int32_t code;
    const char* title;
  } steps[] = {{kCmdNextFile, "b.mp4 (2/3)"},     {kCmdPreviousFile, "a.mp4 (1/3)"},
               {kCmdPreviousFile, "a.mp4 (1/3)"},  // the first replays
               {kCmdNextFile, "b.mp4 (2/3)"},     {kCmdNextFile, "c.mp4 (3/3)"},
               {kCmdNextFile, "c.mp4 (3/3)"}};  // the last replays
  for (const Step& st : steps) {
    app.worker.Post(st.code);
    ASSERT_TRUE(p.Settle());
    ASSERT_TRUE(p.Settle());
    EXPECT_EQ(bar.Title(), st.title) << st.code;
  }
  // Back to the first: the end of each file plays the next, the last stops.
  app.worker.Post(kCmdPreviousFile);
  app.worker.Post(kCmdPreviousFile);
  ASSERT_TRUE(p.h.RunUntil([&] { return bar.Title() == "b.mp4 (2/3)"; }));
  ASSERT_TRUE(p.h.RunUntil([&] { return bar.Title() == "c.mp4 (3/3)"; }));
  ASSERT_TRUE(p.h.RunUntil([&] { return bar.playing.load() == 0; }));
  EXPECT_EQ(app.live.ContinuousPlayActive.load(), 0);
  EXPECT_EQ(p.h.Close(), 0);
}

// A pipe or a socket in the library folder is no movie: the program starts,
// lists the movies beside them and plays one, never waiting on the pipe.
TEST(PlayerApp, PipesAndSocketsInTheLibraryFolderAreSkipped) {
  if (!avtest::HaveFfmpeg()) QX_SKIP_WITHOUT_TOOL("ffmpeg");
  const std::string dir = MovieFolder({"a.mp4", "b.mp4"}, 1.0);
  ASSERT_FALSE(dir.empty());
  const std::vector<std::string> special = qxtest::MakeSpecialFiles(dir, "c", ".mp4");
  Player p;
  PlayerSettings s = DefaultPlayerSettings(800, 800);
  s.LibraryPath = dir;
  WriteConf(p.h, s);
  const bool returned = qxtest::ReturnsWithoutPipeWriter(special, [&] {
    ASSERT_TRUE(p.Start());
    EXPECT_EQ(p.App().Folder().Count(), 2);
    for (const std::string& path : special) {
      auto item = std::make_unique<CLibItem>();
      item->SetPath(path);
      EXPECT_EQ(item->GetSize(), 0u) << path;
      EXPECT_EQ(item->OpenRead(), 0) << path;
    }
    auto item = std::make_unique<CLibItem>();
    item->SetPath(dir + "/b.mp4");
    p.App().worker.PostItem(kCmdOpen, std::move(item));
    ASSERT_TRUE(p.Settle());
    EXPECT_EQ(p.View().ControlBar().Title(), "b.mp4");
    EXPECT_EQ(p.h.Close(), 0);
  });
  EXPECT_TRUE(returned) << "the program waited on a pipe";
}

TEST(PlayerApp, WithoutLibraryContinuousPlayTheEndOnlyStops) {
  if (!avtest::HaveFfmpeg()) QX_SKIP_WITHOUT_TOOL("ffmpeg");
  const std::string dir = MovieFolder({"a.mp4", "b.mp4"}, 1.0);
  ASSERT_FALSE(dir.empty());
  Player p;
  PlayerSettings s = DefaultPlayerSettings(800, 800);
  s.LibraryPath = dir;
  WriteConf(p.h, s);
  ASSERT_TRUE(p.Start());
  CQXVPlayerWApp& app = p.App();
  auto item = std::make_unique<CLibItem>();
  item->SetPath(dir + "/a.mp4");
  app.worker.PostItem(kCmdOpen, std::move(item));
  app.worker.PostInt(kCmdPlayEntry, 0);
  ASSERT_TRUE(p.Settle());
  EXPECT_EQ(app.live.ContinuousPlayActive.load(), 0);
  CWndControl& bar = p.View().ControlBar();
  ASSERT_TRUE(p.h.RunUntil([&] { return bar.playing.load() == 0; }));
  ASSERT_TRUE(p.Settle());
  EXPECT_EQ(bar.Title(), "a.mp4");
  EXPECT_EQ(p.h.Close(), 0);
}

namespace {

// ffprobe's container duration and the first video stream's frame rate
// (0 without video).
bool Probe(const std::string& path, double* seconds, double* fps) {
  std::string out;
  if (qxtest::RunCommand("ffprobe -v error -show_entries format=duration -of csv=p=0 '" + path + "'", &out) != 0)
    return false;
  *seconds = std::atof(out.c_str());
  out.clear();
  qxtest::RunCommand(
      "ffprobe -v error -select_streams v:0 -show_entries stream=r_frame_rate -of csv=p=0 '" + path + "'", &out);
  int num = 0, den = 0;
  *fps = std::sscanf(out.c_str(), "%d/%d", &num, &den) == 2 && den > 0 ? double(num) / den : 0;
  return *seconds > 0;
}

}  // namespace

TEST(PlayerApp, MoviesOfEachFormatPlay) {
  if (!avtest::HaveFfmpeg()) QX_SKIP_WITHOUT_TOOL("ffmpeg");
  qxtest::ScratchDir dir("player-formats");
  qxvtest::TestMovie m;
  m.codec = 6;
  m.w = 64;
  m.h = 48;
  m.frames = 45;
  m.fps = 30;
  m.audioRate = 44100;
  const std::string qxv = dir.path() + "/movie.qxv";
  ASSERT_TRUE(qxvtest::WriteTestMovie(qxv, m));
  // The QXV movie plays through the library reader and keeps the speed the
  // settings gave; a slot with a real picture plays at x1.0. The first is
  // the start file, the others are opened as the menu does (408, 400, 403).
  struct Case {
    std::string file;
    bool keepsSpeed;
  } cases[] = {{qxv, true},
               {avtest::Shared().Get("counter.mkv"), false},
               {avtest::Shared().Get("counter.avi"), false},
               {avtest::Shared().Get("counter.wmv"), false},
               {avtest::Shared().Get("counter.webm"), false},
               {avtest::Shared().Get("offset.ts"), false},
               {qxv, true}};
  Player p;
  PlayerSettings s = DefaultPlayerSettings(800, 800);
  s.SpeedIndex = 5;
  WriteConf(p.h, s);
  ASSERT_TRUE(p.Start({qxv}));
  CQXVPlayerWApp& app = p.App();
  CWndControl& bar = p.View().ControlBar();
  bool first = true;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    ASSERT_FALSE(c.file.empty());
    double seconds = 0, fps = 0;
    ASSERT_TRUE(Probe(c.file, &seconds, &fps));
    if (!first) {
      // Stopped first, so that the end of the last file (405, which posts
      // 407) cannot come after the next one starts.
      app.worker.Post(kCmdPause);
      ASSERT_TRUE(p.Settle());
      ASSERT_TRUE(p.Settle());
      app.live.SpeedIndex = 5;
      bar.speed = kSpeedTable[5];
      auto item = std::make_unique<CLibItem>();
      item->SetPath(c.file);
      app.worker.Post(kCmdClose);
      app.worker.PostItem(kCmdOpen, std::move(item));
      app.worker.Post(kCmdPlayNew);
    }
    first = false;
    ASSERT_TRUE(p.Settle());
    EXPECT_NEAR(bar.duration.load(), seconds, 1 / fps);
    EXPECT_EQ(bar.speedControlsShown.load(), c.keepsSpeed ? 1 : 0);
    EXPECT_EQ(app.live.SpeedIndex.load(), c.keepsSpeed ? 5 : kNormalSpeedIndex);
    EXPECT_DOUBLE_EQ(bar.speed.load(), c.keepsSpeed ? kSpeedTable[5] : 1.0);
    // Pictures and sound of this file (each open makes a new sound device).
    const uint64_t frames = p.View().PresentedFrames();
    FakeAudioSink* sink = p.played.load();
    const size_t bytes = sink ? sink->PlayedBytes().size() : 0;
    ASSERT_TRUE(p.h.RunUntil(
        [&] {
          FakeAudioSink* now = p.played.load();
          const size_t played = now ? now->PlayedBytes().size() : 0;
          return p.View().PresentedFrames() > frames + 3 && played > (now == sink ? bytes : 0) + 8192;
        },
        10000))
        << p.View().PresentedFrames() - frames << " frames, sink " << (p.played.load() == sink) << " "
        << (p.played.load() ? p.played.load()->PlayedBytes().size() : 0) << " bytes, state " << p.View().State()
        << " playing " << bar.playing.load();
  }
  EXPECT_EQ(p.h.Close(), 0);
}

// The times a folder's info file is put in place (written beside it and
// moved there, or written where it is) while fn runs.
int InfoFileWrites(const std::string& dir, const std::function<void()>& fn) {
  const int fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (fd < 0 || inotify_add_watch(fd, dir.c_str(), IN_MOVED_TO | IN_CLOSE_WRITE) < 0) {
    ADD_FAILURE() << "cannot watch " << dir;
    if (fd >= 0) close(fd);
    fn();
    return -1;
  }
  fn();
  int writes = 0;
  alignas(inotify_event) char buffer[8192];
  for (ssize_t n; (n = read(fd, buffer, sizeof buffer)) > 0;)
    for (ssize_t at = 0; at + ssize_t(sizeof(inotify_event)) <= n;) {
      const auto* e = reinterpret_cast<const inotify_event*>(buffer + at);
      if (e->len > 0 && std::string(e->name) == CLibFolder::kInfoFileName) ++writes;
      at += ssize_t(sizeof(inotify_event)) + e->len;
    }
  close(fd);
  return writes;
}

TEST(PlayerApp, PerFileSettingsComeFromTheEntryAndGoBackAtClose) {
  if (!avtest::HaveFfmpeg()) QX_SKIP_WITHOUT_TOOL("ffmpeg");
  const std::string dir = MovieFolder({"a.mp4", "b.mp4"}, 2.0);
  const std::string elsewhere = MovieFolder({"b.mp4"}, 2.0);
  ASSERT_FALSE(dir.empty());
  ASSERT_FALSE(elsewhere.empty());
  // The open file, whether 404 plays entry b, and whether b's settings are
  // taken at 404 and given back at the close.
  struct Case {
    int32_t perFile;
    std::string file;
    bool playEntry;
    bool taken;
  } cases[] = {
      {1, dir + "/b.mp4", true, true},
      {0, dir + "/b.mp4", true, false},         // off
      {1, elsewhere + "/b.mp4", false, false},  // a file of the same name elsewhere leaves the entry
  };
  for (const Case& c : cases) {
    Player p;
    PlayerSettings s = DefaultPlayerSettings(800, 800);
    s.LibraryPath = dir;
    s.PerFileSettings = c.perFile;
    s.ResumeMode = 2;
    WriteConf(p.h, s);
    ASSERT_TRUE(p.Start());
    CQXVPlayerWApp& app = p.App();
    ASSERT_EQ(app.Folder().Count(), 2);
    CLibEntry& b = *app.Folder().entries[1];
    b.volumePercent = 40;
    b.mute = 1;
    b.autoVolume = 1;
    b.equaliserPreset = "ロック";
    auto item = std::make_unique<CLibItem>();
    item->SetPath(c.file);
    app.worker.PostItem(kCmdOpen, std::move(item));
    if (c.playEntry)
      app.worker.PostInt(kCmdPlayEntry, 1);
    else
      app.worker.Post(kCmdPlay);
    ASSERT_TRUE(p.Settle());
    CWndControl& bar = p.View().ControlBar();
    EXPECT_DOUBLE_EQ(bar.volume.load(), c.taken ? 0.4 : 1.0) << c.file << " " << c.perFile;
    EXPECT_EQ(bar.mute.load(), c.taken ? 1 : 0);
    EXPECT_EQ(app.live.AutoVolume.load(), c.taken ? 1 : 0);
    EXPECT_EQ(app.Settings().EqualiserPreset == "ロック", c.taken);
    // The user changes the volume and unmutes; the close keeps it for b.
    bar.volume = 0.7;
    app.worker.Post(kCmdVolume);
    app.worker.Post(kCmdMuteOff);
    ASSERT_TRUE(p.Settle());
    // Written once at the close, where the file's settings go back.
    int closed = -1;
    EXPECT_EQ(InfoFileWrites(dir, [&] { closed = p.h.Close(); }), c.taken ? 1 : 0) << c.file << " " << c.perFile;
    EXPECT_EQ(closed, 0);
    EXPECT_EQ(b.volumePercent, c.taken ? 70 : 40) << c.file << " " << c.perFile;
    EXPECT_EQ(b.mute, c.taken ? 0 : 1);
    if (c.taken) {
      // Given back into the folder's info file: there at the next start.
      CLibFolder again;
      again.Open(dir);
      ASSERT_EQ(again.Count(), 2);
      EXPECT_EQ(again.entries[1]->volumePercent, 70);
      EXPECT_EQ(again.entries[1]->equaliserPreset, "ロック");
    }
  }
}

TEST(PlayerApp, TheFolderInfoFileIsRewrittenAtStartAndKeepsTheResumePosition) {
  if (!avtest::HaveFfmpeg()) QX_SKIP_WITHOUT_TOOL("ffmpeg");
  const std::string dir = MovieFolder({"a.mp4", "gone.mp4"}, 2.0);
  ASSERT_FALSE(dir.empty());
  const std::string info = dir + "/" + CLibFolder::kInfoFileName;
  auto stored = [&info](CLibFolder* f) {
    std::ifstream in(info, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), {});
    return f->ParseInfoFile(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
  };
  // The info file names the movie, with a thumbnail and a resume time, and a
  // file deleted since.
  std::vector<uint8_t> thumbnail;
  {
    CLibFolder f;
    f.thumbBoxWidth = f.thumbBoxHeight = 128;
    f.Open(dir);
    ASSERT_EQ(f.Count(), 2);
    std::vector<uint8_t> picture(160 * 120 * 4, 200);
    f.SetEntryThumbnail(0, picture.data(), 160, 120);
    f.entries[0]->resumeTime = 1500;
    f.entries[1]->resumeTime = 700;
    f.SaveInfoFile();
    thumbnail = f.entries[0]->thumbnail->compressed;
    ASSERT_FALSE(thumbnail.empty());
  }
  std::filesystem::remove(dir + "/gone.mp4");
  Player p;
  PlayerSettings s = DefaultPlayerSettings(800, 800);
  s.LibraryPath = dir;
  s.ResumeMode = 2;
  WriteConf(p.h, s);
  ASSERT_TRUE(p.Start());
  {
    CLibFolder f;
    ASSERT_TRUE(stored(&f));
    ASSERT_EQ(f.Count(), 1);
    EXPECT_EQ(f.entries[0]->name, "a.mp4");
    EXPECT_EQ(f.entries[0]->resumeTime, 1500);
    ASSERT_NE(f.entries[0]->thumbnail, nullptr);
    EXPECT_EQ(f.entries[0]->thumbnail->compressed, thumbnail);
  }
  // 409 keeps the position as the entry's resume time, in the file too.
  CQXVPlayerWApp& app = p.App();
  auto item = std::make_unique<CLibItem>();
  item->SetPath(dir + "/a.mp4");
  app.worker.PostItem(kCmdOpen, std::move(item));
  app.worker.PostSeekPair(1.0);
  app.worker.PostInt(kCmdKeepAndClose, 0);
  ASSERT_TRUE(p.Settle());
  {
    CLibFolder f;
    ASSERT_TRUE(stored(&f));
    ASSERT_EQ(f.Count(), 1);
    EXPECT_NEAR(f.entries[0]->resumeTime, 1000, 100);
    EXPECT_EQ(f.entries[0]->thumbnail->compressed, thumbnail);
  }
  EXPECT_EQ(p.h.Close(), 0);
}

TEST(PlayerApp, ResumeDecisionAtCloseAndResumeAtTheNextStart) {
  const std::string movie = ToneMovie();
  if (movie.empty()) QX_SKIP_WITHOUT_TOOL("ffmpeg");
  struct Case {
    int32_t mode;
    int answer;  // to the question of mode 0
    bool resumes;
  } cases[] = {{0, qxui::kIdYes, true}, {0, qxui::kIdNo, false}, {1, 0, true}, {2, 0, false}};
  for (const Case& c : cases) {
    std::string saved;
    {
      Player p;
      PlayerSettings s = DefaultPlayerSettings(800, 800);
      s.ResumeMode = c.mode;
      WriteConf(p.h, s);
      if (c.mode == 0) p.h.Prompts().AnswerMessageBox(c.answer);
      ASSERT_TRUE(p.Start({movie}));
      ASSERT_TRUE(p.Settle());
      p.App().worker.Post(kCmdPause);
      p.App().worker.PostSeekPair(2.5);
      ASSERT_TRUE(p.Settle());
      EXPECT_EQ(p.h.Close(), 0);
      if (c.mode == 0) {
        const auto records = p.h.Prompts().Records();
        ASSERT_FALSE(records.empty());
        EXPECT_EQ(records.back().text, kAskResumeMessage);
      }
      std::ifstream in(ConfPath(p.h), std::ios::binary);
      saved.assign(std::istreambuf_iterator<char>(in), {});
    }
    PlayerSettings s;
    ASSERT_TRUE(DecodePlayerSettings(reinterpret_cast<const uint8_t*>(saved.data()), saved.size(), &s));
    EXPECT_EQ(s.ResumePath, c.resumes ? movie : std::string()) << c.mode;
    EXPECT_EQ(s.ResumePlaying, 0);
    if (!c.resumes) continue;
    EXPECT_NEAR(s.ResumePosition, 2.5, 0.1);
    // The next start without a file opens it again at that place, stopped.
    Player q;
    WriteConf(q.h, s);
    ASSERT_TRUE(q.Start());
    ASSERT_TRUE(q.Settle());
    EXPECT_TRUE(q.View().HasCurrentItem());
    EXPECT_NEAR(q.App().playback.GetPosition(), 2.5, 0.1);
    EXPECT_EQ(q.View().ControlBar().playing.load(), 0);
    EXPECT_EQ(q.h.Close(), 0);
  }
}

TEST(PlayerApp, WindowCommandsKeepTheVideoAreaAndTheTitleRule) {
  const std::string movie = ToneMovie();
  if (movie.empty()) QX_SKIP_WITHOUT_TOOL("ffmpeg");
  Player p;
  ASSERT_TRUE(p.Start({movie}));
  ASSERT_TRUE(p.Settle());
  CQXVPlayerWApp& app = p.App();
  qxui::FrameWindow& f = *app.MainFrame();
  CWndControl& bar = p.View().ControlBar();
  ASSERT_TRUE(p.h.RunUntil([&] { return f.Text() == "QXVPlayer"; })) << "the bar shows: the program's name";
  const int barHeight = bar.Metrics().barHeight;
  const int videoHeight = p.View().VideoWindow().ClientSize().cy;
  const qxui::Rect r0 = f.WindowRect();
  app.worker.Post(kCmdBarOff);
  ASSERT_TRUE(p.Settle());
  ASSERT_TRUE(p.h.RunUntil([&] { return f.Text() == "tone.mp4"; }));
  ASSERT_TRUE(p.h.RunUntil([&] { return f.WindowRect().Height() == r0.Height() - barHeight; }));
  EXPECT_EQ(f.WindowRect().left, r0.left);
  EXPECT_EQ(f.WindowRect().top, r0.top);
  ASSERT_TRUE(p.h.RunUntil([&] { return p.View().VideoWindow().ClientSize().cy == videoHeight; }))
      << "the picture keeps its area";
  EXPECT_FALSE(bar.IsVisible());
  app.worker.Post(kCmdMenuHide);
  ASSERT_TRUE(p.Settle());
  EXPECT_FALSE(f.IsMenuBarShown());
  p.h.RunPosted();
  p.h.Screenshot(f, "playing-menu-and-bar-hidden");
  app.worker.Post(kCmdMenuShow);
  app.worker.Post(kCmdBarOn);
  ASSERT_TRUE(p.Settle());
  ASSERT_TRUE(p.h.RunUntil([&] { return f.WindowRect() == r0; }))
      << f.WindowRect().left << "," << f.WindowRect().top << " " << f.WindowRect().Width() << "x"
      << f.WindowRect().Height() << " vs " << r0.left << "," << r0.top << " " << r0.Width() << "x" << r0.Height();
  ASSERT_TRUE(p.h.RunUntil([&] { return f.Text() == "QXVPlayer"; }));
  EXPECT_TRUE(bar.IsVisible());
  // In full screen the bar is hidden until 200 shows it, top-most, along
  // the screen's bottom.
  app.worker.Post(kCmdFullScreenOn);
  ASSERT_TRUE(p.Settle());
  EXPECT_FALSE(bar.IsVisible());
  app.worker.Post(kCmdShowBar);
  ASSERT_TRUE(p.Settle());
  EXPECT_TRUE(bar.IsVisible());
  EXPECT_TRUE(bar.Style() & qxui::kStyleTopMost);
  const qxui::Rect screen = app.FullScreenMonitor();
  EXPECT_EQ(bar.WindowRect().bottom, screen.bottom);
  p.h.RunPosted();
  p.h.Screenshot(f, "full-screen-playing");
  app.worker.Post(kCmdHideBar);
  app.worker.Post(kCmdFullScreenOff);
  ASSERT_TRUE(p.Settle());
  ASSERT_TRUE(p.h.RunUntil([&] { return f.WindowRect() == r0; }))
      << f.WindowRect().left << "," << f.WindowRect().top << " " << f.WindowRect().Width() << "x"
      << f.WindowRect().Height() << " vs " << r0.left << "," << r0.top << " " << r0.Width() << "x" << r0.Height();
  EXPECT_TRUE(bar.IsVisible()) << "a child of the view again";
  EXPECT_EQ(p.h.Close(), 0);
}

// The about box, and the program's icon on it and on the main window.
TEST(PlayerApp, AboutShowsDialog100) {
  Player p;
  ASSERT_TRUE(p.Start());
  EXPECT_TRUE(qxuitest::ShowsProgramIcon(*p.App().MainFrame(), kIdrMainFrame));
  EXPECT_TRUE(p.h.State(kCmdAppAbout).enabled);
  p.h.Dialogs()
      .On(100)
      .Run([](qxui::Dialog& d) {
        EXPECT_TRUE(qxuitest::IconControlShowsProgramIcon(d, kIdcAboutIcon, kIdrMainFrame));
        EXPECT_TRUE(qxuitest::ShowsProgramIcon(d, kIdrMainFrame));
      })
      .Ok();
  ASSERT_TRUE(p.h.Command(kCmdAppAbout));
  const auto records = p.h.Dialogs().Records();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].id, 100);
  EXPECT_EQ(p.h.Close(), 0);
}

namespace {

// The colour of a canvas pixel as R, G, B.
uint32_t BarPixelOf(const qxui::Canvas& c, int x, int y) {
  if (c.IsNull() || x < 0 || y < 0 || x >= c.Width() || y >= c.Height()) return 0xFFFFFFFFu;
  const uint8_t* p = c.Bits() + static_cast<size_t>(y) * c.Stride() + static_cast<size_t>(x) * 4;
  return (uint32_t{p[2]} << 16) | (uint32_t{p[1]} << 8) | p[0];
}

// The colour of the bar's pixel at (x, y) as R, G, B.
uint32_t BarPixel(const CWndControl& bar, int x, int y) {
  return BarPixelOf(bar.Picture(), x, y);
}

// Draws the bar's picture now (as its paint does) and returns its layout.
ControlBarLayout PaintedBar(Player& p) {
  CWndControl& bar = p.View().ControlBar();
  bar.MarkDirty();
  bar.UpdateWindow();
  {
    qx::MutexLock lock(bar.drawMutex);
    bar.Redraw();
  }
  const qxui::Size c = bar.ClientSize();
  return MakeControlBarLayout(bar.Metrics(), 1.0, c.cx, c.cy);
}

QPoint SeekPoint(const ControlBarLayout& l, double fraction) {
  return QPoint(l.m.seekLeft + static_cast<int>(l.SeekLength() * fraction), l.m.seekTop + l.m.seekThickness / 2);
}

}  // namespace

TEST(PlayerControlBar, DrawingOfItsStates) {
  const std::string movie = ToneMovie();
  if (movie.empty()) QX_SKIP_WITHOUT_TOOL("ffmpeg");
  Player p;
  ASSERT_TRUE(p.Start());
  CWndControl& bar = p.View().ControlBar();
  ControlBarLayout l = PaintedBar(p);
  ASSERT_GT(l.SeekLength(), 0);
  // Nothing open: the knob idles at the track's start, the play picture 328.
  EXPECT_EQ(BarPixel(bar, l.m.seekLeft + 1, l.m.seekTop + 1), 0xE0E0E0u) << "idle knob";
  EXPECT_EQ(BarPixel(bar, l.m.seekLeft + 20, l.m.seekTop + 2), 0x808080u) << "empty track";
  p.h.Screenshot(bar, "bar-nothing-open");
  auto item = std::make_unique<CLibItem>();
  item->SetPath(movie);
  p.App().worker.PostItem(kCmdOpen, std::move(item));
  p.App().worker.Post(kCmdPlayNew);
  ASSERT_TRUE(p.Settle());
  ASSERT_TRUE(p.h.RunUntil([&] { return bar.position.load() > 1.0; }));
  l = PaintedBar(p);
  EXPECT_EQ(BarPixel(bar, l.m.seekLeft + 1, l.m.seekTop + 2), 0x00C000u) << "played part";
  p.h.Screenshot(bar, "bar-playing");
  // Paused and muted: the knob's caps green, red while hovered; the volume
  // level grey.
  p.App().worker.Post(kCmdPause);
  p.App().worker.Post(kCmdMuteOn);
  ASSERT_TRUE(p.Settle());
  l = PaintedBar(p);
  const int kx = l.KnobX(bar.position.load(), bar.duration.load());
  const int capY = l.m.seekTop - l.m.knobOverhang;
  EXPECT_EQ(BarPixel(bar, kx + 1, capY), 0x00C000u) << "knob cap";
  EXPECT_EQ(BarPixel(bar, kx + 1, l.m.seekTop + 1), 0xFFFFFFu) << "knob body";
  EXPECT_EQ(BarPixel(bar, l.VolumeX() + 1, l.m.volumeY + 2), 0x808080u) << "muted level";
  qxuitest::MouseMove(bar, QPoint(kx + 2, l.m.seekTop + 1));
  PaintedBar(p);
  EXPECT_EQ(bar.Hover(), kBarKnob);
  EXPECT_EQ(BarPixel(bar, kx + 1, capY), 0xE00000u) << "hovered knob cap";
  p.h.Screenshot(bar, "bar-paused-muted-knob-hovered");
  // Speed texts, the faster button hovered.
  bar.speedControlsShown = 1;
  bar.speed = 16.0;
  qxuitest::MouseMove(bar, QPoint(l.SpeedX() + l.m.speedTextWidth + 3, l.m.speedBaseY - 6));
  PaintedBar(p);
  EXPECT_EQ(bar.Hover(), kBarFaster);
  p.h.Screenshot(bar, "bar-speed-faster-hovered");
  EXPECT_EQ(p.h.Close(), 0);
}

TEST(PlayerControlBar, ClicksAndDragsDriveTheWorker) {
  const std::string movie = ToneMovie();
  if (movie.empty()) QX_SKIP_WITHOUT_TOOL("ffmpeg");
  Player p;
  ASSERT_TRUE(p.Start({movie}));
  ASSERT_TRUE(p.Settle());
  CQXVPlayerWApp& app = p.App();
  CWndControl& bar = p.View().ControlBar();
  ASSERT_TRUE(p.h.RunUntil([&] { return bar.playing.load() == 1; }));
  const ControlBarLayout l = PaintedBar(p);
  const QPoint play(l.m.buttonX + l.m.buttonWidth / 2, l.m.buttonY + l.m.buttonHeight / 2);
  // The play button pauses and plays.
  qxuitest::MouseClick(bar, play);
  ASSERT_TRUE(p.Settle());
  EXPECT_EQ(bar.playing.load(), 0);
  EXPECT_EQ(p.View().State(), kViewStopped);
  qxuitest::MouseClick(bar, play);
  ASSERT_TRUE(p.Settle());
  EXPECT_EQ(bar.playing.load(), 1);
  // A click on the bar seeks there and plays on (402 with -1: no new seek).
  qxuitest::MouseClick(bar, SeekPoint(l, 0.75));
  ASSERT_TRUE(p.Settle());
  EXPECT_NEAR(app.playback.GetPosition(), 3.0, 0.25);
  EXPECT_EQ(p.View().State(), kViewPlaying);
  EXPECT_EQ(bar.drag.load(), 0);
  // A drag from a quarter to the middle, held past the drag timer's tick.
  qxuitest::MousePress(bar, SeekPoint(l, 0.25));
  EXPECT_EQ(bar.drag.load(), 1);
  qxuitest::MouseMove(bar, SeekPoint(l, 0.5), Qt::LeftButton);
  EXPECT_NEAR(bar.position.load(), 2.0, 0.05) << "the knob follows the mouse";
  const double before = app.playback.GetPosition();
  // The worker stops (the source seeks back to where playback stood, which
  // decodes forward from a key frame) and seeks twice. What the position
  // reads meanwhile is where playback stood or a time sought, never a
  // picture on the way.
  std::vector<double> readings;
  ASSERT_TRUE(p.h.RunUntil([&] {
    readings.push_back(app.playback.GetPosition());
    return std::fabs(readings.back() - 2.0) < 0.05;
  })) << "the drag timer seeks while the button is held (from "
      << before << ")";
  for (double r : readings)
    EXPECT_TRUE(r >= before - 0.05 || std::fabs(r - 1.0) < 0.05 || std::fabs(r - 2.0) < 0.05) << r;
  // Held: once the worker has carried out the seeks (stopping takes it a
  // few hundred milliseconds, the view reads playing until then) playback
  // stands at the knob: no frame is presented and the position stays.
  ASSERT_TRUE(p.Settle());
  EXPECT_EQ(bar.drag.load(), 1);
  EXPECT_EQ(p.View().State(), kViewSeekStopped);
  EXPECT_FALSE(p.View().PresenterRunning());
  const double held = app.playback.GetPosition();
  const uint64_t presented = p.View().PresentedFrames();
  p.h.RunUntil([] { return false; }, 400);
  EXPECT_EQ(app.playback.GetPosition(), held) << "playback stands while the knob is held";
  EXPECT_EQ(p.View().PresentedFrames(), presented);
  EXPECT_EQ(p.View().State(), kViewSeekStopped);
  qxuitest::MouseRelease(bar, SeekPoint(l, 0.5));
  ASSERT_TRUE(p.Settle());
  EXPECT_EQ(bar.drag.load(), 0);
  EXPECT_EQ(p.View().State(), kViewPlaying);
  EXPECT_GE(app.playback.GetPosition(), 1.75);
  // The speaker mutes and unmutes; the volume bar sets the volume. The bar
  // is laid out again: the window may have taken the movie's size since the
  // first layout, and the speaker and the volume stand at its right edge.
  const ControlBarLayout right = PaintedBar(p);
  const QPoint speaker(right.SpeakerX() + right.m.speakerWidth / 2, right.m.speakerY + right.m.speakerHeight / 2);
  qxuitest::MouseClick(bar, speaker);
  ASSERT_TRUE(p.Settle());
  EXPECT_EQ(app.live.Mute.load(), 1);
  qxuitest::MouseClick(bar, speaker);
  ASSERT_TRUE(p.Settle());
  EXPECT_EQ(app.live.Mute.load(), 0);
  qxuitest::MouseClick(bar, QPoint(right.VolumeX() + right.m.volumeWidth / 4, right.m.volumeY + 1));
  ASSERT_TRUE(p.Settle());
  EXPECT_NEAR(app.live.Volume.load(), 0.25, 0.03);
  // Nothing open: the play button and the seek bar do nothing.
  app.worker.Post(kCmdClose);
  ASSERT_TRUE(p.Settle());
  qxuitest::MouseClick(bar, play);
  qxuitest::MouseClick(bar, SeekPoint(l, 0.5));
  EXPECT_EQ(app.worker.Waiting(), 0);
  EXPECT_EQ(bar.drag.load(), 0);
  ASSERT_TRUE(p.Settle());
  EXPECT_EQ(bar.playing.load(), 0);
  EXPECT_EQ(p.h.Close(), 0);
}

TEST(PlayerVideoWindow, ContextMenuDropsAndFullScreenInTheProgram) {
  const std::string dir = MovieFolder({"a.mp4", "b.mp4", "c.mp4"}, 1);
  if (dir.empty()) QX_SKIP_WITHOUT_TOOL("ffmpeg");
  Player p;
  ASSERT_TRUE(p.Start());
  CQXVPlayerWApp& app = p.App();
  CWndVideo& video = p.View().VideoWindow();
  // Three files dropped on the video window: the first plays.
  ASSERT_TRUE(qxuitest::Drop(video, {dir + "/a.mp4", dir + "/b.mp4", dir + "/c.mp4"}, QPoint(40, 40)));
  ASSERT_TRUE(p.Settle());
  ASSERT_TRUE(p.View().HasCurrentItem());
  ASSERT_TRUE(app.playback.item);
  EXPECT_EQ(app.playback.item->GetFileName(), "a.mp4");
  EXPECT_EQ(p.View().ControlBar().playing.load(), 1);
  ASSERT_TRUE(p.h.RunUntil([&] { return p.View().ControlBar().position.load() > 0.5; }));
  p.h.Screenshot(*app.MainFrame(), "video-window-dropped-file-playing");
  // The right button opens menu 323: play/pause pauses; the library view
  // and the file selector are offered.
  p.h.Prompts().AnswerMenu(kCmdMenuPlayPause);
  qxuitest::MouseClick(video, QPoint(60, 60), Qt::RightButton);
  ASSERT_TRUE(p.Settle());
  ASSERT_TRUE(p.Settle());  // 410 posts 407
  EXPECT_EQ(p.View().ControlBar().playing.load(), 0);
  EXPECT_EQ(p.View().State(), kViewStopped);
  std::vector<int> offered;
  for (const qxui::PromptRecord& r : p.h.Prompts().Records())
    if (r.kind == qxui::PromptKind::Menu) offered = r.enabledMenuIds;
  EXPECT_EQ(offered, (std::vector<int>{32793, 32924, 32802, 32803, 32804, 32805, 32806, 32807, 32808}));
  EXPECT_EQ(video.menuOpen, 0);
  qxui::MenuItem normal = video.ContextMenu();
  p.h.SaveMenuScreenshot(normal, "video-menu");
  // In full screen (the menu's own command) the auto-hide runs and the menu
  // loses its window switches.
  p.h.Prompts().AnswerMenu(kCmdMenuFullScreen);
  qxuitest::MouseClick(video, QPoint(60, 60), Qt::RightButton);
  ASSERT_TRUE(p.Settle());
  EXPECT_EQ(app.Settings().FullScreen, 1);
  EXPECT_TRUE(video.HasTimer(CWndVideo::kAutoHideTimer));
  qxui::MenuItem full = video.ContextMenu();
  EXPECT_EQ(full.Find(kCmdMenuTopMost), nullptr);
  p.h.SaveMenuScreenshot(full, "video-menu-full-screen");
  app.worker.Post(kCmdFullScreenOff);
  ASSERT_TRUE(p.Settle());
  EXPECT_FALSE(video.HasTimer(CWndVideo::kAutoHideTimer));
  EXPECT_EQ(p.h.Close(), 0);
}

TEST(PlayerSeekPreview, ModeTable) {
  // The setting (1 none .. 4 time and picture) less one; a slot with no
  // picture ("----") keeps only the time.
  struct Case {
    uint8_t setting;
    bool pictureless;
    int32_t mode;
  } cases[] = {{1, false, 0}, {2, false, 1}, {3, false, 2}, {4, false, 3}, {4, true, 1},
               {3, true, 0},  {2, true, 1},  {0, false, 0}, {9, false, 3}};
  for (const Case& c : cases)
    EXPECT_EQ(SeekPreviewModeFor(c.setting, c.pictureless), c.mode) << int(c.setting) << " " << c.pictureless;
}

TEST(PlayerSeekPreview, ModesPopupPlaceAndThePictureAtTheHoveredTime) {
  if (!avtest::HaveFfmpeg()) QX_SKIP_WITHOUT_TOOL("ffmpeg");
  const std::string movie = avtest::Shared().Get("counter.mp4");
  ASSERT_FALSE(movie.empty());
  Player p;
  ASSERT_TRUE(p.Start());
  CQXVPlayerWApp& app = p.App();
  CWndControl& bar = p.View().ControlBar();
  PlayerSettings& s = app.Settings();
  EXPECT_EQ(app.GetSeekPreviewMode(), 0) << "nothing open";
  auto open = [&](const std::string& path) {
    auto item = std::make_unique<CLibItem>();
    item->SetPath(path);
    app.worker.Post(kCmdClose);
    app.worker.PostItem(kCmdOpen, std::move(item));
    return p.Settle();
  };
  ASSERT_TRUE(open(movie));
  for (int local = 1; local <= 4; ++local) {
    s.SeekPreviewLocal = static_cast<uint8_t>(local);
    EXPECT_EQ(app.GetSeekPreviewMode(), local - 1);
  }
  // Hovering over the seek bar at 0.75 s: after more than 200 ms the
  // pop-up shows the picture of that time and the time.
  const ControlBarLayout l = PaintedBar(p);
  const QPoint at = SeekPoint(l, 0.5);
  qxuitest::MouseMove(bar, at);
  EXPECT_NEAR(bar.Preview().hoverTime, 0.75, 0.02);
  ASSERT_TRUE(p.h.RunUntil([&] { return bar.PreviewPopup() != nullptr; }));
  const qxui::SeekPreviewPopup& popup = *bar.PreviewPopup();
  const qxui::Canvas& c = popup.Picture();
  ASSERT_EQ(c.Width(), 160);
  ASSERT_EQ(c.Height(), 90);
  const qx::SeekPreviewGeometry g = qx::MakeSeekPreviewGeometry(1.0, l.m.seekTop, 64, 48, 0, 0, at.x());
  EXPECT_EQ(g.pw, 114);
  EXPECT_EQ(g.ph, 86);
  const qxui::Rect r = popup.WindowRect();
  const qxui::Rect b = bar.WindowRect();
  EXPECT_EQ(r.left, b.left + at.x() - 78);
  EXPECT_EQ(r.top, b.top + l.m.seekTop - 8 - 86);
  // The picture's grey tells its frame: 0.75 s at 30 frames a second.
  const uint8_t* px = c.Bits() + static_cast<size_t>(g.boxY + g.border + 10) * c.Stride() +
                      static_cast<size_t>(g.boxX + g.border + g.pw / 2) * 4;
  EXPECT_NEAR(avtest::CounterFrameOf(px[1]), 22, 1);
  EXPECT_EQ(BarPixelOf(c, g.boxX, g.boxY), 0u) << "the black frame";
  EXPECT_EQ(BarPixelOf(c, 0, 0), 0x010203u) << "the key colour outside";
  p.h.Screenshot(popup, "seek-preview-picture-and-time");
  // Time only (SeekPreviewLocal 2): the next move shows no picture.
  s.SeekPreviewLocal = 2;
  qxuitest::MouseMove(bar, SeekPoint(l, 0.25));
  ASSERT_TRUE(p.h.RunUntil([&] { return bar.Preview().shownTime > 0.3 && bar.Preview().shownTime < 0.45; }));
  ASSERT_NE(bar.PreviewPopup(), nullptr);
  EXPECT_EQ(BarPixelOf(bar.PreviewPopup()->Picture(), 80, 20), 0x010203u) << "no picture";
  EXPECT_EQ(BarPixelOf(bar.PreviewPopup()->Picture(), 80, 88), 0u) << "the time's box along the bottom";
  p.h.Screenshot(*bar.PreviewPopup(), "seek-preview-time-only");
  // Leaving the bar closes it; a click closes it too.
  qxuitest::MouseMove(bar, QPoint(l.m.buttonX + 2, l.m.buttonY + 2));
  EXPECT_EQ(bar.PreviewPopup(), nullptr);
  EXPECT_NE(app.GetPreviewSource(), nullptr);
  app.worker.Post(kCmdClose);
  ASSERT_TRUE(p.Settle());
  EXPECT_EQ(app.GetSeekPreviewMode(), 0);
  EXPECT_EQ(app.GetPreviewSource(), nullptr) << "nothing open, nothing kept";
  EXPECT_EQ(p.h.Close(), 0);
}

TEST(PlayerControlBar, VolumeAndMuteByTheBarChangeTheSoundPlayed) {
  const std::string movie = ToneMovie();
  if (movie.empty()) QX_SKIP_WITHOUT_TOOL("ffmpeg");
  Player p;
  ASSERT_TRUE(p.Start({movie}));
  ASSERT_TRUE(p.Settle());
  CWndControl& bar = p.View().ControlBar();
  ASSERT_TRUE(p.h.RunUntil([&] { return p.played.load() != nullptr; }));
  // The device of the playback (made when the sound starts).
  FakeAudioSink& sink = *p.played.load();
  ASSERT_EQ(sink.Format().bits, 16);
  auto peakAfter = [&](double wait) { return PlayedPeakAfter(p, sink, wait); };
  // The tone once it is heard (the device may start with silence).
  int full = 0;
  qxtest::StepUntil([&] { full = peakAfter(0.1); }, [&] { return full > 1000; });
  ASSERT_GT(full, 1000) << "the tone plays";
  const ControlBarLayout l = PaintedBar(p);
  qxuitest::MouseClick(bar, QPoint(l.VolumeX() + l.m.volumeWidth / 4, l.m.volumeY + 1));
  ASSERT_TRUE(p.Settle());
  ASSERT_NEAR(p.App().live.Volume.load(), 0.25, 0.03);
  // The device's buffers are written about 0.6 s ahead of what the
  // volume applies to.
  const int quarter = peakAfter(1.0);
  EXPECT_NEAR(double(quarter) / full, p.App().live.Volume.load(), 0.04) << quarter << " of " << full;
  const QPoint speaker(l.SpeakerX() + l.m.speakerWidth / 2, l.m.speakerY + l.m.speakerHeight / 2);
  qxuitest::MouseClick(bar, speaker);
  ASSERT_TRUE(p.Settle());
  EXPECT_LE(peakAfter(1.0), 1) << "muted";
  EXPECT_EQ(p.h.Close(), 0);
}

TEST(PlayerControlBar, FasterByTheBarShortensTheSoundPlayed) {
  // A QXV movie shows the speed controls; four clicks on the faster button
  // reach x 2.0, and the rest of the movie then plays in half the time:
  // the device gets half as much sound. The device and the feeders run on
  // the manual clock, so a busy machine neither starves the device (which
  // then plays silence in place of sound) nor stretches the playback.
  const std::string mp4 = ToneMovie();
  if (mp4.empty()) QX_SKIP_WITHOUT_TOOL("ffmpeg");
  const std::string qxv = avtest::Shared().Dir() + "/tone.qxv";
  ASSERT_EQ(qxtest::RunCommand(std::string("'") + QXVCONV_PROGRAM + "' -y -i '" + mp4 + "' '" + qxv + "' > /dev/null"),
            0);
  qx::ManualClock clock;
  Player p;
  p.sinkOnProgramClock = true;
  ASSERT_TRUE(p.Start({qxv}));
  ASSERT_TRUE(p.Settle(&clock));
  CQXVPlayerWApp& app = p.App();
  CWndControl& bar = p.View().ControlBar();
  ASSERT_EQ(bar.speedControlsShown.load(), 1);
  const ControlBarLayout l = PaintedBar(p);
  const QPoint faster(l.SpeedX() + l.m.speedTextWidth + 2, l.m.speedBaseY - 6);
  for (int i = 0; i < 4; ++i) qxuitest::MouseClick(bar, faster);
  ASSERT_TRUE(p.Settle(&clock));
  ASSERT_EQ(bar.speed.load(), 2.0);
  ASSERT_EQ(app.playback.speed.load(), 2.0);
  // From the start to the end of playback.
  app.worker.PostSeekPair(0);
  ASSERT_TRUE(p.Settle(&clock));
  ASSERT_TRUE(p.h.RunUntil([&] { return p.played.load() != nullptr; }));
  FakeAudioSink& sink = *p.played.load();
  const size_t start = sink.PlayedBytes().size();
  const double from = app.playback.GetPosition();
  ASSERT_LT(from, 0.5);
  // A millisecond a step, once the device has taken what the feeders had
  // ready (its queue is refilled within the step on a quiet machine; a busy
  // one only waits longer).
  ASSERT_TRUE(p.h.RunUntil(
      [&] {
        qxtest::Settle(1000, [&] { return sink.Queued() >= 2 || bar.playing.load() == 0; });
        clock.Advance(1);
        return bar.playing.load() == 0;
      },
      180000))
      << "playback ends";
  ASSERT_TRUE(p.Settle(&clock));
  const double seconds = double(sink.PlayedBytes().size() - start) / sink.Format().BytesPerSecond();
  const double movie = 4.0 - 0.2 - from;
  EXPECT_NEAR(seconds, movie / 2, 0.5) << "sound played for " << movie << " s of movie at x 2.0";
  EXPECT_EQ(p.h.Close(), 0);
}

TEST(PlayerVideoWindow, EachContainerDroppedPlaysWithPictureAndSound) {
  if (!avtest::HaveFfmpeg()) QX_SKIP_WITHOUT_TOOL("ffmpeg");
  Player p;
  ASSERT_TRUE(p.Start());
  CWndVideo& video = p.View().VideoWindow();
  // Each drop comes while the last movie plays on towards its end: an end
  // of playback the position timer posts meanwhile must not pause the new
  // one.
  for (const char* name : {"counter.mp4", "counter.mkv", "counter.avi", "counter.webm", "counter.wmv"}) {
    const std::string path = avtest::Shared().Get(name);
    ASSERT_FALSE(path.empty()) << name;
    const uint64_t frames = p.View().PresentedFrames();
    ASSERT_TRUE(qxuitest::Drop(video, {path}, QPoint(30, 30)));
    ASSERT_TRUE(p.Settle());
    ASSERT_TRUE(p.View().HasCurrentItem()) << name;
    EXPECT_EQ(p.View().State(), kViewPlaying) << name;
    // Picture: frames presented; sound: the device of this playback plays.
    FakeAudioSink* sink = nullptr;
    EXPECT_TRUE(p.h.RunUntil(
        [&] {
          sink = p.played.load();
          return p.View().PresentedFrames() >= frames + 10 && sink && sink->PlayedBytes().size() > 8192;
        },
        10000))
        << name << ": " << p.View().PresentedFrames() - frames << " frames, state " << p.View().State();
  }
  // The position timer's 407 carries its playback: a stale one is ignored.
  p.App().worker.PostSeekPair(0);
  ASSERT_TRUE(p.Settle());
  const int32_t current = p.View().PlayGeneration();
  p.App().worker.PostInt(kCmdPause, current - 1);
  ASSERT_TRUE(p.Settle());
  EXPECT_EQ(p.View().ControlBar().playing.load(), 1);
  p.App().worker.PostInt(kCmdPause, current);
  ASSERT_TRUE(p.Settle());
  EXPECT_EQ(p.View().ControlBar().playing.load(), 0);
  EXPECT_EQ(p.h.Close(), 0);
}
