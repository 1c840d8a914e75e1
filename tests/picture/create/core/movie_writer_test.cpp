// The movie writer on frames and sound made in code or with sox: the frame
// fitting table, the sound track of every format as ffmpeg reads it (length,
// silence, cut, rates, conversion, a flash and a beep kept together, a slow
// source), and stops and failures that keep the user's file.
#include "picture/create/core/movie_writer.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "engine/media/avout/wmv_writer.h"
#include "engine/media/io/media_sink.h"
#include "tests/picture/create/movie_test_util.h"
#include "tests/support/test_support.h"

namespace qx::picture {
namespace {

namespace fs = std::filesystem;
using namespace qxtest::movie;

// Records what the writer reports and lets a test step in while it runs: onPos is called from
// inside SetPos, and a callback that sets stop makes the next Stopped() return true. range stays
// -1 until SetRange is called.
class TestProgress : public CreatorProgress {
 public:
  bool Stopped() const override { return stop.load(); }
  void SetRange(int32_t count) override { range = count; }
  void SetPos(int32_t pos) override {
    if (onPos) onPos(pos);
  }
  void SetText(const std::string& text) override { texts.push_back(text); }
  // Atomic, so that it may be set on one thread and read through Stopped() on another.
  std::atomic<bool> stop{false};
  int32_t range = -1;
  std::function<void(int32_t)> onPos;
  std::vector<std::string> texts;
};

// Frames of solid colours, one a frame (B, G, R bytes of colours[k]).
class SolidFrames : public MovieFrameSource {
 public:
  // colours must not be empty, because RenderFrame takes the index modulo its size. With two
  // colours and 40 frames, the even frames get the first and the odd ones the second. Nothing
  // changes between calls, so one object can serve several writes.
  SolidFrames(int32_t count, std::vector<uint32_t> colours) : count_(count), colours_(std::move(colours)) {}
  int32_t FrameCount() const override { return count_; }
  void RenderFrame(int32_t index, int32_t width, int32_t height, uint32_t* out) override {
    std::fill_n(out, size_t(width) * size_t(height), colours_[size_t(index) % colours_.size()]);
  }

 private:
  int32_t count_;
  std::vector<uint32_t> colours_;
};

// Frames of noise, which no coder makes small.
class NoiseFrames : public MovieFrameSource {
 public:
  explicit NoiseFrames(int32_t count) : count_(count) {}
  int32_t FrameCount() const override { return count_; }
  void RenderFrame(int32_t index, int32_t width, int32_t height, uint32_t* out) override {
    // The seed depends on the index, so a frame is the same whenever it is rendered again, yet
    // differs from its neighbours and gives a coder nothing to predict from. It must not be 0,
    // from which xorshift never leaves.
    uint32_t x = 2463534242u + uint32_t(index);
    for (size_t i = 0; i < size_t(width) * size_t(height); ++i) {
      x ^= x << 13;
      x ^= x >> 17;
      x ^= x << 5;
      // The top byte is forced to FF to keep the noise opaque; the other three bytes stay random.
      out[i] = x | 0xFF000000u;
    }
  }

 private:
  int32_t count_;
};

// Black frames with a white flash at one frame.
class FlashFrames : public MovieFrameSource {
 public:
  FlashFrames(int32_t count, int32_t flash) : count_(count), flash_(flash) {}
  int32_t FrameCount() const override { return count_; }
  void RenderFrame(int32_t index, int32_t width, int32_t height, uint32_t* out) override {
    // An index outside 0 to count - 1 as the flash would give black frames throughout.
    std::fill_n(out, size_t(width) * size_t(height), index == flash_ ? 0xFFFFFFFFu : 0xFF000000u);
  }

