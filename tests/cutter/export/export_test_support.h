// What the export tests share: the fixtures (an MP4, an AVI, a WMV and a
// QXV movie of 640x360 at 25 fps with 48 kHz stereo sound, 2 s each), a job
// host that records its calls, and the measurements of an output by ffprobe
// and ffmpeg.
#pragma once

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
#include <iterator>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "cutter/core/cut_list.h"
#include "cutter/export/export_job.h"
#include "cutter/export/item_reader.h"
#include "cutter/export/qxv_export.h"
#include "engine/media/qxv/movie_file.h"
#include "platform/time.h"
#include "tests/support/test_support.h"

namespace qx::cutter::exporttest {

inline constexpr int kW = 640, kH = 360;
inline constexpr double kItemSeconds = 2.0;

// An item reader that opens anything and delivers nothing, for a test to
// give the behaviour it drives.
class StubItemReader : public ItemReader {
 public:
  bool Open(const CutItem&, CQue*, CRingBuffer*, uint32_t) override { return true; }
  void Close() override {}
  void SetCrop(bool, int, int, int, int) override {}
  int Seek(double) override { return 1; }
  void StartPlayback(CQue*, CRingBuffer*, int, double) override {}
  void StopPlayback() override {}
  double PlaybackTime() override { return 0; }
  bool GetFrame(uint32_t*) override { return false; }
  void Levels(int* left, int* right) override { *left = *right = 0; }
  bool SoundFormat(int*, int*, int*) override { return false; }
  void StartExport(CQue*, CRingBuffer*, int, int, int, int, double, qx::Event*) override {}
  bool Ended(bool) override { return false; }
  bool MayStall() const override { return false; }
  bool SetExportPlanar(bool on) override { return !on; }
};

inline std::string Fixture(const std::string& name) {
  const std::string f = "ffmpeg -v error -nostdin -y ";
  const std::string src =
      "-f lavfi -i testsrc2=size=640x360:rate=25:duration=2 "
      "-f lavfi -i sine=frequency=440:sample_rate=48000:duration=2 -ac 2 ";
  std::string recipe;
  if (name == "a.mp4") recipe = f + src + "-c:v libx264 -pix_fmt yuv420p -g 10 -c:a aac -shortest -f mp4 \"$OUT\"";
  if (name == "b.avi")
    recipe = f + src + "-c:v mjpeg -q:v 2 -pix_fmt yuvj420p -c:a pcm_s16le -shortest -f avi \"$OUT\"";
  if (name == "c.wmv") recipe = f + src + "-c:v wmv2 -b:v 4M -c:a wmav2 -shortest -f asf \"$OUT\"";
  if (name == "silent.mp4")
    recipe =
        f + "-f lavfi -i testsrc2=size=640x360:rate=25:duration=2 -c:v libx264 -pix_fmt yuv420p -g 10 -f mp4 \"$OUT\"";
  if (name == "d.raw")
    recipe = f + "-f lavfi -i testsrc2=size=640x360:rate=25:duration=2 -vf vflip -pix_fmt bgra -f rawvideo \"$OUT\"";
  if (name == "d.pcm")
    recipe = f + "-f lavfi -i sine=frequency=440:sample_rate=48000:duration=2 -ac 2 -f s16le \"$OUT\"";
  return qxtest::MakeFixture("cutter-export", name, recipe);
}

// A QXV movie written by the engine at path from raw bottom-up BGRA frames of
// w x h and 16-bit stereo PCM at rate (a frame's share of it after each
// frame), at 25 fps, a key frame every 30, the sound as QX-ADPCM with
// adpcm: made under a name of this process and renamed into place. The
// path, or empty when it failed.
inline std::string WriteQxvFixture(const std::string& path, const std::string& rawPath, const std::string& pcmPath,
                                   int w, int h, int rate, int adpcm = 0) {
  std::ifstream raw(rawPath, std::ios::binary), pcm(pcmPath, std::ios::binary);
  if (!raw || !pcm) return {};
  const std::string temp = path + ".part" + std::to_string(::getpid());
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  CMovieFile mf;
  if (!mf.Writer().CreateQxv(temp.c_str(), w, h, 6, 90, rate, 2, 16, adpcm, 0, 1, 25.0)) return {};
  std::vector<char> frame(static_cast<size_t>(w) * h * 4), sound(static_cast<size_t>(rate / 25 * 4));
  for (int i = 0; raw.read(frame.data(), frame.size()); ++i) {
    mf.Writer().WriteVideoFrame(frame.data(), i % 30 == 0);
    if (pcm.read(sound.data(), sound.size())) mf.Writer().WriteAudio(sound.data(), static_cast<int32_t>(sound.size()));
  }
  const bool ok = mf.Close() == 1;
  mf.Writer().FreeEncoder(1);
  if (!ok) return {};
  std::filesystem::rename(temp, path);
  return path;
}

// A QXV movie of the same pictures and sound, written by the engine.
inline std::string QxvFixture() {
  static std::mutex m;
  std::lock_guard<std::mutex> lock(m);
  const std::string path = qxtest::BuildDir() + "/fixtures/cutter-export-d.qxv";
  if (std::filesystem::exists(path)) return path;
  return WriteQxvFixture(path, Fixture("d.raw"), Fixture("d.pcm"), kW, kH, 48000);
}

// The video packets ffprobe counts in a file.
inline int VideoPackets(const std::string& path) {
  std::string packets;
  qxtest::RunCommand(
      "ffprobe -v error -select_streams v:0 -count_packets -show_entries stream=nb_read_packets -of csv=p=0 '" + path +
          "'",
      &packets);
  return std::atoi(packets.c_str());
}

// The sound of a file as ffmpeg decodes it: 16-bit stereo at 44.1 kHz,
// through a file at out.
inline std::vector<int16_t> DecodedPcm(const std::string& path, const std::string& out) {
  qxtest::RunCommand("ffmpeg -v error -nostdin -y -i '" + path + "' -vn -f s16le -ac 2 -ar 44100 '" + out + "'");
  std::ifstream f(out, std::ios::binary);
  std::vector<char> bytes((std::istreambuf_iterator<char>(f)), {});
  std::vector<int16_t> s(bytes.size() / 2);
  std::memcpy(s.data(), bytes.data(), s.size() * 2);
  return s;
}

inline CutItemInfo Item(const std::string& path, int kind, bool sound = true) {
  CutItemInfo i;
  i.path = path;
  i.kind = kind;
  i.sourceEnd = i.sourceLength = kItemSeconds;
  i.frameDuration = 0.04;
  i.width = kW;
  i.height = kH;
  i.streams = kStreamVideo | (sound ? kStreamAudio : 0);
  return i;
}

class Host : public JobHost {
 public:
  void JobStarted() override { ++started; }
  void JobEnded() override { ++ended; }
  void ShowJobMessage(const std::string& t) override {
    std::lock_guard<std::mutex> lock(m);
    messages.push_back(t);
  }
  std::atomic<int> started{0}, ended{0};
  std::mutex m;
  std::vector<std::string> messages;
};

struct Probe {
  std::string tag;
  int width = 0, height = 0;
  std::string rate;
  int frames = 0;
  std::string audioCodec;
  int audioRate = 0, audioChannels = 0;
  double audioSeconds = 0;
  std::vector<int> keyFrames;
};

inline std::string Field(const std::string& text, const std::string& key) {
  const size_t p = text.find(key + "=");
  if (p == std::string::npos) return {};
  const size_t e = text.find('\n', p);
  return text.substr(p + key.size() + 1, e - p - key.size() - 1);
}

// One ffprobe run for the first video and sound streams and the video
// packets' flags (each start of ffprobe costs far more than reading these
// small files); ffmpeg decodes the sound.
inline Probe ProbeFile(const std::string& path) {
  Probe r;
  std::string out;
  qxtest::RunCommand(
      "ffprobe -v error -show_entries stream=codec_type,codec_tag_string,codec_name,width,height,r_frame_rate,"
      "nb_frames,sample_rate,channels:packet=stream_index,flags -of flat '" +
          path + "'",
      &out);
  std::map<int, std::map<std::string, std::string>> streams;
  std::vector<std::pair<int, std::string>> packets;  // stream, flags
  std::istringstream lines(out);
  for (std::string line; std::getline(lines, line);) {
    const size_t eq = line.find('=');
    if (eq == std::string::npos) continue;
    std::string key = line.substr(0, eq), value = line.substr(eq + 1);
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
    for (const char* section : {"streams.stream.", "packets.packet."}) {
      const size_t n = std::strlen(section);
      if (key.compare(0, n, section) != 0) continue;
      const size_t dot = key.find('.', n);
      if (dot == std::string::npos) continue;
      const size_t at = std::strtoul(key.c_str() + n, nullptr, 10);
      const std::string field = key.substr(dot + 1);
      if (section[0] == 's') {
        streams[int(at)][field] = value;
      } else {
        if (packets.size() <= at) packets.resize(at + 1, {-1, ""});
        if (field == "stream_index") packets[at].first = std::atoi(value.c_str());
        if (field == "flags") packets[at].second = value;
      }
    }
  }
  const auto first = [&](const char* type) -> const std::map<std::string, std::string>* {
    for (const auto& [index, fields] : streams) {
      auto t = fields.find("codec_type");
      if (t != fields.end() && t->second == type) return &fields;
    }
    return nullptr;
  };
  const auto field = [](const std::map<std::string, std::string>* fields, const char* name) -> std::string {
    if (!fields) return {};
    auto it = fields->find(name);
    return it == fields->end() ? std::string() : it->second;
  };
  const auto* video = first("video");
  r.tag = field(video, "codec_tag_string");
  r.width = std::atoi(field(video, "width").c_str());
  r.height = std::atoi(field(video, "height").c_str());
  r.rate = field(video, "r_frame_rate");
  r.frames = std::atoi(field(video, "nb_frames").c_str());
  const auto* audio = first("audio");
  r.audioCodec = field(audio, "codec_name");
  r.audioRate = std::atoi(field(audio, "sample_rate").c_str());
  r.audioChannels = std::atoi(field(audio, "channels").c_str());
  if (!r.audioCodec.empty()) {
    out.clear();
    qxtest::RunCommand("ffmpeg -v error -nostdin -i '" + path + "' -vn -f s16le -ac 2 -ar 44100 - | wc -c", &out);
    r.audioSeconds = std::atof(out.c_str()) / (44100.0 * 4);
  }
  if (video) {
    int videoIndex = -1;
    for (const auto& [index, fields] : streams)
      if (&fields == video) videoIndex = index;
    int i = 0;
    for (const auto& [stream, flags] : packets) {
      if (stream != videoIndex) continue;
      if (!flags.empty() && flags[0] == 'K') r.keyFrames.push_back(i);
      ++i;
    }
  }
  return r;
}

// The sound stream of a file as ffprobe reads it, in one call.
struct SoundProbe {
  std::string codec;
  int rate = 0, channels = 0;
  double seconds = 0;
};
inline SoundProbe ProbeSound(const std::string& path) {
  std::string out;
  qxtest::RunCommand(
      "ffprobe -v error -select_streams a:0 -show_entries "
      "stream=codec_name,sample_rate,channels:format=duration -of default=nw=1 '" +
          path + "'",
      &out);
  SoundProbe p;
  p.codec = Field(out, "codec_name");
  p.rate = std::atoi(Field(out, "sample_rate").c_str());
  p.channels = std::atoi(Field(out, "channels").c_str());
  p.seconds = std::atof(Field(out, "duration").c_str());
  return p;
}

// ffmpeg's picture of a file at t seconds, the first at or after it, the
// file's own frames as they stand (top-down BGRA).
inline std::vector<uint8_t> FfmpegFrame(const std::string& path, double t, const std::string& scratch) {
  char ss[32];
  std::snprintf(ss, sizeof ss, "%.3f", t);
  const std::string out = scratch + "/frame.raw";
  qxtest::RunCommand("ffmpeg -v error -nostdin -y -i '" + path + "' -ss " + ss +
                     " -fps_mode passthrough -frames:v 1 -pix_fmt bgra -f rawvideo '" + out + "'");
  std::ifstream f(out, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), {});
}

