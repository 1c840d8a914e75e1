/*
 * Builds lists of capture devices and available encoders, and hands out entries by index or name.
 * Enumerate is the centre: it asks FFmpeg for the category's real entries, then appends the
 * synthetic ones registered by AddSyntheticDevice. Counting, naming and binding each enumerate
 * afresh, so an index holds only while the set of devices stays the same between calls. The
 * synthetic list is the state shared between threads, and one mutex guards it. GetMediaDuration
 * stands apart and opens a media file instead.
 */
#include "engine/media/av/devices.h"

#include <cstring>
#include <mutex>
#include <vector>

#include "engine/media/av/av_source.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavdevice/avdevice.h>
#include <libavformat/avformat.h>
}

namespace {

// The compressors of the AVI writer, under the friendly names its stored
// settings use, in its order (only those this FFmpeg build has).
struct Compressor {
  const char* name;
  const char* encoder;
};
const Compressor kVideoEncoders[] = {
    {"Uncompressed RGB", "rawvideo"},     {"MJPEG Compressor", "mjpeg"},
    {"MPEG-4 Video Compressor", "mpeg4"}, {"HuffYUV Lossless Compressor", "huffyuv"},
    {"FFV1 Lossless Compressor", "ffv1"}, {"H.264 Video Compressor", "libx264"},
};
const Compressor kAudioEncoders[] = {
    {"PCM Audio", "pcm_s16le"},
    {"ADPCM Compressor", "adpcm_ms"},
    {"MPEG Layer-3 Compressor", "libmp3lame"},
};

// Function-local statics are built on first use, so the mutex and the list work even when called
// during static initialisation. Hold this mutex around every use of Synthetic().
std::mutex& SyntheticMutex() {
  static std::mutex m;
  return m;
}

std::vector<MediaDevice>& Synthetic() {
  static std::vector<MediaDevice> devices;
  return devices;
}

void ListCaptureDevices(DeviceCategory category, const char* inputName, std::vector<MediaDevice>* out) {
  qx::av::InitAvLibraries();
  const AVInputFormat* input = av_find_input_format(inputName);
  if (!input) return;
  AVDeviceInfoList* list = nullptr;
  if (avdevice_list_input_sources(input, nullptr, nullptr, &list) >= 0 && list) {
    const AVMediaType want = category == DeviceCategory::kVideoInput ? AVMEDIA_TYPE_VIDEO : AVMEDIA_TYPE_AUDIO;
    for (int i = 0; i < list->nb_devices; ++i) {
      const AVDeviceInfo* d = list->devices[i];
      if (!d || !d->device_name) continue;
      bool fits = d->nb_media_types == 0;  // a device that does not say what it gives is listed
      for (int k = 0; k < d->nb_media_types; ++k) fits = fits || d->media_types[k] == want;
      if (!fits) continue;
      MediaDevice m;
      m.category = category;
      // An empty description counts as missing, and the device name is shown instead. The url
      // takes the device name either way, since that is what identifies the device to the input
      // format.
      m.name = d->device_description && *d->device_description ? d->device_description : d->device_name;
      m.inputFormat = inputName;
      m.url = d->device_name;
      out->push_back(std::move(m));
    }
  }
  // Reached after a failed listing too, so whatever FFmpeg allocated is released on both paths.
  avdevice_free_list_devices(&list);
}

void ListEncoders(DeviceCategory category, const Compressor* list, size_t count, std::vector<MediaDevice>* out) {
  for (size_t i = 0; i < count; ++i) {
    // A skipped encoder takes no index, so positions in the result can differ from positions in
    // the table.
    if (!avcodec_find_encoder_by_name(list[i].encoder)) continue;
    MediaDevice m;
    m.category = category;
    m.name = list[i].name;
    m.encoder = list[i].encoder;
    out->push_back(std::move(m));
  }
}

std::vector<MediaDevice> Enumerate(DeviceCategory category) {
  std::vector<MediaDevice> out;
  switch (category) {
    case DeviceCategory::kVideoCompressor:
      ListEncoders(category, kVideoEncoders, std::size(kVideoEncoders), &out);
      break;
    case DeviceCategory::kAudioCompressor:
      ListEncoders(category, kAudioEncoders, std::size(kAudioEncoders), &out);
      break;
    case DeviceCategory::kVideoInput: ListCaptureDevices(category, "video4linux2", &out); break;
    case DeviceCategory::kAudioInput: ListCaptureDevices(category, "alsa", &out); break;
    // Returns before the synthetic devices are looked at, so a category without a case above gives
    // an empty list even if one was registered for it.
    default: return out;
  }
  // Locked only now, so a slow hardware listing does not hold up threads that add or clear
  // synthetic devices.
  std::lock_guard<std::mutex> lock(SyntheticMutex());
  for (const MediaDevice& d : Synthetic())
    if (d.category == category) out.push_back(d);
  return out;
}

// Copies at most 255 characters of UTF-8 text (never cutting a character).
void CopyName(const std::string& name, char* buffer, size_t size) {
  size_t n = 0, chars = 0;
  while (n < name.size() && chars < 255) {
    size_t len = 1;
    const auto c = static_cast<unsigned char>(name[n]);
    if (c >= 0xF0)
      len = 4;
    else if (c >= 0xE0)
      len = 3;
    else if (c >= 0xC0)
      len = 2;
    // Stops before a character whose bytes run past the end of the name, or one that would leave
    // no byte for the terminator. At most 255 characters of 4 bytes take 1020 bytes, which fits
    // GetDeviceName's 1024.
    if (n + len > name.size() || n + len >= size) break;
    n += len;
    ++chars;
  }
  std::memcpy(buffer, name.data(), n);
  buffer[n] = 0;
}

}  // namespace

