// Sound chunks of a movie being read: PCM as stored, or one self-contained
// QX-ADPCM block per chunk, and their peak levels.
#pragma once

#include <cstdint>

// PCM bytes a chunk of `size` bytes gives (QX-ADPCM: four per code byte
// after the block header); -1 for a QX-ADPCM chunk of other than 1 or 2
// channels.
int64_t AudioChunkPcmBytes(uint32_t size, bool qxAdpcm, int32_t channels);
// The PCM of a chunk into pcm (AudioChunkPcmBytes bytes of room); the PCM
// bytes, or -1.
int64_t AudioChunkToPcm(const uint8_t* chunk, uint32_t size, bool qxAdpcm, int32_t channels, uint8_t* pcm);
// Peak levels in percent of 8-bit (|s - 128| x 100 / 128) or 16-bit
// (|s| x 100 / 32768) PCM: mono gives both the same, stereo the first
// sample of each pair to left and the second to right. Other widths give 0.
void PcmPeakLevels(const uint8_t* pcm, int64_t bytes, int32_t bits, int32_t channels, int32_t* left, int32_t* right);
