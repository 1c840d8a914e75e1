// What the audio track tests share: sound fixtures made by sox and ffmpeg,
// a mixer drained into memory as fast as it mixes, and raw PCM files read
// back.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "cutter/export/audio_track_mixer.h"
#include "engine/queue/que.h"
#include "tests/support/hang_bound.h"
#include "tests/support/test_support.h"

namespace qx::cutter::tracktest {

// A sound file made once by sox, synthesised at its own rate and channels:
// format "<rate> <channels> <bits>", then the `synth` arguments.
inline std::string SoxFixture(const std::string& name, const std::string& format, const std::string& synth) {
  int rate = 0, channels = 0, bits = 0;
  if (std::sscanf(format.c_str(), "%d %d %d", &rate, &channels, &bits) != 3) return {};
  return qxtest::MakeFixture("cutter-tracks", name,
                             "sox -D -r " + std::to_string(rate) + " -c " + std::to_string(channels) + " -n -b " +
                                 std::to_string(bits) + " -t wav \"$OUT\" synth " + synth);
}

// Two tracks of 44.1 kHz stereo 16-bit sound: a 3.5 s chord (440 Hz left,
// 660 Hz right) and a 2.5 s 1 kHz tone, both at 0.4 of full scale.
inline std::string ChordWav() {
  return SoxFixture("chord.wav", "44100 2 16", "3.5 sine 440 sine 660 vol 0.4");
}
inline std::string ToneWav() {
  return SoxFixture("tone.wav", "44100 2 16", "2.5 sine 1000 vol 0.4");
}

inline std::vector<int16_t> ReadS16(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::vector<char> bytes((std::istreambuf_iterator<char>(f)), {});
  std::vector<int16_t> s(bytes.size() / 2);
  if (!s.empty()) std::memcpy(s.data(), bytes.data(), s.size() * 2);
  return s;
}

// The sox mix the issue measures against: the first file at volume 100 and
// the second, padded to `padFrames` sample frames, at volume 50, as 16-bit
// stereo at 44.1 kHz without dither.
inline std::vector<int16_t> SoxMix(const std::string& a, const std::string& b, int64_t padFrames,
                                   const std::string& scratch) {
  const std::string padded = scratch + "/padded.wav", out = scratch + "/ref.raw";
  qxtest::RunCommand("sox -D '" + b + "' '" + padded + "' pad " + std::to_string(padFrames) + "s");
  qxtest::RunCommand("sox -D -m -v 1 '" + a + "' -v 0.5 '" + padded + "' -r 44100 -c 2 -t raw -e signed -b 16 '" + out +
                     "'");
  return ReadS16(out);
}

// The first output block boundary at or after t at 44.1 kHz stereo 16-bit
// (8192 sample frames a block).
inline int64_t FirstBlockFrameAtOrAfter(double t) {
  const int64_t block = 8192;
  const int64_t f = static_cast<int64_t>(std::ceil(t * 44100 / block - 1e-9));
  return f * block;
}

// Everything the mixer gives from its position until it stops for good,
// taken as fast as it comes.
inline std::vector<uint8_t> DrainMixer(CAudioTrackMixer& m, int rate, int channels, int bits) {
  CRingBuffer ring;
  ring.Allocate(1 << 20);
  ring.Reset();
  m.SetOutputRing(&ring);
  m.Start(rate, channels, bits);
  std::vector<uint8_t> out, buf(1 << 16);
  const bool finished = qxtest::WaitUntil([&] {
    const double end = m.Position();  // read before the ring: the last block is in it by then
    const int32_t n = ring.ReadAvailable(buf.data(), static_cast<int32_t>(buf.size()), 20);
    if (n > 0) out.insert(out.end(), buf.begin(), buf.begin() + n);
    return n == 0 && end >= m.TotalLength() - kMixTailSeconds && ring.GetUsed() == 0;
  });
  EXPECT_TRUE(finished);
  m.Stop();
  m.SetOutputRing(nullptr);
  return out;
}

inline std::vector<int16_t> AsS16(const std::vector<uint8_t>& bytes) {
  std::vector<int16_t> s(bytes.size() / 2);
  if (!s.empty()) std::memcpy(s.data(), bytes.data(), s.size() * 2);
  return s;
}

// The largest difference of the first count samples of a and b (both hold
// them), and in *at the sample frame (of stereo sound) where it first is.
inline int WorstDifference(const std::vector<int16_t>& a, const std::vector<int16_t>& b, size_t count, size_t* at) {
  int worst = 0;
  *at = 0;
  for (size_t i = 0; i < count; ++i)
    if (std::abs(a[i] - b[i]) > worst) worst = std::abs(a[i] - b[i]), *at = i / 2;
  return worst;
}

// Root mean square of samples [from, to) (every channel).
inline double Rms(const std::vector<int16_t>& s, size_t from, size_t to) {
  double sum = 0;
  to = std::min(to, s.size());
  if (to <= from) return 0;
  for (size_t i = from; i < to; ++i) sum += double(s[i]) * s[i];
  return std::sqrt(sum / double(to - from));
}

}  // namespace qx::cutter::tracktest
