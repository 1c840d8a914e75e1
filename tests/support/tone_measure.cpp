/*
 * Measures pitch and level by direct summation and checks them against expected tones. StrongestHz
 * calls WindowedMagnitude for one trial frequency at a time, first over a grid and then in a
 * narrowing bracket. ExpectTonesKept takes one channel through ChannelOf, then feeds the same
 * middle span to StrongestHz and RmsOf.
 */
#include "tests/support/tone_measure.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdio>

namespace qxtest {

namespace {

// |sum of w[i] x[i] e^(-2 pi i f i / rate)| over the span, w the Hann window.
double WindowedMagnitude(const std::vector<double>& x, const std::vector<double>& window, int rate, double hz,
                         size_t from) {
  // Turning by a fixed step costs one complex multiplication a sample instead of a sine and a
  // cosine. The caller must keep from + window.size() within x.
  const std::complex<double> step = std::polar(1.0, -2 * M_PI * hz / rate);
  std::complex<double> turn = 1.0, sum = 0.0;
  for (size_t i = 0; i < window.size(); ++i) {
    sum += window[i] * x[from + i] * turn;
    turn *= step;
    // The rotation keeps its length over long spans.
    if ((i & 1023) == 1023) turn /= std::abs(turn);
  }
  return std::abs(sum);
}

}  // namespace

double StrongestHz(const std::vector<double>& x, int rate, double lowHz, double highHz, size_t from, size_t count) {
  if (count < 2 || from + count > x.size() || rate <= 0 || highHz <= lowHz) return 0;
  std::vector<double> window(count);
  for (size_t i = 0; i < count; ++i) window[i] = 0.5 - 0.5 * std::cos(2 * M_PI * static_cast<double>(i) / count);
  // For 32768 samples at 44100 Hz this is about 0.34 Hz.
  const double grid = static_cast<double>(rate) / static_cast<double>(count) / 4;
  // Starting below zero lets the first level win, so silence has a defined start at lowHz.
  double best = lowHz, bestLevel = -1;
  for (double f = lowHz; f <= highHz; f += grid) {
    const double level = WindowedMagnitude(x, window, rate, f, from);
    if (level > bestLevel) {
      bestLevel = level;
      best = f;
    }
  }
  // Within a grid step of the highest point the main lobe rises to the
  // peak and falls: a golden-section search finds it.
  const double g = (std::sqrt(5.0) - 1) / 2;
  // The bracket may reach one grid step beyond the band, and so may the result.
  double a = best - grid, b = best + grid;
  double c = b - g * (b - a), d = a + g * (b - a);
  double fc = WindowedMagnitude(x, window, rate, c, from), fd = WindowedMagnitude(x, window, rate, d, from);
  // The golden ratio makes one inner point of the old bracket an inner point of the new, so a
  // round needs one new magnitude.
  while (b - a > 1e-3) {
    if (fc > fd) {
      b = d;
      d = c;
      fd = fc;
      c = b - g * (b - a);
      fc = WindowedMagnitude(x, window, rate, c, from);
    } else {
      a = c;
      c = d;
      fc = fd;
      d = a + g * (b - a);
      fd = WindowedMagnitude(x, window, rate, d, from);
    }
  }
  return (a + b) / 2;
}

double CentsOff(double hz, double reference) {
  // Both must be positive; 660 against 658 Hz is about 5.3 cents.
  return 1200 * std::log2(hz / reference);
}

double RmsOf(const std::vector<double>& x, size_t from, size_t count) {
  if (count == 0 || from + count > x.size()) return 0;
  double sum = 0;
  for (size_t i = from; i < from + count; ++i) sum += x[i] * x[i];
  return std::sqrt(sum / static_cast<double>(count));
}

std::vector<double> ChannelOf(const int16_t* samples, size_t frames, int channels, int channel) {
  std::vector<double> out(frames);
  // Not scaled to 1, so sourceRms must also be in 16-bit sample units.
  for (size_t i = 0; i < frames; ++i) out[i] = samples[i * static_cast<size_t>(channels) + channel];
  return out;
}

const std::vector<TestSound>& SpeedTestSounds() {
  static const std::vector<TestSound> sounds = {
      {"tone660", "synth 3 sine 660 vol 0.5", {660}},
      {"chord", "synth 3 sine 523.25 synth 3 sine mix 659.26 vol 0.6", {523.25, 659.26}}};
  return sounds;
}

void ExpectTonesKept(const int16_t* samples, size_t frames, int channels, const std::vector<double>& tones,
                     double sourceRms, const std::string& what, int rate) {
  const std::vector<double> first = ChannelOf(samples, frames, channels, 0);
  // Three seconds at 44100 Hz are 132300 frames: 3/5 would be 79380, so the cap gives 32768,
  // starting at 49766.
  const size_t count = std::min<size_t>(32768, frames * 3 / 5), from = (frames - count) / 2;
  for (const double hz : tones) {
    // 3 % is about 51 cents, narrow enough to keep the chord's two tones in separate bands.
    const double peak = StrongestHz(first, rate, hz * 0.97, hz * 1.03, from, count);
    EXPECT_NEAR(CentsOff(peak, hz), 0, 5) << what << ": " << peak << " Hz for " << hz;
    std::printf("%s: %.3f Hz for %.2f (%+.2f cents)\n", what.c_str(), peak, hz, CentsOff(peak, hz));
  }
  // An amplitude ratio, hence 20; the 0.2 dB allowed is about 2.3 %.
  const double db = 20 * std::log10(RmsOf(first, from, count) / sourceRms);
  EXPECT_NEAR(db, 0, 0.2) << what;
  std::printf("%s: level %+.3f dB, %zu frames\n", what.c_str(), db, frames);
}

}  // namespace qxtest
