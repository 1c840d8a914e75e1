// The recorder's settings records: VidlogConfig (Config.bin, 4264 bytes,
// followed by the AVI compressor's state block) and VidlogConfigEx
// (ConfigEx.bin, 48 bytes). Both are kept in memory exactly as they lie on
// disk (little-endian, text fields NUL-terminated UTF-16LE), so the main
// dialog, the frame worker and the settings dialogs read and write their
// fields in place and the files are written raw.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/text.h"

namespace qx::recorder {

static_assert(std::endian::native == std::endian::little, "the records are kept as they lie on disk");

inline constexpr uint32_t kConfigMarker = 0x87654321u;

// Output formats (outputFormat, writerKind).
enum OutputFormat : int32_t {
  kOutputWmv = 0,
  kOutputAvi = 1,
  kOutputQxv = 2,
  kOutputMp4 = 3,
  kOutputMonitor = 4,
};

// A fixed UTF-16LE text field of N code units.
template <size_t N>
struct Utf16Field {
  uint8_t bytes[N * 2];

  static constexpr size_t kUnits = N;
  std::string Get() const { return ReadUtf16Field(bytes, N); }
  // Stores at most limit - 1 units (all of the field by default) and a NUL.
  void Set(std::string_view text, size_t limit = N) {
    for (auto& b : bytes) b = 0;
    WriteUtf16Field(bytes, limit < N ? limit : N, text);
  }
};

// The longest output path Config.bin keeps: its field holds 260 UTF-16 units
// and is written with at most 256 (the path and its NUL), so a longer path is
// refused where it is entered rather than cut when it is stored.
inline constexpr size_t kOutputPathUnits = 255;

// Config.bin.
// Every field of the file is a member, in its order on disk: more than the 60 public
// members a class may have, and listed as such in scripts/class_size_exceptions.txt.
struct VidlogConfig {
  int32_t version;
  uint8_t reserved0[36];
  uint8_t dateTimeInName;
  uint8_t padding0;
  Utf16Field<260> outputPath;
  Utf16Field<256> videoDeviceName;
  Utf16Field<256> videoFormatName;
  Utf16Field<256> audioDeviceName;
  uint8_t padding1[2];
  int32_t timeOverlayOn;
  int32_t frameRateLimitOn;
  int32_t agcOn;
  int32_t frameRateLimit;
  int32_t outputFormat;
  Utf16Field<256> aviVideoCodec;
  Utf16Field<256> aviAudioCodec;
  Utf16Field<256> aviAudioFormat;
  int32_t aviAudioRate;
  int32_t aviAudioChannels;
  int32_t aviAudioBits;
  int32_t aviAudioBytesPerSec;
  double aviQuality;
  int32_t aviKeyInterval;
  int32_t aviCodecStateSize;
  int16_t qxvCodec;
  int16_t qxvQuality;  // in memory the value; on disk value + 1 (0 on disk means 90)
  int32_t qxvKeyInterval;
  int32_t qxvAudioRate;
  int32_t qxvAudioChannels;
  int16_t qxvAudioBits;
  int16_t qxvAudioAdpcm;
  int32_t wmvMode;
  int32_t wmvQuality;
  int32_t wmvBitRate;
  int32_t wmvKeyIntervalMs;
  int32_t wmvAudioRate;
  int32_t wmvAudioChannels;
  int32_t wmvAudioBits;
  int32_t wmvAudioBitRate;
  int32_t wmvAdvancedProfile;
  int32_t wmvAudioVbr;
  Utf16Field<128> wmvAudioFormatName;
  int32_t mp4Profile;
  int32_t mp4Quality;
  int32_t mp4HardwareEncode;
  int32_t mp4AudioRate;
  int32_t mp4AudioChannels;
  int32_t mp4AudioBitRate;
  int32_t monitorOutput;
  int32_t autoRestart;
  int32_t deleteOldFiles;
  int32_t maxFiles;
  int32_t volumeGainIndex;
  int32_t volumeLevel;  // level + 1; 0 means 1000
  int32_t mp4NoPadFrames;
  int32_t qxvNoParallel;
  int32_t threadLimit;
  int32_t audioOffsetMs;
  int32_t audioBufferProposeOn;
  int32_t audioBufferMs;
  int32_t captureSyncClock;
  int32_t noiseFilterOn;
  int32_t noiseFrames;
  int32_t noiseExcludeLarge;
  int32_t noiseThreshold;
  int32_t motionDetectOn;
  int32_t motionPixelChange;
  int32_t motionRatio;  // thousandths of a percent
  int32_t motionHoldMs;
  int32_t motionResumeLevel;
  uint8_t reserved1[144];
  uint32_t configMarker;
};

static_assert(sizeof(VidlogConfig) == 4264);
static_assert(offsetof(VidlogConfig, dateTimeInName) == 40);
static_assert(offsetof(VidlogConfig, outputPath) == 42);
static_assert(offsetof(VidlogConfig, videoDeviceName) == 562);
static_assert(offsetof(VidlogConfig, videoFormatName) == 1074);
static_assert(offsetof(VidlogConfig, audioDeviceName) == 1586);
static_assert(offsetof(VidlogConfig, timeOverlayOn) == 2100);
static_assert(offsetof(VidlogConfig, frameRateLimit) == 2112);
static_assert(offsetof(VidlogConfig, outputFormat) == 2116);
static_assert(offsetof(VidlogConfig, aviVideoCodec) == 2120);
static_assert(offsetof(VidlogConfig, aviAudioCodec) == 2632);
static_assert(offsetof(VidlogConfig, aviAudioFormat) == 3144);
static_assert(offsetof(VidlogConfig, aviAudioRate) == 3656);
static_assert(offsetof(VidlogConfig, aviQuality) == 3672);
static_assert(offsetof(VidlogConfig, aviKeyInterval) == 3680);
static_assert(offsetof(VidlogConfig, aviCodecStateSize) == 3684);
static_assert(offsetof(VidlogConfig, qxvCodec) == 3688);
static_assert(offsetof(VidlogConfig, qxvQuality) == 3690);
static_assert(offsetof(VidlogConfig, qxvKeyInterval) == 3692);
static_assert(offsetof(VidlogConfig, qxvAudioBits) == 3704);
static_assert(offsetof(VidlogConfig, qxvAudioAdpcm) == 3706);
static_assert(offsetof(VidlogConfig, wmvMode) == 3708);
static_assert(offsetof(VidlogConfig, wmvAudioVbr) == 3744);
static_assert(offsetof(VidlogConfig, wmvAudioFormatName) == 3748);
static_assert(offsetof(VidlogConfig, mp4Profile) == 4004);
static_assert(offsetof(VidlogConfig, mp4AudioBitRate) == 4024);
static_assert(offsetof(VidlogConfig, monitorOutput) == 4028);
static_assert(offsetof(VidlogConfig, maxFiles) == 4040);
static_assert(offsetof(VidlogConfig, volumeLevel) == 4048);
static_assert(offsetof(VidlogConfig, threadLimit) == 4060);
static_assert(offsetof(VidlogConfig, audioOffsetMs) == 4064);
static_assert(offsetof(VidlogConfig, noiseFilterOn) == 4080);
static_assert(offsetof(VidlogConfig, motionDetectOn) == 4096);
static_assert(offsetof(VidlogConfig, motionResumeLevel) == 4112);
static_assert(offsetof(VidlogConfig, reserved1) == 4116);
static_assert(offsetof(VidlogConfig, configMarker) == 4260);

struct VidlogConfigEx {
  int32_t timeLimitOn;
  int32_t timeLimitHours;
  int32_t timeLimitMinutes;
  int32_t timeLimitSeconds;
  int32_t sizeLimitOn;
  int32_t sizeLimitMB;
  uint8_t reserved[8];  // kept as read
  int32_t scheduledStartOn;
  int32_t scheduledStartHour;
  int32_t scheduledStartMinute;
  int32_t askFormatAtStart;
};

static_assert(sizeof(VidlogConfigEx) == 48);
static_assert(offsetof(VidlogConfigEx, sizeLimitMB) == 20);
static_assert(offsetof(VidlogConfigEx, reserved) == 24);
static_assert(offsetof(VidlogConfigEx, scheduledStartOn) == 32);
static_assert(offsetof(VidlogConfigEx, askFormatAtStart) == 44);

// The record a fresh start begins with (before the upgrade rules): zeroed,
// version 1, the text defaults, outputPath "<desktop>/QXVidlog.qxv" and every
// non-zero default except the thread-limit block (which ApplyUpgradeRules
// supplies) and with motionResumeLevel 100.
void LoadConfigDefaults(VidlogConfig* config, const std::string& desktopFolder);
// The three upgrade rules for records of older versions, in order: maxFiles
// 0, mp4AudioRate 0, threadLimit 0.
void ApplyUpgradeRules(VidlogConfig* config);
// The MP4 block of the upgrade rule and of the MP4 choice.
void SetMp4Defaults(VidlogConfig* config);
// The QXV, WMV and AVI (Motion JPEG with PCM sound) blocks of the defaults
// and of the format choice. The AVI block sets aviCodecStateSize to 0.
void SetQxvDefaults(VidlogConfig* config);
void SetWmvDefaults(VidlogConfig* config);
void SetAviMjpegDefaults(VidlogConfig* config);
// ConfigEx.bin's values when the file is missing.
void LoadConfigExDefaults(VidlogConfigEx* configEx);

// The output-format choice of the first-start dialog: 0 QXV, 1 MP4,
// 2 Motion JPEG AVI, 3 WMV, 4 keep the settings. Every choice switches
// monitor output off. The caller frees the AVI compressor state when choice
// 2 clears aviCodecStateSize.
void ApplyFormatChoice(VidlogConfig* config, int32_t choice);

// Replaces the extension of the last path component by ext3; a component
// without one gets ".mp4" when ext3 is "mp4" and stays unchanged otherwise.
std::string ReplaceExtension(const std::string& path, std::string_view ext3);

// Config.bin's bytes for the record and the state block: aviCodecStateSize
// is the block's size and qxvQuality is stored as value + 1.
std::vector<uint8_t> EncodeConfig(const VidlogConfig& config, const std::vector<uint8_t>& codecState);

enum class ConfigRead {
  kLoaded,       // the record replaced the defaults
  kMissing,      // no file or a short one: defaults stay, save at once
  kOtherMarker,  // a whole record without the marker: ignored, defaults stay
};
// Reads Config.bin's bytes into config (which holds the defaults). On
// kLoaded qxvQuality is decoded (stored - 1; 0, or a value outside 1..101,
// gives 90) and codecState takes the aviCodecStateSize bytes behind the
// record; a block that the file does not hold whole, or a negative size, is
// dropped (size 0).
ConfigRead DecodeConfig(std::string_view bytes, VidlogConfig* config, std::vector<uint8_t>* codecState);

enum class ConfigExRead {
  kLoaded,   // 48 bytes read
  kShort,    // some bytes read: they are kept over zeros, save at once
  kMissing,  // no file: the defaults, save at once
};
ConfigExRead DecodeConfigEx(std::string_view bytes, bool fileExists, VidlogConfigEx* configEx);

}  // namespace qx::recorder
