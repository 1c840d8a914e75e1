// CDlgEqu (317, "イコライザ設定"): the ten-band equaliser and its booster,
// switched and set while the sound plays, and the list of named presets kept
// in qxvplayer.equalizer: register, delete, import, export and reset. The
// gains in force go into the settings record and the live values the audio
// output thread reads for every block; Cancel puts back those of the start.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "player/core/rules/eq_presets.h"
#include "player/sources/player_settings.h"
#include "ui/dialog.h"

namespace qx::player {

inline constexpr int kIddEqualizer = 317;
inline constexpr int kIdcEquOn = 1054;
inline constexpr int kIdcEquPresets = 1056;
inline constexpr int kIdcEquRegister = 1069;
inline constexpr int kIdcEquImport = 1057;
inline constexpr int kIdcEquExport = 1058;
inline constexpr int kIdcEquReset = 1059;
// 32 Hz .. 16 kHz, then the booster.
inline constexpr int kIdcEquSlider[kEqualiserGainCount] = {1055, 1060, 1061, 1062, 1063, 1064,
                                                           1065, 1066, 1067, 1068, 1070};
inline constexpr int kIdcEquLabel[kEqualiserGainCount] = {1071, 1072, 1073, 1074, 1075, 1076,
                                                          1077, 1078, 1079, 1080, 1081};

inline constexpr const char* kPresetNameTakenMessage = "入力された登録名は既に使われています\n\n登録名を変更して下さい";
inline constexpr const char* kPresetNameTooLongMessage = "登録名が長すぎます\n\n127文字以内の登録名にして下さい";
inline constexpr const char* kPresetFileFilter = "プリセット登録ファイル(*.qxveq)|*.qxveq|すべてのファイル|*.*|";

class CDlgEqu : public qxui::Dialog {
 public:
  static const qxui::DialogTemplate& Template();
  // presetPath: qxvplayer.equalizer.
  CDlgEqu(PlayerSettings* settings, PlayerLiveSettings* live, std::string presetPath, qxui::Window* parent = nullptr);

  const std::vector<EqualizerPreset>& Presets() const { return presets_; }

 protected:
  bool OnInitDialog() override;
  void OnOK() override;
  void OnCancel() override;
  void DoDataExchange(qxui::DataExchange& dx) override;

 private:
  void EnableControls();
  void FillList(int select);
  void SetCaption();
  void SlidersFrom(const EqualizerPreset& preset);
  void LabelsFromSliders();
  void GainsFromSliders();
  std::array<double, kEqualiserGainCount> SliderGains();
  void OnSelect();
  void OnSlider();
  void OnRegisterOrDelete();
  void Register();
  void Delete(int index);
  void Import();
  void Export();
  void Reset();
  void Save();

  PlayerSettings* settings_;
  PlayerLiveSettings* live_;
  std::string presetPath_;
  std::vector<EqualizerPreset> presets_;
  int32_t check_ = 0;
  int32_t savedOn_ = 0;
  std::array<double, kEqualiserGainCount> savedGains_{};
};

}  // namespace qx::player
