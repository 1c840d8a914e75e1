/*
 * Turns a movie's stored sound chunks into PCM and measures peaks, keeping no state between calls;
 * AudioChunkToPcm takes its size and channel checks from AudioChunkPcmBytes.
 */
#include "engine/media/qxv/movie_audio.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "engine/media/audio/qx_adpcm.h"

int64_t AudioChunkPcmBytes(uint32_t size, bool qxAdpcm, int32_t channels) {
  if (!qxAdpcm) return size;
  if (channels < 1 || channels > 2) return -1;
  // A stereo chunk of 1032 bytes has an 8-byte header, so 1024 code bytes give 4096; a chunk no
  // longer than its header gives 0.
  return size <= uint32_t(4 * channels) ? 0 : (int64_t(size) - 4 * channels) * 4;
}

int64_t AudioChunkToPcm(const uint8_t* chunk, uint32_t size, bool qxAdpcm, int32_t channels, uint8_t* pcm) {
  const int64_t bytes = AudioChunkPcmBytes(size, qxAdpcm, channels);
  if (bytes <= 0) return bytes;
  if (!qxAdpcm) {
    memcpy(pcm, chunk, size);
    return size;
  }
  // One block decodes on its own: its header holds the coder state.
  if (size > uint32_t(INT32_MAX)) return -1;
  QxAdpcmState state = kQxAdpcmInitialState;
  return QxAdpcmDecodeBlock(&state, chunk, int32_t(size), channels, pcm);
}

void PcmPeakLevels(const uint8_t* pcm, int64_t bytes, int32_t bits, int32_t channels, int32_t* left, int32_t* right) {
  const bool stereo = channels == 2;
  int32_t peak[2] = {0, 0};
  // Stays 1 for other widths, so the division below is defined and gives 0.
  int32_t full = 1;
  if (bits == 8) {
    full = 128;
    for (int64_t i = 0; i < bytes; ++i) {
      int32_t& p = peak[stereo ? i & 1 : 0];
      p = std::max(p, std::abs(int32_t(pcm[i]) - 128));
    }
  } else if (bits == 16) {
    full = 32768;
    // An odd last byte is left out.
    for (int64_t i = 0; i + 1 < bytes; i += 2) {
      int16_t s;
      memcpy(&s, pcm + i, 2);
      int32_t& p = peak[stereo ? (i / 2) & 1 : 0];
      // Widened before abs, so -32768 becomes 32768 and gives exactly 100, while 32767 gives 99.
      p = std::max(p, std::abs(int32_t(s)));
    }
  }
  *left = peak[0] * 100 / full;
  *right = (stereo ? peak[1] : peak[0]) * 100 / full;
}
