// The output pages of the settings sheet "環境設定": how the program writes
// QXV (106), AVI (210), MP4 (234) and WMV (211) movies and extracted sound
// (213: WMA, WAV and M4A). Each page loads its settings when its dialog is
// made and stores them on the sheet's OK; its defaults button writes the
// page's defaults at once and shows them again. The sheet's Cancel restores
// only the first settings block, so defaults written into the second stay.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/media/avout/output_choices.h"
#include "picture/core/settings.h"
#include "ui/dialog.h"

namespace qx::picture {

enum EnvOutputPageIds : int {
  kIdcOutDefaults = 1330,
  // 106 QXV形式出力
  kIdcQxvType = 1024,
  kIdcQxvHigh = 1353,
  kIdcQxvKeyInterval = 1032,
  kIdcQxvKeyIntervalSpin = 1033,
  kIdcQxvQuality = 1034,
  kIdcQxvQualitySpin = 1035,
  kIdcQxvParallel = 1354,
  kIdcQxvRate = 1029,
  kIdcQxvChannels = 1030,
  kIdcQxvBits = 1031,
  // 210 AVI形式出力
  kIdcAviVideo = 1077,
  kIdcAviConfigure = 1327,
  kIdcAviQuality = 1211,
  kIdcAviQualityText = 1212,
  kIdcAviKeyFrame = 1213,
  kIdcAviKeyFrameSpin = 1214,
  kIdcAviAudio = 1080,
  kIdcAviFormat = 1081,
  // 234 MP4形式出力
  kIdcMp4Profile = 1357,
  kIdcMp4Quality = 1034,
  kIdcMp4QualitySpin = 1035,
  kIdcMp4Hardware = 1358,
  kIdcMp4Rate = 1029,
  kIdcMp4Channels = 1030,
  kIdcMp4BitRate = 1031,
  // 211 WMV形式出力
  kIdcWmvMode = 1079,
  kIdcWmvKeyFrame = 1032,
  kIdcWmvKeyFrameSpin = 1033,
  kIdcWmvQuality = 1211,
  kIdcWmvQualityText = 1212,
  kIdcWmvBitRate = 1059,
  kIdcWmvLimit = 1022,
  kIdcWmvLimitBitRate = 1062,
  kIdcWmvLimitWindow = 1063,
  kIdcWmvAdvanced = 1070,
  // the WMA part of 211 and 213
  kIdcWmaVbr = 1066,
  kIdcWmaTwoPass = 1067,
  kIdcWmaFormat = 1060,
  kIdcWmaLimit = 1023,
  kIdcWmaLimitBitRate = 1064,
  kIdcWmaLimitWindow = 1068,
  // 213 音声の切り出し
  kIdcWavRate = 1029,
  kIdcWavChannels = 1030,
  kIdcWavBits = 1031,
  kIdcM4aRate = 1032,
  kIdcM4aChannels = 1033,
  kIdcM4aBitRate = 1034,
};

// 106 "QXV形式出力".
class CEnvPageQxv : public qxui::PropertyPage {
 public:
  CEnvPageQxv(ConfigBlock* config, ConfigBlock1* config1);
  static const qxui::DialogTemplate& Template();

 protected:
  bool OnInitDialog() override;
  void DoDataExchange(qxui::DataExchange& dx) override;
  void OnOK() override;

 private:
  void Load();
  void ShowType(int item, int high, bool highEnabled);
  void TypeChosen();

  ConfigBlock* config_;
  ConfigBlock1* config1_;
  int keyInterval_ = 30, quality_ = 90, parallel_ = 1, high_ = 0;
};

// 210 "AVI形式出力". The lists come from the AVI writer's compressors
// (hidden: the user's HideCodec.txt); the page keeps its own copy of the
// video codec's state, stored on OK after the second block.
class CEnvPageAvi : public qxui::PropertyPage {
 public:
  CEnvPageAvi(ConfigBlock1* config1, std::vector<uint8_t>* codecState, HiddenCodecTest hidden);
  static const qxui::DialogTemplate& Template();

  const std::vector<uint8_t>& CodecState() const { return state_; }

 protected:
  bool OnInitDialog() override;
  void DoDataExchange(qxui::DataExchange& dx) override;
  void OnOK() override;

