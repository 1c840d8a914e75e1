/*
 * Keeps the player's settings, network settings and server list in memory and converts them to and
 * from fixed-layout binary files. One field table per record drives both directions, with a writer
 * or a reader passed in as the visitor. Loading sets defaults first, lets each file that decodes
 * replace its part, and pulls player values into range. Saving builds a whole record and replaces
 * the file with it. A second table copies some of the player fields to and from atomics, so that
 * running code can share them without locking the record.
 */
#include "player/sources/player_settings.h"

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <type_traits>

#include "common/suite/suite.h"
#include "platform/file.h"
#include "platform/known_folders.h"
#include "platform/text.h"

namespace qx::player {

namespace {

// Path, preset and net name sizes count UTF-16 units of two bytes, while the server name size
// counts bytes.
constexpr size_t kPathUnits = 260;
constexpr size_t kPresetUnits = 128;
constexpr size_t kNetNameUnits = 64;
constexpr size_t kServerNameBytes = 64;

// Writes fields into a record at their offsets (little-endian, as the
// platform is).
struct FieldWriter {
  uint8_t* out;
  template <typename T>
  void operator()(size_t at, const T& v) {
    // Keeps strings out of the raw copy; they must come with a unit count and so take the other
    // overload.
    static_assert(std::is_arithmetic_v<T>);
    memcpy(out + at, &v, sizeof v);
  }
  void operator()(size_t at, const std::string& text, size_t units) { WriteUtf16Field(out + at, units, text); }
};

// The mirror of FieldWriter: the same calls with the same offsets, but the value is filled from
// the bytes. The caller must have checked that the record is long enough, as nothing here does.
struct SettingsFieldReader {
  const uint8_t* in;
  template <typename T>
  void operator()(size_t at, T& v) {
    static_assert(std::is_arithmetic_v<T>);
    memcpy(&v, in + at, sizeof v);
  }
  void operator()(size_t at, std::string& text, size_t units) { text = ReadUtf16Field(in + at, units); }
};

// Every field of QXVPlayerConf.bin with its offset; the reserved bytes are
// not visited and stay 0.
template <typename S, typename F>
void VisitPlayerFields(S& s, F&& f) {
  // S is const when writing and mutable when reading, so one table serves both and the two cannot
  // drift apart. Changing an offset changes the file format. A string takes two bytes per unit:
  // ResumePath at 0x028 has 260 units, 0x208 bytes, and so ends exactly where LibraryPath starts
  // at 0x230.
  f(0x000, s.FormatWord);
  f(0x028, s.ResumePath, kPathUnits);
  f(0x230, s.LibraryPath, kPathUnits);
  f(0x438, s.LastFolderPath, kPathUnits);
  f(0x640, s.WindowX);
  f(0x644, s.WindowY);
  f(0x648, s.WindowWidth);
  f(0x64C, s.WindowHeight);
  f(0x650, s.SpeedIndex);
  f(0x654, s.ContinuousPlayActive);
  f(0x658, s.ContinuousPlayEntry);
  f(0x65C, s.PerFileSettings);
  f(0x660, s.LibraryContinuousPlay);
  f(0x664, s.FullScreen);
  f(0x668, s.Maximized);
  f(0x66C, s.ControlsShown);
  f(0x670, s.MenuShown);
  f(0x674, s.ResumePosition);
  f(0x67C, s.ResumePlaying);
  f(0x680, s.TopMost);
  f(0x684, s.VolumeTelop);
  f(0x688, s.WheelSeeksOneSecond);
  f(0x689, s.ListToolTips);
  f(0x68C, s.StartView);
  f(0x690, s.ResumeMode);
  f(0x694, s.SoftwareDrawingActive);
  f(0x698, s.SoftwareDrawing);
  f(0x69C, s.SeekPreviewLocal);
  f(0x69D, s.SeekPreviewNet);
  f(0x69E, s.OverlayButtons);
  f(0x69F, s.EncodeFlags);
  f(0x6A0, s.ConvertFormat);
  f(0x6A4, s.ConvertResolution);
  f(0x6A8, s.ConvertFrameRate);
  f(0x6AC, s.QualityDctPlus);
  f(0x6B0, s.QualityDct);
  f(0x6B4, s.QualityWmv);
  f(0x6B8, s.QualityMp4);
  f(0x6BC, s.NoiseFilterType);
  f(0x6C0, s.NoiseSmoothing);
  f(0x6C4, s.NoiseEdgeKeep);
  f(0x6C8, s.Mp4Profile);
  f(0x6CC, s.AllowHwEncode);
  f(0x6D0, s.PreferredDecoder);
  f(0x6D4, s.GpuPlayback);
  f(0x6DC, s.ZoomMode);
  f(0x6E0, s.AspectMode);
  f(0x6E4, s.BrightnessOn);
  f(0x6E8, s.Brightness);
  f(0x6EC, s.ContrastOn);
  f(0x6F0, s.Contrast);
  f(0x6F4, s.SaturationOn);
  f(0x6F8, s.Saturation);
  f(0x6FC, s.ColourTempOn);
  f(0x700, s.ColourTemp);
  f(0x704, s.EqualiserOn);
  f(0x708, s.EqualiserPreset, kPresetUnits);
  // The gains are doubles 8 bytes apart. The room from 0x808 to EqualiserBoost at 0x858 is 80
  // bytes, enough for ten bands; more would overlap the boost.
  for (size_t i = 0; i < kEqualiserBands; ++i) f(0x808 + 8 * i, s.EqualiserGains[i]);
  f(0x858, s.EqualiserBoost);
  f(0x860, s.AutoVolume);
  f(0x864, s.PseudoStereoOn);
  f(0x868, s.Volume);
  f(0x870, s.Mute);
  f(0x874, s.Marker);
}

template <typename S, typename F>
void VisitNetFields(S& s, F&& f) {
  f(0, s.Port);
  f(4, s.MountServers);
  f(8, s.PublishLibrary);
  f(12, s.ServerCount);
  f(16, s.TranscodeFormat);
  f(20, s.TranscodeResolution);
  f(24, s.TranscodeFrameRate);
  f(28, s.TranscodeQxvToo);
  // The addresses have the bytes from 32 up to Community at 544, which is room for 128 entries of
  // 4 bytes. A larger kMaxServers would run into the names.
  for (size_t i = 0; i < kMaxServers; ++i) f(32 + 4 * i, s.ServerAddresses[i]);
  f(544, s.Community, kNetNameUnits);
  f(672, s.PublicName, kNetNameUnits);
}

// A choice of 0..last, else its default.
template <typename T>
void Choice(T* v, int32_t last, T fallback) {
  // A value out of range is replaced, not moved to the nearest end, since a neighbouring choice
  // would mean something unrelated: with last 3 and fallback 0, a 7 becomes 0 and not 3.
  if (int32_t(*v) < 0 || int32_t(*v) > last) *v = fallback;
}

// For amounts, where the nearest end is still sensible: 130 within -100..100 becomes 100.
void Bound(int32_t* v, int32_t lo, int32_t hi) {
  *v = std::clamp(*v, lo, hi);
}

// A finite value within lo..hi; NaN takes the fallback.
void BoundDouble(double* v, double lo, double hi, double fallback) {
  *v = std::isnan(*v) ? fallback : std::clamp(*v, lo, hi);
}

// The first `limit` bytes of a file as bytes; false when it cannot be opened.
bool ReadHead(const std::string& path, size_t limit, std::vector<uint8_t>* out) {
  std::string bytes;
  // A file shorter than limit is not refused here, so callers must look at the size they got; the
  // decoders do.
  if (!ReadFileHead(path, limit, &bytes)) return false;
  out->assign(bytes.begin(), bytes.end());
  return true;
}

// UTF-8 text cut to at most `bytes` bytes without splitting a character.
std::string CutUtf8(const std::string& text, size_t bytes) {
  if (text.size() <= bytes) return text;
  // n is the first byte left out. While that byte is a continuation byte (10xxxxxx) the cut lies
  // inside a character and moves back. For the bytes 61 C3 A9 cut to 2, byte 2 is A9, so n becomes
  // 1 and only the 61 stays.
  size_t n = bytes;
  while (n > 0 && (static_cast<uint8_t>(text[n]) & 0xC0) == 0x80) --n;
  return text.substr(0, n);
}

}  // namespace

// A limit of 0 or above 16 counts as 16, the same value ClampPlayerSettings writes into the flags,
// so both agree on flags that were not clamped yet.
int32_t ThreadLimitOf(uint8_t encodeFlags) {
  const int32_t limit = encodeFlags & kEncodeThreadMask;
  return limit >= 1 && limit <= 16 ? limit : 16;
}

PlayerSettings DefaultPlayerSettings(int32_t desktopWidth, int32_t desktopHeight) {
  PlayerSettings s;
  // Smaller desktops keep the record's own default size. A desktop of 1920 x 1080 gives a window
  // of 1344 x 864, which the centring below places at 288, 108.
  if (desktopWidth >= 1024 && desktopHeight >= 768) {
    s.WindowWidth = static_cast<int32_t>(desktopWidth * 0.7);
    s.WindowHeight = static_cast<int32_t>(desktopHeight * 0.8);
  }
  s.WindowX = (desktopWidth - s.WindowWidth) / 2;
  s.WindowY = (desktopHeight - s.WindowHeight) / 2;
  return s;
}

std::string ComputerName() {
  char name[256] = {};
  // One byte is held back from a zero-filled array, so the name stays terminated even when it is
  // cut. A failure gives an empty name.
  if (gethostname(name, sizeof name - 1) != 0) return std::string();
  return name;
}

NetSettings DefaultNetSettings(const std::string& computerName) {
  NetSettings s;
  s.PublicName = computerName;
  // Keep what the 64-unit field holds, so that memory and file agree.
  uint8_t field[kNetNameUnits * 2];
  WriteUtf16Field(field, kNetNameUnits, s.PublicName);
  s.PublicName = ReadUtf16Field(field, kNetNameUnits);
  return s;
}

void EncodePlayerSettings(const PlayerSettings& s, uint8_t out[kPlayerSettingsBytes]) {
  // Callers pass an uninitialised stack array; without this the gaps between the fields would
  // carry stray memory into the file.
  memset(out, 0, kPlayerSettingsBytes);
  VisitPlayerFields(s, FieldWriter{out});
}

// Repairs a record in place, whatever its source. Choices fall back to a default, amounts move to
// the nearest limit, and fields not named here, such as the window position, stay as they are.
void ClampPlayerSettings(PlayerSettings* s) {
  Choice(&s->SpeedIndex, kSpeedCount - 1, kNormalSpeedIndex);
  if (s->ContinuousPlayEntry < 0) s->ContinuousPlayEntry = 0;
  BoundDouble(&s->ResumePosition, 0, 1e9, 0);
  Choice(&s->StartView, 1, 0);
  Choice(&s->ResumeMode, 2, 0);
  Choice(&s->SoftwareDrawingActive, 1, 0);
  Choice(&s->SoftwareDrawing, 1, 0);
  // Zero is not a valid value here, so a zeroed byte becomes 4 just like one above 4.
  if (s->SeekPreviewLocal == 0 || s->SeekPreviewLocal > 4) s->SeekPreviewLocal = 4;
  if (s->SeekPreviewNet == 0 || s->SeekPreviewNet > 4) s->SeekPreviewNet = 4;
  // The type is spelled out because the pointer and the literal 0 would otherwise deduce different
  // types for T.
  Choice<uint8_t>(&s->OverlayButtons, 2, 0);
  // A zero byte takes the whole default. Any other value keeps its remaining flags, and below only
  // the thread bits are set to 16 when they are out of range.
  if (s->EncodeFlags == 0) s->EncodeFlags = kDefaultEncodeFlags;
  const int32_t limit = s->EncodeFlags & kEncodeThreadMask;
  if (limit < 1 || limit > 16) s->EncodeFlags = static_cast<uint8_t>((s->EncodeFlags & ~kEncodeThreadMask) | 16);
  Choice(&s->ConvertFormat, 3, 0);
  Choice(&s->ConvertResolution, 5, 0);
  Choice(&s->ConvertFrameRate, 5, 0);
  for (int32_t* q :
       {&s->QualityDctPlus, &s->QualityDct, &s->QualityWmv, &s->QualityMp4, &s->NoiseSmoothing, &s->NoiseEdgeKeep}) {
    Bound(q, 0, 100);
  }
  Choice(&s->NoiseFilterType, 3, 0);
  Choice(&s->Mp4Profile, 2, 0);
  Choice(&s->PreferredDecoder, 1, 0);
  Choice(&s->ZoomMode, 3, 0);
  Choice(&s->AspectMode, 2, 0);
  for (int32_t* v : {&s->Brightness, &s->Contrast, &s->Saturation, &s->ColourTemp}) Bound(v, -100, 100);
  for (double& g : s->EqualiserGains) BoundDouble(&g, -18, 18, 0);
  BoundDouble(&s->EqualiserBoost, -18, 18, 0);
  // NaN becomes full volume here, while the gains and the boost above fall back to 0.
  BoundDouble(&s->Volume, 0, 1, 1.0);
}

// Size and marker are checked before any field is used, and decoding goes into a local record. On
// false, *s is therefore untouched and the caller's defaults survive.
bool DecodePlayerSettings(const uint8_t* bytes, size_t size, PlayerSettings* s) {
  if (size < kPlayerSettingsBytes) return false;
  uint32_t marker;
  memcpy(&marker, bytes + 0x874, 4);
  if (marker != kPlayerSettingsMarker) return false;
  PlayerSettings read;
  VisitPlayerFields(read, SettingsFieldReader{bytes});
  ClampPlayerSettings(&read);
  *s = std::move(read);
  return true;
}

void EncodeNetSettings(const NetSettings& s, uint8_t out[kNetSettingsBytes]) {
  memset(out, 0, kNetSettingsBytes);
  VisitNetFields(s, FieldWriter{out});
}

// This record is accepted on its size alone; bad fields are repaired one by one. As with the
// player record, *s changes only on success.
bool DecodeNetSettings(const uint8_t* bytes, size_t size, NetSettings* s) {
  if (size < kNetSettingsBytes) return false;
  NetSettings read;
  VisitNetFields(read, SettingsFieldReader{bytes});
  if (read.Port < 1 || read.Port > 65535) read.Port = kDefaultPort;
  // Held to the size of the address table, so a loop over ServerCount entries stays inside
  // ServerAddresses.
  read.ServerCount = std::min<uint32_t>(read.ServerCount, kMaxServers);
  Choice(&read.TranscodeFormat, 3, 0);
  Choice(&read.TranscodeResolution, 5, 0);
  Choice(&read.TranscodeFrameRate, 5, 0);
  *s = std::move(read);
  return true;
}

std::vector<uint8_t> EncodeServerList(const std::vector<ServerListEntry>& entries) {
  // Entries beyond kMaxServers are dropped from the end, and the count written is the reduced one,
  // so DecodeServerList accepts the result.
  const size_t n = std::min<size_t>(entries.size(), kMaxServers);
  std::vector<uint8_t> out(4 + n * kServerListEntryBytes, 0);
  const auto count = static_cast<uint32_t>(n);
  memcpy(out.data(), &count, 4);
  for (size_t i = 0; i < n; ++i) {
    uint8_t* e = out.data() + 4 + i * kServerListEntryBytes;
    memcpy(e, &entries[i].Port, 4);
    memcpy(e + 4, &entries[i].Address, 4);
    memcpy(e + 8, &entries[i].MacAddress, 8);
    // At most 63 of the field's 64 bytes are used, and the buffer starts zeroed, so a terminator
    // always follows the name.
    const std::string name = CutUtf8(entries[i].Name, kServerNameBytes - 1);
    memcpy(e + 16, name.data(), name.size());
  }
  return out;
}

bool DecodeServerList(const uint8_t* bytes, size_t size, std::vector<ServerListEntry>* entries) {
  uint32_t count;
  if (size < 4) return false;
  memcpy(&count, bytes, 4);
  // Checked before the list is sized by count, so a damaged count cannot ask for a huge
  // allocation.
  if (count > uint32_t(kMaxServers)) return false;
  // The subtraction cannot wrap, as size is at least 4 by now. Bytes after the last entry are
  // ignored.
  if (size - 4 < size_t(count) * kServerListEntryBytes) return false;
  std::vector<ServerListEntry> read(count);
  for (uint32_t i = 0; i < count; ++i) {
    const uint8_t* e = bytes + 4 + size_t(i) * kServerListEntryBytes;
    memcpy(&read[i].Port, e, 4);
    memcpy(&read[i].Address, e + 4, 4);
    memcpy(&read[i].MacAddress, e + 8, 8);
    const char* name = reinterpret_cast<const char*>(e + 16);
    // strnlen stops at the field's end, so a name filling all 64 bytes without a terminator does
    // not run into what follows.
    read[i].Name = LegacyTextToUtf8(std::string_view(name, strnlen(name, kServerNameBytes)));
  }
  *entries = std::move(read);
  return true;
}

PlayerSettingsFiles SettingsPathsIn(const std::string& folder) {
  // The names are appended directly, so folder must end with a separator.
  PlayerSettingsFiles f;
  f.folder = folder;
  f.conf = folder + "QXVPlayerConf.bin";
  f.net = folder + "QXVPlayerNet.bin";
  f.server = folder + "QXVPlayerServer.bin";
  f.equalizer = folder + "qxvplayer.equalizer";
  f.mixer = folder + "AMixerPath.bin";
  return f;
}

PlayerSettingsFiles BuildSettingsPaths() {
  return SettingsPathsIn(SuiteSubfolder("QXVPlayer"));
}

// Needs files to be filled in beforehand. Defaults come first and each file is handled alone, so
// one that is absent or damaged costs only its own part.
void PlayerSettingsStore::Load(int32_t desktopWidth, int32_t desktopHeight) {
  player = DefaultPlayerSettings(desktopWidth, desktopHeight);
  net = DefaultNetSettings(ComputerName());
  servers.clear();
  std::vector<uint8_t> bytes;
  // True when the file cannot be opened, is too short or has the wrong marker; in each case player
  // still holds the defaults.
  firstStart = !(ReadHead(files.conf, kPlayerSettingsBytes, &bytes) &&
                 DecodePlayerSettings(bytes.data(), bytes.size(), &player));
  // EncodeFlags 0 becomes 0xD0 whether or not a file was read.
  ClampPlayerSettings(&player);
  // The result can be ignored, because a refused record leaves net at its defaults. The same holds
  // for servers, which stays empty.
  if (ReadHead(files.net, kNetSettingsBytes, &bytes)) DecodeNetSettings(bytes.data(), bytes.size(), &net);
  if (ReadHead(files.server, 4 + kMaxServers * kServerListEntryBytes, &bytes)) {
    DecodeServerList(bytes.data(), bytes.size(), &servers);
  }
}

// Returns 0 on success and 1 on failure. With report set it also reads the file back, and message,
// if given, is written only on failure.
int32_t PlayerSettingsStore::SaveSettings(bool report, std::string* message) const {
  uint8_t record[kPlayerSettingsBytes];
  EncodePlayerSettings(player, record);
  if (!ReplaceFile(files.conf, record, sizeof record)) {
    if (report && message) {
      *message = "現在の環境では以下への設定保存が行えません。\n\n" + files.conf +
                 "\n\nお使いのPC環境を確認して問題を修正して下さい。";
    }
    return 1;
  }
  if (!report) return 0;
  std::vector<uint8_t> back;
  // The read-back proves that the file opens and has its full length; it does not compare the
  // contents.
  if (ReadHead(files.conf, kPlayerSettingsBytes, &back) && back.size() == kPlayerSettingsBytes) return 0;
  if (message) {
    *message = "現在の環境では以下からの設定読込が行えません。\n\n" + files.conf +
               "\n\nお使いのPC環境を確認して問題を修正して下さい。";
  }
  return 1;
}

bool PlayerSettingsStore::SaveNetSettings() const {
  uint8_t record[kNetSettingsBytes];
  EncodeNetSettings(net, record);
  return ReplaceFile(files.net, record, sizeof record);
}

// Here 1 means success and 0 failure, the reverse of SaveSettings.
int32_t PlayerSettingsStore::SaveServerList() const {
  const std::vector<uint8_t> bytes = EncodeServerList(servers);
  return ReplaceFile(files.server, bytes.data(), bytes.size()) ? 1 : 0;
}

// Failures are ignored and no message is produced. The server list is not written here; that takes
// a SaveServerList call.
void PlayerSettingsStore::SaveAtExit() const {
  SaveSettings(false, nullptr);
  SaveNetSettings();
}

bool PlayerSettingsStore::ReadMixerPath(std::string* path) const {
  return ReadProgramPathFile(files.mixer, path);
}

namespace {

// Each live field with the record field it mirrors.
template <typename Live, typename Record, typename F>
void PairLiveFields(Live& l, Record& s, F&& f) {
  // Both copy directions run through this table. A field that is missing here, such as
  // EqualiserPreset, is neither published to the live side nor brought back.
  f(l.ZoomMode, s.ZoomMode);
  f(l.AspectMode, s.AspectMode);
  f(l.BrightnessOn, s.BrightnessOn);
  f(l.Brightness, s.Brightness);
  f(l.ContrastOn, s.ContrastOn);
  f(l.Contrast, s.Contrast);
  f(l.SaturationOn, s.SaturationOn);
  f(l.Saturation, s.Saturation);
  f(l.ColourTempOn, s.ColourTempOn);
  f(l.ColourTemp, s.ColourTemp);
  f(l.VolumeTelop, s.VolumeTelop);
  f(l.EqualiserOn, s.EqualiserOn);
  for (size_t i = 0; i < kEqualiserBands; ++i) f(l.EqualiserGains[i], s.EqualiserGains[i]);
  f(l.EqualiserBoost, s.EqualiserBoost);
  f(l.AutoVolume, s.AutoVolume);
  f(l.PseudoStereoOn, s.PseudoStereoOn);
  f(l.Volume, s.Volume);
  f(l.Mute, s.Mute);
  f(l.SpeedIndex, s.SpeedIndex);
  f(l.EncodeFlags, s.EncodeFlags);
  f(l.OverlayButtons, s.OverlayButtons);
  f(l.SoftwareDrawingActive, s.SoftwareDrawingActive);
  f(l.SoftwareDrawing, s.SoftwareDrawing);
  f(l.ContinuousPlayActive, s.ContinuousPlayActive);
}

}  // namespace

void PlayerLiveSettings::CopyFrom(const PlayerSettings& s) {
  // Each field is atomic by itself, but the set is not: a thread reading meanwhile may see the new
  // Brightness with the old Contrast. Relaxed order also means these stores publish no other data.
  PairLiveFields(*this, s, [](auto& live, const auto& v) { live.store(v, std::memory_order_relaxed); });
}

// Only the paired fields are overwritten, so *s should already hold the rest of the record, such
// as paths and window position, before it is saved.
void PlayerLiveSettings::CopyTo(PlayerSettings* s) const {
  PairLiveFields(*this, *s, [](const auto& live, auto& v) { v = live.load(std::memory_order_relaxed); });
}

}  // namespace qx::player
