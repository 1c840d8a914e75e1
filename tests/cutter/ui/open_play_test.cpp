// Opening, showing and playing movies in the whole cutter, offscreen: the
// reader kind of every sort of file, refusals, lengths, the pictures shown
// after seeking and stepping against ffmpeg's own frames, preview frames,
// and playback of a two-item list on a silent sound device.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <mutex>

#include <unistd.h>

#include "cutter/ui/cutter_app.h"
#include "cutter/ui/cutter_doc.h"
#include "cutter/ui/cutter_view.h"
#include "engine/media/qxv/movie_file.h"
#include "engine/media/sound/audio_sink.h"
#include "tests/cutter/ui/cutter_test.h"
#include "tests/support/test_support.h"
#include "tests/ui/support/program_harness.h"
#include "ui/frame.h"

namespace qx::cutter {
namespace {

using qxuitest::ProgramHarness;

constexpr int kW = 320, kH = 240;

// The fixtures, each made on first use and kept in the build tree, so the
// test processes of one build share them: a file is made under a temporary
// name and renamed into place, in a folder named after the command that
// makes it.
class Fixtures {
 public:
  // The path of the named fixture; empty when it could not be made.
  std::string Get(const std::string& name) {
    std::lock_guard<std::mutex> lock(m_);
    const std::string f = "ffmpeg -v error -nostdin -y ";
    const std::string video = "-f lavfi -i testsrc2=size=320x240:rate=25:duration=2 ";
    const std::string sound = "-f lavfi -i sine=frequency=440:sample_rate=44100:duration=2 ";
    // Frames whose grey level tells their number (16 + 8 n), for the order of playback.
    const std::string counter =
        "-f lavfi -i color=size=64x48:rate=25:duration=0.8,geq=lum='16+8*N':cb=128:cr=128 "
        "-f lavfi -i sine=frequency=330:sample_rate=22050:duration=0.8 ";
    std::string cmd;
    if (name == "clip.mp4") cmd = f + video + sound + "-c:v libx264 -pix_fmt yuv420p -g 10 -c:a aac -shortest -f mp4";
    if (name == "clip.avi")
      cmd = f + video + sound + "-c:v mjpeg -q:v 2 -pix_fmt yuvj420p -c:a pcm_s16le -shortest -f avi";
    if (name == "clip.wmv") cmd = f + video + sound + "-c:v wmv2 -b:v 3M -c:a wmav2 -shortest -f asf";
    if (name == "tone.wav") cmd = f + sound + "-c:a pcm_s16le -f wav";
    // A transport stream whose streams start late (1.4 s), and Matroska with
    // 5.1 sound.
    if (name == "clip.ts") cmd = f + video + sound + "-c:v mpeg2video -q:v 2 -c:a mp2 -shortest -f mpegts";
    if (name == "clip51.mkv")
      cmd = f + video + sound + "-c:v libx264 -pix_fmt yuv420p -g 10 -c:a ac3 -ac 6 -shortest -f matroska";
    // Windows Media headers with both streams but not one packet: no length.
    if (name == "empty.wmv") cmd = f + video + sound + "-frames:v 0 -frames:a 0 -c:v wmv2 -c:a wmav2 -f asf";
    if (name == "count.mp4") cmd = f + counter + "-c:v libx264 -pix_fmt yuv420p -g 5 -c:a aac -shortest -f mp4";
    if (name == "count.avi") cmd = f + counter + "-c:v mjpeg -q:v 2 -c:a pcm_s16le -shortest -f avi";
    const std::string path = Folder(name + cmd) + name;
    if (std::filesystem::exists(path)) return path;
    const std::string temp = path + ".part" + std::to_string(::getpid());
    bool ok;
    if (!cmd.empty())
      ok = qxtest::RunCommand(cmd + " '" + temp + "'") == 0;
    else if (name == "junk.mp4")
      ok = static_cast<bool>(std::ofstream(temp, std::ios::binary) << std::string(5000, '\x5A') << "no movie here");
    else
      ok = name == "movie.qxv" && MakeQxv(temp);
    std::error_code ec;
    if (ok) std::filesystem::rename(temp, path, ec);
    std::filesystem::remove(temp, ec);
    return ok && std::filesystem::exists(path) ? path : std::string();
  }
  // A folder of the cache for things made by `recipe`.
  static std::string Folder(const std::string& recipe) {
    const std::string dir =
        qxtest::BuildDir() + "/fixtures/cutter/" + std::to_string(std::hash<std::string>{}(recipe)) + "/";
    std::filesystem::create_directories(dir);
    return dir;
  }

