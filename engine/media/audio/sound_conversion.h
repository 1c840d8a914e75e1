// A sound format conversion as the readers, writers and exports all run it:
// a low-pass filter below half the target rate when the rate falls, then
// CWave's rate, channel and width converter, with the work buffers kept
// between blocks.
#pragma once

#include <cstdint>
#include <vector>

class CWave;
struct FirFilter;
struct WaveConvertInfo;
struct WaveFormatEx;

namespace qx {

// The usual filter: 41 taps.
inline constexpr int kConversionHalfTaps = 20;

class SoundConversion {
 public:
  SoundConversion() = default;
  ~SoundConversion() { Free(); }
  SoundConversion(const SoundConversion&) = delete;
  SoundConversion& operator=(const SoundConversion&) = delete;

  // Frees what an earlier set-up built, then builds nothing when the source
  // has no channels or rate or already is the target; else the converter,
  // and the low-pass of 2 × halfTaps + 1 taps when rate < srcRate. False
  // when a needed part could not be built (nothing is left half built).
  bool Setup(CWave& wave, int32_t srcChannels, int32_t srcRate, int32_t srcBits, int32_t channels, int32_t rate,
             int32_t bits, int halfTaps = kConversionHalfTaps);
  bool Setup(CWave& wave, const WaveFormatEx* source, int32_t channels, int32_t rate, int32_t bits,
             int halfTaps = kConversionHalfTaps);
  void Free();
  bool Active() const { return converter != nullptr; }

  // The most bytes Run can make of bytes source bytes: ceil(frames / step)
  // + 1 frames, and one more for the frame the converter carries.
  size_t MaxOutputBytes(int32_t bytes) const;
  // Converts bytes of the source format (whole sample frames) into out,
  // grown as needed; returns the bytes made. Without a converter the bytes
  // are copied.
  int32_t Run(CWave& wave, const uint8_t* src, int32_t bytes, std::vector<uint8_t>& out);
  // As Run, into the class's own buffer: *out points at the result, valid
  // until the next call. Without a converter *out is src.
  int32_t Process(CWave& wave, const uint8_t* src, int32_t bytes, const uint8_t** out);

  FirFilter* filter = nullptr;
  WaveConvertInfo* converter = nullptr;
  int32_t sourceAlign = 0, targetAlign = 0;

 private:
  std::vector<uint8_t> filtered_, converted_;
};

}  // namespace qx
