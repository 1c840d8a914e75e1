// The suite's compressors: a fixed list of FFmpeg encoders under stable
// friendly names. Stored settings keep the names, so a name never changes
// and never follows FFmpeg's own descriptions; the list order is the order
// in which settings pages and the device listing show them. The AVI writer
// binds its compressors from this list and nothing else.
//
// Video: "Uncompressed RGB" (rawvideo), "MJPEG Compressor" (mjpeg), "MPEG-4
// Video Compressor" (mpeg4), "HuffYUV Lossless Compressor" (huffyuv), "FFV1
// Lossless Compressor" (ffv1), "H.264 Video Compressor" (libx264). Sound:
// "PCM" (pcm_s16le; the name the programs' settings store by default),
// "ADPCM Compressor" (adpcm_ms), "MPEG Layer-3 Compressor" (libmp3lame).
#pragma once

#include <cstdint>

enum class CompressorKind : int32_t { kVideo = 0, kAudio = 1 };

struct CompressorEntry {
  const char* name;     // the friendly name
  const char* encoder;  // the FFmpeg encoder
  bool takesQuality;    // video: a quality and a key-frame spacing apply
  // Video entries that take them: the quality (0..1) and key-frame spacing
  // (frames) a settings page starts from when the entry is chosen.
  double defaultQuality = 0;
  int32_t defaultKeyFrameRate = 0;
};

// The fixed list, whether or not this FFmpeg build has each encoder.
int32_t CountCompressors(CompressorKind kind);
// Entry `index` of the list, or null past its end.
const CompressorEntry* GetCompressor(CompressorKind kind, int32_t index);
// The video choice that stands before the compressors in the settings
// pages' lists: no compressor, the pictures stored as they are (as
// "Uncompressed RGB"). Settings store it as it is shown.
inline constexpr char kNoVideoCompressorName[] = "無圧縮";
// True for that choice.
bool IsNoVideoCompressor(const char* name);
// Index of the entry whose friendly name equals `name` (whole string, case
// sensitive), or -1.
int32_t FindCompressor(CompressorKind kind, const char* name);
// True when this FFmpeg build has the entry's encoder. A settings page lists
// the entries that have one.
bool HasCompressorEncoder(const CompressorEntry& entry);