 private:
  // 300 frames of 33,367 microseconds.
  static bool MakeQxv(const std::string& path) {
    CMovieFile m;
    if (!m.Writer().CreateQxv(path.c_str(), 64, 48, 1, 90, 0, 0, 0, 0, 0, 1, 1e6 / 33367.5)) return false;
    std::vector<uint32_t> frame(64 * 48);
    for (int i = 0; i < 300; ++i) {
      std::fill(frame.begin(), frame.end(), 0xFF000000u | static_cast<uint32_t>(i % 256) * 0x010101u);
      m.Writer().WriteVideoFrame(frame.data(), i % 30 == 0);
    }
    const bool ok = m.Close() == 1;
    m.Writer().FreeEncoder(1);
    return ok;
  }
  std::mutex m_;
};

Fixtures& Shared() {
  static Fixtures f;
  return f;
}

// Makes the fixtures a test uses; leaves the test when ffmpeg is missing.
#undef NEED_FIXTURES  // each file has its own
#define NEED_FIXTURES(...)                                            \
  if (!qxtest::HaveProgram("ffmpeg")) QX_SKIP_WITHOUT_TOOL("ffmpeg"); \
  for (const char* name : {__VA_ARGS__}) ASSERT_FALSE(Shared().Get(name).empty()) << "could not make " << name

std::string Refusal(const std::string& path) {
  return "以下のファイルは本ソフトでは扱えません\n\n" + path;
}

TEST(CutterOpen, EveryKindOfFileGetsItsReader) {
  NEED_FIXTURES("clip.mp4", "clip.avi", "clip.wmv", "movie.qxv", "tone.wav", "junk.mp4", "clip.ts", "clip51.mkv",
                "empty.wmv");
  ProgramHarness h("cutter");
  ASSERT_TRUE(StartCutter(h));
  struct Case {
    const char* file;
    int kind, streams;
    double length;  // 0: about 2 s
  } cases[] = {
      {"clip.mp4", kKindDirectShow, 3, 0},   {"clip.avi", kKindDirectShowAvi, 3, 0},
      {"clip.wmv", kKindWindowsMedia, 3, 0}, {"movie.qxv", kKindQxv, 1, 10.010},
      {"tone.wav", kKindDirectShow, 2, 0},   {"clip.ts", kKindDirectShow, 3, 0},
      {"clip51.mkv", kKindDirectShow, 3, 0},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.file);
    Doc(h).OpenMovie(Shared().Get(k.file));
    const CutList& l = View(h).Session().List();
    ASSERT_EQ(l.Count(), 1);
    EXPECT_EQ(l.At(0).kind, k.kind);
    EXPECT_EQ(l.At(0).streams, k.streams);
    if (k.length > 0) {
      EXPECT_DOUBLE_EQ(l.At(0).ListLength(), k.length);
    } else {
      EXPECT_NEAR(l.At(0).ListLength(), 2.0, 0.1);
    }
    if (k.streams & kStreamVideo) {
      EXPECT_GT(l.At(0).frameDuration, 0);
      EXPECT_GT(l.At(0).width, 0);
    }
    EXPECT_EQ(l.current, 0);  // the view opened its reader at the position
  }
  EXPECT_TRUE(MessageTexts(h).empty());

  // Adding the QXV movie gives its exact length.
  Doc(h).AddMovie(Shared().Get("movie.qxv"));
  ASSERT_EQ(View(h).Session().List().Count(), 2);
  EXPECT_DOUBLE_EQ(View(h).Session().List().At(1).ListLength(), 300 * 33367e-6);