 private:
  void Load();
  void FillFormats();
  void ReadCapabilities();
  void ShowQuality(double quality);
  void ShowQualityText();

  ConfigBlock1* config1_;
  std::vector<uint8_t>* storedState_;
  HiddenCodecTest hidden_;
  std::vector<std::string> video_, audio_;
  std::vector<AviMediaType> formats_;
  std::vector<uint8_t> state_;
  int keyFrame_ = 15;
};

// 234 "MP4形式出力".
class CEnvPageMp4 : public qxui::PropertyPage {
 public:
  explicit CEnvPageMp4(ConfigBlock* config);
  static const qxui::DialogTemplate& Template();

 protected:
  bool OnInitDialog() override;
  void DoDataExchange(qxui::DataExchange& dx) override;
  void OnOK() override;

 private:
  void Load();

  ConfigBlock* config_;
  int profile_ = 0, quality_ = 90, hardware_ = 1, rate_ = 0, channels_ = 0, bitRate_ = 0;
};

// The WMA settings one page edits: format (rate, channels, bits, bit rate)
// and its description, the switches and the limit.
struct WmaPartSettings {
  int32_t* format;
  char* formatName;  // 256 bytes
  int32_t* vbr;
  int32_t* twoPass;
  int32_t* limit;
  int32_t* limitBitRate;
  int32_t* limitWindowMs;
};

// The WMA part of the WMV and sound pages: variable bit rate and two-pass
// switches, the format list they offer and the limit.
class CEnvPageWmaPart : public qxui::PropertyPage {
 public:
  CEnvPageWmaPart(const qxui::DialogTemplate& resource, WmaPartSettings settings);

  // The format list as shown.
  const std::vector<WmaFormatInfo>& Formats() const { return formats_; }

 protected:
  void DoDataExchange(qxui::DataExchange& dx) override;
  // The WMA part from its settings: the switches, the list with the stored
  // description's entry, the limit.
  void LoadWma();
  void StoreWma();
  // The list for the switches as they are ticked, its first entry chosen.
  void RebuildFormats();
  virtual void UpdateEnabling();

 private:
  WmaPartSettings wma_;
  std::vector<WmaFormatInfo> formats_;
  int limitKbps_ = 300, limitWindow_ = 3000, limit_ = 0, vbr_ = 0, twoPass_ = 0;
};

// 211 "WMV形式出力".
class CEnvPageWmv : public CEnvPageWmaPart {
 public:
  explicit CEnvPageWmv(ConfigBlock1* config1);
  static const qxui::DialogTemplate& Template();

 protected:
  bool OnInitDialog() override;
  void DoDataExchange(qxui::DataExchange& dx) override;
  void OnOK() override;
  void UpdateEnabling() override;

 private:
  void Load();

  ConfigBlock1* config1_;
  int mode_ = 0, keyFrameMs_ = 3000, quality_ = 90, bitRateKbps_ = 2000, limit_ = 0, limitKbps_ = 3000,
      limitWindow_ = 5000, advanced_ = 0;
};

// 213 "音声の切り出し".
class CEnvPageWma : public CEnvPageWmaPart {
 public:
  CEnvPageWma(ConfigBlock* config, ConfigBlock1* config1);
  static const qxui::DialogTemplate& Template();

 protected:
  bool OnInitDialog() override;
  void DoDataExchange(qxui::DataExchange& dx) override;
  void OnOK() override;

 private:
  void Load();

  ConfigBlock* config_;
  ConfigBlock1* config1_;
  int wavRate_ = 1, wavChannels_ = 0, wavBits_ = 0, m4aRate_ = 0, m4aChannels_ = 0, m4aBitRate_ = 0;
};

// The pages' defaults, as their buttons write them.
void SetQxvPageDefaults(ConfigBlock* config, ConfigBlock1* config1);
void SetAviPageDefaults(ConfigBlock1* config1, std::vector<uint8_t>* codecState);
void SetMp4PageDefaults(ConfigBlock* config);
void SetWmvPageDefaults(ConfigBlock1* config1);
void SetWmaPageDefaults(ConfigBlock* config, ConfigBlock1* config1);

}  // namespace qx::picture
