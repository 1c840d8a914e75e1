// The readers' real-time playback on the program clock (a manual clock
// drives both), the still-picture open of a sound file and the frame
// duration probe.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "engine/media/av/dshow_reader.h"
#include "engine/media/av/mf_reader.h"
#include "engine/queue/grabbed_frame.h"
#include "platform/manual_clock.h"
#include "platform/time.h"
#include "tests/engine/media/av/av_fixtures.h"
#include "tests/support/clock_steps.h"
#include "tests/support/hang_bound.h"

namespace {

using avtest::FreeAll;
using qxtest::kHangMs;
using qxtest::WhileAdvancing;

// Takes what the queue holds after each millisecond of manual time for
// `ms`; no frame may come more than one frame ahead of the clock (the
// Media Foundation reader queues each frame when the one before it is due).
// The clock moves only while the reader's pacing thread sleeps on it: once
// asleep it has pushed every frame due, so the count does not depend on how
// fast the machine decodes (a clock run ahead of a slow decode would make
// the reader skip or start its pacing anew). shown, when given, gets the
// counter number of each frame (its centre pixel's grey).
int TakeFramesOnTheClock(qx::ManualClock& clock, CQue& queue, uint64_t ms, double firstTime,
                         std::vector<int>* shown = nullptr) {
  int n = 0;
  const uint64_t start = clock.Now();
  auto take = [&] {
    while (auto* f = static_cast<GrabbedFrame*>(queue.Pop(0))) {
      const double elapsed = double(clock.Now() - start) / 1000;
      EXPECT_LE(f->time - firstTime, elapsed + 1.0 / 30 + 0.002) << "frame " << n << " came before its time";
      if (shown) {
        const auto* px = reinterpret_cast<const uint32_t*>(f->Pixels());
        shown->push_back(avtest::CounterFrameOf(uint8_t(px[(f->height / 2) * f->width + f->width / 2] >> 8)));
      }
      FreeGrabbedFrame(f);
      ++n;
    }
  };
  for (uint64_t t = 0; t < ms; ++t) {
    if (!clock.WaitForSleepers(1, kHangMs)) {
      ADD_FAILURE() << "the reader did not sleep on the clock again after " << t << " ms";
      return n;
    }
    clock.Advance(1);
    take();
  }
  EXPECT_TRUE(clock.WaitForSleepers(1, kHangMs));
  take();
  return n;
}

// Opens the reader from `start` on and starts its paced playback into the
// queue; returns once its thread sleeps on the clock. The clock moves only
// while that thread sleeps on it (a slow start or decode, as under the
// thread checker on a busy machine, would otherwise see the time go by at
// once).
void StartPacedPlayback(qx::ManualClock& clock, CMfReader& r, CQue& queue, const std::string& path, double start) {
  ASSERT_EQ(r.Open(start, -1, path.c_str(), &queue, nullptr, 1, 0, 0), 3);
  r.Playback().StartPlayback(&queue, nullptr, -1, -1, -1, 1.0);
  ASSERT_TRUE(clock.WaitForSleepers(1, kHangMs));
}

}  // namespace

TEST(ProgramClock, BothReadersPaceRealTimePlaybackOnTheManualClock) {
  AV_REQUIRE_FIXTURE(path, "counter.mp4");
  {
    qx::ManualClock clock;
    CMfReader r;
    CQue queue;
    ASSERT_NO_FATAL_FAILURE(StartPacedPlayback(clock, r, queue, path, 0));
    // With the clock standing still no more than the first frame comes.
    qx::SleepMs(50);
    EXPECT_LE(queue.GetCount(), 1);
    // 0.5 s of manual time: about 15 frames, none early.
    const int n = TakeFramesOnTheClock(clock, queue, 500, 0);
    EXPECT_GE(n, 14);
    EXPECT_LE(n, 17);
    WhileAdvancing(clock, [&] { r.Playback().StopPlayback(); });
    FreeAll(queue);
  }
  {
    qx::ManualClock clock;
    CDShowReader r;
    CQue queue;
    ASSERT_EQ(r.Open(0, -1, path.c_str(), &queue, nullptr, 0, 0) & 1, 1);
    r.Start(&queue, nullptr, 0, -1, -1, 0);
    // The decode thread hands over what is due at the start (a picture and
    // the sound that begins with it) and then sleeps on the standing clock.
    ASSERT_TRUE(clock.WaitForSleepers(1, kHangMs));
    qx::SleepMs(50);
    EXPECT_LE(queue.GetCount(), 2);
    const int n = TakeFramesOnTheClock(clock, queue, 500, 0);
    EXPECT_GE(n, 14);
    EXPECT_LE(n, 17);
    WhileAdvancing(clock, [&] { r.Stop(); });
    FreeAll(queue);
  }
}

