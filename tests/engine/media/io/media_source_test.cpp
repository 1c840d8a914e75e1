// MediaSource on every kind of file the suite reads, judged by ffprobe and
// ffmpeg: the facts, where a seek lands, the events that wake a waiting
// caller, and inputs that deliver slowly or stop delivering.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <sys/stat.h>

#include "engine/media/io/media_sink.h"
#include "engine/media/io/media_source.h"
#include "platform/time.h"
#include "tests/support/hang_bound.h"
#include "tests/support/slow_server.h"
#include "tests/support/test_support.h"

namespace {

const char kFolder[] = "mediaio-fixtures-1";

std::string Ff() {
  return "ffmpeg -nostdin -y -loglevel error ";
}

// testsrc2 moves and counts its frames, so neighbouring frames differ.
std::string Movie(const std::string& size, int rate, double seconds) {
  return "-f lavfi -i testsrc2=size=" + size + ":rate=" + std::to_string(rate) +
         ":duration=" + std::to_string(seconds) + " ";
}

std::string Tone(int rate, int channels, double seconds) {
  return "-f lavfi -i sine=frequency=440:sample_rate=" + std::to_string(rate) + ":duration=" + std::to_string(seconds) +
         " -ac " + std::to_string(channels) + " ";
}

// Picture n of the QXV fixture: a grey ramp across the width, 8 levels
// brighter in each picture, so every picture tells its number.
std::vector<uint8_t> QxvPicture(int n) {
  std::vector<uint8_t> picture(64 * 48 * 4);
  for (size_t i = 0; i < picture.size(); ++i) picture[i] = static_cast<uint8_t>(i / 4 % 64 * 4 + n * 8);
  return picture;
}

// A QXV movie written through MediaSink: 64x48 pictures of a moving ramp at
// 20 fps for 1.5 s with 16-bit stereo sound at 22050 Hz.
std::string MakeQxv() {
  const std::string path = qxtest::FixtureDir() + "/" + kFolder + "/movie.qxv";
  if (FILE* f = std::fopen(path.c_str(), "rb")) {
    std::fclose(f);
    return path;
  }
  const std::string temp = path + "." + std::to_string(getpid());
  MediaSinkParams p;
  p.kind = MediaSinkKind::kQxv;
  p.path = temp.c_str();
  p.width = 64;
  p.height = 48;
  p.fps = 20;
  p.codec = 6;  // QXV3-DCT
  p.audioRate = 22050;
  p.audioChannels = 2;
  p.audioBits = 16;
  p.keyRatio = 10;
  std::unique_ptr<MediaSink> sink = MediaSink::Create(p);
  if (!sink) return path;
  std::vector<int16_t> sound(22050 / 20 * 2);
  for (int n = 0; n < 30; ++n) {
    const std::vector<uint8_t> picture = QxvPicture(n);
    for (size_t i = 0; i < sound.size(); ++i) sound[i] = static_cast<int16_t>(8000 * std::sin(0.05 * double(i / 2)));
    sink->WriteFrame(picture.data());
    sink->WriteAudio(sound.data(), static_cast<int32_t>(sound.size() * 2));
  }
  if (sink->Finish()) std::rename(temp.c_str(), path.c_str());
  return path;
}

struct Kind {
  const char* name;
  std::string recipe;
  bool video, audio;
  MediaSourceKind reader;
};

std::vector<Kind> Kinds() {
  return {
      {"movie.mp4",
       Ff() + Movie("320x240", 25, 2) + Tone(48000, 2, 2) +
           "-c:v libx264 -pix_fmt yuv420p -g 12 -c:a aac -shortest \"$OUT.mp4\" && mv \"$OUT.mp4\" \"$OUT\"",
       true, true, MediaSourceKind::kGeneral},
      {"movie.mkv",
       Ff() + Movie("176x144", 24, 2) + Tone(44100, 1, 2) +
           "-c:v libx264 -pix_fmt yuv420p -g 10 -c:a libvorbis -shortest -f matroska \"$OUT\"",
       true, true, MediaSourceKind::kGeneral},
      {"movie.avi",
       Ff() + Movie("160x120", 15, 2) + Tone(22050, 2, 2) +
           "-c:v mjpeg -q:v 3 -c:a pcm_s16le -shortest -f avi \"$OUT\"",
       true, true, MediaSourceKind::kGeneral},
      {"movie.wmv",
       Ff() + Movie("160x120", 30, 2) + Tone(44100, 2, 2) + "-c:v wmv2 -b:v 800k -c:a wmav2 -shortest -f asf \"$OUT\"",
       true, true, MediaSourceKind::kGeneral},
      {"anim.gif", Ff() + Movie("96x72", 10, 1) + "-f gif \"$OUT\"", true, false, MediaSourceKind::kGif},
      {"tone.wav", "sox -n -r 44100 -c 2 -b 16 -t wav \"$OUT\" synth 1.5 sine 1000", false, true,
       MediaSourceKind::kGeneral},
      {"tone.mp3", Ff() + Tone(44100, 2, 1.5) + "-c:a libmp3lame -b:a 128k -f mp3 \"$OUT\"", false, true,
       MediaSourceKind::kGeneral},
      {"movie.qxv", "", true, true, MediaSourceKind::kEngine},
  };
}

std::string FixturePath(const Kind& k) {
  if (k.recipe.empty()) return MakeQxv();
  return qxtest::MakeFixture(kFolder, k.name, k.recipe);
}

// One ffprobe answer: entries of a stream ("v:0", "a:0") or the container ("").
std::string Probe(const std::string& file, const std::string& stream, const std::string& entries) {
  std::string out;
  const std::string select = stream.empty() ? "" : " -select_streams " + stream;
  qxtest::RunCommand("ffprobe -v error" + select + " -show_entries " + entries + " -of csv=p=0 '" + file + "'", &out);
  while (!out.empty() && (out.back() == '\n' || out.back() == ',')) out.pop_back();
  return out;
}

double Rational(const std::string& text) {
  int a = 0, b = 1;
  if (std::sscanf(text.c_str(), "%d/%d", &a, &b) == 2 && b != 0) return double(a) / b;
  return std::atof(text.c_str());
}

// The presentation times of the video packets, from the file's start, in order.
std::vector<double> FrameTimes(const std::string& file) {
  const double start = std::atof(Probe(file, "", "format=start_time").c_str());
  std::istringstream in(Probe(file, "v:0", "packet=pts_time"));
  std::vector<double> times;
  for (std::string line; std::getline(in, line);)
    if (!line.empty() && line != "N/A") times.push_back(std::atof(line.c_str()) - start);
  std::sort(times.begin(), times.end());
  return times;
}

bool HaveTools() {
  return qxtest::HaveProgram("ffmpeg") && qxtest::HaveProgram("ffprobe") && qxtest::HaveProgram("sox");
}

#define NEED_TOOLS()                                                  \
  do {                                                                \
    if (!HaveTools()) QX_SKIP_WITHOUT_TOOL("ffmpeg, ffprobe or sox"); \
  } while (0)

TEST(MediaSource, FactsAgreeWithProbe) {
  NEED_TOOLS();
  for (const Kind& k : Kinds()) {
    SCOPED_TRACE(k.name);
    const std::string file = FixturePath(k);
    std::unique_ptr<MediaSource> s = MediaSource::Open(file.c_str());
    ASSERT_TRUE(s);
    EXPECT_EQ(s->Kind(), k.reader);
    MediaVideoFacts v;
    MediaAudioFacts a;
    ASSERT_EQ(s->Video(&v), k.video);
    ASSERT_EQ(s->Audio(&a), k.audio);
    const double duration = std::atof(Probe(file, "", "format=duration").c_str());
    EXPECT_NEAR(s->Duration(), duration, 0.06);
    if (k.video) {
      std::istringstream in(Probe(file, "v:0", "stream=width,height,r_frame_rate"));
      int width = 0, height = 0;
      char comma = 0;
      std::string rate;
      in >> width >> comma >> height >> comma >> rate;
      EXPECT_EQ(v.width, width);
      EXPECT_EQ(v.height, height);
      EXPECT_NEAR(v.fps, Rational(rate), 0.01 * v.fps);
    }
    if (k.audio) {
      std::istringstream in(Probe(file, "a:0", "stream=sample_rate,channels"));
      int rate = 0, channels = 0;
      char comma = 0;
      in >> rate >> comma >> channels;
      EXPECT_EQ(a.rate, rate);
      EXPECT_EQ(a.channels, channels);
    }
  }
  EXPECT_FALSE(MediaSource::Open((qxtest::BuildDir() + "/no-such-file.mp4").c_str()));
  EXPECT_FALSE(MediaSource::Open(FixturePath(Kinds()[0]).c_str(), MediaOpen::kEngineOnly));
}

// The mean absolute difference of two 32-bit pictures' colour bytes.
double MeanDifference(const uint8_t* a, const std::vector<uint8_t>& b) {
  double sum = 0;
  size_t n = 0;
  for (size_t i = 0; i < b.size(); ++i) {
    if (i % 4 == 3) continue;
    sum += std::abs(int(a[i]) - int(b[i]));
    ++n;
  }
  return n ? sum / double(n) : 1e9;
}

// ffmpeg's own picture number `index` of a file as 32-bit B, G, R, A.
std::vector<uint8_t> FfmpegFrame(const std::string& file, int index, int width, int height) {
  qxtest::ScratchDir dir("mediaio-frame");
  const std::string raw = dir.File("frame.bgra");
  qxtest::RunCommand(Ff() + "-i '" + file + "' -vf 'select=eq(n\\," + std::to_string(index) +
                     ")' -frames:v 1 -pix_fmt bgra -f rawvideo '" + raw + "'");
  std::vector<uint8_t> bytes(size_t(width) * height * 4);
  if (FILE* f = std::fopen(raw.c_str(), "rb")) {
    bytes.resize(std::fread(bytes.data(), 1, bytes.size(), f));
    std::fclose(f);
  }
  return bytes;
}

TEST(MediaSource, SeekLandsOnTheFrameTheFileTimesSay) {
  NEED_TOOLS();
  for (const Kind& k : Kinds()) {
    if (!k.video) continue;
    SCOPED_TRACE(k.name);
    const std::string file = FixturePath(k);
    const std::vector<double> times = FrameTimes(file);
    ASSERT_GT(times.size(), 8u);
    // Between two frames, off the key frames: the next frame is due.
    const double t = (times[times.size() / 2] + times[times.size() / 2 + 1]) / 2;
    const auto next = std::lower_bound(times.begin(), times.end(), t - 1e-6);
    const int index = static_cast<int>(next - times.begin());
    std::unique_ptr<MediaSource> s = MediaSource::Open(file.c_str());
    ASSERT_TRUE(s);
    MediaVideoFacts v;
    ASSERT_TRUE(s->Video(&v));
    ASSERT_TRUE(s->Seek(t));
    ASSERT_TRUE(s->Start(FrameFormat::kRgb32TopDown, -1, -1, -1));
    GrabbedFrame* frame = nullptr;
    const double t0 = qx::MonotonicSeconds();
    while (!s->FetchFrame(&frame) && qx::MonotonicSeconds() - t0 < qxtest::kHangMs / 1000.0) s->Wait(1000);
    ASSERT_TRUE(frame);
    EXPECT_EQ(frame->Format(), FrameFormat::kRgb32TopDown);
    ASSERT_EQ(frame->width, v.width);
    ASSERT_EQ(frame->height, v.height);
    if (k.reader == MediaSourceKind::kGif) {
      // A GIF delivers at its base rate from t, showing the frame due then.
      EXPECT_NEAR(frame->time, t, 1e-6);
    } else if (k.reader == MediaSourceKind::kGeneral) {
      EXPECT_NEAR(frame->time, *next, 0.002);
    }
    // Positions count from the point sought, one frame on per picture.
    MediaState st;
    s->State(&st);
    EXPECT_NEAR(st.videoPosition, t + 1 / v.fps, 1e-3);
    if (k.reader == MediaSourceKind::kEngine) {
      // The engine shows the picture under t: the frame that ffprobe's times
      // put last before it. ffmpeg does not decode QXV; the fixture's
      // pictures are known.
      const int shown = index - 1;
      EXPECT_NEAR(frame->time, times[shown], 0.002);
      const double here = MeanDifference(frame->Pixels(), QxvPicture(shown));
      EXPECT_LT(here, 4.0);
      EXPECT_LT(here, MeanDifference(frame->Pixels(), QxvPicture(shown + 1)) / 2);
      EXPECT_LT(here, MeanDifference(frame->Pixels(), QxvPicture(shown - 1)) / 2);
      continue;
    }
    // The picture is ffmpeg's picture of that frame, not of a neighbour.
    const int shown = k.reader == MediaSourceKind::kGif ? static_cast<int>(std::floor(t * v.fps + 1e-9)) : index;
    const double here = MeanDifference(frame->Pixels(), FfmpegFrame(file, shown, v.width, v.height));
    EXPECT_LT(here, 4.0);
    EXPECT_LT(here, MeanDifference(frame->Pixels(), FfmpegFrame(file, shown + 1, v.width, v.height)) / 2);
    EXPECT_LT(here, MeanDifference(frame->Pixels(), FfmpegFrame(file, shown - 1, v.width, v.height)) / 2);
  }
}

// Reads a started source to its end the way a pipeline does: take what is
// there, else wait for the source's event. Counts the waits that timed out.
struct ReadOut {
  int frames = 0;
  int64_t soundBytes = 0;
  int timedOut = 0;
  double longestGap = 0;  // seconds without a picture or sound
  MediaState state;
};

ReadOut ReadToEnd(MediaSource& s, bool video, uint32_t waitMs) {
  ReadOut r;
  std::vector<uint8_t> block(4096);
  double last = qx::MonotonicSeconds();
  for (;;) {
    bool took = false;
    if (video) {
      GrabbedFrame* f = nullptr;
      if (s.FetchFrame(&f)) {
        ++r.frames;
        took = true;
      }
    } else if (const int32_t n = s.FetchAudio(block.data(), 4096); n > 0) {
      r.soundBytes += n;
      took = true;
    }
    const double now = qx::MonotonicSeconds();
    if (took) {
      r.longestGap = std::max(r.longestGap, now - last);
      last = now;
      continue;
    }
    s.State(&r.state);
    if (video ? r.state.videoEnded : r.state.audioEnded) break;
    if (!s.Wait(waitMs)) ++r.timedOut;
  }
  return r;
}

TEST(MediaSource, EventsWakeTheWaitingCaller) {
  NEED_TOOLS();
  for (const Kind& k : Kinds()) {
    SCOPED_TRACE(k.name);
    const std::string file = FixturePath(k);
    std::unique_ptr<MediaSource> s = MediaSource::Open(file.c_str(), k.video ? MediaOpen::kAny : MediaOpen::kSound);
    ASSERT_TRUE(s);
    ASSERT_TRUE(s->Start(k.video ? FrameFormat::kI420Codec : FrameFormat::kNone, -1, -1, 16));
    // Waits that only a hang runs out: every one must be ended by a delivery
    // or by the reader's end, except for the movie engine, whose read-ahead
    // ends without a signal (its last wait runs out, so its waits are 3 s).
    const ReadOut r = ReadToEnd(*s, k.video, k.reader == MediaSourceKind::kEngine ? 3000 : qxtest::kHangMs);
    EXPECT_FALSE(r.state.stalled) << r.frames << " pictures, " << r.soundBytes << " bytes of sound before";
    if (k.reader != MediaSourceKind::kEngine) {
      EXPECT_EQ(r.timedOut, 0);
    }
    EXPECT_LE(r.timedOut, 1);
    if (k.video) {
      const std::vector<double> times = FrameTimes(file);
      if (k.reader == MediaSourceKind::kGif) {
        MediaVideoFacts v;
        s->Video(&v);
        EXPECT_EQ(r.frames, static_cast<int>(std::lround(s->Duration() * v.fps)));
      } else {
        EXPECT_EQ(r.frames, static_cast<int>(times.size()));
      }
    } else {
      MediaAudioFacts a;
      s->Audio(&a);
      // As many samples as ffmpeg decodes (the last block is padded to 4096 bytes).
      std::string bytes;
      qxtest::RunCommand(Ff() + "-i '" + file + "' -f s16le - | wc -c", &bytes);
      EXPECT_NEAR(double(r.soundBytes), std::atof(bytes.c_str()), 4096);
    }
  }
}

TEST(MediaSource, SlowInputIsReadToItsEnd) {
  NEED_TOOLS();
  const qxtest::SlowMovie m = qxtest::MakeSlowMovie();
  ASSERT_GT(m.bigBytes, 50000);
  // The large picture takes 4 s to arrive: longer than the stall time, but
  // the reader keeps receiving it.
  qxtest::SlowServer server(m.file, m.bigAt, m.bigBytes, 4.0);
  ASSERT_GT(server.Port(), 0);
  std::unique_ptr<MediaSource> s = MediaSource::Open(server.Url().c_str());
  ASSERT_TRUE(s);
  ASSERT_TRUE(s->Start(FrameFormat::kRgb32TopDown, -1, -1, -1));
  const ReadOut r = ReadToEnd(*s, true, 100);
  EXPECT_FALSE(r.state.stalled);
  EXPECT_EQ(r.frames, 60);
  // The reader receives ahead of the caller: on a loaded machine (and under
  // ThreadSanitizer) the opens and the first pictures can take up most of the
  // delay before the caller waits, and the case is then not shown, though
  // nothing failed.
  if (r.longestGap <= MediaSource::kStallSeconds)
    GTEST_SKIP() << "the delay passed before the caller waited (longest wait " << r.longestGap << " s)";
  // Shown: the caller waited longer than the stall time, where the old idle
  // count would have ended the stream, and still got every picture.
}

TEST(MediaSource, ReaderThatStopsDeliveringCountsAsEnded) {
  NEED_TOOLS();
  const qxtest::SlowMovie m = qxtest::MakeSlowMovie();
  ASSERT_GT(m.bigBytes, 50000);
  // Half of the large picture, then nothing while the connection stays open.
  qxtest::SlowServer server(m.file, m.bigAt, m.bigBytes / 2, 0.2, true);
  ASSERT_GT(server.Port(), 0);
  std::unique_ptr<MediaSource> s = MediaSource::Open(server.Url().c_str());
  ASSERT_TRUE(s);
  ASSERT_TRUE(s->Start(FrameFormat::kRgb32TopDown, -1, -1, -1));
  const double t0 = qx::MonotonicSeconds();
  const ReadOut r = ReadToEnd(*s, true, 100);
  EXPECT_TRUE(r.state.stalled);
  EXPECT_TRUE(r.state.videoEnded);
  EXPECT_LE(r.frames, 40);
  EXPECT_LT(qx::MonotonicSeconds() - t0, qxtest::kHangMs / 1000.0);  // ended, not waiting for ever
  s.reset();                                                         // closing does not hang on the silent connection
}

TEST(MediaSource, PipesAndFoldersAreRefusedWithoutWaiting) {
  // Each reader kind opens the path again to probe it: a pipe whose writer
  // went away after the first probe would block the next open for ever.
  const qxtest::ScratchDir scratch("mediaio-special");
  const std::string dir = scratch.path();
  const std::string fifo = scratch.File("input.pipe");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  EXPECT_FALSE(MediaSource::Open(fifo.c_str()));
  EXPECT_FALSE(MediaSource::Open(dir.c_str()));
  EXPECT_FALSE(MediaSource::Open((dir + "/missing.mp4").c_str()));
}

}  // namespace