inline double Psnr(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
  if (a.size() != b.size() || a.empty()) return 0;
  double se = 0;
  size_t n = 0;
  for (size_t i = 0; i < a.size(); ++i) {
    if (i % 4 == 3) continue;
    const double d = static_cast<double>(a[i]) - b[i];
    se += d * d;
    ++n;
  }
  return se == 0 ? 99 : 10 * std::log10(255.0 * 255.0 / (se / n));
}

class ExportFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!qxtest::HaveProgram("ffmpeg") || !qxtest::HaveProgram("ffprobe")) QX_SKIP_WITHOUT_TOOL("ffmpeg");
    settings.LoadDefaultSettings();
  }
  std::shared_ptr<ExportInputs> Inputs(const std::vector<CutItemInfo>& items) {
    auto in = std::make_shared<ExportInputs>();
    for (const auto& i : items) in->list.AddItem(i);
    in->settings = &settings;
    in->tempFolder = scratch.path() + "/";
    return in;
  }
  std::vector<CutItemInfo> FourKinds() {
    const std::string qxv = QxvFixture();
    EXPECT_FALSE(qxv.empty());
    return {Item(Fixture("a.mp4"), kKindDirectShow), Item(Fixture("b.avi"), kKindDirectShowAvi),
            Item(Fixture("c.wmv"), kKindWindowsMedia), Item(qxv, kKindQxv)};
  }
  // Runs an export to its end; false when it did not start.
  bool Run(std::shared_ptr<ExportInputs> in, const std::string& out, double startMark, double endMark) {
    if (StartEncodeCut(job, in, out, kExportQxv, startMark, endMark) != 1) return false;
    WaitExportThreads(job);
    return true;
  }
  int TempFiles() {
    int n = 0;
    for (const auto& e : std::filesystem::directory_iterator(scratch.path()))
      if (e.path().filename().string().rfind("QXVCutTmp", 0) == 0) ++n;
    return n;
  }

  // The four kinds of items exported from inside the first to inside the
  // last item on n segments, measured against the range and the sources.
  void CheckFourKinds(int n) {
    const auto items = FourKinds();
    const double start = 0.5, end = 7.5;  // inside the first and the last item
    settings.config2.qxvSplitOn = n > 1;
    settings.config2.qxvSplitCount = static_cast<uint8_t>(n);
    const std::string out = scratch.File("out" + std::to_string(n) + ".qxv");
    ASSERT_TRUE(Run(Inputs(items), out, start, end));
    EXPECT_EQ(job.busy.load(), 0);
    EXPECT_TRUE(host.messages.empty()) << host.messages[0];
    EXPECT_EQ(TempFiles(), 0) << "the parts are removed after the join";
    const Probe p = ProbeFile(out);
    EXPECT_EQ(p.tag, "QXV6");
    EXPECT_EQ(p.width, kW);
    EXPECT_EQ(p.height, kH);
    EXPECT_EQ(p.rate, "25/1");
    const int want = static_cast<int>(std::lround((end - start) * 25));
    EXPECT_NEAR(p.frames, want, n) << "one frame of slack per seam";
    EXPECT_EQ(p.audioCodec, "pcm_s16le");
    EXPECT_EQ(p.audioRate, 44100);
    EXPECT_EQ(p.audioChannels, 2);
    EXPECT_NEAR(p.audioSeconds, end - start, 0.05 * n);
    // A key frame every 30 frames; the engine adds its own where the
    // picture changes whole (the item seams).
    ASSERT_FALSE(p.keyFrames.empty());
    EXPECT_EQ(p.keyFrames[0], 0);
    for (size_t k = 1; k < p.keyFrames.size(); ++k) EXPECT_LE(p.keyFrames[k] - p.keyFrames[k - 1], 30);
    if (n == 1) {
      for (int k = 30; k < want; k += 30)
        EXPECT_NE(std::find(p.keyFrames.begin(), p.keyFrames.end(), k), p.keyFrames.end()) << k;
    }
    // Pictures at a few times are the sources' own (ffmpeg's frames).
    CMovieFile m;
    ASSERT_EQ(m.OpenRead(out.c_str(), 3), kMovieOpenOk);
    struct At {
      double outT;
      std::string source;
      double sourceT;
    } at[] = {{0.2, items[0].path, 0.7},
              {2.0, items[1].path, 0.5},
              {4.0, items[2].path, 0.5},
              {6.4, items[0].path, 0.9}};  // ffmpeg has no QXV decoder: the same picture of the MP4
    for (const At& a : at) {
      ASSERT_TRUE(m.Seek(a.outT));
      std::vector<uint8_t> ours(static_cast<size_t>(kW) * kH * 4);
      ASSERT_EQ(m.GetFrame(ours.data()), 1);
      const auto theirs = FfmpegFrame(a.source, a.sourceT, scratch.path());
      EXPECT_GT(Psnr(ours, theirs), 28.0) << "at " << a.outT << " from " << a.source;
    }
    m.Close();
  }

  CutterSettings settings;
  qxtest::ScratchDir scratch{"cutter-export"};
  Host host;
  ExportJob job{&host};
};

}  // namespace qx::cutter::exporttest