  // A refused add leaves the list; a refused open empties it. A Windows
  // Media file with no length is refused as well.
  const std::string junk = Shared().Get("junk.mp4");
  const std::string empty = Shared().Get("empty.wmv");
  Doc(h).AddMovie(junk);
  EXPECT_EQ(View(h).Session().List().Count(), 2);
  Doc(h).AddMovie(empty);
  EXPECT_EQ(View(h).Session().List().Count(), 2);
  Doc(h).OpenMovie(junk);
  EXPECT_TRUE(View(h).Session().List().Empty());
  Doc(h).OpenMovie(Shared().Get("clip.mp4"));
  Doc(h).OpenMovie(empty);
  EXPECT_TRUE(View(h).Session().List().Empty());
  EXPECT_EQ(MessageTexts(h), (std::vector<std::string>{Refusal(junk), Refusal(empty), Refusal(junk), Refusal(empty)}));
  EXPECT_EQ(h.Close(), 0);
}

TEST(CutterOpen, TheFileNamedOnTheCommandLineOpensAtStart) {
  NEED_FIXTURES("clip.avi");
  ProgramHarness h("cutter");
  ASSERT_TRUE(StartCutter(h, {Shared().Get("clip.avi")}));
  ASSERT_EQ(View(h).Session().List().Count(), 1);
  EXPECT_EQ(View(h).Session().List().At(0).kind, kKindDirectShowAvi);
  EXPECT_EQ(View(h).ControlBar().state.Caption(), "clip");
  EXPECT_TRUE(MessageTexts(h).empty());
  EXPECT_EQ(h.Close(), 0);
}

// A pipe or a socket named like a movie is refused with the usual message,
// opened or added, on the command line too, without waiting on the pipe.
TEST(CutterOpen, PipesAndSocketsAreRefused) {
  NEED_FIXTURES("clip.mp4");
  qxtest::ScratchDir dir("cutter_special");
  const std::vector<std::string> special = qxtest::MakeSpecialFiles(dir.path(), "in", ".mp4");
  EXPECT_TRUE(qxtest::ReturnsWithoutPipeWriter(special, [&] {
    ProgramHarness h("cutter");
    ASSERT_TRUE(StartCutter(h));
    std::vector<std::string> expected;
    for (const std::string& path : special) {
      Doc(h).OpenMovie(path);
      EXPECT_TRUE(View(h).Session().List().Empty());
      Doc(h).OpenMovie(Shared().Get("clip.mp4"));
      Doc(h).AddMovie(path);
      EXPECT_EQ(View(h).Session().List().Count(), 1);
      expected.insert(expected.end(), {Refusal(path), Refusal(path)});
    }
    EXPECT_EQ(MessageTexts(h), expected);
    EXPECT_EQ(h.Close(), 0);

    ProgramHarness g("cutter");
    ASSERT_TRUE(StartCutter(g, {special[0]}));
    EXPECT_TRUE(View(g).Session().List().Empty());
    EXPECT_EQ(MessageTexts(g), std::vector<std::string>{Refusal(special[0])});
    EXPECT_EQ(g.Close(), 0);
  })) << "the cutter waited on a pipe";
}

// ffmpeg's frame at t as bottom-up 32-bit pixels, decoded from the start of the
// file (-ss after -i), so the reference is exact whatever the container.
std::vector<uint32_t> FfmpegFrame(const std::string& path, double t) {
  char ss[32];
  std::snprintf(ss, sizeof ss, "%.3f", t);
  const std::string cmd =
      "ffmpeg -v error -nostdin -y -i '" + path + "' -ss " + std::string(ss) + " -frames:v 1 -pix_fmt bgra -f rawvideo";
  const std::string out = Fixtures::Folder(cmd) + "frame.raw";
  if (!std::filesystem::exists(out)) {
    const std::string temp = out + ".part" + std::to_string(::getpid());
    if (qxtest::RunCommand(cmd + " '" + temp + "'") != 0) return {};
    std::error_code ec;
    std::filesystem::rename(temp, out, ec);
  }
  std::ifstream in(out, std::ios::binary);
  std::vector<char> bytes((std::istreambuf_iterator<char>(in)), {});
  if (bytes.size() != static_cast<size_t>(kW * kH * 4)) return {};
  std::vector<uint32_t> px(static_cast<size_t>(kW * kH));
  for (int y = 0; y < kH; ++y)
    std::memcpy(&px[static_cast<size_t>((kH - 1 - y) * kW)], &bytes[static_cast<size_t>(y * kW * 4)], kW * 4);
  return px;
}

double MeanDifference(const std::vector<uint32_t>& a, const std::vector<uint32_t>& b) {
  if (a.size() != b.size() || a.empty()) return 1e9;
  double sum = 0;
  for (size_t i = 0; i < a.size(); ++i)
    for (int c = 0; c < 3; ++c)
      sum += std::abs(static_cast<int>((a[i] >> (8 * c)) & 0xFF) - static_cast<int>((b[i] >> (8 * c)) & 0xFF));
  return sum / (a.size() * 3.0);
}

TEST(CutterOpen, PicturesAfterSeekingAndSteppingAreFfmpegsFrames) {
  NEED_FIXTURES("clip.mp4", "clip.avi", "clip.wmv", "clip51.mkv");
  ProgramHarness h("cutter");
  ASSERT_TRUE(StartCutter(h));
  CQXVEditView& v = View(h);
  std::vector<uint32_t> shown;
  v.onPresent = [&](const uint32_t* p, int w, int hh) {
    if (w == kW && hh == kH) shown.assign(p, p + w * hh);
  };
  for (const char* file : {"clip.mp4", "clip.avi", "clip.wmv", "clip51.mkv"}) {
    SCOPED_TRACE(file);
    const std::string path = Shared().Get(file);
    Doc(h).OpenMovie(path);
    ASSERT_EQ(v.Session().List().Count(), 1);
    v.ControlBar().state.SetPosition(0.52);
    v.DispatchMessage(kMsgControl, kCodeSeekRelease, 0);
    const auto want = FfmpegFrame(path, 0.52);
    ASSERT_FALSE(want.empty());
    EXPECT_LT(MeanDifference(shown, want), 3.0);
    // A different frame is far off: the comparison tells frames apart.
    EXPECT_GT(MeanDifference(shown, FfmpegFrame(path, 1.2)), 6.0);
    for (int i = 0; i < 3; ++i) v.StepFrameForward();
    EXPECT_NEAR(v.ControlBar().state.Position(), 0.64, 1e-9);
    EXPECT_LT(MeanDifference(shown, FfmpegFrame(path, 0.64)), 3.0);
    v.StepFrameBack();
    EXPECT_LT(MeanDifference(shown, FfmpegFrame(path, 0.60)), 3.0);
    if (std::string(file) == "clip.mp4") {
      EXPECT_FALSE(h.Screenshot(*h.App().MainFrame(), "mp4_frame").empty());
    }
  }
  EXPECT_EQ(h.Close(), 0);
}

TEST(CutterOpen, PreviewFramesAreTopDownAndOnlyInsideTheirItem) {
  NEED_FIXTURES("clip.mp4", "clip.avi", "tone.wav");
  ProgramHarness h("cutter");
  ASSERT_TRUE(StartCutter(h));
  Doc(h).OpenMovie(Shared().Get("clip.mp4"));
  Doc(h).AddMovie(Shared().Get("clip.avi"));
  const double second = View(h).Session().List().At(1).listStart;
  auto p = Doc(h).OpenPreviewReader(second + 0.52);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p->index, 1);
  int w = 0, hh = 0;
  const auto frame = Doc(h).GetPreviewFrame(p.get(), &w, &hh, second + 0.52);
  ASSERT_EQ(w, kW);
  ASSERT_EQ(hh, kH);
  auto want = FfmpegFrame(Shared().Get("clip.avi"), 0.52);
  ASSERT_FALSE(want.empty());
  std::vector<uint32_t> topDown(want.size());
  for (int y = 0; y < kH; ++y)
    std::copy_n(&want[static_cast<size_t>((kH - 1 - y) * kW)], kW, &topDown[static_cast<size_t>(y * kW)]);
  EXPECT_LT(MeanDifference(frame, topDown), 3.0);
  for (uint32_t px : frame) ASSERT_EQ(px >> 24, 0xFFu);
  EXPECT_TRUE(Doc(h).GetPreviewFrame(p.get(), &w, &hh, second - 0.1).empty());  // back in item 0
  EXPECT_EQ(Doc(h).OpenPreviewReader(99), nullptr);
  Doc(h).OpenMovie(Shared().Get("tone.wav"));
  EXPECT_EQ(Doc(h).OpenPreviewReader(0.5), nullptr);  // no video
  EXPECT_EQ(h.Close(), 0);
}

