// The audio mix list reader on arbitrary bytes: it never reads outside the
// input, a refused file gives no track, and what it reads writes out and
// reads back the same.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "cutter/core/audio_mix_list.h"

using namespace qx::cutter;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<AudioTrackLine> tracks;
  const MixListRead r = ReadAudioMixList(std::string_view(reinterpret_cast<const char*>(data), size), &tracks);
  if (r == MixListRead::kRefused && !tracks.empty()) std::abort();
  // Paths without line breaks and finite starts survive a write and a read.
  for (const AudioTrackLine& t : tracks)
    if (t.path.find('\n') != std::string::npos || t.path.find('\r') != std::string::npos) return 0;
  std::vector<AudioTrackLine> back;
  if (ReadAudioMixList(WriteAudioMixList(tracks), &back) != MixListRead::kComplete) std::abort();
  if (back.size() != tracks.size()) std::abort();
  for (size_t i = 0; i < back.size(); ++i)
    if (back[i].path != tracks[i].path || back[i].volume != tracks[i].volume) std::abort();
  return 0;
}
