// The equaliser's presets: the 23 built-in ones, the preset file that
// qxvplayer.equalizer and "*.qxveq" files share, and the slider and label
// arithmetic of the equaliser dialog.
//
// Preset file, little-endian: u32 N, then N records of u8 L, L bytes of
// UTF-8 name (no terminator, 1..255 bytes), 11 x i32 gains in thousandths of
// a dB (truncated toward zero): 32 Hz .. 16 kHz, then the booster.
//
// Reading is bounded by the file's size: a count of 0, a count the file
// cannot hold (every record takes at least 46 bytes), a zero-length name or a
// record cut off makes the file damaged and leaves the caller's list alone.
// Writing goes through ReplaceFile, so a failed write keeps the old file.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace qx::player {

inline constexpr int32_t kEqualiserGainCount = 11;  // ten bands and the booster
inline constexpr int32_t kBuiltInPresetCount = 23;
inline constexpr size_t kMaxPresetNameBytes = 255;
// The settings record keeps the chosen preset's name in 128 UTF-16 units
// with its terminator.
inline constexpr size_t kMaxStoredPresetNameUnits = 127;
inline constexpr size_t kMinPresetRecordBytes = 1 + 1 + 4 * kEqualiserGainCount;
inline constexpr int32_t kEqualiserSliderMin = -180;
inline constexpr int32_t kEqualiserSliderMax = 180;
inline constexpr const char* kCustomPresetName = "カスタム";

struct EqualizerPreset {
  std::string name;                                 // UTF-8
  std::array<double, kEqualiserGainCount> gains{};  // dB; [10] is the booster
};

// The built-in list, "Flat" first and the registration slot "カスタム" last.
std::vector<EqualizerPreset> BuildDefaultPresets();

std::vector<uint8_t> EncodePresetFile(const std::vector<EqualizerPreset>& presets);
// True and *presets replaced when the bytes hold a whole preset list.
bool DecodePresetFile(const uint8_t* bytes, size_t size, std::vector<EqualizerPreset>* presets);

// 1 and *presets replaced, or 0 with *presets unchanged (missing, unreadable
// or damaged file).
int32_t ReadPresetFile(const std::string& path, std::vector<EqualizerPreset>* presets);
// 1 when the whole file was written; 0 keeps the file as it was.
int32_t WritePresetFile(const std::string& path, const std::vector<EqualizerPreset>& presets);

// Slider position of a gain: -10 x dB truncated toward zero, within
// -180..180 (the top is +18 dB).
int32_t SliderPosOfGain(double db);
// The gain of a slider position: -position x 0.1 dB.
double GainOfSliderPos(int32_t pos);
// The label under a slider: whole dB truncated toward zero, "%ddB".
std::string GainLabel(double db);
// A name as it can be registered: cut at a character boundary to at most
// 255 bytes of UTF-8 (malformed bytes become U+FFFD first).
std::string LimitPresetName(const std::string& name);
// Whether the settings record holds the name whole (at most 127 UTF-16
// units): a longer one is refused at registration.
bool PresetNameFitsRecord(const std::string& name);
// The preset the record's name chose: the one of that name, else the first
// whose name the record cuts to it (a long name from a preset file); 0 when
// none is.
int FindStoredPreset(const std::vector<EqualizerPreset>& presets, const std::string& stored);

}  // namespace qx::player
