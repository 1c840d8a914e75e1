// The conversion settings: CDlgCnv (311, "変換設定": format, size and frame
// rate of the library's converted versions), CDlgCnvEx (312, "詳細設定 -
// 変換設定": qualities, noise filter, QXV encoder switches, MP4 profile) and
// CDlgTrans (314, "トランスコード設定": what peers playing from this
// library receive). Each reads its record when it opens and writes it on OK
// only; Cancel changes nothing. CDlgTrans takes the network settings record
// it edits, so any dialog can open it over its own copy.
#pragma once

#include <cstdint>

#include "player/sources/player_settings.h"
#include "ui/dialog.h"

namespace qx::player {

inline constexpr int kIddConvert = 311;
inline constexpr int kIddConvertEx = 312;
inline constexpr int kIddTranscode = 314;

// 311 and 314.
inline constexpr int kIdcCnvFormat = 1018;
inline constexpr int kIdcCnvResolution = 1019;
inline constexpr int kIdcCnvFrameRate = 1020;
inline constexpr int kIdcCnvAdvanced = 1021;
inline constexpr int kIdcTransQxvToo = 1034;
// 312.
inline constexpr int kIdcCnvQualityDctPlus = 1035;
inline constexpr int kIdcCnvQualityDct = 1036;
inline constexpr int kIdcCnvQualityWmv = 1037;
inline constexpr int kIdcCnvQualityMp4 = 1042;
inline constexpr int kIdcCnvNoiseType = 1038;
inline constexpr int kIdcCnvNoiseSmoothing = 1039;
inline constexpr int kIdcCnvNoiseEdge = 1040;
inline constexpr int kIdcCnvRestoreDefaults = 1041;
inline constexpr int kIdcCnvHighCompression = 1109;
inline constexpr int kIdcCnvHighParallel = 1107;
inline constexpr int kIdcCnvMp4Profile = 1092;
inline constexpr int kIdcCnvAllowHw = 1089;

// The document's entry that opens 311.
inline constexpr int kCmdConvertSettings = 32786;

// This system offers the High profile and the hardware switch.
inline constexpr bool kBeforeWindows8 = false;

class CDlgCnv : public qxui::Dialog {
 public:
  static const qxui::DialogTemplate& Template();
  explicit CDlgCnv(PlayerSettings* settings, qxui::Window* parent = nullptr);

 protected:
  bool OnInitDialog() override;
  void OnOK() override;

 private:
  void OnAdvanced();
  PlayerSettings* settings_;
};

class CDlgCnvEx : public qxui::Dialog {
 public:
  static const qxui::DialogTemplate& Template();
  explicit CDlgCnvEx(PlayerSettings* settings, qxui::Window* parent = nullptr);

 protected:
  bool OnInitDialog() override;
  void OnOK() override;
  void DoDataExchange(qxui::DataExchange& dx) override;

 private:
  void OnNoiseTypeChanged();
  void OnRestoreDefaults();
  PlayerSettings* settings_;
  int qualityDctPlus_ = 50, qualityDct_ = 75, qualityWmv_ = 90, qualityMp4_ = 90;
  int smoothing_ = 75, edge_ = 75;
  int allowHw_ = 1, highParallel_ = 1, highCompression_ = 1;
};

class CDlgTrans : public qxui::Dialog {
 public:
  static const qxui::DialogTemplate& Template();
  explicit CDlgTrans(NetSettings* settings, qxui::Window* parent = nullptr);

 protected:
  bool OnInitDialog() override;
  void OnOK() override;

 private:
  NetSettings* settings_;
};

}  // namespace qx::player
