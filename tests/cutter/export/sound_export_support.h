// What the sound-only export tests share: small movies of 2 s at 44.1 kHz
// stereo (a chirp in an MP4 read by the media reader, another chirp in a QXV
// movie read by the engine, tones in AVI files with PCM sound read by the
// system reader), the run of one export to its end, and measurements of the
// output by ffmpeg, ffprobe and sox.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "cutter/export/audio_export.h"
#include "cutter/export/audio_output.h"
#include "tests/cutter/export/track_export_support.h"

namespace qx::cutter::soundtest {

using namespace exporttest;

inline constexpr const char* kChirpA = "0.4*sin(2*PI*(200+300*t)*t)|0.4*sin(2*PI*(250+300*t)*t)";
inline constexpr const char* kChirpB = "0.4*sin(2*PI*(900-200*t)*t)|0.3*sin(2*PI*(700-150*t)*t)";

inline std::string SoundRecipe(const std::string& expr, const std::string& out) {
  const std::string in =
      "ffmpeg -v error -nostdin -y -f lavfi -i color=gray:size=160x120:rate=25:duration=2 "
      "-f lavfi -i \"aevalsrc='" +
      expr + "':s=44100:d=2\" ";
  if (out == "mp4") return in + "-c:v libx264 -pix_fmt yuv420p -g 10 -c:a aac -b:a 256k -shortest -f mp4 \"$OUT\"";
  if (out == "avi") return in + "-c:v mjpeg -q:v 5 -pix_fmt yuvj420p -c:a pcm_s16le -shortest -f avi \"$OUT\"";
  if (out == "raw") return in + "-map 0:v -vf vflip -pix_fmt bgra -f rawvideo \"$OUT\"";
  return in + "-map 1:a -f s16le -ac 2 \"$OUT\"";  // pcm
}

inline std::string SoundFixture(const std::string& name, const std::string& recipe) {
  return qxtest::MakeFixture("cutter-sound", name, recipe);
}

// The chirp B as a QXV movie written by the engine.
inline std::string ChirpQxv() {
  static std::mutex m;
  std::lock_guard<std::mutex> lock(m);
  const std::string path = qxtest::BuildDir() + "/fixtures/cutter-sound-b.qxv";
  if (std::filesystem::exists(path)) return path;
  return WriteQxvFixture(path, SoundFixture("b.raw", SoundRecipe(kChirpB, "raw")),
                         SoundFixture("b.pcm", SoundRecipe(kChirpB, "pcm")), 160, 120, 44100);
}
inline std::string ChirpMp4() {
  return SoundFixture("a.mp4", SoundRecipe(kChirpA, "mp4"));
}
// A 1 kHz tone at half scale, PCM sound.
inline std::string ToneAvi() {
  return SoundFixture("tone.avi", SoundRecipe("0.5*sin(2*PI*1000*t)|0.5*sin(2*PI*1000*t)", "avi"));
}
// A quiet 1 kHz tone for the first second, a quiet 16 kHz one for the next.
inline std::string EqualizerAvi() {
  return SoundFixture(
      "eq.avi", SoundRecipe("0.05*sin(2*PI*if(lt(t,1),1000,16000)*t)|0.05*sin(2*PI*if(lt(t,1),1000,16000)*t)", "avi"));
}

inline CutItemInfo SoundClip(const std::string& path, int kind) {
  CutItemInfo i = Item(path, kind);
  i.width = 160;
  i.height = 120;
  return i;
}

// sox's rough frequency of a file's first channel.
inline double RoughFrequency(const std::string& path) {
  std::string out;
  qxtest::RunCommand("sox '" + path + "' -n remix 1 stat 2>&1", &out);
  const size_t p = out.find("Rough   frequency:");
  return p == std::string::npos ? 0 : std::atof(out.c_str() + p + 18);
}

// soxi's length of a file in seconds.
inline double SoxiSeconds(const std::string& path) {
  std::string out;
  qxtest::RunCommand("soxi -D '" + path + "'", &out);
  return std::atof(out.c_str());
}

// The sample peak (dBFS) and the integrated loudness (LUFS) of a file as
// ffmpeg's ebur128 measures them.
struct Ebur {
  double peak = -1000, integrated = -1000;
};
inline Ebur MeasureEbur(const std::string& path) {
  std::string out;
  qxtest::RunCommand("ffmpeg -nostdin -nostats -hide_banner -i '" + path + "' -af ebur128=peak=sample -f null - 2>&1",
                     &out);
  Ebur e;
  std::istringstream lines(out);
  std::string line;
  while (std::getline(lines, line)) {
    const size_t i = line.find("I:"), p = line.find("Peak:");
    if (i != std::string::npos) e.integrated = std::atof(line.c_str() + i + 2);
    if (p != std::string::npos) e.peak = std::atof(line.c_str() + p + 5);
  }
  return e;
}
inline double SamplePeakDb(const std::string& path) {
  return MeasureEbur(path).peak;
}

// The largest difference of a stretch of stereo frames (from, count).
inline int WorstSampleDiff(const std::vector<int16_t>& a, size_t aFrom, const std::vector<int16_t>& b, size_t bFrom,
                           size_t count) {
  int worst = 0;
  for (size_t i = 0; i < count * 2; ++i) {
    if (2 * aFrom + i >= a.size() || 2 * bFrom + i >= b.size()) return 1 << 20;
    worst = std::max(worst, std::abs(a[2 * aFrom + i] - b[2 * bFrom + i]));
  }
  return worst;
}

class SoundExport : public TrackExport {
 protected:
  void SetUp() override {
    TrackExport::SetUp();
    settings.config.wavRate = 44100;
    settings.config.wavChannels = 2;
    settings.config.wavBits = 16;
    settings.config.wavNormalize = 0;
    settings.config.wavAutoLevel = 0;
  }
  // Runs the sound export of kind to its end; false when it did not start.
  bool RunSound(std::shared_ptr<ExportInputs> in, const std::string& out, int kind, double startMark, double endMark) {
    if (StartAudioExport(job, std::move(in), out, kind, startMark, endMark) != 1) return false;
    WaitExportThreads(job);
    return true;
  }
  // A and B, 2 s each: the MP4's chirp through the media reader, the QXV
  // movie's through the engine.
  std::shared_ptr<ExportInputs> TwoItems() {
    const std::string qxv = ChirpQxv();
    EXPECT_FALSE(qxv.empty());
    return Inputs({SoundClip(ChirpMp4(), kKindMediaFoundation), SoundClip(qxv, kKindQxv)});
  }
  std::vector<int16_t> Pcm(const std::string& path, const std::string& name) {
    return DecodedPcm(path, scratch.File(name + ".pcm"));
  }
};

}  // namespace qx::cutter::soundtest
