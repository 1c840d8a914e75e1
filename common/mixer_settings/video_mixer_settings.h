// The video mixer settings: the description of the virtual camera's picture
// (output size and rate, three switches and up to 16 sources), published by
// the video mixer settings program in the shared memory
// "Dreampaintbox_VideoMixer" and kept in setup.bin in the common application
// data folder's "QXVVideoMixer".
//
// Both forms keep one record layout (little-endian, the offsets below). The
// memory has one writer; readers poll it without a lock between processes.
// A reader never acts on a half-written publication: the writer marks the
// reserved word busy while it writes (it is 0 at rest, as stored), and a
// reader takes a copy only when the busy mark was clear and the change
// counter stood still around it, retrying a few times otherwise.
//
// Everything read from the memory or the file is checked: a value outside
// its range makes the memory count as unchanged and the file as unreadable.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "common/mixer_settings/mixer_memory.h"

namespace qx {

inline constexpr char kVideoMixerMemoryName[] = "Dreampaintbox_VideoMixer";
inline constexpr char kVideoMixerFolderName[] = "QXVVideoMixer";
inline constexpr char kVideoMixerSignature[16] = "QXVVideoMixer10";  // 15 characters and a NUL
inline constexpr uint32_t kVideoMixerMemoryBytes = 9400;
inline constexpr int kVideoMixerMaxSources = 16;
inline constexpr int kVideoMixerNameUnits = 260;
inline constexpr uint32_t kVideoMixerSourceBytes = 584;
inline constexpr uint32_t kVideoMixerHeaderBytes = 56;

// Source kinds and the ranges of the output.
inline constexpr int32_t kMixerSourcePicture = 0;
inline constexpr int32_t kMixerSourceStream = 1;
inline constexpr int32_t kMixerMinSide = 1, kMixerMaxSide = 4096;
inline constexpr int32_t kMixerMinRate = 1000, kMixerMaxRate = 60000;

// One source, as stored (584 bytes). A value whose switch is off is stored
// as 0. name: the picture's full path (kind 0) or the stream's server name
// (kind 1), UTF-16, NUL-terminated.
struct VideoMixerSource {
  int32_t kind;
  int32_t sizeMode;       // 0..6
  int32_t positionMode;   // 0..5
  int32_t x, y;           // -9999..9999, y = 0 is the top row
  int32_t width, height;  // 1..9999
  int32_t streamIndex;    // among the active streams of that server name
  uint8_t brightnessOn;
  uint8_t translucencyOn;
  uint8_t unused1[2];  // written as 0, never read
  int32_t contrastOn;
  int32_t temperatureOn;
  int32_t saturationOn;
  int8_t brightness;     // -100..100
  uint8_t translucency;  // 0..100 percent
  uint8_t unused2[2];    // written as 0, never read
  int32_t contrast;      // -100..100
  int32_t temperature;   // -100..100, positive is warmer
  int32_t saturation;    // -100..100
  char16_t name[kVideoMixerNameUnits];
};
static_assert(sizeof(VideoMixerSource) == kVideoMixerSourceBytes, "source record");
static_assert(offsetof(VideoMixerSource, streamIndex) == 28, "stream index");
static_assert(offsetof(VideoMixerSource, brightnessOn) == 32, "brightness on");
static_assert(offsetof(VideoMixerSource, translucencyOn) == 33, "translucency on");
static_assert(offsetof(VideoMixerSource, contrastOn) == 36, "contrast on");
static_assert(offsetof(VideoMixerSource, saturationOn) == 44, "saturation on");
static_assert(offsetof(VideoMixerSource, brightness) == 48, "brightness");
static_assert(offsetof(VideoMixerSource, translucency) == 49, "translucency");
static_assert(offsetof(VideoMixerSource, contrast) == 52, "contrast");
static_assert(offsetof(VideoMixerSource, temperature) == 56, "temperature");
static_assert(offsetof(VideoMixerSource, saturation) == 60, "saturation");
static_assert(offsetof(VideoMixerSource, name) == 64, "name");

// The shared memory's layout (9400 bytes).
struct VideoMixerSettings {
  char signature[16];
  uint32_t counter;   // 0 when created, raised with every publication
  uint32_t reserved;  // 0 at rest (the writer's busy mark while it writes)
  int32_t running;    // 1 while the settings program runs
  int32_t width;
  int32_t height;
  int32_t rate;  // frames per second x 1000
  int32_t frontMostOnly;
  int32_t mirror;
  int32_t flip;
  int32_t count;  // N, 0..16
  VideoMixerSource sources[kVideoMixerMaxSources];
};
static_assert(sizeof(VideoMixerSettings) == kVideoMixerMemoryBytes, "video mixer memory");
static_assert(offsetof(VideoMixerSettings, counter) == 16, "counter");
static_assert(offsetof(VideoMixerSettings, running) == 24, "running");
static_assert(offsetof(VideoMixerSettings, width) == 28, "width");
static_assert(offsetof(VideoMixerSettings, rate) == 36, "rate");
static_assert(offsetof(VideoMixerSettings, frontMostOnly) == 40, "front-most only");
static_assert(offsetof(VideoMixerSettings, flip) == 48, "flip");
static_assert(offsetof(VideoMixerSettings, count) == 52, "count");
static_assert(offsetof(VideoMixerSettings, sources) == kVideoMixerHeaderBytes, "sources");

inline constexpr MixerMemoryLayout kVideoMixerLayout = {kVideoMixerMemoryName,
                                                        kVideoMixerSignature,
                                                        kVideoMixerMemoryBytes,
                                                        offsetof(VideoMixerSettings, counter),
                                                        offsetof(VideoMixerSettings, reserved),
                                                        offsetof(VideoMixerSettings, running)};

// The settings as a program holds them: the memory's values, the records and
// the two preview values that only setup.bin carries.
struct VideoMixerConfig {
  int32_t previewShown = 0;
  int32_t previewSelectedOnly = 0;
  int32_t width = 640;
  int32_t height = 480;
  int32_t rate = 30000;
  int32_t frontMostOnly = 0;
  int32_t mirror = 0;
  int32_t flip = 0;
  int32_t count = 0;
  VideoMixerSource sources[kVideoMixerMaxSources] = {};
};

// The name field as UTF-8 (read up to its NUL, never past unit 259) and
// written (at most 259 units and a NUL, the rest zeroed).
std::string MixerSourceName(const VideoMixerSource& source);
void SetMixerSourceName(VideoMixerSource* source, const std::string& utf8);
// True when the field keeps the name whole (kMixerSourceNameUnits UTF-16
// units): a picture's path that does not fit is refused, never cut.
inline constexpr size_t kMixerSourceNameUnits = kVideoMixerNameUnits - 1;
bool MixerSourceNameFits(const std::string& utf8);

// The range checks: the output's sides 1..4096 and rate 1000..60000, N
// 0..16; of a source, the kind, modes, switches and values, and the fields
// its modes read (width for size modes 4 and 6, height for 5 and 6, x and y
// for position mode 5).
bool MixerHeaderInRange(int32_t width, int32_t height, int32_t rate, int32_t count);
bool MixerSourceInRange(const VideoMixerSource& source);

// One source record to and from its 584 stored bytes, field by field; the
// unused bytes are written as 0 and never read; the name read is cut at unit
// 259 by a forced terminator.
void EncodeMixerSource(const VideoMixerSource& source, uint8_t* out);
void DecodeMixerSource(const uint8_t* in, VideoMixerSource* source);

// setup.bin: 56 header bytes and exactly N records.
std::string VideoMixerSetupPath();  // <data home>/Dreampaintbox/QXVVideoMixer/setup.bin
std::vector<uint8_t> EncodeVideoMixerSetup(const VideoMixerConfig& config);
// False (and *config the defaults) unless the bytes hold the signature and
// every field in full and in range.
bool DecodeVideoMixerSetup(const uint8_t* data, size_t size, VideoMixerConfig* config);
// Saves through ReplaceFile after creating the folder: a failed save keeps
// the previous file. Loading fails for a missing, short or out-of-range file
// and leaves the defaults.
bool SaveVideoMixerSetup(const std::string& path, const VideoMixerConfig& config);
bool LoadVideoMixerSetup(const std::string& path, VideoMixerConfig* config);

// The writer: the settings program.
class VideoMixerPublisher {
 public:
  VideoMixerPublisher() = default;
  VideoMixerPublisher(const VideoMixerPublisher&) = delete;
  VideoMixerPublisher& operator=(const VideoMixerPublisher&) = delete;

