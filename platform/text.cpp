/*
 * Converts text among UTF-8, UTF-16 and CP932, and moves it in and out of fixed-size record
 * fields. UTF-8 input is decoded by NextCodePoint, which both checks and repairs it: IsValidUtf8
 * stops at its first complaint, while the UTF-16 conversions go on with the replacement character.
 * Output in UTF-8 is built by AppendUtf8, except where iconv produces it. The field writers cut
 * text at a character boundary, and the readers stop at a NUL or at the field's end. No state is
 * kept between calls.
 */
#include "platform/text.h"

#include <iconv.h>

#include <cerrno>
#include <cstring>

namespace qx {

namespace {

// Below 0x10000, so a malformed byte counts as one UTF-16 unit in both Utf8ToUtf16 and
// Utf16Length.
constexpr char32_t kReplacement = 0xFFFD;

// Decodes one code point at text[i]; advances i. Malformed sequences yield
// U+FFFD and advance by one byte.
char32_t NextCodePoint(std::string_view text, size_t& i, bool* ok) {
  const auto b = [&](size_t k) { return static_cast<unsigned char>(text[k]); };
  const unsigned char c = b(i);
  *ok = true;
  if (c < 0x80) {
    ++i;
    return c;
  }
  int need = 0;
  char32_t cp = 0;
  char32_t min = 0;
  // The lead byte gives the number of continuation bytes, and min is the smallest value that needs
  // that length. E3 81 82 starts with cp = 3, then becomes 0xC1 and finally 0x3042.
  if ((c & 0xE0) == 0xC0) {
    need = 1, cp = c & 0x1F, min = 0x80;
  } else if ((c & 0xF0) == 0xE0) {
    need = 2, cp = c & 0x0F, min = 0x800;
  } else if ((c & 0xF8) == 0xF0) {
    need = 3, cp = c & 0x07, min = 0x10000;
  } else {
    *ok = false;
    ++i;
    return kReplacement;
  }
  // The caller guarantees i < text.size(), so the subtraction cannot wrap; past this check b(i +
  // k) stays inside the text.
  if (text.size() - i <= static_cast<size_t>(need)) {
    *ok = false;
    ++i;
    return kReplacement;
  }
  for (int k = 1; k <= need; ++k) {
    const unsigned char d = b(i + k);
    if ((d & 0xC0) != 0x80) {
      *ok = false;
      // Skipping just the lead byte lets the next call start at the byte that broke the sequence:
      // E3 41 gives U+FFFD, then 'A'.
      ++i;
      return kReplacement;
    }
    cp = (cp << 6) | (d & 0x3F);
  }
  // Refuses overlong forms (C0 80 decodes to 0, below 0x80), values past Unicode's end, and
  // surrogates.
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
    *ok = false;
    ++i;
    return kReplacement;
  }
  i += need + 1;
  return cp;
}

// Does not check cp: callers pass a valid code point, with lone surrogates already replaced.
void AppendUtf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

std::string Cp932ToUtf8(std::string_view bytes) {
  std::string out;
  iconv_t cd = iconv_open("UTF-8", "CP932");
  if (cd == reinterpret_cast<iconv_t>(-1)) {
    // No converter: keep the ASCII bytes, mark the others.
    for (char c : bytes) {
      if (static_cast<unsigned char>(c) < 0x80) {
        out += c;
      } else {
        AppendUtf8(out, kReplacement);
      }
    }
    return out;
  }
  char* in = const_cast<char*>(bytes.data());
  size_t inLeft = bytes.size();
  char buffer[1024];
  while (inLeft > 0) {
    char* dst = buffer;
    size_t dstLeft = sizeof(buffer);
    const size_t r = iconv(cd, &in, &inLeft, &dst, &dstLeft);
    // Appended before the result is examined, because iconv may have converted good text ahead of
    // the error.
    out.append(buffer, static_cast<size_t>(dst - buffer));
    if (r == static_cast<size_t>(-1)) {
      // Only the buffer is full; in and inLeft already point past what was converted, so the loop
      // resumes there.
      if (errno == E2BIG) continue;
      // An invalid or incomplete sequence: one byte becomes U+FFFD.
      AppendUtf8(out, kReplacement);
      ++in;
      --inLeft;
      iconv(cd, nullptr, nullptr, nullptr, nullptr);
    }
  }
  iconv_close(cd);
  return out;
}

}  // namespace

