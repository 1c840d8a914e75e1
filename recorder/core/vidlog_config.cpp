/*
 * Fills, changes and converts the recorder's two settings records without touching a file. A fresh
 * record comes from LoadConfigDefaults, which zeroes it and calls the per-format default setters;
 * ApplyFormatChoice uses the same setters again when the user picks a format. EncodeConfig and
 * DecodeConfig turn the main record into file bytes and back, with the compressor state block
 * behind it. ApplyUpgradeRules belongs after both defaults and decoding, because it fills the
 * blocks that are still zero.
 */
#include "recorder/core/vidlog_config.h"

#include <algorithm>
#include <cstring>

namespace qx::recorder {

namespace {

// Longest compressor state block taken from a file (a real codec's state is
// a few kilobytes).
constexpr int64_t kMaxCodecStateBytes = 16 << 20;

// The last path component's start.
size_t ComponentStart(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? 0 : slash + 1;
}

}  // namespace

void SetAviMjpegDefaults(VidlogConfig* c) {
  c->aviVideoCodec.Set("MJPEG Compressor");
  c->aviAudioCodec.Set("PCM");
  c->aviAudioFormat.Set("44100Hz 2Ch 16Bits 1411kbps");
  c->aviQuality = 0.75;
  c->aviKeyInterval = 15;
  // Size 0 declares that no state block belongs to this codec; whoever holds the block has to drop
  // it as well.
  c->aviCodecStateSize = 0;
  c->aviAudioRate = 44100;
  c->aviAudioChannels = 2;
  c->aviAudioBits = 16;
  // 44100 samples x 2 channels x 2 bytes = 176400 bytes per second, which is the 1411 kbps of the
  // text above; change these fields together.
  c->aviAudioBytesPerSec = 176400;
}

void SetQxvDefaults(VidlogConfig* c) {
  c->qxvCodec = 6;
  c->qxvQuality = 90;
  c->qxvKeyInterval = 30;
  c->qxvAudioRate = 44100;
  c->qxvAudioChannels = 2;
  c->qxvAudioBits = 16;
  c->qxvAudioAdpcm = 0;
}

void SetWmvDefaults(VidlogConfig* c) {
  c->wmvMode = 0;
  c->wmvQuality = 90;
  c->wmvBitRate = 2000000;
  c->wmvKeyIntervalMs = 3000;
  c->wmvAudioRate = 44100;
  c->wmvAudioChannels = 2;
  c->wmvAudioBits = 16;
  c->wmvAudioBitRate = 160000;
  c->wmvAdvancedProfile = 0;
  c->wmvAudioVbr = 0;
  c->wmvAudioFormatName.Set("160 kbps, 44 kHz, stereo (A/V) CBR");
}

void SetMp4Defaults(VidlogConfig* c) {
  c->mp4Profile = 0;
  c->mp4Quality = 90;
  // Hardware encoding is allowed on every system this runs on.
  c->mp4HardwareEncode = 1;
  c->mp4AudioRate = 48000;
  c->mp4AudioChannels = 2;
  c->mp4AudioBitRate = 192000;
}

void LoadConfigDefaults(VidlogConfig* c, const std::string& desktopFolder) {
  // Every field not named below stays 0. That includes threadLimit, whose 0 makes
  // ApplyUpgradeRules fill in the noise and motion values.
  std::memset(c, 0, sizeof *c);
  c->version = 1;
  std::string folder = desktopFolder;
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  c->outputPath.Set(folder + "/QXVidlog.qxv", kOutputPathUnits + 1);
  c->frameRateLimit = 1;
  c->outputFormat = kOutputQxv;
  SetAviMjpegDefaults(c);
  SetQxvDefaults(c);
  SetWmvDefaults(c);
  SetMp4Defaults(c);
  c->deleteOldFiles = 1;
  c->maxFiles = 2;
  c->motionResumeLevel = 100;
  c->configMarker = kConfigMarker;
}

// A zero field marks a block the record has never held. Each rule leaves its own field non-zero,
// so running this again changes nothing. The thread-limit rule also overwrites the noise and
// motion values, whatever they were.
void ApplyUpgradeRules(VidlogConfig* c) {
  if (c->maxFiles == 0) {
    c->deleteOldFiles = 1;
    c->maxFiles = 2;
  }
  if (c->mp4AudioRate == 0) SetMp4Defaults(c);
  if (c->threadLimit == 0) {
    c->threadLimit = 16;
    c->audioBufferMs = 20;
    c->noiseFrames = 4;
    c->noiseExcludeLarge = 1;
    c->noiseThreshold = 15;
    c->motionPixelChange = 15;
    c->motionRatio = 10000;
    c->motionHoldMs = 3000;
    c->motionResumeLevel = 100;
  }
}

void LoadConfigExDefaults(VidlogConfigEx* e) {
  std::memset(e, 0, sizeof *e);
  e->timeLimitHours = 1;
  e->sizeLimitMB = 1024;
  e->askFormatAtStart = 1;
}

void ApplyFormatChoice(VidlogConfig* c, int32_t choice) {
  std::string path = c->outputPath.Get();
  switch (choice) {
    case 0:
      SetQxvDefaults(c);
      c->outputFormat = kOutputQxv;
      c->qxvNoParallel = 0;
      path = ReplaceExtension(path, "qxv");
      break;
    case 1:
      SetMp4Defaults(c);
      c->outputFormat = kOutputMp4;
      c->mp4NoPadFrames = 0;
      path = ReplaceExtension(path, "mp4");
      break;
    case 2:
      SetAviMjpegDefaults(c);
      c->outputFormat = kOutputAvi;
      path = ReplaceExtension(path, "avi");
      break;
    case 3:
      SetWmvDefaults(c);
      c->outputFormat = kOutputWmv;
      path = ReplaceExtension(path, "wmv");
      break;
    case 4: break;
    // An unknown choice leaves the whole record as it was, monitorOutput included.
    default: return;
  }
  if (choice != 4) c->outputPath.Set(path, kOutputPathUnits + 1);
  c->monitorOutput = 0;
}

std::string ReplaceExtension(const std::string& path, std::string_view ext3) {
  const size_t start = ComponentStart(path);
  const size_t dot = path.find_last_of('.');
  // A dot before the last component belongs to a folder name: in "/a.b/clip" the dot is at 2 and
  // the component starts at 5, so the file has no extension.
  if (dot == std::string::npos || dot < start) {
    return ext3 == "mp4" ? path + ".mp4" : path;
  }
  return path.substr(0, dot + 1) + std::string(ext3);
}

std::vector<uint8_t> EncodeConfig(const VidlogConfig& config, const std::vector<uint8_t>& codecState) {
  VidlogConfig disk = config;
  // The size is taken from the block itself, not from the caller's record, so the stored count
  // always matches the bytes that follow.
  disk.aviCodecStateSize = static_cast<int32_t>(codecState.size());
  // The shift keeps a real quality of 0 (stored as 1) apart from a stored 0, which DecodeConfig
  // reads as 90.
  disk.qxvQuality = static_cast<int16_t>(config.qxvQuality + 1);
  std::vector<uint8_t> bytes(sizeof disk + codecState.size());
  std::memcpy(bytes.data(), &disk, sizeof disk);
  if (!codecState.empty()) std::memcpy(bytes.data() + sizeof disk, codecState.data(), codecState.size());
  return bytes;
}

ConfigRead DecodeConfig(std::string_view bytes, VidlogConfig* config, std::vector<uint8_t>* codecState) {
  if (bytes.size() < sizeof(VidlogConfig)) return ConfigRead::kMissing;
  // Decoding goes through a local copy, so the caller's defaults survive untouched when the marker
  // does not match.
  VidlogConfig read;
  std::memcpy(&read, bytes.data(), sizeof read);
  if (read.configMarker != kConfigMarker) return ConfigRead::kOtherMarker;
  *config = read;
  const int32_t stored = read.qxvQuality;
  // Stored 91 gives 90, 1 gives 0 and 101 gives 100; 0 or 102 falls back to 90.
  config->qxvQuality = static_cast<int16_t>(stored >= 1 && stored <= 101 ? stored - 1 : 90);
  codecState->clear();
  const int64_t size = read.aviCodecStateSize;
  const int64_t behind = static_cast<int64_t>(bytes.size() - sizeof read);
  if (size > 0 && size <= behind && size <= kMaxCodecStateBytes) {
    const auto* p = reinterpret_cast<const uint8_t*>(bytes.data()) + sizeof read;
    codecState->assign(p, p + size);
  } else {
    config->aviCodecStateSize = 0;
  }
  return ConfigRead::kLoaded;
}

ConfigExRead DecodeConfigEx(std::string_view bytes, bool fileExists, VidlogConfigEx* configEx) {
  LoadConfigExDefaults(configEx);
  if (!fileExists) return ConfigExRead::kMissing;
  const size_t n = std::min(bytes.size(), sizeof *configEx);
  // Fields beyond a short file's end keep their defaults: 20 bytes replace the first five fields,
  // while sizeLimitMB stays 1024 and askFormatAtStart stays 1.
  std::memcpy(configEx, bytes.data(), n);
  return n == sizeof *configEx ? ConfigExRead::kLoaded : ConfigExRead::kShort;
}

}  // namespace qx::recorder