 private:
  int32_t count_, flash_;
};

// A sound made by sox's synth: 44.1 kHz 16-bit stereo, then the effects.
std::string SoxFixture(const std::string& name, const std::string& effects) {
  // -n means sox reads no input and the synth effect makes the sound. The quotes around $OUT are
  // escaped so that the name is left for the shell to fill in. The effects come last, as sox
  // expects them after the output file.
  return qxtest::MakeFixture("movie_writer", name, "sox -n -r 44100 -c 2 -b 16 -t wav \"$OUT\" " + effects);
}

MovieSoundFactory FileSound(const std::string& path) {
  // The path is captured by value, so the factory may outlive its argument. It opens the sound
  // anew at each call, which a two-pass write relies on to hear it from the start again.
  return [path] { return OpenMovieSound(path); };
}

// Leaves job.settings at its defaults; tests that need another sound format or WMV mode change it
// afterwards.
MovieJob Job(MovieFormat format, const std::string& path, int32_t w, int32_t h, double fps, bool sound) {
  MovieJob j;
  j.format = format;
  j.path = path;
  j.width = w;
  j.height = h;
  j.fps = fps;
  j.sound = sound;
  return j;
}

// Runs one write to its end and returns the result. Without a progress object a local one is used,
// which is never stopped; it is declared before the writer and so outlives it. A null sound
// factory with job.sound set asks for a silent track.
MovieWriteResult Write(const MovieJob& job, MovieFrameSource& frames, MovieSoundFactory sound,
                       TestProgress* progress = nullptr) {
  TestProgress own;
  MovieWriter w(job, frames, std::move(sound), progress ? *progress : own);
  return w.Run();
}

bool HaveTools() {
  return qxtest::HaveProgram("ffprobe") && qxtest::HaveProgram("ffmpeg") && qxtest::HaveProgram("sox");
}

// A macro and not a function, because a skip that works by returning has to leave the test body
// itself.
#define NEED_TOOLS() \
  if (!HaveTools()) QX_SKIP_WITHOUT_TOOL("ffmpeg, ffprobe or sox")

const char* Extension(MovieFormat f) {
  // There is no default case, so a compiler can warn when a new format is added without its
  // extension.
  switch (f) {
    case MovieFormat::kQxv: return ".qxv";
    case MovieFormat::kWmv: return ".wmv";
    case MovieFormat::kAvi: return ".avi";
    case MovieFormat::kMp4: return ".mp4";
  }
  return "";
}

// ---- RenderMovieFrame

struct FitCase {
  // One row of the fitting table; what names the row in a failure message, and nearest is passed
  // on to RenderMovieFrame (0 smooth, 1 hard edges).
  const char* what;
  int32_t pw, ph;  // page
  int32_t w, h;    // frame
  int32_t nearest;
  // The picture's place in the top-down frame: rows [top, bottom), columns
  // [left, right); the rest black.
  int32_t left, top, right, bottom;
};

// The page is scaled by the smaller of the two ratios and centred. For 100 x 50 into 64 x 48 that
// is min(0.64, 0.96) = 0.64, giving 64 x 32 with (48 - 32) / 2 = 8 black rows above. The 1000 x 1
// line would be 0.064 rows high; it is kept at 1 row, at (48 - 1) / 2 = 23 rounded down.
TEST(MovieFrameTest, FitsPagesIntoTheFrameTable) {
  const FitCase cases[] = {
      {"equal size", 8, 6, 8, 6, 0, 0, 0, 8, 6},
      {"wide page into 4:3", 100, 50, 64, 48, 0, 0, 8, 64, 40},
      {"tall page into 4:3", 50, 100, 64, 48, 0, 20, 0, 44, 48},
      {"enlarged", 10, 10, 40, 30, 0, 5, 0, 35, 30},
      {"enlarged nearest", 10, 10, 40, 30, 1, 5, 0, 35, 30},
      {"thin line stays a pixel", 1000, 1, 64, 48, 0, 0, 23, 64, 24},
  };
  for (const FitCase& c : cases) {
    SCOPED_TRACE(c.what);
    CreatorPicture p;
    p.width = c.pw;
    p.height = c.ph;
    // Rows of distinct colours, top row red.
    p.pixels.resize(size_t(c.pw) * c.ph);
    // Just the top row is red and the rest green, so a picture turned upside down cannot pass.
    // Neither colour is black, which lets black stand for the border alone.
    for (int32_t y = 0; y < c.ph; ++y)
      std::fill_n(p.pixels.begin() + size_t(y) * c.pw, c.pw, y == 0 ? 0xFFFF0000u : 0xFF00FF00u);
    std::vector<uint32_t> down(size_t(c.w) * c.h), up(size_t(c.w) * c.h);
    RenderMovieFrame(p, c.w, c.h, c.nearest, false, down.data());
    RenderMovieFrame(p, c.w, c.h, c.nearest, true, up.data());
    for (int32_t y = 0; y < c.h; ++y) {
      // bottom-up is the top-down frame with its rows reversed
      ASSERT_TRUE(std::equal(down.begin() + size_t(y) * c.w, down.begin() + size_t(y + 1) * c.w,
                             up.begin() + size_t(c.h - 1 - y) * c.w))
          << "row " << y;
      for (int32_t x = 0; x < c.w; ++x) {
        const uint32_t v = down[size_t(y) * c.w + x];
        const bool inside = x >= c.left && x < c.right && y >= c.top && y < c.bottom;
        // Exact black is required outside the picture, but inside any other value will do, since
        // smooth scaling blends the colours.
        if (!inside) {
          ASSERT_EQ(v, 0xFF000000u) << x << "," << y;
        } else {
          ASSERT_NE(v, 0xFF000000u) << x << "," << y;
        }
      }
    }
    // The picture's top row (red) is at the top of its place, not at its bottom.
    if (c.ph > 1) {
      // The limits leave room for blending: 100 rows into 48 puts about two page rows into one, so
      // the red of the top row drops to roughly half of 255. A page one row high has no green row
      // to compare and is left out.
      EXPECT_GT((down[size_t(c.top) * c.w + c.left] >> 16) & 0xFF, 64u);
      EXPECT_LT((down[size_t(c.bottom - 1) * c.w + c.left] >> 16) & 0xFF, 16u);
    }
  }
}

// An empty page has no size to scale by, so the frame must come out wholly black.
TEST(MovieFrameTest, NearestKeepsHardEdgesAndEmptyPagesGiveBlack) {
  CreatorPicture p;
  p.width = 2;
  p.height = 1;
  p.pixels = {0xFFFFFFFFu, 0xFF000000u};
  std::vector<uint32_t> out(8 * 4);
  RenderMovieFrame(p, 8, 4, 1, false, out.data());
  // 2 x 1 into 8 x 4: scaled to 8 x 4, left half white, right half black.
  for (int32_t x = 0; x < 8; ++x) EXPECT_EQ(out[size_t(2) * 8 + x], x < 4 ? 0xFFFFFFFFu : 0xFF000000u) << x;
  RenderMovieFrame(p, 8, 4, 0, false, out.data());
  // Column 3 is the last one of the white half, right beside the edge at column 4.
  EXPECT_NE(out[2 * 8 + 3], 0xFFFFFFFFu);  // smooth: a blend at the edge
  CreatorPicture none;
  // Filled with a value that is not black first, so that pixels RenderMovieFrame left untouched
  // would be noticed.
  std::fill(out.begin(), out.end(), 0x12345678u);
  RenderMovieFrame(none, 8, 4, 0, true, out.data());
  EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](uint32_t v) { return v == 0xFF000000u; }));
}

