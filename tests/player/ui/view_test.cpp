// The player view offscreen: each kind of movie plays fitted and centred on
// black by either drawing path, colour adjustment shows, a render factory
// that fails switches to software drawing with one message, the position
// timer ends playback once, and the keys and wheel post the worker's
// commands. Screenshots go to build/test-artifacts/player-view/.
#include <gtest/gtest.h>

#include <QtCore/Qt>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <thread>

#include "engine/media/av/reader_common.h"
#include "platform/manual_clock.h"
#include "platform/sync.h"
#include "platform/time.h"
#include "tests/engine/media/av/av_fixtures.h"
#include "tests/player/ui/view_support.h"
#include "tests/support/clock_steps.h"
#include "tests/ui/support/inject.h"
#include "tests/ui/support/ui_test.h"
#include "ui/prompt.h"
#include "ui/ui_thread.h"

using namespace qx::player;
using playertest::PixelAt;
using playertest::PlayerRig;

namespace {

#define REQUIRE_MOVIE(var, name)                             \
  if (!avtest::HaveFfmpeg()) QX_SKIP_WITHOUT_TOOL("ffmpeg"); \
  const std::string var = playertest::Movie(name);           \
  ASSERT_FALSE(var.empty()) << "could not make " << name

bool IsGrey(uint32_t p) {
  const int r = (p >> 16) & 0xFF, g = (p >> 8) & 0xFF, b = p & 0xFF;
  return std::abs(r - g) <= 6 && std::abs(g - b) <= 6 && r > 12;
}

class NullFactory : public qxui::RenderFactory {
 public:
  std::unique_ptr<qxui::RenderTarget> CreateTarget(const qxui::Window&, int, int, int, int) override {
    ++calls;
    return nullptr;
  }
  std::atomic<int> calls{0};
};

// Moves the manual clock by advance() ms a step, after the presenter has
// drawn what it was handed (a loaded machine does not make frames look
// late), until done() after a step.
void StepTheClock(PlayerRig& rig, qx::ManualClock& clock, const std::function<int64_t()>& advance,
                  const std::function<bool()>& done) {
  rig.WaitFor(
      [&] {
        qxtest::Settle(1000, [&] { return rig.view.FrameQueue().GetCount() == 0; });
        { qx::MutexLock lock(rig.view.DrawMutex()); }
        clock.Advance(advance());
        return done();
      },
      180000);
}

// Stop needs the clock to move for the backend to see it: the view stops
// on a thread of its own meanwhile.
void StopOnTheClock(PlayerRig& rig, qx::ManualClock& clock) {
  std::atomic<bool> stopped{false};
  std::thread worker([&] {
    rig.view.Stop();
    stopped = true;
  });
  rig.WaitFor(
      [&] {
        clock.Advance(1);
        return stopped.load();
      },
      20000);
  worker.join();
}

}  // namespace

TEST(PlayerView, EachMovieKindPlaysCentredOnBlackByBothPaths) {
  // The video window is 640 x 400 under a 64-pixel bar; a 64 x 48 picture
  // fitted into it is 533 x 400 at x = 53.
  for (const char* name : {"counter.mp4", "counter.mkv", "counter.avi", "counter.wmv", "counter.qxv"}) {
    REQUIRE_MOVIE(path, name);
    for (int software : {0, 1}) {
      PlayerRig rig;
      rig.live.SoftwareDrawingActive = software;
      ASSERT_TRUE(rig.Open(path)) << name;
      rig.view.Play();
      rig.view.Play();  // a second Play while playing changes nothing
      EXPECT_TRUE(rig.WaitFor([&] { return rig.view.PresentedFrames() >= 5; })) << name;
      rig.view.Stop();
      EXPECT_FALSE(rig.view.PresenterRunning());
      EXPECT_EQ(rig.view.State(), kViewStopped);
      const DisplayedRect r = rig.view.VideoWindow().Displayed();
      EXPECT_EQ(r.x, 53) << name;
      EXPECT_EQ(r.y, 0) << name;
      EXPECT_EQ(r.width, 533) << name;
      EXPECT_EQ(r.height, 400) << name;
      const qxui::Canvas shot = rig.Grab();
      EXPECT_TRUE(IsGrey(PixelAt(shot, 320, 200))) << name << " centre " << std::hex << PixelAt(shot, 320, 200);
      EXPECT_TRUE(IsGrey(PixelAt(shot, 60, 10))) << name;
      EXPECT_EQ(PixelAt(shot, 20, 200), 0u) << name << " left border";
      EXPECT_EQ(PixelAt(shot, 620, 200), 0u) << name << " right border";
      shot.SavePng(
          qxuitest::ArtifactPath("player-view", std::string(name) + (software ? "_software" : "_smooth") + ".png"));
      // Both frame records are back with the playback object.
      EXPECT_EQ(rig.playback.freeFrames.GetCount(), 2) << name;
    }
  }
}

TEST(PlayerView, SoundOnlyFileShowsTheStillPicture) {
  REQUIRE_MOVIE(path, "tone.mp3");
  PlayerRig rig;
  ASSERT_TRUE(rig.Open(path));
  rig.view.Redraw(true);
  const qxui::Canvas shot = rig.Grab();
  shot.SavePng(qxuitest::ArtifactPath("player-view", "tone_mp3.png"));
  EXPECT_EQ(PixelAt(shot, 2, 2), 0u);
}

