// MixStages: one input's processing stages, pitch, echo and low-pass, each
// for 44100 Hz 16-bit stereo, run in that order over a block. One thread
// uses it at a time (the owner keeps a lock around it).
#pragma once

#include <cstdint>
#include <vector>

#include "engine/media/audio/wave.h"

struct DelayEffect;
struct PitchShifter;
struct FirFilter;

namespace qx::mixers {

enum class MixStage { kPitch, kEcho, kLowPass };
inline constexpr int kMixStages = 3;

class MixStages {
 public:
  MixStages();
  ~MixStages();
  MixStages(const MixStages&) = delete;
  MixStages& operator=(const MixStages&) = delete;

  // A new stage for value v (0..100) in place of the old one: the pitch
  // shifter of 4096 points with factor v / 50 (0.5 + v / 100 below 50); a
  // delay of 4 v ms with 50 % feedback, wet and dry; a 201-tap low-pass at
  // 1000 + 30 v Hz.
  void Make(MixStage stage, int32_t v);
  void Drop(MixStage stage);
  bool Has(MixStage stage) const;

  // Runs the stages switched on (made first when missing) over one block;
  // the result lies in the stages' own buffer, valid until the next call.
  const uint8_t* Run(const uint8_t* block, int32_t bytes, const bool on[kMixStages], const int32_t value[kMixStages]);

 private:
  CWave wave_;
  PitchShifter* pitch_ = nullptr;
  DelayEffect* echo_ = nullptr;
  FirFilter* lowPass_ = nullptr;
  std::vector<uint8_t> scratch_[2];
};

}  // namespace qx::mixers
