/*
 * Converts text animation settings to a line-based text and back. The writer puts out a header,
 * the frame size, the rate and a page count, then for each page a marker line, three value lines
 * told apart by one, two or three '>' signs, and the text between two marker lines. The parser
 * walks the same order and gives up at the first value line or marker that is out of place. Both
 * sides address values by position, so a change to the order on one side has to be made on the
 * other. Saving and loading only add the file access around this pair.
 */
#include "picture/core/create/text_anime_file.h"

#include <charconv>

#include "picture/core/create/anime_settings_text.h"
#include "picture/core/util/utility.h"
#include "platform/file.h"
#include "platform/text.h"

namespace qx::picture {

namespace {

constexpr const char* kPageStart = "-- Page";
constexpr const char* kTextStart = "-- Text Start --";
constexpr const char* kTextEnd = "-- Text End --";

// Lower-case digits without prefix or padding: 0xFFFFFF gives "ffffff" and 0 gives "0". A 32-bit
// value needs at most eight digits, so the buffer cannot run out.
std::string Hex(uint32_t v) {
  char buf[16];
  const auto r = std::to_chars(buf, buf + sizeof buf, v, 16);
  return std::string(buf, r.ptr);
}

// The limit counts UTF-16 units, not UTF-8 bytes. If the 31st unit is the first half of a
// surrogate pair, the cut falls at 30 so that no half character remains.
std::string CutFace(const std::string& face) {
  std::u16string u = Utf8ToUtf16(face);
  if (u.size() <= kTextAnimeFaceChars) return face;
  size_t n = kTextAnimeFaceChars;
  if (n > 0 && u[n - 1] >= 0xD800 && u[n - 1] <= 0xDBFF) --n;
  return Utf16ToUtf8(u.substr(0, n));
}

// Reads one page and leaves the reader just after its end marker, where the next call carries on.
// False when the lines run out or an expected prefix or marker is missing.
bool ParsePage(SettingsLineReader& in, TextAnimePage* p) {
  std::string line;
  // Passes over the page marker and whatever else comes before a line starting with '>'. The page
  // number in the marker is not read.
  do {
    if (!in.Next(&line)) return false;
  } while (line.empty() || line[0] != '>');
  std::string_view t = std::string_view(line).substr(1);
  p->pageDuration = ParseColonDouble(t, 0);
  p->animeDuration = ParseColonDouble(t, 1);
  p->type = ParseColonInt(t, 2);
  p->centred = ParseColonInt(t, 3);
  p->wrap = ParseColonInt(t, 4);
  if (!in.Next(&line) || line.compare(0, 2, ">>") != 0) return false;
  t = std::string_view(line).substr(2);
  TextAnimeFont& f = p->font;
  // Same order as the value list in FormatTextAnimeSettings; the face follows as token 13.
  int32_t* ints[] = {&f.height,        &f.width,     &f.weight,        &f.escapement, &f.orientation,
                     &f.italic,        &f.underline, &f.strikeOut,     &f.charSet,    &f.outPrecision,
                     &f.clipPrecision, &f.quality,   &f.pitchAndFamily};
  for (int k = 0; k < 13; ++k) *ints[k] = ParseColonInt(t, k);
  f.face = CutFace(GetColonToken(t, 13));
  if (!in.Next(&line) || line.compare(0, 3, ">>>") != 0) return false;
  t = std::string_view(line).substr(3);
  p->antialias = ParseColonInt(t, 0);
  p->outline = ParseColonInt(t, 1);
  p->thickness = ParseColonInt(t, 2);
  p->shadowDarkness = ParseColonInt(t, 3);
  p->shadowDistance = ParseColonInt(t, 4);
  p->shadowAngle = ParseColonInt(t, 5);
  p->textColour = ParseColonHex(t, 6);
  p->outlineColour = ParseColonHex(t, 7);
  if (!in.Next(&line) || line != kTextStart) return false;
  p->text.clear();
  // A flag rather than a test for empty text, because the first line may itself be empty: the
  // lines "" and "a" must give "\na", not "a".
  bool first = true;
  for (;;) {
    if (!in.Next(&line)) return false;
    if (line == kTextEnd) return true;
    if (!first) p->text += '\n';
    p->text += line;
    first = false;
  }
}

}  // namespace

std::string FormatTextAnimeSettings(const TextAnimeSettings& s) {
  std::string o;
  auto line = [&o](const std::string& l) { o += l + "\r\n"; };
  auto d = [](int32_t v) { return std::to_string(v); };
  line(kTextAnimeFileHeader);
  line(d(s.width));
  line(d(s.height));
  line(FormatSettingsDouble(s.fps));
  line(d(int32_t(s.pages.size())));
  for (size_t i = 0; i < s.pages.size(); ++i) {
    const TextAnimePage& p = s.pages[i];
    const TextAnimeFont& f = p.font;
    line(kPageStart + d(int32_t(i + 1)) + " --");
    line(">" + FormatSettingsDouble(p.pageDuration) + ":" + FormatSettingsDouble(p.animeDuration) + ":" + d(p.type) +
         ":" + d(p.centred) + ":" + d(p.wrap) + ":");
    std::string fl = ">>";
    for (int32_t v : {f.height, f.width, f.weight, f.escapement, f.orientation, f.italic, f.underline, f.strikeOut,
                      f.charSet, f.outPrecision, f.clipPrecision, f.quality, f.pitchAndFamily})
      fl += d(v) + ":";
    line(fl + CutFace(f.face) + ":");
    line(">>>" + d(p.antialias) + ":" + d(p.outline) + ":" + d(p.thickness) + ":" + d(p.shadowDarkness) + ":" +
         d(p.shadowDistance) + ":" + d(p.shadowAngle) + ":" + Hex(p.textColour) + ":" + Hex(p.outlineColour) + ":");
    line(kTextStart);
    // Each LF of the text is written as CR LF, so a CR LF break ends as
    // CR CR LF and reads back as the CR LF it was.
    std::string text;
    for (char c : p.text) {
      if (c == '\n') text += '\r';
      text += c;
    }
    // Ends the text with a line break of its own, so the end marker starts a line even after an
    // empty text, which reads back as empty.
    line(text);
    line(kTextEnd);
  }
  return o;
}

bool ParseTextAnimeSettings(std::string_view bytes, TextAnimeSettings* out) {
  SettingsLineReader in(bytes);
  std::string line;
  // Filled here and moved to the caller at the very end, so a file that fails halfway leaves the
  // caller's settings as they were.
  TextAnimeSettings s;
  int32_t count = 0;
  if (!in.Next(&line) || line != kTextAnimeFileHeader) return false;
  if (!in.Next(&line) || !ParseSettingsValue(line, &s.width)) return false;
  if (!in.Next(&line) || !ParseSettingsValue(line, &s.height)) return false;
  if (!in.Next(&line) || !ParseSettingsValue(line, &s.fps)) return false;
  if (!in.Next(&line) || !ParseSettingsValue(line, &count) || count < 1) return false;
  // A new settings object already holds one default page, which would otherwise stay in front of
  // those read.
  s.pages.clear();
  for (int32_t i = 0; i < count; ++i) {
    TextAnimePage p;
    if (!ParsePage(in, &p)) return false;
    s.pages.push_back(std::move(p));
  }
  *out = std::move(s);
  return true;
}

bool SaveTextAnimeFile(const std::string& path, const TextAnimeSettings& settings) {
  const std::string bytes = FormatTextAnimeSettings(settings);
  return ReplaceFile(path, bytes.data(), bytes.size());
}

bool LoadTextAnimeFile(const std::string& path, TextAnimeSettings* settings) {
  std::string bytes;
  return ReadSettingsFile(path, &bytes) && ParseTextAnimeSettings(bytes, settings);
}

}  // namespace qx::picture