// ---- sound

struct SoundFormatCase {
  MovieFormat format;
  int32_t rate, channels;  // what the defaults give
};

// The sound each format gets when a job leaves its settings alone. The tests use rate and channels
// to turn sample counts into seconds, so a changed default has to be changed here too.
const SoundFormatCase kDefaultFormats[] = {
    {MovieFormat::kQxv, 44100, 2},
    {MovieFormat::kWmv, 44100, 2},
    {MovieFormat::kAvi, 44100, 2},
    {MovieFormat::kMp4, 48000, 2},
};

TEST(MovieWriterSoundTest, EmptyPathGivesSilenceAsLongAsTheVideoAndNoTrackNoStream) {
  NEED_TOOLS();
  qxtest::ScratchDir dir("movie_silence");
  for (const SoundFormatCase& c : kDefaultFormats) {
    SCOPED_TRACE(Extension(c.format));
    const std::string out = dir.File(std::string("silent") + Extension(c.format));
    SolidFrames frames(20, {0xFF808080u});
    // Sound is on but the factory is null: 20 frames at 10 fps must get a track of 2 s of silence.
    ASSERT_EQ(Write(Job(c.format, out, 64, 48, 10, true), frames, nullptr), MovieWriteResult::kWritten);
    const StreamFacts a = FirstStream(ProbeStreams(out), "audio");
    EXPECT_EQ(std::atoi(Fact(a, "sample_rate").c_str()), c.rate);
    EXPECT_EQ(std::atoi(Fact(a, "channels").c_str()), c.channels);
    const std::vector<int16_t> s = DecodeSound(out);
    // DecodeSound returns the channels interleaved, so the count is divided by the channels as
    // well as by the rate: 176400 samples at 44100 Hz stereo are 2 s.
    const double seconds = double(s.size()) / c.channels / c.rate;
    EXPECT_GE(seconds, 2.0 - 0.03);
    // The track may run over by up to 0.4 s but fall short by no more than 0.03 s, which leaves
    // room for coders and chunks that work in whole blocks.
    EXPECT_LT(seconds, 2.0 + 0.4);
    EXPECT_LT(Rms(s, 0, s.size()), 2.0);
    // Without the sound track the file has no sound stream.
    const std::string mute = dir.File(std::string("mute") + Extension(c.format));
    ASSERT_EQ(Write(Job(c.format, mute, 64, 48, 10, false), frames, nullptr), MovieWriteResult::kWritten);
    const std::vector<StreamFacts> streams = ProbeStreams(mute);
    EXPECT_EQ(CountStreams(streams, "audio"), 0);
    EXPECT_EQ(CountStreams(streams, "video"), 1);
  }
}

