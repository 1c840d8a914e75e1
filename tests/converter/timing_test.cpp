// Time placement through the converter, judged by ffmpeg's decoding of the
// results: pictures that carry their own number (dropped and doubled
// frames), and sound placed against its picture.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "engine/media/audio/wave.h"
#include "engine/media/qxv/movie_audio.h"
#include "engine/media/qxv/movie_file.h"
#include "tests/converter/converter_test_util.h"
#include "tests/support/child_process.h"
#include "tests/support/hang_bound.h"
#include "tests/support/slow_server.h"
#include "tests/support/test_support.h"

using convtest::Quote;
using convtest::Result;
using convtest::Shell;

namespace {

using convtest::ReadText;

// Pictures of 160x64 whose eight columns of 20 pixels show the bits of the
// source frame number N (white: set), at 60 frames a second: the number is
// the picture's time in sixtieths of a second.
const char kNumbered[] =
    "color=black:size=160x64:rate=60:duration=1,format=gray,"
    "geq=lum='if(bitand(N\\,pow(2\\,floor(X/20)))\\,235\\,16)'";

std::string TimingFixture(const std::string& name);

std::string TimingRecipe(const std::string& name) {
  const std::string ff = "ffmpeg -nostdin -y -loglevel error ";
  const std::string numbered = std::string("-f lavfi -i \"") + kNumbered;
  // Matroska keeps whole milliseconds: 60 fps times are 0, 17, 33, 50 ...
  if (name == "num60.mkv")
    return ff + numbered + "\" -c:v libx264 -preset ultrafast -pix_fmt yuv420p -f matroska \"$OUT\"";
  // Every other picture: 30 fps WebM (VP9, the second reader's path).
  if (name == "num30.webm")
    return ff + numbered +
           ",select='not(mod(n\\,2))'\" -r 30 -c:v libvpx-vp9 -deadline realtime -cpu-used 8 -f webm \"$OUT\"";
  // 24000/1001 fps Matroska: the numbers are those of 60 fps pictures
  // nearest each time.
  if (name == "num24.mkv")
    return ff + numbered + ",fps=24000/1001\" -c:v libx264 -preset ultrafast -pix_fmt yuv420p -f matroska \"$OUT\"";
  // MPEG-TS, video alone, a key frame every 30 pictures (0.5 s at 60 fps).
  if (name == "num.ts")
    return ff + numbered + "\" -c:v libx264 -preset ultrafast -pix_fmt yuv420p -g 30 -f mpegts \"$OUT\"";
  // A phone-like variable rate: the first half second at 30 fps, the rest at 60.
  if (name == "vfr.mp4")
    return ff + numbered +
           ",select='gte(n\\,30)+not(mod(n\\,2))'\" -fps_mode vfr -c:v libx264 -preset ultrafast -pix_fmt yuv420p -f "
           "mp4 "
           "\"$OUT\"";
  // The same in Matroska and WebM, whose index lists only key frames and
  // whose stated rate is the average (45 fps).
  if (name == "vfr.mkv") return ff + "-i " + Quote(TimingFixture("vfr.mp4")) + " -c copy -f matroska \"$OUT\"";
  if (name == "vfr9.mp4")
    return ff + numbered +
           ",select='gte(n\\,30)+not(mod(n\\,2))'\" -fps_mode vfr -c:v libvpx-vp9 -deadline realtime -cpu-used 8 "
           "-f mp4 \"$OUT\"";
  if (name == "vfr.webm") return ff + "-i " + Quote(TimingFixture("vfr9.mp4")) + " -c copy -f webm \"$OUT\"";
  // Flash and beep: a white picture and a 50 ms 1 kHz beep at each whole
  // second from 1 s on (beep.wav: 3 s of the sound alone).
  const std::string flash =
      "-f lavfi -i \"color=black:size=160x120:rate=30:duration=%D,geq=lum='if(eq(mod(N\\,30)\\,0)*gte(N\\,30)\\,235\\,"
      "16)':cb=128:cr=128\"";
  auto seconds = [&](const char* d) {
    std::string f = flash;
    f.replace(f.find("%D"), 2, d);
    return f;
  };
  const std::string h264 = " -c:v libx264 -preset ultrafast -pix_fmt yuv420p ";
  if (name == "beep.wav")
    return ff +
           "-f lavfi -i \"aevalsrc='if(lt(mod(t\\,1)\\,0.05)*gte(t\\,0.9)\\,0.5*sin(2*PI*1000*t)\\,0)':s=48000:d=3\" "
           "-ac 2 -f wav \"$OUT\"";
  if (name == "beep44.wav")
    return ff +
           "-f lavfi -i \"aevalsrc='if(lt(mod(t\\,1)\\,0.05)*gte(t\\,0.9)\\,0.5*sin(2*PI*1000*t)\\,0)':s=44100:d=3\" "
           "-ac 2 -f wav \"$OUT\"";
  const std::string beep = " -i " + Quote(TimingFixture("beep.wav")) + " ";
  // 2.5 s of flashes and beeps with sound of 48 and 44.1 kHz: neither ends
  // on a whole QX-ADPCM block.
  if (name == "gen48.mp4") return ff + seconds("2.5") + " -t 2.5" + beep + h264 + "-c:a aac -f mp4 \"$OUT\"";
  if (name == "gen44.mp4")
    return ff + seconds("2.5") + " -t 2.5 -i " + Quote(TimingFixture("beep44.wav")) + h264 +
           " -c:a aac -f mp4 \"$OUT\"";
  // The same with a key frame every half second.
  if (name == "key48.mp4") return ff + seconds("2.5") + " -t 2.5" + beep + h264 + "-g 15 -c:a aac -f mp4 \"$OUT\"";
  if (name == "key44.mp4")
    return ff + seconds("2.5") + " -t 2.5 -i " + Quote(TimingFixture("beep44.wav")) + h264 +
           " -g 15 -c:a aac -f mp4 \"$OUT\"";
  // The sound starts half a second after the picture.
  if (name == "late.mp4")
    return ff + seconds("3") + " -itsoffset 0.5 -ss 0.5" + beep + h264 + "-c:a aac -f mp4 \"$OUT\"";
  // The picture starts half a second after the sound: flashes and beeps at
  // 1.5 s and 2.5 s of the file.
  if (name == "early.mkv")
    return ff + "-itsoffset 0.5 " + seconds("2.5") + beep + h264 +
           "-af adelay=500:all=1 -c:a aac -t 3 -f matroska \"$OUT\"";
  // 2 s of picture with 1.5 s of sound, with none, and with 2.5 s.
  if (name == "short.mp4") return ff + seconds("2") + " -t 1.5" + beep + h264 + "-c:a aac -f mp4 \"$OUT\"";
  if (name == "mute.mp4") return ff + seconds("2") + h264 + "-f mp4 \"$OUT\"";
  // 6 s of 320x240 pictures at 10 fps with sound, picture 40 a large key
  // frame of noise: delivered slowly, it holds a run at 4 s.
  if (name == "slow.mkv")
    return ff +
           "-f lavfi -i color=c=gray:s=320x240:r=10:d=6 -f lavfi -i sine=frequency=440:sample_rate=48000:d=6 -vf "
           "\"geq=lum='if(eq(N,40),random(1)*255,128)':cb=128:cr=128\" -c:v libx264 -qp 8 -g 1000 -bf 0 -c:a aac "
           "-f matroska \"$OUT\"";
  if (name == "long.mkv") return ff + seconds("2") + " -t 2.5" + beep + h264 + "-c:a aac -f matroska \"$OUT\"";
  // 2 s of moving 160x120 pictures: a GIF output that takes a moment.
  if (name == "gifsource.mp4")
    return ff + "-f lavfi -i testsrc2=size=160x120:rate=30:duration=2" + h264 + "-f mp4 \"$OUT\"";
  return "false";
}

std::string TimingFixture(const std::string& name) {
  return qxtest::MakeFixture("converter-timing-2", name, TimingRecipe(name));
}

// The numbers of each movie's pictures as ffmpeg decodes them, each once
// (not re-timed to the stated rate, which for Matroska can be an average);
// one ffmpeg run for all the movies, the pictures written in `folder`.
std::vector<std::vector<int>> PictureNumbers(const std::vector<std::string>& movies, const std::string& folder) {
  std::string command = "ffmpeg -nostdin -v error -y";
  for (const std::string& movie : movies) command += " -i " + Quote(movie);
  for (size_t i = 0; i < movies.size(); ++i)
    command += " -map " + std::to_string(i) + ":v:0 -fps_mode passthrough -f rawvideo -pix_fmt gray -s 160x64 " +
               Quote(folder + "/pictures" + std::to_string(i) + ".gray");
  Shell(command);
  std::vector<std::vector<int>> all;
  for (size_t i = 0; i < movies.size(); ++i) {
    const std::string bytes = ReadText(folder + "/pictures" + std::to_string(i) + ".gray");
    std::vector<int> numbers;
    for (size_t at = 0; at + 160 * 64 <= bytes.size(); at += 160 * 64) {
      int n = 0;
      for (int bit = 0; bit < 8; ++bit)
        if (static_cast<unsigned char>(bytes[at + 32 * 160 + 20 * bit + 10]) > 128) n |= 1 << bit;
      numbers.push_back(n);
    }
    all.push_back(numbers);
  }
  return all;
}

// Times of the flashes (a picture turning white, by ffmpeg's frame times)
// and of the beeps (sound placed on the movie's time line by ffmpeg) of a
// movie; and the length of its sound.
struct FlashesAndBeeps {
  std::vector<double> flashes, beeps;
  double soundSeconds = 0;
};

// Both measures of every movie: one ffprobe run for the pictures (a stream
// of its filter graph for each movie) and one ffmpeg run for the sound, the
// sound written in `folder`.
std::vector<FlashesAndBeeps> Measure(const std::vector<std::string>& movies, const std::string& folder) {
  std::vector<FlashesAndBeeps> all(movies.size());
  std::string graph, command = "ffmpeg -nostdin -v error -y", outputs;
  for (size_t i = 0; i < movies.size(); ++i) {
    const std::string n = std::to_string(i);
    graph += (i ? ";" : "") + std::string("movie=") + movies[i] + ",signalstats[out" + n + "]";
    command += " -i " + Quote(movies[i]);
    outputs += " -map " + n + ":a:0 -af aresample=async=1:first_pts=0 -ac 1 -ar 48000 -f s16le " +
               Quote(folder + "/sound" + n + ".s16");
  }
  std::istringstream luma(
      Shell("ffprobe -v error -f lavfi " + Quote(graph) +
            " -show_entries frame=stream_index,pts_time:frame_tags=lavfi.signalstats.YAVG -of csv=p=0"));
  std::vector<bool> lit(movies.size());
  for (std::string line; std::getline(luma, line);) {
    // stream,time,luma
    const size_t first = line.find(','), second = line.find(',', first + 1);
    if (second == std::string::npos) continue;
    const size_t stream = std::strtoul(line.c_str(), nullptr, 10);
    if (stream >= movies.size()) continue;
    const bool on = std::atof(line.c_str() + second + 1) > 128;
    if (on && !lit[stream]) all[stream].flashes.push_back(std::atof(line.c_str() + first + 1));
    lit[stream] = on;
  }
  Shell(command + outputs);
  for (size_t k = 0; k < movies.size(); ++k) {
    FlashesAndBeeps& m = all[k];
    const std::string pcm = ReadText(folder + "/sound" + std::to_string(k) + ".s16");
    m.beeps = qxtest::BeepTimes(pcm);
    m.soundSeconds = double(pcm.size() / 2) / 48000;
  }
  return all;
}

class ConverterTiming : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!convtest::HaveTools()) QX_SKIP_WITHOUT_TOOL("ffmpeg, sox or ImageMagick");
  }
  std::string Out(const std::string& name) const { return dir_.File(name); }
  qxtest::ScratchDir dir_{"converter-timing"};
};

