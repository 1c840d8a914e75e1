// Brings PCM of more than 16 bits or more than two channels to the 16-bit
// mono or stereo the view's sound thread plays: widths through
// CWave::Convert, many channels through the readers' fixed down-mix.
// Narrower sound passes unchanged.
#pragma once

#include <cstdint>
#include <vector>

#include "engine/media/audio/wave.h"
#include "engine/queue/media_format.h"

namespace qx::player {

class SoundNarrower {
 public:
  // Whether sound of the format is narrowed.
  static bool Needed(const WaveFormatEx& in);
  // The format delivered for sound of the format (the tag kept).
  static WaveFormatEx Delivered(const WaveFormatEx& in);

  explicit SoundNarrower(const WaveFormatEx& in);
  ~SoundNarrower();
  SoundNarrower(const SoundNarrower&) = delete;
  SoundNarrower& operator=(const SoundNarrower&) = delete;

  // The whole sample frames of bytes, narrowed when needed; *out gets the
  // bytes to deliver (the input itself when nothing changes).
  const uint8_t* Apply(const uint8_t* data, int64_t bytes, int64_t* out);

 private:
  WaveFormatEx in_;
  bool needed_;
  CWave wave_;
  WaveConvertInfo* widths_ = nullptr;
  std::vector<uint8_t> buffer_;
};

}  // namespace qx::player
