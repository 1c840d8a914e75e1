#include "engine/queue/playback_clock.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace {

// The clock's time, moved by hand.
uint64_t g_clockNowMs = 0;
uint64_t ClockTestNow(void*) {
  return g_clockNowMs;
}

struct ClockRig {
  qx::PlaybackClock clock;
  ClockRig() {
    g_clockNowMs = 50'000;
    clock.SetTimeSource(&ClockTestNow, nullptr);
  }
};

TEST(PlaybackClock, HeldUntilTheSoundIsPlacedThenPlaysAtItsSpeed) {
  for (const double speed : {1.0, 0.5, 2.0}) {
    ClockRig r;
    EXPECT_FALSE(r.clock.Started()) << "not started before its first restart";
    r.clock.Restart(12.5, speed, true);
    EXPECT_TRUE(std::isnan(r.clock.Now()));
    EXPECT_TRUE(std::isnan(r.clock.MsUntil(0.1)));
    // The sound's play time 0.2 is heard 300 ms from now.
    r.clock.Place(0.2, double(g_clockNowMs) + 300);
    ASSERT_TRUE(r.clock.Started());
    EXPECT_DOUBLE_EQ(r.clock.Origin(), 12.5);
    EXPECT_NEAR(r.clock.MsUntil(0.2), 300, 1e-9) << speed;
    EXPECT_NEAR(r.clock.MsUntil(0.4), 300 + 200 / speed, 1e-9) << speed;
    g_clockNowMs += 1000;
    EXPECT_NEAR(r.clock.Now(), 0.2 + 0.7 * speed, 1e-9) << speed;
    // Placed again (a gap of silence): the clock moves with the sound.
    r.clock.Place(0.2 + 0.7 * speed, double(g_clockNowMs) + 50);
    EXPECT_NEAR(r.clock.Now(), 0.2 + 0.7 * speed - 0.05 * speed, 1e-9) << speed;
  }
}

TEST(PlaybackClock, UnheldRestartRunsFromNowAndPauseHoldsThePlayTime) {
  ClockRig r;
  r.clock.Restart(3.0, 1.0, false);
  g_clockNowMs += 400;
  EXPECT_NEAR(r.clock.Now(), 0.4, 1e-9);
  r.clock.Pause();
  g_clockNowMs += 5000;
  EXPECT_NEAR(r.clock.Now(), 0.4, 1e-9);
  EXPECT_TRUE(std::isinf(r.clock.MsUntil(0.5)));
  r.clock.Resume();
  g_clockNowMs += 100;
  EXPECT_NEAR(r.clock.Now(), 0.5, 1e-9);
  // A held clock that no sound places starts when let go.
  r.clock.Restart(0, 1.0, true);
  g_clockNowMs += 700;
  r.clock.Release();
  g_clockNowMs += 30;
  EXPECT_NEAR(r.clock.Now(), 0.03, 1e-9);
}

// The pictures of a loop that handles one picture each time the clock has
// moved on by `step` pictures' worth: what the rule makes of each.
std::string Calls(qx::PlaybackClock& clock, double frame, int pictures, double step, int startBehind) {
  qx::LatePictures late;
  std::string calls;
  const double t0 = clock.Now();
  for (int i = 0; i < pictures; ++i) {
    // The clock stands startBehind pictures past picture 0, and moves on
    // `step` pictures for each one handled.
    const double t = t0 + i * frame;
    const double now = t0 + (startBehind + i * step) * frame;
    g_clockNowMs = static_cast<uint64_t>(std::llround(clock.AnchorMs() + now * 1000));
    double wait = 0;
    switch (clock.Judge(t, frame, &late, &wait)) {
      case qx::PictureCall::kShow: calls += 'S'; break;
      case qx::PictureCall::kSkip: calls += '-'; break;
      case qx::PictureCall::kWait: calls += 'w'; break;
    }
  }
  return calls;
}

TEST(PlaybackClock, LatePicturesAreSkippedInTheRulesPattern) {
  // clang-format off
  struct Case { int behind; const char* calls; } cases[] = {
      {0, "SSSSSSSS"},  // on time
      {2, "SSSSSSSS"},  // two pictures late: still shown
      {3, "-S-S-S-S"},  // three to five: every other one
      {5, "-S-S-S-S"},
      {6, "--S--S--"},  // six and more: two of three
      {40, "--S--S--"},
  };
  // clang-format on
  for (const Case& c : cases) {
    ClockRig r;
    r.clock.Restart(0, 1.0, false);
    EXPECT_EQ(Calls(r.clock, 0.040, 8, 1.0, c.behind), c.calls) << c.behind;
  }
  ClockRig r;
  r.clock.Restart(0, 1.0, false);
  EXPECT_EQ(Calls(r.clock, 0.040, 3, 1.0, -1), "www") << "not due yet";
}

TEST(PlaybackClock, HeldTheFirstPictureShowsAndTheRestWait) {
  ClockRig r;
  r.clock.Restart(0, 1.0, true);
  qx::LatePictures late;
  double wait = 0;
  EXPECT_EQ(r.clock.Judge(0, 0.04, &late, &wait), qx::PictureCall::kShow);
  EXPECT_EQ(r.clock.Judge(0.04, 0.04, &late, &wait), qx::PictureCall::kWait);
  r.clock.Place(0, double(g_clockNowMs) + 10);
  EXPECT_EQ(r.clock.Judge(0.04, 0.04, &late, &wait), qx::PictureCall::kWait);
  EXPECT_NEAR(wait, 50, 1e-9);
  // A restart: the loop's account begins afresh, its first picture shows.
  r.clock.Restart(9, 1.0, true);
  EXPECT_EQ(r.clock.Judge(0, 0.04, &late, &wait), qx::PictureCall::kShow);
  EXPECT_EQ(late.handled, 1);
}

TEST(PlaybackClock, JumpsAreDue200MsBehindAndSpacedByFifteenPictures) {
  ClockRig r;
  r.clock.Restart(0, 1.0, false);
  qx::LatePictures late;
  double wait = 0;
  g_clockNowMs += 199;
  r.clock.Judge(0, 0.02, &late, &wait);
  EXPECT_FALSE(qx::PlaybackClock::JumpDue(0, late));
  g_clockNowMs += 1;
  EXPECT_FALSE(qx::PlaybackClock::JumpDue(0, late)) << "by the time the picture was judged";
  r.clock.Judge(0, 0.02, &late, &wait);
  EXPECT_TRUE(qx::PlaybackClock::JumpDue(0, late));
  qx::PlaybackClock::Jumped(&late);
  EXPECT_EQ(r.clock.Judge(0, 0.02, &late, &wait), qx::PictureCall::kShow) << "the picture after a jump shows";
  for (int i = 1; i < qx::PlaybackClock::kJumpSpacing; ++i) r.clock.Judge(0, 0.02, &late, &wait);
  EXPECT_FALSE(qx::PlaybackClock::JumpDue(0, late));
  r.clock.Judge(0, 0.02, &late, &wait);
  EXPECT_TRUE(qx::PlaybackClock::JumpDue(0, late));
  EXPECT_FALSE(r.clock.ResyncDue(0));
  g_clockNowMs += 5000;
  EXPECT_TRUE(r.clock.ResyncDue(0));
}

}  // namespace
