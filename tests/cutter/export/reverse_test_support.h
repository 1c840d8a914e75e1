// What the reverse export tests share: QXV movies (PCM or QX-ADPCM sound)
// whose pictures carry their frame number as stripes and whose sound is
// 440 Hz left and 880 Hz right at 44.1 kHz, and what reads them back.
#pragma once

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <vector>

#include "cutter/export/qxv_export.h"
#include "cutter/export/reverse_export.h"
#include "engine/media/qxv/movie_file.h"
#include "tests/cutter/export/export_test_support.h"

namespace qx::cutter::reversetest {

using namespace exporttest;

inline constexpr int kSw = 320, kSh = 240;
inline constexpr int kRate = 44100;
inline constexpr int kChunkFrames = kRate / 25;  // the fixture's sound chunk: one frame's share

inline std::string Made(const std::string& name, const std::string& recipe) {
  return qxtest::MakeFixture("cutter-reverse", name, recipe);
}

// Bit k of the frame number is the stripe 40 k .. 40 k + 39 white.
inline std::string Recipe(const std::string& kind) {
  const std::string in =
      "ffmpeg -v error -nostdin -y -f lavfi -i color=black:size=320x240:rate=25:duration=2 "
      "-f lavfi -i \"aevalsrc='0.5*sin(2*PI*440*t)|0.5*sin(2*PI*880*t)':s=44100:d=2\" ";
  const std::string stripes = "-vf \"geq=lum='255*gt(bitand(N\\,pow(2\\,floor(X/40)))\\,0)':cb=128:cr=128";
  if (kind == "raw") return in + "-map 0:v " + stripes + ",vflip\" -pix_fmt bgra -f rawvideo \"$OUT\"";
  if (kind == "wav") return in + "-map 1:a -c:a pcm_s16le -f wav \"$OUT\"";
  return in + "-map 1:a -f s16le \"$OUT\"";
}

// The stripes and the tones as a QXV movie written by the engine, with PCM
// or QX-ADPCM sound.
inline std::string StripeQxv(bool adpcm) {
  static std::mutex m;
  std::lock_guard<std::mutex> lock(m);
  const std::string path = qxtest::BuildDir() + "/fixtures/cutter-reverse-" + (adpcm ? "adpcm" : "pcm") + ".qxv";
  if (std::filesystem::exists(path)) return path;
  return WriteQxvFixture(path, Made("s.raw", Recipe("raw")), Made("s.pcm", Recipe("pcm")), kSw, kSh, kRate,
                         adpcm ? 1 : 0);
}

inline std::vector<int16_t> ReadPcm(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::vector<char> bytes((std::istreambuf_iterator<char>(f)), {});
  std::vector<int16_t> s(bytes.size() / 2);
  std::memcpy(s.data(), bytes.data(), s.size() * 2);
  return s;
}

// The number a picture's stripes give: rows bottom-up, the middle row, bit
// k read at x = 40 k + 20 (green).
inline int Stripes(const uint8_t* px, int w, int h) {
  int n = 0;
  for (int bit = 0; bit < 8 && 40 * bit + 20 < w; ++bit)
    n |= (px[(static_cast<size_t>(h / 2) * w + 40 * bit + 20) * 4 + 1] > 128) << bit;
  return n;
}

// The numbers the stripes of each picture of a QXV movie give.
inline std::vector<int> FrameNumbers(const std::string& path) {
  std::vector<int> numbers;
  CMovieFile m;
  if (m.OpenRead(path.c_str(), 0) != kMovieOpenOk) return numbers;
  const int v = m.FindVideoStream();
  const int count = m.GetChunkCount(v);
  std::vector<uint8_t> px(static_cast<size_t>(m.Width()) * m.Height() * 4);
  for (int i = 0; i < count; ++i) {
    m.SetVideoIndex(i);
    if (m.GetFrame(px.data()) != 1) break;
    numbers.push_back(Stripes(px.data(), m.Width(), m.Height()));
  }
  m.Close();
  return numbers;
}

// Zero crossings of one channel of stereo samples, per second.
inline double Crossings(const std::vector<int16_t>& s, int channel) {
  int n = 0;
  for (size_t i = 2 + channel; i < s.size(); i += 2)
    if ((s[i - 2] < 0) != (s[i] < 0)) ++n;
  return n / (static_cast<double>(s.size()) / 2 / kRate);
}

class ReverseExport : public ExportFixture {
 protected:
  CutItemInfo Clip(const std::string& path) {
    CutItemInfo i = Item(path, kKindQxv);
    i.width = kSw;
    i.height = kSh;
    return i;
  }
  bool Reverse(std::shared_ptr<ExportInputs> in, const std::string& out, int type, double start, double end) {
    if (StartReverseExport(job, std::move(in), out, type, start, end) != 1) return false;
    WaitExportThreads(job);
    std::lock_guard<std::mutex> lock(host.m);
    EXPECT_TRUE(host.messages.empty()) << host.messages[0];
    EXPECT_EQ(job.busy.load(), 0);
    return true;
  }
};
}  // namespace qx::cutter::reversetest
