/*
 * Produces a predictable recording for the live tests: numbered pictures and a stereo tone of 440
 * and 550 Hz. Create must come before Append, and the running frame and sample counts let repeated
 * Append calls continue seamlessly.
 */
#include "tests/player/sources/live_support.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "engine/media/audio/qx_adpcm.h"
#include "tests/engine/media/qxv/qxv_test_util.h"

namespace playertest {

bool LiveRecording::Create(const std::string& path) {
  if (partLimit) writer.Writer().SetPartSizeLimit(partLimit);
  return writer.Writer().CreateQxv(path.c_str(), w, h, codec, 90, audioRate, 2, 16, qxAdpcm, 0, synchronous, fps) == 1;
}

void LiveRecording::Append(int n) {
  const int block = audioRate > 0 ? QxAdpcmBlockSamples(audioRate) : 0;
  for (int j = 0; j < n; ++j, ++written) {
    const int i = written;
    const bool repeat = std::find(repeats.begin(), repeats.end(), i) != repeats.end();
    const bool key = i == 0 || std::find(keys.begin(), keys.end(), i) != keys.end();
    std::vector<uint8_t> picture = qxvtest::MoviePicture(i, w, h);
    writer.Writer().WriteVideoFrame(repeat ? nullptr : picture.data(), key ? 1 : 0);
    // Sound goes out in whole blocks until it reaches the frame's end. At 44,100 Hz and 10 fps,
    // frame 0 needs 4,410 samples; the last block may overshoot, and the next frame then writes
    // less.
    while (block > 0 && samples < int64_t(double(i + 1) / fps * audioRate)) {
      std::vector<uint8_t> chunk(size_t(block) * 4);
      for (int k = 0; k < block; ++k) {
        const double t = double(samples + k) / audioRate;
        for (int c = 0; c < 2; ++c) {
          const auto s = int16_t(std::sin(2 * 3.14159265 * (440 + 110 * c) * t) * 12000);
          std::memcpy(&chunk[size_t(k) * 4 + 2 * c], &s, 2);
        }
      }
      writer.Writer().WriteAudio(chunk.data(), int(chunk.size()));
      pcm.insert(pcm.end(), chunk.begin(), chunk.end());
      samples += block;
    }
  }
}

}  // namespace playertest
