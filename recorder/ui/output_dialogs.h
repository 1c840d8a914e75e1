// The output formats' settings dialogs behind the main dialog's "設定(&X)":
// QXV (130), WMV (133), MP4 (143) and AVI (129). Their rules are the plain
// functions of recorder/core/output_settings.h; the dialogs show the values,
// validate the numbers and store into the application's settings under the
// settings mutex on OK. The defaults buttons write the defaults into the
// settings at once (キャンセル afterwards keeps them) and load them again.
#pragma once

#include "recorder/core/output_settings.h"
#include "recorder/core/vidlog_settings.h"
#include "ui/dialog.h"

namespace qx::recorder {

const qxui::DialogTemplate& QxvSetupTemplate();
const qxui::DialogTemplate& WmvSetupTemplate();
const qxui::DialogTemplate& Mp4SetupTemplate();
const qxui::DialogTemplate& AviSetupTemplate();

class CDlgQxvSetup : public qxui::Dialog {
 public:
  explicit CDlgQxvSetup(VidlogSettings& app);

 protected:
  bool OnInitDialog() override;
  void OnOK() override;
  void DoDataExchange(qxui::DataExchange& dx) override;

 private:
  void Load();
  void OnCodecChange();
  void ApplyEnabling();
  VidlogSettings& app_;
  QxvSetupValues values_;
};

class CDlgWmvSetup : public qxui::Dialog {
 public:
  explicit CDlgWmvSetup(VidlogSettings& app);

 protected:
  bool OnInitDialog() override;
  void OnOK() override;
  void DoDataExchange(qxui::DataExchange& dx) override;

 private:
  void Load();
  void FillFormats(int vbr, int select);
  void ShowQuality();
  void ApplyEnabling();
  VidlogSettings& app_;
  WmvSetupValues values_;
};

class CDlgMP4Setup : public qxui::Dialog {
 public:
  explicit CDlgMP4Setup(VidlogSettings& app);

 protected:
  bool OnInitDialog() override;
  void OnOK() override;
  void DoDataExchange(qxui::DataExchange& dx) override;

 private:
  void Load();
  VidlogSettings& app_;
  Mp4SetupValues values_;
};

class CDlgAviSetup : public qxui::Dialog {
 public:
  explicit CDlgAviSetup(VidlogSettings& app);

 protected:
  bool OnInitDialog() override;
  void OnOK() override;
  void DoDataExchange(qxui::DataExchange& dx) override;

 private:
  void Load();
  void FillFormats();
  void ApplyCapabilities();
  void ShowQuality();
  VidlogSettings& app_;
  AviSetupState state_;
  int keyInterval_ = 15;
};

}  // namespace qx::recorder