// The grey of a counter frame's middle pixel as its frame number.
int CounterFrame(const uint32_t* p, int w, int hh) {
  const int grey = static_cast<int>((p[(hh / 2) * w + w / 2] >> 8) & 0xFF);
  return static_cast<int>(std::lround((grey - 16) / 8.0));
}

struct Recorder {
  std::mutex m;
  std::vector<int> frames;
  void Attach(CQXVEditView& v) {
    v.onPresent = [this](const uint32_t* p, int w, int hh) {
      if (w != 64 || hh != 48) return;
      std::lock_guard<std::mutex> lock(m);
      frames.push_back(CounterFrame(p, w, hh));
    };
  }
  std::vector<int> Take() {
    std::lock_guard<std::mutex> lock(m);
    return frames;
  }
};

TEST(CutterPlay, ATwoItemListPlaysThroughAndStops) {
  NEED_FIXTURES("count.mp4", "count.avi");
  ProgramHarness h("cutter");
  ASSERT_TRUE(StartCutter(h));
  CQXVEditView& v = View(h);
  Doc(h).OpenMovie(Shared().Get("count.mp4"));
  Doc(h).AddMovie(Shared().Get("count.avi"));
  ASSERT_EQ(v.Session().List().Count(), 2);
  Recorder rec;
  rec.Attach(v);
  v.DispatchMessage(kMsgControl, kCodePlay, 0);
  EXPECT_EQ(v.PlayState(), kPlaying);
  EXPECT_TRUE(v.Session().Sound().Started());
  ASSERT_TRUE(h.RunUntil([&] { return v.PlayState() == kStopped; }));
  v.onPresent = nullptr;
  EXPECT_EQ(v.Session().List().current, 1);
  EXPECT_NEAR(v.ControlBar().state.Position(), v.Session().List().Length(), 0.15);
  const auto got = rec.Take();
  // Both items, each in time order: the counter rises, falls back once at the switch.
  int falls = 0;
  for (size_t i = 1; i < got.size(); ++i) {
    if (got[i] < got[i - 1]) ++falls;
  }
  EXPECT_EQ(falls, 1) << got.size() << " frames";
  EXPECT_GE(got.size(), 20u);
  EXPECT_EQ(h.Close(), 0);
}

