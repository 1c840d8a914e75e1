// Fuzz target for hostile video mixer settings: the bytes as setup.bin and as
// the live memory behind a reader. Whatever is taken must be in range.
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>

#include "common/mixer_settings/video_mixer_settings.h"

namespace {

void CheckTaken(const qx::VideoMixerConfig& c) {
  if (!qx::MixerHeaderInRange(c.width, c.height, c.rate, c.count)) std::abort();
  for (int i = 0; i < c.count; ++i) {
    if (!qx::MixerSourceInRange(c.sources[i])) std::abort();
    if (c.sources[i].name[qx::kVideoMixerNameUnits - 1] != 0) std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool named = [] {
    qx::SetIpcNamePrefix("qxfuzz" + std::to_string(getpid()) + "-");
    return true;
  }();
  (void)named;

  qx::VideoMixerConfig config;
  if (qx::DecodeVideoMixerSetup(data, size, &config)) CheckTaken(config);

  // The same bytes as the live memory (the layouts agree from byte 28 on):
  // the signature, running and a non-zero counter are forced, so that the
  // reader reads the rest.
  qx::VideoMixerPublisher publisher;
  if (!publisher.Create()) return 0;
  uint8_t* view = publisher.View();
  if (size > 0) std::memcpy(view, data, std::min<size_t>(size, qx::kVideoMixerMemoryBytes));
  std::memcpy(view, qx::kVideoMixerSignature, 16);
  const uint32_t head[3] = {7, 0, 1};  // counter, reserved, running
  std::memcpy(view + 16, head, sizeof head);
  qx::VideoMixerReader reader;
  qx::VideoMixerConfig pending;
  if (reader.Poll(&pending)) CheckTaken(pending);
  return 0;
}
