/*
 * Builds the list of devices for a category and finds entries in it by index or name. Enumerate
 * gathers the list anew on each call: system devices, registered filters or compressors first,
 * then the devices added by AddSyntheticDevice, then those from the environment. Counting, naming
 * and binding each run it separately, so an index is good only while the set of devices stays the
 * same. The added devices are the one list kept between calls, and a mutex guards it.
 */
#include "engine/media/capture/devices.h"

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

#include "engine/media/av/av_source.h"
#include "engine/media/av/compressors.h"
#include "engine/media/dshow/device_registry.h"

#include <alsa/asoundlib.h>

extern "C" {
#include <libavdevice/avdevice.h>
#include <libavformat/avformat.h>
}

void RegisterCaptureInputs() {
  // Enumerate and the capture Open methods all call this, possibly from several threads; the flag
  // lets the registration run once and makes the others wait for it.
  static std::once_flag once;
  std::call_once(once, [] {
    qx::av::InitAvLibraries();
    avdevice_register_all();
  });
}

namespace {

// A function-local static is built on first use, so devices can be added even during static
// initialisation.
std::mutex& SyntheticMutex() {
  static std::mutex m;
  return m;
}

// Callers must hold SyntheticMutex() for as long as they use the reference.
std::vector<MediaDevice>& Synthetic() {
  static std::vector<MediaDevice> devices;
  return devices;
}

// Appends to out, and adds nothing when libavdevice lacks the input or cannot list its devices.
void ListCaptureDevices(DeviceCategory category, const char* inputName, std::vector<MediaDevice>* out) {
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
      // The description is only what users see; the device name goes into url, which is what gets
      // opened.
      m.name = d->device_description && *d->device_description ? d->device_description : d->device_name;
      m.inputFormat = inputName;
      m.url = d->device_name;
      out->push_back(std::move(m));
    }
  }
  // Reached after a failed listing too; the library accepts a null list.
  avdevice_free_list_devices(&list);
}

// ALSA's capture PCMs from its name hints, named as libavdevice's listing
// names them (the last line of the description, else the description, else
// the PCM name), so that stored device names still match. Our own listing:
// libavdevice's takes every hint to have a description and dies on one
// without (a default device of the null plug-in is such a hint).
void ListAlsaInputs(std::vector<MediaDevice>* out) {
  void** hints = nullptr;
  if (snd_device_name_hint(-1, "pcm", &hints) < 0 || !hints) return;
  // The hint array ends with a null pointer.
  for (void** h = hints; *h; ++h) {
    char* name = snd_device_name_get_hint(*h, "NAME");
    char* desc = snd_device_name_get_hint(*h, "DESC");
    char* io = snd_device_name_get_hint(*h, "IOID");
    // No IOID: the PCM plays and records.
    if (name && *name && (!io || std::strcmp(io, "Input") == 0)) {
      MediaDevice m;
      m.category = DeviceCategory::kAudioInput;
      m.url = name;
      m.name = name;
      if (desc && *desc) {
        // "Card A\nMic" is named "Mic"; a description that ends in a newline is kept whole.
        const char* last = std::strrchr(desc, '\n');
        m.name = last && last[1] ? last + 1 : desc;
      }
      m.inputFormat = "alsa";
      out->push_back(std::move(m));
    }
    // ALSA allocates these strings for the caller, so they are freed for skipped hints too; free
    // accepts the null ones.
    free(name);
    free(desc);
    free(io);
  }
  snd_device_name_free_hint(hints);
}

// The video input filters of the device registry, in its order.
void ListRegisteredFilters(std::vector<MediaDevice>* out) {
  for (const qx::dshow::DeviceEntry& e : qx::dshow::ListDevices(qx::dshow::CLSID_VideoInputDeviceCategory)) {
    MediaDevice m;
    m.category = DeviceCategory::kVideoInput;
    m.name = e.name;
    // kFilterInput stands where other inputs carry a libav input name, and url holds the module
    // path.
    m.inputFormat = kFilterInput;
    m.url = e.modulePath;
    m.clsid = qx::dshow::FormatGuid(e.clsid);
    out->push_back(std::move(m));
  }
}

// The compressors of the fixed list that this FFmpeg build has, in order.
void ListCompressors(DeviceCategory category, CompressorKind kind, std::vector<MediaDevice>* out) {
  // Skipped entries close up the list, so a device index can differ from the GetCompressor index:
  // if entry 1 has no encoder, entry 2 is listed as device 1.
  for (int32_t i = 0; i < CountCompressors(kind); ++i) {
    const CompressorEntry& entry = *GetCompressor(kind, i);
    if (!HasCompressorEncoder(entry)) continue;
    MediaDevice m;
    m.category = category;
    m.name = entry.name;
    m.encoder = entry.encoder;
    out->push_back(std::move(m));
  }
}

