/*
 * Turns the choices and fields of an AudioProcessParams into the numbers an audio run works with.
 * The preset functions write a list choice into the plain fields, and the arithmetic reads those
 * fields rather than the choice itself. For a block of sound, FadeGains gives left and right
 * volumes in percent, the form GainSettingsFor takes to build its integer record. No function
 * keeps state, so results depend on the arguments alone.
 */
#include "cutter/core/audio_process.h"

#include <algorithm>
#include <cmath>

namespace qx::cutter {

// p.pitch is not written here, while AudioProcessControls decides by that field, so the caller has
// to store the choice itself.
void ApplyPitchPreset(AudioProcessParams& p, int32_t choice) {
  static constexpr int32_t kCents[] = {-200, -100, 0, 100, 200};
  if (choice >= 0 && choice < 5) p.cents = kCents[choice];
}

void ApplyFilterPreset(AudioProcessParams& p, int32_t choice) {
  // {high-pass, low-pass}
  static constexpr int32_t kEdges[][2] = {{1, 100000}, {100, 100000}, {1, 3000}, {100, 3000}, {3000, 100}};
  if (choice < 0 || choice > 4) return;
  // Band stop has its edges crossed, high-pass 3000 Hz above low-pass 100 Hz; a filter with one
  // edge puts the other at the end of its range.
  p.highPass = kEdges[choice][0];
  p.lowPass = kEdges[choice][1];
}

void ApplyEffectPreset(AudioProcessParams& p, int32_t choice) {
  struct Preset {
    double baseDelay, extraDelay, depth, frequency;
    int32_t waveform;
    double wet, feedback;
  };
  // clang-format off
  static constexpr Preset kPresets[] = {
      {0,   0, 0,   0.1, 0, 0,  0},   // 適用しない
      {200, 0, 0,   0.1, 0, 50, 50},  // エコー
      {25,  5, 0,   0.1, 0, 50, 50},  // リバープ
      {20,  0, 20,  0.5, 1, 40, 0},   // コーラス (三角波)
      {2.5, 0, 2.5, 0.2, 0, 60, 50},  // フランジャー
  };
  // clang-format on
  if (choice < 0 || choice > 4) return;
  const Preset& s = kPresets[choice];
  p.baseDelay = s.baseDelay;
  p.extraDelay = s.extraDelay;
  p.depth = s.depth;
  p.frequency = s.frequency;
  p.waveform = s.waveform;
  p.wet = s.wet;
  p.feedback = s.feedback;
}

AudioProcessEnables AudioProcessControls(int32_t state, const AudioProcessParams& p) {
  AudioProcessEnables e;
  if (state != kProcessIdle) {
    e.trackbar = e.play = state == kProcessPreview;
    e.output = state == kProcessOutput;
    return e;
  }
  e.volumes = e.fadeChecks = e.speed = e.pitchCorrection = e.pitchList = e.effectList = e.filterList = true;
  e.fadeIn = p.fadeIn != 0;
  e.fadeOut = p.fadeOut != 0;
  e.cents = p.pitch == kPitchNumeric;
  e.effectFields = p.effect == kEffectNumeric;
  e.lowPass = p.filter == kFilterLowPass || p.filter == kFilterBandPass || p.filter == kFilterBandStop;
  e.highPass = p.filter == kFilterHighPass || p.filter == kFilterBandPass || p.filter == kFilterBandStop;
  e.trackbar = e.play = e.output = true;
  return e;
}

double PitchFactor(const AudioProcessParams& p) {
  // The slopes differ so that both ends land on an octave: -1200 cents gives 0.5, 1200 gives 2. In
  // between the factor is linear, so 100 cents gives about 1.083.
  return p.cents < 0 ? 1 + p.cents * 0.0004166666666666667 : 1 + p.cents * 0.0008333333333333334;
}

void FadeGains(const AudioProcessParams& p, double t, double duration, double* left, double* right) {
  double l = p.leftVolume, r = p.rightVolume;
  if (p.fadeIn && t < p.fadeInLength && p.fadeInLength > 0) {
    // From level 20 over 5 s, the gain at t = 2.5 is (80 * 0.5 + 20) * 0.01 = 0.6.
    const double g = ((100.0 - p.fadeInLevel) * (t / p.fadeInLength) + p.fadeInLevel) * 0.01;
    l *= g;
    r *= g;
  }
  if (p.fadeOut && t > duration - p.fadeOutLength && p.fadeOutLength > 0) {
    const double g = ((duration - t) * (100.0 - p.fadeOutLevel) / p.fadeOutLength + p.fadeOutLevel) * 0.01;
    l *= g;
    r *= g;
  }
  *left = l;
  *right = r;
}

GainSettings GainSettingsFor(double left, double right, int32_t channels, int32_t rate, int32_t bits) {
  // Volumes are at most 1000 %, faded down; anything else is clamped before
  // the conversion to integers.
  const auto unit = [](double v) {
    // 99.9 % becomes 99, then 253.44 is cut to 253. The clamp bounds the product at 2560000, well
    // inside int32_t.
    const double whole = std::trunc(std::clamp(v, -1e6, 1e6));
    return static_cast<int32_t>(std::trunc(whole * 2.56));
  };
  GainSettings g{};
  g.channels = channels;
  g.rate = rate;
  g.bits = bits;
  g.leftGain = unit(left);
  g.rightGain = unit(right);
  if (g.rightGain < 0) g.rightGain = g.leftGain;
  return g;
}

DelayEffectParams DelayParamsFor(const AudioProcessParams& p) {
  DelayEffectParams d{};
  d.delay = p.baseDelay;
  d.extraDelay = p.extraDelay;
  d.feedback = p.feedback;
  d.wet = p.wet;
  d.lfoShape[0] = p.waveform;
  d.lfoShape[1] = 0;
  d.lfoDepth[0] = p.depth;
  d.lfoDepth[1] = 0;
  d.lfoFrequency[0] = p.depth != 0 ? p.frequency : 0;
  d.lfoFrequency[1] = 0;
  return d;
}

}  // namespace qx::cutter
