// The silent player on a fake device, and the output device lookup.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <thread>

#include "engine/media/endpoint/dummy_sound.h"
#include "engine/media/endpoint/endpoints.h"
#include "engine/media/sound/sound_ex.h"
#include "platform/manual_clock.h"
#include "platform/time.h"
#include "tests/engine/media/endpoint/endpoint_fixtures.h"
#include "tests/support/hang_bound.h"
#include "tests/support/test_support.h"

namespace {

struct Rig {
  FakeAudioSink* sink = nullptr;
  int32_t device = -2;
  bool failOpen = false;
  CDummySound dummy{[this](int32_t d) {
    auto s = std::make_unique<FakeAudioSink>();
    s->UseProgramClock(true);
    s->FailOpen(failOpen);
    sink = s.get();
    device = d;
    return std::unique_ptr<AudioSink>(std::move(s));
  }};
};

TEST(CDummySound, PlaysZerosInWholeBuffersUntilStoppedWithBothQueued) {
  qx::ManualClock clock;
  Rig rig;
  ASSERT_EQ(rig.dummy.Start(3), 1);
  EXPECT_EQ(rig.device, 3);
  EXPECT_TRUE(rig.dummy.Playing());
  const WaveFormat f = rig.sink->Format();
  EXPECT_EQ(f.channels, 2);
  EXPECT_EQ(f.rate, 44100);
  EXPECT_EQ(f.bits, 16);
  EXPECT_EQ(rig.sink->Queued(), 2);
  // A second of sound, 10 ms at a time: each buffer comes back when its
  // sound has played and goes out again at once, 32768 zeros.
  const int64_t frames = kDummySoundBufferBytes / 4;
  for (int64_t t = 10; t <= 1000; t += 10) {
    clock.Advance(10);
    const int64_t due = t * 44100 / (frames * 1000);
    ASSERT_TRUE(
        qxtest::WaitUntil([&] { return rig.sink->Returns() >= due && rig.sink->Writes() == rig.sink->Returns() + 2; }));
  }
  ASSERT_EQ(rig.sink->PlayedLengths().size(), 5u);
  for (int32_t n : rig.sink->PlayedLengths()) EXPECT_EQ(n, kDummySoundBufferBytes);
  const std::vector<uint8_t> played = rig.sink->PlayedBytes();
  EXPECT_TRUE(std::all_of(played.begin(), played.end(), [](uint8_t b) { return b == 0; }));
  // Both buffers at the device: Stop takes them back, joins and closes.
  EXPECT_EQ(rig.sink->Queued(), 2);
  const int64_t writes = rig.sink->Writes();
  rig.dummy.Stop();
  EXPECT_FALSE(rig.dummy.Playing());
  EXPECT_FALSE(rig.sink->IsOpen());
  EXPECT_GE(rig.sink->Resets(), 2);  // the start's and the stop's
  EXPECT_EQ(rig.sink->Writes(), writes);
  EXPECT_EQ(rig.sink->Returns(), writes);
  rig.dummy.Stop();  // nothing more

  // It plays again, and a device that does not open leaves it silent.
  ASSERT_EQ(rig.dummy.Start(-1), 1);
  EXPECT_EQ(rig.device, -1);
  rig.dummy.Stop();
  rig.failOpen = true;
  EXPECT_EQ(rig.dummy.Start(0), 0);
  EXPECT_FALSE(rig.dummy.Playing());
  rig.dummy.Stop();
}

TEST(FindWaveOutDevice, ExactNameElseTheDefault) {
  const std::vector<std::string> outputs = {"Speakers", "Out", "Speakers (2)", "Out"};
  struct Case {
    const char* name;
    int32_t want;
  } cases[] = {{"Speakers", 0}, {"Out", 1}, {"Speakers (2)", 2}, {"speakers", -1}, {"", -1}, {"Speakers ", -1}};
  for (const Case& c : cases) EXPECT_EQ(FindWaveOutDevice(c.name, outputs), c.want) << c.name;

  // Over this layer's list: the fake's outputs.
  qx::endpoint::FakeEndpoint out;
  out.flow = qx::endpoint::FakeFlow::kOutput;
  out.name = "Line";
  qx::endpoint::FakeEndpoint render = out;
  render.flow = qx::endpoint::FakeFlow::kRender;
  render.name = "Speakers";
  qx::endpoint::UseFakeEndpoints({render, out});
  EXPECT_EQ(FindWaveOutDevice("Line"), 0);
  EXPECT_EQ(FindWaveOutDevice("Speakers"), -1);
  qx::endpoint::ResetEndpoints();
}

TEST(MonitorOutput, PlaysTheRingOnTheOutputFindWaveOutDeviceNames) {
  qxtest::ScratchDir dir("endpoint_monitor");
  qx::endpoint::FakeEndpoint line, out;
  line.flow = out.flow = qx::endpoint::FakeFlow::kOutput;
  line.name = "Line";
  line.outputFile = dir.File("line.raw");
  out.name = "Out";
  out.outputFile = dir.File("out.raw");
  qx::endpoint::UseFakeEndpoints({line, out});
  EXPECT_EQ(qx::endpoint::MonitorDeviceList(), (std::vector<std::string>{"default", "Line", "Out"}));
  {
    qx::ManualClock clock;
    CSoundEx monitor(&qx::endpoint::CreateMonitorDevice);
    monitor.SetDeviceList(qx::endpoint::MonitorDeviceList());
    monitor.ring.Allocate(176400);
    ASSERT_TRUE(monitor.Start(44100, FindWaveOutDevice("Out")));
    EXPECT_EQ(monitor.BufferLength(), 16384);
    std::vector<uint8_t> pcm(16384);
    for (size_t i = 0; i < pcm.size(); ++i) pcm[i] = static_cast<uint8_t>(1 + i % 253);
    ASSERT_EQ(monitor.ring.Write(pcm.data(), 16384, 0), 1);
    clock.Advance(1);  // the primers come back
    ASSERT_TRUE(qxtest::WaitUntil([&] { return monitor.ring.GetUsed() == 0; }));
    // Stop lets the buffers at the device play out while the clock moves.
    std::atomic<bool> done{false};
    std::thread stopper([&] {
      monitor.Stop();
      done = true;
    });
    while (!done) {
      clock.Advance(10);
      qx::SleepMs(1);
    }
    stopper.join();
    const std::vector<uint8_t> played = qxtest::ReadBytes(out.outputFile);
    // The two primers, the ring's buffer, then silence.
    ASSERT_GE(played.size(), 8u + 16384u);
    EXPECT_TRUE(std::equal(pcm.begin(), pcm.end(), played.begin() + 8));
    EXPECT_TRUE(std::all_of(played.begin() + 8 + 16384, played.end(), [](uint8_t b) { return b == 0; }));
    EXPECT_TRUE(qxtest::ReadBytes(line.outputFile).empty());
  }
  qx::endpoint::ResetEndpoints();
}

}  // namespace
