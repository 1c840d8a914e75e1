// The Options menu's encode settings: the format dialogs QXV (326), AVI
// (313), WMV (333), WMA (335), WAV (336), M4A (343) and MP4 (345) and their
// commands. Their rules are the plain functions of
// cutter/core/output_settings.h; the dialogs show the values, validate the
// numbers (every field, enabled or not) and store into the application's
// settings on OK, which the next export reads. The defaults buttons write
// the defaults into the settings at once (キャンセル afterwards keeps them) and
// load them again.
#pragma once

#include <string>
#include <vector>

#include "cutter/core/output_settings.h"
#include "ui/dialog.h"

namespace qx::cutter {

class CQXVEditDoc;

inline constexpr int kIddQxvSetup = 326;
inline constexpr int kIddAviSetup = 313;
inline constexpr int kIddWmvSetup = 333;
inline constexpr int kIddWmaSetup = 335;
inline constexpr int kIddWavSetup = 336;
inline constexpr int kIddM4aSetup = 343;
inline constexpr int kIddMp4Setup = 345;

// Controls the dialogs share.
inline constexpr int kIdcOutSizeOn = 1017;
inline constexpr int kIdcOutRateOn = 1018;
inline constexpr int kIdcOutHeight = 1019;
inline constexpr int kIdcOutWidth = 1020;
inline constexpr int kIdcOutFrameRate = 1021;
inline constexpr int kIdcOutWidthSpin = 1036;
inline constexpr int kIdcOutHeightSpin = 1038;
inline constexpr int kIdcOutSplitOn = 1022;
inline constexpr int kIdcOutSplitCount = 1039;
inline constexpr int kIdcOutSplitSpin = 1040;
inline constexpr int kIdcOutVolume = 1034;
inline constexpr int kIdcOutRate = 1029;
inline constexpr int kIdcOutChannels = 1030;
inline constexpr int kIdcOutBits = 1031;  // bits, or the AAC bit rate
inline constexpr int kIdcOutDefaults = 1101;
// QXV.
inline constexpr int kIdcQxvHigh = 1023;
inline constexpr int kIdcQxvCodec = 1024;
inline constexpr int kIdcQxvParallel = 1025;
inline constexpr int kIdcQxvKey = 1032;
inline constexpr int kIdcQxvKeySpin = 1033;
inline constexpr int kIdcQxvQuality = 1035;
inline constexpr int kIdcQxvQualitySpin = 1037;
// AVI.
inline constexpr int kIdcAviVideo = 1006;
inline constexpr int kIdcAviQuality = 1007;      // slider
inline constexpr int kIdcAviQualityText = 1008;  // the quality 0..1
inline constexpr int kIdcAviKey = 1009;
inline constexpr int kIdcAviKeySpin = 1010;
inline constexpr int kIdcAviAudio = 1011;
inline constexpr int kIdcAviConfigure = 1012;
inline constexpr int kIdcAviFormat = 1013;
// WMV and WMA.
inline constexpr int kIdcWmvKey = 1009;
inline constexpr int kIdcWmvKeySpin = 1010;
inline constexpr int kIdcWmvQuality = 1007;  // slider
inline constexpr int kIdcWmvQualityText = 1008;
inline constexpr int kIdcWmvMethod = 1057;
inline constexpr int kIdcWmvBitRate = 1059;
inline constexpr int kIdcWmvPeakOn = 1022;
inline constexpr int kIdcWmvPeak = 1061;
inline constexpr int kIdcWmvWindow = 1062;
inline constexpr int kIdcWmaVbr = 1066;
inline constexpr int kIdcWmaTwoPass = 1067;
inline constexpr int kIdcWmaFormat = 1060;
inline constexpr int kIdcWmaPeakOn = 1023;
inline constexpr int kIdcWmaPeak = 1063;
inline constexpr int kIdcWmaWindow = 1068;
inline constexpr int kIdcWmvFrameRate = 1069;
inline constexpr int kIdcWmvSplitOn = 1024;
inline constexpr int kIdcWmvCompatible = 1065;
inline constexpr int kIdcWmvAdvanced = 1064;
// MP4.
inline constexpr int kIdcMp4Profile = 1032;
inline constexpr int kIdcMp4Quality = 1035;
inline constexpr int kIdcMp4QualitySpin = 1037;
inline constexpr int kIdcMp4Hardware = 1039;

// The AVI dialog's compressor test: its message and the picture it tries.
inline constexpr const char* kCodecTestFailedText =
    "選択されたビデオコーデックは正しく動作しません\nビデオコーデックを変更して下さい";

// What the seven dialogs share: the settings they edit, and Loading at the
// start and after the defaults button, which first writes the defaults.
class OutputSettingsDialog : public qxui::Dialog {
 protected:
  OutputSettingsDialog(const qxui::DialogTemplate& resource, CutterSettings& settings,
                       void (*setDefaults)(CutterSettings*), qxui::Window* parent);
  bool OnInitDialog() override;
  // The spin and slider ranges, once before the first Loading.
  virtual void SetRanges() {}
  virtual void Load() = 0;
  CutterSettings& s_;
};

class CDlgQxvSetup : public OutputSettingsDialog {
 public:
  CDlgQxvSetup(CutterSettings& settings, qxui::Window* parent = nullptr);
  static const qxui::DialogTemplate& Template();

