// The re-encode jobs judged by outside tools: sources of the kinds users
// have, each turned into QXV, MP4 and WMV; what ffprobe reads of the
// outputs; pictures that carry their own number (dropped and doubled
// frames, the frame grid of another rate); flash and beep offsets; the two
// ends padded; picture levels against ffmpeg's own scaling; the failures. The outputs are kept under
// test-artifacts/player/convert.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "engine/media/io/media_source.h"
#include "engine/media/qxv/movie_file.h"
#include "player/sources/convert/conversion_job.h"
#include "player/sources/player_settings.h"
#include "tests/support/hang_bound.h"
#include "tests/support/slow_server.h"
#include "tests/support/test_support.h"

namespace qx::player {
namespace {

const std::string kFf = "ffmpeg -nostdin -y -loglevel error ";

std::string Quote(const std::string& s) {
  std::string q = "'";
  for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

std::string Shell(const std::string& command) {
  std::string out;
  qxtest::RunCommand(command, &out);
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  return out;
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// 320 x 240 pictures whose eight columns of 40 pixels show the bits of the
// frame number (white: set).
std::string Numbered(const std::string& rate, const std::string& seconds) {
  return "-f lavfi -i \"color=black:size=320x240:rate=" + rate + ":duration=" + seconds +
         ",format=gray,geq=lum='if(bitand(N\\,pow(2\\,floor(X/40)))\\,235\\,16)',format=yuv420p\" ";
}

std::string Sine(const std::string& rate, const std::string& seconds) {
  return "-f lavfi -i sine=frequency=440:sample_rate=" + rate + ":duration=" + seconds + " ";
}

const std::string kH264 = "-c:v libx264 -preset ultrafast -pix_fmt yuv420p ";

std::string Fixture(const std::string& name);

std::string Recipe(const std::string& name) {
  if (name == "hd.mp4")
    return kFf + "-f lavfi -i testsrc2=size=1920x1080:rate=30:duration=0.5 " + Sine("48000", "0.5") +
           "-vf scale=out_color_matrix=bt709:out_range=tv " + kH264 +
           "-colorspace bt709 -color_primaries bt709 -color_trc bt709 -color_range tv -c:a aac -f mp4 \"$OUT\"";
  if (name == "num.mkv")
    return kFf + Numbered("30000/1001", "3") + Sine("44100", "3") + kH264 + "-c:a aac -f matroska \"$OUT\"";
  if (name == "num.webm")
    return kFf + Numbered("30", "2") + Sine("48000", "2") + "-c:v libvpx -deadline realtime -cpu-used 8 -b:v 1M " +
           "-c:a libopus -f webm \"$OUT\"";
  // MPEG-TS starts its times at 1.4 s.
  if (name == "num.ts") return kFf + Numbered("30", "2") + Sine("48000", "2") + kH264 + "-c:a mp2 -f mpegts \"$OUT\"";
  // The first second at 30 fps, the next at 60.
  if (name == "vfr.mp4")
    return kFf + Numbered("60", "2") + Sine("48000", "2") + "-vf \"select='gte(n\\,60)+not(mod(n\\,2))'\" " +
           "-fps_mode vfr " + kH264 + "-c:a aac -f mp4 \"$OUT\"";
  if (name == "bars709.mp4")
    return kFf +
           "-f lavfi -i smptehdbars=size=1280x720:rate=10:duration=1 -vf scale=out_color_matrix=bt709:out_range=tv "
           "-c:v libx264 -preset ultrafast -qp 0 -pix_fmt yuv420p -colorspace bt709 -color_primaries bt709 "
           "-color_trc bt709 -color_range tv -f mp4 \"$OUT\"";
  if (name == "turned.mp4")
    return kFf + "-f lavfi -i testsrc2=size=320x240:rate=30:duration=2 " + Sine("48000", "2") + kH264 +
           "-c:a aac -f mp4 \"$OUT.plain\" && " + kFf +
           "-i \"$OUT.plain\" -c copy -metadata:s:v:0 rotate=90 -f mp4 \"$OUT\" && rm \"$OUT.plain\"";
  if (name == "anamorphic.mp4")
    return kFf + "-f lavfi -i testsrc2=size=320x240:rate=30:duration=2 " + Sine("48000", "2") + "-vf setsar=4/3 " +
           kH264 + "-c:a aac -f mp4 \"$OUT\"";
  // 5.1 with a loud tone in every channel: a downmix that adds them up clips.
  if (name == "surround.mp4")
    return kFf + "-f lavfi -i testsrc2=size=320x240:rate=30:duration=2 " + Sine("48000", "2") +
           "-filter_complex \"[1]volume=7,asplit=6[a][b][c][d][e][f];[a][b][c][d][e][f]join=inputs=6:channel_layout="
           "5.1[o]\" -map 0:v -map \"[o]\" " +
           kH264 + "-c:a aac -b:a 384k -f mp4 \"$OUT\"";
  if (name == "tone.mp3") return kFf + Sine("44100", "2") + "-c:a libmp3lame -f mp3 \"$OUT\"";
  if (name == "mute.mp4") return kFf + Numbered("30", "2") + kH264 + "-f mp4 \"$OUT\"";
  if (name == "num.wmv")
    return kFf + Numbered("30", "2") + Sine("44100", "2") + "-c:v wmv2 -b:v 2M -c:a wmav2 -f asf \"$OUT\"";
  if (name == "num.qxv")
    return std::string(CONVERT_JOB_TOOL) + " qxv " + Quote(Fixture("num.mkv")) + " \"$OUT\" | grep -q 'Result 0'";
  if (name == "num60.mkv") return kFf + Numbered("60", "2") + kH264 + "-f matroska \"$OUT\"";
  if (name == "num10.mp4") return kFf + Numbered("10", "2") + kH264 + "-f mp4 \"$OUT\"";
  // Flash and beep: a white picture and a 50 ms 1 kHz beep at each whole
  // second from 1 s on.
  const std::string beep =
      "-f lavfi -i \"aevalsrc='if(lt(mod(t\\,1)\\,0.05)*gte(t\\,0.9)\\,0.5*sin(2*PI*1000*t)\\,0)'"
      ":s=48000:d=%D\" ";
  auto flash = [](const std::string& d) {
    return "-f lavfi -i \"color=black:size=160x120:rate=30:duration=" + d +
           ",geq=lum='if(eq(mod(N\\,30)\\,0)*gte(N\\,30)\\,235\\,16)':cb=128:cr=128\" ";
  };
  auto beeps = [&](const std::string& d) {
    std::string b = beep;
    b.replace(b.find("%D"), 2, d);
    return b;
  };
  // The sound starts half a second after the picture, and before it.
  if (name == "late.mp4")
    return kFf + flash("3") + "-itsoffset 0.5 -ss 0.5 " + beeps("3") + kH264 + "-c:a aac -f mp4 \"$OUT\"";
  if (name == "early.mkv")
    return kFf + "-itsoffset 0.5 " + flash("2.5") + beeps("3") + kH264 +
           "-af adelay=500:all=1 -c:a aac -t 3 -f matroska \"$OUT\"";
  // 2 s of picture with 1.5 s of sound, and with 2.5 s.
  if (name == "short.mp4") return kFf + flash("2") + "-t 1.5 " + beeps("3") + kH264 + "-c:a aac -f mp4 \"$OUT\"";
  if (name == "long.mkv") return kFf + flash("2") + "-t 2.5 " + beeps("3") + kH264 + "-c:a aac -f matroska \"$OUT\"";
  return "false";
}

std::string Fixture(const std::string& name) {
  return qxtest::MakeFixture("reencode-fixtures-2", name, Recipe(name));
}

bool HaveTools() {
  for (const char* tool : {"ffmpeg", "ffprobe", "sox"})
    if (!qxtest::HaveProgram(tool)) return false;
  return true;
}

enum Kind { kQxv = 0, kMp4 = 1, kWmv = 2 };
const char* const kKindName[] = {"qxv", "mp4", "wmv"};
const int32_t kKindFormat[] = {kReencodeQxvDct, kReencodeMp4, kReencodeWmv};

// Runs a re-encode job on this thread with the default settings of its
// kind; set adjusts the job first. Returns the job's Result.
template <typename Set>
int32_t Reencode(Kind kind, const std::string& source, const std::string& output, Set set) {
  CQXVEncode job;
  job.SourcePath = source;
  job.OutputPath = output;
  SetReencodeParameters(&job, kKindFormat[kind], PlayerSettings{});
  set(job);
  job.Running.store(1);
  if (kind == kQxv)
    RunQxvJob(&job);
  else if (kind == kMp4)
    RunMp4Job(&job);
  else
    RunWmvJob(&job);
  EXPECT_EQ(job.Running.load(), 0);
  return job.Result.load();
}

int32_t Reencode(Kind kind, const std::string& source, const std::string& output) {
  return Reencode(kind, source, output, [](CQXVEncode&) {});
}

std::string ConvertArtifactDir() {
  const std::string dir = qxtest::BuildDir() + "/test-artifacts/player/convert";
  std::filesystem::create_directories(dir);
  return dir;
}

void Keep(const std::string& file, const std::string& name) {
  std::error_code ec;
  std::filesystem::copy_file(file, ConvertArtifactDir() + "/" + name, std::filesystem::copy_options::overwrite_existing,
                             ec);
}

std::string Probe(const std::string& file, const std::string& stream, const std::string& entries) {
  return Shell("ffprobe -v error " + (stream.empty() ? "" : "-select_streams " + stream + " ") + "-show_entries " +
               entries + " -of default=nw=1:nk=1 " + Quote(file));
}

// What one output holds.
struct Facts {
  std::string videoCodec;
  int width = 0, height = 0;
  long frames = 0;
  std::string audioCodec;
  int rate = 0, channels = 0;
};

Facts ReadFacts(Kind kind, const std::string& file) {
  Facts f;
  if (kind == kQxv) {
    // ffprobe reads the tags; the frames and the sound's coding are the
    // engine's to tell.
    f.videoCodec = Probe(file, "v:0", "stream=codec_tag_string");
    CMovieFile m;
    m.SetIndexOnly(true);
    if (m.OpenRead(file.c_str(), 0) != kMovieOpenOk) return f;
    f.width = m.Width();
    f.height = m.Height();
    f.frames = m.GetChunkCount(m.FindVideoStream());
    if (m.FindAudioStream() >= 0 && m.AudioFormat()) {
      f.audioCodec = m.IsQxAdpcm() ? "qx-adpcm" : "pcm";
      f.rate = static_cast<int>(m.AudioFormat()->nSamplesPerSec);
      f.channels = m.AudioFormat()->nChannels;
    }
    return f;
  }
  // One ffprobe run: every stream's entries, the pictures counted.
  std::istringstream lines(
      Shell("ffprobe -v error -count_frames -show_entries "
            "stream=codec_type,codec_name,width,height,nb_read_frames,sample_rate,channels "
            "-of compact " +
            Quote(file)));
  for (std::string line; std::getline(lines, line);) {
    std::map<std::string, std::string> e;
    std::istringstream fields(line);
    for (std::string field; std::getline(fields, field, '|');) {
      const size_t eq = field.find('=');
      if (eq != std::string::npos) e[field.substr(0, eq)] = field.substr(eq + 1);
    }
    if (e["codec_type"] == "video" && f.videoCodec.empty()) {
      f.videoCodec = e["codec_name"];
      f.width = std::atoi(e["width"].c_str());
      f.height = std::atoi(e["height"].c_str());
      f.frames = std::atol(e["nb_read_frames"].c_str());
    } else if (e["codec_type"] == "audio" && f.audioCodec.empty()) {
      f.audioCodec = e["codec_name"];
      f.rate = std::atoi(e["sample_rate"].c_str());
      f.channels = std::atoi(e["channels"].c_str());
    }
  }
  return f;
}

// The numbers of the pictures of a movie, each once: ffmpeg's decoding, or
// the engine's for a QXV movie.
std::vector<int> PictureNumbers(const std::string& movie) {
  std::vector<int> numbers;
  auto number = [](const uint8_t* row, int step) {
    int n = 0;
    for (int bit = 0; bit < 8; ++bit)
      if (row[(40 * bit + 20) * step] > 128) n |= 1 << bit;
    return n;
  };
  if (movie.size() > 4 && movie.substr(movie.size() - 4) == ".qxv") {
    std::unique_ptr<MediaSource> s = MediaSource::Open(movie.c_str(), MediaOpen::kEngineOnly);
    if (!s || !s->Start(FrameFormat::kRgb32TopDown, -1, -1, -1)) return numbers;
    for (;;) {
      GrabbedFrame* f = nullptr;
      if (s->FetchFrame(&f)) {
        if (f->width == 320 && f->height == 240) numbers.push_back(number(f->Pixels() + 120 * 320 * 4 + 1, 4));
        continue;
      }
      MediaState st;
      s->State(&st);
      if (st.videoEnded) break;
      s->Wait(20);
    }
    return numbers;
  }
  const std::string raw = movie + ".gray";
  Shell(kFf + "-i " + Quote(movie) + " -fps_mode passthrough -f rawvideo -pix_fmt gray -s 320x240 " + Quote(raw));
  const std::string bytes = ReadFile(raw);
  for (size_t at = 0; at + 320 * 240 <= bytes.size(); at += 320 * 240)
    numbers.push_back(number(reinterpret_cast<const uint8_t*>(bytes.data()) + at + 120 * 320, 1));
  return numbers;
}

class ReencodeJob : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!HaveTools()) QX_SKIP_WITHOUT_TOOL("ffmpeg, ffprobe or sox");
  }
  std::string Out(const std::string& name) const { return dir_.File(name); }
  qxtest::ScratchDir dir_{"reencode-job"};
};

// The PSNR of a movie's pictures against ffmpeg's own of the source (scaled
// to the movie's size by ffmpeg), compared in RGB frame by frame.
double RgbPsnr(const std::string& movie, const std::string& source, int width, int height) {
  const std::string psnr =
      Shell("ffmpeg -nostdin -v info -i " + Quote(movie) + " -i " + Quote(source) +
            " -lavfi \"[0]setpts=N,scale,format=gbrp[a];[1]setpts=N,scale=" + std::to_string(width) + ":" +
            std::to_string(height) +
            ",format=gbrp[b];[a][b]psnr\" -f null - 2>&1 | grep -o 'average:[0-9.inf]*' | cut -d: -f2");
  return psnr.rfind("inf", 0) == 0 ? 1000 : std::atof(psnr.c_str());
}

// ---- every kind of source to every kind of output ----

struct SourceCase {
  const char* name;
  int width, height;  // of the output at the source's size
  int frames;         // expected, within one
  bool sound;
  const char* extra;  // what else to look at: "levels", "surround"
};

void PrintTo(const SourceCase& c, std::ostream* os) {
  *os << c.name;
}

class ReencodeJobSources : public ReencodeJob, public ::testing::WithParamInterface<SourceCase> {};

// The maximum amplitude (0..1) sox finds in the sound of a movie.
double PeakAmplitude(const std::string& movie) {
  const std::string wav = movie + ".wav";
  Shell(kFf + "-i " + Quote(movie) + " -vn -c:a pcm_s16le -f wav " + Quote(wav));
  const std::string stat = Shell("sox " + Quote(wav) + " -n stat 2>&1 | grep 'Maximum amplitude'");
  return std::atof(stat.substr(stat.find(':') + 1).c_str());
}

TEST_P(ReencodeJobSources, EveryKindReadsBack) {
  const SourceCase& c = GetParam();
  const std::string source = Fixture(c.name);
  ASSERT_TRUE(std::filesystem::exists(source)) << "could not make " << c.name;
  for (Kind kind : {kQxv, kMp4, kWmv}) {
    SCOPED_TRACE(kKindName[kind]);
    const std::string out = Out(std::string("out.") + kKindName[kind]);
    ASSERT_EQ(Reencode(kind, source, out), kJobFinished);
    std::string artifact = c.name;
    std::replace(artifact.begin(), artifact.end(), '.', '_');
    Keep(out, artifact + "." + kKindName[kind]);
    const Facts f = ReadFacts(kind, out);
    EXPECT_EQ(f.videoCodec, kind == kQxv ? "QXV6" : kind == kMp4 ? "h264" : "wmv2");
    EXPECT_EQ(f.width, c.width);
    EXPECT_EQ(f.height, c.height);
    EXPECT_NEAR(f.frames, c.frames, 1);
    if (!c.sound) {
      EXPECT_EQ(f.audioCodec, "");
    } else {
      EXPECT_EQ(f.audioCodec, kind == kQxv ? "qx-adpcm" : kind == kMp4 ? "aac" : "wmav2");
      EXPECT_EQ(f.rate, kind == kMp4 ? 48000 : 44100);
      EXPECT_EQ(f.channels, 2);
    }
    if (kind == kQxv) continue;
    if (std::string(c.extra) == "surround") {
      const double peak = PeakAmplitude(out);
      EXPECT_LT(peak, 0.99) << "the downmix clips";
      EXPECT_GT(peak, 0.2);
    }
    if (std::string(c.extra) == "levels" || (std::string(c.extra) == "levels-mp4" && kind == kMp4)) {
      // The colours as ffmpeg's own decoding of the source has them: the
      // matrix and the range of a BT.709 source honoured.
      EXPECT_GT(RgbPsnr(out, source, c.width, c.height), 40.0);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Sources, ReencodeJobSources,
    ::testing::Values(SourceCase{"num.mkv", 320, 240, 90, true, ""}, SourceCase{"num.webm", 320, 240, 60, true, ""},
                      SourceCase{"num.ts", 320, 240, 60, true, ""},
                      SourceCase{"vfr.mp4", 320, 240, 120, true, ""},  // at the rate of its fastest stretch
                      SourceCase{"bars709.mp4", 1280, 720, 10, false, "levels"},
                      SourceCase{"hd.mp4", 1920, 1080, 15, true, "levels-mp4"},  // wmv2 at 2 Mbit/s blurs it
                      SourceCase{"turned.mp4", 240, 320, 60, true, ""},
                      SourceCase{"anamorphic.mp4", 426, 240, 60, true, ""},
                      SourceCase{"surround.mp4", 320, 240, 60, true, "surround"},
                      SourceCase{"tone.mp3", 640, 360, 62, true, ""},  // the still picture, 2.07 s of sound
                      SourceCase{"mute.mp4", 320, 240, 60, false, ""}, SourceCase{"num.qxv", 320, 240, 90, true, ""},
                      SourceCase{"num.wmv", 320, 240, 60, true, ""}),
    [](const ::testing::TestParamInfo<SourceCase>& info) {
      std::string n = info.param.name;
      std::replace(n.begin(), n.end(), '.', '_');
      return n;
    });

// ---- the frame grid ----

// At the source's own rate every picture once (Matroska keeps whole
// milliseconds); 60 fps at 30 keeps every other picture; 10 fps at 30
// shows each picture from the next free frame up to its own time.
struct GridCase {
  const char* source;
  double fps;  // 0: the source's
  // Output frame n shows source picture expected(n) (-1: the end).
  int (*expected)(int n);
};

void PrintTo(const GridCase& c, std::ostream* os) {
  *os << c.source;
}

class ReencodeJobGrid : public ReencodeJob, public ::testing::WithParamInterface<GridCase> {};

TEST_P(ReencodeJobGrid, PicturesOnTheFrameGrid) {
  const GridCase& c = GetParam();
  std::vector<int> expected;
  for (int n = 0; c.expected(n) >= 0; ++n) expected.push_back(c.expected(n));
  for (Kind kind : {kQxv, kMp4, kWmv}) {
    SCOPED_TRACE(std::string(c.source) + " to " + kKindName[kind]);
    const std::string out = Out(std::string("grid.") + kKindName[kind]);
    ASSERT_EQ(Reencode(kind, Fixture(c.source), out,
                       [&](CQXVEncode& j) {
                         if (c.fps > 0) j.FrameDuration = 1 / c.fps;
                       }),
              kJobFinished);
    const std::vector<int> got = PictureNumbers(out);
    if (kind == kMp4 && std::string(c.source) == "num60.mkv") {
      // MP4 takes a picture up to a whole frame after its slot: the first
      // frames may show the pictures in between, the rest every other.
      ASSERT_GE(got.size(), 60u);
      EXPECT_LE(got.size(), 61u);
      for (size_t i = 1; i < got.size(); ++i) EXPECT_GT(got[i], got[i - 1]) << i;
      EXPECT_EQ(std::vector<int>(got.end() - 50, got.end()), std::vector<int>(expected.end() - 50, expected.end()));
      continue;
    }
    EXPECT_EQ(got, expected);
  }
}

INSTANTIATE_TEST_SUITE_P(Rates, ReencodeJobGrid,
                         ::testing::Values(GridCase{"num.mkv", 0, [](int n) { return n < 90 ? n : -1; }},
                                           GridCase{"num60.mkv", 30, [](int n) { return n < 60 ? 2 * n : -1; }},
                                           GridCase{"num10.mp4", 30,
                                                    [](int n) {
                                                      return n >= 60 ? -1 : n == 0 ? 0 : std::min((n + 3) / 3, 19);
                                                    }}),
                         [](const ::testing::TestParamInfo<GridCase>& info) {
                           std::string n = info.param.source;
                           std::replace(n.begin(), n.end(), '.', '_');
                           return n;
                         });

// ---- sound against picture ----

struct FlashesAndBeeps {
  std::vector<double> flashes, beeps;
  double videoSeconds = 0, soundSeconds = 0;
};

FlashesAndBeeps Measure(const std::string& movie) {
  FlashesAndBeeps m;
  std::istringstream luma(Shell("ffprobe -v error -f lavfi " + Quote("movie=" + movie + ",signalstats") +
                                " -show_entries frame=pts_time:frame_tags=lavfi.signalstats.YAVG -of csv=p=0"));
  bool lit = false;
  int frames = 0;
  for (std::string line; std::getline(luma, line);) {
    const size_t comma = line.find(',');
    if (comma == std::string::npos) continue;
    ++frames;
    // Times as a player shows them (an ASF file's pictures start after its
    // sound encoder's delay).
    const double t = std::atof(line.c_str());
    const bool on = std::atof(line.c_str() + comma + 1) > 128;
    if (on && !lit) m.flashes.push_back(t);
    lit = on;
  }
  m.videoSeconds = frames / 30.0;
  const std::string raw = movie + ".s16";
  Shell(kFf + "-i " + Quote(movie) + " -vn -af aresample=async=1:first_pts=0 -ac 1 -ar 48000 -f s16le " + Quote(raw));
  const std::string pcm = ReadFile(raw);
  m.beeps = qxtest::BeepTimes(pcm);
  m.soundSeconds = double(pcm.size() / 2) / 48000;
  return m;
}

// Each beep within 45 ms of its flash, also when the sound starts after or
// before the picture (times count from the first picture); both streams end
// together: silence after a short sound, the last picture held under a long
// one.
struct SyncCase {
  const char* source;
  std::vector<double> flashes;
  double seconds;  // of picture and of sound
};

void PrintTo(const SyncCase& c, std::ostream* os) {
  *os << c.source;
}

class ReencodeJobSync : public ReencodeJob, public ::testing::WithParamInterface<SyncCase> {};

TEST_P(ReencodeJobSync, SoundKeepsItsPlace) {
  const SyncCase& c = GetParam();
  for (Kind kind : {kMp4, kWmv}) {
    SCOPED_TRACE(std::string(c.source) + " to " + kKindName[kind]);
    const std::string out = Out(std::string("sync.") + kKindName[kind]);
    ASSERT_EQ(Reencode(kind, Fixture(c.source), out), kJobFinished);
    Keep(out, std::string("sync_") + c.source + "." + kKindName[kind]);
    const FlashesAndBeeps m = Measure(out);
    ASSERT_EQ(m.flashes.size(), c.flashes.size());
    for (size_t i = 0; i < c.flashes.size(); ++i) EXPECT_NEAR(m.flashes[i], c.flashes[i], 0.05) << i;
    std::vector<double> beeps = m.beeps;
    if (std::string(c.source) == "long.mkv" && !beeps.empty()) beeps.pop_back();  // under the last picture
    ASSERT_EQ(beeps.size(), c.flashes.size());
    for (size_t i = 0; i < beeps.size(); ++i)
      EXPECT_NEAR(beeps[i], m.flashes[i], 0.045) << "offset " << (beeps[i] - m.flashes[i]) * 1000 << " ms";
    EXPECT_NEAR(m.videoSeconds, c.seconds, 1.5 / 30);
    // The sound ends in a whole block after the pictures (at most 0.1 s),
    // and an encoder's priming.
    EXPECT_GE(m.soundSeconds, c.seconds - 0.03);
    EXPECT_LE(m.soundSeconds, c.seconds + 0.15);
  }
}

INSTANTIATE_TEST_SUITE_P(Sources, ReencodeJobSync,
                         ::testing::Values(SyncCase{"late.mp4", {1, 2}, 3.0}, SyncCase{"early.mkv", {1, 2}, 2.5},
                                           SyncCase{"short.mp4", {1}, 2.0},  // sound padded with silence
                                           SyncCase{"long.mkv", {1}, 2.5}),  // the last picture held
                         [](const ::testing::TestParamInfo<SyncCase>& info) {
                           std::string n = info.param.source;
                           std::replace(n.begin(), n.end(), '.', '_');
                           return n;
                         });

// ---- sizes ----

// A height: the width follows the source's aspect ratio, even; the sound
// alone gets the still picture at that height.
TEST_F(ReencodeJob, OutputHeight) {
  struct Case {
    const char* source;
    Kind kind;
    int height, width;
  };
  for (const Case& c :
       {Case{"hd.mp4", kMp4, 720, 1280}, Case{"tone.mp3", kWmv, 240, 426}, Case{"anamorphic.mp4", kQxv, 120, 212}}) {
    SCOPED_TRACE(std::string(c.source) + " to " + kKindName[c.kind] + " at " + std::to_string(c.height));
    const std::string out = Out(std::string("height.") + kKindName[c.kind]);
    ASSERT_EQ(Reencode(c.kind, Fixture(c.source), out, [&](CQXVEncode& j) { j.OutputHeight = c.height; }),
              kJobFinished);
    const Facts f = ReadFacts(c.kind, out);
    EXPECT_EQ(f.width, c.width);
    EXPECT_EQ(f.height, c.height);
    if (std::string(c.source) == "hd.mp4" && c.kind == kMp4) {
      Keep(out, "hd_720.mp4");
      // Against ffmpeg's own scaling of the same source.
      EXPECT_GT(RgbPsnr(out, Fixture("hd.mp4"), 1280, 720), 30.0);
    }
  }
}

// ---- abort and failures ----

// Failures: a source no reader takes (1), an output that cannot be made (2),
// and a disk that fills (3): no file is left behind.
TEST_F(ReencodeJob, FailuresLeaveNoFile) {
  const std::string junk = Out("junk.mp4");
  std::ofstream(junk) << std::string(5000, 'x');
  EXPECT_EQ(Reencode(kMp4, junk, Out("from-junk.mp4")), kJobSourceUnreadable);
  EXPECT_FALSE(std::filesystem::exists(Out("from-junk.mp4")));
  EXPECT_EQ(Reencode(kQxv, Fixture("num.mkv"), Out("no/such/folder/out.qxv")), kJobOutputFailed);
  // The three kinds side by side under one limit of 512 KB.
  std::string command = "ulimit -f 1000 && (";
  for (Kind kind : {kQxv, kMp4, kWmv}) {
    command += std::string(CONVERT_JOB_TOOL) + " " + kKindName[kind] + " " + Quote(Fixture("hd.mp4")) + " " +
               Quote(Out(std::string("full.") + kKindName[kind])) + " > " + Quote(Out(kKindName[kind])) + " & ";
  }
  Shell(command + "wait)");
  for (Kind kind : {kQxv, kMp4, kWmv}) {
    SCOPED_TRACE(kKindName[kind]);
    const std::string text = ReadFile(Out(kKindName[kind]));
    EXPECT_EQ(text.substr(0, 8), "Result 3") << text;
    EXPECT_FALSE(std::filesystem::exists(Out(std::string("full.") + kKindName[kind])));
  }
}

// A source that stops delivering part-way (a network share that goes
// silent: the first 40 of its 60 pictures, then nothing on an open
// connection) has not ended: the job fails (4) and leaves no file, for the
// three kinds, where a movie cut short would look finished.
TEST_F(ReencodeJob, ASourceThatStopsDeliveringFailsAndLeavesNoFile) {
  const qxtest::SlowMovie m = qxtest::MakeSlowMovie();
  ASSERT_GT(m.bigBytes, 50000);
  qxtest::SlowServer server(m.file, m.bigAt, m.bigBytes / 2, 0.2, true);
  ASSERT_GT(server.Port(), 0);
  for (Kind kind : {kQxv, kMp4, kWmv}) {
    SCOPED_TRACE(kKindName[kind]);
    const std::string out = Out(std::string("stalled.") + kKindName[kind]);
    EXPECT_EQ(Reencode(kind, server.Url(), out), kJobSourceFailed);
    EXPECT_FALSE(std::filesystem::exists(out));
  }
}

// The tool's options reach the job: height, rate, codec, key interval.
TEST_F(ReencodeJob, ToolOptions) {
  const std::string out = Out("tool.qxv");
  const std::string text = Shell(std::string(CONVERT_JOB_TOOL) + " qxv " + Quote(Fixture("num.mkv")) + " " +
                                 Quote(out) + " height=120 fps=15 codec=7 keyint=10 quality=60 noise=1,50,50");
  EXPECT_EQ(text, "Result 0 Progress 100");
  const Facts f = ReadFacts(kQxv, out);
  EXPECT_EQ(f.videoCodec, "QXV7");
  EXPECT_EQ(f.width, 160);
  EXPECT_EQ(f.height, 120);
  EXPECT_NEAR(f.frames, 45, 1);
  for (const char* bad : {"height=-1", "fps=0", "codec=9", "noise=4,0,0", "noise=1,50", "quality=x", "start=1"}) {
    std::string command = CONVERT_JOB_TOOL;
    command += " qxv " + Quote(Fixture("num.mkv")) + " " + Quote(out) + " ";
    command += bad;
    command += " >/dev/null 2>&1; echo $?";
    const std::string status = Shell(command);
    EXPECT_EQ(status, "2") << bad;
  }
}

}  // namespace
}  // namespace qx::player