TEST(CutterPlay, LoopPlaybackJumpsBackToTheStartMark) {
  NEED_FIXTURES("count.mp4", "count.avi");
  ProgramHarness h("cutter");
  ASSERT_TRUE(StartCutter(h));
  CQXVEditView& v = View(h);
  h.App<CQXVEditApp>().settings.config.loopPlayback = 1;
  Doc(h).OpenMovie(Shared().Get("count.mp4"));
  Doc(h).AddMovie(Shared().Get("count.avi"));
  ControlBarState& bar = v.ControlBar().state;
  bar.SetStartMark(1.0);  // item 2, frame 5
  bar.SetPosition(1.3);
  v.DispatchMessage(kMsgControl, kCodeSeekRelease, 0);
  Recorder rec;
  rec.Attach(v);
  auto falls = [&] {
    const auto got = rec.Take();
    int n = 0;
    for (size_t i = 1; i < got.size(); ++i) n += got[i] < got[i - 1];
    return n;
  };
  v.DispatchMessage(kMsgControl, kCodePlay, 0);
  // The end of the list jumps back to the start mark ...
  ASSERT_TRUE(h.RunUntil([&] { return falls() >= 1; }));
  EXPECT_EQ(v.PlayState(), kPlaying);
  // ... and so does the end mark.
  bar.SetEndMark(1.4);  // item 2, frame 15
  ASSERT_TRUE(h.RunUntil([&] { return falls() >= 2; }));
  EXPECT_EQ(v.PlayState(), kPlaying);
  v.DispatchMessage(kMsgControl, kCodePlay, 0);  // stop
  EXPECT_EQ(v.PlayState(), kStopped);
  v.onPresent = nullptr;
  for (int f : rec.Take()) {
    EXPECT_GE(f, 4);   // from the start mark, less a coding step
    EXPECT_LE(f, 21);  // the last frame of the list
  }
  EXPECT_EQ(h.Close(), 0);
}