TEST(PlayerView, ZoomAspectColoursOverlayAndMeterShowOnTheRedraw) {
  REQUIRE_MOVIE(path, "counter.mp4");
  PlayerRig rig;
  ASSERT_TRUE(rig.Open(path));
  uint32_t centre = 0;
  rig.view.onPresent = [&](const uint32_t* px, int w, int h) { centre = px[size_t(h / 2) * w + w / 2] & 0xFFFFFF; };
  rig.playback.Seek(0.5);  // frame 15: a mid grey
  rig.view.Redraw(true);
  const uint32_t plain = centre;
  ASSERT_TRUE(IsGrey(plain));
  // Brightness +50 adds 63 to each colour.
  rig.live.BrightnessOn = 1;
  rig.live.Brightness = 50;
  rig.view.Redraw(true);
  EXPECT_EQ(centre & 0xFF, std::min((plain & 0xFF) + 63, 255u));
  qxui::Canvas shot = rig.Grab();
  EXPECT_EQ(PixelAt(shot, 320, 200) & 0xFF, std::min((plain & 0xFF) + 63, 255u));
  shot.SavePng(qxuitest::ArtifactPath("player-view", "brightness.png"));
  // Without decoding the kept frame is shown again, adjusted afresh.
  rig.view.Redraw(false);
  EXPECT_EQ(centre & 0xFF, std::min((plain & 0xFF) + 63, 255u));
  rig.live.BrightnessOn = 0;
  // Stretch fills the window; 100 % shows 64 x 48 in the middle.
  rig.live.ZoomMode = 1;
  rig.view.Redraw(false);
  DisplayedRect r = rig.view.VideoWindow().Displayed();
  EXPECT_EQ(r.width, 640);
  EXPECT_EQ(r.height, 400);
  EXPECT_EQ(PixelAt(rig.Grab(), 2, 200) & 0xFF, plain & 0xFF);
  rig.live.ZoomMode = 3;
  rig.view.Redraw(false);
  r = rig.view.VideoWindow().Displayed();
  EXPECT_EQ(r.x, 288);
  EXPECT_EQ(r.y, 176);
  shot = rig.Grab();
  EXPECT_EQ(PixelAt(shot, 280, 200), 0u);
  EXPECT_TRUE(IsGrey(PixelAt(shot, 320, 200)));
  rig.live.ZoomMode = 0;
}

TEST(PlayerView, OverlayButtonsAndLevelMeterOnALargerPicture) {
  REQUIRE_MOVIE(path, "bars.mp4");
  PlayerRig rig;
  ASSERT_TRUE(rig.Open(path));
  rig.playback.Seek(1.0);
  std::vector<uint32_t> drawn;
  int dw = 0, dh = 0;
  rig.view.onPresent = [&](const uint32_t* px, int w, int h) {
    drawn.assign(px, px + size_t(w) * h);
    dw = w;
    dh = h;
  };
  // The mouse has just moved over the middle button of the centred strip.
  OverlayState& ov = PlayScreenOverlay();
  ov.lastMoveTick = static_cast<int64_t>(qx::ClockMs());
  ov.mouseX = 320;
  ov.mouseY = 200;
  rig.live.OverlayButtons = 1;
  rig.live.VolumeTelop = 1;
  rig.view.Redraw(true);  // places the picture, so the hover maps
  rig.view.Redraw(false);
  EXPECT_EQ(ov.shown.load(), 1);
  EXPECT_EQ(ov.hovered.load(), 2);
  ASSERT_EQ(dw, 320);
  ASSERT_EQ(dh, 240);
  // The strip is 160 x 29 at (80, 105). Inside a disc every colour is the
  // button colour at alpha 0xD0 over the picture: 0x80 hovered gives
  // 104..151, 0x40 gives 52..98 whatever lies below.
  auto channelsIn = [](uint32_t p, uint32_t lo, uint32_t hi) {
    for (int shift : {0, 8, 16})
      if (((p >> shift) & 0xFF) < lo || ((p >> shift) & 0xFF) > hi) return false;
    return true;
  };
  EXPECT_TRUE(channelsIn(drawn[size_t(119) * 320 + 148], 104, 151)) << std::hex << drawn[size_t(119) * 320 + 148];
  EXPECT_TRUE(channelsIn(drawn[size_t(119) * 320 + 83], 52, 98)) << std::hex << drawn[size_t(119) * 320 + 83];
  // The meter (16 x 60) stands in the bottom-left corner with its frame.
  EXPECT_GT((drawn[size_t(240 - 3) * 320 + 2] >> 16) & 0xFF, 0x90u);
  const qxui::Canvas shot = rig.Grab();
  shot.SavePng(qxuitest::ArtifactPath("player-view", "overlay_meter.png"));
  // Two seconds after the last movement, with no button hovered, they go.
  ov.lastMoveTick = static_cast<int64_t>(qx::ClockMs()) - kOverlayHideMs;
  ov.mouseX = 0;
  ov.mouseY = 0;
  ov.hovered = -1;
  rig.view.Redraw(false);
  EXPECT_EQ(ov.shown.load(), 0);
  ov.lastMoveTick = 0;
}