// Eight-bit PCM is unsigned, with its zero line at 128. A track filled with zero bytes would
// decode as a large constant offset and fail the Rms check.
TEST(MovieWriterSoundTest, EightBitMonoSilenceIsTheMiddleValue) {
  NEED_TOOLS();
  qxtest::ScratchDir dir("movie_silence8");
  const std::string out = dir.File("silent8.qxv");
  MovieJob job = Job(MovieFormat::kQxv, out, 32, 32, 5, true);
  job.settings.qxvAudioRate = 22050;
  job.settings.qxvAudioChannels = 1;
  job.settings.qxvAudioBits = 8;
  SolidFrames frames(10, {0xFF000000u});
  ASSERT_EQ(Write(job, frames, nullptr), MovieWriteResult::kWritten);
  const StreamFacts a = FirstStream(ProbeStreams(out), "audio");
  EXPECT_EQ(Fact(a, "codec_name"), "pcm_u8");
  EXPECT_EQ(Fact(a, "sample_rate"), "22050");
  EXPECT_EQ(Fact(a, "channels"), "1");
  const std::vector<int16_t> s = DecodeSound(out);
  // 10 frames at 5 fps are 2 s, which in mono at 22050 Hz is 44100 samples; 100 may be missing.
  EXPECT_GE(s.size(), size_t(2 * 22050 - 100));
  EXPECT_LT(Rms(s, 0, s.size()), 1.0);  // 128 decodes as 0
}

TEST(MovieWriterSoundTest, ShortSoundIsFollowedBySilenceAndLongSoundIsCut) {
  NEED_TOOLS();
  const std::string tone = SoxFixture("tone05.wav", "synth 0.5 sine 1000 vol 0.5");
  const std::string longTone = SoxFixture("tone10.wav", "synth 10 sine 1000 vol 0.5");
  qxtest::ScratchDir dir("movie_tone");
  for (const SoundFormatCase& c : kDefaultFormats) {
    SCOPED_TRACE(Extension(c.format));
    const std::string out = dir.File(std::string("short") + Extension(c.format));
    SolidFrames frames(10, {0xFF404040u});
    ASSERT_EQ(Write(Job(c.format, out, 64, 48, 5, true), frames, FileSound(tone)), MovieWriteResult::kWritten);
    std::vector<int16_t> s = DecodeSound(out);
    // Counts samples of all channels together, 88200 for 44100 Hz stereo, so the bounds below are
    // fractions of a second in the interleaved data.
    const size_t perSecond = size_t(c.rate) * c.channels;
    EXPECT_GE(s.size(), 2 * perSecond - perSecond / 50);
    // The window from 0.1 to 0.4 s lies well inside the 0.5 s tone, away from its edges. A sine at
    // half volume has an Rms of about 16384 / 1.41 = 11600, so 5000 leaves ample room for lossy
    // coding.
    EXPECT_GT(Rms(s, perSecond / 10, perSecond * 4 / 10), 5000);  // the tone
    EXPECT_LT(Rms(s, perSecond * 7 / 10, 2 * perSecond - perSecond / 10), 50);  // then silence

    const std::string cut = dir.File(std::string("long") + Extension(c.format));
    ASSERT_EQ(Write(Job(c.format, cut, 64, 48, 5, true), frames, FileSound(longTone)), MovieWriteResult::kWritten);
    s = DecodeSound(cut);
    const double seconds = double(s.size()) / perSecond;
    EXPECT_GE(seconds, 2.0 - 0.03);
    EXPECT_LT(seconds, 2.0 + 0.4);
    // Looks at 1.0 to 1.9 s: the long tone must still sound near the end of the 2 s video, not
    // just at its start.
    EXPECT_GT(Rms(s, perSecond, perSecond * 19 / 10), 5000);
  }
}