bool IsValidUtf8(std::string_view bytes) {
  size_t i = 0;
  bool ok = true;
  while (i < bytes.size()) {
    NextCodePoint(bytes, i, &ok);
    if (!ok) return false;
  }
  return true;
}

std::string LegacyTextToUtf8(std::string_view bytes) {
  // The choice is made for the whole text: a single malformed byte sends all of it through CP932.
  if (IsValidUtf8(bytes)) return std::string(bytes);
  return Cp932ToUtf8(bytes);
}

std::u16string Utf8ToUtf16(std::string_view text) {
  std::u16string out;
  // Enough for any input: one to three bytes give at most one unit, and four give two.
  out.reserve(text.size());
  size_t i = 0;
  bool ok = true;
  while (i < text.size()) {
    const char32_t cp = NextCodePoint(text, i, &ok);
    if (cp >= 0x10000) {
      // U+1F600 leaves 0xF600 after the subtraction: its top ten bits give D83D, its low ten DE00.
      out += static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10));
      out += static_cast<char16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF));
    } else {
      out += static_cast<char16_t>(cp);
    }
  }
  return out;
}

std::string Utf16ToUtf8(std::u16string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    char32_t cp = text[i];
    if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
      cp = 0x10000 + ((cp - 0xD800) << 10) + (text[i + 1] - 0xDC00);
      ++i;
    } else if (cp >= 0xD800 && cp <= 0xDFFF) {
      cp = kReplacement;
    }
    AppendUtf8(out, cp);
  }
  return out;
}

size_t Utf16Length(std::string_view text) {
  size_t n = 0;
  size_t i = 0;
  bool ok = true;
  while (i < text.size()) n += NextCodePoint(text, i, &ok) >= 0x10000 ? 2 : 1;
  return n;
}

size_t WriteUtf16Field(uint8_t* field, size_t units, std::string_view text) {
  if (units == 0) return 0;
  std::memset(field, 0, units * 2);
  const std::u16string wide = Utf8ToUtf16(text);
  // One unit is kept for the NUL. With units = 4, "ab" and U+1F600 make four units; n starts at 3,
  // would end on D83D, and drops to 2.
  size_t n = wide.size() < units - 1 ? wide.size() : units - 1;
  // Never keep the first half of a pair without its second.
  if (n > 0 && n < wide.size() && wide[n - 1] >= 0xD800 && wide[n - 1] <= 0xDBFF) --n;
  for (size_t i = 0; i < n; ++i) {
    // Written byte by byte, low byte first, so neither the host's byte order nor the field's
    // alignment matters.
    field[2 * i] = static_cast<uint8_t>(wide[i]);
    field[2 * i + 1] = static_cast<uint8_t>(wide[i] >> 8);
  }
  return n;
}

std::string ReadUtf16Field(const uint8_t* field, size_t units) {
  std::u16string wide;
  for (size_t i = 0; i < units; ++i) {
    const char16_t c = static_cast<char16_t>(field[2 * i] | (field[2 * i + 1] << 8));
    if (c == 0) break;
    wide += c;
  }
  return Utf16ToUtf8(wide);
}

size_t WriteTextField(char* field, size_t bytes, std::string_view text) {
  if (bytes == 0) return 0;
  std::memset(field, 0, bytes);
  // With bytes = 4, 'a' followed by E3 81 82 starts at n = 3 and backs off over 82 and 81 to n =
  // 1, storing just 'a'. Text that fits whole skips the back-off, which would read past its end.
  size_t n = text.size() < bytes - 1 ? text.size() : bytes - 1;
  // Back off to the start of a character: continuation bytes are 10xxxxxx.
  if (n < text.size())
    while (n > 0 && (static_cast<uint8_t>(text[n]) & 0xC0) == 0x80) --n;
  std::memcpy(field, text.data(), n);
  return n;
}

std::string ReadTextField(const char* field, size_t bytes) {
  size_t n = 0;
  while (n < bytes && field[n] != 0) ++n;
  return LegacyTextToUtf8(std::string_view(field, n));
}

}  // namespace qx