  // Creates the memory (mode 0600) with the signature, running = 1,
  // reserved = 0 and counter = 0. False when it cannot be made or a live
  // settings program holds it.
  bool Create();
  // Writes the values and the first N records, then raises the counter.
  // Records N..15 stay as they were.
  void Publish(const VideoMixerConfig& config);
  // running = 0, then lets go of the memory.
  void End() { writer_.End(); }
  uint8_t* View() const { return writer_.View(); }

 private:
  MixerMemoryWriter writer_{kVideoMixerLayout};
};

// The reader: the virtual camera, once per frame.
class VideoMixerReader {
 public:
  VideoMixerReader() = default;
  VideoMixerReader(const VideoMixerReader&) = delete;
  VideoMixerReader& operator=(const VideoMixerReader&) = delete;

  // Opens the memory when no view is open (missing, unmappable or another
  // signature: no change, tried again next time). While running, a counter
  // that differs from the last one seen and is not 0 fills *pending with
  // the published values and records (its preview values are left alone)
  // and reports a change; records that break a range count as unchanged.
  // Running 0 closes the view.
  bool Poll(VideoMixerConfig* pending);
  bool IsOpen() const { return reader_.IsOpen(); }
  void Close() { reader_.Close(); }

 private:
  MixerMemoryReader reader_{kVideoMixerLayout};
  std::vector<uint8_t> copy_;
};

}  // namespace qx
