// Helpers of the sound tests: tones made by sox and read back, a small WAV
// reader for the files sox writes and ours, and level measurements.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace audiotest {

struct Pcm {
  int channels = 0;
  int rate = 0;
  int bits = 0;
  std::vector<uint8_t> data;  // interleaved samples as stored
  int Frames() const { return bits && channels ? static_cast<int>(data.size()) / (channels * bits / 8) : 0; }
};

// Reads a RIFF WAVE file with a PCM or extensible PCM format chunk.
bool ReadWav(const std::string& path, Pcm* out);

// Makes a sound with `sox -n <file> synth <synth>` at the given format and
// reads it back; an empty Pcm when sox fails.
Pcm SoxSynth(const std::string& folder, int rate, int channels, int bits, const std::string& synth);

// Sample values (8-bit as byte - 128) of one channel, or of all interleaved
// when channel is -1.
std::vector<double> Samples(const Pcm& pcm, int channel = -1);

// Bytes of the given samples in a width (8-bit stored + 128).
std::vector<uint8_t> ToBytes(const std::vector<int64_t>& values, int bits);

// Amplitude of the frequency component hz in x (sample rate rate), by
// correlation over the whole span: a full-scale sine of amplitude A gives A.
double ToneAmplitude(const std::vector<double>& x, int rate, double hz, size_t from = 0, size_t count = 0);

double Db(double ratio);

// The frequency of the strongest component between lowHz and highHz, on a
// grid of stepHz.
double PeakFrequency(const std::vector<double>& x, int rate, double lowHz, double highHz, double stepHz);

}  // namespace audiotest
