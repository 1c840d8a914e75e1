#include "engine/media/sound/sound.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <vector>

#include "platform/manual_clock.h"
#include "platform/time.h"
#include "tests/support/hang_bound.h"

namespace {

// A fake device that plays 20x faster than real time, so short tests still
// go through every buffer.
struct Rig {
  FakeAudioSink* sink = nullptr;  // the device of the last Start
  int opens = 0;
  bool failOpen = false;
  CSound sound{[this] {
    auto s = std::make_unique<FakeAudioSink>(0.05);
    s->FailOpen(failOpen);
    sink = s.get();
    ++opens;
    return std::unique_ptr<AudioSink>(std::move(s));
  }};
};

struct Feed {
  std::atomic<int> calls{0};
  int lastOn = 0;           // return nonzero on this call (0: never)
  bool nothingYet = false;  // always answer 4 bytes
  uint8_t next = 0;         // byte counter written into the blocks
};

int FillCounter(void* user, uint8_t* buffer, int* length) {
  auto* f = static_cast<Feed*>(user);
  const int call = ++f->calls;
  if (f->nothingYet) {
    std::memset(buffer, 0, 4);
    *length = 4;
    qx::SleepMs(1);
    return 0;
  }
  for (int i = 0; i < *length; ++i) buffer[i] = f->next++;
  return call == f->lastOn ? 1 : 0;
}

TEST(CSound, BufferSizeFollowsTheRate) {
  struct Case {
    int channels, rate, bits, bytes;
  };
  const Case cases[] = {{2, 44100, 16, 32768}, {1, 8000, 8, 1024}, {2, 48000, 16, 32768}, {1, 22050, 16, 8192}};
  for (const Case& c : cases) {
    Rig rig;
    Feed feed;
    feed.lastOn = 1;
    rig.sound.Start(c.channels, c.rate, c.bits, &feed, FillCounter);
    EXPECT_EQ(rig.sound.bufferSize, c.bytes) << c.rate << " Hz";
    const WaveFormat f = rig.sink->Format();
    EXPECT_EQ(f.channels, c.channels);
    EXPECT_EQ(f.rate, c.rate);
    EXPECT_EQ(f.bits, c.bits);
    EXPECT_EQ(f.BytesPerSecond(), c.channels * c.bits / 8 * c.rate);
    rig.sound.Stop();
  }
}

TEST(CSound, LastBlockEndsTheDataAndEveryByteIsPlayedInOrder) {
  Rig rig;
  Feed feed;
  feed.lastOn = 3;
  rig.sound.Start(1, 8000, 8, &feed, FillCounter);
  ASSERT_TRUE(qx::TickCount());
  qxtest::WaitUntil([&] { return rig.sound.allReturned != 0; });
  ASSERT_TRUE(rig.sound.allReturned) << "the last buffer came back";
  qx::SleepMs(30);
  EXPECT_EQ(feed.calls, 3) << "no buffer is asked for after the last block";
  const std::vector<int32_t> lengths = rig.sink->PlayedLengths();
  EXPECT_EQ(lengths, (std::vector<int32_t>{4, 4, 1024, 1024, 1024}));
  const std::vector<uint8_t> bytes = rig.sink->PlayedBytes();
  ASSERT_EQ(bytes.size(), 8u + 3 * 1024);
  for (size_t i = 8; i < bytes.size(); ++i) ASSERT_EQ(bytes[i], static_cast<uint8_t>(i - 8)) << i;
  EXPECT_EQ(rig.sound.Stop(), 0);
  EXPECT_EQ(rig.sound.open, 0);
  EXPECT_EQ(rig.sound.Stop(), 0) << "a second Stop finds it closed";
}

TEST(CSound, StopEndsACallbackThatNeverHasSoundWithinItsBound) {
  Rig rig;
  Feed feed;
  feed.nothingYet = true;
  rig.sound.Start(2, 44100, 16, &feed, FillCounter);
  // The feeder has been asked more than once, however busy the machine.
  qxtest::WaitUntil([&] { return feed.calls.load() > 1; });
  const double t0 = qx::MonotonicSeconds();
  EXPECT_EQ(rig.sound.Stop(), 0);
  // Stop waits 2 s for the buffers and 2 s for the feeder, then goes on; only
  // a wait without its bound (a hang) would take the hang bound.
  EXPECT_LT(qx::MonotonicSeconds() - t0, qxtest::kHangMs / 1000.0)
      << "2 s for the buffers and 2 s for the feeder at most";
  for (int32_t len : rig.sink->PlayedLengths()) EXPECT_EQ(len, 4) << "only the 4-byte blocks went out";
  EXPECT_GT(feed.calls, 1);
}

TEST(CSound, StopWithoutStartAndStartTwice) {
  Rig rig;
  EXPECT_EQ(rig.sound.Stop(), 0);
  Feed first;
  rig.sound.Start(2, 44100, 16, &first, FillCounter);
  Feed second;
  second.lastOn = 2;
  rig.sound.Start(1, 8000, 8, &second, FillCounter);
  EXPECT_EQ(rig.opens, 2);
  EXPECT_EQ(rig.sound.bufferSize, 1024);
  EXPECT_EQ(rig.sink->Format().rate, 8000);
  qxtest::WaitUntil([&] { return rig.sound.allReturned != 0; });
  EXPECT_TRUE(rig.sound.allReturned);
  EXPECT_EQ(second.calls, 2);
  EXPECT_EQ(rig.sound.Stop(), 0);
}

TEST(CSound, ADeviceThatCannotOpenLeavesASilentPlayerThatStopsAtOnce) {
  Rig rig;
  rig.failOpen = true;
  Feed feed;
  rig.sound.Start(2, 44100, 16, &feed, FillCounter);
  EXPECT_EQ(rig.sound.open, 1);
  const double t0 = qx::MonotonicSeconds();
  EXPECT_NE(rig.sound.Stop(), 0) << "closing a device that never opened reports it";
  // Waiting for buffers would take their bound of 2 s.
  EXPECT_LT(qx::MonotonicSeconds() - t0, 2.0) << "no buffers to wait for";
  EXPECT_EQ(feed.calls, 0);

  Feed bad;
  rig.failOpen = false;
  rig.sound.Start(2, 44100, 12, &bad, FillCounter);  // 12 bits: no such format
  EXPECT_EQ(rig.sound.bufferSize, 0);
  EXPECT_NE(rig.sound.Stop(), 0);
  EXPECT_EQ(bad.calls, 0);
}

TEST(CSound, PlaysThroughAlsaNullDevice) {
  CSound sound([] { return CreateAlsaSink("null"); });
  Feed feed;
  feed.lastOn = 3;
  sound.Start(1, 8000, 8, &feed, FillCounter);
  // The device takes the buffers at once; they come back at the playing rate.
  qxtest::WaitUntil([&] { return sound.allReturned || feed.calls > 0; }, 2000);
  if (feed.calls == 0) GTEST_SKIP() << "ALSA's null device is not available here";
  EXPECT_TRUE(qxtest::WaitUntil([&] { return sound.allReturned.load(); }));
  EXPECT_EQ(feed.calls, 3);
  EXPECT_EQ(sound.Stop(), 0);
}

// ALSA's null device takes any amount at once and reports no delay: the
// buffers come back by the program clock at the format's rate, as from a
// device that plays, and a device that ran dry starts the next buffer anew.
// Buffers shorter than the device's start threshold (4096 frames against
// 100 ms at 44.1 kHz) never start it; they are paced all the same.
TEST(AlsaSink, NullDevicePacedByTheProgramClock) {
  struct Case {
    int32_t rate;
    int32_t frames;  // a buffer's
  };
  for (const Case& c : {Case{48000, 4800}, Case{44100, 4096}}) {
    SCOPED_TRACE(c.rate);
    qx::ManualClock clock;
    struct Returns {
      std::mutex m;
      std::vector<uint64_t> at;  // program clock at each hand-back
    } returns;
    auto sink = CreateAlsaSink("null");
    const WaveFormat format{2, c.rate, 16};
    auto done = [](void* instance, WaveHeader*) {
      auto* r = static_cast<Returns*>(instance);
      std::lock_guard<std::mutex> lock(r->m);
      r->at.push_back(qx::ClockMs());
    };
    if (!sink->Open(format, done, &returns)) GTEST_SKIP() << "ALSA's null device is not available here";
    auto count = [&] {
      std::lock_guard<std::mutex> lock(returns.m);
      return returns.at.size();
    };
    const size_t bytes = static_cast<size_t>(c.frames) * 4;
    const uint64_t playMs = uint64_t(c.frames) * 1000 / uint64_t(c.rate);
    std::vector<uint8_t> data(bytes * 4);
    WaveHeader headers[4];
    for (int i = 0; i < 4; ++i) {
      headers[i].data = data.data() + bytes * i;
      headers[i].bufferLength = headers[i].bytesRecorded = static_cast<int32_t>(bytes);
    }
    // The device takes the buffers on its own thread, at a time of the clock
    // the test does not see: the clock moves on in steps of 10 ms until the
    // buffers are back, none before its playing time from the first write.
    auto advanceUntil = [&](size_t n) {
      return qxtest::StepUntil(
          [&] {
            clock.Advance(10);
            qxtest::WaitUntil([&] { return count() >= n; }, 2);
          },
          [&] { return count() >= n; });
    };
    const uint64_t t0 = qx::ClockMs();
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(sink->Write(&headers[i]));
    ASSERT_TRUE(advanceUntil(3));
    // Idle for a second, then one more buffer: it plays from when it came.
    clock.Advance(1000);
    const uint64_t t1 = qx::ClockMs();
    ASSERT_TRUE(sink->Write(&headers[3]));
    ASSERT_TRUE(advanceUntil(4));
    EXPECT_EQ(sink->Close(), 0);
    const std::vector<uint64_t> at = returns.at;
    ASSERT_EQ(at.size(), 4u);
    for (size_t i = 0; i < 3; ++i) EXPECT_GE(at[i], t0 + playMs * (i + 1)) << "buffer " << i << " back early";
    EXPECT_GE(at[3], t1 + playMs) << "a buffer after a pause counts the pause as played";
  }
}

}  // namespace