// White noise hardly repeats, so a conversion, a gain change or a shift by one sample would break
// the comparison. It covers the two formats expected to give back the source's samples exactly.
TEST(MovieWriterSoundTest, EqualFormatPassesSamplesUnchanged) {
  NEED_TOOLS();
  const std::string noise = SoxFixture("noise.wav", "synth 1 whitenoise vol 0.3");
  qxtest::ScratchDir dir("movie_equal");
  for (MovieFormat f : {MovieFormat::kQxv, MovieFormat::kAvi}) {
    SCOPED_TRACE(Extension(f));
    const std::string out = dir.File(std::string("equal") + Extension(f));
    SolidFrames frames(10, {0xFF000000u});
    ASSERT_EQ(Write(Job(f, out, 32, 32, 10, true), frames, FileSound(noise)), MovieWriteResult::kWritten);
    const std::vector<int16_t> got = DecodeSound(out);
    const std::vector<int16_t> want = DecodeSound(noise);
    ASSERT_EQ(want.size(), size_t(44100 * 2));
    // The source lasts 1 s like the video; the file may hold more samples after it, and those are
    // not compared.
    ASSERT_GE(got.size(), want.size());
    EXPECT_TRUE(std::equal(want.begin(), want.end(), got.begin()));
  }
}

// Half of 22050 Hz is 11025 Hz. A 15000 Hz tone that was not filtered out would fold back to 22050
// - 15000 = 7050 Hz at nearly full strength, while the 5000 Hz tone has to pass and serves as the
// measure.
TEST(MovieWriterSoundTest, LowerTargetRateFiltersAboveItsHalf) {
  NEED_TOOLS();
  const std::string high = SoxFixture("sine15k.wav", "synth 1 sine 15000 vol 0.5");
  const std::string low = SoxFixture("sine5k.wav", "synth 1 sine 5000 vol 0.5");
  qxtest::ScratchDir dir("movie_lowpass");
  double rms[2];
  int k = 0;
  for (const std::string& in : {high, low}) {
    const std::string out = dir.File("rate" + std::to_string(k) + ".qxv");
    MovieJob job = Job(MovieFormat::kQxv, out, 32, 32, 10, true);
    job.settings.qxvAudioRate = 22050;
    SolidFrames frames(10, {0xFF000000u});
    ASSERT_EQ(Write(job, frames, FileSound(in)), MovieWriteResult::kWritten);
    EXPECT_EQ(Fact(FirstStream(ProbeStreams(out), "audio"), "sample_rate"), "22050");
    const std::vector<int16_t> s = DecodeSound(out);
    // In stereo at 22050 Hz a second holds 44100 samples, so 4410 to 35280 is the stretch from 0.1
    // to 0.8 s, clear of both ends. The high tone goes first and lands in rms[0].
    rms[k++] = Rms(s, 22050 / 5, 22050 * 8 / 5);
  }
  EXPECT_LT(rms[0], rms[1] / 4) << rms[0] << " vs " << rms[1];
}

