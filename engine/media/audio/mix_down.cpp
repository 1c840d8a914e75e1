#include "engine/media/audio/mix_down.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

#include "engine/media/audio/pcm_sample.h"

namespace qx::audio {

uint32_t EffectiveChannelMask(uint32_t mask, int32_t channels) {
  const int named = std::popcount(mask & ((1u << kSpeakerPositions) - 1));
  return named < channels ? 0xFFFFFFFFu : mask;
}

namespace {

// Position of the low-frequency channel, which the down-mix leaves out.
constexpr int kLowFrequencyPosition = 3;

// One sample on the 16-bit scale with 8 bits of fraction.
template <int Bits, bool Float>
inline int64_t Sample(const uint8_t* p) {
  if constexpr (Float) {
    float f;
    std::memcpy(&f, p, 4);
    // A float sample past full scale (or not a number) is held to it.
    constexpr double kLimit = 32768.0 * 256.0 * 4.0;
    const double v = static_cast<double>(f) * (32768.0 * 256.0);
    if (!(v > -kLimit)) return v != v ? 0 : static_cast<int64_t>(-kLimit);
    return v < kLimit ? static_cast<int64_t>(std::lrint(v)) : static_cast<int64_t>(kLimit);
  } else {
    return pcm::Read<Bits>(p) * int64_t{256} >> (Bits - 16);
  }
}

template <int Bits, bool Float>
void Mix(const uint8_t* src, int32_t frames, int32_t channels, uint32_t mask, int32_t outChannels, uint8_t* dst) {
  constexpr int kBytes = Bits / 8;
  // The gains of the channels, in frame order, from the positions they
  // feed; each output is divided by the sum of its gains, so that sound at
  // full scale in every channel stays within full scale.
  int32_t gainLeft[kSpeakerPositions] = {}, gainRight[kSpeakerPositions] = {};
  int64_t sumLeft = 0, sumRight = 0;
  int32_t used = 0;
  for (int p = 0; p < kSpeakerPositions && used < channels; ++p) {
    if (!(mask & (1u << p))) continue;
    if (p != kLowFrequencyPosition || channels == 1) {
      gainLeft[used] = kMixGainLeft[p];
      gainRight[used] = kMixGainRight[p];
    }
    sumLeft += gainLeft[used];
    sumRight += gainRight[used];
    ++used;
  }
  if (outChannels == 1) {  // both sides in one
    for (int32_t c = 0; c < used; ++c) gainLeft[c] += gainRight[c];
    sumLeft += sumRight;
  }
  sumLeft = std::max<int64_t>(sumLeft, 1);
  sumRight = std::max<int64_t>(sumRight, 1);
  for (int32_t f = 0; f < frames; ++f) {
    const uint8_t* in = src + static_cast<size_t>(f) * channels * kBytes;
    uint8_t* out = dst + static_cast<size_t>(f) * outChannels * 2;
    int64_t left = 0, right = 0;
    for (int32_t c = 0; c < used; ++c) {
      const int64_t v = Sample<Bits, Float>(in + c * kBytes);
      left += v * gainLeft[c];
      right += v * gainRight[c];
    }
    pcm::Write<16>(out, pcm::Saturate<16>(left / sumLeft / 256));
    if (outChannels == 2) pcm::Write<16>(out + 2, pcm::Saturate<16>(right / sumRight / 256));
  }
}

}  // namespace

int32_t MixDownTo16(const uint8_t* source, int32_t frames, int32_t channels, int32_t bits, uint32_t mask,
                    int32_t outChannels, uint8_t* dst, bool isFloat) {
  if (frames <= 0 || channels <= 0 || (outChannels != 1 && outChannels != 2)) return 0;
  mask = EffectiveChannelMask(mask, channels);
  if (isFloat) {
    if (bits != 32) return 0;
    Mix<32, true>(source, frames, channels, mask, outChannels, dst);
    return frames * outChannels * 2;
  }
  switch (bits) {
    case 16: Mix<16, false>(source, frames, channels, mask, outChannels, dst); break;
    case 24: Mix<24, false>(source, frames, channels, mask, outChannels, dst); break;
    case 32: Mix<32, false>(source, frames, channels, mask, outChannels, dst); break;
    default: return 0;
  }
  return frames * outChannels * 2;
}

}  // namespace qx::audio
