// The capture session with synthetic devices on a manual clock: opening
// devices (by index when names repeat), format
// changes and stops while frames flow, and whole recordings: a 640x480
// 30 fps camera with a 48 kHz 1 kHz tone (which takes no proposed buffer)
// for 5 s into each of the four writers, checked with ffprobe and sox;
// 3 s of what a render endpoint of the fake endpoints plays; and the time overlay in a lossless
// QXV recording, where only the overlay box differs from the camera's
// picture.
#include "recorder/core/capture_session.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <ostream>
#include <string>
#include <vector>

#include "engine/media/endpoint/endpoints.h"
#include "engine/media/qxv/movie_file.h"
#include "engine/media/qxv/riff_chunk.h"
#include "engine/queue/grabbed_frame.h"
#include "platform/manual_clock.h"
#include "platform/time.h"
#include "recorder/core/frame_worker.h"
#include "recorder/core/vidlog_settings.h"
#include "tests/recorder/core/recorder_probe.h"
#include "tests/support/hang_bound.h"
#include "tests/support/test_support.h"

namespace qx::recorder {
namespace {

struct CountingDialog : WorkerDialog {
  std::atomic<int> presented{0};
  void Present(const uint32_t*, int32_t, int32_t) override { presented.fetch_add(1); }
  void SendRecord() override {}
};

// Draws the text as a row of lit 4x6 cells, one per character, with a
// dark gap: enough to make the box differ from the picture.
struct BlockRenderer : OverlayRenderer {
  bool Render(const std::string& text, const std::string&, int32_t height, std::vector<uint32_t>* pixels,
              int32_t* width, int32_t* heightOut) override {
    const int32_t w = static_cast<int32_t>(text.size()) * 6;
    pixels->assign(static_cast<size_t>(w) * height, 0);
    for (int32_t y = 1; y < height - 1; ++y)
      for (int32_t x = 0; x < w; ++x)
        if (x % 6 < 4) (*pixels)[static_cast<size_t>(y) * w + x] = 0xFFFFFF;
    *width = w;
    *heightOut = height;
    return true;
  }
};

class Session : public ::testing::Test {
 protected:
  Session() {
    LoadConfigDefaults(&settings.config, "/tmp");
    ApplyUpgradeRules(&settings.config);
    flags.timeOverlayChecked.store(0);
  }
  ~Session() override {
    session.StopVideoGraph();
    ClearSyntheticDevices();
  }
  int32_t IndexOf(const std::string& name) {
    const std::vector<std::string>& names = session.EnumerateDevices();
    for (size_t i = 0; i < names.size(); ++i)
      if (names[i] == name) return static_cast<int32_t>(i);
    return -1;
  }
  // Moves the clock until the camera has delivered `count` frames since it
  // started (the delivery thread sleeps on the clock between frames).
  void AdvanceFrames(int64_t count) {
    for (int i = 0; i < 2000 && session.Video().Delivered() < count; ++i) {
      if (!clock.WaitForSleepers(1, qxtest::kHangMs)) {
        ADD_FAILURE() << "the camera's thread did not sleep on the clock again";
        return;
      }
      if (session.Video().Delivered() < count) clock.Advance(1);
    }
  }

  // Moves the clock while the worker writes: each wake waits for the woken
  // threads to sleep again however long a frame takes to write (an
  // instrumented build is slow; a busy machine stretches the wait), then
  // the usual bound comes back for the stops, whose threads end instead of
  // sleeping.
  void AdvanceWhileRecording(uint64_t ms) {
    clock.SetSettleTime(5000);
    clock.Advance(ms);
    clock.SetSettleTime(200);
  }

