#include "engine/media/sound/sound.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>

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
  qx::SleepMs(50);
  const double t0 = qx::MonotonicSeconds();
  EXPECT_EQ(rig.sound.Stop(), 0);
  // Stop waits 2 s for the buffers and 2 s for the feeder, then goes on; only
  // a wait without its bound (a hang) would take the hang bound.
  EXPECT_LT(qx::MonotonicSeconds() - t0, qxtest::kHangMs / 1000.0) << "2 s for the buffers and 2 s for the feeder at most";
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
  for (int i = 0; i < 1000 && !sound.allReturned; ++i) qx::SleepMs(2);
  if (!sound.allReturned && feed.calls == 0) GTEST_SKIP() << "ALSA's null device is not available here";
  EXPECT_TRUE(sound.allReturned);
  EXPECT_EQ(feed.calls, 3);
  EXPECT_EQ(sound.Stop(), 0);
}

}  // namespace
