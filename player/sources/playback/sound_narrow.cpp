/*
 * Turns blocks of PCM into 16-bit sound of at most two channels. The constructor picks the route
 * once from the input format, and Apply then follows it for each block, writing into a buffer the
 * object owns.
 */
#include "player/sources/playback/sound_narrow.h"

#include <algorithm>

#include "engine/media/av/reader_common.h"

namespace qx::player {

bool SoundNarrower::Needed(const WaveFormatEx& in) {
  return in.nChannels > 2 || in.wBitsPerSample > 16;
}

WaveFormatEx SoundNarrower::Delivered(const WaveFormatEx& in) {
  if (!Needed(in)) return in;
  WaveFormatEx out =
      qx::av::PcmWaveFormat(std::min<int32_t>(in.nChannels, 2), static_cast<int32_t>(in.nSamplesPerSec), 16);
  out.wFormatTag = in.wFormatTag;
  return out;
}

SoundNarrower::SoundNarrower(const WaveFormatEx& in) : in_(in), needed_(Needed(in)) {
  if (needed_ && in.nChannels <= 2)
    widths_ = CreateWaveConvertInfo(in.nChannels, static_cast<int>(in.nSamplesPerSec), in.wBitsPerSample, in.nChannels,
                                    static_cast<int>(in.nSamplesPerSec), 16);
}

SoundNarrower::~SoundNarrower() {
  FreeWaveConvertInfo(widths_);
}

// The pointer returned is either data itself or buffer_, which the next call overwrites, so use
// the result before calling again.
const uint8_t* SoundNarrower::Apply(const uint8_t* data, int64_t bytes, int64_t* out) {
  const int32_t frameBytes = in_.nChannels * in_.wBitsPerSample / 8;
  if (!needed_ || frameBytes <= 0) {
    *out = bytes;
    return data;
  }
  // A trailing part frame is dropped: 1000 bytes of 24-bit stereo are 166 frames of 6 bytes, and 4
  // bytes are left out.
  const int64_t frames = bytes / frameBytes;
  buffer_.resize(static_cast<size_t>(frames) * 4 + 16);
  if (widths_) {
    *out = std::max(0, wave_.Convert(widths_, data, buffer_.data(), static_cast<int>(frames * frameBytes)));
  } else if (in_.wBitsPerSample >= 16) {
    *out = qx::av::MixDownTo16(data, static_cast<int32_t>(frames), in_.nChannels, in_.wBitsPerSample,
                               qx::av::EffectiveChannelMask(0, in_.nChannels), 2, buffer_.data());
  } else {
    *out = 0;  // 8-bit sound of many channels: no down-mix takes it
  }
  return buffer_.data();
}

}  // namespace qx::player
