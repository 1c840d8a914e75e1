// A show played on the manual clock: the frame after n milliseconds is the
// off-line engine's frame of the same period, a stop ends it at the next
// period on the slide shown, the music starts at the slide's time and
// stops at the end, and the drawing never meets the composing.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <vector>

#include "picture/slideshow/slideshow_live.h"
#include "platform/manual_clock.h"
#include "slide_test_host.h"
#include "tests/support/hang_bound.h"

namespace qx::picture {
namespace {

using slidetest::TestPicture;
using slidetest::TestSlideHost;

SlideEffectStep Fade(int32_t displayMs, int32_t transitionMs) {
  return slidetest::TimedStep(displayMs, transitionMs, 1);
}

// Three solid slides at 100 fps: 10 display and 5 transition frames each.
void Fill(TestSlideHost& host) {
  host.items.clear();
  for (uint32_t colour : {0xFFFF0000u, 0xFF00FF00u, 0xFF0000FFu})
    host.items.push_back(TestPicture{16, 12, std::vector<uint32_t>(16 * 12, colour)});
  host.set.steps = {Fade(100, 50)};
  host.settings.frameRate = 100;
  host.settings.useBackground = 0;
  host.settings.useMusic = 0;
}

struct Live {
  TestSlideHost host{48, 24};
  SlideShowLiveDriver driver{host};
  std::vector<uint32_t> frame = std::vector<uint32_t>(48 * 24, 0);
  std::atomic<int> ends{0}, changes{0};
  std::vector<std::string> musicTried;
  int32_t musicOffset = -1;
  int stops = 0;

  SlideShowCallbacks Callbacks(bool paintAtOnce) {
    SlideShowCallbacks c;
    // The test's drawing comes at once, on the timer thread.
    if (paintAtOnce)
      c.invalidate = [this] {
        if (driver.BeginPaint()) driver.EndPaint();
      };
    c.postEnd = [this] { ends.fetch_add(1); };
    c.slideChanged = [this] { changes.fetch_add(1); };
    c.startMusic = [this](const std::string& path, int32_t offset) {
      musicTried.push_back(path);
      musicOffset = offset;
      return musicTried.size() == 2;
    };
    c.stopMusic = [this] { ++stops; };
    return c;
  }
  void Advance(ManualClock& clock, uint64_t ms) {
    ASSERT_TRUE(clock.WaitForSleepers(1, qxtest::kHangMs));
    clock.Advance(ms);
  }
  bool Settled(ManualClock& clock) {
    return qxtest::WaitUntil([&] { return clock.SleeperCount() == 1 || ends.load() > 0; });
  }
};

TEST(SlideShowLive, FramesFollowTheOfflineEngineOnTheManualClock) {
  ManualClock clock;
  Live live;
  Fill(live.host);
  ASSERT_TRUE(live.driver.StartSlideShow(live.frame.data(), {}, 5, live.Callbacks(true), true));
  EXPECT_TRUE(live.driver.Running());

  TestSlideHost offlineHost(48, 24);
  Fill(offlineHost);
  SlideShowEngine offline(offlineHost);
  offline.BuildStepAssignment(5);
  ASSERT_TRUE(offline.StartSlideShowOutput());
  int32_t periods = 0;
  // Into the first transition (periods 11..15), then the second slide.
  for (const int32_t ms : {10, 25, 88, 1, 9, 30}) {
    live.Advance(clock, uint64_t(ms));
    ASSERT_TRUE(live.Settled(clock));
    const int32_t due = int32_t((clock.Now() - 10'000'000) / 10);
    for (; periods < due; ++periods) offline.StepSlideShowOutput();
    SCOPED_TRACE(periods);
    ASSERT_EQ(live.frame, offline.outputFrame);
  }
  int32_t item = -1, number = 0;
  ASSERT_TRUE(live.driver.Showing(&item, &number));
  EXPECT_EQ(item, 1);
  EXPECT_EQ(number, 1);
  EXPECT_EQ(live.changes.load(), 1);

  // A stop during the transition ends the show at the next period on the
  // outgoing slide.
  live.Advance(clock, 102);  // period 26: the second transition's 2nd frame
  ASSERT_TRUE(live.Settled(clock));
  ASSERT_EQ(live.driver.Engine().phase, SlidePhase::kTransition);
  live.driver.RequestSlideShowStop();
  live.Advance(clock, 10);
  ASSERT_TRUE(qxtest::WaitUntil([&] { return live.ends.load() == 1; }));
  EXPECT_EQ(live.driver.OnSlideShowEnd(), 1);
  EXPECT_FALSE(live.driver.Running());
  EXPECT_FALSE(live.driver.Open());
  EXPECT_EQ(live.stops, 0) << "no music was on";
}

TEST(SlideShowLive, MusicAndTheEndOfAShowWithoutLoop) {
  for (const bool shuffle : {false, true}) {
    SCOPED_TRACE(shuffle);
    ManualClock clock;
    Live live;
    Fill(live.host);
    live.host.settings.useMusic = 1;
    std::strcpy(live.host.settings.musicPath, "bgm.wav");
    live.host.current = 1;
    SlideShowOptions options;
    options.shuffle = shuffle;
    ASSERT_TRUE(live.driver.StartSlideShow(live.frame.data(), options, 9, live.Callbacks(false), true));
    // The stored path, then the one under SShowRes, at the slide's time.
    EXPECT_EQ(live.musicTried, (std::vector<std::string>{"bgm.wav", live.host.folder + "/bgm.wav"}));
    EXPECT_EQ(live.musicOffset, shuffle ? 0 : 150);
    // Nothing is drawn: frames pend, periods go on, the show ends on time.
    live.Advance(clock, 1000);
    ASSERT_TRUE(qxtest::WaitUntil([&] { return live.ends.load() == 1; }));
    const int32_t last = live.driver.Engine().order[2];
    EXPECT_EQ(live.driver.OnSlideShowEnd(), last);
    EXPECT_EQ(live.stops, 1);
  }
}

// Real time: the drawing against the composing, and the end from the
// timer's own callback.
TEST(SlideShowLive, DrawingAndComposingNeverMeet) {
  Live live;
  Fill(live.host);
  live.host.settings.frameRate = 999;
  live.host.set.steps = {Fade(3, 3)};
  std::atomic<int> drawn{0};
  std::atomic<bool> dirty{false};
  SlideShowCallbacks callbacks = live.Callbacks(false);
  callbacks.invalidate = [&] { dirty.store(true); };
  SlideShowOptions options;
  options.loop = true;
  ASSERT_TRUE(live.driver.StartSlideShow(live.frame.data(), options, 1, std::move(callbacks), false));
  // Draw what the timer composes until a few frames have shown colour, then
  // stop from here; the timer ends itself in its own callback.
  uint64_t sum = 0;
  while (drawn.load() < 5 || sum == 0) {
    if (!dirty.exchange(false)) continue;
    if (live.driver.BeginPaint()) {
      for (uint32_t v : live.frame) sum += v & 0xFFFFFFu;
      drawn.fetch_add(1);
    }
    live.driver.EndPaint();
  }
  live.driver.RequestSlideShowStop();
  ASSERT_TRUE(qxtest::WaitUntil([&] { return live.ends.load() == 1; }));
  EXPECT_GE(live.driver.OnSlideShowEnd(), 0);
  EXPECT_FALSE(live.driver.Running());
}

}  // namespace
}  // namespace qx::picture