TEST(MfReader, PacedPlaybackFollowsTheClockAndPauses) {
  AV_REQUIRE_FIXTURE(path, "counter.mp4");
  qx::ManualClock clock;
  CMfReader r;
  CQue queue;
  ASSERT_NO_FATAL_FAILURE(StartPacedPlayback(clock, r, queue, path, 1.0));
  // Played from 1 s on for 0.4 s of manual time: frame 30 and the ones after
  // it, each once, in order and none before its time (times count from the
  // start given to Open).
  std::vector<int> shown;
  const int n = TakeFramesOnTheClock(clock, queue, 400, 0, &shown);
  EXPECT_GE(n, 12);
  EXPECT_LE(n, 14);
  for (size_t i = 0; i < shown.size(); ++i) EXPECT_EQ(shown[i], 30 + int(i)) << i;
  // Paused: the thread acknowledges (it looks once the clock wakes it), the
  // clock then brings no more frames, and GetFrame still answers promptly.
  r.Playback().pauseAcknowledge = 1;
  r.Playback().paused = 1;
  ASSERT_TRUE(qxtest::WaitUntil([&] {
    if (r.Playback().pauseAcknowledge.load() == 0) return true;
    clock.Advance(1);
    return false;
  }));
  while (auto* f = static_cast<GrabbedFrame*>(queue.Pop(0))) FreeGrabbedFrame(f);
  clock.Advance(200);
  EXPECT_EQ(queue.GetCount(), 0);
  std::vector<uint32_t> px(avtest::kCounterWidth * avtest::kCounterHeight);
  const uint32_t g0 = qx::TickCount();
  EXPECT_EQ(r.GetFrame(px.data()), 1);
  // Its wait for the paused thread is bounded (a tenth of a second): only a
  // wait without its bound would take the hang bound.
  EXPECT_LT(qx::TickCount() - g0, kHangMs / 2);
  r.Playback().paused = 0;
  WhileAdvancing(clock, [&] { EXPECT_EQ(r.Playback().StopPlayback(), 1); });
  EXPECT_EQ(r.Playback().StopPlayback(), 0);
  FreeAll(queue);
}

TEST(ProgramClock, StillPictureOpenOfASoundFile) {
  AV_REQUIRE_FIXTURE(mp3, "tone.mp3");
  CMfReader r;
  CQue queue;
  ASSERT_EQ(r.Open(0, -1, mp3.c_str(), &queue, nullptr, 1, 0, 0), 2);
  ASSERT_EQ(r.OpenStill(0, -1, mp3.c_str(), &queue, nullptr, 1, 0, 0), 3);
  EXPECT_EQ(r.videoCodec, uint32_t('-') * 0x01010101u);
  EXPECT_EQ(r.videoHeader.biWidth, 640);
  EXPECT_EQ(r.videoHeader.biHeight, 360);
  EXPECT_EQ(r.frameDurationUs, 33366);
  std::vector<uint32_t> px(640 * 360);
  ASSERT_EQ(r.GetFrame(px.data()), 1);
  EXPECT_EQ(px[0] >> 24, 0xFFu);               // opaque
  EXPECT_NE(px[0], px[180 * 640 + 320 + 52]);  // the ring differs from the field
  // Played unpaced, the still repeats at 29.97 frames a second for as long
  // as the sound lasts (1 s).
  r.syncToClock = 0;
  r.Playback().StartPlayback(&queue, nullptr, -1, -1, -1, 1.0);
  int n = 0;
  double last = -1;
  const auto giveUp = std::chrono::steady_clock::now() + std::chrono::milliseconds(qxtest::kHangMs);
  while (!r.Playback().IsPlaybackDone() && std::chrono::steady_clock::now() < giveUp) {
    while (auto* f = static_cast<GrabbedFrame*>(queue.Pop(10))) {
      EXPECT_GT(f->time, last);
      last = f->time;
      EXPECT_EQ(reinterpret_cast<uint32_t*>(f->Pixels())[0], px[0]);
      FreeGrabbedFrame(f);
      ++n;
    }
  }
  while (auto* f = static_cast<GrabbedFrame*>(queue.Pop(0))) {
    FreeGrabbedFrame(f);
    ++n;
  }
  r.Playback().StopPlayback();
  EXPECT_NEAR(n, 30, 2);
  // A movie whose picture decodes opens as by Open; a file without sound
  // or picture does not open.
  AV_REQUIRE_FIXTURE(mp4, "counter.mp4");
  EXPECT_EQ(r.OpenStill(0, -1, mp4.c_str(), &queue, nullptr, 1, 0, 0), 3);
  EXPECT_EQ(r.stillPicture, 0);
  AV_REQUIRE_FIXTURE(junk, "junk.mp4");
  EXPECT_EQ(r.OpenStill(0, -1, junk.c_str(), &queue, nullptr, 1, 0, 0), 0);
  FreeAll(queue);
}

TEST(ProgramClock, FrameDurationProbe) {
  AV_REQUIRE_FIXTURE(mp4, "counter.mp4");
  EXPECT_NEAR(CMfReader::ProbeFrameDuration(mp4.c_str()), 1.0 / 30, 1e-6);
  AV_REQUIRE_FIXTURE(mp3, "tone.mp3");
  EXPECT_EQ(CMfReader::ProbeFrameDuration(mp3.c_str()), 0.0);
  EXPECT_EQ(CMfReader::ProbeFrameDuration("/nonexistent/file.mp4"), 0.0);
}