// A beep at one frame's time and a flash at that frame: the sound's start and
// the flash's frame time agree within one sound chunk.
TEST(MovieWriterSoundTest, FlashAndBeepStayTogetherInEveryFormat) {
  NEED_TOOLS();
  // 3 s at 10 fps, a beep of 0.2 s at 1.5 s: the flash is frame 15.
  const std::string beep = SoxFixture("beep15.wav", "synth 0.2 sine 1000 vol 0.5 pad 1.5 1.3");
  ASSERT_TRUE(fs::exists(beep));
  qxtest::ScratchDir dir("movie_sync");
  for (const SoundFormatCase& c : kDefaultFormats) {
    SCOPED_TRACE(Extension(c.format));
    const std::string out = dir.File(std::string("sync") + Extension(c.format));
    FlashFrames frames(30, 15);
    ASSERT_EQ(Write(Job(c.format, out, 64, 48, 10, true), frames, FileSound(beep)), MovieWriteResult::kWritten);
    // The flash's time: its frame (ffmpeg's decoding, our reader's for QXV)
    // from the video's start.
    const std::vector<FrameLook> looks = c.format == MovieFormat::kQxv ? EngineFrames(out) : FfmpegFrames(out, 64, 48);
    ASSERT_EQ(looks.size(), 30u);
    const auto flash = std::find_if(looks.begin(), looks.end(), [](const FrameLook& f) { return f.meanLuma > 128; });
    ASSERT_NE(flash, looks.end());
    const std::vector<StreamFacts> streams = ProbeStreams(out);
    // A start time below 0 is counted as 0, here and for the sound further down, so both are
    // measured from the same origin.
    const double videoStart = std::max(Seconds(Fact(FirstStream(streams, "video"), "start_time")), 0.0);
    const double flashTime = double(flash - looks.begin()) / 10.0 + videoStart;
    // The beep's start as ffmpeg decodes the sound, from the sound's start
    // time in the file.
    const double soundStart = Seconds(Fact(FirstStream(streams, "audio"), "start_time"));
    const std::vector<int16_t> s = DecodeSound(out);
    // Finds the first sample of at least 4000 in size. The beep peaks near 16384 and its 1000 Hz
    // sine passes 4000 within about two samples, so the threshold adds far less than the 5 ms
    // allowed below.
    size_t first = 0;
    while (first < s.size() && std::abs(s[first]) < 4000) ++first;
    ASSERT_LT(first, s.size());
    // first counts interleaved samples; the whole-number division turns it into a position in
    // time, the same for either channel.
    const double beepTime = double(first / c.channels) / c.rate + std::max(soundStart, 0.0);
    // The length of one sound chunk in seconds: its bytes over the bytes of a second, at 2 bytes a
    // sample.
    const double chunk = double(MovieSoundChunkBytes(c.format, c.rate, c.channels, 16)) / (c.rate * c.channels * 2);
    // QXV, AVI and MP4 keep them together to the sample; WMV within a chunk
    // (its writer's sound starts 92 ms early at present).
    EXPECT_NEAR(beepTime, flashTime, c.format == MovieFormat::kWmv ? chunk : 0.005)
        << "beep " << beepTime << " flash " << flashTime;
  }
}

// A source that hands its sound over slowly (a little at a time, with waits
// in between) keeps all of it: only a source that ends gives silence.
class SlowSound : public MovieSound {
 public:
  // For 44100 Hz stereo at 16 bits this is 44100 * 2 * 16 / 8 = 176400 bytes a second. Fetch and
  // Ended work out the 2 s total from it, so Start has to come first.
  bool Start(int32_t rate, int32_t channels, int32_t bits) override {
    bytesPerSecond_ = rate * channels * bits / 8;
    return true;
  }
  // Returns the bytes put into the buffer, or 0 when nothing is ready. A 0 does not mean the end;
  // the caller has to ask Ended() for that. The first call delivers, the second does not, and so
  // on.
  int32_t Fetch(void* buffer, int32_t bytes) override {
    // Every other call finds nothing ready.
    if ((++calls_ & 1) == 0) return 0;
    const int64_t total = bytesPerSecond_ * 2;
    if (given_ >= total) return 0;
    // Writes 16-bit samples whatever bits Start was given, so this source fits 16-bit jobs.
    auto* p = static_cast<int16_t*>(buffer);
    for (int32_t i = 0; i < bytes / 2; ++i) p[i] = 8000;
    // The last request is served whole, so given_ may end up beyond the total; that is why the
    // comparisons use >=.
    given_ += bytes;
    return bytes;
  }
  bool Ended() override { return given_ >= bytesPerSecond_ * 2; }
  // Ignores the time asked for and sleeps 1 ms, which keeps the test short.
  void Wait(uint32_t) override { usleep(1000); }

