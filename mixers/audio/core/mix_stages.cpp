/*
 * Passes one input's sound through up to three effects, each built when first needed and then kept
 * from block to block. Run moves the data between two scratch buffers, while Make and Drop own the
 * effect objects. Nothing here locks, so a stage must not be replaced while Run is using it.
 */
#include "mixers/audio/core/mix_stages.h"

#include <cstring>

#include "engine/media/audio/wave_effects.h"
#include "engine/media/audio/wave_fft.h"
#include "mixers/audio/core/mix_pass.h"

namespace qx::mixers {

MixStages::MixStages() = default;

MixStages::~MixStages() {
  for (MixStage s : {MixStage::kPitch, MixStage::kEcho, MixStage::kLowPass}) Drop(s);
}

void MixStages::Make(MixStage stage, int32_t v) {
  Drop(stage);
  switch (stage) {
    case MixStage::kPitch: pitch_ = wave_.CreatePitchShifter(2, kMixRate, 16, PitchFactor(v), 1.0); break;
    case MixStage::kEcho: {
      auto* e = new DelayEffect{};
      e->rate = kMixRate;
      e->channels = 2;
      e->bits = 16;
      DelayEffectParams p{};
      p.delay = EchoDelayMs(v);
      p.feedback = 50;
      p.wet = 50;
      wave_.SetupDelayEffect(e, &p);
      echo_ = e;
      break;
    }
    case MixStage::kLowPass: lowPass_ = wave_.CreateFirFilter(2, kMixRate, 16, LowPassHz(v), 0, 100); break;
  }
}

void MixStages::Drop(MixStage stage) {
  switch (stage) {
    case MixStage::kPitch:
      FreePitchShifter(pitch_);
      pitch_ = nullptr;
      break;
    case MixStage::kEcho:
      // The struct came from new in Make, so its contents are released first and then the struct
      // itself.
      if (echo_) {
        ReleaseDelayEffect(echo_);
        delete echo_;
      }
      echo_ = nullptr;
      break;
    case MixStage::kLowPass:
      FreeFirFilter(lowPass_);
      lowPass_ = nullptr;
      break;
  }
}

bool MixStages::Has(MixStage stage) const {
  return stage == MixStage::kPitch  ? pitch_ != nullptr
         : stage == MixStage::kEcho ? echo_ != nullptr
                                    : lowPass_ != nullptr;
}

const uint8_t* MixStages::Run(const uint8_t* block, int32_t bytes, const bool on[kMixStages],
                              const int32_t value[kMixStages]) {
  // The buffers only grow, so blocks of a steady size allocate just once.
  for (std::vector<uint8_t>& s : scratch_)
    if (s.size() < size_t(bytes)) s.resize(size_t(bytes));
  std::memcpy(scratch_[0].data(), block, size_t(bytes));
  int cur = 0;
  for (MixStage s : {MixStage::kPitch, MixStage::kEcho, MixStage::kLowPass}) {
    const int k = static_cast<int>(s);
    if (!on[k]) continue;
    // The value counts only when the stage is built here; a later change reaches an existing stage
    // only through Make.
    if (!Has(s)) Make(s, value[k]);
    const uint8_t* src = scratch_[cur].data();
    uint8_t* dst = scratch_[1 - cur].data();
    int done = 0;
    if (s == MixStage::kPitch && pitch_)
      done = wave_.ApplyPitchShift(pitch_, src, dst, bytes);
    else if (s == MixStage::kEcho && echo_)
      done = wave_.ApplyDelayEffect(echo_, src, dst, bytes);
    else if (s == MixStage::kLowPass && lowPass_)
      done = wave_.ApplyFirFilter(lowPass_, src, dst, bytes);
    // The buffers swap only if the stage gave output; otherwise the next stage reads this one's
    // input. With pitch and low-pass both giving output, the data goes from buffer 0 to 1 and back
    // to 0.
    if (done > 0) cur = 1 - cur;
  }
  return scratch_[cur].data();
}

}  // namespace qx::mixers