TEST(PlayerView, RenderFactoryThatFailsSwitchesToSoftwareWithOneMessage) {
  REQUIRE_MOVIE(path, "counter.mp4");
  qxui::PromptScript prompts;
  NullFactory factory;
  PlayerRig rig(&factory);
  ASSERT_TRUE(rig.Open(path));
  int presented = 0;
  rig.view.onPresent = [&](const uint32_t*, int, int) { ++presented; };
  rig.view.Redraw(true);
  EXPECT_EQ(factory.calls.load(), 1);
  EXPECT_EQ(rig.live.SoftwareDrawingActive.load(), 1);
  EXPECT_EQ(rig.live.SoftwareDrawing.load(), 1);
  // That frame is not shown; the later ones are, by software.
  rig.view.Play();
  EXPECT_TRUE(rig.WaitFor([&] { return rig.view.PresentedFrames() >= 5; }));
  rig.view.Stop();
  const qxui::Canvas shot = rig.Grab();
  EXPECT_TRUE(IsGrey(PixelAt(shot, 320, 200)));
  EXPECT_EQ(factory.calls.load(), 1);
  EXPECT_EQ(prompts.Count(qxui::PromptKind::MessageBox), 1u);
  const auto records = prompts.Records();
  ASSERT_FALSE(records.empty());
  EXPECT_EQ(records[0].text, "Direct2D描画に失敗しました(ソフト描画に設定変更します)");
  EXPECT_TRUE(records[0].onUiThread);
  // The settings record that is saved says so.
  EXPECT_EQ(rig.settings.SoftwareDrawingActive, 1);
  EXPECT_EQ(rig.settings.SoftwareDrawing, 1);
}

TEST(PlayerView, LostRenderTargetIsMadeAgainOnce) {
  REQUIRE_MOVIE(path, "counter.mp4");
  // Targets whose drawing fails while `failing` is above 0 (each failure
  // counts it down).
  struct FlakyTarget : qxui::RenderTarget {
    std::atomic<int>* failing;
    std::atomic<int>* drawn;
    bool Draw(const uint8_t*, int, int, bool, const qxui::DrawRect&, qxui::Color, uint64_t) override {
      if (failing->load() > 0) {
        --*failing;
        return false;
      }
      ++*drawn;
      return true;
    }
  };
  struct FlakyFactory : qxui::RenderFactory {
    std::atomic<int> made{0}, failing{0}, drawn{0};
    std::unique_ptr<qxui::RenderTarget> CreateTarget(const qxui::Window&, int, int, int, int) override {
      ++made;
      auto t = std::make_unique<FlakyTarget>();
      t->failing = &failing;
      t->drawn = &drawn;
      return t;
    }
  } factory;
  qxui::PromptScript prompts;
  PlayerRig rig(&factory);
  ASSERT_TRUE(rig.Open(path));
  rig.view.Redraw(true);
  EXPECT_EQ(factory.made.load(), 1);
  EXPECT_EQ(factory.drawn.load(), 1);
  // One failed drawing: a new target draws the frame.
  factory.failing = 1;
  rig.view.Redraw(false);
  EXPECT_EQ(factory.made.load(), 2);
  EXPECT_EQ(factory.drawn.load(), 2);
  // Two in a row: that frame is lost, nothing else happens.
  factory.failing = 2;
  rig.view.Redraw(false);
  EXPECT_EQ(factory.made.load(), 3);
  EXPECT_EQ(factory.drawn.load(), 2);
  rig.view.Redraw(false);
  EXPECT_EQ(factory.drawn.load(), 3);
  EXPECT_EQ(rig.live.SoftwareDrawingActive.load(), 0);
  rig.WaitFor([] { return false; }, 100);
  EXPECT_EQ(prompts.Count(qxui::PromptKind::MessageBox), 0u);
}

TEST(PlayerView, RedrawShowsTheFrameAtThePositionAndNothingAfterClose) {
  REQUIRE_MOVIE(path, "counter.mp4");
  PlayerRig rig;
  ASSERT_TRUE(rig.Open(path));
  int frame = -1, calls = 0;
  rig.view.onPresent = [&](const uint32_t* px, int w, int h) {
    ++calls;
    frame = avtest::CounterFrameOf(uint8_t(px[size_t(h / 2) * w + w / 2] >> 8));
  };
  rig.playback.Seek(1.0);
  rig.view.Redraw(true);
  EXPECT_NEAR(frame, 30, 1);
  rig.view.Close();
  calls = 0;
  rig.view.Redraw(false);
  rig.view.Redraw(true);
  EXPECT_EQ(calls, 0);
  EXPECT_EQ(rig.view.KeptWidth(), 0);
}

TEST(PlayerView, PositionTimerEndsPlaybackOnceNearTheEnd) {
  REQUIRE_MOVIE(path, "counter.mp4");
  for (int continuous : {0, 1}) {
    qxui::PromptScript prompts;
    PlayerRig rig;
    rig.live.ContinuousPlayActive = continuous;
    ASSERT_TRUE(rig.Open(path));
    rig.playback.Seek(1.0);
    rig.view.Play();
    EXPECT_TRUE(rig.WaitFor([&] { return rig.worker.Waiting() > 0; }));
    // Nothing more comes once the timer has stopped itself.
    rig.WaitFor([] { return false; }, 400);
    const auto posted = rig.TakePosted();
    ASSERT_EQ(posted.size(), 1u);
    EXPECT_EQ(posted[0].code, continuous ? kCmdNextEntry : kCmdPause);
    EXPECT_EQ(posted[0].value, rig.view.PlayGeneration()) << "tagged with its playback";
    EXPECT_GE(rig.playback.GetPosition(), 1.5 - 0.2 - 0.05);
    EXPECT_EQ(prompts.Count(qxui::PromptKind::MessageBox), 0u);
    rig.view.Stop();
  }
}

TEST(PlayerView, SoundEndingEarlyIsNoFailure) {
  REQUIRE_MOVIE(path, "short_sound.mp4");
  qxui::PromptScript prompts;
  PlayerRig rig;
  ASSERT_TRUE(rig.Open(path));
  rig.view.Play();
  // Past the end of the sound, on to the end of the picture.
  EXPECT_TRUE(rig.WaitFor([&] { return rig.worker.Waiting() > 0; }));
  rig.WaitFor([] { return false; }, 300);
  const auto posted = rig.TakePosted();
  ASSERT_EQ(posted.size(), 1u);
  EXPECT_EQ(posted[0].code, kCmdPause);
  EXPECT_GE(rig.playback.GetPosition(), 1.7);
  EXPECT_EQ(prompts.Count(qxui::PromptKind::MessageBox), 0u);
  rig.view.Stop();
}

