/*
 * Reads settings files as bytes, splits them into lines and converts single values without regard
 * to the locale. ReadSettingsFile fills a buffer that SettingsLineReader walks through a view, so
 * the buffer must outlive the reader. Each line then goes to ParseSettingsValue.
 */
#include "picture/core/create/anime_settings_text.h"

#include <charconv>
#include <fstream>

#include "picture/core/util/utility.h"

namespace qx::picture {

namespace {

// A file is read whole; larger than this is not a settings file.
constexpr std::streamoff kMaxFileBytes = 64 << 20;

// from_chars accepts neither leading blanks nor a plus sign, so both are skipped first. Text after
// the number is ignored: " +12abc" gives 12.
template <class T>
bool ParseValue(const std::string& line, T* v) {
  size_t p = 0;
  while (p < line.size() && (line[p] == ' ' || line[p] == '\t')) ++p;
  std::string_view s(line);
  s.remove_prefix(p);
  if (!s.empty() && s[0] == '+') s.remove_prefix(1);
  const auto r = std::from_chars(s.data(), s.data() + s.size(), *v);
  return r.ec == std::errc() && r.ptr != s.data();
}

}  // namespace

std::string FormatSettingsDouble(double v) {
  // The largest double needs 309 digits, a sign, the point and six decimals, 317 characters in
  // all.
  char buf[400];
  const auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, 6);
  if (r.ec != std::errc()) return "0.000000";
  return std::string(buf, r.ptr);
}

bool SettingsLineReader::Next(std::string* line) {
  if (rest_.empty() || tooLong_) return false;
  const size_t lf = rest_.find('\n');
  std::string_view l = rest_.substr(0, lf);
  rest_.remove_prefix(lf == std::string_view::npos ? rest_.size() : lf + 1);
  // A CR at the end of the file without an LF stays in the line.
  if (lf != std::string_view::npos && !l.empty() && l.back() == '\r') l.remove_suffix(1);
  if (l.size() >= kAnimeSettingsMaxLine) {
    tooLong_ = true;
    return false;
  }
  *line = AnsiToWide(l);
  return true;
}

bool ParseSettingsValue(const std::string& line, int32_t* v) {
  return ParseValue(line, v);
}

bool ParseSettingsValue(const std::string& line, double* v) {
  return ParseValue(line, v);
}

bool ReadSettingsFile(const std::string& path, std::string* bytes) {
  std::ifstream f(path, std::ios::binary);
  if (!f) return false;
  f.seekg(0, std::ios::end);
  const std::streamoff size = f.tellg();
  if (size < 0 || size > kMaxFileBytes) return false;
  f.seekg(0);
  bytes->assign(size_t(size), '\0');
  return size == 0 || bool(f.read(bytes->data(), size));
}

}  // namespace qx::picture
