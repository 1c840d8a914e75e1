// The sound file processing's arithmetic: pitch factors, fades, the gain
// record, the delay record, the presets, the controls enabled by state and
// choices, and the speed resampling.
#include "cutter/core/audio_process.h"

#include <gtest/gtest.h>

#include <vector>

namespace qx::cutter {
namespace {

// The shifter's factor is the pitch change alone: a speed with pitch
// correction is a time stretch and leaves it at 1.
TEST(AudioProcess, PitchFactorFollowsTheCentsAlone) {
  // The speed and correction columns vary while the factor does not, so a factor that took in the
  // speed would fail the rows with speed 2 or 0.5.
  struct Case {
    int32_t cents;
    double speed;
    int32_t correction;
    // Each direction is linear in cents, not a power of two: upwards 1 + cents / 1200, so 200
    // gives 1.1667, and downwards 1 + cents / 2400, so -200 gives 0.9167 and -1200 gives 0.5.
    double factor;
  };
  const Case cases[] = {
      {200, 1, 1, 1.1666666666666667},
      {200, 2, 1, 1.1666666666666667},
      {200, 2, 0, 1.1666666666666667},
      {-1200, 1, 1, 0.5},
      {1200, 1, 1, 2.0},
      {-200, 1, 1, 0.9166666666666666},
      {0, 1, 1, 1.0},
      {0, 0.5, 1, 1.0},
      {0, 2, 1, 1.0},
      {0, 0.5, 0, 1.0},
  };
  for (const Case& c : cases) {
    AudioProcessParams p;
    p.cents = c.cents;
    p.speed = c.speed;
    p.pitchCorrection = c.correction;
    EXPECT_DOUBLE_EQ(PitchFactor(p), c.factor) << c.cents << " cents at " << c.speed;
  }
  // "全音上げる" is +200 cents; speed 1 with 0 cents is exactly 1 (no shifter).
  AudioProcessParams p;
  ApplyPitchPreset(p, kPitchWholeUp);
  // EXPECT_EQ asks for the exact double here, while the table above allows a few units in the last
  // place.
  EXPECT_EQ(PitchFactor(p), 1.1666666666666667);
  ApplyPitchPreset(p, kPitchUnchanged);
  EXPECT_EQ(PitchFactor(p), 1.0);
}

TEST(AudioProcess, FadesScaleBothVolumesAndTheGainRecordRounds) {
  AudioProcessParams p;
  p.leftVolume = 80;
  p.rightVolume = 40;
  p.fadeIn = 1;
  p.fadeOut = 1;
  double l = 0, r = 0;
  FadeGains(p, 2.5, 60, &l, &r);  // half way into a 5 s fade from 0 %
  EXPECT_DOUBLE_EQ(l, 40);
  EXPECT_DOUBLE_EQ(r, 20);
  // 57.5 s is 2.5 s before the end of the 60 s sound, so the fade out stands at half: 80 becomes
  // 40 and 40 becomes 20.
  FadeGains(p, 57.5, 60, &l, &r);  // half way into a 5 s fade to 0 %
  EXPECT_DOUBLE_EQ(l, 40);
  EXPECT_DOUBLE_EQ(r, 20);
  FadeGains(p, 30, 60, &l, &r);
  EXPECT_DOUBLE_EQ(l, 80);
  // The level is a percentage of the volume, not a volume itself: at time 0 the left side plays at
  // 50 % of 80, which is 40.
  p.fadeInLevel = 50;  // starts at half, rises to the volume
  FadeGains(p, 0, 60, &l, &r);
  EXPECT_DOUBLE_EQ(l, 40);
  // With the fade out still on, 59.9 s would be almost silent, so the full 80 shows that the
  // switch alone decides.
  p.fadeOut = 0;
  FadeGains(p, 59.9, 60, &l, &r);
  EXPECT_DOUBLE_EQ(l, 80) << "fade out off";

  struct Case {
    double left, right;
    int32_t leftGain, rightGain;
  };
  // A gain of 256 stands for 100 %. The percentage loses its fraction before it is scaled: 33.9
  // counts as 33, and 33 x 256 / 100 = 84.48 gives 84, where 33.9 would have given 86. Values over
  // 100 % are not capped, and a negative right volume takes the left one's gain, as -5 does beside
  // 70.
  const Case cases[] = {
      {50, 100, 128, 256}, {100, 100, 256, 256}, {33.9, 1000, 84, 2560}, {0, 0, 0, 0}, {70, -5, 179, 179}};
  for (const Case& c : cases) {
    const GainSettings g = GainSettingsFor(c.left, c.right, 2, 44100, 16);
    EXPECT_EQ(g.leftGain, c.leftGain) << c.left;
    EXPECT_EQ(g.rightGain, c.rightGain) << c.right;
    EXPECT_EQ(g.channels, 2);
    EXPECT_EQ(g.bits, 16);
  }
}

TEST(AudioProcess, PresetsWriteTheirFieldsAndTheDelayRecord) {
  // One parameter set goes through all the presets in turn, so a field that a preset failed to
  // write would still hold the value of the one before.
  AudioProcessParams p;
  ApplyEffectPreset(p, kEffectChorus);
  EXPECT_EQ(p.waveform, 1) << "三角波";
  EXPECT_EQ(p.baseDelay, 20);
  EXPECT_EQ(p.depth, 20);
  EXPECT_EQ(p.frequency, 0.5);
  EXPECT_EQ(p.wet, 40);
  EXPECT_EQ(p.feedback, 0);
  DelayEffectParams d = DelayParamsFor(p);
  EXPECT_EQ(d.lfoShape[0], 1);
  EXPECT_EQ(d.lfoDepth[0], 20);
  EXPECT_EQ(d.lfoFrequency[0], 0.5);
  // The chorus drives only the first oscillator; the second one's fields must come out as zero.
  EXPECT_EQ(d.lfoShape[1], 0);
  EXPECT_EQ(d.lfoDepth[1], 0);
  EXPECT_EQ(d.lfoFrequency[1], 0);

  ApplyEffectPreset(p, kEffectReverb);
  EXPECT_EQ(p.waveform, 0);
  d = DelayParamsFor(p);
  EXPECT_EQ(d.delay, 25);
  EXPECT_EQ(d.extraDelay, 5);
  EXPECT_EQ(d.feedback, 50);
  EXPECT_EQ(d.wet, 50);
  EXPECT_EQ(d.lfoFrequency[0], 0) << "no depth, no frequency";
  ApplyEffectPreset(p, kEffectFlanger);
  EXPECT_EQ(p.baseDelay, 2.5);
  EXPECT_EQ(p.feedback, 50);
  EXPECT_EQ(p.wet, 60);
  // 123 differs from the base delays checked for the other presets, so it survives only if the
  // numeric choice writes nothing.
  p.baseDelay = 123;
  ApplyEffectPreset(p, kEffectNumeric);
  EXPECT_EQ(p.baseDelay, 123) << "数値で指定 keeps the fields";
  ApplyEffectPreset(p, kEffectEcho);
  EXPECT_EQ(p.baseDelay, 200);

  // {choice, high-pass, low-pass}
  const int32_t filters[][3] = {{kFilterNone, 1, 100000},
                                {kFilterHighPass, 100, 100000},
                                {kFilterLowPass, 1, 3000},
                                {kFilterBandPass, 100, 3000},
                                {kFilterBandStop, 3000, 100}};
  // Each choice writes both limits, also the one it does not use: 1 and 100000 are what an unused
  // high-pass and low-pass hold. The band stop has its high-pass limit above its low-pass limit,
  // 3000 over 100, the reverse of the band pass.
  for (const auto& f : filters) {
    ApplyFilterPreset(p, f[0]);
    EXPECT_EQ(p.highPass, f[1]) << f[0];
    EXPECT_EQ(p.lowPass, f[2]) << f[0];
  }
  p.cents = 17;
  ApplyPitchPreset(p, kPitchNumeric);
  EXPECT_EQ(p.cents, 17);
  ApplyPitchPreset(p, kPitchHalfDown);
  EXPECT_EQ(p.cents, -100);
}

TEST(AudioProcess, ControlsFollowStateAndChoices) {
  AudioProcessParams p;
  // Default parameters have the fades off and no numeric choice, so the fields that depend on
  // those stay disabled even when idle.
  AudioProcessEnables e = AudioProcessControls(kProcessIdle, p);
  EXPECT_TRUE(e.volumes && e.fadeChecks && e.speed && e.pitchCorrection && e.pitchList && e.effectList &&
              e.filterList && e.trackbar && e.play && e.output);
  EXPECT_FALSE(e.fadeIn || e.fadeOut || e.cents || e.effectFields || e.lowPass || e.highPass);

  p.fadeIn = 1;
  p.pitch = kPitchNumeric;
  p.effect = kEffectNumeric;
  struct Filter {
    int32_t choice;
    bool low, high;
  };
  for (const Filter f : {Filter{kFilterHighPass, false, true}, Filter{kFilterLowPass, true, false},
                         Filter{kFilterBandPass, true, true}, Filter{kFilterBandStop, true, true}}) {
    // Only the filter changes from round to round; the fade and the numeric choices set above stay
    // on for the checks after the loop.
    p.filter = f.choice;
    e = AudioProcessControls(kProcessIdle, p);
    EXPECT_EQ(e.lowPass, f.low) << f.choice;
    EXPECT_EQ(e.highPass, f.high) << f.choice;
  }
  EXPECT_TRUE(e.fadeIn && e.cents && e.effectFields);
  EXPECT_FALSE(e.fadeOut);

  // Busy: no field; the preview keeps trackbar and play, the output its button.
  e = AudioProcessControls(kProcessPreview, p);
  // The parameters still ask for a fade in, numeric cents and numeric effect fields, so it is the
  // busy state that disables them here, not the choices.
  EXPECT_FALSE(e.volumes || e.fadeChecks || e.fadeIn || e.speed || e.cents || e.effectList || e.effectFields ||
               e.filterList || e.lowPass || e.output);
  EXPECT_TRUE(e.trackbar && e.play);
  e = AudioProcessControls(kProcessOutput, p);
  EXPECT_FALSE(e.trackbar || e.play || e.volumes);
  EXPECT_TRUE(e.output);
}

}  // namespace
}  // namespace qx::cutter