// Each output frame shows the last source picture whose time lies no later
// than half a frame after the frame's own time: at the source's own rate
// every picture once, also when the container rounds its times to the
// millisecond; a variable-rate source at the rate of its fastest stretch,
// every picture kept and the slower stretch's pictures held.
TEST_F(ConverterTiming, EveryPictureInItsFrame) {
  struct Case {
    std::string source;
    std::vector<std::string> args;
    // Output frame n shows source picture expected(source pictures, n); -1
    // ends the output.
    int (*expected)(const std::vector<int>& source, int n);
  };
  auto same = [](const std::vector<int>& src, int n) { return n < int(src.size()) ? src[n] : -1; };
  auto twice = [](const std::vector<int>& src, int n) { return n < 30 ? src[n / 2] : -1; };
  // Numbers are sixtieths of a second: frame n of 60 fps shows the last
  // picture numbered n or less.
  auto held = [](const std::vector<int>& src, int n) {
    if (n >= 60) return -1;
    int shown = src.front();
    for (int s : src)
      if (s <= n) shown = s;
    return shown;
  };
  const std::vector<Case> cases = {
      {"num60.mkv", {}, same},
      {"num30.webm", {}, same},
      {"num24.mkv", {}, same},
      {"vfr.mp4", {}, held},   // written at 60 fps
      {"vfr.mkv", {}, held},   // the same, found among the packet times
      {"vfr.webm", {}, held},  // likewise
      {"num30.webm", {"-r", "60", "-t", "0.5"}, twice},
  };
  // Every conversion first, then ffmpeg decodes the sources and the outputs
  // in one run.
  std::vector<std::string> movies;
  for (size_t k = 0; k < cases.size(); ++k) {
    const Case& c = cases[k];
    const std::string out = Out("placed" + std::to_string(k) + ".mp4");
    std::vector<std::string> args = {"-y", "-i", TimingFixture(c.source), "-an"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    args.push_back(out);
    const Result r = convtest::RunProgram(args);
    EXPECT_EQ(r.code, 0) << c.source << "\n" << r.out;
    movies.insert(movies.end(), {TimingFixture(c.source), out});
  }
  const std::vector<std::vector<int>> numbers = PictureNumbers(movies, dir_.path());
  for (size_t k = 0; k < cases.size(); ++k) {
    const Case& c = cases[k];
    std::string line = c.source;
    for (const std::string& a : c.args) line += " " + a;
    SCOPED_TRACE(line);
    const std::vector<int>& source = numbers[2 * k];
    ASSERT_GT(source.size(), 20u);
    const std::vector<int>& got = numbers[2 * k + 1];
    std::vector<int> expected;
    for (int n = 0; c.expected(source, n) >= 0; ++n) expected.push_back(c.expected(source, n));
    int dropped = 0, doubled = 0;
    for (int s : source)
      if (s <= expected.back() && std::find(got.begin(), got.end(), s) == got.end()) ++dropped;
    for (size_t i = 1; i < got.size(); ++i) doubled += got[i] == got[i - 1];
    EXPECT_EQ(got, expected) << "dropped " << dropped << ", doubled " << doubled;
    EXPECT_EQ(dropped, 0);
  }
}

// Every stream keeps its place: a sound that starts after or before its
// picture, and inputs joined one after the other whose sound is shorter,
// missing or longer than their picture. Each beep lies within 45 ms of its
// flash (no flash without a beep, but for the silent input), and the sound
// ends with the last picture, within 25 ms: what runs past it is cut, a
// sound that ends before it is padded with silence.
TEST_F(ConverterTiming, SoundKeepsItsPlace) {
  struct Case {
    std::vector<std::string> inputs;
    std::vector<double> flashes;  // with a beep each
    std::vector<double> silent;   // flashes of an input without sound
    double seconds;               // of picture, and so of sound
  };
  const std::vector<Case> cases = {
      {{"late.mp4"}, {1, 2}, {}, 3},
      {{"early.mkv"}, {1, 2}, {}, 2.5},  // times from the first picture
      {{"long.mkv"}, {1}, {}, 2},        // its beep at 2 s is past the picture
      {{"short.mp4", "mute.mp4", "long.mkv", "late.mp4"}, {1, 5, 7, 8}, {3}, 9},
      {{"short.mp4"}, {1}, {}, 2},  // 1.5 s of sound, padded
  };
  // Every conversion first, then the measures of all.
  std::vector<std::string> lines, outs;
  for (size_t k = 0; k < cases.size(); ++k) {
    std::string line;
    std::vector<std::string> args = {"-y"};
    for (const std::string& in : cases[k].inputs) {
      line += in + " ";
      args.insert(args.end(), {"-i", TimingFixture(in)});
    }
    lines.push_back(line);
    outs.push_back(Out("sync" + std::to_string(k) + ".mp4"));
    args.push_back(outs.back());
    const Result r = convtest::RunProgram(args);
    ASSERT_EQ(r.code, 0) << line << "\n" << r.out;
  }
  const std::vector<FlashesAndBeeps> measured = Measure(outs, dir_.path());
  for (size_t k = 0; k < cases.size(); ++k) {
    const Case& c = cases[k];
    const std::string& line = lines[k];
    SCOPED_TRACE(line);
    const FlashesAndBeeps& m = measured[k];
    std::vector<double> all = c.flashes;
    all.insert(all.end(), c.silent.begin(), c.silent.end());
    std::sort(all.begin(), all.end());
    ASSERT_EQ(m.flashes.size(), all.size());
    for (size_t i = 0; i < all.size(); ++i) EXPECT_NEAR(m.flashes[i], all[i], 0.02) << i;
    const std::vector<double>& beeps = m.beeps;
    ASSERT_EQ(beeps.size(), c.flashes.size());
    for (size_t i = 0; i < beeps.size(); ++i)
      EXPECT_NEAR(beeps[i], c.flashes[i], 0.045) << "offset " << (beeps[i] - c.flashes[i]) * 1000 << " ms";
    EXPECT_NEAR(m.soundSeconds, c.seconds, 0.025);
  }
}

std::pair<double, double> QxvSeconds(const std::string& path);

// A start point (-ss) on a key frame or between them, with AAC sound of
// 44.1 and 48 kHz: the output starts on the first picture at or after the
// start point and the sound on that picture's sample, so each beep stays on
// its flash as closely as in ffmpeg's own cut of the input (0.1 ms apart),
// and the sound ends with the last picture (QXV: to the sample frame).
TEST_F(ConverterTiming, StartPointKeepsTheSoundOnItsPicture) {
  struct Case {
    std::string source;
    const char* start;
    double firstFlash;  // in the output, of one or two
  };
  const std::vector<Case> cases = {
      {"gen44.mp4", "0.7", 0.3},              // between key frames
      {"gen48.mp4", "0.7", 0.3},              // the same at 48 kHz
      {"gen44.mp4", "0.71", 0.3 - 1 / 30.0},  // between pictures: from the next one, at 0.733 s
      {"early.mkv", "0.7", 0.8},              // pictures at 0.521 s + n / 30: from 0.721 s
      {"key44.mp4", "0.5", 0.5},              // on a key frame
      {"key48.mp4", "1.5", 0.5},              // the same at 48 kHz
      {"late.mp4", "0.2", 0.8},               // its sound begins 0.3 s after the start point
  };
  std::vector<std::string> outs;
  for (size_t k = 0; k < cases.size(); ++k) {
    const Case& c = cases[k];
    SCOPED_TRACE(c.source + " -ss " + c.start);
    const std::string base = Out("start" + std::to_string(k));
    for (const char* type : {".mp4", ".qxv"}) {
      const Result r = convtest::RunProgram({"-y", "-i", TimingFixture(c.source), "-ss", c.start, base + type});
      ASSERT_EQ(r.code, 0) << r.out;
    }
    const auto [qxvPicture, qxvSound] = QxvSeconds(base + ".qxv");
    EXPECT_GT(qxvPicture, 0.9);
    EXPECT_NEAR(qxvSound, qxvPicture, 0.001);
    outs.push_back(base + ".mp4");
  }
  const std::vector<FlashesAndBeeps> measured = Measure(outs, dir_.path());
  for (size_t k = 0; k < cases.size(); ++k) {
    const Case& c = cases[k];
    SCOPED_TRACE(c.source + " -ss " + c.start);
    const FlashesAndBeeps& m = measured[k];
    const std::vector<double>& beeps = m.beeps;
    ASSERT_EQ(m.flashes.size(), beeps.size());
    ASSERT_FALSE(m.flashes.empty());
    EXPECT_NEAR(m.flashes.front(), c.firstFlash, 0.002);
    for (size_t i = 0; i < beeps.size(); ++i)
      EXPECT_NEAR(beeps[i], m.flashes[i], 0.003) << "offset " << (beeps[i] - m.flashes[i]) * 1000 << " ms";
  }
}

// Seconds of picture and of sound of a QXV movie, as its reader decodes
// them; -1 when it does not open.
std::pair<double, double> QxvSeconds(const std::string& path) {
  CMovieFile m;
  if (m.OpenRead(path.c_str()) != kMovieOpenOk) return {-1, -1};
  const WaveFormatEx* f = m.AudioFormat();  // as decoded
  const int32_t a = m.AudioStream();
  if (!f || a < 0 || f->nBlockAlign == 0 || f->nSamplesPerSec == 0) return {m.GetFileDuration(), 0};
  int64_t bytes = 0;
  for (int32_t n = 0; n < m.GetChunkCount(a); ++n) {
    int64_t offset = 0;
    uint32_t size = 0;
    if (!m.GetChunkLocation(a, n, &offset, &size)) return {-1, -1};
    bytes += AudioChunkPcmBytes(size & ~kIndexDeltaBit, m.IsQxAdpcm(), f->nChannels);
  }
  return {m.GetFileDuration(), double(bytes) / f->nBlockAlign / f->nSamplesPerSec};
}

// MP4 to QXV to MP4, generation after generation: every QXV carries as much
// sound as picture (the engine's decoding, to the sample frame) and every
// MP4 within 25 ms (ffprobe's durations), the sound does not grow from one
// generation to the next, and the beeps stay on their flashes.
// 44.1 kHz; 48 kHz kept at 48 kHz in the QXVs; 48 kHz made mono 44.1 kHz.
// Suites of their own, so that the test runner runs them beside the rest.
class ConverterGenerations : public ConverterTiming {};
class ConverterSignals : public ConverterTiming {};

TEST_F(ConverterGenerations, KeepTheSoundAsLongAsThePicture) {
  struct Case {
    std::string source;
    std::vector<std::string> qxvArgs;
    int generations;
  };
  const std::vector<Case> cases = {
      {"gen44.mp4", {}, 5},
      {"gen48.mp4", {"-ar", "48000"}, 3},
      {"gen48.mp4", {"-ac", "1"}, 2},
  };
  std::vector<std::string> firstAndLast;
  for (size_t k = 0; k < cases.size(); ++k) {
    const Case& c = cases[k];
    std::string input = TimingFixture(c.source);
    double firstSound = -1;
    for (int g = 1; g <= c.generations; ++g) {
      const std::string trace = c.source + " case " + std::to_string(k) + " generation " + std::to_string(g);
      SCOPED_TRACE(trace);
      const std::string base = Out("gen" + std::to_string(k) + "_" + std::to_string(g));
      std::vector<std::string> args = {"-y", "-i", input};
      args.insert(args.end(), c.qxvArgs.begin(), c.qxvArgs.end());
      args.push_back(base + ".qxv");
      Result r = convtest::RunProgram(args);
      ASSERT_EQ(r.code, 0) << r.out;
      const auto [qxvPicture, qxvSound] = QxvSeconds(base + ".qxv");
      EXPECT_NEAR(qxvPicture, 2.5, 0.001);
      EXPECT_NEAR(qxvSound, qxvPicture, 0.001);  // cut or padded to the sample frame
      r = convtest::RunProgram({"-y", "-i", base + ".qxv", base + ".mp4"});
      ASSERT_EQ(r.code, 0) << r.out;
      const double picture = std::atof(convtest::Probe(base + ".mp4", "v:0", "stream=duration").c_str());
      const double sound = std::atof(convtest::Probe(base + ".mp4", "a:0", "stream=duration").c_str());
      EXPECT_NEAR(picture, 2.5, 0.001);
      EXPECT_NEAR(sound, picture, 0.025);
      if (g == 1) firstSound = sound;
      EXPECT_NEAR(sound, firstSound, 0.005) << "grown";
      input = base + ".mp4";
      if (g == 1 || g == c.generations) firstAndLast.push_back(input);
    }
  }
  const std::vector<FlashesAndBeeps> measured = Measure(firstAndLast, dir_.path());
  for (size_t k = 0; k < firstAndLast.size(); ++k) {
    SCOPED_TRACE(firstAndLast[k]);
    const FlashesAndBeeps& m = measured[k];
    ASSERT_EQ(m.flashes.size(), 2u);
    ASSERT_EQ(m.beeps.size(), 2u);
    for (size_t i = 0; i < 2; ++i) {
      EXPECT_NEAR(m.flashes[i], double(i + 1), 0.02);
      EXPECT_NEAR(m.beeps[i], m.flashes[i], 0.025) << "offset " << (m.beeps[i] - m.flashes[i]) * 1000 << " ms";
    }
    EXPECT_NEAR(m.soundSeconds, 2.5, 0.025);
  }
}

// SIGINT or SIGTERM part way: the run stops, finishes its output (shorter,
// whole: ffprobe reads it, a WAV header counts the data, a GIF leaves no
// temporary file) and exits with the failure status. The input arrives
// slowly over 20 s from 4 s of its time on, so the signal comes mid-run.
TEST_F(ConverterTiming, InterruptedRunsLeaveWholeFiles) {
  const std::string movie = TimingFixture("slow.mkv");
  std::istringstream packets(
      Shell("ffprobe -v error -select_streams v:0 -show_entries packet=size,pos -of csv=p=0 " + Quote(movie)));
  int64_t bigAt = 0, bigBytes = 0;
  int n = 0;
  for (std::string line; std::getline(packets, line); ++n) {
    if (n != 40) continue;
    bigBytes = std::atoll(line.c_str());
    bigAt = std::atoll(line.substr(line.find(',') + 1).c_str());
  }
  ASSERT_GT(bigBytes, 50000);
  struct Case {
    std::string name;
    const char* signal;
  };
  const std::vector<Case> cases = {{"a.mp4", "INT"}, {"b.qxv", "TERM"}, {"c.m4a", "INT"},
                                   {"d.wav", "INT"}, {"e.gif", "TERM"}, {"f.mp4", "INT"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    qxtest::SlowServer server(movie, bigAt, bigBytes, 20.0);
    ASSERT_GT(server.Port(), 0);
    const std::string folder = Out(c.name + ".d");
    Shell("mkdir -p " + Quote(folder));
    const std::string out = folder + "/" + c.name;
    std::string extra = c.name == "f.mp4" ? " -i " + Quote(TimingFixture("mute.mp4")) : "";
    // Started in the background; the signal once 3 s of the input have gone
    // by (the progress line), or after 60 s (a hang: a busy machine may take
    // long to get there).
    const std::string status = Shell("(env --default-signal=INT,TERM " + Quote(convtest::ProgramPath()) + " -v -i " +
                                     Quote(server.Url()) + extra + " " + Quote(out) + " > " + Quote(folder + ".log") +
                                     " 2>&1 & pid=$!; for i in $(seq 600); do sleep 0.1; "
                                     "grep -q ' [3-9][0-9] %' " +
                                     Quote(folder + ".log") +
                                     " 2>/dev/null && break; done; "
                                     "kill -" +
                                     c.signal + " $pid; wait $pid; echo $?)");
    EXPECT_EQ(status, "255");
    EXPECT_EQ(Shell("ls " + Quote(folder)), c.name);
    if (c.name == "e.gif") {
      EXPECT_GT(std::atoi(Shell(convtest::Identify() + " " + Quote(out) + " | wc -l").c_str()), 5);
      continue;
    }
    const double seconds = std::atof(convtest::Probe(out, "", "format=duration").c_str());
    EXPECT_GT(seconds, 1.0);
    EXPECT_LT(seconds, 5.9);
    if (c.name == "d.wav") {
      const std::string bytes = ReadText(out);
      ASSERT_GT(bytes.size(), 44u);
      auto word = [&](size_t at) {
        return uint32_t(uint8_t(bytes[at])) | uint32_t(uint8_t(bytes[at + 1])) << 8 |
               uint32_t(uint8_t(bytes[at + 2])) << 16 | uint32_t(uint8_t(bytes[at + 3])) << 24;
      };
      EXPECT_EQ(word(4), bytes.size() - 8);
      EXPECT_EQ(word(40), bytes.size() - 44);
    }
  }
}

// A GIF conversion ended at moments spread over its course (at once, as it
// starts writing, as its progress passes each eighth, as the GIF is put in
// place), by SIGINT or SIGTERM, by SIGKILL, and by SIGHUP and SIGPIPE as it
// starts writing. While it runs, nothing is seen beside the target: the GIF
// is written without a name, so there is nothing to leave behind however
// the run ends, a process killed outright included. SIGINT and SIGTERM end
// the run with the failure status and a whole, shorter GIF, or none when no
// frame was written yet (before the converter handles them, they end the
// process, with nothing written); the other signals end the process as they
// would, with nothing left in the folder.
TEST_F(ConverterSignals, LeaveNoTemporaryFile) {
  const std::string movie = TimingFixture("gifsource.mp4");
  namespace fs = std::filesystem;
  auto entries = [](const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(folder)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  };
  struct Case {
    int signal;
    int moment;  // 0 at once, 1 writing begun, 2..8 its progress by eighths, 9 the GIF in place
  };
  std::vector<Case> cases;
  for (int k = 0; k < 20; ++k) cases.push_back({k % 2 ? SIGTERM : SIGINT, k / 2});
  for (int moment = 1; moment <= 8; moment += 2) cases.push_back({SIGKILL, moment});
  for (const int signal : {SIGHUP, SIGPIPE}) cases.push_back({signal, 1});
  for (size_t k = 0; k < cases.size(); ++k) {
    const Case& c = cases[k];
    SCOPED_TRACE(std::string(strsignal(c.signal)) + " at moment " + std::to_string(c.moment));
    const std::string folder = Out("signal" + std::to_string(k) + ".d");
    fs::create_directories(folder);
    qxtest::ChildProcess run({convtest::ProgramPath(), "-v", "-i", movie, folder + "/o.gif"});
    ASSERT_GT(run.Pid(), 0);
    // The moment is what the run reports it has reached, however fast it
    // goes ("Function Start" once the output is open, then its percentages);
    // a run that ends first is signalled (in vain) at its end.
    if (c.moment >= 1 && c.moment <= 8) {
      for (std::string line = run.ReadLine(); !line.empty(); line = run.ReadLine()) {
        if (c.moment == 1 && line == "Function Start") break;
        int h = 0, m = 0, sec = 0, percent = -1;
        if (c.moment > 1 && std::sscanf(line.c_str(), "%d:%d:%d %d %%", &h, &m, &sec, &percent) == 4 &&
            percent >= 100 * (c.moment - 1) / 8)
          break;
      }
      // Writing (or, on a run far ahead of its output's reader, done): never
      // anything beside the target.
      for (const std::string& name : entries(folder)) EXPECT_EQ(name, "o.gif") << "while running";
    } else if (c.moment == 9) {
      qxtest::WaitUntil([&] { return !run.Running() || fs::exists(folder + "/o.gif"); });
    }
    run.Signal(c.signal);
    const int status = run.Wait();
    const std::vector<std::string> left = entries(folder);
    if (WIFSIGNALED(status)) {
      // Killed, or before the converter handles SIGINT and SIGTERM, or any
      // other signal.
      EXPECT_EQ(WTERMSIG(status), c.signal);
      EXPECT_TRUE(left.empty()) << left.front();
      continue;
    }
    ASSERT_TRUE(WIFEXITED(status)) << status;
    // Interrupted (before its first frame: no GIF at all), or done before
    // the signal came.
    const int code = WEXITSTATUS(status);
    EXPECT_TRUE(code == 255 || code == 0) << code;
    if (left.empty() && code == 255) continue;
    ASSERT_EQ(left, std::vector<std::string>{"o.gif"});
    EXPECT_EQ(Shell(convtest::Identify() + " -format '%m\\n' " + Quote(folder + "/o.gif") + " | head -1"), "GIF");
  }
}

// A QXV movie cut short, and one whose index names a 2 GB chunk: the copy
// (-vcodec copy) and the decoding stop at the last whole frame and say the
// file is damaged, and nothing is allocated for the hostile entry.
TEST_F(ConverterTiming, DamagedQxvStopsAtTheLastWholeFrame) {
  const std::string source = convtest::Fixture("movie.qxv");  // 60 frames
  const std::string bytes = ReadText(source);
  const std::vector<convtest::Packet> packets = convtest::VideoPackets(source);
  ASSERT_EQ(packets.size(), 60u);
  // Cut inside frame 30.
  const std::string cut = Out("cut.qxv");
  std::ofstream(cut, std::ios::binary) << bytes.substr(0, static_cast<size_t>(packets[30].pos + 10));
  // Frame 5's entry of the standard index ("ix00": 32 bytes of header, then
  // offset and size words) made 0x7FFFFFF0 bytes long.
  std::string hostile = bytes;
  const size_t ix = hostile.find("ix00");
  ASSERT_NE(ix, std::string::npos);
  const size_t word = ix + 32 + 8 * 5 + 4;
  const unsigned char big[4] = {0xF0, 0xFF, 0xFF, 0xFF};
  hostile.replace(word, 4, reinterpret_cast<const char*>(big), 4);
  const std::string bad = Out("bad.qxv");
  std::ofstream(bad, std::ios::binary) << hostile;
  struct Case {
    std::string input;
    std::vector<std::string> args;
    int frames;
  };
  const std::vector<Case> cases = {
      {cut, {"-vcodec", "copy"}, 30},
      {cut, {"-vcodec", "QXV2-RGB", "-an"}, 30},
      {bad, {"-vcodec", "copy"}, 5},
      {bad, {"-vcodec", "QXV2-RGB", "-an"}, 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input + " " + c.args[1]);
    const std::string out = Out("whole.qxv");
    std::vector<std::string> args = {"-y", "-i", c.input};
    args.insert(args.end(), c.args.begin(), c.args.end());
    args.push_back(out);
    const Result r = convtest::RunProgram(args);
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.out, "Damaged File(" + c.input + ")\n");
    EXPECT_EQ(convtest::Probe(out, "v:0", "stream=nb_frames"), std::to_string(c.frames));
  }
}

// Many channels mixed down to stereo: a 5.1 source at -6 dBFS and a 7.1
// source at full scale (the same tone in every channel but the low
// frequencies, the worst case) keep their level without clipping (sox:
// no flat runs at the peak).
TEST_F(ConverterTiming, DownMixNeverClips) {
  struct Case {
    std::string format, recipe;
    double level;  // dBFS of the source's channels
  };
  const std::vector<Case> cases = {
      {"-b 16 -c 6", "synth 1 sine 1000 sine 1000 sine 1000 sine 60 sine 1000 sine 1000 vol 0.5", -6},
      {"-b 24 -c 8", "synth 1 sine 1000 sine 1000 sine 1000 sine 60 sine 1000 sine 1000 sine 1000 sine 1000", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.format);
    const std::string in = Out("many.wav"), out = Out("stereo.wav");
    Shell("sox -n -r 48000 " + c.format + " " + Quote(in) + " " + c.recipe);
    const Result r = convtest::RunProgram({"-y", "-i", in, out});
    ASSERT_EQ(r.code, 0) << r.out;
    EXPECT_EQ(Shell("soxi -c " + Quote(out)), "2");
    const std::string stats = Shell("sox " + Quote(out) + " -n stats 2>&1");
    auto value = [&](const std::string& name) {
      const size_t at = stats.find(name);
      return at == std::string::npos ? -1000.0 : std::atof(stats.c_str() + at + name.size());
    };
    EXPECT_NEAR(value("Pk lev dB"), c.level, 1.0) << stats;
    EXPECT_EQ(value("Flat factor"), 0.0) << stats;
  }
}

// Seeks in MPEG-TS go to the key frame before the time and decode forward
// to it; from the start the first pictures are kept.
TEST_F(ConverterTiming, SeeksInMpegTsReachTheirTime) {
  const char* const seeks[] = {"0", "0.25", "0.7"};
  std::vector<std::string> outs;
  for (const char* ss : seeks) {
    outs.push_back(Out(std::string("ts") + ss + ".mp4"));
    const Result r = convtest::RunProgram({"-y", "-i", TimingFixture("num.ts"), "-ss", ss, "-t", "0.2", outs.back()});
    ASSERT_EQ(r.code, 0) << ss << "\n" << r.out;
  }
  const std::vector<std::vector<int>> numbers = PictureNumbers(outs, dir_.path());
  for (size_t i = 0; i < outs.size(); ++i) {
    SCOPED_TRACE(seeks[i]);
    const std::vector<int>& got = numbers[i];
    ASSERT_FALSE(got.empty());
    EXPECT_EQ(got.front(), static_cast<int>(std::lround(std::atof(seeks[i]) * 60)));
  }
}

}  // namespace
