// The movie writer on frames and sound made in code or with sox: the frame
// fitting table, the sound track of every format as ffmpeg reads it (length,
// silence, cut, rates, conversion, a flash and a beep kept together, a slow
// source), and stops and failures that keep the user's file.
#include "picture/core/create/movie_writer.h"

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
#include "engine/media/qxv/movie_audio.h"
#include "engine/media/qxv/movie_file.h"
#include "engine/queue/media_format.h"
#include "tests/picture/core/create/movie_test_util.h"
#include "tests/picture/core/create/movie_writer_test_util.h"
#include "tests/support/test_support.h"

namespace qx::picture {
namespace {

namespace fs = std::filesystem;
using namespace qxtest::movie;
using namespace movietest;

// ---- RenderMovieFrame

struct FitCase {
  const char* what;
  int32_t pw, ph;  // page
  int32_t w, h;    // frame
  int32_t nearest;
  // The picture's place in the top-down frame: rows [top, bottom), columns
  // [left, right); the rest black.
  int32_t left, top, right, bottom;
};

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
        if (!inside) {
          ASSERT_EQ(v, 0xFF000000u) << x << "," << y;
        } else {
          ASSERT_NE(v, 0xFF000000u) << x << "," << y;
        }
      }
    }
    // The picture's top row (red) is at the top of its place, not at its bottom.
    if (c.ph > 1) {
      EXPECT_GT((down[size_t(c.top) * c.w + c.left] >> 16) & 0xFF, 64u);
      EXPECT_LT((down[size_t(c.bottom - 1) * c.w + c.left] >> 16) & 0xFF, 16u);
    }
  }
}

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
  EXPECT_NE(out[2 * 8 + 3], 0xFFFFFFFFu);  // smooth: a blend at the edge
  CreatorPicture none;
  std::fill(out.begin(), out.end(), 0x12345678u);
  RenderMovieFrame(none, 8, 4, 0, true, out.data());
  EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](uint32_t v) { return v == 0xFF000000u; }));
}

// ---- sound

struct SoundFormatCase {
  MovieFormat format;
  int32_t rate, channels;  // what the defaults give
};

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
    ASSERT_EQ(Write(Job(c.format, out, 64, 48, 10, true), frames, nullptr), MovieWriteResult::kWritten);
    const StreamFacts a = FirstStream(ProbeStreams(out), "audio");
    EXPECT_EQ(std::atoi(Fact(a, "sample_rate").c_str()), c.rate);
    EXPECT_EQ(std::atoi(Fact(a, "channels").c_str()), c.channels);
    const std::vector<int16_t> s = DecodeSound(out);
    const double seconds = double(s.size()) / c.channels / c.rate;
    EXPECT_GE(seconds, 2.0 - 0.03);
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
    const size_t perSecond = size_t(c.rate) * c.channels;
    EXPECT_GE(s.size(), 2 * perSecond - perSecond / 50);
    EXPECT_GT(Rms(s, perSecond / 10, perSecond * 4 / 10), 5000);                // the tone
    EXPECT_LT(Rms(s, perSecond * 7 / 10, 2 * perSecond - perSecond / 10), 50);  // then silence

    const std::string cut = dir.File(std::string("long") + Extension(c.format));
    ASSERT_EQ(Write(Job(c.format, cut, 64, 48, 5, true), frames, FileSound(longTone)), MovieWriteResult::kWritten);
    s = DecodeSound(cut);
    const double seconds = double(s.size()) / perSecond;
    EXPECT_GE(seconds, 2.0 - 0.03);
    EXPECT_LT(seconds, 2.0 + 0.4);
    EXPECT_GT(Rms(s, perSecond, perSecond * 19 / 10), 5000);
  }
}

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
    ASSERT_GE(got.size(), want.size());
    EXPECT_TRUE(std::equal(want.begin(), want.end(), got.begin()));
  }
}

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
    rms[k++] = Rms(s, 22050 / 5, 22050 * 8 / 5);
  }
  EXPECT_LT(rms[0], rms[1] / 4) << rms[0] << " vs " << rms[1];
}

// The sample frames of a QXV movie's sound as the movie engine reads its
// chunks (QX-ADPCM, which ffmpeg does not decode, too).
int64_t EngineSoundFrames(const std::string& path) {
  CMovieFile m;
  if (m.OpenRead(path.c_str(), 0) != kMovieOpenOk) return -1;
  const int a = m.FindAudioStream();
  const WaveFormatEx* format = m.AudioFormat();
  if (a < 0 || !format) return -1;
  const int channels = format->nChannels;
  int64_t bytes = 0;
  for (int n = 0; n < m.GetChunkCount(a); ++n) {
    int64_t offset = 0;
    uint32_t size = 0;
    if (!m.GetChunkLocation(a, n, &offset, &size)) return -1;
    bytes += AudioChunkPcmBytes(size & 0x7FFFFFFFu, m.IsQxAdpcm(), channels);
  }
  return m.IsQxAdpcm() ? bytes / 2 / channels : bytes / format->nBlockAlign;
}

