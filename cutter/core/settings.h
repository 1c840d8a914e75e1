// The cutter's settings: three fixed-layout records kept in the cutter's
// settings folder (Config.bin, Config1.bin, Config2.bin), the opaque
// codec-state block that follows Config.bin, their defaults, the repairs made
// when they are loaded, and saving them with a read-back check.
//
// In memory the records are aligned structs; on disk each field sits at its
// own little-endian offset (Config2.bin has 32-bit fields at odd offsets),
// written and read field by field. Reserved ranges are written as zeros.
// Scalar fields are Live values: the view's threads read them while the
// interface thread changes them.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "cutter/core/live.h"

namespace qx {
class MonitorTable;
}

namespace qx::cutter {

inline constexpr size_t kConfigSize = 3576;
inline constexpr size_t kConfig1Size = 48;
inline constexpr size_t kConfig2Size = 286;
inline constexpr uint32_t kSettingsMarker = 0x12345678u;
// Longest codec-state block accepted from Config.bin.
inline constexpr uint32_t kMaxCodecStateSize = 1u << 20;
// Units of the UTF-16 text fields of Config.bin (terminator included).
inline constexpr size_t kConfigTextUnits = 256;

// Video adjustments, in the order of their switches and values.
enum Adjustment : int { kBrightness = 0, kContrast, kTemperature, kSaturation, kHue, kAdjustmentCount };

// Config.bin.
// Every field of the file is a member, in its order on disk: more than the 60 public
// members a class may have, and listed as such in scripts/class_size_exceptions.txt.
struct CutterConfig {
  Live<int32_t> loopPlayback;
  Live<int32_t> addDroppedFiles;
  Live<int32_t> wheelMovesSecond;
  Live<int32_t> timeInSeconds;
  Live<int32_t> neverEnlarge;
  Live<int32_t> simpleProgress;
  Live<int32_t> autoVolume;
  Live<int32_t> pseudoStereo;
  Live<int32_t> volumeOverlay;
  Live<int32_t> mainMaximized;
  Live<int32_t> mainX, mainY, mainWidth, mainHeight;
  Live<int32_t> simpleMaximized;
  Live<int32_t> simpleX, simpleY, simpleWidth, simpleHeight;
  Live<uint32_t> backgroundColor;  // 0x00BBGGRR
  Live<int32_t> performanceLimit;  // 0 none, n: n x 10 %
  Live<int32_t> aspectOn;
  Live<double> aspectWidth, aspectHeight;
  Live<int32_t> trimmingOn;
  Live<int32_t> trimX, trimY, trimWidth, trimHeight;
  std::string codecTestPath;  // QXVTemp.dat in the suite folder, set at every start
  std::array<Live<int32_t>, kAdjustmentCount> adjustOn;
  std::array<Live<int32_t>, kAdjustmentCount> adjustValue;

  // QXV output.
  Live<int16_t> qxvCodec;    // 0..3, plus 4 for high compression
  Live<int16_t> qxvQuality;  // 0..100 (stored plus one)
  Live<int32_t> qxvKeyInterval;
  Live<int32_t> qxvAudioRate, qxvAudioChannels;
  Live<int16_t> qxvAudioBits, qxvAdpcm;
  Live<int32_t> qxvSizeOn, qxvWidth, qxvHeight;
  Live<int32_t> qxvRateOn;
  Live<double> qxvFrameRate;
  Live<int32_t> qxvNormalize, qxvAutoLevel;

  // WMV output.
  Live<int32_t> wmvMethod;  // 0..3
  Live<int32_t> wmvQuality;
  Live<int32_t> wmvBitRate;      // bits/s
  Live<int32_t> wmvKeyInterval;  // ms
  Live<int32_t> wmvAudioRate, wmvAudioChannels, wmvAudioBits, wmvAudioBitRate;
  Live<int32_t> wmvPeakOn, wmvPeakBitRate, wmvBufferWindow;
  Live<int32_t> wmvAdvanced;
  Live<int32_t> wmvSizeOn, wmvWidth, wmvHeight;
  Live<int32_t> wmvRateOn;
  Live<double> wmvFrameRate;
  Live<int32_t> wmvCompatibleCut;
  Live<int32_t> wmvAudioVbr, wmvAudioTwoPass;
  std::string wmvAudioDescription;
  Live<int32_t> wmvAudioPeakOn, wmvAudioPeakBitRate, wmvAudioBufferWindow;
  Live<int32_t> wmvNormalize, wmvAutoLevel;