 private:
  int64_t bytesPerSecond_ = 0, given_ = 0;
  int32_t calls_ = 0;
};

// If the writer took an empty Fetch for the end, it would put silence into the track.
TEST(MovieWriterSoundTest, SlowlyFedSourceKeepsItsSound) {
  NEED_TOOLS();
  qxtest::ScratchDir dir("movie_slow");
  const std::string out = dir.File("slow.avi");
  SolidFrames frames(20, {0xFF000000u});
  ASSERT_EQ(Write(Job(MovieFormat::kAvi, out, 32, 32, 10, true), frames,
                  [] { return std::make_unique<SlowSound>(); }),
            MovieWriteResult::kWritten);
  const std::vector<int16_t> s = DecodeSound(out);
  ASSERT_GE(s.size(), size_t(2 * 44100 * 2 - 100));
  // 2 s of stereo at 44100 Hz are 176400 samples; all but the last 100 must be exactly 8000, so a
  // single zero in a gap fails.
  EXPECT_TRUE(std::all_of(s.begin(), s.begin() + 2 * 44100 * 2 - 100, [](int16_t v) { return v == 8000; }));
}

// ---- stops and failures

TEST(MovieWriterFailureTest, StopAndFailuresKeepAnExistingFileAndNoTemporary) {
  NEED_TOOLS();
  qxtest::ScratchDir dir("movie_keep");
  const std::string old(5000, 'o');
  for (MovieFormat f : {MovieFormat::kQxv, MovieFormat::kWmv, MovieFormat::kAvi, MovieFormat::kMp4}) {
    SCOPED_TRACE(Extension(f));
    const std::string out = dir.File(std::string("old") + Extension(f));
    {
      std::ofstream(out, std::ios::binary) << old;
    }
    // Stopped at frame 5.
    TestProgress progress;
    // The stop is set from within the writer's own position report, so it falls at the same frame
    // in each run.
    progress.onPos = [&](int32_t pos) {
      if (pos == 5) progress.stop = true;
    };
    SolidFrames frames(40, {0xFF0000FFu, 0xFF00FF00u});
    EXPECT_EQ(Write(Job(f, out, 64, 48, 10, true), frames, nullptr, &progress), MovieWriteResult::kStopped);
    EXPECT_EQ(FileBytes(out), old);
    // The file system refuses the growth.
    bool failed = false;
    // One 320 x 240 frame is 307200 bytes at 4 bytes a pixel, already more than the limit. Noise
    // is used because solid colours could shrink enough for the whole film to fit.
    ASSERT_TRUE(qxtest::UnderFileSizeLimit(300000, [&] {
      NoiseFrames big(30);
      TestProgress p;
      MovieWriter w(Job(f, out, 320, 240, 10, true), big, nullptr, p);
      // Both the result and the text shown to the user are checked, as the text must match the
      // kind of failure.
      failed = w.Run() == MovieWriteResult::kWriteFailed && std::string(w.FailureText()) == kMovieWriteFailedText;
    }));
    EXPECT_TRUE(failed);
    EXPECT_EQ(FileBytes(out), old);
  }
  // Only the four old files are there: no temporary was left.
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir.path())) names.push_back(e.path().filename().string());
  // Directory order is not defined, so the names are sorted before they are compared.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"old.avi", "old.mp4", "old.qxv", "old.wmv"}));
}