TEST(PlayerView, FailureStopsWithTheMessage) {
  REQUIRE_MOVIE(path, "counter.mkv");
  qxui::PromptScript prompts;
  PlayerRig rig;
  ASSERT_TRUE(rig.Open(path));
  ASSERT_EQ(rig.playback.mode, 1);
  rig.view.Play();
  EXPECT_TRUE(rig.WaitFor([&] { return rig.view.PresentedFrames() >= 2; }));
  // The feeder's failure flag (nothing comes, or the slot is gone).
  rig.playback.ended = 1;
  EXPECT_TRUE(rig.WaitFor([&] { return prompts.Count(qxui::PromptKind::MessageBox) > 0; }));
  const auto posted = rig.TakePosted();
  ASSERT_EQ(posted.size(), 1u);
  EXPECT_EQ(posted[0].code, kCmdPause);
  EXPECT_EQ(prompts.Records()[0].text, kPlaybackErrorMessage);
  rig.view.Stop();
}

TEST(PlayerView, KeysAndWheelPostTheWorkersCommands) {
  REQUIRE_MOVIE(path, "long.mp4");
  PlayerRig rig;
  ASSERT_TRUE(rig.Open(path));
  ASSERT_NEAR(rig.playback.GetDuration(), 60.0, 0.3);
  const double duration = rig.playback.GetDuration();
  rig.view.SetFocus();
  struct Case {
    int key;
    Qt::KeyboardModifiers mods;
    double at;  // position before the key
    std::vector<std::pair<int32_t, double>> posted;
    int speedControls = 0, continuous = 0;
  };
  const double last = duration - 0.2;
  const std::vector<Case> cases = {
      {Qt::Key_Space, Qt::NoModifier, 0, {{kCmdTogglePlay, 0}}},
      {Qt::Key_K, Qt::NoModifier, 0, {{kCmdTogglePlay, 0}}},
      {Qt::Key_Right, Qt::NoModifier, duration - 3, {{kCmdSeek, last}, {kCmdSeekEnd, last}}},
      {Qt::Key_Right, Qt::NoModifier, 10, {{kCmdSeek, 15}, {kCmdSeekEnd, 15}}},
      {Qt::Key_Left, Qt::NoModifier, 3, {{kCmdSeek, 0}, {kCmdSeekEnd, 0}}},
      {Qt::Key_J, Qt::NoModifier, 30, {{kCmdSeek, 20}, {kCmdSeekEnd, 20}}},
      {Qt::Key_L, Qt::NoModifier, 55, {{kCmdSeek, last}, {kCmdSeekEnd, last}}},
      {Qt::Key_Home, Qt::NoModifier, 30, {{kCmdSeek, 0}, {kCmdSeekEnd, 0}}},
      {Qt::Key_End, Qt::NoModifier, 30, {{kCmdSeek, last}, {kCmdSeekEnd, last}}},
      {Qt::Key_0, Qt::NoModifier, 30, {{kCmdSeek, 0}, {kCmdSeekEnd, 0}}},
      {Qt::Key_9, Qt::NoModifier, 30, {{kCmdSeek, 0.9 * duration}, {kCmdSeekEnd, 0.9 * duration}}},
      {Qt::Key_M, Qt::NoModifier, 0, {{kCmdMuteOn, 0}}},
      {Qt::Key_F, Qt::NoModifier, 0, {{kCmdFullScreenOn, 0}}},
      {Qt::Key_Escape, Qt::NoModifier, 0, {{kCmdFullScreenOff, 0}}},
      {Qt::Key_Comma, Qt::NoModifier, 0, {{kCmdFrameStep, -1}}},
      {Qt::Key_Period, Qt::NoModifier, 0, {{kCmdFrameStep, 1}}},
      {Qt::Key_Less, Qt::ShiftModifier, 0, {}},  // Shift+comma without speed controls
      {Qt::Key_Less, Qt::ShiftModifier, 0, {{kCmdSlower, 0}}, 1},
      {Qt::Key_Greater, Qt::ShiftModifier, 0, {{kCmdFaster, 0}}, 1},
      {Qt::Key_N, Qt::NoModifier, 0, {}, 0, 1},
      {Qt::Key_P, Qt::NoModifier, 0, {}, 0, 1},
      {Qt::Key_N, Qt::ShiftModifier, 0, {{kCmdNextFile, 0}}, 0, 1},
      {Qt::Key_P, Qt::ShiftModifier, 0, {{kCmdPreviousFile, 0}}, 0, 1},
      {Qt::Key_N, Qt::ShiftModifier, 0, {}, 0, 0},
      {Qt::Key_MediaNext, Qt::NoModifier, 0, {{kCmdNextFile, 0}}, 0, 1},
      {Qt::Key_MediaPrevious, Qt::NoModifier, 0, {{kCmdPreviousFile, 0}}, 0, 1},
      {Qt::Key_MediaTogglePlayPause, Qt::NoModifier, 0, {{kCmdTogglePlay, 0}}},
      {Qt::Key_MediaStop, Qt::NoModifier, 0, {{kCmdPause, 0}}},
      {Qt::Key_Q, Qt::NoModifier, 0, {}},
  };
  for (const Case& c : cases) {
    rig.playback.Seek(c.at);
    ASSERT_NEAR(rig.playback.GetPosition(), c.at, 0.25) << c.key;
    const double at = rig.playback.GetPosition();
    rig.view.ControlBar().speedControlsShown = c.speedControls;
    rig.live.ContinuousPlayActive = c.continuous;
    qxuitest::KeyClick(rig.view, c.key, c.mods);
    qxui::PumpEvents();
    const auto posted = rig.TakePosted();
    ASSERT_EQ(posted.size(), c.posted.size()) << "key " << std::hex << c.key;
    for (size_t i = 0; i < posted.size(); ++i) {
      EXPECT_EQ(posted[i].code, c.posted[i].first) << "key " << std::hex << c.key;
      // Seeks relative to the position go from where the source stands.
      double want = c.posted[i].second;
      if (c.key == Qt::Key_Right && c.at == 10) want = at + 5;
      if (c.key == Qt::Key_J) want = at - 10;
      EXPECT_NEAR(posted[i].value, want, 1e-9) << "key " << std::hex << c.key;
    }
  }
  // F in full screen leaves it; M while muted turns the sound on again.
  rig.settings.FullScreen = 1;
  rig.live.Mute = 1;
  qxuitest::KeyClick(rig.view, Qt::Key_F);
  qxuitest::KeyClick(rig.view, Qt::Key_M);
  qxui::PumpEvents();
  auto posted = rig.TakePosted();
  ASSERT_EQ(posted.size(), 2u);
  EXPECT_EQ(posted[0].code, kCmdFullScreenOff);
  EXPECT_EQ(posted[1].code, kCmdMuteOff);
  // Volume keys change the setting and the bar directly, within 0..1.
  rig.live.Volume = 0.98;
  qxuitest::KeyClick(rig.view, Qt::Key_Up);
  qxui::PumpEvents();
  EXPECT_EQ(rig.live.Volume.load(), 1.0);
  EXPECT_EQ(rig.settings.Volume, 1.0);
  EXPECT_EQ(rig.view.ControlBar().volume.load(), 1.0);
  EXPECT_TRUE(rig.view.ControlBar().Dirty());
  rig.live.Volume = 0.03;
  qxuitest::KeyClick(rig.view, Qt::Key_Down);
  qxui::PumpEvents();
  EXPECT_EQ(rig.live.Volume.load(), 0.0);
  EXPECT_TRUE(rig.TakePosted().empty());

  // The wheel steps frames while stopped: down forward, up back; a notch
  // is dropped while 4 commands wait.
  qxuitest::Wheel(rig.view, QPoint(320, 200), 0, -120);
  qxuitest::Wheel(rig.view, QPoint(320, 200), 0, 120);
  qxui::PumpEvents();
  posted = rig.TakePosted();
  ASSERT_EQ(posted.size(), 2u);
  EXPECT_EQ(posted[0].code, kCmdFrameStep);
  EXPECT_EQ(posted[0].value, 1);
  EXPECT_EQ(posted[1].value, -1);
  for (int i = 0; i < 3; ++i) rig.worker.Post(kCmdRedraw);
  qxuitest::Wheel(rig.view, QPoint(320, 200), 0, -120);
  qxuitest::Wheel(rig.view, QPoint(320, 200), 0, -120);
  qxui::PumpEvents();
  EXPECT_EQ(rig.TakePosted().size(), 4u);
  // Nothing while playing, and no key acts with the library view shown.
  rig.view.SetState(kViewPlaying);
  qxuitest::Wheel(rig.view, QPoint(320, 200), 0, -120);
  rig.view.SetState(kViewStopped);
  rig.view.libraryViewShown = 1;
  qxuitest::KeyClick(rig.view, Qt::Key_Space);
  rig.view.libraryViewShown = 0;
  qxui::PumpEvents();
  EXPECT_TRUE(rig.TakePosted().empty());
}