TEST(CutterPlay, OpeningWhilePlayingRestartsAndAddingDoesNot) {
  NEED_FIXTURES("clip.mp4", "clip.avi", "clip.wmv", "movie.qxv");
  ProgramHarness h("cutter");
  ASSERT_TRUE(StartCutter(h));
  CQXVEditView& v = View(h);
  Doc(h).OpenMovie(Shared().Get("clip.mp4"));
  v.DispatchMessage(kMsgControl, kCodePlay, 0);
  ASSERT_EQ(v.PlayState(), kPlaying);
  Doc(h).OpenMovie(Shared().Get("clip.avi"));
  EXPECT_EQ(v.PlayState(), kPlaying);
  EXPECT_EQ(v.Session().List().At(0).kind, kKindDirectShowAvi);
  Doc(h).AddMovie(Shared().Get("clip.wmv"));
  EXPECT_EQ(v.PlayState(), kPlaying);
  EXPECT_EQ(v.Session().List().Count(), 2);
  Doc(h).AddMovie(Shared().Get("movie.qxv"));  // a QXV add stops
  EXPECT_EQ(v.PlayState(), kStopped);
  EXPECT_EQ(v.Session().List().Count(), 3);
  EXPECT_EQ(h.Close(), 0);
}

TEST(CutterPlay, SoundOnlyItemsShowTheirNameAndTheVolumeOverlay) {
  NEED_FIXTURES("tone.wav");
  ProgramHarness h("cutter");
  ASSERT_TRUE(StartCutter(h));
  CQXVEditView& v = View(h);
  std::vector<uint32_t> shown;
  std::mutex m;
  v.onPresent = [&](const uint32_t* p, int w, int hh) {
    std::lock_guard<std::mutex> lock(m);
    shown.assign(p, p + w * hh);
  };
  Doc(h).OpenMovie(Shared().Get("tone.wav"));
  {
    std::lock_guard<std::mutex> lock(m);
    ASSERT_EQ(shown.size(), 640u * 480u);
    int lit = 0;
    for (uint32_t px : shown) lit += (px & 0xFF) > 128;
    EXPECT_GT(lit, 100);  // the name, white on black
    EXPECT_EQ(shown[0] & 0xFFFFFF, 0u);
  }
  EXPECT_FALSE(h.Screenshot(*h.App().MainFrame(), "wav_name").empty());
  h.App<CQXVEditApp>().settings.config.volumeOverlay = 1;
  v.DispatchMessage(kMsgControl, kCodePlay, 0);
  ASSERT_TRUE(h.RunUntil([&] { return v.Session().Sound().levelLeft.load() > 5; }));  // the tone peaks at 1/8
  // The meter at (2, 2) from the bottom left: its first lit row is green in
  // a picture presented once the level came.
  EXPECT_TRUE(h.RunUntil([&] {
    std::lock_guard<std::mutex> lock(m);
    return ((shown[static_cast<size_t>(3 * 640 + 4)] >> 8) & 0xFF) > 100u;
  }));
  EXPECT_FALSE(h.Screenshot(*h.App().MainFrame(), "volume_overlay").empty());
  v.DispatchMessage(kMsgControl, kCodePlay, 0);
  v.onPresent = nullptr;
  EXPECT_EQ(h.Close(), 0);
}

}  // namespace
}  // namespace qx::cutter
