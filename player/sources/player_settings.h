// The player's settings files in its settings folder (the suite folder's
// "QXVPlayer"): PlayerSettings (QXVPlayerConf.bin, 2,168 bytes with a
// marker), NetSettings (QXVPlayerNet.bin, 800 bytes), the server list
// (QXVPlayerServer.bin, a count and 80-byte entries) and AMixerPath.bin.
//
// On disk every number is little-endian and every text a NUL-terminated
// UTF-16LE field of fixed size (the server names 8-bit); in memory texts are
// UTF-8. Records are read and written field by field. A file that is short,
// or whose marker is wrong, gives the defaults; every value read is brought
// into its range (an index or choice out of range takes its default, a
// magnitude its nearest bound). Files are replaced whole, so a failed write
// keeps the old file.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

namespace qx::player {

inline constexpr size_t kPlayerSettingsBytes = 2168;
inline constexpr size_t kNetSettingsBytes = 800;
inline constexpr size_t kServerListEntryBytes = 80;
inline constexpr int32_t kMaxServers = 128;
inline constexpr uint32_t kPlayerSettingsMarker = 0x12345678u;
inline constexpr uint16_t kDefaultPort = 55655;

// The 14 playback speeds, indexed by SpeedIndex (x1.0 at index 3).
inline constexpr int32_t kSpeedCount = 14;
inline constexpr int32_t kNormalSpeedIndex = 3;
inline constexpr double kSpeedTable[kSpeedCount] = {0.25, 0.5, 0.75, 1, 1.25, 1.5, 1.75, 2, 2.5, 3, 4, 8, 16, 32};

// EncodeFlags: bits 0-5 the thread limit 1..16, bit 6 high-compression and
// bit 7 high-parallel QXV encoding.
inline constexpr uint8_t kEncodeThreadMask = 0x3F;
inline constexpr uint8_t kEncodeHighCompression = 0x40;
inline constexpr uint8_t kEncodeHighParallel = 0x80;
inline constexpr uint8_t kDefaultEncodeFlags = 0xD0;
// The thread limit held in EncodeFlags (1..16).
int32_t ThreadLimitOf(uint8_t encodeFlags);

inline constexpr int32_t kEqualiserBands = 10;

// QXVPlayerConf.bin. Offsets on disk in the comments.
// Every field of the file is a member, in its order on disk: more than the 60 public
// members a class may have, and listed as such in scripts/class_size_exceptions.txt.
struct PlayerSettings {
  uint32_t FormatWord = 1;     // 0x000
  std::string ResumePath;      // 0x028 WCHAR[260]
  std::string LibraryPath;     // 0x230 WCHAR[260]
  std::string LastFolderPath;  // 0x438 WCHAR[260]
  int32_t WindowX = 0;         // 0x640
  int32_t WindowY = 0;
  int32_t WindowWidth = 640;
  int32_t WindowHeight = 480;
  int32_t SpeedIndex = kNormalSpeedIndex;  // 0x650
  int32_t ContinuousPlayActive = 0;
  int32_t ContinuousPlayEntry = 0;
  int32_t PerFileSettings = 0;
  int32_t LibraryContinuousPlay = 0;  // 0x660
  int32_t FullScreen = 0;
  int32_t Maximized = 0;
  int32_t ControlsShown = 1;
  int32_t MenuShown = 1;  // 0x670
  double ResumePosition = 0;
  int32_t ResumePlaying = 0;  // 0x67C
  int32_t TopMost = 0;
  int32_t VolumeTelop = 0;
  uint8_t WheelSeeksOneSecond = 0;  // 0x688
  uint8_t ListToolTips = 0;
  int32_t StartView = 0;  // 0x68C
  int32_t ResumeMode = 0;
  int32_t SoftwareDrawingActive = 0;
  int32_t SoftwareDrawing = 0;
  uint8_t SeekPreviewLocal = 4;  // 0x69C
  uint8_t SeekPreviewNet = 4;
  uint8_t OverlayButtons = 0;
  uint8_t EncodeFlags = 0;
  int32_t ConvertFormat = 0;  // 0x6A0
  int32_t ConvertResolution = 0;
  int32_t ConvertFrameRate = 0;
  int32_t QualityDctPlus = 50;
  int32_t QualityDct = 75;  // 0x6B0
  int32_t QualityWmv = 90;
  int32_t QualityMp4 = 90;
  int32_t NoiseFilterType = 0;
  int32_t NoiseSmoothing = 75;  // 0x6C0
  int32_t NoiseEdgeKeep = 75;
  int32_t Mp4Profile = 0;
  int32_t AllowHwEncode = 1;
  int32_t PreferredDecoder = 0;  // 0x6D0
  int32_t GpuPlayback = 0;
  int32_t ZoomMode = 0;  // 0x6DC
  int32_t AspectMode = 0;
  int32_t BrightnessOn = 0;
  int32_t Brightness = 0;
  int32_t ContrastOn = 0;
  int32_t Contrast = 0;
  int32_t SaturationOn = 0;
  int32_t Saturation = 0;
  int32_t ColourTempOn = 0;
  int32_t ColourTemp = 0;  // 0x700
  int32_t EqualiserOn = 0;
  std::string EqualiserPreset = "Flat";                  // 0x708 WCHAR[128]
  std::array<double, kEqualiserBands> EqualiserGains{};  // 0x808
  double EqualiserBoost = 0;                             // 0x858
  int32_t AutoVolume = 0;
  int32_t PseudoStereoOn = 0;
  double Volume = 1.0;  // 0x868
  int32_t Mute = 0;
  uint32_t Marker = kPlayerSettingsMarker;  // 0x874
};

// QXVPlayerNet.bin.
struct NetSettings {
  uint32_t Port = kDefaultPort;
  uint32_t MountServers = 0;
  uint32_t PublishLibrary = 0;
  uint32_t ServerCount = 0;  // valid entries of ServerAddresses, 0..128
  int32_t TranscodeFormat = 0;
  int32_t TranscodeResolution = 0;
  int32_t TranscodeFrameRate = 0;
  int32_t TranscodeQxvToo = 0;
  std::array<uint32_t, kMaxServers> ServerAddresses{};
  std::string Community = "QXVPlayer";  // WCHAR[64]
  std::string PublicName;               // WCHAR[64]
};

// One 80-byte entry of QXVPlayerServer.bin.
struct ServerListEntry {
  uint32_t Port = 0;
  uint32_t Address = 0;     // IPv4 as in ServerAddresses
  uint64_t MacAddress = 0;  // 0 until known
  std::string Name;         // char[64] on disk
};

// ---- records <-> bytes ----

// The defaults of the table; the window is centred on a desktop of the
// given size (70 % x 80 % of it from 1024 x 768 up, else 640 x 480).
PlayerSettings DefaultPlayerSettings(int32_t desktopWidth, int32_t desktopHeight);
// The defaults with the computer's name as PublicName (at most 63 units).
NetSettings DefaultNetSettings(const std::string& computerName);
// The computer's name (gethostname).
std::string ComputerName();

void EncodePlayerSettings(const PlayerSettings& s, uint8_t out[kPlayerSettingsBytes]);
// Takes the first 2,168 bytes when there are that many and the marker is
// right (false leaves *s unchanged); the values are then brought into range.
bool DecodePlayerSettings(const uint8_t* bytes, size_t size, PlayerSettings* s);
// Brings every field into its range; the seek-preview choices 0 and above 4
// become 4, EncodeFlags 0 becomes 0xD0 and a thread limit outside 1..16
// becomes 16.
void ClampPlayerSettings(PlayerSettings* s);

void EncodeNetSettings(const NetSettings& s, uint8_t out[kNetSettingsBytes]);
// Takes the first 800 bytes when there are that many, into range.
bool DecodeNetSettings(const uint8_t* bytes, size_t size, NetSettings* s);

std::vector<uint8_t> EncodeServerList(const std::vector<ServerListEntry>& entries);
// A list of 1..128 whole entries; false (and *entries unchanged) for a
// short file or a count above 128; a count of 0 gives an empty list.
bool DecodeServerList(const uint8_t* bytes, size_t size, std::vector<ServerListEntry>* entries);

// ---- the files ----

struct PlayerSettingsFiles {
  std::string folder;  // with a trailing "/"
  std::string conf, net, server, equalizer, mixer;
};
// The paths in a folder (ending with "/").
PlayerSettingsFiles SettingsPathsIn(const std::string& folder);
// The paths in SuiteSubfolder("QXVPlayer"), created with the suite folder.
PlayerSettingsFiles BuildSettingsPaths();

// The settings of one run of the player: the records, the files they come
// from and whether this is a first start (no usable QXVPlayerConf.bin).
struct PlayerSettingsStore {
  PlayerSettingsFiles files;
  PlayerSettings player;
  NetSettings net;
  std::vector<ServerListEntry> servers;
  bool firstStart = true;

