// The level of an export's sound: the loudness scan that finds the peak of
// the marked range before a normalising export writes anything, the gain and
// automatic level applied to every output block, and the conversion from a
// reader's sound format to another (the scan's, or an output's).
#pragma once

#include <cstdint>
#include <vector>

#include "cutter/export/export_job.h"
#include "engine/media/audio/sound_conversion.h"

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

// A sound format conversion (the engine's, 41-tap low-pass).
using AudioConversion = ::qx::SoundConversion;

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