  // WMA output.
  Live<int32_t> wmaRate, wmaChannels, wmaBits, wmaBitRate;
  Live<int32_t> wmaVbr, wmaTwoPass;
  std::string wmaDescription;
  Live<int32_t> wmaPeakOn, wmaPeakBitRate, wmaBufferWindow;
  Live<int32_t> wmaNormalize, wmaAutoLevel;

  // WAV output.
  Live<int32_t> wavRate, wavChannels, wavBits;
  Live<int32_t> wavNormalize, wavAutoLevel;

  // AVI output.
  std::string aviVideoCompressor, aviAudioCompressor, aviAudioFormat;
  Live<double> aviQuality;  // 0..1
  Live<int32_t> aviKeyInterval;
  Live<int32_t> aviSizeOn, aviWidth, aviHeight;
  Live<int32_t> aviRateOn;
  Live<double> aviFrameRate;
  Live<int32_t> aviAudioRate, aviAudioChannels, aviAudioBits, aviAudioBytesPerSecond;
  Live<int32_t> aviNormalize, aviAutoLevel;
};

// Config1.bin: the equaliser.
inline constexpr int kEqualizerBands = 10;
struct CutterConfig1 {
  Live<int32_t> equalizerOn;
  std::array<Live<int32_t>, kEqualizerBands> equalizerGain;  // dB, 31 Hz .. 16 kHz
  Live<int32_t> equalizerBooster;                            // dB
};

// Config2.bin.
struct CutterConfig2 {
  Live<uint8_t> qxvSplitOn, qxvSplitCount;
  Live<uint8_t> wmvSplitOn, wmvSplitCount;
  Live<uint8_t> aviSplitOn, aviSplitCount;
  Live<int32_t> noiseOn, noiseRange, noiseStrength, noiseSensitivity;
  Live<int32_t> m4aRate, m4aChannels, m4aBitRate;
  Live<int32_t> m4aNormalize, m4aAutoLevel;
  Live<int32_t> mp4Profile, mp4Quality, mp4Hardware;
  Live<int32_t> mp4AudioRate, mp4AudioChannels, mp4AudioBitRate;
  Live<int32_t> mp4Normalize, mp4AutoLevel;
  Live<int32_t> mp4SizeOn, mp4Width, mp4Height;
  Live<int32_t> mp4RateOn;
  Live<double> mp4FrameRate;
  Live<int32_t> audioOffsetOn, audioOffsetLossless;
  Live<double> audioOffset;   // seconds
  Live<int32_t> seekPreview;  // bit 0 time, bit 1 picture
  Live<int32_t> parallelOff;
  Live<int32_t> threadLimit;  // 1..16
};

// ---- record images --------------------------------------------------------

// The 3576 bytes of Config.bin with the given codec-state size at 3568 and
// the marker at 3572.
std::array<uint8_t, kConfigSize> EncodeConfig(const CutterConfig& c, uint32_t codecStateSize);
std::array<uint8_t, kConfig1Size> EncodeConfig1(const CutterConfig1& c);
std::array<uint8_t, kConfig2Size> EncodeConfig2(const CutterConfig2& c);

// Parses a record image. False, leaving the record alone, when the bytes are
// short or (Config.bin, Config2.bin) the marker is wrong. The stored quality
// is turned back: 0 gives 90, q gives q - 1. Values are taken as stored;
// RepairSettings checks them.
bool DecodeConfig(const uint8_t* bytes, size_t size, CutterConfig* c, uint32_t* codecStateSize);
bool DecodeConfig1(const uint8_t* bytes, size_t size, CutterConfig1* c);
// The whole of a Config.bin: the record and the codec-state block after it,
// which is taken only when its size is 1 .. kMaxCodecStateSize and the bytes
// are all there (else the block is dropped). False as DecodeConfig.
bool ParseConfigFile(const uint8_t* bytes, size_t size, CutterConfig* c, std::vector<uint8_t>* codecState);
bool DecodeConfig2(const uint8_t* bytes, size_t size, CutterConfig2* c);

// ---- the output formats' defaults -----------------------------------------

// Each output format's fields as the first start gives them; the output
// settings dialogs' defaults buttons write the same (the AVI state block is
// the caller's).
void SetQxvDefaults(CutterConfig& c, CutterConfig2& c2);  // also highly parallel on
void SetWmvDefaults(CutterConfig& c, CutterConfig2& c2);
void SetWmaDefaults(CutterConfig& c);
void SetWavDefaults(CutterConfig& c);
void SetAviDefaults(CutterConfig& c, CutterConfig2& c2);
void SetM4aDefaults(CutterConfig2& c);
void SetMp4Defaults(CutterConfig2& c);

// ---- the settings of a run ------------------------------------------------

// The files of the cutter settings folder.
struct SettingsPaths {
  std::string sharedFolder;  // the suite folder, ending with "/"
  std::string folder;        // the cutter settings folder, ending with "/"
  std::string config, config1, config2, workWmv;
};
// The paths below a cutter settings folder (ending with "/").
SettingsPaths SettingsPathsIn(const std::string& sharedFolder, const std::string& cutterFolder);

// The texts SaveSettings reports (each with the failing path in place of %s).
inline constexpr const char* kSaveFailedText =
    "現在の環境では以下への設定保存が行えません。\n\n%s\n\nお使いのPC環境を確認して問題を修正して下さい。";
inline constexpr const char* kReadBackFailedText =
    "現在の環境では以下からの設定読込が行えません。\n\n%s\n\nお使いのPC環境を確認して問題を修正して下さい。";
// A text of the two above with its %s replaced by path.
std::string FormatSettingsMessage(const char* text, const std::string& path);

class CutterSettings {
 public:
  CutterConfig config;
  CutterConfig1 config1;
  CutterConfig2 config2;
  // The codec-state block that follows Config.bin (empty: none).
  std::vector<uint8_t> codecState;