TEST(PlayerView, SoundPlaysThroughTheAudioOutputAndSilentMoviesStartNone) {
  REQUIRE_MOVIE(path, "counter.mp4");
  REQUIRE_MOVIE(silent, "yuy2.avi");
  {
    PlayerRig rig;
    ASSERT_TRUE(rig.Open(path));
    rig.view.Play();
    EXPECT_TRUE(rig.view.Audio().Running());
    // The tone reaches the device. The device is kept fed with silence
    // until sound comes, so on a busy machine the first buffers played may
    // be silent: what has been played is watched until the tone is in it.
    size_t scanned = 0;
    int peak = 0;
    EXPECT_TRUE(rig.WaitFor([&] {
      if (!rig.Sink()) return false;
      const std::vector<uint8_t> played = rig.Sink()->PlayedBytes();
      for (; scanned + 1 < played.size(); scanned += 2)
        peak = std::max(peak, std::abs(int(int16_t(played[scanned] | played[scanned + 1] << 8))));
      return peak > 1000;
    }));
    EXPECT_GT(peak, 1000);
    rig.view.Stop();
    EXPECT_FALSE(rig.view.Audio().Running());
    EXPECT_EQ(rig.view.Audio().audioStop.load(), 0);
    // The tone reached the device as 16-bit stereo at the source's rate.
    ASSERT_NE(rig.Sink(), nullptr);
    EXPECT_EQ(rig.Sink()->Format().channels, 2);
    EXPECT_EQ(rig.Sink()->Format().rate, 44100);
  }
  PlayerRig rig;
  ASSERT_TRUE(rig.Open(silent));
  EXPECT_EQ(rig.playback.hasAudio, 0);
  rig.view.Play();
  EXPECT_TRUE(rig.WaitFor([&] { return rig.view.PresentedFrames() >= 3; }));
  EXPECT_FALSE(rig.view.Audio().Running());
  rig.view.Stop();
  EXPECT_FALSE(rig.view.PresenterRunning());
}