 protected:
  void SetRanges() override;
  void Load() override;
  void OnOK() override;
  void DoDataExchange(qxui::DataExchange& dx) override;

 private:
  void ApplyEnabling();
  QxvSetupValues v_;
};

class CDlgSelDSCodec : public OutputSettingsDialog {
 public:
  // hidden: the lines of HideCodec.txt; testPath: where OK tries the video
  // compressor, on a picture of testWidth x testHeight.
  CDlgSelDSCodec(CutterSettings& settings, std::vector<std::string> hidden, std::string testPath,
                 qxui::Window* parent = nullptr);
  static const qxui::DialogTemplate& Template();
  int testWidth = 320, testHeight = 240;

 protected:
  void SetRanges() override;
  void Load() override;
  void OnOK() override;
  void DoDataExchange(qxui::DataExchange& dx) override;

 private:
  void ShowCapabilities();
  void ApplyEnabling();
  std::vector<std::string> hidden_;
  std::string testPath_;
  AviSetupValues v_;
};

class CDlgWmvEnc : public OutputSettingsDialog {
 public:
  CDlgWmvEnc(CutterSettings& settings, qxui::Window* parent = nullptr);
  static const qxui::DialogTemplate& Template();

 protected:
  void SetRanges() override;
  void Load() override;
  void OnOK() override;
  void DoDataExchange(qxui::DataExchange& dx) override;

 private:
  // Reads and validates the fields, then enables by them.
  void ReadAndEnable();
  WmvSetupValues v_;
};

class CDlgWmaEnc : public OutputSettingsDialog {
 public:
  CDlgWmaEnc(CutterSettings& settings, qxui::Window* parent = nullptr);
  static const qxui::DialogTemplate& Template();

 protected:
  void Load() override;
  void OnOK() override;
  void DoDataExchange(qxui::DataExchange& dx) override;

 private:
  void ReadAndEnable();
  WmaSetupValues v_;
};

// The WAV and M4A dialogs: the sound format's three combos and the volume.
class SoundSetupDialog : public OutputSettingsDialog {
 public:
  struct Format {
    void (*setDefaults)(CutterSettings*);
    SoundSetupValues (*load)(const CutterSettings&);
    void (*store)(const SoundSetupValues&, CutterSettings*);
    std::vector<std::string> rateItems, bitsItems;
  };

 protected:
  SoundSetupDialog(const qxui::DialogTemplate& resource, CutterSettings& settings, const Format& format,
                   qxui::Window* parent);
  void Load() override;
  void OnOK() override;

 private:
  const Format& format_;
};

class CDlgWavEnc : public SoundSetupDialog {
 public:
  CDlgWavEnc(CutterSettings& settings, qxui::Window* parent = nullptr);
  static const qxui::DialogTemplate& Template();
};

class CDlgM4a : public SoundSetupDialog {
 public:
  CDlgM4a(CutterSettings& settings, qxui::Window* parent = nullptr);
  static const qxui::DialogTemplate& Template();
};

class CDlgMP4 : public OutputSettingsDialog {
 public:
  CDlgMP4(CutterSettings& settings, qxui::Window* parent = nullptr);
  static const qxui::DialogTemplate& Template();

 protected:
  void SetRanges() override;
  void Load() override;
  void OnOK() override;
  void DoDataExchange(qxui::DataExchange& dx) override;

 private:
  void ApplyEnabling();
  Mp4SetupValues v_;
};

// Adds the seven commands (each runs its dialog modally when no job runs).
void RegisterOutputCommands(CQXVEditDoc& doc);

}  // namespace qx::cutter
