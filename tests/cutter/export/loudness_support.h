// What the loudness tests share: a tone QXV movie (and the same sound as
// WAV, MP4 and WMV) whose middle is quieter than its ends, ffmpeg's ebur128
// measurements and the peak of an output's sound.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "cutter/export/loudness.h"
#include "engine/media/audio/auto_gain.h"
#include "tests/cutter/export/track_export_support.h"

namespace qx::cutter::loudnesstest {

using namespace exporttest;

// 4 s of a 440 Hz tone at -3 dBFS with -12 dBFS from 1 s to 3 s, stereo
// 48 kHz, under a small picture.
inline constexpr int kTw = 160, kTh = 120;
inline constexpr const char* kToneSound =
    "\"aevalsrc='if(between(t,1,3),0.2512,0.7079)*sin(2*PI*440*t)|if(between(t,1,3),0.2512,0.7079)*sin(2*PI*440*t)'"
    ":s=48000:d=4\"";

inline std::string ToneFixture(const std::string& name) {
  const std::string f = "ffmpeg -v error -nostdin -y ";
  const std::string pic = "-f lavfi -i testsrc2=size=160x120:rate=25:duration=4 ";
  std::string recipe;
  if (name == "tone.wav") recipe = f + "-f lavfi -i " + kToneSound + " -c:a pcm_s16le -f wav \"$OUT\"";
  if (name == "tone.pcm") recipe = f + "-f lavfi -i " + kToneSound + " -f s16le \"$OUT\"";
  if (name == "tone.raw") recipe = f + pic + "-vf vflip -pix_fmt bgra -f rawvideo \"$OUT\"";
  if (name == "tone.mp4")
    recipe =
        f + pic + "-f lavfi -i " + kToneSound + " -c:v libx264 -pix_fmt yuv420p -c:a aac -b:a 256k -f mp4 \"$OUT\"";
  if (name == "tone.wmv")
    recipe = f + pic + "-f lavfi -i " + kToneSound + " -c:v wmv2 -c:a wmav2 -b:a 192k -f asf \"$OUT\"";
  return qxtest::MakeFixture("cutter-loudness", name, recipe);
}

inline std::string ToneQxv() {
  static std::mutex m;
  std::lock_guard<std::mutex> lock(m);
  const std::string path = qxtest::BuildDir() + "/fixtures/cutter-loudness-tone.qxv";
  if (std::filesystem::exists(path)) return path;
  return WriteQxvFixture(path, ToneFixture("tone.raw"), ToneFixture("tone.pcm"), kTw, kTh, 48000);
}

inline CutItemInfo ToneItem(const std::string& path, int kind) {
  CutItemInfo i = Item(path, kind);
  i.sourceEnd = i.sourceLength = 4.0;
  i.width = kTw;
  i.height = kTh;
  return i;
}

// ffmpeg's ebur128 of [from, from + length) of a file: sample peak (dBFS)
// and integrated loudness (LUFS).
struct Loudness {
  double peak = 0, integrated = 0;
};
inline Loudness Ebur128(const std::string& path, double from = -1, double length = -1) {
  std::string cut;
  if (from >= 0) cut = "-ss " + std::to_string(from) + " -t " + std::to_string(length) + " ";
  std::string out;
  qxtest::RunCommand(
      "ffmpeg -nostdin -nostats -hide_banner " + cut + "-i '" + path + "' -vn -af ebur128=peak=sample -f null - 2>&1",
      &out);
  Loudness l;
  std::istringstream lines(out);
  std::string line;
  while (std::getline(lines, line)) {
    const size_t i = line.find("I:"), p = line.find("Peak:");
    if (i != std::string::npos) l.integrated = std::atof(line.c_str() + i + 2);
    if (p != std::string::npos) l.peak = std::atof(line.c_str() + p + 5);
  }
  return l;
}

inline double Db(int32_t peak) {
  return 20 * std::log10(peak / 32768.0);
}

class LoudnessExport : public TrackExport {
 protected:
  int32_t Scan(const std::shared_ptr<ExportInputs>& in, double start, double end) {
    ExportJob scanJob(&host);
    return ScanLoudness(scanJob, *in, start, end);
  }
};

// The peak of an output's sound as ffmpeg decodes it.
inline int32_t OutputPeak(const std::string& path, const std::string& scratch) {
  const std::vector<int16_t> pcm = DecodedPcm(path, scratch + "/peak.raw");
  return pcm.empty() ? -1 : GetPeakLevel(pcm.data(), static_cast<int32_t>(pcm.size() * 2), 16);
}

}  // namespace qx::cutter::loudnesstest
