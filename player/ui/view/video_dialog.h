// CDlgVideo (316, "映像設定"): zoom, aspect and the four colour adjustments
// of the play screen. Every change goes into the settings record and the
// live values at once, so the presenter shows it on its next frame while the
// dialog is open; the opener keeps a copy of the record for Cancel.
#pragma once

#include <cstdint>

#include "player/sources/player_settings.h"
#include "ui/dialog.h"

namespace qx::player {

inline constexpr int kIddVideo = 316;
inline constexpr int kIdcVideoZoom = 1043;
inline constexpr int kIdcVideoAspect = 1044;
// Check box and slider of brightness, contrast, saturation, colour temperature.
inline constexpr int kIdcVideoCheck[4] = {1045, 1047, 1049, 1051};
inline constexpr int kIdcVideoSlider[4] = {1053, 1048, 1050, 1052};

class CDlgVideo : public qxui::Dialog {
 public:
  static const qxui::DialogTemplate& Template();
  CDlgVideo(PlayerSettings* settings, PlayerLiveSettings* live, qxui::Window* parent = nullptr);

  // The adjustments cannot apply (a player that draws without them); never
  // set here, as no such player exists on this system.
  int32_t adjustmentsDisabled = 0;

  void Apply();
  void EnableControls();

 protected:
  bool OnInitDialog() override;
  void OnOK() override;
  void DoDataExchange(qxui::DataExchange& dx) override;

 private:
  PlayerSettings* settings_;
  PlayerLiveSettings* live_;
  int32_t check_[4] = {0, 0, 0, 0};
};

}  // namespace qx::player
