// Records of the frequency-domain processing of CWave: the pitch shifter
// (single-thread, or two worker threads for slow speeds) and the overlap-add
// equaliser.
#pragma once

#include <cstdint>

struct FirFilter;
struct WaveConvertInfo;
struct PitchShiftWorker;

// Made by CWave::CreatePitchShifter, freed by FreePitchShifter.
struct PitchShifter {
  int32_t oversampling;  // 2: the shift runs at twice the sample rate
  int32_t channels;
  int32_t workingRate;  // 2 x sample rate
  int32_t bits;
  double factor;  // bin j moves to floor(j x factor + 0.5)
  int32_t n;      // FFT size, 2^order
  int32_t order;
  double* work[4];           // single-thread path: input and output spectra (re, im, re, im)
  PitchShiftWorker* worker;  // two-thread path, else null
  WaveConvertInfo* up;       // rate -> 2 x rate
  WaveConvertInfo* down;     // 2 x rate -> rate
  FirFilter* lowPass;        // 41 taps at the sample rate / 2, for the working rate
};
// Stops and joins the worker threads (if any) before anything is freed.
void FreePitchShifter(PitchShifter* shifter);

// Made by CWave::CreateEqualizer, freed by FreeEqualizer. The owner sets the
// dB curve (zero at creation) with CWave::AddEqualizerBand and then fills the
// linear curve: for k < N/2, 10^(dB[k] x 0.05) / N; linear[N - k] = linear[k]
// for 0 < k < N/2; linear[N/2] = 0.
struct FftEqualizer {
  int32_t channels;
  int32_t rate;
  int32_t bits;
  int32_t n;  // FFT size: 2^max(FftOrderForRate(rate) - 2, 7)
  int32_t order;
  double masterGain;  // 10^(booster dB x 0.05)
  double* newest;     // N/2: the newest half block
  double* older[2];   // per channel: the half block before the previous one
  double* old[2];     // per channel: the previous half block
  double* work[8];    // frames before and after filtering (re, im)
  double* curveDb;    // N
  double* linear;     // N, filled by the owner
  double* window;     // sin(pi k / N)
};
void FreeEqualizer(FftEqualizer* equalizer);
