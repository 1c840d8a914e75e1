// The frame worker on fakes: a writer that records its calls, the manual
// clock, frames and sound handed in by the test. Noise filter, motion wait,
// frame clock, frame-rate limit, audio offset, overlay pixels, and the
// worker thread on its own.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "common/streammem/stream_memory.h"
#include "engine/queue/grabbed_frame.h"
#include "engine/queue/que.h"
#include "platform/manual_clock.h"
#include "platform/time.h"
#include "recorder/core/frame_worker.h"
#include "recorder/core/recorder_writer.h"
#include "recorder/core/vidlog_settings.h"
#include "tests/common/streammem/frame_pattern.h"
#ifdef QX_STREAMMEM_HELPER
#include "tests/common/streammem/helper/helper_process.h"
#endif
#include "tests/platform/ipc_test_util.h"
#include "tests/support/hang_bound.h"

namespace qx::recorder {
namespace {

constexpr int kFrameW = 8, kFrameH = 4;

struct FakeOutput : RecordingOutput {
  int32_t kind = kOutputQxv;
  int32_t rate = 44100, channels = 2, bits = 16;
  std::vector<std::string> calls;  // "F<first pixel>", "R", "A<bytes>", "I<index>"
  int32_t lastAvi = -1;
  int32_t WriterKind() const override { return kind; }
  int32_t AudioRate() const override { return rate; }
  int32_t AudioChannels() const override { return channels; }
  int32_t AudioBits() const override { return bits; }
  bool WriteFrame(const void* p) override {
    calls.push_back("F" + std::to_string(*static_cast<const uint32_t*>(p) & 0xFF));
    return true;
  }
  bool WriteRepeat() override {
    calls.push_back("R");
    return true;
  }
  bool AviAcceptsFrames() const override { return kind == kOutputAvi; }
  int32_t LastAviIndex() const override { return lastAvi; }
  bool WriteAviFrame(const void*, int32_t index) override {
    calls.push_back("I" + std::to_string(index));
    lastAvi = index;
    return true;
  }
  bool WriteAudio(const void* pcm, int32_t bytes) override {
    const auto* s = static_cast<const int16_t*>(pcm);
    audio.insert(audio.end(), s, s + bytes / 2);
    calls.push_back("A" + std::to_string(bytes));
    return true;
  }
  void RunPendingFlush() override {}
  int Count(char c) const {
    int n = 0;
    for (const auto& s : calls) n += s[0] == c;
    return n;
  }
  std::vector<int16_t> audio;
};

struct FakeDialog : WorkerDialog {
  std::vector<std::vector<uint32_t>> shown;
  int records = 0;
  void Present(const uint32_t* p, int32_t w, int32_t h) override { shown.emplace_back(p, p + size_t(w) * h); }
  void SendRecord() override { ++records; }
};

struct Rig {
  VidlogSettings settings;
  WorkerFlags flags;
  FakeOutput out;
  FakeDialog dialog;
  CQue queue;
  CRingBuffer ring;
  FrameWorker worker{settings, flags, out, nullptr, nullptr, &dialog};
  qx::ManualClock clock;