TEST(PlayerView, PictureAndSoundKeepTogetherOnTheManualClock) {
  // The feeders, the slot backend or library reader, the presenter and a
  // fake device playing on the program clock: every frame is shown within
  // a frame of its time, and the sound the device has played stays behind
  // the picture by no more than the feeder's lead, CSoundEx's two buffers
  // and the one buffer the device counts in, without drifting.
  // QXV also at double and half speed (the library reader's speed, the
  // audio output's tempo change).
  struct Run {
    const char* name;
    double speed;
  };
  for (const Run& run :
       {Run{"counter.mp4", 1.0}, Run{"counter.qxv", 1.0}, Run{"counter.qxv", 2.0}, Run{"counter.qxv", 0.5}}) {
    const char* name = run.name;
    const double c = run.speed;
    REQUIRE_MOVIE(path, name);
    qx::ManualClock clock;
    PlayerRig rig;
    rig.sinkOnProgramClock = true;
    ASSERT_TRUE(rig.Open(path)) << name;
    rig.playback.speed = c;
    struct Shown {
      int frame;
      int64_t at;
    };
    std::vector<Shown> shown;
    qx::Mutex shownMutex;
    rig.view.onPresent = [&](const uint32_t* px, int w, int h) {
      qx::MutexLock lock(shownMutex);
      shown.push_back(
          {avtest::CounterFrameOf(uint8_t(px[size_t(h / 2) * w + w / 2] >> 8)), static_cast<int64_t>(qx::ClockMs())});
    };
    const int64_t play = static_cast<int64_t>(qx::ClockMs());
    rig.view.Play();
    // At every speed the picture follows its sound: the first picture goes
    // up at once, and the clock starts when the sound's first frame is
    // heard, once a little sound waits and that picture is up.
    (void)play;
    ASSERT_TRUE(rig.WaitFor([&] {
      if (std::isfinite(rig.view.Clock().AnchorMs())) return true;
      if (clock.WaitForSleepers(1, 5)) clock.Advance(1);
      return false;
    })) << name;
    const auto start = static_cast<int64_t>(std::llround(rig.view.Clock().AnchorMs()));
    ASSERT_TRUE(rig.WaitFor([&] {
      {
        qx::MutexLock lock(shownMutex);
        if (!shown.empty() || rig.view.FrameQueue().GetCount() > 0) return true;
      }
      if (static_cast<int64_t>(qx::ClockMs()) < start) clock.Advance(1);
      return false;
    })) << name;
    struct Sample {
      int64_t at;
      int64_t played;
      int lastFrame;
    };
    std::vector<Sample> samples;
    // The presenter is no clock sleeper: before each step the frames handed
    // over are drawn, so a loaded machine does not make them look late.
    auto presenterCaughtUp = [&] {
      qxtest::Settle(1000, [&] { return rig.view.FrameQueue().GetCount() == 0; });
      qx::MutexLock lock(rig.view.DrawMutex());
    };
    rig.WaitFor(
        [&] {
          presenterCaughtUp();
          clock.Advance(1);
          const int64_t now = static_cast<int64_t>(qx::ClockMs());
          if ((now - start) % 50 == 0 && rig.Sink()) {
            qx::MutexLock lock(shownMutex);
            samples.push_back({now, rig.Sink()->PlayedFrames(), shown.empty() ? -1 : shown.back().frame});
          }
          return now - start >= static_cast<int64_t>(1400 / c);
        },
        120000);
    ASSERT_NE(rig.Sink(), nullptr) << name;
    const std::vector<uint8_t> bytes = rig.Sink()->PlayedBytes();
    const int32_t bufferBytes = rig.view.Audio().sound.BufferLength();
    StopOnTheClock(rig, clock);

    // Pictures: in order, each shown within a frame of its time; the first
    // one goes up before the clock starts, which waits for it.
    ASSERT_GE(shown.size(), 20u) << name;
    // The feeder's clock starts when its thread runs, a moment after Play
    // (the second frame soon after the clock's start): that start may be
    // added.
    const double origin = std::max(0.0, double(shown[1].at - start) - shown[1].frame * 1000.0 / 30 / c);
    EXPECT_LE(origin, 2 * 1000.0 / 30 / c + 5) << name << " x" << c;
    for (size_t i = 0; i < shown.size(); ++i) {
      const double due = shown[i].frame * 1000.0 / 30 / c;
      const double at = double(shown[i].at - start);
      EXPECT_LE(at, due + origin + 1000.0 / 30 / c + 2) << name << " x" << c << " frame " << shown[i].frame;
      if (i > 0) {
        EXPECT_GE(at, due - 1000.0 / 30 / c - 2) << name << " x" << c << " frame " << shown[i].frame;
      }
      if (i) {
        EXPECT_GT(shown[i].frame, shown[i - 1].frame) << name;
      }
    }
    // Sound: the silence the device played before the first sound.
    int64_t silence = -1;
    for (size_t i = 0; i + 1 < bytes.size(); i += 2)
      if (std::abs(int(int16_t(bytes[i] | bytes[i + 1] << 8))) > 64) {
        silence = int64_t(i / 4);
        break;
      }
    ASSERT_GE(silence, 0) << name << ": no sound reached the device";
    const double buffer = bufferBytes / (44100.0 * 4);
    // In seconds of the clock: the feeder's lead in seconds of the movie.
    const double bound = CPlaybackSource::kSoundLead / c + 2 * buffer + buffer + 1.0 / 30 / c;
    double firstOffset = 0, lastOffset = 0;
    int counted = 0;
    for (const Sample& s : samples) {
      if (s.played <= silence || s.lastFrame < 0) continue;
      // Sound played, in seconds of the clock (the tempo change keeps the rate).
      const double sound = double(s.played - silence) / 44100;
      const double picture = double(s.at - start) / 1000;
      const double offset = picture - sound;
      EXPECT_GE(offset, -1.0 / 30 / c) << name << " x" << c << " at " << picture;
      EXPECT_LE(offset, bound) << name << " x" << c << " at " << picture;
      if (!counted++) firstOffset = offset;
      lastOffset = offset;
    }
    std::printf("%s x%.1f: picture ahead of the played sound by %.3f s at first, %.3f s at last (bound %.3f s)\n", name,
                c, firstOffset, lastOffset, bound);
    EXPECT_GE(counted, 5) << name;
    EXPECT_LE(std::fabs(lastOffset - firstOffset), buffer + 0.005) << name << " x" << c << " drift";
    EXPECT_EQ(rig.view.Audio().DroppedBlocks(), 0) << name;
  }
}

