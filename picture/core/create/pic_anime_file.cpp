/*
 * Converts the animation settings to their text form and back, and moves that text to and from
 * disk. Five fixed lines come first (header, width, height, rate, period count), then a line for
 * each period, whose values are told apart only by position, so the parser has to read in the
 * order the formatter writes. Parsing fills a local copy and hands it over at the end, so a failed
 * load leaves the caller's settings as they were.
 */
#include "picture/core/create/pic_anime_file.h"

#include "picture/core/create/anime_settings_text.h"
#include "picture/core/util/utility.h"
#include "platform/file.h"

namespace qx::picture {

std::string FormatPicAnimeSettings(const PicAnimeSettings& s) {
  std::string o;
  auto line = [&o](const std::string& l) { o += l + "\r\n"; };
  auto d = [](int32_t v) { return std::to_string(v) + ":"; };
  auto f = [](double v) { return FormatSettingsDouble(v) + ":"; };
  line(kPicAnimeFileHeader);
  line(std::to_string(s.width));
  line(std::to_string(s.height));
  line(FormatSettingsDouble(s.fps));
  line(std::to_string(s.periods.size()));
  // A period with the default values starts ">30:0:0:1:0:". The order here must match the indices
  // 0 to 12 in ParsePicAnimeSettings; a value inserted in the middle would shift the meaning of
  // those after it in existing files.
  for (const PicAnimePeriod& p : s.periods)
    line(">" + d(p.frameCount) + d(p.firstFile) + d(p.lastFile) + d(p.repeat) + d(p.centred) + d(p.startX) +
         d(p.startY) + f(p.startScale) + f(p.startTransparency) + d(p.endX) + d(p.endY) + f(p.endScale) +
         f(p.endTransparency));
  return o;
}

bool ParsePicAnimeSettings(std::string_view bytes, PicAnimeSettings* out) {
  SettingsLineReader in(bytes);
  std::string line;
  PicAnimeSettings s;
  int32_t count = 0;
  if (!in.Next(&line) || line != kPicAnimeFileHeader) return false;
  if (!in.Next(&line) || !ParseSettingsValue(line, &s.width)) return false;
  if (!in.Next(&line) || !ParseSettingsValue(line, &s.height)) return false;
  if (!in.Next(&line) || !ParseSettingsValue(line, &s.fps)) return false;
  if (!in.Next(&line) || !ParseSettingsValue(line, &count) || count < 1) return false;
  // Periods are kept as their lines are read, never by the count alone.
  s.periods.clear();
  for (int32_t k = 0; k < count; ++k) {
    if (!in.Next(&line) || line.empty() || line[0] != '>') return false;
    // Without the '>' the frame count is value 0.
    const std::string_view t = std::string_view(line).substr(1);
    PicAnimePeriod p;
    p.frameCount = ParseColonInt(t, 0);
    p.firstFile = ParseColonInt(t, 1);
    p.lastFile = ParseColonInt(t, 2);
    p.repeat = ParseColonInt(t, 3);
    p.centred = ParseColonInt(t, 4);
    p.startX = ParseColonInt(t, 5);
    p.startY = ParseColonInt(t, 6);
    p.startScale = ParseColonDouble(t, 7);
    p.startTransparency = ParseColonDouble(t, 8);
    p.endX = ParseColonInt(t, 9);
    p.endY = ParseColonInt(t, 10);
    p.endScale = ParseColonDouble(t, 11);
    p.endTransparency = ParseColonDouble(t, 12);
    s.periods.push_back(p);
  }
  *out = std::move(s);
  return true;
}

bool SavePicAnimeFile(const std::string& path, const PicAnimeSettings& settings) {
  const std::string bytes = FormatPicAnimeSettings(settings);
  return ReplaceFile(path, bytes.data(), bytes.size());
}

bool LoadPicAnimeFile(const std::string& path, PicAnimeSettings* settings) {
  std::string bytes;
  return ReadSettingsFile(path, &bytes) && ParsePicAnimeSettings(bytes, settings);
}

}  // namespace qx::picture
