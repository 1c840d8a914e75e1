// The player program in process, offscreen: the command worker's thread
// with playback running (start on a movie, open failures, the worker's
// commands, exit with commands queued). These also run under ThreadSanitizer.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>

#include "tests/player/ui/player_fixture.h"

using namespace qx::player;
using namespace playertest;

// Runs the whole path from a file on the command line to presented pictures and bytes in the fake
// sound device, then a normal close.
TEST(PlayerApp, StartFilePlaysPictureAndSoundAndFirstStartWritesSettings) {
  const std::string movie = ToneMovie();
  if (movie.empty()) QX_SKIP_WITHOUT_TOOL("ffmpeg");
  Player p;
  ASSERT_TRUE(p.Start({movie}));
  // WriteConf was not called, so a settings file found here was written by the program itself.
  EXPECT_TRUE(std::filesystem::exists(ConfPath(p.h))) << "a first start writes the settings at once";
  // Real-time playback: a busy machine may drop most pictures, not all.
  ASSERT_TRUE(p.h.RunUntil([&] { return p.View().PresentedFrames() > 0 && p.played.load(); }));
  CWndControl& bar = p.View().ControlBar();
  // One picture at 25 a second lasts 0.04 s, so the tolerance lets the length be one picture off.
  EXPECT_NEAR(bar.duration.load(), 4.0, 0.05);
  EXPECT_EQ(bar.playing.load(), 1);
  EXPECT_EQ(bar.Title(), "tone.mp4");
  ASSERT_TRUE(p.h.RunUntil([&] { return p.played.load()->PlayedBytes().size() > 44100; }));
  p.h.Screenshot(*p.App().MainFrame(), "playing");
  EXPECT_EQ(p.h.Close(), 0);
}

TEST(PlayerApp, FilesThatDoNotOpenShowTheMessageAndDropWhatFollows) {
  qxtest::ScratchDir dir("player-app");
  const std::string text = dir.path() + "/notes.txt";
  std::ofstream(text) << "not a movie\n";
  // One path does not exist and the other exists but holds text; each gets a program of its own.
  for (const std::string& path : {dir.path() + "/missing.mp4", text}) {
    Player p;
    // Queued before Start, because the open that raises the message box begins with the program.
    p.h.Prompts().AnswerMessageBox(qxui::kIdOk);
    ASSERT_TRUE(p.Start({path}));
    // A barrier behind a failing open is released, not left waiting.
    ASSERT_TRUE(p.Settle());
    ASSERT_TRUE(p.h.RunUntil([&] { return !p.h.Prompts().Records().empty(); }));
    EXPECT_EQ(p.h.Prompts().Records()[0].text, kOpenFailedMessage);
    EXPECT_EQ(p.View().ControlBar().playing.load(), 0) << "403 was dropped";
    EXPECT_FALSE(p.View().HasCurrentItem());
    EXPECT_EQ(p.h.Close(), 0);
  }
}

TEST(PlayerApp, WorkerSpeedVolumeAndSeekCommands) {
  const std::string movie = ToneMovie();
  if (movie.empty()) QX_SKIP_WITHOUT_TOOL("ffmpeg");
  Player p;
  ASSERT_TRUE(p.Start({movie}));
  // The open has to be finished first, or the commands below could run before there is a movie.
  ASSERT_TRUE(p.Settle());
  CQXVPlayerWApp& app = p.App();
  CWndControl& bar = p.View().ControlBar();
  EXPECT_EQ(bar.speedControlsShown.load(), 0) << "a slot with a real picture keeps x1.0";
  // The index set beforehand, the command, and the index expected after it. Both ends hold: faster
  // at 13 stays 13 and slower at 0 stays 0, while normal goes from 9 straight to 3.
  struct Case {
    int32_t startIndex, code, index;
  } cases[] = {
      {13, kCmdFaster, 13}, {0, kCmdSlower, 0}, {3, kCmdFaster, 4}, {5, kCmdSlower, 4}, {9, kCmdSpeedNormal, 3}};
  for (const Case& c : cases) {
    app.live.SpeedIndex = c.startIndex;
    app.worker.Post(c.code);
    ASSERT_TRUE(p.Settle());
    EXPECT_EQ(app.live.SpeedIndex.load(), c.index) << c.code << " from " << c.startIndex;
    EXPECT_DOUBLE_EQ(bar.speed.load(), kSpeedTable[c.index]);
  }
  app.worker.Post(kCmdMuteOn);
  // kCmdVolume carries no value; the worker takes it from the bar, so this must be set before the
  // post. Mute, posted earlier, has to survive the volume change.
  bar.volume = 0.25;
  app.worker.Post(kCmdVolume);
  ASSERT_TRUE(p.Settle());
  EXPECT_EQ(app.live.Mute.load(), 1);
  EXPECT_DOUBLE_EQ(app.live.Volume.load(), 0.25);
  // 401 stops for the seek, 402 with -1 resumes without seeking.
  app.worker.PostDouble(kCmdSeek, 2.0);
  ASSERT_TRUE(p.Settle());
  EXPECT_EQ(p.View().State(), kViewSeekStopped);
  EXPECT_NEAR(app.playback.GetPosition(), 2.0, 0.1);
  app.worker.PostDouble(kCmdSeekEnd, -1);
  ASSERT_TRUE(p.Settle());
  EXPECT_EQ(p.View().State(), kViewPlaying);
  // Playback runs again and may have moved past 2.0, so only a lower bound holds, with the seek's
  // 0.1 s of slack.
  EXPECT_GE(app.playback.GetPosition(), 1.9);
  app.worker.Post(kCmdTogglePlay);
  ASSERT_TRUE(p.Settle());
  // The first barrier may be queued ahead of the 407 that 410 posts while running; the second is
  // behind it.
  ASSERT_TRUE(p.Settle());  // 410 posts 407
  EXPECT_EQ(bar.playing.load(), 0);
  EXPECT_EQ(p.View().State(), kViewStopped);
  app.worker.Post(kCmdClose);
  ASSERT_TRUE(p.Settle());
  EXPECT_FALSE(p.View().HasCurrentItem());
  EXPECT_EQ(bar.duration.load(), 0);
  EXPECT_EQ(p.h.Close(), 0);
}

// There is no Settle before the end, so the seeks can still be waiting when the program finishes.
TEST(PlayerApp, ExitDuringPlaybackEndsTheWorkerFirst) {
  const std::string movie = ToneMovie();
  if (movie.empty()) QX_SKIP_WITHOUT_TOOL("ffmpeg");
  Player p;
  ASSERT_TRUE(p.Start({movie}));
  // Commands still queued when the program ends are carried out or freed.
  for (int i = 0; i < 20; ++i) p.App().worker.PostSeekPair(0.1 * i);
  EXPECT_EQ(p.h.Finish(), 0);
  EXPECT_FALSE(p.App().commands.Running());
}
