// The PulseAudio back-end against a private server of its own (no sound
// card): null sinks "Speakers" (48 kHz float 7.1) and "Out", and a remap
// source "Microphone". Needs pulseaudio, paplay, parec and sox; CI has them.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <vector>

#include "engine/media/endpoint/dummy_sound.h"
#include "engine/media/endpoint/endpoints.h"
#include "engine/media/endpoint/wasapi_capture.h"
#include "engine/media/sound/audio_sink.h"
#include "platform/time.h"
#include "tests/engine/media/endpoint/endpoint_fixtures.h"
#include "tests/support/hang_bound.h"
#include "tests/support/test_support.h"

namespace {

using qxtest::Connected;
using qxtest::Spawn;
using PulseServer = qxtest::PrivatePulseServer;

struct Blocks {
  std::mutex m;
  std::vector<uint8_t> bytes;
  std::vector<int32_t> sizes;
  std::atomic<int> count{0};
};

void Collect(void* context, const uint8_t* block, int32_t bytes) {
  auto* b = static_cast<Blocks*>(context);
  std::lock_guard<std::mutex> lock(b->m);
  b->bytes.insert(b->bytes.end(), block, block + bytes);
  b->sizes.push_back(bytes);
  ++b->count;
}

TEST_F(PulseServer, ListsSinksByDescriptionAndNoMonitorAsCaptureEndpoint) {
  CWasapiCapture endpoints;
  ASSERT_EQ(endpoints.CountEndpoints(1), 2);
  EXPECT_EQ(endpoints.GetEndpointName(1, 0), "Speakers");
  EXPECT_EQ(endpoints.GetEndpointName(1, 1), "Out");
  EXPECT_EQ(endpoints.GetEndpointName(1, 2), "");
  ASSERT_EQ(endpoints.CountEndpoints(0), 1);
  EXPECT_EQ(endpoints.GetEndpointName(0, 0), "Microphone");
  EXPECT_EQ(endpoints.IsRenderEndpoint("Out"), 1);
  EXPECT_EQ(endpoints.IsRenderEndpoint("Microphone"), 0);
  EXPECT_EQ(qx::endpoint::OutputDevices(), (std::vector<std::string>{"Speakers", "Out"}));
  EXPECT_EQ(FindWaveOutDevice("Out"), 1);

  // The test helper lists the same.
  const std::string tool = qxtest::BuildDir() + "/engine/media/endpoint/endpoint_tool";
  std::string out;
  ASSERT_EQ(qxtest::RunCommand("'" + tool + "' list capture", &out), 0);
  EXPECT_EQ(out, "Microphone\n");
}

TEST_F(PulseServer, ToneInSpeakersComesBackByNameAndByTheDefaultForm) {
  WithTone("speakers", [&] {
    for (const std::string name : {"Speakers", ""}) {
      SCOPED_TRACE(name.empty() ? "default" : name);
      Blocks b;
      CWasapiCapture capture;
      ASSERT_EQ(capture.Start(1, name, 2, 44100, 16, 16384, &b, &Collect), 1);
      ASSERT_TRUE(qxtest::WaitUntil([&] { return b.count.load() >= 5; }));
      capture.Stop();
      const qx::endpoint::EndpointFormat f = capture.DeviceFormat();
      EXPECT_EQ(f.rate, 48000);
      EXPECT_EQ(f.channels, 8);
      EXPECT_TRUE(f.isFloat);
      EXPECT_EQ(f.mask, 0x63Fu);
      std::lock_guard<std::mutex> lock(b.m);
      for (int32_t s : b.sizes) EXPECT_EQ(s, 16384);
      qxtest::ScratchDir dir("endpoint_pulse");
      ASSERT_TRUE(qxtest::WriteWav16(dir.File("loopback.wav"), b.bytes));
      const qxtest::SoxStat s = qxtest::StatOfChannel(dir.File("loopback.wav"), 1);
      ASSERT_TRUE(s.ok);
      EXPECT_NEAR(s.frequency, 1000.0, 20.0);
      EXPECT_GT(s.rms, 0.05);
      EXPECT_LT(s.maximum, 0.99);
    }
  });
}

TEST_F(PulseServer, SilentPlayerKeepsAnIdleSinksLoopbackDeliveringAndPlayIsHeard) {
  {
    CDummySound dummy;
    ASSERT_EQ(dummy.Start(FindWaveOutDevice("Out")), 1);
    Blocks b;
    CWasapiCapture capture;
    ASSERT_EQ(capture.Start(1, "Out", 2, 44100, 16, 16384, &b, &Collect), 1);
    ASSERT_TRUE(qxtest::WaitUntil([&] { return b.count.load() >= 4; }));
    capture.Stop();
    dummy.Stop();
    std::lock_guard<std::mutex> lock(b.m);
    for (uint8_t v : b.bytes) ASSERT_EQ(v, 0);
  }
  // What the helper plays to "Out" is heard on its monitor.
  const std::string tone = qxtest::MakeFixture(
      "endpoint", "tone_1k_44k_half.wav", "sox -n -r 44100 -c 2 -b 16 -t wav $OUT synth 0.5 sine 1000 gain -6.0206");
  qxtest::ScratchDir dir("endpoint_pulse_play");
  const std::string heard = dir.File("heard.wav");
  const pid_t rec = Spawn({"parec", "--latency-msec=20", "--file-format=wav", "-d", "out.monitor", heard});
  ASSERT_GE(rec, 0);
  ASSERT_TRUE(Connected("source-outputs"));
  const std::string tool = qxtest::BuildDir() + "/engine/media/endpoint/endpoint_tool";
  EXPECT_EQ(qxtest::RunCommand("'" + tool + "' play Out '" + tone + "'"), 0);
  kill(rec, SIGINT);
  waitpid(rec, nullptr, 0);
  const qxtest::SoxStat s = qxtest::StatOfChannel(heard, 1);
  ASSERT_TRUE(s.ok);
  EXPECT_GT(s.maximum, 0.4);
}

// An output tells what it holds before a frame written now is heard: the
// sound written less what can have been played since, and no more than that
// and a second of the server's own buffering.
TEST_F(PulseServer, OutputTellsWhatItHoldsBeforeANewFrameIsHeard) {
  std::unique_ptr<AudioSink> out = qx::endpoint::CreateOutputDevice(1);
  ASSERT_NE(out, nullptr);
  std::atomic<int> done{0};
  const WaveFormat format{2, 44100, 16};
  ASSERT_TRUE(out->Open(
      format, [](void* instance, WaveHeader*) { ++*static_cast<std::atomic<int>*>(instance); }, &done));
  EXPECT_EQ(out->PendingFrames(), 0);  // nothing written
  constexpr int32_t kFrames = 44100 / 2;
  std::vector<uint8_t> pcm(size_t(kFrames) * 4, 0);
  WaveHeader h{pcm.data(), int32_t(pcm.size()), int32_t(pcm.size()), 0, 0};
  const double wrote = qx::MonotonicSeconds();
  ASSERT_TRUE(out->Write(&h));
  const int64_t pending = out->PendingFrames();
  const double since = qx::MonotonicSeconds() - wrote;
  // The stream plays as soon as a little waits, but it cannot have played
  // more than the time since the write, however late the server's report.
  EXPECT_GE(pending, kFrames - int64_t(std::ceil(since * 44100)));
  EXPECT_LE(pending, kFrames + 44100);
  out->Reset();
  out->Close();
}

TEST_F(PulseServer, StopReturnsAfterTheServerIsKilled) {
  CDummySound dummy;
  ASSERT_EQ(dummy.Start(FindWaveOutDevice("Speakers")), 1);
  Blocks b;
  CWasapiCapture capture;
  ASSERT_EQ(capture.Start(1, "Speakers", 2, 44100, 16, 16384, &b, &Collect), 1);
  ASSERT_TRUE(qxtest::WaitUntil([&] { return b.count.load() >= 2; }));
  kill(pid_, SIGKILL);
  waitpid(pid_, nullptr, 0);
  pid_ = -1;
  capture.Stop();
  EXPECT_FALSE(capture.Running());
  dummy.Stop();
  EXPECT_FALSE(dummy.Playing());
  // Nothing more to list, and no capture starts.
  EXPECT_EQ(capture.CountEndpoints(1), 0);
  EXPECT_EQ(capture.Start(1, "Speakers", 2, 44100, 16, 16384, &b, &Collect), 0);
}

}  // namespace
