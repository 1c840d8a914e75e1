// Records of the sample-by-sample processors of CWave: the windowed-sinc FIR
// filter, the modulated delay line (echo, chorus, flanger), pseudo-stereo and
// per-channel gain. Each record keeps the state of one stream, so a stream
// processed block by block has no seams; a seek or a new stream takes new
// records.
#pragma once

#include <cstdint>

// Made by CWave::CreateFirFilter, freed by FreeFirFilter.
struct FirFilter {
  int32_t taps;          // 2 x half length + 1
  double* coefficients;  // taps values (symmetric)
  // Per channel, 2 x taps values: each sample is stored at p and p + taps so
  // that the newest taps lie contiguous (band-stop reads it with both sets).
  double* history[2];
  double* secondCoefficients;  // band-stop only: the high-pass half; null otherwise
  int32_t position;            // circular write index, 0..taps-1
  int32_t rate;                // Hz the filter was designed for
  int32_t channels;            // 1 or 2
  int32_t bits;                // 8, 16, 24, 32
};
void FreeFirFilter(FirFilter* filter);

// The caller's description of a delay effect, read by CWave::SetupDelayEffect.
struct DelayEffectParams {
  double delay;            // ms
  double extraDelay;       // ms added for the second channel
  double feedback;         // percent, above -100
  double wet;              // percent, 0..100 (the dry share is 100 - wet)
  int32_t lfoShape[2];     // 0 cosine, 1 triangle, 2 rising saw, 3 falling saw
  double lfoDepth[2];      // ms; 0 = off
  double lfoFrequency[2];  // Hz; SetupDelayEffect replaces 0 by 0.0001 here
};

// A delay effect's state. The caller fills rate, channels and bits (the other
// fields zero, as a value-initialised record has them);
// CWave::SetupDelayEffect completes it and ReleaseDelayEffect frees its arrays.
struct DelayEffect {
  int32_t length = 0;    // delay-line length in samples per channel
  double* line[2] = {};  // per channel
  int32_t writePosition = 0;
  int32_t rate = 0, channels = 0, bits = 0;
  double baseDelay = 0;    // samples
  double secondExtra = 0;  // samples
  int32_t lfoShape[2] = {};
  double lfoDepth[2] = {};                // samples
  double lfoPeriod[2] = {};               // samples per LFO cycle
  int32_t lfoPhase[2] = {};               // 0..period-1
  double* lfoTable[2] = {};               // 4096 entries each
  double feedback = 0, wet = 0, dry = 1;  // fractions
};
void ReleaseDelayEffect(DelayEffect* effect);

// Pseudo-stereo state: a 10 ms delay line. Made by CreatePseudoStereo (a
// zeroed line of rate x 10 / 1000 samples), freed by FreePseudoStereo.
struct PseudoStereo {
  int32_t* line;
  int32_t index;
  int32_t length;
  int32_t rate;
  int32_t channels;  // of the input
  int32_t bits;
};
PseudoStereo* CreatePseudoStereo(int rate, int channels, int bits);
void FreePseudoStereo(PseudoStereo* state);

// Per-channel gain in 1/256 units (256 = unchanged).
struct GainSettings {
  int32_t channels;
  int32_t rate;  // not read
  int32_t bits;
  int32_t leftGain;
  int32_t rightGain;
};
