// Prints the video mixer settings as published in their shared memory, as
// another process sees them:
//
//   mixer_settings_dump [--audio] [ipc name prefix]
//
// One line "counter C running R reserved V" then, when the memory holds a
// well-formed publication, "output W x H rate F front F mirror M flip F
// count N" and one line per source "kind K size S position P x X y Y w W h H
// index I name NAME". Exit 1 when no memory is there.
//
// With --audio, the audio mixer settings: "counter C running R reserved V
// count N", then for each of the N records in list order "name NAME
// loopback L mix M volume ON/V balance ON/V agc A pitch ON/V echo ON/V
// lowpass ON/V".
#include <cstdio>
#include <cstring>

#include "common/mixer_settings/audio_mixer_settings.h"
#include "common/mixer_settings/video_mixer_settings.h"
#include "platform/ipc.h"

namespace {

int DumpAudio() {
  qx::SharedMemory memory;
  const uint8_t* view = nullptr;
  if (memory.Open(qx::kAudioMixerMemoryName) && memory.Size() >= qx::kAudioMixerMemoryBytes)
    view = memory.Map(qx::kAudioMixerMemoryBytes);
  if (!view) {
    std::printf("no memory\n");
    return 1;
  }
  qx::AudioMixerSettings s;
  std::memcpy(&s, view, sizeof s);
  const int n = s.count >= 0 && s.count <= qx::kAudioMixerMaxInputs ? s.count : 0;
  std::printf("counter %u running %d reserved %u count %d\n", s.counter, s.running, s.reserved, s.count);
  for (int i = 0; i < n; ++i) {
    qx::AudioMixerInput r;
    qx::DecodeAudioInput(view + qx::kAudioMixerRecordsOffset + size_t(i) * qx::kAudioMixerInputBytes, &r);
    std::printf("name %s loopback %d mix %d volume %d/%d balance %d/%d agc %d pitch %d/%d echo %d/%d lowpass %d/%d\n",
                qx::AudioInputName(r).c_str(), r.loopback, r.inMix, r.volumeOn, r.volume, r.balanceOn, r.balance,
                r.agcOn, r.pitchOn, r.pitch, r.echoOn, r.echo, r.lowPassOn, r.lowPass);
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  bool audio = false;
  if (argc > 1 && std::strcmp(argv[1], "--audio") == 0) {
    audio = true;
    --argc;
    ++argv;
  }
  if (argc > 1) qx::SetIpcNamePrefix(argv[1]);
  if (audio) return DumpAudio();
  qx::SharedMemory memory;
  if (!memory.Open(qx::kVideoMixerMemoryName) || memory.Size() < qx::kVideoMixerMemoryBytes) {
    std::printf("no memory\n");
    return 1;
  }
  const uint8_t* view = memory.Map(qx::kVideoMixerMemoryBytes);
  if (!view) {
    std::printf("no memory\n");
    return 1;
  }
  qx::VideoMixerSettings s;
  std::memcpy(&s, view, sizeof s);
  std::printf("counter %u running %d reserved %u\n", s.counter, s.running, s.reserved);
  if (std::memcmp(s.signature, qx::kVideoMixerSignature, sizeof s.signature) != 0 ||
      !qx::MixerHeaderInRange(s.width, s.height, s.rate, s.count))
    return 0;
  std::printf("output %d x %d rate %d front %d mirror %d flip %d count %d\n", s.width, s.height, s.rate,
              s.frontMostOnly, s.mirror, s.flip, s.count);
  for (int i = 0; i < s.count; ++i) {
    qx::VideoMixerSource r;
    qx::DecodeMixerSource(view + qx::kVideoMixerHeaderBytes + size_t(i) * qx::kVideoMixerSourceBytes, &r);
    std::printf("kind %d size %d position %d x %d y %d w %d h %d index %d name %s\n", r.kind, r.sizeMode,
                r.positionMode, r.x, r.y, r.width, r.height, r.streamIndex, qx::MixerSourceName(r).c_str());
  }
  return 0;
}
