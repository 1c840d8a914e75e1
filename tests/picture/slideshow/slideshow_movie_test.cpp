// The slide show written as a movie, in every format, read back with
// ffprobe and ffmpeg and measured with sox: the movie length by the rules
// and the loop prohibitions, the music looped or ended and a silent or no
// sound track, the pixels against the off-line engine's own frames (the PNG
// output's), the WMV pass texts, a stop that keeps its movie and failures
// that keep the user's file. The three-slide movies stay under
// build/test-artifacts/picture/slideshow/movie/.
#include "picture/slideshow/slideshow_movie.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "engine/media/av/compressors.h"
#include "tests/picture/core/create/movie_test_util.h"
#include "tests/picture/core/create/movie_writer_test_util.h"
#include "tests/picture/slideshow/slide_test_host.h"
#include "tests/support/test_support.h"

namespace qx::picture {
namespace {

namespace fs = std::filesystem;
using namespace qxtest::movie;
using namespace movietest;
using namespace slidetest;

constexpr int32_t kW = 64, kH = 48;
constexpr MovieFormat kFormats[] = {MovieFormat::kQxv, MovieFormat::kWmv, MovieFormat::kAvi, MovieFormat::kMp4};

// Smooth pictures (a coder keeps them well): a gradient of a colour each.
TestPicture Gradient(int32_t seed) {
  TestPicture p{kW, kH, std::vector<uint32_t>(size_t(kW) * kH)};
  for (int32_t y = 0; y < kH; ++y)
    for (int32_t x = 0; x < kW; ++x) {
      const uint32_t a = uint32_t(40 + x * 2), b = uint32_t(30 + y * 2), c = uint32_t(60 + seed * 60);
      const uint32_t bgr = seed == 0   ? (a | b << 8 | c << 16)
                           : seed == 1 ? (c | a << 8 | b << 16)
                                       : (b | c << 8 | a << 16);
      p.pixels[size_t(y) * kW + x] = 0xFF000000u | bgr;
    }
  return p;
}

// Three slides of 3 s display and 1 s fade at rate frames per second.
void ThreeSlides(TestSlideHost& host, double rate) {
  host.items = {Gradient(0), Gradient(1), Gradient(2)};
  host.set.steps = {TimedStep(3000, 1000, 0)};
  host.settings.frameRate = rate;
  host.settings.useBackground = 0;
}

std::string ArtifactDir() {
  const std::string dir = qxtest::BuildDir() + "/test-artifacts/picture/slideshow/movie";
  fs::create_directories(dir);
  return dir;
}

// 20 s of a 440 Hz tone; 5 s of it with a 2 kHz marker in the first 0.1 s.
std::string LongMusic() {
  return qxtest::MakeFixture("slide_movie", "tone20.wav",
                             "ffmpeg -v error -f lavfi -i 'sine=f=440:r=44100:d=20' -ac 2 -f wav \"$OUT\"");
}
std::string MarkedMusic() {
  return qxtest::MakeFixture("slide_movie", "marked5.wav",
                             "ffmpeg -v error -f lavfi -i "
                             "\"aevalsrc='if(lt(t,0.1),0.5*sin(2*PI*2000*t),0.5*sin(2*PI*440*t))':s=44100:d=5\" "
                             "-ac 2 -f wav \"$OUT\"");
}

SlideMovieRequest Request(MovieFormat f, const std::string& path, bool music, const std::string& musicPath,
                          SlideMovieChoice choice = {}) {
  SlideMovieRequest r;
  r.format = f;
  r.path = path;
  r.music = music;
  r.musicPath = musicPath;
  r.musicDurationHns = musicPath.empty() ? 0 : SlideMusicDuration(musicPath);
  r.choice = choice;
  r.seed = 7;
  return r;
}

struct Written {
  MovieWriteResult result = MovieWriteResult::kStopped;
  int32_t slideFrames = 0, movieFrames = 0;
  std::vector<std::string> texts;
};

Written Export(TestSlideHost& host, const SlideMovieRequest& r, TestProgress* progress = nullptr) {
  TestProgress own;
  TestProgress& p = progress ? *progress : own;
  SlideMovieRun run(host, r, p);
  Written w;
  w.result = run.Run();
  w.slideFrames = run.SlideFrames();
  w.movieFrames = run.MovieFrames();
  w.texts = p.texts;
  return w;
}

// ffprobe's packet count of the video and of the sound (-1 without a sound
// stream), in one call.
struct Packets {
  int video = 0, audio = -1;
};
Packets CountPackets(const std::string& path) {
  std::istringstream out(
      RunTool("ffprobe -v error -count_packets -show_entries stream=codec_type,nb_read_packets "
              "-of csv=p=0 " +
              Quote(path) + " 2>/dev/null"));
  Packets p;
  std::string line;
  while (std::getline(out, line)) {
    if (line.rfind("video,", 0) == 0) p.video = std::atoi(line.c_str() + 6);
    if (line.rfind("audio,", 0) == 0) p.audio = std::atoi(line.c_str() + 6);
  }
  return p;
}

// The sound track as ffmpeg decodes it, mixed to 44.1 kHz mono.
std::vector<int16_t> MonoSound(const std::string& movie) {
  const std::string raw =
      RunTool("ffmpeg -v error -i " + Quote(movie) + " -map 0:a:0 -ac 1 -ar 44100 -f s16le - 2>/dev/null");
  std::vector<int16_t> s(raw.size() / 2);
  if (!s.empty()) std::memcpy(s.data(), raw.data(), s.size() * 2);
  return s;
}

double Length(const std::vector<int16_t>& s) {
  return double(s.size()) / 44100;
}

// The sound track band-passed by sox around hz.
std::vector<int16_t> SoxBand(const std::string& movie, int hz) {
  const std::string raw = RunTool("ffmpeg -v error -i " + Quote(movie) +
                                  " -map 0:a:0 -ac 1 -ar 44100 -f s16le - 2>/dev/null | sox -t s16 -r 44100 -c 1 - "
                                  "-t s16 - sinc " +
                                  std::to_string(hz - 300) + "-" + std::to_string(hz + 300) + " 2>/dev/null");
  std::vector<int16_t> s(raw.size() / 2);
  if (!s.empty()) std::memcpy(s.data(), raw.data(), s.size() * 2);
  return s;
}

double RmsBetween(const std::vector<int16_t>& s, double from, double to) {
  return Rms(s, size_t(from * 44100), size_t(to * 44100));
}

// Where the 2 kHz marker (0.1 s at the music's start) starts again after
// its first play, on the music's own time line: the first 5 ms window above
// a tenth of its level after its first end, less that end, plus its
// length. Measured from the first end, a decoder that drops the sound's
// first milliseconds moves nothing. -1 when it does not come again.
double MarkerAgain(const std::vector<int16_t>& band) {
  const double step = 0.005, seconds = double(band.size()) / 44100;
  double level = 0;
  for (double t = 0; t < 0.1; t += step) level = std::max(level, RmsBetween(band, t, t + step));
  double end = 0;
  while (end < seconds && RmsBetween(band, end, end + step) > level * 0.1) end += step;
  for (double t = end + 0.5; t + step <= seconds; t += step)
    if (RmsBetween(band, t, t + step) > level * 0.1) return t - end + 0.1;
  return -1;
}

// The sound rate each format writes with the stored defaults.
int32_t FormatRate(MovieFormat f) {
  return f == MovieFormat::kMp4 ? 48000 : 44100;
}

// Where the music starts again: after the chunk that reaches its length
// less the margin (one block for QXV and MP4, 0.1 s for AVI and WMV).
double ExpectedRestart(MovieFormat f, double musicSeconds) {
  const int32_t rate = FormatRate(f);
  const double chunk = double(MovieSoundChunkBytes(f, rate, 2, 16)) / (rate * 4.0);
  const double margin = f == MovieFormat::kQxv || f == MovieFormat::kMp4 ? 0.2 : 0.1;
  return std::ceil((musicSeconds - margin) / chunk - 1e-9) * chunk;
}

TEST(SlideShowMovieTest, MovieLengthByTheRules) {
  // S = 110 (10 fps, 3 x 3000 + 2 x 1000 ms); music B frames.
  struct Case {
    int32_t rule, noSlideLoop;
    bool music;
    int64_t durationHns;
    int32_t frames;
  } cases[] = {
      {0, 0, false, 200000000, 110}, {3, 0, false, 200000000, 110}, {0, 0, true, 200000000, 110},
      {1, 0, true, 200000000, 200},  {1, 1, true, 200000000, 110},  {1, 0, true, 50000000, 50},
      {2, 0, true, 50000000, 50},    {2, 0, true, 200000000, 110},  {3, 0, true, 50000000, 110},
      {3, 0, true, 200000000, 200},  {3, 1, true, 200000000, 110},  {1, 1, true, 50000000, 50},
      {1, 0, true, 0, 110},          {7, 0, true, 200000000, 110},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "rule " << c.rule << " noSlideLoop " << c.noSlideLoop << " music " << c.music
                                    << " duration " << c.durationHns);
    SlideMovieChoice choice{c.rule, c.noSlideLoop, 0};
    EXPECT_EQ(SlideMovieFrameCount(110, choice, c.music, c.durationHns, 10.0), c.frames);
  }
}

// The table over the four formats: frames, sound streams and lengths, the
// slides looped, the music looped or ended.
class SlideShowMovieFormats : public testing::TestWithParam<MovieFormat> {};

TEST_P(SlideShowMovieFormats, TakeTheLengthAndTheMusic) {
  NEED_TOOLS();
  const MovieFormat f = GetParam();
  const std::string ext = Extension(f);
  const std::string longMusic = LongMusic(), marked = MarkedMusic();
  ASSERT_TRUE(fs::exists(longMusic) && fs::exists(marked));
  qxtest::ScratchDir dir("slide_movie_formats");
  const std::string keep = ArtifactDir();
  TestSlideHost host(kW, kH);
  ThreeSlides(host, 10);

  // The three slides alone, music off: 110 frames, no sound stream.
  const std::string plain = keep + "/three-slides" + ext;
  Written w = Export(host, Request(f, plain, false, ""));
  ASSERT_EQ(w.result, MovieWriteResult::kWritten);
  EXPECT_EQ(w.slideFrames, 110);
  Packets p = CountPackets(plain);
  EXPECT_EQ(p.video, 110);
  EXPECT_EQ(p.audio, -1);

  // Music on but no file found: a silent track as long as the movie (to
  // the sample frame, within an AAC or WMA frame where those code it).
  const double frameSlack = 0.05;
  const std::string silent = dir.File("silent" + ext);
  ASSERT_EQ(Export(host, Request(f, silent, true, "")).result, MovieWriteResult::kWritten);
  EXPECT_EQ(CountPackets(silent).video, 110);
  std::vector<int16_t> sound = MonoSound(silent);
  EXPECT_NEAR(Length(sound), 11.0, frameSlack);
  EXPECT_LT(RmsBetween(sound, 0, 11), 2.0);

  // 20 s of music by the music's length: 200 frames, 20 s of sound; the
  // slides loop. With the slide loop prohibited: 110.
  const std::string byMusic = keep + "/by-music" + ext;
  w = Export(host, Request(f, byMusic, true, longMusic, {1, 0, 0}));
  ASSERT_EQ(w.result, MovieWriteResult::kWritten);
  EXPECT_EQ(w.movieFrames, 200);
  EXPECT_EQ(CountPackets(byMusic).video, 200);
  sound = MonoSound(byMusic);
  EXPECT_NEAR(Length(sound), 20.0, frameSlack);
  EXPECT_GT(RmsBetween(sound, 1, 19), 1000);
  const std::string noSlideLoop = dir.File("no-slide-loop" + ext);
  ASSERT_EQ(Export(host, Request(f, noSlideLoop, true, longMusic, {1, 1, 0})).result, MovieWriteResult::kWritten);
  EXPECT_EQ(CountPackets(noSlideLoop).video, 110);

  // 5 s of marked music, the longer: 110 frames, the marker again where
  // the music starts over (measured with sox); with its loop prohibited,
  // the sound track ends where the music stopped.
  const std::string looped = keep + "/music-looped" + ext;
  ASSERT_EQ(Export(host, Request(f, looped, true, marked, {3, 0, 0})).result, MovieWriteResult::kWritten);
  EXPECT_EQ(CountPackets(looped).video, 110);
  EXPECT_NEAR(MarkerAgain(SoxBand(looped, 2000)), ExpectedRestart(f, 5.0), 0.03);
  const std::string ended = dir.File("music-ended" + ext);
  ASSERT_EQ(Export(host, Request(f, ended, true, marked, {3, 0, 1})).result, MovieWriteResult::kWritten);
  EXPECT_EQ(CountPackets(ended).video, 110);
  sound = MonoSound(ended);
  EXPECT_NEAR(Length(sound), ExpectedRestart(f, 5.0), frameSlack);
  EXPECT_GT(RmsBetween(sound, 1, 4.5), 1000);

  // 29.97 frames per second: exactly the show's frames.
  TestSlideHost ntsc(kW, kH);
  ThreeSlides(ntsc, 29.97);
  const std::string rate = dir.File("ntsc" + ext);
  w = Export(ntsc, Request(f, rate, false, ""));
  ASSERT_EQ(w.result, MovieWriteResult::kWritten);
  EXPECT_EQ(w.slideFrames, 329);
  EXPECT_EQ(CountPackets(rate).video, 329);
}

INSTANTIATE_TEST_SUITE_P(Formats, SlideShowMovieFormats, testing::ValuesIn(kFormats),
                         [](const testing::TestParamInfo<MovieFormat>& info) {
                           return std::string(Extension(info.param)).substr(1);
                         });

// The off-line engine's own frames, as the PNG output gets them: count
// frames of the show (looped when loop).
std::vector<std::vector<uint32_t>> EngineFrames(TestSlideHost& host, int32_t count, bool loop) {
  SlideShowEngine engine(host);
  engine.keepTransparency = true;
  engine.options.loop = loop;
  engine.BuildStepAssignment(7);
  std::vector<std::vector<uint32_t>> frames;
  EXPECT_TRUE(engine.StartSlideShowOutput());
  engine.RunSimulatedClock(count, nullptr, [&](const uint32_t* frame, int32_t) {
    frames.emplace_back(frame, frame + size_t(kW) * kH);
    return true;
  });
  engine.EndSlideShowOutput();
  return frames;
}

// ffmpeg's frames of a movie as B, G, R bytes.
std::vector<std::string> DecodedBgr(const std::string& path) {
  const std::string out =
      RunTool("ffmpeg -v error -i " + Quote(path) + " -map 0:v:0 -fps_mode passthrough -f rawvideo -pix_fmt bgr24 -");
  std::vector<std::string> frames;
  const size_t size = size_t(kW) * kH * 3;
  for (size_t at = 0; at + size <= out.size(); at += size) frames.push_back(out.substr(at, size));
  return frames;
}

std::string Bgr(const std::vector<uint32_t>& frame) {
  std::string s(frame.size() * 3, '\0');
  for (size_t i = 0; i < frame.size(); ++i) {
    s[i * 3] = char(frame[i] & 0xFF);
    s[i * 3 + 1] = char((frame[i] >> 8) & 0xFF);
    s[i * 3 + 2] = char((frame[i] >> 16) & 0xFF);
  }
  return s;
}

double Psnr(const std::string& a, const std::string& b) {
  double sum = 0;
  for (size_t i = 0; i < a.size() && i < b.size(); ++i) {
    const double d = double(uint8_t(a[i])) - double(uint8_t(b[i]));
    sum += d * d;
  }
  const double mse = sum / double(std::max<size_t>(a.size(), 1));
  return mse <= 0 ? 99.0 : 10.0 * std::log10(255.0 * 255.0 / mse);
}

TEST(SlideShowMovieTest, PicturesAreTheEnginesFrames) {
  NEED_TOOLS();
  const std::string longMusic = LongMusic();
  const std::string keep = ArtifactDir();
  TestSlideHost host(kW, kH);
  ThreeSlides(host, 10);

  // Uncompressed AVI, 20 s of music by its length: every frame equals the
  // engine's, the show looping; slide 1 again at frame 125.
  SlideMovieRequest r = Request(MovieFormat::kAvi, keep + "/uncompressed.avi", true, longMusic, {1, 0, 0});
  r.settings.aviVideoCodec = kNoVideoCompressorName;
  ASSERT_EQ(Export(host, r).result, MovieWriteResult::kWritten);
  const std::vector<std::string> avi = DecodedBgr(r.path);
  const std::vector<std::vector<uint32_t>> reference = EngineFrames(host, 200, true);
  ASSERT_EQ(avi.size(), 200u);
  ASSERT_EQ(reference.size(), 200u);
  for (size_t i = 0; i < avi.size(); ++i) ASSERT_EQ(avi[i], Bgr(reference[i])) << "frame " << i;
  EXPECT_EQ(avi[125], avi[5]);
  EXPECT_NE(avi[125], avi[45]);

  // The MP4 of the show alone: at least 40 dB against the engine's frames.
  const std::string mp4 = keep + "/psnr.mp4";
  ASSERT_EQ(Export(host, Request(MovieFormat::kMp4, mp4, false, "")).result, MovieWriteResult::kWritten);
  const std::vector<std::string> decoded = DecodedBgr(mp4);
  const std::vector<std::vector<uint32_t>> show = EngineFrames(host, 110, false);
  ASSERT_EQ(decoded.size(), 110u);
  for (size_t i = 0; i < decoded.size(); ++i) EXPECT_GE(Psnr(decoded[i], Bgr(show[i])), 40.0) << "frame " << i;
}

TEST(SlideShowMovieTest, ProgressTextsAndClock) {
  NEED_TOOLS();
  qxtest::ScratchDir dir("slide_movie_texts");
  TestSlideHost host(kW, kH);
  ThreeSlides(host, 10);
  struct Case {
    MovieFormat format;
    int32_t wmvMode;
    std::vector<std::string> texts;
  } cases[] = {
      {MovieFormat::kQxv, 0, {kSlideMovieQxvText}},
      {MovieFormat::kAvi, 0, {kSlideMovieAviText}},
      {MovieFormat::kMp4, 0, {kSlideMovieMp4Text}},
      {MovieFormat::kWmv, 0, {kSlideMovieWmvText}},
      {MovieFormat::kWmv, 2, {kSlideMovieWmvText, kSlideMovieWmvPass1Text, kSlideMovieWmvPass2Text}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.texts.back());
    SlideMovieRequest r = Request(c.format, dir.File(std::string("t") + Extension(c.format)), false, "");
    r.settings.wmvMode = c.wmvMode;
    TestProgress p;
    std::vector<int32_t> positions;
    p.onPos = [&](int32_t pos) { positions.push_back(pos); };
    const Written w = Export(host, r, &p);
    ASSERT_EQ(w.result, MovieWriteResult::kWritten);
    EXPECT_EQ(w.texts, c.texts);
    EXPECT_EQ(p.range, 65536);
    // The clock's positions, one a frame (each pass), rising to the end.
    const size_t passes = c.texts.size() == 3 ? 2 : 1;
    ASSERT_EQ(positions.size(), 110 * passes);
    EXPECT_TRUE(std::is_sorted(positions.begin(), positions.begin() + 110));
    EXPECT_EQ(positions[109], 65536);
    // The second pass starts the show again: the same frames.
    EXPECT_EQ(CountPackets(r.path).video, 110);
  }
}

TEST(SlideShowMovieTest, StopKeepsTheMovieAndFailuresKeepTheOldFile) {
  NEED_TOOLS();
  const std::string longMusic = LongMusic();
  qxtest::ScratchDir dir("slide_movie_failures");
  TestSlideHost host(kW, kH);
  ThreeSlides(host, 10);
  const std::string old(5000, 'o');
  for (MovieFormat f : kFormats) {
    const std::string ext = Extension(f);
    SCOPED_TRACE(ext);
    // Stopped after 30 frames: the movie is finished and put in place.
    const std::string stopped = dir.File("stopped" + ext);
    { std::ofstream(stopped, std::ios::binary) << old; }
    TestProgress p;
    int32_t frames = 0;
    p.onPos = [&](int32_t) {
      if (++frames == 30) p.stop = true;
    };
    EXPECT_EQ(Export(host, Request(f, stopped, true, ""), &p).result, MovieWriteResult::kStopped);
    EXPECT_EQ(CountPackets(stopped).video, 30);

    // A folder that does not exist: the opening fails.
    TestProgress none;
    SlideMovieRun run(host, Request(f, dir.File("missing/movie" + ext), true, ""), none);
    EXPECT_EQ(run.Run(), MovieWriteResult::kOpenFailed);
    EXPECT_STREQ(run.FailureText(),
                 f == MovieFormat::kAvi || f == MovieFormat::kWmv ? kSlideMovieCodecFailedText : kMovieOpenFailedText);

    // The file system refuses the growth (a silent track would fit): the
    // old file stays.
    const std::string full = dir.File("full" + ext);
    { std::ofstream(full, std::ios::binary) << old; }
    bool failed = false;
    const SlideMovieRequest music = Request(f, full, true, longMusic);
    ASSERT_TRUE(qxtest::UnderFileSizeLimit(f == MovieFormat::kQxv ? 600000 : 100000, [&] {
      TestProgress q;
      SlideMovieRun big(host, music, q);
      failed = big.Run() == MovieWriteResult::kWriteFailed && std::string(big.FailureText()) == kMovieWriteFailedText;
    }));
    EXPECT_TRUE(failed);
    EXPECT_TRUE(FileBytes(full) == old) << "the old file changed";
  }
  // No temporary was left beside the movies.
  for (const auto& e : fs::directory_iterator(dir.path())) {
    const std::string name = e.path().filename().string();
    EXPECT_TRUE(name.rfind("stopped", 0) == 0 || name.rfind("full", 0) == 0) << name;
  }
}

}  // namespace
}  // namespace qx::picture
