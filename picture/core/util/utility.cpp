/*
 * Cuts text to field size, reads numbers out of ':'-separated records, reads lines from a file and
 * takes paths apart at '/' and '.'. The three number readers take one route: GetColonToken
 * isolates the token, SkipBlanksAndSign strips what std::from_chars would refuse, from_chars reads
 * the magnitude, and the caller then applies the sign and its own range rule. The extension
 * functions all find the dot through ExtensionDot, so they agree on what counts as an extension.
 * No function keeps state between calls.
 */
#include "picture/core/util/utility.h"

#include <charconv>
#include <cstdio>
#include <limits>

#include "platform/text.h"

namespace qx::picture {

namespace {

constexpr size_t kAnsiFieldBytes = 256;

// The UTF-8 text cut to at most maxBytes bytes, whole characters only.
std::string CutToBytes(std::string_view text, size_t maxBytes) {
  if (text.size() <= maxBytes) return std::string(text);
  // If the first byte left out is a continuation byte, the cut would split a character, so n moves
  // back to that character's lead byte and drops it whole. With 254 ASCII bytes and a 3-byte
  // character, n goes from 255 to 254.
  size_t n = maxBytes;
  while (n > 0 && (static_cast<uint8_t>(text[n]) & 0xC0) == 0x80) --n;
  return std::string(text.substr(0, n));
}

bool IsSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

// Folds ASCII letters only, whatever the locale, so the bytes of multi-byte UTF-8 characters pass
// through unchanged.
char AsciiUpper(char c) {
  return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

char AsciiLower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// Leading blanks and a sign, as scanf takes them; returns the rest.
std::string_view SkipBlanksAndSign(std::string_view s, bool* negative) {
  size_t i = 0;
  while (i < s.size() && IsSpace(s[i])) ++i;
  *negative = false;
  // The sign is taken off here because from_chars accepts no '+', and no '-' for an unsigned
  // value.
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
    *negative = s[i] == '-';
    ++i;
  }
  return s.substr(i);
}

// Position of the file name's last '.', npos when it has none.
size_t ExtensionDot(std::string_view path) {
  const size_t slash = path.rfind('/');
  const size_t dot = path.rfind('.');
  // A dot before the last slash belongs to a folder: "/a.b/c" has no extension.
  if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash)) return std::string_view::npos;
  return dot;
}

}  // namespace

std::string AnsiToWide(std::string_view ansi) {
  return LegacyTextToUtf8(ansi);
}

std::string WideToAnsi(std::string_view text) {
  return CutToBytes(text, kAnsiFieldBytes - 1);
}

std::string WideToAnsiAlloc(std::string_view text) {
  return std::string(text);
}

std::string GetColonToken(std::string_view text, int index) {
  if (index < 0) return std::string();
  size_t start = 0;
  for (int i = 0;; ++i) {
    const size_t colon = text.find(':', start);
    // A token counts only when a colon closes it. For "a:b:c", index 1 gives "b", but index 2
    // starts at "c", finds no colon and gives "".
    if (colon == std::string_view::npos) return std::string();
    if (i == index) return std::string(text.substr(start, colon - start));
    start = colon + 1;
  }
}

int32_t ParseColonInt(std::string_view text, int index) {
  const std::string token = GetColonToken(text, index);
  bool negative = false;
  const std::string_view digits = SkipBlanksAndSign(token, &negative);
  uint64_t value = 0;
  const auto r = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (r.ptr == digits.data()) return 0;
  // Out of range saturates, as strtol does.
  constexpr uint64_t kMaxPositive = std::numeric_limits<int32_t>::max();
  // On overflow from_chars leaves value at 0, so the error code has to be tested as well as the
  // value. A negative number may be one larger: "-2147483648" is in range, "2147483648" saturates
  // to 2147483647.
  if (r.ec == std::errc::result_out_of_range || value > kMaxPositive + (negative ? 1 : 0))
    return negative ? std::numeric_limits<int32_t>::min() : std::numeric_limits<int32_t>::max();
  // The negation is done in 64 bits because 2147483648 does not fit in int32_t before its sign is
  // applied.
  return negative ? static_cast<int32_t>(-static_cast<int64_t>(value)) : static_cast<int32_t>(value);
}

