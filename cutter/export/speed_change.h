// Speed change of the exports' sound over a stream of reads: what comes out
// depends on the sound alone, never on how the readers happened to cut it
// into reads. Without pitch correction the sound is resampled linearly; with
// it, TempoStretch stretches it in time.
#pragma once

#include <cstdint>
#include <vector>

#include "engine/media/audio/tempo_stretch.h"

namespace qx::cutter {

// 16-bit PCM (1 or 2 channels) played `speed` times faster: destination frame
// i takes source position i x speed, interpolated between frames floor and
// floor + 1 (both clamped to the last source frame), truncated. One buffer
// on its own: the last frame is held past its end.
void ResampleLinear(double speed, int channels, const int16_t* source, int sourceBytes, int16_t* destination,
                    int destinationBytes);

class SpeedChange {
 public:
  // speed: input seconds per output second (0.1 .. 100); keepPitch: through
  // the stretch; 1 or 2 channels; 8-bit (unsigned) or 16-bit samples. False,
  // and inactive (the sound passes unchanged), at speed 1 or for anything
  // else.
  bool Init(double speed, bool keepPitch, int channels, int rate, int bits);
  bool Active() const { return channels_ > 0; }
  // Takes `bytes` of input (whole frames) and appends the output that is
  // ready. The output owed is all the input so far over the speed, rounded
  // down to the frame; a resampled frame whose following input frame has not
  // come yet waits for it.
  void Put(const uint8_t* in, int32_t bytes, std::vector<uint8_t>* out);
  // The input frames Put still needs before it has made `frames` more output
  // frames: resampled, the least; stretched, enough for the length owed to
  // cover them past the stretch's lag (so the input runs up to that lag
  // ahead of the output). 0 when inactive.
  int64_t InputFor(int64_t frames) const;
  // Appends the rest of what is owed (past the last input frame, that frame
  // held; the stretch takes silence) and starts again empty.
  void Flush(std::vector<uint8_t>* out);

 private:
  int64_t Owed() const { return OwedAfter(inFrames_); }
  int64_t OwedAfter(int64_t inFrames) const;
  // The resampled frames up to `upTo`, the input taken as ending with what
  // it holds when `atEnd`.
  void Emit(int64_t upTo, bool atEnd, std::vector<uint8_t>* out);
  void Reset();

  double speed_ = 1.0;
  int channels_ = 0, bits_ = 16;
  audio::TempoStretch stretch_;
  // The input still needed, from input frame inBase_; the input frames and
  // output frames so far (resampled or stretched).
  std::vector<uint8_t> in_;
  int64_t inBase_ = 0, inFrames_ = 0, emitted_ = 0;
};

}  // namespace qx::cutter