  // The desktop the window defaults are made for (the primary screen).
  void SetDesktopSize(int width, int height);

  // Zeroes the three records and fills every default; drops the codec-state
  // block. Ends with ResetExtendedDefaults.
  void LoadDefaultSettings();
  // Config2's M4A, MP4, audio offset, seek preview, parallel switch and
  // thread limit (written as 0 here; the start-up makes it 16).
  void ResetExtendedDefaults();

  // Reads the three files over the current values (the defaults) and repairs
  // what they hold. True when every file was read whole; false sets the
  // load-failure mark of the start-up, after which the settings are saved
  // at once with verification. A record with a wrong marker keeps its
  // defaults silently.
  bool Load(const SettingsPaths& paths);
  // The start-up repairs, with the defaults the record had before loading:
  // old Config2 files (M4A channels 0) get the extended defaults, the seek
  // preview and the thread limit are brought into range, and every field
  // outside its range takes its default.
  void RepairSettings(const CutterSettings& defaults);

  // Writes the three files, each replaced whole. Returns 0 on success, 1 on
  // failure. With verify 1 the files are read back, and a failure leaves its
  // text (kSaveFailedText or kReadBackFailedText with the first failing
  // path) in *message for the caller to show; with verify 0 (the exit) no
  // text is made and the codec-state block is dropped after writing.
  int SaveSettings(const SettingsPaths& paths, int verify, std::string* message);

 private:
  int desktopWidth_ = 1024;
  int desktopHeight_ = 768;
};

// Removes every file of the folder (ending with "/") whose name begins with
// prefix; returns how many went. Folders are left alone.
int DeleteTempLeftovers(const std::string& folder, const std::string& prefix);

// The n-th (0-based) field of a line whose fields each end with ':'. A field
// not followed by ':' is never returned: asking for it, or for one beyond the
// last ':', gives the empty string.
std::string GetColonField(std::string_view line, int n);

// 1 when more than one monitor exists and the centre of the window rectangle
// lies outside the primary monitor (the one whose left and top are 0, else
// the first), else 0.
int ComputePlacementFlag(const MonitorTable& monitors, int x, int y, int width, int height);

// The trimming rectangle as it applies to a frame of frameWidth x frameHeight:
// the stored rectangle cut to the frame (inclusive right and bottom). Off when
// trimming is off, the frame size is unknown, or nothing of the rectangle lies
// inside the frame; the whole frame is shown then.
struct TrimWindow {
  bool on = false;
  int left = 0, top = 0, right = -1, bottom = -1;
  int Width() const { return right - left + 1; }
  int Height() const { return bottom - top + 1; }
};
TrimWindow BoundedTrimming(const CutterConfig& c, int frameWidth, int frameHeight);

}  // namespace qx::cutter
