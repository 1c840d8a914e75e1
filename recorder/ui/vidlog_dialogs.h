// The recorder's environment (154), first-start (141) and limit (142)
// dialogs. They edit the settings records in place: the environment and
// limit dialogs store on OK only; the first-start dialog hands its choice
// back to the application.
#pragma once

#include <cstdint>

#include "recorder/core/vidlog_config.h"
#include "ui/dialog.h"

namespace qx::recorder {

const qxui::DialogTemplate& EnvSetupTemplate();
const qxui::DialogTemplate& InitialSelTemplate();
const qxui::DialogTemplate& LimitTemplate();

// Seconds or percent as the dialog shows them to the thousandths stored:
// multiplied by 1000 and cut toward zero (a value typed as a decimal
// fraction keeps its last digit although binary fractions fall just short).
int32_t ThousandthsOf(double value);

class CDlgEnvSetup : public qxui::Dialog {
 public:
  explicit CDlgEnvSetup(VidlogConfig& config);

  int threadLimit = 16;
  double audioOffsetSeconds = 0;
  int bufferProposeOn = 0;
  int bufferMs = 20;
  int captureSyncClock = 0;
  int noiseFrames = 4;
  int noiseExcludeLarge = 1;
  int noiseThreshold = 15;
  int motionPixelChange = 15;
  double motionRatioPercent = 10;
  int motionResumeLevel = 100;
  double motionHoldSeconds = 3;

 protected:
  bool OnInitDialog() override;
  void OnOK() override;
  void DoDataExchange(qxui::DataExchange& dx) override;

 private:
  void LoadDefaults();
  void ApplyEnabling();
  VidlogConfig& config_;
};

class CDlgInitialSel : public qxui::Dialog {
 public:
  CDlgInitialSel();

  int choice = 0;     // radio index 0..4
  int shiftOnly = 0;  // "シフトキーを押しながら起動した時だけ表示する"

 protected:
  bool OnInitDialog() override;
  void DoDataExchange(qxui::DataExchange& dx) override;
};

class CDlgLimit : public qxui::Dialog {
 public:
  CDlgLimit(VidlogConfigEx* configEx, VidlogConfig& config);

  int timeLimitOn = 0, hours = 1, minutes = 0, seconds = 0;
  int sizeLimitOn = 0, sizeMb = 1024;
  int startOn = 0, startHour = 0, startMinute = 0;
  int autoRestart = 0, deleteOldFiles = 1, maxFiles = 2;

 protected:
  bool OnInitDialog() override;
  void OnOK() override;
  void DoDataExchange(qxui::DataExchange& dx) override;

 private:
  void ApplyEnabling();
  VidlogConfigEx* configEx_;
  VidlogConfig& config_;
};

}  // namespace qx::recorder
