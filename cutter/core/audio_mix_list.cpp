/*
 * Turns a track list into the bytes of a mix list file and back. Reading matches the header on the
 * raw bytes, decodes the rest, then takes the count and the records through the line routines
 * shared with movie lists.
 */
#include "cutter/core/audio_mix_list.h"

#include <cstdint>

#include "platform/text.h"

namespace qx::cutter {

std::string WriteAudioMixList(const std::vector<AudioTrackLine>& tracks) {
  std::string out(kAudioMixListHeader);
  out += "\r\n";
  out += std::to_string(tracks.size());
  out += "\r\n";
  AppendAudioTrackLines(tracks, {}, &out);
  return out;
}

MixListRead ReadAudioMixList(std::string_view bytes, std::vector<AudioTrackLine>* tracks) {
  tracks->clear();
  size_t pos = 0;
  std::string_view line;
  if (!NextListLine(bytes, &pos, &line) || line.empty() || line != kAudioMixListHeader) return MixListRead::kRefused;
  // The header is CP932 in every file; what follows is UTF-8 or, from older
  // versions, CP932.
  const std::string text = LegacyTextToUtf8(bytes.substr(pos));
  // The offset restarts because text holds only what followed the header.
  pos = 0;
  int32_t count = 0;
  if (!NextListLine(text, &pos, &line) || !ParseListCount(line, &count)) return MixListRead::kRefused;
  // A zero or negative count is accepted as an empty list.
  if (count <= 0) return MixListRead::kComplete;
  return ReadAudioTrackLines(text, &pos, count, std::string(), tracks, true) ? MixListRead::kComplete
                                                                             : MixListRead::kFormatError;
}

}  // namespace qx::cutter