  // Defaults, then the three files in order.
  void Load(int32_t desktopWidth, int32_t desktopHeight);
  // Writes QXVPlayerConf.bin: 0 written (with report also read back), 1
  // failed, *message (may be null) then holding the text to show.
  int32_t SaveSettings(bool report, std::string* message) const;
  // QXVPlayerNet.bin; true when written.
  bool SaveNetSettings() const;
  // QXVPlayerServer.bin: 1 written, 0 failed.
  int32_t SaveServerList() const;
  // At exit: QXVPlayerConf.bin and QXVPlayerNet.bin, failures silent.
  void SaveAtExit() const;
  // The path held in AMixerPath.bin; false when there is none.
  bool ReadMixerPath(std::string* path) const;
};

// The fields that the playback threads read while playing, as relaxed
// atomics the interface thread sets; copied from and to the file record.
struct PlayerLiveSettings {
  std::atomic<int32_t> ZoomMode{0};
  std::atomic<int32_t> AspectMode{0};
  std::atomic<int32_t> BrightnessOn{0}, Brightness{0};
  std::atomic<int32_t> ContrastOn{0}, Contrast{0};
  std::atomic<int32_t> SaturationOn{0}, Saturation{0};
  std::atomic<int32_t> ColourTempOn{0}, ColourTemp{0};
  std::atomic<int32_t> VolumeTelop{0};
  std::atomic<int32_t> EqualiserOn{0};
  std::array<std::atomic<double>, kEqualiserBands> EqualiserGains{};
  std::atomic<double> EqualiserBoost{0};
  std::atomic<int32_t> AutoVolume{0};
  std::atomic<int32_t> PseudoStereoOn{0};
  std::atomic<double> Volume{1.0};
  std::atomic<int32_t> Mute{0};
  std::atomic<int32_t> SpeedIndex{kNormalSpeedIndex};
  std::atomic<uint8_t> EncodeFlags{kDefaultEncodeFlags};
  // Read by the presenter (the drawing path, the overlay buttons) and the
  // view's timer; the presenter sets both drawing fields when the smooth
  // path cannot be made.
  std::atomic<uint8_t> OverlayButtons{0};
  std::atomic<int32_t> SoftwareDrawingActive{0}, SoftwareDrawing{0};
  std::atomic<int32_t> ContinuousPlayActive{0};

  void CopyFrom(const PlayerSettings& s);
  void CopyTo(PlayerSettings* s) const;
};

}  // namespace qx::player
