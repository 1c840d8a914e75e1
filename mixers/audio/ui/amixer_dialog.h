// CSetupDialogDlg: the audio mixer settings program's dialog (102). Two
// lists (the inputs out of and in the mix), the selected mixed input's
// switches and sliders, six level meters, the monitor output's switch and
// device, OK and キャンセル. The window-free work is AudioMixerCore's.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "mixers/audio/core/audio_mixer_core.h"
#include "ui/canvas.h"
#include "ui/dialog.h"

namespace qx {
class SingleInstance;
}

namespace qx::mixers {

const qxui::DialogTemplate& AMixerTemplate();

inline constexpr const char* kAMixerCaption = "QXVオーディオミキサー";
inline constexpr const char* kAMixerAboutItem = "バージョン情報 (&A)...";

// The meters' places: x of each bar in a client 439 wide and 467 high, the
// bars 16 x 40 there, scaled with the client.
inline constexpr int kMeterX[6] = {310, 324, 345, 359, 380, 394};
inline constexpr double kMeterClientWidth = 439.0, kMeterClientHeight = 467.0;
inline constexpr int kMeterWidth = 16, kMeterHeight = 40, kMeterTop = 186;

class CSetupDialogDlg : public qxui::Dialog {
 public:
  // instance: the program's single-instance event, polled by the 100 ms
  // timer (may be null).
  explicit CSetupDialogDlg(SingleInstance* instance = nullptr);
  ~CSetupDialogDlg() override;

  AudioMixerCore core;
  std::string setupPath;

  void OnAddToMix();
  void OnRemoveFromMix();
  // The selected mixed input's index (-1: none).
  int32_t SelectedInput() const;
  void FillLists();
  void ShowSelectedInput();
  void StoreSelectedInput();
  void UpdateControlStates();
  void ShowLabels();
  void OnSysCommand(int command);
  // The meter bars as built for the client size now.
  const qxui::Canvas& LitBar() const { return litBar_; }

 protected:
  bool OnInitDialog() override;
  void OnOK() override;
  void OnCancel() override;
  void OnTimer(int id) override;
  void OnSize(int sizeType, int cx, int cy) override;
  void OnDrawItem(int id, qxui::Canvas& canvas) override;
  void OnContextMenu(int screenX, int screenY) override;
  void OnDestroy() override;

 private:
  void OnStageSwitch(MixStage stage, int checkId);
  void OnSlider(int sliderId);
  void OnMonitorSwitch();
  void OnOutputDevice();
  void RestartMonitor();
  void BuildBars(int cx, int cy);
  void Shutdown(bool restore);
  SingleInstance* instance_;
  qxui::Canvas litPicture_, darkPicture_, litBar_, darkBar_;
  std::atomic<bool> paintPending_{false};
  bool shutDown_ = false;
};

}  // namespace qx::mixers
