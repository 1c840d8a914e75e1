// The audio mixer's arithmetic: the values' meanings and labels, the
// automatic gain, the meter values, and one pass of the mix over blocks of
// 44100 Hz 16-bit stereo (4096 frames) and the inputs' records. Plain
// functions, used by the mixing thread and measured by the tests.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/mixer_settings/audio_mixer_settings.h"

namespace qx::mixers {

inline constexpr int32_t kMixBlockBytes = 16384;
inline constexpr int32_t kMixBlockSamples = kMixBlockBytes / 2;
inline constexpr int32_t kMixRate = 44100;
// An input's ring and the monitor's: one second of sound.
inline constexpr int32_t kMixRingBytes = 176400;
// The automatic gain's state (gain x 100) of an input added to the mix.
inline constexpr int32_t kAgcStartState = 1000;

// Volume v: (2 v - 100) x 18 / 100 dB; balance shown as 2 v - 100; pitch
// the factor v / 50 from 50 up, 0.5 + v / 100 below; echo 4 v ms; low-pass
// 1000 + 30 v Hz.
double VolumeGain(int32_t v);
double PitchFactor(int32_t v);
double EchoDelayMs(int32_t v);
double LowPassHz(int32_t v);
std::string VolumeLabel(int32_t v);   // "%ddB"
std::string PitchLabel(int32_t v);    // "%d%%" of 2 v - 100
std::string EchoLabel(int32_t v);     // "%d%%"
std::string LowPassLabel(int32_t v);  // "%2.1fkHz"
std::string BalanceLabel(int32_t v);  // "%d" of 2 v - 100

// The automatic gain on a block of samples: the gain b = state / 100 rises
// by 10 % a block up to 10 and falls at once to what keeps the peak within
// range; a silent block keeps it. Returns the new state (gain x 100).
int32_t ApplyAgc(int16_t* samples, int32_t count, int32_t state);

// A peak 0..32768 as a meter value 0..10.
int32_t MeterValue(int32_t peak);
// The meter values of the left (even) and right (odd) samples.
void MeterLevels(const int16_t* samples, int32_t count, int32_t* left, int32_t* right);

// The six meter values: the meter source before and after its processing,
// and the mix, left and right each.
enum MeterIndex { kMeterInLeft, kMeterInRight, kMeterOutLeft, kMeterOutRight, kMeterMixLeft, kMeterMixRight };

// One mixed input of a pass: its block (kMixBlockSamples samples, read from
// its ring, silence for a short read), processed in place.
struct PassInput {
  int16_t* block = nullptr;
  AudioMixerInput record{};
  int32_t agcState = kAgcStartState;  // updated by the pass
  bool meterSource = false;
};

// Processes one input's block: automatic gain (when on), volume, balance
// (the block made mono first), each sample limited to -32767..32767.
void ProcessInputBlock(PassInput* input);

// One pass: every input's block processed and added into mix (cleared
// first), each sum limited to -32767..32767. The meter source's levels are
// taken before and after its processing; the mix levels when at least one
// input was mixed (then true). levels[6] keeps what a pass does not set.
bool MixPass(std::vector<PassInput>& inputs, int16_t* mix, int32_t levels[6]);

}  // namespace qx::mixers
