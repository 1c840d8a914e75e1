// The audio track mixer's thread against its owner's Start, Stop and Seek
// while a consumer drains it (the case that runs under ThreadSanitizer).
#include <gtest/gtest.h>

#include <chrono>
#include <vector>

#include "cutter/export/audio_track_mixer.h"
#include "platform/manual_clock.h"
#include "platform/time.h"
#include "tests/cutter/export/audio_track_support.h"
#include "tests/support/test_support.h"

namespace qx::cutter {
namespace {

using namespace tracktest;

TEST(AudioTrackMixer, StartStopAndSeekCyclesWhileTheConsumerDrains) {
  if (!qxtest::HaveProgram("sox")) GTEST_SKIP() << "sox is needed";
  CAudioTrackMixer m;
  m.AddTrack(ChordWav(), -1);
  m.AddTrack(SoxFixture("mono48.wav", "48000 1 16", "2 sine 1000 vol 0.5"), -1);
  m.Track(1).start = 0.3;
  m.UpdateTotalLength();
  CRingBuffer ring;
  ring.Allocate(1 << 20);
  ring.Reset();
  m.SetOutputRing(&ring);
  std::vector<uint8_t> buf(1 << 15);
  for (int cycle = 0; cycle < 6; ++cycle) {
    m.Seek(0.25 * cycle);
    m.Start(44100, 2, 16);
    // Two blocks at least come, then it stops with a block on the way.
    int64_t got = 0;
    EXPECT_TRUE(qxtest::WaitUntil([&] {
      got += ring.ReadAvailable(buf.data(), static_cast<int32_t>(buf.size()), 10);
      return got >= 2 * 32768;
    }));
    m.Stop();
    EXPECT_EQ(ring.GetUsed(), 0) << "stop empties the output";
    EXPECT_GE(m.Position(), 0.25 * cycle + 2 * 0.18);
  }
  m.Start(-1, -1, -1);
  m.Stop();
  CAudioTrackMixer copy;
  copy.CopyFrom(m);
  ASSERT_EQ(copy.TrackCount(), 2);
  EXPECT_EQ(copy.Track(1).start, 0.3);
  EXPECT_EQ(copy.TotalLength(), m.TotalLength());
  EXPECT_EQ(copy.Position(), 0.0);
}

// Stop on the thread that drives a manual clock moves that clock while the
// mix thread ends, paced by real time: the thread, two blocks ahead of a
// consumer that takes nothing, needs real time to see the request, and an
// unpaced loop of clock steps had run the clock on by a second for each
// millisecond of it.
TEST(AudioTrackMixer, StopMovesADrivenClockNoFasterThanRealTime) {
  if (!qxtest::HaveProgram("sox")) GTEST_SKIP() << "sox is needed";
  qx::ManualClock clock;
  CAudioTrackMixer m;
  m.AddTrack(ChordWav(), -1);
  m.UpdateTotalLength();
  CRingBuffer ring;
  ring.Allocate(1 << 20);
  ring.Reset();
  m.SetOutputRing(&ring);
  for (int cycle = 0; cycle < 5; ++cycle) {
    m.Seek(0.1 * cycle);
    m.Start(44100, 2, 16);
    // The mix is two blocks ahead and waits for the consumer.
    ASSERT_TRUE(qxtest::WaitUntil([&] { return ring.GetUsed() >= 2 * 32768; }));
    const uint64_t clockBefore = qx::ClockMs();
    const auto realBefore = std::chrono::steady_clock::now();
    m.Stop();
    const uint64_t moved = qx::ClockMs() - clockBefore;
    const auto real = static_cast<uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - realBefore).count());
    // One step may come before the first real wait.
    EXPECT_LE(moved, real + 1) << real << " ms real, cycle " << cycle;
  }
}

}  // namespace
}  // namespace qx::cutter