// The devices QX_SYNTHETIC_DEVICES names for the category.
void ListEnvironmentDevices(DeviceCategory category, std::vector<MediaDevice>* out) {
  // Entries have the form kind:name:url and are separated by semicolons, as in
  // "video:Cam:testsrc=size=320x240:rate=30;audio:Tone:sine".
  const char* env = std::getenv("QX_SYNTHETIC_DEVICES");
  if (!env) return;
  const std::string all(env);
  const char* kind = category == DeviceCategory::kVideoInput ? "video" : "audio";
  size_t begin = 0;
  // After the last entry begin is size + 1, which ends the loop; a trailing semicolon only yields
  // an empty entry, which is skipped.
  while (begin <= all.size()) {
    size_t end = all.find(';', begin);
    if (end == std::string::npos) end = all.size();
    const std::string entry = all.substr(begin, end - begin);
    begin = end + 1;
    const size_t a = entry.find(':');
    // Only the first two colons split the entry, so the url keeps its own: the Cam example gives
    // "testsrc=size=320x240:rate=30".
    const size_t b = a == std::string::npos ? a : entry.find(':', a + 1);
    // Skips entries with fewer than two colons, another kind, an empty name or an empty url.
    if (b == std::string::npos || entry.compare(0, a, kind) != 0 || b == a + 1 || b + 1 >= entry.size()) continue;
    MediaDevice m;
    m.category = category;
    m.name = entry.substr(a + 1, b - a - 1);
    m.inputFormat = "lavfi";
    m.url = entry.substr(b + 1);
    out->push_back(std::move(m));
  }
}

std::vector<MediaDevice> Enumerate(DeviceCategory category) {
  RegisterCaptureInputs();
  std::vector<MediaDevice> out;
  // The order of the calls here fixes the device indexes; a category without a case gives an empty
  // list.
  switch (category) {
    case DeviceCategory::kVideoCompressor: ListCompressors(category, CompressorKind::kVideo, &out); break;
    case DeviceCategory::kAudioCompressor: ListCompressors(category, CompressorKind::kAudio, &out); break;
    case DeviceCategory::kVideoInput:
      ListCaptureDevices(category, "video4linux2", &out);
      ListRegisteredFilters(&out);
      break;
    case DeviceCategory::kAudioInput: ListAlsaInputs(&out); break;
    default: return out;
  }
  // Held while the added devices are copied, so a concurrent add or clear cannot move the vector
  // under the loop.
  std::lock_guard<std::mutex> lock(SyntheticMutex());
  for (const MediaDevice& d : Synthetic())
    if (d.category == category) out.push_back(d);
  // The environment can add inputs only, whereas AddSyntheticDevice can also add to the compressor
  // lists.
  if (category == DeviceCategory::kVideoInput || category == DeviceCategory::kAudioInput)
    ListEnvironmentDevices(category, &out);
  return out;
}

// Copies at most 255 characters of UTF-8 text (never cutting a character).
void CopyName(const std::string& name, char* buffer, size_t size) {
  size_t n = 0, chars = 0;
  while (n < name.size() && chars < 255) {
    // The lead byte gives the length of the character: 0xC3 starts one of 2 bytes, 0xE2 one of 3.
    size_t len = 1;
    const auto c = static_cast<unsigned char>(name[n]);
    if (c >= 0xF0)
      len = 4;
    else if (c >= 0xE0)
      len = 3;
    else if (c >= 0xC0)
      len = 2;
    // Stops before a character that is incomplete or would leave no room for the terminator. 255
    // characters of 4 bytes plus the terminator take 1021 bytes, so the callers' 1024 are enough.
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
  // The list dies on return, so the name is copied here; the pointer holds until the same thread
  // calls again.
  thread_local char buffer[256 * 4];
  const std::vector<MediaDevice> list = Enumerate(category);
  if (index < 0 || static_cast<size_t>(index) >= list.size()) return nullptr;
  CopyName(list[static_cast<size_t>(index)].name, buffer, sizeof buffer);
  return buffer;
}

// Takes all names from one enumeration, so they belong together even if devices come and go.
std::vector<std::string> GetDeviceNames(DeviceCategory category) {
  std::vector<std::string> names;
  char buffer[256 * 4];
  for (const MediaDevice& d : Enumerate(category)) {
    CopyName(d.name, buffer, sizeof buffer);
    names.emplace_back(buffer);
  }
  return names;
}

// The entry is moved out of a local list, so the caller owns it and later changes to the devices
// do not touch it. An index out of range gives null.
std::unique_ptr<MediaDevice> BindDeviceByIndex(DeviceCategory category, int32_t index) {
  std::vector<MediaDevice> list = Enumerate(category);
  if (index < 0 || static_cast<size_t>(index) >= list.size()) return nullptr;
  return std::make_unique<MediaDevice>(std::move(list[static_cast<size_t>(index)]));
}

std::unique_ptr<MediaDevice> BindDeviceByName(DeviceCategory category, const char* name) {
  if (!name) return nullptr;
  // The comparison is exact, and among devices of equal name the first in list order wins.
  for (MediaDevice& d : Enumerate(category))
    if (d.name == name) return std::make_unique<MediaDevice>(std::move(d));
  return nullptr;
}

// Null strings are stored as empty ones, and duplicates are kept. The entry is built before the
// lock is taken, which keeps the locked part short.
void AddSyntheticDevice(DeviceCategory category, const char* name, const char* inputFormat, const char* url) {
  MediaDevice d;
  d.category = category;
  d.name = name ? name : "";
  d.inputFormat = inputFormat ? inputFormat : "";
  d.url = url ? url : "";
  std::lock_guard<std::mutex> lock(SyntheticMutex());
  Synthetic().push_back(std::move(d));
}

// Devices named in the environment stay listed, as they are read afresh by each enumeration.
void ClearSyntheticDevices() {
  std::lock_guard<std::mutex> lock(SyntheticMutex());
  Synthetic().clear();
}
