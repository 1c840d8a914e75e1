// The sound file processing of the cutter (dialog 351, "音声ファイルの加工")
// without windows: its parameters with their ranges and defaults, the presets
// of its pitch, filter and effect lists, which controls are enabled for a
// state and the choices, and the arithmetic of one processed stream (pitch
// factor, fade gains, the gain record, the delay effect record).
#pragma once

#include <cstdint>

#include "engine/media/audio/wave_effects.h"

namespace qx::cutter {

// The pitch list (1116).
enum AudioPitchChoice : int32_t {
  kPitchWholeDown = 0,
  kPitchHalfDown = 1,
  kPitchUnchanged = 2,
  kPitchHalfUp = 3,
  kPitchWholeUp = 4,
  kPitchNumeric = 5,
};
// The filter list (1118).
enum AudioFilterChoice : int32_t {
  kFilterNone = 0,
  kFilterHighPass = 1,
  kFilterLowPass = 2,
  kFilterBandPass = 3,
  kFilterBandStop = 4,
};
// The effect list (1117).
enum AudioEffectChoice : int32_t {
  kEffectNone = 0,
  kEffectEcho = 1,
  kEffectReverb = 2,
  kEffectChorus = 3,
  kEffectFlanger = 4,
  kEffectNumeric = 5,
};

inline constexpr const char* kPitchChoiceTexts[] = {"全音下げる", "半音下げる", "無変更",
                                                    "半音上げる", "全音上げる", "数値で指定"};
inline constexpr const char* kFilterChoiceTexts[] = {"適用しない", "ハイパス", "ローパス", "バンドパス",
                                                     "バンドエリミネーション"};
inline constexpr const char* kEffectChoiceTexts[] = {"適用しない", "エコー",       "リバープ",
                                                     "コーラス",   "フランジャー", "数値で指定"};
inline constexpr const char* kWaveformTexts[] = {"正弦波", "三角波", "のこぎり波", "逆のこぎり波"};

// The dialog's fields, with the defaults it opens with. Ranges (enforced by
// the dialog's data check) are in the comments.
struct AudioProcessParams {
  int32_t leftVolume = 100;   // %, 0..1000 (mono: the only one)
  int32_t rightVolume = 100;  // %, 0..1000
  int32_t fadeIn = 0;
  int32_t fadeInLevel = 0;  // %, 0..100, the level it starts from
  double fadeInLength = 5;  // s, 0..100
  int32_t fadeOut = 0;
  int32_t fadeOutLevel = 0;  // %, 0..100, the level it ends at
  double fadeOutLength = 5;  // s, 0..100
  int32_t filter = kFilterNone;
  int32_t lowPass = 100000;  // Hz, 1..100000
  int32_t highPass = 1;      // Hz, 1..100000
  double speed = 1;          // 0.1..10
  int32_t pitchCorrection = 1;
  int32_t pitch = kPitchUnchanged;
  int32_t cents = 0;  // -1200..1200
  int32_t effect = kEffectNone;
  double baseDelay = 0;    // ms, 0..1000
  double extraDelay = 0;   // ms, 0..1000, added for the right channel
  double depth = 0;        // ms, 0..1000
  double frequency = 0.1;  // Hz, 0.001..1000
  int32_t waveform = 0;    // 0..3
  double wet = 0;          // %, 0..100
  double feedback = 0;     // %, 0..100
};

// A list choice writes its preset into the fields ("数値で指定" keeps them).
void ApplyPitchPreset(AudioProcessParams& p, int32_t choice);
void ApplyFilterPreset(AudioProcessParams& p, int32_t choice);
void ApplyEffectPreset(AudioProcessParams& p, int32_t choice);

// The dialog's states.
enum AudioProcessState : int32_t { kProcessIdle = 0, kProcessPreview = 1, kProcessOutput = 2 };

// Which controls are enabled for a state and the choices.
struct AudioProcessEnables {
  bool volumes = false, fadeChecks = false, fadeIn = false, fadeOut = false;
  bool speed = false, pitchCorrection = false, pitchList = false, cents = false;
  bool effectList = false, effectFields = false;  // delay, modulation, output fields and the waveform list
  bool filterList = false, lowPass = false, highPass = false;
  bool trackbar = false, play = false, output = false;
};
AudioProcessEnables AudioProcessControls(int32_t state, const AudioProcessParams& p);

// The pitch shifter's factor, the pitch change dialled: 1 + cents / 2400
// below 0 cents, 1 + cents / 1200 above. Exactly 1 means no shifter. A
// speed with pitch correction does not go through the shifter: the speed
// change stretches the sound in time, keeping its pitch and level.
double PitchFactor(const AudioProcessParams& p);

// The volumes of a block that starts t seconds into a file of duration
// seconds, with the fades (percent, unity 100).
void FadeGains(const AudioProcessParams& p, double t, double duration, double* left, double* right);
// The gain record for CWave::ApplyGain at the source format: each volume
// truncated, times 2.56, truncated (256 is unity); a negative right gain
// takes the left one.
GainSettings GainSettingsFor(double left, double right, int32_t channels, int32_t rate, int32_t bits);

// The delay effect's record: the first modulator from the fields (frequency
// 0 with depth 0), the second off.
DelayEffectParams DelayParamsFor(const AudioProcessParams& p);

}  // namespace qx::cutter