uint32_t ParseColonHex(std::string_view text, int index) {
  const std::string token = GetColonToken(text, index);
  bool negative = false;
  std::string_view digits = SkipBlanksAndSign(token, &negative);
  // from_chars does not know the 0x prefix and would stop at the 'x' with the value 0.
  if (digits.size() > 2 && digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X')) digits.remove_prefix(2);
  uint64_t value = 0;
  const auto r = std::from_chars(digits.data(), digits.data() + digits.size(), value, 16);
  if (r.ptr == digits.data()) return 0;
  if (r.ec == std::errc::result_out_of_range || value > std::numeric_limits<uint32_t>::max())
    value = std::numeric_limits<uint32_t>::max();
  const uint32_t v = static_cast<uint32_t>(value);
  // A minus sign wraps modulo 2^32, so "-1" gives 0xFFFFFFFF.
  return negative ? 0u - v : v;
}

double ParseColonDouble(std::string_view text, int index) {
  const std::string token = GetColonToken(text, index);
  bool negative = false;
  const std::string_view digits = SkipBlanksAndSign(token, &negative);
  double value = 0.0;
  const auto r = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (r.ptr == digits.data()) return 0.0;
  return negative ? -value : value;
}

size_t ReadLineEof(std::FILE* file, std::string* line, int* more) {
  line->clear();
  *more = 0;
  // c is an int so that a 0xFF byte stays distinct from EOF.
  int c;
  while ((c = std::fgetc(file)) != EOF) {
    if (c == '\n') {
      *more = 1;
      break;
    }
    // Bytes past the limit are still read but dropped, so the next call starts at the next line
    // and not inside this one.
    if (line->size() < kMaxLineBytes) line->push_back(static_cast<char>(c));
  }
  // A last line without '\n' is returned with *more at 0, so a caller has to use the line before
  // it acts on *more.
  return line->size();
}

size_t ReadLine(std::FILE* file, std::string* line) {
  int more = 0;
  // An empty line and the end of the file both give 0 here; a loop that must tell them apart needs
  // ReadLineEof.
  return ReadLineEof(file, line, &more);
}

std::string GetFileNamePartStatic(std::string_view path) {
  const size_t slash = path.rfind('/');
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

std::string GetFileNamePart(std::string_view path) {
  const size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? std::string() : std::string(path.substr(slash + 1));
}

std::string GetFileTitlePart(std::string_view path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string_view::npos) return std::string();
  const std::string_view name = path.substr(slash + 1);
  // Cuts at the first dot, unlike the extension functions: "/x/a.tar.gz" gives "a" here, while its
  // extension is "gz".
  return std::string(name.substr(0, name.find('.')));
}

std::string GetParentFolder(std::string_view path) {
  const size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? std::string() : std::string(path.substr(0, slash + 1));
}

std::string GetExtensionUpper(std::string_view path) {
  std::string ext = GetExtensionLower(path);
  for (char& c : ext) c = AsciiUpper(c);
  return ext;
}

std::string GetExtensionLower(std::string_view path) {
  const size_t dot = ExtensionDot(path);
  if (dot == std::string_view::npos) return std::string();
  std::string ext(path.substr(dot + 1));
  for (char& c : ext) c = AsciiLower(c);
  return ext;
}

int HasExtension(std::string_view extension, std::string_view path) {
  std::string want(extension);
  for (char& c : want) c = AsciiUpper(c);
  // The extension is passed without its dot. An empty one matches a path that has no extension.
  return want == GetExtensionUpper(path) ? 1 : 0;
}

int ReplaceExtension(std::string* path, std::string_view extension) {
  const size_t dot = ExtensionDot(*path);
  if (dot == std::string::npos) {
    if (extension != "mp4") return 0;
    *path += ".mp4";
    return 1;
  }
  std::string changed = path->substr(0, dot + 1);
  changed += extension;
  // The comparison is case-sensitive, so "a.JPG" with "jpg" becomes "a.jpg" and counts as a
  // change.
  if (changed == *path) return 0;
  *path = std::move(changed);
  return 1;
}

std::string FormatZeroPadded(int32_t n, int width) {
  // printf would take a negative width as a request to left-justify. The upper limit keeps the
  // result well inside the buffer.
  if (width < 0) width = 0;
  if (width > 15) width = 15;
  char buffer[32];
  // A minus sign counts towards the width: 5 at width 3 gives "005", -5 gives "-05".
  std::snprintf(buffer, sizeof buffer, "%0*d", width, n);
  return buffer;
}

int IsBeforeWindows8() {
  return 0;
}

}  // namespace qx::picture
