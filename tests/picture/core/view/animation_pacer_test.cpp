#include "picture/core/view/animation_pacer.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace qx::picture {
namespace {

struct PlayRun {
  std::vector<int32_t> shownAt;  // ms of each Show
  std::vector<int32_t> frames;   // frame of each Show
  int32_t stoppedAt = -1;
};

PlayRun Play(AnimationPacer& p, int32_t limitMs) {
  PlayRun r;
  for (int32_t ms = 0; ms < limitMs; ++ms) {
    const AnimationPacer::Tick t = p.OnTick();
    if (t == AnimationPacer::Tick::Stop) {
      r.stoppedAt = ms;
      break;
    }
    if (t == AnimationPacer::Tick::Show) {
      r.shownAt.push_back(ms);
      r.frames.push_back(p.FrameShown());
    }
  }
  return r;
}

TEST(AnimationPacerTest, LoopCountTwoPlaysTwiceAndEndsOnTheLastFrame) {
  // Three frames of 50, 100 and 0 (raised to 20) ms, loop count 2.
  AnimationPacer p;
  ASSERT_TRUE(p.Start({GifDelayMs(5), GifDelayMs(10), GifDelayMs(0)}, 2, 0, 20));
  const PlayRun r = Play(p, 10000);
  EXPECT_EQ(r.frames, (std::vector<int32_t>{0, 1, 2, 0, 1, 2}));
  // Each frame is due when the one before has had its delay (plus the tick
  // that makes it due).
  EXPECT_EQ(r.shownAt, (std::vector<int32_t>{50, 101, 202, 223, 274, 375}));
  EXPECT_EQ(r.stoppedAt, 376);  // the tick after the last frame came due
  EXPECT_EQ(p.LastFrame(), 2);
}

TEST(AnimationPacerTest, EndlessUntilStopAndStartFrame) {
  AnimationPacer p;
  ASSERT_TRUE(p.Start({10, 10, 10, 10}, 0, 2, 0));
  PlayRun r = Play(p, 200);
  EXPECT_EQ(r.stoppedAt, -1);
  ASSERT_GE(r.frames.size(), 5u);
  EXPECT_EQ(r.frames[0], 2);
  EXPECT_EQ(r.frames[2], 0);
  p.RequestStop();
  EXPECT_EQ(p.OnTick(), AnimationPacer::Tick::Stop);
  EXPECT_EQ(p.LastFrame(), r.frames.back());
  EXPECT_FALSE(p.Start({}, 0, 0, 0));
  EXPECT_FALSE(p.Start({10}, 0, 1, 0));
  EXPECT_EQ(CursorStepMs(6), 100);
}

TEST(AnimationPacerTest, StopFromAnotherThreadWhileTicking) {
  AnimationPacer p;
  ASSERT_TRUE(p.Start({1, 1, 1}, 0, 0, 0));
  std::atomic<bool> stopped{false};
  std::thread timer([&] {
    while (p.OnTick() != AnimationPacer::Tick::Stop) {
    }
    stopped = true;
  });
  while (p.FrameShown() < 0) std::this_thread::yield();
  p.RequestStop();
  timer.join();
  EXPECT_TRUE(stopped);
  EXPECT_GE(p.LastFrame(), 0);
  EXPECT_LT(p.LastFrame(), 3);
}

}  // namespace
}  // namespace qx::picture
