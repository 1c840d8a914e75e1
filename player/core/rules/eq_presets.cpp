/*
 * Turns equaliser presets into the bytes of a preset file and back, and into the positions and
 * labels the dialog shows. Loading runs from ReadPresetFile through DecodePresetFile, saving from
 * EncodePresetFile to ReplaceFile. Names pass through LimitPresetName in both directions, so a
 * length always fits the record's single length byte. No state is kept between calls; a caller's
 * list is replaced only after a complete decode.
 */
#include "player/core/rules/eq_presets.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "platform/file.h"
#include "platform/text.h"

namespace qx::player {

namespace {

// Holds the ten bands only. The booster has no column here and stays at the 0 dB that
// EqualizerPreset gives a new entry.
struct BuiltIn {
  const char* name;
  double bands[10];
};

// The row count must equal kBuiltInPresetCount: a row too many does not compile, and a row too few
// leaves a null name that BuildDefaultPresets would turn into a std::string.
constexpr BuiltIn kBuiltIns[kBuiltInPresetCount] = {
    {"Flat", {0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
    {"Acoustic", {4.5, 4.5, 4, 1, 1.5, 1.5, 3, 4, 3, 1.5}},
    {"Bass Booster", {4.5, 4, 3, 1.5, 1, 0, 0, 0, 0, 0}},
    {"Bass Reducer", {-6, -4.5, -4, -3, -2, 0, 0, 0, 0, 0}},
    {"Classical", {4, 3, 2, 1.5, -2, -2, 0, 1.5, 3, 3.5}},
    {"Dance", {3, 6, 4.5, 0, 1, 3, 4.5, 4, 3, 0}},
    {"Deep", {4.5, 3, 1.5, 0, 3, 1.5, 1, -3, -4, -5}},
    {"Electronic", {4, 3, 1, 0, -2, 1.5, 0, 1, 3, 4}},
    {"Hip-Hop", {4.5, 4, 1, 3, -1.5, -1.5, 1, -1, 1.5, 3}},
    {"Jazz", {4, 2, 1, 1.5, -2, -2, 0, 1, 2, 3}},
    {"Latin", {4, 2, 0, 0, -2, -2, -2, 0, 3, 4}},
    {"Loudness", {5, 3, 0, 0, -3, 0, -1.5, -5, 4.5, 0}},
    {"Lounge", {-4, -2, -1.5, 1, 3, 2, 0, -2, 1.5, 1}},
    {"Piano", {2, 1.5, 0, 2, 2, 1, 3, 4, 2, 3}},
    {"Pop", {-2, -1.5, 0, 1.5, 3, 3, 1.5, 0, -1.5, -2}},
    {"R&B", {2, 6, 5, 1, -3, -2, 1.5, 2, 2, 3}},
    {"Rock", {4.5, 3, 2, 1, -1, -1.5, 0, 2, 3, 4}},
    {"Small Speakers", {5, 4, 3, 1.5, 1, 0, -1.5, -3, -4, -5}},
    {"Spoken Word", {-4, -1, 0, 1, 3, 4, 4, 3, 2, 0}},
    {"Treble Booster", {0, 0, 0, 0, 0, 1, 2, 3, 4, 5}},
    {"Treble Reducer", {0, 0, 0, 0, 0, -1, -2, -3, -4, -5}},
    {"Vocal Booster", {-2, -3, -3, 1, 3, 3, 2, 2, 0, -2}},
    {kCustomPresetName, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
};

// A gain in thousandths of a dB, truncated toward zero and kept within i32.
int32_t Milli(double db) {
  const double v = std::trunc(db * 1000.0);
  // NaN is the one value unequal to itself. It must go before the cast, because clamp lets it
  // through and converting it to an integer is undefined.
  if (!(v == v)) return 0;
  return static_cast<int32_t>(std::clamp(v, -2147483648.0, 2147483647.0));
}

void PutU32(std::vector<uint8_t>* out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out->push_back(static_cast<uint8_t>(v >> (8 * i)));
}

uint32_t GetU32(const uint8_t* p) {
  // Each byte is widened to unsigned before its shift, so a top byte of 0x80 or more does not
  // shift into a sign bit.
  return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

// The first n bytes of UTF-8 text without cutting a character.
std::string CutUtf8(const std::string& text, size_t n) {
  if (text.size() <= n) return text;
  // text[end] is the first byte left out. While it is a continuation byte (10xxxxxx) the cut lies
  // inside a character and moves back: "あい" (6 bytes) cut to 4 steps back to 3 and keeps "あ".
  size_t end = n;
  while (end > 0 && (static_cast<uint8_t>(text[end]) & 0xC0) == 0x80) --end;
  return text.substr(0, end);
}

}  // namespace

std::vector<EqualizerPreset> BuildDefaultPresets() {
  std::vector<EqualizerPreset> out(kBuiltInPresetCount);
  for (int32_t i = 0; i < kBuiltInPresetCount; ++i) {
    out[size_t(i)].name = kBuiltIns[i].name;
    std::copy(std::begin(kBuiltIns[i].bands), std::end(kBuiltIns[i].bands), out[size_t(i)].gains.begin());
  }
  return out;
}

std::vector<uint8_t> EncodePresetFile(const std::vector<EqualizerPreset>& presets) {
  std::vector<uint8_t> out;
  PutU32(&out, static_cast<uint32_t>(presets.size()));
  for (const EqualizerPreset& p : presets) {
    const std::string name = LimitPresetName(p.name);
    out.push_back(static_cast<uint8_t>(name.size()));
    out.insert(out.end(), name.begin(), name.end());
    for (double g : p.gains) PutU32(&out, static_cast<uint32_t>(Milli(g)));
  }
  return out;
}

bool DecodePresetFile(const uint8_t* bytes, size_t size, std::vector<EqualizerPreset>* presets) {
  // The length test comes first because size - 4 below is unsigned and would wrap. As an example
  // of the count limit, 96 bytes leave 92 for records, so a count above 2 is refused.
  if (!bytes || size < 4) return false;
  const uint32_t count = GetU32(bytes);
  // An empty list leaves no registration slot; a count the bytes cannot hold
  // is damage, found before anything is allocated for it.
  if (count == 0 || count > (size - 4) / kMinPresetRecordBytes) return false;
  // Records are built in a list of their own, so a failure at a later record leaves *presets
  // untouched.
  std::vector<EqualizerPreset> list(count);
  size_t at = 4;
  for (EqualizerPreset& p : list) {
    if (at >= size) return false;
    const size_t length = bytes[at++];
    // One test covers the name and all eleven gains, so the reads below need no check: a 4-byte
    // name needs 48 bytes left. at never passes size here, so the subtraction cannot wrap.
    if (length == 0 || size - at < length + 4 * kEqualiserGainCount) return false;
    // Malformed UTF-8 becomes U+FFFD, as the name is shown and written again.
    p.name = LimitPresetName(std::string(reinterpret_cast<const char*>(bytes + at), length));
    at += length;
    for (double& g : p.gains) {
      // The cast restores the sign before scaling: 0xFFFFEC78 is -5000, which gives -5 dB.
      g = static_cast<int32_t>(GetU32(bytes + at)) * 0.001;
      at += 4;
    }
  }
  *presets = std::move(list);
  // Bytes after the last record are ignored.
  return true;
}

int32_t ReadPresetFile(const std::string& path, std::vector<EqualizerPreset>* presets) {
  // The count is checked against the bytes read, so a cap on them bounds
  // what a file can make the reader allocate.
  constexpr size_t kMostBytes = size_t{64} << 20;
  std::string bytes;
  if (!ReadFileHead(path, kMostBytes, &bytes)) return 0;
  return DecodePresetFile(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), presets) ? 1 : 0;
}

int32_t WritePresetFile(const std::string& path, const std::vector<EqualizerPreset>& presets) {
  const std::vector<uint8_t> bytes = EncodePresetFile(presets);
  return ReplaceFile(path, bytes.data(), bytes.size()) ? 1 : 0;
}

int32_t SliderPosOfGain(double db) {
  // The sign flips because a slider's smallest position is its top: 4.5 dB gives -45, and -20 dB
  // gives 200, held at 180.
  const double pos = std::trunc(-10.0 * db);
  if (!(pos == pos)) return 0;
  return static_cast<int32_t>(std::clamp(pos, double(kEqualiserSliderMin), double(kEqualiserSliderMax)));
}

double GainOfSliderPos(int32_t pos) {
  // The negation is done on the integer, so position 0 gives plain 0.0 and not -0.0.
  return -pos * 0.1;
}

std::string GainLabel(double db) {
  const double whole = std::trunc(db);
  // The limits keep infinities within the cast's range, and NaN shows as 0. A gain of -0.9 becomes
  // "0dB" without a minus sign.
  const int32_t v = whole == whole ? static_cast<int32_t>(std::clamp(whole, -1e6, 1e6)) : 0;
  return std::to_string(v) + "dB";
}

std::string LimitPresetName(const std::string& name) {
  // The repair comes before the cut because it can lengthen the text: one bad byte becomes a
  // three-byte U+FFFD.
  return CutUtf8(IsValidUtf8(name) ? name : Utf16ToUtf8(Utf8ToUtf16(name)), kMaxPresetNameBytes);
}

bool PresetNameFitsRecord(const std::string& name) {
  // Units are counted, not characters: one outside the basic plane takes two of the 127.
  return Utf8ToUtf16(name).size() <= kMaxStoredPresetNameUnits;
}

int FindStoredPreset(const std::vector<EqualizerPreset>& presets, const std::string& stored) {
  for (size_t i = 0; i < presets.size(); ++i)
    if (presets[i].name == stored) return int(i);
  // Runs only after the whole list had no exact match, so a long name that cuts to the stored text
  // cannot win over a later preset really called that.
  for (size_t i = 0; i < presets.size(); ++i) {
    uint8_t field[2 * (kMaxStoredPresetNameUnits + 1)];
    WriteUtf16Field(field, kMaxStoredPresetNameUnits + 1, presets[i].name);
    if (!PresetNameFitsRecord(presets[i].name) && ReadUtf16Field(field, kMaxStoredPresetNameUnits + 1) == stored)
      return int(i);
  }
  // An empty list gives 0 too, so the result is an index only when the list has entries.
  return 0;
}

}  // namespace qx::player
