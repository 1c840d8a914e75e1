/*
 * Turns a sound input's name into something that can be opened, and converts between endpoint
 * names and the fixed-size loopback record. OpenSoundSource tries the default loopback entry, then
 * render endpoints, then capture devices, and fills either the record or the device.
 */
#include "engine/media/capture/loopback_source.h"

#include <cstring>

#include "engine/media/endpoint/wasapi_capture.h"
#include "platform/text.h"

namespace {

constexpr size_t kNameUnits = sizeof(QXCAOPENMEM::endpointName) / 2;

}  // namespace

QXCAOPENMEM LoopbackRecord(bool useDefault, const std::string& endpointName) {
  QXCAOPENMEM record;
  // Clears the name field too, which stays zero when the default endpoint is asked for.
  std::memset(&record, 0, sizeof record);
  const int32_t flag = useDefault ? 1 : 0;
  // Little-endian whatever the machine.
  auto* p = reinterpret_cast<uint8_t*>(&record.useDefaultLoopback);
  // Lowest byte first: flag 1 is stored as 01 00 00 00.
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(static_cast<uint32_t>(flag) >> (8 * i));
  if (!useDefault) qx::WriteUtf16Field(record.endpointName, kNameUnits, endpointName);
  return record;
}

std::string LoopbackEndpointName(const QXCAOPENMEM& record) {
  const auto* p = reinterpret_cast<const uint8_t*>(&record.useDefaultLoopback);
  const uint32_t flag = p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24;
  // Any flag other than 1 is read as a named endpoint.
  if (flag == 1) return {};
  return qx::ReadUtf16Field(record.endpointName, kNameUnits);
}

std::unique_ptr<SoundSource> OpenSoundSource(const std::string& name) {
  auto source = std::make_unique<SoundSource>();
  // Loopback first: a render endpoint with a capture device's name is
  // captured as the endpoint.
  if (name == kLoopbackSourceName) {
    source->loopback = true;
    source->record = LoopbackRecord(true, {});
    return source;
  }
  if (CWasapiCapture().IsRenderEndpoint(name)) {
    source->loopback = true;
    source->record = LoopbackRecord(false, name);
    return source;
  }
  // Only an exact name matches; an unknown one ends as null.
  std::unique_ptr<MediaDevice> device = BindDeviceByName(DeviceCategory::kAudioInput, name.c_str());
  if (!device) return nullptr;
  source->device = std::move(*device);
  return source;
}
