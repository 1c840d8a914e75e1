// The level of an export's sound: the loudness scan that finds the peak of
// the marked range before a normalising export writes anything, the gain and
// automatic level applied to every output block, and the conversion from a
// reader's sound format to another (the scan's, or an output's).
#pragma once

#include <cstdint>
#include <vector>

#include "cutter/export/export_job.h"

class CWave;
struct FirFilter;
struct WaveConvertInfo;
struct WaveFormatEx;

namespace qx::cutter {

struct ExportInputs;

// The scan's format: 44.1 kHz, 2 channels, 16 bits.
inline constexpr int32_t kScanRate = 44100;
inline constexpr int32_t kScanChannels = 2;
inline constexpr int32_t kScanBits = 16;
// Blocks the equaliser works on during the scan (4096 stereo 16-bit frames).
inline constexpr int32_t kScanEqualizerBlockBytes = 32768;
inline constexpr const char* kScanCaption = "音量確認中";

// A sound format conversion: a low-pass filter at half the target rate when
// the rate falls (41 taps), then the rate, channel and width converter.
struct AudioConversion {
  AudioConversion() = default;
  ~AudioConversion() { Free(); }
  AudioConversion(const AudioConversion&) = delete;
  AudioConversion& operator=(const AudioConversion&) = delete;

  // Frees the previous filter and converter; builds nothing without a
  // source format (channels or rate 0) or when rate, channels and bits are
  // all the target's. False when a needed part could not be built.
  bool Setup(CWave& wave, const WaveFormatEx* source, int32_t rate, int32_t channels, int32_t bits);
  void Free();
  bool Active() const { return converter != nullptr; }
  // Converts bytes of the source format (whole sample frames) into out,
  // grown as needed; returns the bytes made. Without a converter the bytes
  // are copied.
  int32_t Run(CWave& wave, const uint8_t* src, int32_t bytes, std::vector<uint8_t>& out);

  FirFilter* filter = nullptr;
  WaveConvertInfo* converter = nullptr;
  int32_t sourceAlign = 0, targetAlign = 0;

 private:
  std::vector<uint8_t> filtered_;
};

// One output block's level processing, in place: with normalise on and a
// peak above 0 every sample is multiplied by 32767 / peak; with automatic
// level on the block's factor follows its peak (up by at most 10 % a block,
// never above 10, down at once; the factor carries over in *factor). Samples
// are held to their range: 16-bit -32767..32767, 8-bit 0..255.
void ApplyGainAndAutoLevel(bool normalize, bool autoLevel, int32_t bits, void* samples, int32_t bytes, int32_t peak,
                           double* factor);

// The peak (0..32768) of the sound of the list times [start, end) as an
// export writes it: each item's sound through its reader's sound-only path
// (a transition's cross-faded sound; in audio track mode the mix of the
// tracks) converted to the scan format, equalised when the equaliser is on.
// Reports the percent scanned through the job; stops at an abort. A reader
// that cannot be opened adds nothing.
int32_t ScanLoudness(ExportJob& job, const ExportInputs& in, double start, double end);

}  // namespace qx::cutter
