/*
 * Answers questions about two constant tables, one for video and one for sound, by position or by
 * exact name. CountCompressors sets the range that GetCompressor accepts, and FindCompressor walks
 * that same range, so a row added to a table is picked up without other changes here. Only
 * HasCompressorEncoder asks FFmpeg; the rest works on constants.
 */
#include "engine/media/av/compressors.h"

#include <cstring>
#include <iterator>

extern "C" {
#include <libavcodec/avcodec.h>
}

namespace {

const CompressorEntry kVideo[] = {
    {"Uncompressed RGB", "rawvideo", false},
    {"MJPEG Compressor", "mjpeg", true, 0.75, 15},
    {"MPEG-4 Video Compressor", "mpeg4", true, 0.75, 15},
    {"HuffYUV Lossless Compressor", "huffyuv", false},
    {"FFV1 Lossless Compressor", "ffv1", false},
    {"H.264 Video Compressor", "libx264", true, 0.75, 15},
};

const CompressorEntry kAudio[] = {
    {"PCM", "pcm_s16le", false},
    {"ADPCM Compressor", "adpcm_ms", false},
    {"MPEG Layer-3 Compressor", "libmp3lame", false},
};

}  // namespace

int32_t CountCompressors(CompressorKind kind) {
  return kind == CompressorKind::kVideo ? static_cast<int32_t>(std::size(kVideo))
                                        : static_cast<int32_t>(std::size(kAudio));
}

const CompressorEntry* GetCompressor(CompressorKind kind, int32_t index) {
  // Checked against the count of the same kind: index 3 is valid for video (6 entries) but gives
  // null for sound (3).
  if (index < 0 || index >= CountCompressors(kind)) return nullptr;
  return kind == CompressorKind::kVideo ? &kVideo[index] : &kAudio[index];
}

int32_t FindCompressor(CompressorKind kind, const char* name) {
  if (!name) return -1;
  for (int32_t i = 0; i < CountCompressors(kind); ++i)
    if (std::strcmp(GetCompressor(kind, i)->name, name) == 0) return i;
  return -1;
}

bool IsNoVideoCompressor(const char* name) {
  return name && std::strcmp(name, kNoVideoCompressorName) == 0;
}

bool HasCompressorEncoder(const CompressorEntry& entry) {
  return avcodec_find_encoder_by_name(entry.encoder) != nullptr;
}
