#include "cutter/core/audio_mix_list.h"

#include <charconv>
#include <cstdint>

#include "platform/text.h"

namespace qx::cutter {

namespace {

// The next line of text from *pos without its LF or CR LF; false at the end.
bool NextLine(std::string_view text, size_t* pos, std::string_view* line) {
  if (*pos >= text.size()) return false;
  const size_t lf = text.find('\n', *pos);
  const size_t end = lf == std::string_view::npos ? text.size() : lf;
  std::string_view l = text.substr(*pos, end - *pos);
  if (!l.empty() && l.back() == '\r') l.remove_suffix(1);
  *pos = lf == std::string_view::npos ? text.size() : lf + 1;
  *line = l;
  return true;
}

// The count as "%d" reads it: spaces, a sign, digits; anything may follow.
bool ParseCount(std::string_view s, int32_t* count) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  int64_t v = 0;
  const auto r = std::from_chars(s.data(), s.data() + s.size(), v);
  if (r.ec != std::errc() || v < INT32_MIN || v > INT32_MAX) return false;
  *count = static_cast<int32_t>(v);
  return true;
}

}  // namespace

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
  if (!NextLine(bytes, &pos, &line) || line.empty() || line != kAudioMixListHeader) return MixListRead::kRefused;
  // The header is CP932 in every file; what follows is UTF-8 or, from older
  // versions, CP932.
  const std::string text = LegacyTextToUtf8(bytes.substr(pos));
  pos = 0;
  int32_t count = 0;
  if (!NextLine(text, &pos, &line) || !ParseCount(line, &count)) return MixListRead::kRefused;
  if (count <= 0) return MixListRead::kComplete;
  return ReadAudioTrackLines(text, &pos, count, std::string(), tracks, true) ? MixListRead::kComplete
                                                                             : MixListRead::kFormatError;
}

}  // namespace qx::cutter