namespace {

// Twin movies of flashes (frames 50 and 75 white at 25 frames a second) and
// beeps at the same times: the sound of "late" starts at 1 s (-itsoffset).
std::string FlashBeepMovie(bool late) {
  const std::string out = avtest::Shared().Dir() + (late ? "/flash_beep_late.mp4" : "/flash_beep.mp4");
  if (std::filesystem::exists(out)) return out;
  const std::string beeps = late ? "between(t,1,1.06)+between(t,2,2.06)" : "between(t,2,2.06)+between(t,3,3.06)";
  const std::string cmd =
      "ffmpeg -v error -nostdin -y -f lavfi -i color=c=black:s=160x120:r=25:d=4.5 " +
      std::string(late ? "-itsoffset 1 " : "") + "-f lavfi -i \"aevalsrc='if(" + beeps +
      ",0.8*sin(2*PI*1000*t),0)':s=44100:d=" + (late ? "3.5" : "4.5") +
      "\" -vf \"drawbox=enable='eq(n,50)+eq(n,75)':c=white:t=fill\" -c:v libx264 -pix_fmt yuv420p -c:a aac '" + out +
      "'";
  return qxtest::RunCommand(cmd) == 0 ? out : std::string();
}

// Plays a movie on the manual clock into a fake device on the program clock:
// the clock times (ms) at which each flash was shown and each beep began to
// sound.
struct FlashesAndBeeps {
  std::vector<double> flashes, beeps;
};

FlashesAndBeeps PlayFlashesAndBeeps(const std::string& path, int64_t untilMs) {
  FlashesAndBeeps r;
  qx::ManualClock clock;
  PlayerRig rig;
  rig.sinkOnProgramClock = true;
  if (!rig.Open(path)) return r;
  qx::Mutex shownMutex;
  bool white = false;
  rig.view.onPresent = [&](const uint32_t* px, int w, int h) {
    const bool now = (px[size_t(h / 2) * w + w / 2] & 0xFF) > 128;
    qx::MutexLock lock(shownMutex);
    if (now && !white) r.flashes.push_back(double(qx::ClockMs()));
    white = now;
  };
  struct Sample {
    int64_t at, played;
  };
  std::vector<Sample> samples;
  rig.view.Play();
  // The clock stands until the first sound has reached the output's ring,
  // so the device's first refill finds it however slowly the threads run.
  rig.WaitFor([&] {
    CSoundEx& sound = rig.view.Audio().sound;
    return sound.ring.GetUsed() >= sound.BufferLength();
  });
  const int64_t start = static_cast<int64_t>(qx::ClockMs());
  StepTheClock(
      rig, clock, [] { return 1; },
      [&] {
        const int64_t now = static_cast<int64_t>(qx::ClockMs());
        if (rig.Sink()) samples.push_back({now, rig.Sink()->PlayedFrames()});
        return now - start >= untilMs;
      });
  const std::vector<uint8_t> bytes = rig.Sink() ? rig.Sink()->PlayedBytes() : std::vector<uint8_t>();
  StopOnTheClock(rig, clock);
  // Each beep's first loud sample, then the clock time it played at: the
  // device hands a buffer back when the clock passes its end, and plays on
  // without a gap (silence fills while sound waits).
  bool loud = false;
  int64_t quiet = 0;
  for (size_t i = 0; i + 3 < bytes.size(); i += 4) {
    const bool now = std::abs(int(int16_t(bytes[i] | bytes[i + 1] << 8))) > 3000;
    quiet = now ? 0 : quiet + 1;
    if (now && !loud) {
      const int64_t frame = int64_t(i / 4);
      for (size_t k = 1; k < samples.size(); ++k)
        if (samples[k].played > frame && samples[k - 1].played <= frame) {
          r.beeps.push_back(double(samples[k].at) - double(samples[k].played - frame) * 1000.0 / 44100);
          break;
        }
      loud = true;
    }
    if (loud && quiet > 441) loud = false;  // 10 ms of quiet ends a beep
  }
  return r;
}

}  // namespace