// On Linux /dev/full can be opened, but writing to it fails as on a full disk. The failure may
// show at opening or later while writing, so either result is accepted as long as there is a text
// for it.
TEST(MovieWriterFailureTest, FullDeviceFailsTheWrite) {
  if (access("/dev/full", W_OK) != 0) GTEST_SKIP() << "no /dev/full";
  SolidFrames frames(30, {0xFF0000FFu});
  TestProgress p;
  MovieWriter w(Job(MovieFormat::kQxv, "/dev/full", 64, 48, 10, false), frames, nullptr, p);
  const MovieWriteResult r = w.Run();
  EXPECT_TRUE(r == MovieWriteResult::kWriteFailed || r == MovieWriteResult::kOpenFailed) << int(r);
  EXPECT_NE(std::string(w.FailureText()), "");
}

// The refusal comes at opening, before any frame is written, and must leave the folder empty. No
// file is probed, so the outside tools are not needed.
TEST(MovieWriterFailureTest, OddSizedMp4CannotStart) {
  qxtest::ScratchDir dir("movie_odd");
  const std::string out = dir.File("odd.mp4");
  SolidFrames frames(3, {0xFF0000FFu});
  TestProgress p;
  MovieWriter w(Job(MovieFormat::kMp4, out, 63, 47, 10, false), frames, nullptr, p);
  EXPECT_EQ(w.Run(), MovieWriteResult::kOpenFailed);
  EXPECT_STREQ(w.FailureText(), kMovieOpenFailedText);
  EXPECT_TRUE(fs::is_empty(dir.path()));
}

// The stop at position 3 falls in the first pass, so the text of the second must not appear and no
// file may be made.
TEST(MovieWriterFailureTest, StoppingTheFirstWmvPassSkipsTheSecond) {
  qxtest::ScratchDir dir("movie_wmv2");
  const std::string out = dir.File("two.wmv");
  MovieJob job = Job(MovieFormat::kWmv, out, 64, 48, 10, true);
  job.settings.wmvMode = kWmvTwoPassCbr;
  SolidFrames frames(20, {0xFF0000FFu});
  TestProgress progress;
  progress.onPos = [&](int32_t pos) {
    if (pos == 3) progress.stop = true;
  };
  // Declared before the writer, which is given its address, so that it lives longer.
  CWmvWriter wmv;
  MovieWriter w(job, frames, nullptr, progress, &wmv);
  EXPECT_EQ(w.Run(), MovieWriteResult::kStopped);
  EXPECT_EQ(progress.texts, std::vector<std::string>{kWmvPass1Text});
  EXPECT_TRUE(fs::is_empty(dir.path()));
}

// The sound was read to its end in the first pass, so the factory has to be called once more for
// the second: opens counts 2.
TEST(MovieWriterFailureTest, TwoPassWmvRunsBothPassesAndOpensTheSoundAgain) {
  NEED_TOOLS();
  const std::string tone = SoxFixture("tone05.wav", "synth 0.5 sine 1000 vol 0.5");
  qxtest::ScratchDir dir("movie_wmv2ok");
  const std::string out = dir.File("two.wmv");
  MovieJob job = Job(MovieFormat::kWmv, out, 64, 48, 10, true);
  job.settings.wmvMode = kWmvPeakVbr;
  SolidFrames frames(10, {0xFF0000FFu});
  TestProgress progress;
  int opens = 0;
  CWmvWriter wmv;
  MovieWriter w(job, frames, [&] {
    ++opens;
    return OpenMovieSound(tone);
  }, progress, &wmv);
  ASSERT_EQ(w.Run(), MovieWriteResult::kWritten);
  EXPECT_EQ(opens, 2);
  EXPECT_EQ(progress.texts, (std::vector<std::string>{kWmvPass1Text, kWmvPass2Text}));
  // The frame count is taken by reading the file: 10 and not 20, so the first pass adds no frames
  // to it.
  EXPECT_EQ(Fact(FirstStream(ProbeStreams(out, true), "video"), "nb_read_frames"), "10");
  const std::vector<int16_t> s = DecodeSound(out);
  // The tone is looked for between 0.1 and 0.4 s of the stereo track; if the second pass had gone
  // on with the used-up sound, this stretch would be silent.
  EXPECT_GT(Rms(s, 44100 * 2 / 10, 44100 * 2 * 4 / 10), 3000);
}

}  // namespace
}  // namespace qx::picture