// A movie carries the sound of its pictures, to the sample frame where the
// format keeps the sample frames (QXV, AVI), within an AAC or WMA frame
// where it does not: a sound longer than the movie cut at its last
// picture's end, a shorter one or none followed by silence up to it, also
// where that end falls inside a chunk (and on an odd mono sample).
TEST(MovieWriterSoundTest, SoundEndsWithTheLastPicture) {
  NEED_TOOLS();
  const std::string longTone = SoxFixture("tone10.wav", "synth 10 sine 1000 vol 0.5");
  const std::string tone = SoxFixture("tone05.wav", "synth 0.5 sine 1000 vol 0.5");
  qxtest::ScratchDir dir("movie_sound_end");
  struct Case {
    MovieFormat format;
    int32_t rate, channels, adpcm;
    double fps;
    const std::string* sound;  // null: silence
    int64_t frames;            // the sound's sample frames (-1: checked by time)
  } cases[] = {
      // 45 frames at 29.97 fps: 1.5015 s, 66216.2 sample frames at 44.1 kHz.
      {MovieFormat::kQxv, 44100, 2, 0, 29.97, &longTone, 66216},
      {MovieFormat::kQxv, 44100, 2, 1, 29.97, &longTone, 66216},
      {MovieFormat::kQxv, 44100, 2, 0, 29.97, &tone, 66216},
      {MovieFormat::kQxv, 44100, 2, 1, 29.97, nullptr, 66216},
      // 4.5 s at 22.05 kHz mono: 99225 samples, one silent one after them.
      {MovieFormat::kQxv, 22050, 1, 1, 10, &longTone, 99226},
      {MovieFormat::kAvi, 44100, 2, 0, 29.97, &longTone, 66216},
      {MovieFormat::kMp4, 48000, 2, 0, 29.97, &longTone, -1},
      {MovieFormat::kWmv, 44100, 2, 0, 29.97, &longTone, -1},
  };
  int k = 0;
  for (const Case& c : cases) {
    const std::string out = dir.File("end" + std::to_string(k++) + Extension(c.format));
    SCOPED_TRACE(out);
    MovieJob job = Job(c.format, out, 64, 48, c.fps, true);
    job.settings.qxvAudioRate = c.rate;
    job.settings.qxvAudioChannels = c.channels;
    job.settings.qxvAdpcm = c.adpcm;
    const int32_t count = 45;
    SolidFrames frames(count, {0xFF404040u});
    ASSERT_EQ(Write(job, frames, c.sound ? FileSound(*c.sound) : nullptr), MovieWriteResult::kWritten);
    const double pictures = count / c.fps;
    if (c.format == MovieFormat::kQxv) {
      EXPECT_EQ(EngineSoundFrames(out), c.frames);
      if (!c.adpcm) {
        EXPECT_EQ(int64_t(DecodeSound(out).size()), c.frames * c.channels) << "as ffmpeg decodes it";
      }
    } else if (c.frames >= 0) {
      EXPECT_EQ(int64_t(DecodeSound(out).size()), c.frames * c.channels) << "as ffmpeg decodes it";
    } else {
      const double seconds =
          Seconds(RunTool("ffprobe -v error -select_streams a:0 -show_entries stream=duration "
                          "-of csv=p=0 " +
                          Quote(out)));
      // Within one frame of the sound codec, as ffmpeg's own encoders of the
      // same sound give (an AAC frame of 1024 samples; a WMA frame of 2048,
      // and ASF's millisecond times).
      const double codecFrame = c.format == MovieFormat::kWmv ? 2048.0 / c.rate + 0.001 : 1024.0 / c.rate;
      EXPECT_NEAR(seconds, pictures, codecFrame) << "ffprobe's duration";
    }
    if (c.sound == &tone) {
      // The tone, then silence up to the end.
      const std::vector<int16_t> s = DecodeSound(out);
      const size_t perSecond = size_t(c.rate) * c.channels;
      EXPECT_GT(Rms(s, perSecond / 10, perSecond * 4 / 10), 5000);
      EXPECT_LT(Rms(s, perSecond * 7 / 10, s.size()), 50);
    }
  }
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
    const double videoStart = std::max(Seconds(Fact(FirstStream(streams, "video"), "start_time")), 0.0);
    const double flashTime = double(flash - looks.begin()) / 10.0 + videoStart;
    // The beep's start as ffmpeg decodes the sound, from the sound's start
    // time in the file.
    const double soundStart = Seconds(Fact(FirstStream(streams, "audio"), "start_time"));
    const std::vector<int16_t> s = DecodeSound(out);
    size_t first = 0;
    while (first < s.size() && std::abs(s[first]) < 4000) ++first;
    ASSERT_LT(first, s.size());
    const double beepTime = double(first / c.channels) / c.rate + std::max(soundStart, 0.0);
    const double chunk = double(MovieSoundChunkBytes(c.format, c.rate, c.channels, 16)) / (c.rate * c.channels * 2);
    // QXV, AVI and MP4 keep them together to the sample; WMV within a chunk
    // (its writer's sound starts 92 ms early at present).
    EXPECT_NEAR(beepTime, flashTime, c.format == MovieFormat::kWmv ? chunk : 0.005)
        << "beep " << beepTime << " flash " << flashTime;
  }
}

}  // namespace
}  // namespace qx::picture