int32_t CountDevices(DeviceCategory category) {
  return static_cast<int32_t>(Enumerate(category).size());
}

const char* GetDeviceName(DeviceCategory category, int32_t index) {
  // One buffer per thread: the returned text lasts until the next successful call on the same
  // thread, so copy it to keep it.
  thread_local char buffer[256 * 4];
  const std::vector<MediaDevice> list = Enumerate(category);
  if (index < 0 || static_cast<size_t>(index) >= list.size()) return nullptr;
  CopyName(list[static_cast<size_t>(index)].name, buffer, sizeof buffer);
  return buffer;
}

std::unique_ptr<MediaDevice> BindDeviceByIndex(DeviceCategory category, int32_t index) {
  std::vector<MediaDevice> list = Enumerate(category);
  if (index < 0 || static_cast<size_t>(index) >= list.size()) return nullptr;
  return std::make_unique<MediaDevice>(std::move(list[static_cast<size_t>(index)]));
}

std::unique_ptr<MediaDevice> BindDeviceByName(DeviceCategory category, const char* name) {
  if (!name) return nullptr;
  // The loop keeps the temporary list alive, so the match can be moved out of it. Among equal
  // names the first wins, which puts real devices before synthetic ones.
  for (MediaDevice& d : Enumerate(category))
    if (d.name == name) return std::make_unique<MediaDevice>(std::move(d));
  return nullptr;
}

int64_t GetMediaDuration(const char* path) {
  qx::av::AvSource source;
  if (!path || !source.Open(path)) return 0;
  const double d = source.Info().duration;
  // Seconds become 100-ns units, cutting any fraction: 2.5 s gives 25000000. A zero or negative
  // duration gives 0, the same as a file that does not open.
  return d > 0 ? static_cast<int64_t>(d * 1e7) : 0;
}

void AddSyntheticDevice(DeviceCategory category, const char* name, const char* inputFormat, const char* url) {
  MediaDevice d;
  d.category = category;
  d.name = name ? name : "";
  d.inputFormat = inputFormat ? inputFormat : "";
  d.url = url ? url : "";
  std::lock_guard<std::mutex> lock(SyntheticMutex());
  Synthetic().push_back(std::move(d));
}

void ClearSyntheticDevices() {
  std::lock_guard<std::mutex> lock(SyntheticMutex());
  Synthetic().clear();
}
