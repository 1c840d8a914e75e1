/*
 * Turns the blocks of the mixed inputs into one stereo block. MixPass clears the mix, then takes
 * the inputs in order: ProcessInputBlock changes an input's samples in place and the result is
 * added to the mix. The functions keep no state of their own; the automatic gain's state travels
 * in PassInput, so the caller has to carry it from one pass to the next. The remaining functions
 * convert control values of 0 to 100 into factors, units and label text.
 */
#include "mixers/audio/core/mix_pass.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "engine/media/audio/auto_gain.h"

namespace qx::mixers {

namespace {

std::string Format(const char* format, double v) {
  char s[32];
  std::snprintf(s, sizeof s, format, v);
  return s;
}
std::string FormatInt(const char* format, int32_t v) {
  char s[32];
  std::snprintf(s, sizeof s, format, v);
  return s;
}

// Clamping comes before the cast because converting a double outside the range of int16_t is
// undefined.
int16_t Limit(double v) {
  return static_cast<int16_t>(std::clamp(v, -32767.0, 32767.0));
}

}  // namespace

// Decibels to an amplitude factor: 50 gives 0 dB and 1.0, 100 gives 18 dB and about 7.94, 0 gives
// -18 dB and about 0.126.
double VolumeGain(int32_t v) {
  return std::pow(10.0, ((2.0 * v - 100.0) * 18.0 / 100.0) / 20.0);
}

double PitchFactor(int32_t v) {
  return v >= 50 ? v / 50.0 : 0.5 + v / 100.0;
}

double EchoDelayMs(int32_t v) {
  return 4.0 * v;
}

double LowPassHz(int32_t v) {
  return 1000.0 + 30.0 * v;
}

std::string VolumeLabel(int32_t v) {
  return FormatInt("%ddB", (2 * v - 100) * 18 / 100);
}
std::string PitchLabel(int32_t v) {
  return FormatInt("%d%%", 2 * v - 100);
}
std::string EchoLabel(int32_t v) {
  return FormatInt("%d%%", v);
}
std::string LowPassLabel(int32_t v) {
  return Format("%2.1fkHz", static_cast<int32_t>(30 * v + 1000) / 1000.0);
}
std::string BalanceLabel(int32_t v) {
  return FormatInt("%d", 2 * v - 100);
}

int32_t ApplyAgc(int16_t* samples, int32_t count, int32_t state) {
  const double b = state / 100.0;
  const int32_t peak = GetPeakLevel(samples, count * 2, 16);
  // Silence keeps the state as it is (b x 100 in doubles could come out a
  // unit lower and let the gain creep down through quiet passages).
  if (peak == 0) return state;
  const double f = NextAutoGain(b, peak);
  for (int32_t i = 0; i < count; ++i) samples[i] = static_cast<int16_t>(static_cast<int32_t>(samples[i] * f));
  return static_cast<int32_t>(f * 100.0);
}

// Adding 0.5 rounds to the nearest step: a peak of 1638 still gives 0, 1639 gives 1.
int32_t MeterValue(int32_t peak) {
  const double percent = std::min(100.0, peak * 100.0 / 32767.0);
  return static_cast<int32_t>(percent * 10.0 / 100.0 + 0.5);
}

void MeterLevels(const int16_t* samples, int32_t count, int32_t* left, int32_t* right) {
  int32_t peak[2] = {0, 0};
  for (int32_t i = 0; i < count; ++i) peak[i & 1] = std::max(peak[i & 1], std::abs(int32_t{samples[i]}));
  *left = MeterValue(peak[0]);
  *right = MeterValue(peak[1]);
}

void ProcessInputBlock(PassInput* in) {
  const AudioMixerInput& r = in->record;
  int16_t* s = in->block;
  if (r.agcOn) in->agcState = ApplyAgc(s, kMixBlockSamples, in->agcState);
  const double g = r.volumeOn ? VolumeGain(r.volume) : 1.0;
  double factor[2] = {1.0, 1.0};
  if (r.balanceOn) {
    for (int32_t i = 0; i + 1 < kMixBlockSamples; i += 2) {
      const int32_t left = std::max<int32_t>(s[i], -32767), right = std::max<int32_t>(s[i + 1], -32767);
      s[i] = s[i + 1] = static_cast<int16_t>((left + right) / 2);
    }
    // At 25 the right factor is 0.5 and the left stays 1.0; at 50 both are 1.0, yet the block has
    // still become mono.
    if (r.balance < 50)
      factor[1] = 1.0 - (50 - r.balance) / 50.0;
    else
      factor[0] = 1.0 - (r.balance - 50) / 50.0;
  }
  for (int32_t i = 0; i < kMixBlockSamples; ++i) s[i] = Limit(std::trunc(s[i] * g * factor[i & 1]));
}

bool MixPass(std::vector<PassInput>& inputs, int16_t* mix, int32_t levels[6]) {
  std::memset(mix, 0, kMixBlockBytes);
  bool mixed = false;
  for (PassInput& in : inputs) {
    if (in.meterSource) MeterLevels(in.block, kMixBlockSamples, &levels[kMeterInLeft], &levels[kMeterInRight]);
    ProcessInputBlock(&in);
    if (in.meterSource) MeterLevels(in.block, kMixBlockSamples, &levels[kMeterOutLeft], &levels[kMeterOutRight]);
    // Limiting after each addition makes the order matter: 30000 + 10000 stops at 32767, and a
    // following -10000 leaves 22767, not 30000.
    for (int32_t i = 0; i < kMixBlockSamples; ++i) mix[i] = Limit(static_cast<double>(mix[i]) + in.block[i]);
    mixed = true;
  }
  if (mixed) MeterLevels(mix, kMixBlockSamples, &levels[kMeterMixLeft], &levels[kMeterMixRight]);
  return mixed;
}

}  // namespace qx::mixers
