// Peak level and gain of interleaved PCM blocks: the automatic gain control
// that the recorder and the players run block by block, and a fixed gain.
#pragma once

#include <cstdint>

// The gain the automatic control carries from block to block. Each owner
// sets its start value.
struct AutoGainState {
  double factor = 1.0;
};

// The largest sample magnitude of a block: 16-bit |s| (32768 for -32768);
// 8-bit |b - 128| x 256. 0 for other widths or no bytes.
int32_t GetPeakLevel(const void* pcm, int32_t bytes, int32_t bits);

// Multiplies every sample by factor: 16-bit truncated toward zero and held
// to -32767..32767; 8-bit as (b - 128) x factor held to -127..127, plus 128.
// Other widths are left alone.
void ApplyGainFactor(void* pcm, int32_t bytes, int32_t bits, double factor);

// The automatic gain: with p = GetPeakLevel > 0 and k = 32767 / p, a factor
// below k rises by at most 10 % (and never above k or 10); a factor at or
// above k falls to k at once. A silent block leaves the factor. Then the
// block is multiplied by the factor.
void ApplyAutoGain(AutoGainState* state, void* pcm, int32_t bytes, int32_t bits);
// The automatic gain's step alone: the factor after a block whose peak
// magnitude is peak (0: silence, the factor stays).
double NextAutoGain(double factor, int32_t peak);
