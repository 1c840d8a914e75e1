// The recorder's four writers fed as the frame worker feeds them: 3 s of
// 320x240 pictures at 30 fps with two frames missing (repeats, or index
// gaps for AVI) and a 1 kHz tone, checked with ffprobe; refused starts; and
// the data flush driven from the worker's side.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <csignal>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "engine/media/audio/wave.h"
#include "engine/media/qxv/movie_file.h"
#include "platform/known_folders.h"
#include "platform/thread.h"
#include "platform/time.h"
#include "recorder/core/recorder_writer.h"
#include "recorder/core/vidlog_config.h"
#include "tests/engine/media/qxv/qxv_test_util.h"
#include "tests/recorder/core/recorder_probe.h"
#include "tests/support/test_support.h"

namespace qx::recorder {
namespace {

using qxrectest::Probe;
using qxrectest::Rate;
using qxrectest::VideoSpan;

constexpr int kW = 320, kH = 240, kFrames = 90;
constexpr double kFps = 30;

bool Exists(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

// A picture, 32-bit bottom-up: blue grows to the right, green from the
// bottom row up, red with the frame, and a white square that moves.
std::vector<uint8_t> Picture(int frame) {
  std::vector<uint8_t> p(size_t(kW) * kH * 4);
  for (int y = 0; y < kH; ++y) {
    for (int x = 0; x < kW; ++x) {
      uint8_t* px = &p[(size_t(y) * kW + x) * 4];
      const bool square = x >= 40 + frame * 2 && x < 56 + frame * 2 && y >= 40 && y < 56;
      px[0] = square ? 255 : uint8_t(30 + x * 190 / (kW - 1));
      px[1] = square ? 255 : uint8_t(30 + y * 190 / (kH - 1));
      px[2] = square ? 255 : uint8_t(60 + frame);
      px[3] = 255;
    }
  }
  return p;
}

// The largest mean difference of a channel between frame 0 as decoded
// (ffmpeg's own decoder, or ours for QXV) and the picture written.
double FirstFrameDifference(const std::string& path, bool qxv) {
  std::vector<uint8_t> decoded(size_t(kW) * kH * 4);  // bottom-up B, G, R, A
  if (qxv) {
    CMovieFile m;
    if (m.OpenRead(path.c_str()) != kMovieOpenOk) return 1e9;
    m.SetVideoIndex(0);
    if (m.GetFrame(decoded.data()) != 1) return 1e9;
  } else {
    std::string raw;
    qxtest::RunCommand("ffmpeg -v error -i '" + path + "' -frames:v 1 -f rawvideo -pix_fmt bgra -", &raw);
    if (raw.size() != decoded.size()) return 1e9;
    const size_t row = size_t(kW) * 4;
    for (int y = 0; y < kH; ++y) std::memcpy(&decoded[size_t(kH - 1 - y) * row], &raw[size_t(y) * row], row);
  }
  const std::vector<uint8_t> written = Picture(0);
  double worst = 0;
  for (int c = 0; c < 3; ++c) {
    double sum = 0;
    for (size_t i = 0; i < written.size(); i += 4) sum += std::abs(int(decoded[i + c]) - int(written[i + c]));
    worst = std::max(worst, sum / (written.size() / 4));
  }
  return worst;
}

// The frame worker's part: pictures with frames 20 and 50 missing, each
// followed by the flush check, and the tone in blocks of the writer's format
// as far as the pictures have come.
struct Feed {
  RecorderWriter* writer = nullptr;
  bool avi = false;
  int flushAt[2] = {-1, -1};  // two requests each, made before the frame's flush check
  int64_t samples = 0;
  int framesWritten = 0;
  bool ok = true;

  // Lets a running flush end (the worker's checks after frames would).
  void SettleFlush() {
    while (writer->workerBusy.load()) {
      qx::SleepMs(2);
      writer->RunPendingFlush();
    }
  }

  static uint32_t Run(void* self) {
    static_cast<Feed*>(self)->Go();
    return 0;
  }
  void Go() {
    const int rate = writer->AudioRate(), channels = writer->AudioChannels();
    const int block = rate > 0 ? 1 << FftOrderForRate(rate) : 0;
    for (int i = 0; i < kFrames; ++i) {
      const bool missing = i == 20 || i == 50;
      if (avi) {
        if (!missing) ok = writer->WriteAviFrame(Picture(i).data(), i) && ok;
      } else {
        ok = (missing ? writer->WriteRepeat() : writer->WriteFrame(Picture(i).data())) && ok;
      }
      framesWritten = i + 1;
      if (i == flushAt[0] || i == flushAt[1]) {
        // The preview offers no flush while one runs.
        SettleFlush();
        writer->flushRequested.store(1);
        writer->flushRequested.store(1);
      }
      writer->RunPendingFlush();
      while (block > 0 && samples < int64_t((i + 1) / kFps * rate)) {
        std::vector<int16_t> pcm(size_t(block) * channels);
        for (int k = 0; k < block; ++k) {
          const int16_t v = int16_t(9000 * std::sin(2 * M_PI * 1000 * double(samples + k) / rate));
          for (int c = 0; c < channels; ++c) pcm[size_t(k) * channels + c] = v;
        }
        ok = writer->WriteAudio(pcm.data(), int(pcm.size() * 2)) && ok;
        samples += block;
      }
    }
  }
};

void FeedOnThread(Feed* feed) {
  qx::Thread t;
  ASSERT_TRUE(t.Start(&Feed::Run, feed));
  t.Wait(qx::kInfinite);
}

VidlogConfig Settings(int32_t format) {
  VidlogConfig c;
  LoadConfigDefaults(&c, "/tmp");
  ApplyUpgradeRules(&c);
  c.outputFormat = format;
  return c;
}

struct Expect {
  int32_t format;
  const char* file;
  const char* videoCodec;  // codec_name, or the empty name ffprobe gives QXV
  int videoPackets;        // ffprobe's count (repeats that are samples of their own are in it)
  const char* audioCodec;
  int audioRate;
};

void PrintTo(const Expect& e, std::ostream* os) {
  *os << e.file;
}

class RecorderWriters : public testing::TestWithParam<Expect> {};

TEST_P(RecorderWriters, ThreeSecondsWithAndWithoutSound) {
  if (!qxtest::HaveProgram("ffprobe")) {
    QX_SKIP_WITHOUT_TOOL("ffprobe");
  }
  const Expect& e = GetParam();
  const std::string artifacts = qxtest::BuildDir() + "/test-artifacts/recorder";
  ASSERT_EQ(std::system(("mkdir -p '" + artifacts + "'").c_str()), 0);
  for (const bool audio : {true, false}) {
    SCOPED_TRACE(audio ? "with sound" : "without sound");
    const std::string path = artifacts + "/" + (audio ? "" : "silent_") + e.file;
    RecorderWriter writer;
    ASSERT_EQ(writer.Start(Settings(e.format), {}, path, {kW, kH, kFps, audio}), StartResult::kStarted);
    EXPECT_EQ(writer.AudioRate(), audio ? e.audioRate : 0);
    Feed feed;
    feed.writer = &writer;
    feed.avi = e.format == kOutputAvi;
    FeedOnThread(&feed);
    EXPECT_TRUE(feed.ok);
    ASSERT_EQ(writer.Stop(), StopResult::kClosed);

    auto streams = Probe(path);
    auto& v = streams["video"];
    EXPECT_EQ(v["codec_name"], e.videoCodec);
    if (e.format == kOutputQxv) {
      EXPECT_EQ(v["codec_tag_string"], "QXV6");
    }
    EXPECT_EQ(v["width"], "320");
    EXPECT_EQ(v["height"], "240");
    EXPECT_EQ(std::atoi(v["nb_read_packets"].c_str()), e.videoPackets);
    if (e.format != kOutputWmv) {
      EXPECT_NEAR(Rate(v["avg_frame_rate"]), 30.0, 0.01);
    }
    EXPECT_NEAR(VideoSpan(path, kFps), 3.0, 1 / kFps + 1e-6);
    if (audio) {
      ASSERT_EQ(streams.count("audio"), 1u);
      EXPECT_EQ(streams["audio"]["codec_name"], e.audioCodec);
      EXPECT_EQ(streams["audio"]["sample_rate"], std::to_string(e.audioRate));
      EXPECT_EQ(streams["audio"]["channels"], "2");
    } else {
      EXPECT_EQ(streams.count("audio"), 0u);
    }
    // Orientation, channel order and levels of the picture. The QXV DCT
    // path's own YUV conversion runs up to about 3.4 levels dark; the engine's
    // tests judge its levels, this one what the writer hands it.
    EXPECT_LT(FirstFrameDifference(path, e.format == kOutputQxv), e.format == kOutputQxv ? 4.0 : 3.0);
    if (e.format == kOutputQxv) {
      // Our reader counts the repeats too.
      CMovieFile m;
      ASSERT_EQ(m.OpenRead(path.c_str()), kMovieOpenOk);
      EXPECT_EQ(m.GetChunkCount(m.FindVideoStream()), kFrames);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Formats, RecorderWriters,
                         testing::Values(Expect{kOutputQxv, "writer.qxv", "unknown", kFrames - 2, "pcm_s16le", 44100},
                                         Expect{kOutputMp4, "writer.mp4", "h264", kFrames, "aac", 48000},
                                         Expect{kOutputWmv, "writer.wmv", "wmv2", kFrames - 2, "wmav2", 44100},
                                         Expect{kOutputAvi, "writer.avi", "mjpeg", kFrames, "pcm_s16le", 44100}),
                         [](const testing::TestParamInfo<Expect>& i) { return std::string(i.param.file).substr(7); });

TEST(RecorderWriter, Mp4WithoutPaddingOnlyMovesTheTime) {
  if (!qxtest::HaveProgram("ffprobe")) {
    QX_SKIP_WITHOUT_TOOL("ffprobe");
  }
  qxtest::ScratchDir dir("recorder_mp4_nopad");
  const std::string path = dir.File("nopad.mp4");
  VidlogConfig c = Settings(kOutputMp4);
  c.mp4NoPadFrames = 1;
  RecorderWriter writer;
  ASSERT_EQ(writer.Start(c, {}, path, {kW, kH, kFps, false}), StartResult::kStarted);
  Feed feed;
  feed.writer = &writer;
  FeedOnThread(&feed);
  ASSERT_EQ(writer.Stop(), StopResult::kClosed);
  auto v = Probe(path)["video"];
  EXPECT_EQ(std::atoi(v["nb_read_packets"].c_str()), kFrames - 2);
  EXPECT_NEAR(VideoSpan(path, kFps), 3.0, 1 / kFps + 1e-6);
}

TEST(RecorderWriter, RefusedStartsLeaveNoFile) {
  qxtest::ScratchDir dir("recorder_refused");
  RecorderWriter writer;
  const RecordingFormat f{kW, kH, kFps, true};
  const std::string lost = dir.File("no/such/folder/out.qxv");
  EXPECT_EQ(writer.Start(Settings(kOutputQxv), {}, lost, f), StartResult::kCannotWrite);
  EXPECT_EQ(StartFailedMessage(StartResult::kCannotWrite), "出力ファイルには書き込めません\n録画は開始できません");
  EXPECT_FALSE(writer.IsOpen());

  struct Case {
    const char* name;
    VidlogConfig config;
    RecordingFormat format;
  };
  std::vector<Case> cases;
  VidlogConfig qxv = Settings(kOutputQxv);
  qxv.qxvCodec = 99;
  cases.push_back({"out.qxv", qxv, f});
  VidlogConfig qxvRate = Settings(kOutputQxv);
  qxvRate.qxvAudioChannels = 7;
  cases.push_back({"rate.qxv", qxvRate, f});
  cases.push_back({"odd.mp4", Settings(kOutputMp4), {321, 241, kFps, true}});
  cases.push_back({"odd.wmv", Settings(kOutputWmv), {321, 241, kFps, false}});
  VidlogConfig avi = Settings(kOutputAvi);
  avi.aviVideoCodec.Set("No Such Compressor");
  cases.push_back({"out.avi", avi, f});
  VidlogConfig wma = Settings(kOutputWmv);
  wma.wmvAudioFormatName.Set("no such format");
  wma.wmvAudioRate = 12345;
  cases.push_back({"sound.wmv", wma, f});
  for (const Case& k : cases) {
    const std::string path = dir.File(k.name);
    EXPECT_EQ(writer.Start(k.config, {}, path, k.format), StartResult::kCannotEncode) << k.name;
    EXPECT_FALSE(Exists(path)) << k.name;
    EXPECT_FALSE(writer.IsOpen());
    EXPECT_FALSE(writer.WriteFrame(Picture(0).data()));
  }
  EXPECT_EQ(StartFailedMessage(StartResult::kCannotEncode),
            "録画を開始できません\nコーデック選択に問題があるかもしれません");
}

TEST(RecorderWriter, OnlyAFileCanBeTheOutput) {
  qxtest::ScratchDir dir("recorder_not_a_file");
  const std::string fifo = dir.File("pipe.qxv");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  RecorderWriter writer;
  for (const std::string& path : {fifo, dir.path(), std::string("/dev/null")}) {
    EXPECT_EQ(writer.Start(Settings(kOutputQxv), {}, path, {kW, kH, kFps, false}), StartResult::kCannotWrite) << path;
    EXPECT_TRUE(Exists(path)) << path;  // left where it was
  }
}

// A file that cannot grow (the process's file size limit stands in for a
// full disk): every writer reports at its stop that the file is not whole.
TEST(RecorderWriter, FullDiskIsReportedAtTheStop) {
  qxtest::ScratchDir dir("recorder_full");
  struct rlimit old;
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
  const auto previous = signal(SIGXFSZ, SIG_IGN);
  for (const Expect& e :
       {Expect{kOutputQxv, "writer.qxv", "", 0, "", 0}, Expect{kOutputMp4, "writer.mp4", "", 0, "", 0},
        Expect{kOutputWmv, "writer.wmv", "", 0, "", 0}, Expect{kOutputAvi, "writer.avi", "", 0, "", 0}}) {
    const std::string path = dir.File(e.file);
    RecorderWriter writer;
    ASSERT_EQ(writer.Start(Settings(e.format), {}, path, {kW, kH, kFps, true}), StartResult::kStarted) << e.file;
    struct rlimit small = old;
    small.rlim_cur = 48 * 1024;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    Feed feed;
    feed.writer = &writer;
    FeedOnThread(&feed);
    const StopResult r = writer.Stop();
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &old), 0);
    EXPECT_EQ(r, StopResult::kCloseFailed) << e.file;
  }
  signal(SIGXFSZ, previous);
  EXPECT_EQ(StopFailedMessage(StopResult::kCloseFailed, "/v/a.qxv"),
            "録画ファイルの書き込みを完了できませんでした\nディスクの空き容量を確認して下さい\n\n/v/a.qxv");
}

TEST(RecorderWriter, MonitorOutputOpensNoWriter) {
  qxtest::ScratchDir dir("recorder_monitor");
  RecorderWriter writer;
  const std::string path = dir.File("never.qxv");
  EXPECT_EQ(writer.Start(Settings(kOutputMonitor), {}, path, {kW, kH, kFps, true}), StartResult::kStarted);
  EXPECT_FALSE(writer.IsOpen());
  EXPECT_FALSE(Exists(path));
  EXPECT_EQ(writer.Stop(), StopResult::kClosed);
}

// The flush as the worker runs it: two requests before a frame's check are
// one flush, the dialog gets the wait and the arrow cursor, the file read
// right after a flush ends holds the frames written before it, and a stop
// right after a request waits for the flush's close.
class RecorderFlush : public testing::TestWithParam<int> {};

TEST_P(RecorderFlush, OneFlushPerSecondWhileRecording) {
  const std::string artifacts = qxtest::BuildDir() + "/test-artifacts/recorder";
  ASSERT_EQ(std::system(("mkdir -p '" + artifacts + "'").c_str()), 0);
  const std::string tag = GetParam() ? "sync" : "workers";
  const std::string path = artifacts + "/flush_" + tag + ".qxv";
  VidlogConfig c = Settings(kOutputQxv);
  c.qxvNoParallel = GetParam();
  RecorderWriter writer;
  ASSERT_EQ(writer.Start(c, {}, path, {kW, kH, kFps, true}), StartResult::kStarted);

  struct Seen {
    std::vector<int> codes;
    std::vector<int> flushedFrames;  // frames written when each flush began
    std::vector<std::string> copies;
    int copiedFrames = -1;
  } seen;
  Feed feed;
  feed.writer = &writer;
  feed.flushAt[0] = 29;
  feed.flushAt[1] = 59;
  writer.notify = [&](int32_t code) {
    seen.codes.push_back(code);
    if (code == kCodeWaitCursor) seen.flushedFrames.push_back(feed.framesWritten);
    if (code == kCodeArrowCursor) {
      const std::string copy = artifacts + "/flush_" + tag + "_" + std::to_string(seen.copies.size() + 1) + ".qxv";
      const auto bytes = qxvtest::ReadFile(path);
      qxvtest::WriteFile(copy, bytes.data(), bytes.size());
      seen.copies.push_back(copy);
    }
  };
  FeedOnThread(&feed);
  feed.SettleFlush();
  EXPECT_TRUE(feed.ok);
  EXPECT_EQ(writer.FlushCount(), 2);
  EXPECT_EQ(seen.codes, (std::vector<int>{kCodeWaitCursor, kCodeArrowCursor, kCodeWaitCursor, kCodeArrowCursor}));
  EXPECT_EQ(seen.flushedFrames, (std::vector<int>{30, 60}));
  // A last request right before the stop: the stop waits for its close.
  writer.flushRequested.store(1);
  writer.RunPendingFlush();
  EXPECT_EQ(writer.workerBusy.load(), 1);
  EXPECT_EQ(writer.Stop(), StopResult::kClosed);
  EXPECT_EQ(writer.workerBusy.load(), 0);
  EXPECT_EQ(writer.FlushCount(), 3);
  EXPECT_TRUE(writer.LastFlushOk());
  EXPECT_EQ(seen.codes.size(), 6u);

  ASSERT_EQ(seen.copies.size(), 3u);
  for (size_t i = 0; i < 2; ++i) {
    CMovieFile m;
    ASSERT_EQ(m.OpenRead(seen.copies[i].c_str()), kMovieOpenOk) << seen.copies[i];
    EXPECT_EQ(m.GetChunkCount(m.FindVideoStream()), seen.flushedFrames[i]) << seen.copies[i];
    EXPECT_GT(m.GetChunkCount(m.FindAudioStream()), 0);
  }
  CMovieFile m;
  ASSERT_EQ(m.OpenRead(path.c_str()), kMovieOpenOk);
  EXPECT_EQ(m.GetChunkCount(m.FindVideoStream()), kFrames);
  if (qxtest::HaveProgram("ffprobe")) {
    auto v = Probe(path)["video"];
    EXPECT_EQ(std::atoi(v["nb_read_packets"].c_str()), kFrames - 2);
    EXPECT_NEAR(VideoSpan(path, kFps), 3.0, 1 / kFps + 1e-6);
  }
}

INSTANTIATE_TEST_SUITE_P(Modes, RecorderFlush, testing::Values(0, 1),
                         [](const testing::TestParamInfo<int>& i) { return i.param ? "Synchronous" : "Workers"; });

TEST(RecorderWriter, FlushRequestsOutsideQxvAreDropped) {
  qxtest::ScratchDir dir("recorder_flush_mp4");
  RecorderWriter writer;
  ASSERT_EQ(writer.Start(Settings(kOutputMp4), {}, dir.File("a.mp4"), {kW, kH, kFps, false}), StartResult::kStarted);
  writer.flushRequested.store(1);
  ASSERT_TRUE(writer.WriteFrame(Picture(0).data()));
  writer.RunPendingFlush();
  EXPECT_EQ(writer.workerBusy.load(), 0);
  EXPECT_EQ(writer.flushRequested.load(), 0);
  EXPECT_EQ(writer.FlushCount(), 0);
  EXPECT_EQ(writer.Stop(), StopResult::kClosed);
}

}  // namespace
}  // namespace qx::recorder

namespace qx::recorder {
namespace {

// An earlier recording of the output's name is never replaced: the new one
// is numbered before its extension.
TEST(RecorderWriter, ExistingFilesAreNumberedAround) {
  qxtest::ScratchDir dir("recorder_numbered");
  const std::string first = dir.File("QXVidlog.qxv");
  EXPECT_EQ(UnusedOutputName(first), first);
  ASSERT_EQ(std::system(("mkdir -p '" + dir.File("a.b") + "'").c_str()), 0);
  for (const std::string& p : {first, dir.File("QXVidlog_2.qxv"), dir.File("noext"), dir.File("a.b/c")}) {
    FILE* f = fopen(p.c_str(), "w");
    ASSERT_NE(f, nullptr);
    fclose(f);
  }
  EXPECT_EQ(UnusedOutputName(first), dir.File("QXVidlog_3.qxv"));
  EXPECT_EQ(UnusedOutputName(dir.File("noext")), dir.File("noext_2"));
  EXPECT_EQ(UnusedOutputName(dir.File("a.b/c")), dir.File("a.b/c_2"));
}

// A fresh account without a desktop folder: the default output's folder is
// made at the start; a folder that cannot be made is named in the message.
TEST(RecorderWriter, MissingDesktopFolderIsMade) {
  qxtest::ScratchDir dir("recorder_desktop");
  const char* oldHome = std::getenv("HOME");
  const std::string saved = oldHome ? oldHome : "";
  const char* oldConfig = std::getenv("XDG_CONFIG_HOME");
  const std::string savedConfig = oldConfig ? oldConfig : "";
  setenv("HOME", dir.path().c_str(), 1);
  setenv("XDG_CONFIG_HOME", dir.File("config").c_str(), 1);
  const std::string desktop = DesktopFolder();
  ASSERT_EQ(desktop, dir.File("Desktop"));
  ASSERT_FALSE(Exists(desktop));
  VidlogConfig c;
  LoadConfigDefaults(&c, desktop);
  c.outputFormat = kOutputQxv;
  RecorderWriter writer;
  EXPECT_EQ(writer.Start(c, {}, c.outputPath.Get(), {kW, kH, kFps, false}), StartResult::kStarted);
  EXPECT_EQ(writer.Stop(), StopResult::kClosed);
  EXPECT_TRUE(Exists(desktop + "/QXVidlog.qxv"));
  // Any other missing folder stays the user's to make.
  const std::string elsewhere = dir.File("elsewhere/out.qxv");
  EXPECT_EQ(writer.Start(c, {}, elsewhere, {kW, kH, kFps, false}), StartResult::kCannotWrite);
  EXPECT_EQ(StartFailedMessage(StartResult::kCannotWrite, elsewhere),
            "出力ファイルには書き込めません\n録画は開始できません\n\n" + dir.File("elsewhere"));
  setenv("HOME", saved.c_str(), 1);
  if (oldConfig) {
    setenv("XDG_CONFIG_HOME", savedConfig.c_str(), 1);
  } else {
    unsetenv("XDG_CONFIG_HOME");
  }
}

}  // namespace
}  // namespace qx::recorder