TEST(PlayerView, ALateSoundKeepsItsPlaceAgainstThePicture) {
  // The same flashes and beeps, once with the sound from the start and once
  // with the sound starting 1 s in: each beep follows its flash by the same
  // time (the road's own delay), within 40 ms.
  if (!avtest::HaveFfmpeg()) QX_SKIP_WITHOUT_TOOL("ffmpeg");
  const std::string onTime = FlashBeepMovie(false), late = FlashBeepMovie(true);
  ASSERT_FALSE(onTime.empty());
  ASSERT_FALSE(late.empty());
  std::vector<double> offsets[2];
  int i = 0;
  for (const std::string& path : {onTime, late}) {
    const FlashesAndBeeps fb = PlayFlashesAndBeeps(path, 3600);
    ASSERT_EQ(fb.flashes.size(), 2u) << path;
    ASSERT_EQ(fb.beeps.size(), 2u) << path;
    for (int k = 0; k < 2; ++k) offsets[i].push_back(fb.beeps[k] - fb.flashes[k]);
    std::printf("%s: beeps after their flashes by %.1f and %.1f ms\n", path.c_str(), offsets[i][0], offsets[i][1]);
    ++i;
  }
  for (int k = 0; k < 2; ++k) EXPECT_NEAR(offsets[1][k], offsets[0][k], 40.0) << "beep " << k;
}

TEST(PlayerView, QxvSoundRunsToTheEndWhenItsFeedersAreLate) {
  // A busy machine, on the manual clock: every 0.4 s the clock jumps 0.3 s
  // at once, as if no thread of the player had run meanwhile. A late chunk
  // is played late or dropped; the tone comes back after each jump and runs
  // to the end of the movie.
  REQUIRE_MOVIE(path, "tone.qxv");
  qx::ManualClock clock;
  PlayerRig rig;
  rig.sinkOnProgramClock = true;
  ASSERT_TRUE(rig.Open(path));
  ASSERT_EQ(rig.playback.mode, 0);
  ASSERT_EQ(rig.playback.hasAudio, 1);
  const double duration = rig.playback.GetDuration();
  ASSERT_NEAR(duration, 6.0, 0.2);
  rig.view.Play();
  const int64_t start = static_cast<int64_t>(qx::ClockMs());
  struct Sample {
    int64_t at, played;
  };
  std::vector<Sample> samples;
  int64_t sinceJump = 0;
  StepTheClock(
      rig, clock,
      [&]() -> int64_t {
        if (++sinceJump < 400) return 1;
        sinceJump = 0;
        return 300;
      },
      [&] {
        const int64_t now = static_cast<int64_t>(qx::ClockMs());
        if (rig.Sink()) samples.push_back({now, rig.Sink()->PlayedFrames()});
        return now - start >= static_cast<int64_t>((duration - 0.4) * 1000);
      });
  const std::vector<uint8_t> bytes = rig.Sink() ? rig.Sink()->PlayedBytes() : std::vector<uint8_t>();
  StopOnTheClock(rig, clock);
  // The clock time of the last loud sample the device played.
  int64_t lastLoud = -1;
  for (size_t i = 0; i + 3 < bytes.size(); i += 4)
    if (std::abs(int(int16_t(bytes[i] | bytes[i + 1] << 8))) > 3000) lastLoud = int64_t(i / 4);
  ASSERT_GE(lastLoud, 0) << "no sound reached the device";
  double at = -1;
  for (size_t k = 1; k < samples.size(); ++k)
    if (samples[k].played > lastLoud && samples[k - 1].played <= lastLoud) {
      at = double(samples[k].at - start) / 1000;
      break;
    }
  // Still in a buffer the device holds: it sounded to the end of the run.
  if (at < 0 && !samples.empty() && lastLoud >= samples.back().played) at = double(samples.back().at - start) / 1000;
  std::printf("the tone sounded until %.2f s of %.2f s\n", at, duration - 0.4);
  // Within the feeder's lead, the device's buffers and one jump of the end.
  EXPECT_GE(at, duration - 0.4 - 0.2 - 0.3 - 0.4) << "the sound stopped early";
}

TEST(PlayerView, PlaybackEndsOnTheLastFrame) {
  // Played to the end on the manual clock: the position timer ends the
  // playback once (407) and only after the movie's last frame was shown.
  for (const char* name : {"counter.mp4", "counter.mkv", "counter.webm", "counter.qxv"}) {
    REQUIRE_MOVIE(path, name);
    qx::ManualClock clock;
    PlayerRig rig;
    rig.sinkOnProgramClock = true;
    ASSERT_TRUE(rig.Open(path)) << name;
    std::atomic<int> last{-1};
    rig.view.onPresent = [&](const uint32_t* px, int w, int h) {
      last = avtest::CounterFrameOf(uint8_t(px[size_t(h / 2) * w + w / 2] >> 8));
    };
    rig.view.Play();
    std::vector<PlayerRig::Posted> posted;
    int lastAtEnd = -1;
    StepTheClock(
        rig, clock, [] { return 1; },
        [&] {
          qxui::PumpEvents();
          for (const auto& p : rig.TakePosted())
            if (p.code == kCmdPause || p.code == kCmdNextEntry) {
              if (posted.empty()) lastAtEnd = last.load();
              posted.push_back(p);
            }
          return !posted.empty();
        });
    ASSERT_EQ(posted.size(), 1u) << name;
    EXPECT_EQ(posted[0].code, kCmdPause) << name;
    EXPECT_EQ(lastAtEnd, avtest::kCounterFrames - 1) << name;
    StopOnTheClock(rig, clock);
  }
}

TEST(PlayerView, CaptionTimerHandsTheTitleToTheTopLevelWindow) {
  PlayerRig rig;
  rig.view.SetPendingCaption("counter.mp4 - QXVPlayerW");
  EXPECT_TRUE(rig.WaitFor([&] { return rig.view.Text() == "counter.mp4 - QXVPlayerW"; }));
  EXPECT_FALSE(rig.view.HasTimer(CQXVPlayerWView::kCaptionTimer));
  EXPECT_TRUE(rig.WaitFor([&] { return !rig.view.HasTimer(CQXVPlayerWView::kCursorTimer); }));
}
