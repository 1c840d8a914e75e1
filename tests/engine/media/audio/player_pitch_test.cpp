// The player's pitch shifter: its transform size by rate and speed, bins
// moved by the factor at the sample rate itself, and the same output for
// the same call (the thresholds' generator starts anew every call).
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "engine/media/audio/wave.h"
#include "engine/media/audio/wave_fft.h"

namespace {

std::vector<int16_t> ToneAtBin(double bin, int n, int frames) {
  std::vector<int16_t> s;
  for (int i = 0; i < frames; ++i) {
    const auto v = static_cast<int16_t>(std::lround(10000 * std::sin(2 * M_PI * bin * i / n)));
    s.push_back(v);
    s.push_back(v);
  }
  return s;
}

int StrongestBin(const std::vector<int16_t>& stereo, int order) {
  const int n = 1 << order;
  std::vector<double> re(n), im(n, 0.0);
  for (int i = 0; i < n; ++i) re[i] = stereo[2 * i];
  CWave w;
  w.Fft(re.data(), im.data(), order, -1);
  int best = 1;
  for (int k = 1; k < n / 2; ++k)
    if (std::hypot(re[k], im[k]) > std::hypot(re[best], im[best])) best = k;
  return best;
}

TEST(PlayerPitchShifter, SizeByRateAndSpeed) {
  CWave w;
  const struct {
    int rate;
    double speed;
    int n;
  } cases[] = {{44100, 1.0, 4096}, {44100, 2.0, 2048}, {8000, 0.5, 512}, {176400, 0.6, 16384}};
  for (const auto& c : cases) {
    PitchShifter* p = w.CreatePlayerPitchShifter(c.rate, 16, 1.0, c.speed);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->n, c.n) << c.rate << " " << c.speed;
    EXPECT_EQ(p->workingRate, c.rate);
    EXPECT_EQ(p->worker, nullptr);
    FreePitchShifter(p);
  }
  EXPECT_EQ(w.CreatePlayerPitchShifter(44100, 12, 1.0, 1.0), nullptr);
  EXPECT_EQ(w.CreatePlayerPitchShifter(44100, 16, 0.0, 1.0), nullptr);
  EXPECT_EQ(w.CreatePlayerPitchShifter(0, 16, 1.0, 1.0), nullptr);
}

TEST(PlayerPitchShifter, MovesATonesBinByTheFactor) {
  CWave w;
  PitchShifter* p = w.CreatePlayerPitchShifter(44100, 16, 0.5, 1.0);
  ASSERT_NE(p, nullptr);
  const std::vector<int16_t> in = ToneAtBin(100, 4096, 4096);
  std::vector<int16_t> out(in.size());
  ASSERT_EQ(w.ApplyPitchShift(p, in.data(), out.data(), static_cast<int>(in.size() * 2)),
            static_cast<int>(in.size() * 2));
  EXPECT_EQ(StrongestBin(out, 12), 50);
  // The same call again gives the same sound; in place too.
  std::vector<int16_t> again = in;
  w.ApplyPitchShift(p, again.data(), again.data(), static_cast<int>(again.size() * 2));
  EXPECT_EQ(again, out);
  FreePitchShifter(p);
  // Upwards: bin 100 x 1.5.
  p = w.CreatePlayerPitchShifter(44100, 16, 1.5, 1.0);
  w.ApplyPitchShift(p, in.data(), out.data(), static_cast<int>(in.size() * 2));
  EXPECT_EQ(StrongestBin(out, 12), 150);
  FreePitchShifter(p);
}

}  // namespace
