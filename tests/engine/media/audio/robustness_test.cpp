// Arbitrary bytes through the QX-ADPCM block decoder and the converter: the
// first bytes choose the channel counts, widths and rates, the rest is the
// block or the PCM. Neither may read or write outside its buffers (the
// sanitizer builds check the reads; guard bytes check the writes).
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "engine/media/audio/qx_adpcm.h"
#include "engine/media/audio/wave.h"

namespace {

void DecodeAndConvert(const uint8_t* data, size_t size) {
  if (size < 4) return;
  const int channels = 1 + (data[0] & 1);
  const uint8_t* body = data + 4;
  const int bytes = static_cast<int>(size - 4);

  std::vector<uint8_t> pcm(static_cast<size_t>(bytes) * 4 + 1, 0xA5);
  QxAdpcmState state;
  const int got = QxAdpcmDecodeBlock(&state, body, bytes, channels, pcm.data());
  ASSERT_EQ(got, bytes >= 4 * channels ? (bytes - 4 * channels) * 4 : 0);
  ASSERT_EQ(pcm.back(), 0xA5);

  static const int kBits[4] = {8, 16, 24, 32};
  // Odd rates on both sides; a very low output rate (large step), but no
  // tiny input rate, whose output would need gigabytes.
  static const int kInRates[8] = {8000, 11025, 22050, 44100, 48000, 96000, 7350, 192000};
  static const int kOutRates[8] = {8000, 11025, 22050, 44100, 48000, 96000, 7, 192000};
  WaveConvertInfo* info =
      CreateWaveConvertInfo(1 + (data[1] & 1), kInRates[data[1] >> 1 & 7], kBits[data[1] >> 4 & 3], 1 + (data[2] & 1),
                            kOutRates[data[2] >> 1 & 7], kBits[data[2] >> 4 & 3]);
  ASSERT_NE(info, nullptr);
  const int inFrame = info->inputChannels * info->inputBits / 8;
  const int outFrame = (info->outputChannels == 1 ? 1 : 2) * info->outputBits / 8;
  // Room for ceil(n / step) + 1 frames per block, two blocks, and a guard.
  const double frames = static_cast<double>(bytes / inFrame) / info->step + 4;
  std::vector<uint8_t> out(static_cast<size_t>(frames) * outFrame + 1, 0x5A);
  CWave wave;
  const int first = bytes / 2;
  int total = wave.Convert(info, body, out.data(), first);
  total += wave.Convert(info, body + first, out.data() + total, bytes - first);
  ASSERT_GE(total, 0);
  ASSERT_LT(static_cast<size_t>(total), out.size());
  ASSERT_EQ(out.back(), 0x5A);
  FreeWaveConvertInfo(info);
}

TEST(Robustness, ArbitraryBlocksAndPcmStayInBounds) {
  std::mt19937 rng(77);
  const size_t sizes[] = {0, 3, 4, 5, 7, 8, 9, 12, 13, 100, 601, 4104, 9000};
  for (int round = 0; round < 40; ++round) {
    for (size_t size : sizes) {
      std::vector<uint8_t> data(size);
      for (auto& b : data) b = static_cast<uint8_t>(rng());
      SCOPED_TRACE(testing::Message() << "round " << round << " size " << size);
      DecodeAndConvert(data.data(), data.size());
      if (HasFatalFailure()) return;
    }
  }
}

}  // namespace
