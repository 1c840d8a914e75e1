// Fuzz target for hostile audio mixer settings: the bytes as setup.bin and as
// the live memory behind a reader. Whatever is taken must be in range.
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>

#include "common/mixer_settings/audio_mixer_settings.h"

namespace {

void CheckTaken(const std::vector<qx::AudioMixerInput>& inputs) {
  if (inputs.size() > qx::kAudioMixerMaxInputs) std::abort();
  for (const qx::AudioMixerInput& r : inputs) {
    if (!qx::AudioInputInRange(r)) std::abort();
    if (r.name[qx::kAudioMixerNameUnits - 1] != 0) std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool named = [] {
    qx::SetIpcNamePrefix("qxfuzz" + std::to_string(getpid()) + "-");
    return true;
  }();
  (void)named;

  qx::AudioMixerSetup setup;
  if (qx::DecodeAudioMixerSetup(data, size, &setup)) {
    CheckTaken(setup.inputs);
    if (setup.monitorOn != 0 && setup.monitorOn != 1) std::abort();
  }

  // The same bytes as the live memory: the signature, running and a
  // non-zero counter are forced, so that the reader reads the rest.
  qx::AudioMixerPublisher publisher;
  if (!publisher.Create()) return 0;
  uint8_t* view = publisher.View();
  if (size > 0) std::memcpy(view, data, std::min<size_t>(size, qx::kAudioMixerMemoryBytes));
  std::memcpy(view, qx::kAudioMixerSignature, 16);
  const uint32_t head[2] = {0, 1};  // reserved, running
  std::memcpy(view + 16, head, sizeof head);
  const uint32_t counter = 7;
  std::memcpy(view + qx::kAudioMixerCounterOffset, &counter, 4);
  qx::AudioMixerReader reader;
  qx::AudioMixerPublication taken;
  if (reader.Poll(&taken)) CheckTaken(taken.inputs);
  return 0;
}
