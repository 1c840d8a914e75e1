// Measures of tones in sampled sound, worked out here and not by the
// engine's own transforms: the frequency of the strongest component in a
// band, read from a Hann-windowed spectrum between its bins to a thousandth
// of a hertz (so a few cents are resolved at any pitch the tests use), and
// the RMS level of a stretch.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace qxtest {

// The frequency in Hz of the strongest component between lowHz and highHz
// in x[from, from + count) sampled at `rate`: the Hann-windowed spectrum
// searched on a grid of a quarter of its resolution (rate / count), the
// highest point then refined. 0 when the span lies outside x or is empty.
double StrongestHz(const std::vector<double>& x, int rate, double lowHz, double highHz, size_t from, size_t count);

// hz against reference in cents (1200 a doubling).
double CentsOff(double hz, double reference);

// The RMS of x[from, from + count) (0 for a span outside x).
double RmsOf(const std::vector<double>& x, size_t from, size_t count);

// One channel of interleaved 16-bit samples as values.
std::vector<double> ChannelOf(const int16_t* samples, size_t frames, int channels, int channel);

// The sounds the speed tests play, 3 s each at 44.1 kHz: a 660 Hz tone and
// the chord C5 + E5 (equal temperament), as the arguments of sox's synth
// effect and the tones they hold.
struct TestSound {
  const char* name;
  const char* soxSynth;
  std::vector<double> tones;
};
const std::vector<TestSound>& SpeedTestSounds();

// The first channel of interleaved 16-bit frames at `rate`, away from its
// ends (the middle 3/5, at most 32768 frames): each of `tones` within 5
// cents, the RMS within 0.2 dB of sourceRms. The figures are printed after
// `what`.
void ExpectTonesKept(const int16_t* samples, size_t frames, int channels, const std::vector<double>& tones,
                     double sourceRms, const std::string& what, int rate = 44100);

}  // namespace qxtest
