// The compressors of the AVI writer and the helpers around them: binding
// one of the suite's compressors (engine/media/av/compressors.h, the one list
// of friendly names that stored settings use) by name, its quality and
// key-frame settings, and the output formats an audio compressor offers with
// the choice among them.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/media/av/compressors.h"

using AviCodecKind = CompressorKind;

// An output format of an audio compressor, in the fields of a wave format.
struct AviMediaType {
  uint16_t formatTag = 1;
  uint16_t channels = 2;
  uint32_t samplesPerSec = 44100;
  uint32_t avgBytesPerSec = 176400;
  uint16_t blockAlign = 4;
  uint16_t bitsPerSample = 16;
};

// A bound compressor. The caller owns it.
struct AviCompressor {
  AviCodecKind kind = AviCodecKind::kVideo;
  std::string name;         // the friendly name it was bound by
  std::string encoder;      // the FFmpeg encoder
  int32_t tableIndex = -1;  // its entry in the compressor list
  // Video: quality 0..1 (negative: the encoder's default) and key-frame
  // spacing in frames (0: the encoder's default).
  double quality = -1;
  int32_t keyFrameRate = 0;
  // The codec's own configuration block as the caller keeps it. It has no
  // meaning here and is carried unchanged.
  std::vector<uint8_t> state;
  // Audio: the output format set with SetOutputFormat (none: the default).
  bool formatSet = false;
  AviMediaType format{};
};

// The compressor list, in its order.
int32_t CountAviCompressors(AviCodecKind kind);
const char* AviCompressorName(AviCodecKind kind, int32_t index);

// The compressor of that friendly name (whole, case sensitive), or null
// (also when this FFmpeg build lacks its encoder).
std::unique_ptr<AviCompressor> BindCompressorByName(AviCodecKind kind, const char* name);

// Quality 0..1 and key-frame spacing for a video compressor: 1 when the
// compressor takes them, 0 otherwise (lossless and uncompressed video,
// sound, null).
int32_t SetCompressorQuality(AviCompressor* compressor, double quality, int32_t keyFrameRate);

// Output formats of an audio compressor (0 for video compressors or null).
int32_t CountOutputMediaTypes(const AviCompressor* compressor);
// Stores at most capacity new formats in array (free them with
// FreeMediaType); returns the count, with array[0] = null when none.
int32_t GetOutputMediaTypes(const AviCompressor* compressor, AviMediaType** array, int32_t capacity);
void FreeMediaType(AviMediaType* type);
void FreeMediaTypeArray(int32_t count, AviMediaType** array);
// The offered format with exactly that rate, channels, bits and bytes per
// second (the caller frees it), or null.
AviMediaType* FindAudioMediaType(const AviCompressor* compressor, int32_t rate, int32_t channels, int32_t bits,
                                 int32_t bytesPerSecond);
// Makes the compressor write that format: 1 when it is one of its own, 0
// otherwise (nothing changes).
int32_t SetOutputFormat(AviCompressor* compressor, const AviMediaType* type);
