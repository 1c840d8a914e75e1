// The audio mixer's threads together: captures running their stages while
// the interface thread replaces and frees them, the mixing thread's passes
// while inputs come and go, StopAll in the middle of a pass, and the monitor
// stopped while the clock is driven.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "engine/media/endpoint/endpoints.h"
#include "mixers/audio/core/audio_mixer_core.h"
#include "platform/manual_clock.h"
#include "platform/time.h"
#include "tests/platform/ipc_test_util.h"
#include "tests/support/hang_bound.h"
#include "tests/support/test_support.h"

namespace {

using qx::endpoint::FakeEndpoint;
using qx::endpoint::FakeFlow;
using qx::mixers::AudioMixerCore;
using qx::mixers::MixStage;

FakeEndpoint Capture(const std::string& name, int16_t level) {
  FakeEndpoint e;
  e.flow = FakeFlow::kCapture;
  e.name = name;
  e.format.channels = 2;
  e.format.rate = 44100;
  e.format.bits = 16;
  e.format.mask = 3;
  // A square wave of 100 Hz.
  e.pcm.resize(441 * 4);
  for (size_t f = 0; f < 441; ++f) {
    const int16_t v = f < 220 ? level : static_cast<int16_t>(-level);
    std::memcpy(&e.pcm[4 * f], &v, 2);
    std::memcpy(&e.pcm[4 * f + 2], &v, 2);
  }
  return e;
}

class AMixerThreads : public ::testing::Test {
 protected:
  void SetUp() override {
    FakeEndpoint out;
    out.flow = FakeFlow::kOutput;
    out.name = "Out";
    qx::endpoint::UseFakeEndpoints({Capture("A", 8000), Capture("B", 4000), out});
  }
  void TearDown() override { qx::endpoint::ResetEndpoints(); }
  // Moves the clock 10 ms at a time once the mixing thread and n captures wait on it.
  void Advance(qx::ManualClock& clock, size_t sleepers, uint64_t ms) {
    for (uint64_t t = 0; t < ms; t += 10) {
      ASSERT_TRUE(clock.WaitForSleepers(sleepers, qxtest::kHangMs));
      clock.Advance(10);
    }
  }
  qxtest::IpcNamespace ipc_;
  qxtest::ScratchDir dir_{"amixer-threads"};
};

TEST_F(AMixerThreads, StagesAreReplacedWhileBlocksRunThroughThem) {
  qx::ManualClock clock;
  AudioMixerCore core;
  core.Open(dir_.File("setup.bin"));
  ASSERT_EQ(core.Count(), 2);
  core.Start();
  core.AddToMix(0);
  core.AddToMix(1);
  core.SetMeterSource(0);
  qx::AudioMixerInput c = core.Record(0);
  c.pitchOn = c.echoOn = c.lowPassOn = 1;
  c.agcOn = 1;
  core.StoreInput(0, c);
  core.SyncStages(0);
  EXPECT_TRUE(core.HasStage(0, MixStage::kPitch));
  for (int round = 0; round < 20; ++round) {
    Advance(clock, 3, 50);
    c.pitch = c.echo = c.lowPass = round * 5;
    core.StoreInput(0, c);
    for (MixStage s : {MixStage::kPitch, MixStage::kEcho, MixStage::kLowPass}) core.ReplaceStage(0, s);
    if (round % 4 == 3) core.FreeStage(0, MixStage::kEcho);  // the capture thread makes it again
    core.PublishIfChanged();
  }
  EXPECT_GE(core.Capture(0)->Blocks(), 8);
  EXPECT_GT(core.Passes(), 0);
  int32_t levels[6];
  core.Levels(levels);
  EXPECT_GT(levels[qx::mixers::kMeterMixLeft], 0);
  EXPECT_NE(core.GainState(0), qx::mixers::kAgcStartState) << "the gain followed the blocks";
  core.StopAll();
  EXPECT_FALSE(core.Capture(0)->Running());
}

TEST_F(AMixerThreads, StopAllInTheMiddleOfAPass) {
  for (const uint64_t ms : {0, 40, 320}) {
    qx::ManualClock clock;
    AudioMixerCore core;
    core.Open(dir_.File("setup.bin"));
    core.Start();
    core.AddToMix(0);
    core.AddToMix(1);
    core.SetMonitorSwitch(true, "Out");
    core.StartMonitor("Out", false);
    // The mixing thread waits for the blocks of both inputs and for the
    // monitor's room; StopAll ends it wherever it is.
    Advance(clock, 3, ms);
    core.RemoveFromMix(1);
    core.StopAll();
    EXPECT_FALSE(core.Capture(0)->Running()) << ms;
    EXPECT_FALSE(core.Monitor().IsOpen()) << ms;
  }
}

// Stopping the monitor lets its buffers play out on the program clock, which
// the stopping thread moves itself when it drives a manual clock. It moves it
// no faster than twice real time: raced ahead while the device took real
// time to hand its buffers back, the clock had run minutes ahead on a busy
// machine, and every capture then had minutes of sound to push through its
// full ring, a block each 100 ms, before the mix could sleep again.
TEST_F(AMixerThreads, StoppingTheMonitorMovesTheClockNoFasterThanTwiceRealTime) {
  qx::ManualClock clock;
  AudioMixerCore core;
  core.Open(dir_.File("setup.bin"));
  core.Start();
  core.AddToMix(0);
  core.SetMonitorSwitch(true, "Out");
  core.StartMonitor("Out", false);
  Advance(clock, 2, 300);
  const uint64_t clockBefore = qx::ClockMs();
  const auto realBefore = std::chrono::steady_clock::now();
  core.StopMonitor();
  const uint64_t moved = qx::ClockMs() - clockBefore;
  const auto real = static_cast<uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - realBefore).count());
  EXPECT_FALSE(core.Monitor().IsOpen());
  // Whether the clock moves at all depends on what the device still held
  // (under ThreadSanitizer it may have handed everything back already).
  EXPECT_LE(moved, 2 * real + 10) << real << " ms real";
  core.StopAll();
}

}  // namespace