  qx::ManualClock clock;
  VidlogSettings settings;
  WorkerFlags flags;
  RecorderWriter writer;
  CountingDialog dialog;
  BlockRenderer renderer;
  FrameWorker worker{settings, flags, writer, nullptr, &renderer, &dialog};
  CaptureSession session{settings, flags, worker};
};

// Two cameras of one name open by their index; a device changes format and
// stops while its frames flow into the running worker.
TEST_F(Session, OpenByIndexChangeAndStopWhileFramesFlow) {
  AddSyntheticDevice(DeviceCategory::kVideoInput, "Same Camera", "lavfi", "testsrc2=s=64x48:r=30,format=yuyv422");
  AddSyntheticDevice(DeviceCategory::kVideoInput, "Same Camera", "lavfi", "testsrc2=s=32x24:r=15,format=bgra");
  const int32_t first = IndexOf("Same Camera");
  ASSERT_GE(first, 0);
  EXPECT_TRUE(session.DuplicateDeviceNames());
  EXPECT_EQ(session.OpenDevice(first + 1), OpenResult::kOpened);
  EXPECT_EQ(session.Width(), 32);
  EXPECT_EQ(session.FormatTexts(), std::vector<std::string>{"32 x 24  15 Frame/Sec (RGB32)"});
  EXPECT_EQ(session.CurrentFormatIndex(), 0);
  EXPECT_EQ(session.CaptureFps(), 1e7 / 666666);
  EXPECT_EQ(session.DeviceName(), "Same Camera");

  for (int cycle = 0; cycle < 3; ++cycle) {
    ASSERT_EQ(session.OpenDevice(first), OpenResult::kOpened);
    EXPECT_EQ(session.Width(), 64);
    EXPECT_EQ(session.FormatTexts(), std::vector<std::string>{"64 x 48  30 Frame/Sec (YUYV)"});
    EXPECT_TRUE(flags.workerRunning.load());
    AdvanceFrames(4);
    ASSERT_EQ(cycle == 1 ? session.CaptureFormatDialog() : session.ChangeFormat(0), OpenResult::kOpened);
    EXPECT_EQ(session.CurrentFormatIndex(), 0);
    AdvanceFrames(3);
    EXPECT_TRUE(session.Capturing());
    // The worker takes what arrives (the newest only) and shows it.
    qxtest::WaitUntil([&] { return dialog.presented.load() != 0; });
    session.StopVideoGraph();
    EXPECT_FALSE(session.Capturing());
    EXPECT_EQ(flags.workerRunning.load(), 0);
    EXPECT_EQ(session.FrameQueue().GetCount(), 0);
  }
  EXPECT_GT(dialog.presented.load(), 0);
  EXPECT_EQ(session.ChangeFormat(5), OpenResult::kNotRunning);
  EXPECT_EQ(session.OpenDevice(99), OpenResult::kNoDevice);
  AddSyntheticDevice(DeviceCategory::kVideoInput, "Broken", "lavfi", "no_such_source");
  EXPECT_EQ(session.OpenDevice(IndexOf("Broken")), OpenResult::kNotRunning);
  EXPECT_FALSE(flags.workerRunning.load());
}

struct Output {
  int32_t format;
  const char* file;
  int audioRate;    // the writer's
  int blockFrames;  // sample frames of one block of the writer's sound
  int padFrames;    // sample frames the codec may pad its last frame with
};

void PrintTo(const Output& o, std::ostream* os) {
  *os << o.file;
}

class Recording : public Session {
 protected:
  std::string Artifacts() {
    const std::string dir = qxtest::BuildDir() + "/test-artifacts/recorder";
    EXPECT_EQ(std::system(("mkdir -p '" + dir + "'").c_str()), 0);
    return dir;
  }
  // Records `ms` of the running capture: the worker and both devices run on
  // the manual clock, which this thread moves.
  void Record(const std::string& path, uint64_t ms) {
    ASSERT_EQ(session.StartRecording(writer, {}, path), StartResult::kStarted);
    flags.recording.store(1);
    qxtest::WaitUntil([&] { return flags.workerRecording.load() != 0; });
    ASSERT_TRUE(flags.workerRecording.load());
    // Camera, tone and worker asleep on the clock.
    EXPECT_TRUE(clock.WaitForSleepers(session.AudioChannels() > 0 ? 3 : 2, qxtest::kHangMs));
    AdvanceWhileRecording(ms);
    ASSERT_EQ(session.StopRecording(writer), StopResult::kClosed);
  }
};

class SessionRecording : public Recording, public ::testing::WithParamInterface<Output> {};

TEST_P(SessionRecording, FiveSecondsOfCameraAndTone) {
  if (!qxtest::HaveProgram("ffprobe")) {
    QX_SKIP_WITHOUT_TOOL("ffprobe");
  }
  const Output& o = GetParam();
  AddSyntheticDevice(DeviceCategory::kVideoInput, "Camera", "lavfi", "testsrc2=s=640x480:r=30");
  AddSyntheticDevice(DeviceCategory::kAudioInput, "Tone", "lavfi", "sine=f=1000:r=48000");
  settings.config.outputFormat = o.format;
  settings.config.audioDeviceName.Set("Tone");
  // The tone takes no proposed buffer and records with its own.
  settings.config.audioBufferProposeOn = 1;
  settings.config.audioBufferMs = 20;
  ASSERT_EQ(session.OpenDevice(IndexOf("Camera")), OpenResult::kOpened);
  AdvanceFrames(2);
  const std::string path = Artifacts() + "/session." + o.file;
  Record(path, 5000);
  session.StopVideoGraph();
  EXPECT_NEAR(session.RecordFps(), 30.0, 1e-3);

  auto streams = qxrectest::Probe(path);
  auto& v = streams["video"];
  EXPECT_EQ(v["width"], "640");
  EXPECT_EQ(v["height"], "480");
  // Frames: ffprobe's packets, where QXV writes a repeat as an empty chunk
  // that ffprobe does not count; the engine's count holds every frame.
  int frames = std::atoi(v["nb_read_packets"].c_str());
  if (o.format == kOutputQxv) {
    MovieInfo* info = ReadMovieInfo(path.c_str());
    ASSERT_NE(info, nullptr);
    frames = info->totalFrames;
    FreeMovieInfo(info);
  }
  EXPECT_NEAR(frames, 150, 1);
  const double video = qxrectest::VideoSpan(path, 30);
  EXPECT_NEAR(video, 5.0, 1.5 / 30);
  ASSERT_EQ(streams.count("audio"), 1u);
  EXPECT_EQ(streams["audio"]["sample_rate"], std::to_string(o.audioRate));
  EXPECT_EQ(streams["audio"]["channels"], "2");
  // At the stop the worker hands over the sound left in the ring and in
  // its partial block, up to the video's end: the sound ends with the video,
  // within one block of the writer's. A codec whose container cannot trim
  // its last frame (wmav2 in ASF, AAC in a fragmented MP4) pads that frame
  // with silence.
  const double audio = qxrectest::AudioSpan(path);
  EXPECT_LE(audio, video + double(o.padFrames) / o.audioRate + 1e-3);
  EXPECT_GE(audio, video - double(o.blockFrames) / o.audioRate) << "sound " << audio << " s, video " << video << " s";
  if (qxtest::HaveProgram("sox")) {
    const double hz = qxrectest::RoughFrequency(path);
    EXPECT_NEAR(hz, 1000.0, 20.0);
  }
}

// The threads are those of every writer; instrumented, one writer stands
// for all (each writer's own threads are checked in the writer tests).
#if defined(__SANITIZE_THREAD__)
INSTANTIATE_TEST_SUITE_P(Writers, SessionRecording, ::testing::Values(Output{kOutputQxv, "qxv", 44100, 4096, 0}));
#else
INSTANTIATE_TEST_SUITE_P(Writers, SessionRecording,
                         ::testing::Values(Output{kOutputQxv, "qxv", 44100, 4096, 0},
                                           // A fragment has no edit list to trim AAC's last frame.
                                           Output{kOutputMp4, "mp4", 48000, 4096, 1024},
                                           Output{kOutputWmv, "wmv", 44100, 4096, 2048},
                                           Output{kOutputAvi, "avi", 44100, 4096, 0}));
#endif

// What a render endpoint plays, recorded: the fake default render
// endpoint loops a 48 kHz float 7.1 tone of 1 kHz on its front pair; the
// recording's sound is 44100 Hz stereo, as long as the video within one
// block, at 1 kHz. Chosen as "ループバック音源" and by the endpoint's own
// name; with the proposal on, a loopback input delivers blocks of the
// proposed time.
struct LoopbackCase {
  const char* entry;
  bool propose;
  int32_t block;  // bytes of each block the audio grabber receives
};

void PrintTo(const LoopbackCase& c, std::ostream* os) {
  *os << c.entry;
}

class LoopbackRecording : public Recording, public ::testing::WithParamInterface<LoopbackCase> {
 protected:
  ~LoopbackRecording() override { qx::endpoint::ResetEndpoints(); }
};

TEST_P(LoopbackRecording, ThreeSecondsOfWhatTheComputerPlays) {
  for (const char* tool : {"ffprobe", "ffmpeg", "sox"})
    if (!qxtest::HaveProgram(tool)) QX_SKIP_WITHOUT_TOOL(tool);
  const LoopbackCase& c = GetParam();
  const std::string raw = qxtest::MakeFixture(
      "endpoint", "f32_48k_71.raw",
      "sox -n -r 48000 -b 32 -e floating-point -t raw $OUT synth 1 sine 1000 gain -6.0206 remix 1 1 0 0 0 0 0 0");
  std::ifstream in(raw, std::ios::binary);
  std::vector<uint8_t> pcm((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  ASSERT_FALSE(pcm.empty());
  qx::endpoint::FakeEndpoint speakers;
  speakers.name = "Speakers";
  speakers.format = {8, 48000, 32, 0x63F, true};
  speakers.pcm = std::move(pcm);
  qx::endpoint::UseFakeEndpoints({speakers});
  AddSyntheticDevice(DeviceCategory::kVideoInput, "Camera", "lavfi", "testsrc2=s=160x120:r=30");

  settings.config.outputFormat = kOutputQxv;
  settings.config.audioDeviceName.Set(c.entry);
  settings.config.audioBufferProposeOn = c.propose ? 1 : 0;
  settings.config.audioBufferMs = 20;
  ASSERT_EQ(session.OpenDevice(IndexOf("Camera")), OpenResult::kOpened);
  AdvanceFrames(2);
  const std::string path = Artifacts() + "/session_loopback_" + (c.propose ? "default" : "named") + ".qxv";
  Record(path, 3000);
  EXPECT_FALSE(session.Sound().IsOpen());
  EXPECT_EQ(session.AudioGrabber().lastAudioLength.load(), c.block);
  session.StopVideoGraph();

  auto streams = qxrectest::Probe(path);
  ASSERT_EQ(streams.count("audio"), 1u);
  EXPECT_EQ(streams["audio"]["sample_rate"], "44100");
  EXPECT_EQ(streams["audio"]["channels"], "2");
  const double video = qxrectest::VideoSpan(path, 30);
  EXPECT_NEAR(video, 3.0, 1.5 / 30);
  const double audio = qxrectest::AudioSpan(path);
  EXPECT_LE(audio, video + 1e-3);
  EXPECT_GE(audio, video - 4096.0 / 44100) << "sound " << audio << " s, video " << video << " s";
  EXPECT_NEAR(qxrectest::RoughFrequency(path, 1), 1000.0, 20.0);
}

INSTANTIATE_TEST_SUITE_P(Entries, LoopbackRecording,
                         ::testing::Values(LoopbackCase{"ループバック音源", true, 3528},  // 20 ms of 44.1 kHz stereo
                                           LoopbackCase{"Speakers", false, 16384}));

// A still camera picture recorded losslessly (raw RGB24 QXV) with the time
// overlay on: every frame equals the camera's picture except inside the
// overlay box at the bottom left, which differs.
TEST_F(Session, OverlayBoxIsAllThatDiffersInALosslessRecording) {
  AddSyntheticDevice(DeviceCategory::kVideoInput, "Bars", "lavfi", "smptebars=s=320x240:r=30");
  ASSERT_EQ(session.OpenDevice(IndexOf("Bars")), OpenResult::kOpened);
  // The camera's picture as the worker receives it.
  session.StopVideoGraph();
  std::vector<uint32_t> picture;
  {
    CQue queue;
    CSampleGrabberCB grabber;
    grabber.videoQueue = &queue;
    VideoCapture camera;
    MediaDevice bars = *BindDeviceByName(DeviceCategory::kVideoInput, "Bars");
    ASSERT_TRUE(camera.Open(bars, CaptureRequest{}));
    ASSERT_TRUE(camera.Start(&grabber));
    GrabbedFrame* f = static_cast<GrabbedFrame*>(queue.Pop(qxtest::kHangMs));
    ASSERT_NE(f, nullptr);
    const auto* p = reinterpret_cast<const uint32_t*>(f->Pixels());
    picture.assign(p, p + 320 * 240);
    FreeGrabbedFrame(f);
    camera.Stop();
    while (queue.GetCount() > 0) FreeGrabbedFrame(static_cast<GrabbedFrame*>(queue.Pop(0)));
  }
  ASSERT_EQ(session.OpenDevice(IndexOf("Bars")), OpenResult::kOpened);
  settings.config.outputFormat = kOutputQxv;
  settings.config.qxvCodec = 1;  // raw RGB24
  flags.timeOverlayChecked.store(1);
  const std::string path = qxtest::BuildDir() + "/test-artifacts/recorder";
  ASSERT_EQ(std::system(("mkdir -p '" + path + "'").c_str()), 0);
  const std::string file = path + "/session_overlay.qxv";
  ASSERT_EQ(session.StartRecording(writer, {}, file), StartResult::kStarted);
  flags.recording.store(1);
  qxtest::WaitUntil([&] { return flags.workerRecording.load() != 0; });
  EXPECT_TRUE(clock.WaitForSleepers(2, qxtest::kHangMs));
  AdvanceWhileRecording(2000);  // the overlay's text changes twice
  ASSERT_EQ(session.StopRecording(writer), StopResult::kClosed);
  session.StopVideoGraph();
  const int32_t boxW = worker.OverlayWidth(), boxH = worker.OverlayHeight();
  ASSERT_GT(boxW, 0);
  ASSERT_GT(boxH, 0);
  const int32_t left = 320 / 40;

  CMovieFile movie;
  ASSERT_EQ(movie.OpenRead(file.c_str()), kMovieOpenOk);
  const int32_t count = movie.GetPlayableCount(0);
  EXPECT_NEAR(count, 60, 1);
  std::vector<uint32_t> frame(320 * 240);
  for (int32_t i = 0; i < count; i += 7) {
    SCOPED_TRACE(i);
    movie.SetVideoIndex(i);
    ASSERT_EQ(movie.GetFrame(frame.data()), 1);
    int outsideDiffers = 0, insideDiffers = 0;
    for (int32_t y = 0; y < 240; ++y) {  // rows bottom-up
      for (int32_t x = 0; x < 320; ++x) {
        const bool inBox = y < boxH && x >= left && x < left + boxW;
        const bool same = ((frame[size_t(y) * 320 + x] ^ picture[size_t(y) * 320 + x]) & 0xFFFFFF) == 0;
        (inBox ? insideDiffers : outsideDiffers) += !same;
      }
    }
    EXPECT_EQ(outsideDiffers, 0);
    EXPECT_GT(insideDiffers, boxW * boxH / 4);
  }
}

}  // namespace
}  // namespace qx::recorder