  Rig() {
    LoadConfigDefaults(&settings.config, "/d");
    ApplyUpgradeRules(&settings.config);
    ring.Allocate(1 << 20);
    ring.Reset();
  }
  void Feed(int audioRate = 0) {
    CaptureFeed f;
    f.frameQueue = &queue;
    f.audioRing = &ring;
    f.audioRate = audioRate;
    f.audioChannels = audioRate ? 2 : 0;
    f.width = kFrameW;
    f.height = kFrameH;
    f.recordFps = 30;
    worker.SetFeed(f);
  }
  // A frame whose pixels all hold value in blue, green and red.
  void Push(double t, uint32_t value) {
    GrabbedFrame* g = AllocGrabbedFrame(kFrameW, kFrameH, size_t(kFrameW) * kFrameH * 4);
    g->time = t;
    auto* p = reinterpret_cast<uint32_t*>(g->Pixels());
    for (int i = 0; i < kFrameW * kFrameH; ++i) p[i] = 0xFF000000u | value * 0x010101u;
    queue.Push(g);
  }
  // Sound: count chunks of 17640 bytes of a 16-bit stereo tone.
  void Sound(int chunks, int16_t amplitude) {
    std::vector<int16_t> pcm(FrameWorker::kAudioChunk / 2);
    for (size_t i = 0; i < pcm.size(); ++i) pcm[i] = static_cast<int16_t>(amplitude * std::sin(i * 0.1));
    for (int c = 0; c < chunks; ++c) ring.Write(pcm.data(), FrameWorker::kAudioChunk, 0);
  }
};

TEST(FrameWorker, NoiseFilterAveragesEveryFourFrames) {
  Rig r;
  r.Feed();
  r.settings.config.noiseFilterOn = 1;
  r.settings.config.noiseFrames = 4;
  r.settings.config.noiseThreshold = 15;
  r.flags.noiseSettingsChanged = 1;
  // The first frame differs from the zeroed reference and starts a count;
  // four more raw frames, then the average of those four, held until the
  // next four are in; a jump beyond the threshold shows raw again.
  const uint32_t values[] = {100, 104, 100, 104, 108, 100, 108, 100, 104, 104, 104, 104, 200, 202, 200, 202, 200, 202};
  std::vector<uint32_t> seen;
  for (uint32_t v : values) {
    std::vector<uint32_t> px(kFrameW * kFrameH, 0xFF000000u | v * 0x010101u);
    r.worker.ProcessFrame(px.data(), kFrameW, kFrameH);
    seen.push_back(px[5] & 0xFF);
  }
  const std::vector<uint32_t> expect = {100, 104, 100, 104, 108, 104, 104, 104, 104,
                                        103, 103, 103, 200, 202, 200, 202, 200, 201};
  EXPECT_EQ(seen, expect);
}

TEST(FrameWorker, MotionWaitGreysAndWritesNothingUntilLoudSound) {
  Rig r;
  r.Feed(44100);
  r.settings.config.motionDetectOn = 1;
  r.settings.config.motionHoldMs = 3000;
  r.settings.config.motionResumeLevel = 50;
  r.flags.motionSettingsChanged = 1;
  r.flags.recording = 1;
  r.worker.BeginRecording();
  double t = 0;
  // A still scene: the first frame counts as change (the reference is 0).
  for (int i = 0; i < 150; ++i, t += 1 / 30.0) {
    r.Push(t, 80);
    r.worker.VideoStep();
    r.clock.Advance(33);
  }
  // 3 s of stillness passed: waiting, grey previews, no more frames written.
  EXPECT_EQ(r.flags.motionWaiting.load(), 1);
  const int written = r.out.Count('F') + r.out.Count('R');
  EXPECT_LT(written, 100);
  r.Push(t, 80);
  r.worker.VideoStep();
  EXPECT_EQ(r.out.Count('F') + r.out.Count('R'), written);
  const uint32_t grey = r.dialog.shown.back()[0];
  EXPECT_EQ(grey, 0xFF505050u);
  // A quiet chunk keeps the wait; a loud one ends it.
  r.Sound(2, 1000);
  r.worker.AudioStep();
  EXPECT_EQ(r.flags.motionWaiting.load(), 1);
  r.Sound(2, 30000);
  r.worker.AudioStep();
  r.worker.AudioStep();
  EXPECT_EQ(r.flags.motionWaiting.load(), 0);
  EXPECT_GT(r.worker.PausedTotalMs(), 0);
  t += 1 / 30.0;
  r.Push(t, 80);
  r.worker.VideoStep();
  EXPECT_GT(r.out.Count('F') + r.out.Count('R'), written);
}

TEST(FrameWorker, FrameClockDropsEarlyFramesAndRepeatsOverGaps) {
  Rig r;
  r.Feed();
  r.flags.recording = 1;
  r.worker.BeginRecording();
  const double f = 1 / 30.0;
  // Frames 0, 1, then one 5 ms after 1 (early), then frame 5 (a gap of 4).
  for (double t : {0.0, f, f + 0.005, 5 * f + 0.001}) {
    r.Push(t, 10);
    r.worker.VideoStep();
  }
  EXPECT_EQ(r.out.calls, (std::vector<std::string>{"F10", "F10", "R", "R", "R", "F10"}));
  EXPECT_EQ(r.worker.FrameIndex(), 3);
  EXPECT_EQ(r.worker.ExtraFrames(), 3);
  EXPECT_DOUBLE_EQ(r.worker.VideoTime(), 6 / 30.0);
}

TEST(FrameWorker, AviFramesGoByTheirIndex) {
  Rig r;
  r.out.kind = kOutputAvi;
  r.Feed();
  r.flags.recording = 1;
  r.worker.BeginRecording();
  for (double t : {10.0, 10.0 + 1 / 30.0, 10.0 + 1.5 / 30.0, 10.0 + 4.2 / 30.0}) {
    r.Push(t, 10);
    r.worker.VideoStep();
  }
  EXPECT_EQ(r.out.calls, (std::vector<std::string>{"I0", "I1", "I4"}));
}

TEST(FrameWorker, OneFramePerSecondLimit) {
  Rig r;
  r.Feed();
  r.flags.frameRateLimitChecked = 1;
  r.flags.frameRateLimitValue = 1;
  for (int i = 0; i < 90; ++i) {
    r.Push(i / 30.0, 10);
    ASSERT_TRUE(r.worker.PreviewPass(0));
  }
  EXPECT_GE(r.dialog.shown.size(), 3u);  // previewed: about one a second
  EXPECT_LE(r.dialog.shown.size(), 4u);
  r.flags.recording = 1;
  r.worker.BeginRecording();
  for (int i = 0; i < 90; ++i) {
    r.Push(3 + i / 30.0, 10);
    r.worker.VideoStep();
  }
  EXPECT_GE(r.out.Count('F'), 3);
  EXPECT_LE(r.out.Count('F'), 4);
}

TEST(FrameWorker, AudioOffsets) {
  for (int offset : {500, -500}) {
    SCOPED_TRACE(offset);
    Rig r;
    r.settings.config.audioOffsetMs = offset;
    r.Feed(44100);
    r.flags.recording = 1;
    r.worker.BeginRecording();
    EXPECT_EQ(r.worker.OffsetChunks(), offset / 100);  // 17640 bytes are 0.1 s
    EXPECT_EQ(r.worker.BlockBytes(), 4096 * 4);        // 2^12 sample frames at 44100 Hz
    // Pictures far enough ahead that the sound may follow.
    for (int i = 0; i < 30; ++i) {
      r.Push(i / 30.0, 10);
      r.worker.VideoStep();
    }
    r.Sound(12, 20000);
    for (int i = 0; i < 12; ++i) r.worker.AudioStep();
    EXPECT_EQ(r.worker.OffsetChunks(), 0);
    if (offset > 0) {
      // The first half second is silence, then the tone.
      ASSERT_GE(r.out.audio.size(), 44100u);
      for (size_t i = 0; i < 44100; ++i) ASSERT_EQ(r.out.audio[i], 0) << i;
      EXPECT_NE(r.out.audio[44100 + 20], 0);
    } else {
      // Five chunks dropped: what was written starts with the tone.
      ASSERT_FALSE(r.out.audio.empty());
      EXPECT_NE(r.out.audio[20], 0);
    }
  }
}

struct FakeRenderer : OverlayRenderer {
  std::string face;
  int32_t height = 0;
  bool Render(const std::string&, const std::string& f, int32_t h, std::vector<uint32_t>* pixels, int32_t* w,
              int32_t* hOut) override {
    face = f;
    height = h;
    // 4 x 2: lit, black, lit, black / black ...
    *pixels = {0xFFFFFF, 0, 0xFFFFFF, 0, 0, 0, 0, 0xFFFFFF};
    *w = 4;
    *hOut = 2;
    return true;
  }
};

TEST(FrameWorker, OverlayPixels) {
  VidlogSettings settings;
  LoadConfigDefaults(&settings.config, "/d");
  WorkerFlags flags;
  FakeOutput out;
  FakeRenderer renderer;
  FrameWorker worker(settings, flags, out, nullptr, &renderer, nullptr);
  qx::ManualClock clock;
  qx::LocalTime lt;
  lt.year = 2024;
  lt.month = 3;
  lt.day = 9;
  lt.hour = 7;
  lt.minute = 5;
  lt.second = 4;
  clock.SetWallClock(lt);
  const int w = 160, h = 120;
  worker.RenderOverlay(w, h);
  EXPECT_EQ(worker.OverlayText(), " 2024/03/09 07:05:04 ");
  EXPECT_EQ(renderer.face, "Terminal");
  EXPECT_EQ(renderer.height, 8);  // max(120 / 20, 8)
  std::vector<uint32_t> px(size_t(w) * h, 0xFF646464u);
  worker.BlendOverlay(px.data(), w, h);
  const int left = w / 40;
  // The overlay's top row is row 1 from the bottom (rows bottom-up); lit
  // pixels are white, the rest black at half strength over the picture.
  EXPECT_EQ(px[size_t(1) * w + left + 0], 0xFFFFFFFFu);
  EXPECT_EQ(px[size_t(1) * w + left + 1], 0xFF313131u);  // black at 128 over 100: 100 x 127 / 255
  EXPECT_EQ(px[size_t(0) * w + left + 3], 0xFFFFFFFFu);
  EXPECT_EQ(px[size_t(0) * w + left + 0], 0xFF313131u);
  EXPECT_EQ(px[size_t(0) * w + left - 1], 0xFF646464u);  // left of the box
  EXPECT_EQ(px[size_t(2) * w + left], 0xFF646464u);      // above it
  EXPECT_EQ(px[size_t(0) * w + left + 4], 0xFF646464u);  // right of it

  // Large pictures: three times the height, then a third of the size.
  FrameWorker big(settings, flags, out, nullptr, &renderer, nullptr);
  big.RenderOverlay(640, 480);
  EXPECT_EQ(renderer.face, "MS UI Gothic");
  EXPECT_EQ(renderer.height, 72);
  EXPECT_EQ(big.OverlayWidth(), 1);
}

// Monitor output: the stream memory carries the processed frames (here
// with the noise filter's grey-free motion off and the overlay of a fake
// renderer) and the sound in blocks of 16384 bytes.
TEST(FrameWorker, MonitorOutputPublishesProcessedFrames) {
  qxtest::IpcNamespace names;
  qx::StreamMemoryTimeouts quick;
  quick.ackMs = 2000;
  quick.clientSliceMs = 200;
  quick.livenessPollMs = 20;
  qx::StreamMemoryServer server(quick);
  VidlogSettings settings;
  LoadConfigDefaults(&settings.config, "/d");
  ApplyUpgradeRules(&settings.config);
  WorkerFlags flags;
  FakeOutput out;
  FakeDialog dialog;
  FakeRenderer renderer;
  FrameWorker worker(settings, flags, out, &server, &renderer, &dialog);
  qx::ManualClock clock;
  CQue queue;
  CRingBuffer ring;
  ring.Allocate(1 << 20);
  ring.Reset();
  CaptureFeed f;
  f.frameQueue = &queue;
  f.audioRing = &ring;
  f.audioRate = 44100;
  f.audioChannels = 2;
  f.width = 160;
  f.height = 120;
  f.recordFps = 30;
  worker.SetFeed(f);
  flags.monitorOutput = 1;
  flags.recording = 1;
  flags.timeOverlayChecked = 1;
  worker.BeginRecording();
  ASSERT_TRUE(server.IsOpen());
  EXPECT_EQ(worker.BlockBytes(), 16384);

  qx::Mutex frameMutex;
  qx::StreamMemoryClient client(frameMutex, quick);
  ASSERT_EQ(client.Connect(server.Number()), 1);
  for (int i = 0; i < 3; ++i) {
    GrabbedFrame* g = AllocGrabbedFrame(160, 120, size_t(160) * 120 * 4);
    g->time = i / 30.0;
    auto* p = reinterpret_cast<uint32_t*>(g->Pixels());
    for (int k = 0; k < 160 * 120; ++k) p[k] = 0xFF000000u | uint32_t(k * 7 + i);
    queue.Push(g);
    worker.VideoStep();
  }
  ASSERT_EQ(dialog.shown.size(), 3u);
  {
    qx::MutexLock lock(frameMutex);
    EXPECT_EQ(client.FramesReceived(), 3u);
    // What the preview showed, overlay included, is what the client has.
    EXPECT_EQ(std::memcmp(client.Frame(), dialog.shown.back().data(), size_t(160) * 120 * 4), 0);
    EXPECT_NE(dialog.shown.back()[160 * 1 + 4], 0xFF000000u | uint32_t((160 + 4) * 7 + 2));
  }
  EXPECT_EQ(out.calls.size(), 0u);  // nothing reaches a writer
  client.Disconnect();
  worker.EndRecording();
  EXPECT_FALSE(server.IsOpen());
}

TEST(FrameWorker, ThreadPreviewsAndStops) {
  Rig r;
  r.Feed();
  for (int i = 0; i < 5; ++i) r.Push(i / 30.0, 20);
  CaptureFeed f;
  f.frameQueue = &r.queue;
  f.audioRing = &r.ring;
  f.width = kFrameW;
  f.height = kFrameH;
  ASSERT_TRUE(r.worker.Start(f));
  qxtest::WaitUntil([&] { return r.queue.GetCount() == 0; });
  r.worker.Stop();
  EXPECT_EQ(r.flags.workerRunning.load(), 0);
  EXPECT_EQ(r.dialog.shown.size(), 5u);
}

#ifdef QX_STREAMMEM_HELPER
// Monitor output from the worker's thread to clients in other processes:
// every frame a client sees is a processed frame whole and in order; a
// client killed with SIGKILL does not stop the other from receiving.
TEST(FrameWorker, MonitorOutputReachesClientProcesses) {
  signal(SIGPIPE, SIG_IGN);
  qxtest::IpcNamespace ns;
  qx::StreamMemoryTimeouts quick;
  quick.ackMs = 1000;
  quick.serverMutexMs = 1000;
  quick.clientMutexMs = 500;
  quick.clientSliceMs = 150;
  quick.livenessPollMs = 20;
  qx::StreamMemoryServer server(quick);
  // The worker runs on the real clock here, fed as fast as it takes frames.
  VidlogSettings settings;
  LoadConfigDefaults(&settings.config, "/d");
  ApplyUpgradeRules(&settings.config);
  WorkerFlags flags;
  FakeOutput out;
  CQue queue;
  FrameWorker worker(settings, flags, out, &server, nullptr, nullptr);
  flags.monitorOutput = 1;
  flags.recording = 1;
  constexpr int w = 64, h = 48;
  CaptureFeed f;
  f.frameQueue = &queue;
  f.width = w;
  f.height = h;
  f.recordFps = 30;
  ASSERT_TRUE(worker.Start(f));
  uint32_t next = 1;
  auto push = [&](int frames) {
    for (int i = 0; i < frames; ++i, ++next) {
      GrabbedFrame* g = AllocGrabbedFrame(w, h, size_t(w) * h * 4);
      g->time = next / 30.0;
      qxtest::FillPattern(g->Pixels(), size_t(w) * h * 4, next);
      queue.Push(g);
      qx::SleepMs(3);
    }
  };
  qxtest::StreamHelper a(QX_STREAMMEM_HELPER, ns.prefix(), quick), b(QX_STREAMMEM_HELPER, ns.prefix(), quick);
  std::string reply;
  qxtest::StepUntil(
      [&] {
        push(1);
        reply = a.Ask("connect 0");
      },
      [&] { return reply == "connected 0"; });
  ASSERT_EQ(reply, "connected 0");
  ASSERT_EQ(b.Ask("connect 0"), "connected 1");
  a.Send("receive 10");
  b.Send("receive 10");
  push(20);
  auto count = [](const std::string& s) { return std::atoi(s.c_str() + 9); };
  const std::string ra = a.Read(), rb = b.Read();
  EXPECT_EQ(ra.substr(0, 9), "received ");
  EXPECT_GE(count(ra), 10);
  EXPECT_EQ(ra.substr(ra.size() - 3), " ok");
  EXPECT_GE(count(rb), 10);
  EXPECT_EQ(rb.substr(rb.size() - 3), " ok");
  a.Kill();
  b.Send("receive 25");
  push(30);
  const std::string after = b.Read();
  EXPECT_GE(count(after), 25) << after;
  EXPECT_EQ(after.substr(after.size() - 3), " ok");
  flags.recording = 0;
  qxtest::WaitUntil([&] { return flags.workerRecording.load() == 0; });
  worker.Stop();
  EXPECT_FALSE(server.IsOpen());
  b.Exit();
  EXPECT_EQ(out.calls.size(), 0u);
  while (queue.GetCount() > 0) FreeGrabbedFrame(static_cast<GrabbedFrame*>(queue.Pop(0)));
}
#endif

}  // namespace
}  // namespace qx::recorder
