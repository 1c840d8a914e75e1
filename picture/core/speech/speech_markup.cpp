/*
 * Turns UTF-16 text into the UTF-8 the speech engine reads, either as plain text or by translating
 * a small tag language into SSML, and maps the engine's word positions back to the source. Both
 * conversions write through an Emitter, which keeps sourceOf in step with engineText: one source
 * offset per code point, then an end entry. TranslateSpeechMarkup walks the text once, reads tags
 * with ReadTag, gets their SSML from Translate and tracks open tags on a stack of regions.
 * MapSpeechWord later looks a word up in sourceOf.
 */
#include "picture/core/speech/speech_markup.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace qx::picture {

namespace {

// Appends one code point as UTF-8.
void PutUtf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += char(c);
  } else if (c < 0x800) {
    out += char(0xC0 | (c >> 6));
    out += char(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    // Three bytes: U+3042 becomes E3 81 82. Surrogates do not get here from Emitter::Source, which
    // has paired or replaced them.
    out += char(0xE0 | (c >> 12));
    out += char(0x80 | ((c >> 6) & 0x3F));
    out += char(0x80 | (c & 0x3F));
  } else {
    out += char(0xF0 | (c >> 18));
    out += char(0x80 | ((c >> 12) & 0x3F));
    out += char(0x80 | ((c >> 6) & 0x3F));
    out += char(0x80 | (c & 0x3F));
  }
}

class Emitter {
 public:
  explicit Emitter(SpeechText* out) : out_(out) {
    out_->engineText.clear();
    out_->sourceOf.clear();
  }
  // Copies the code point at text[i] (a lone surrogate becomes U+FFFD) and
  // returns the index after it.
  size_t Source(std::u16string_view text, size_t i) {
    char32_t c = text[i];
    size_t next = i + 1;
    if (c >= 0xD800 && c <= 0xDBFF && next < text.size() && text[next] >= 0xDC00 && text[next] <= 0xDFFF) {
      // D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = U+1F600. The pair yields one sourceOf
      // entry, the offset of its first unit.
      c = 0x10000 + ((c - 0xD800) << 10) + (char32_t(text[next]) - 0xDC00);
      ++next;
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      c = 0xFFFD;
    }
    // A NUL would end the engine's text early.
    if (c == 0) c = ' ';
    PutUtf8(out_->engineText, c);
    out_->sourceOf.push_back(int32_t(i));
    return next;
  }
  // Markup of our own (ASCII), mapped to the source offset at.
  void Markup(const std::string& s, size_t at) {
    out_->engineText += s;
    // One entry per byte equals one per code point only while the markup is ASCII; other
    // characters here would shift every later word.
    out_->sourceOf.insert(out_->sourceOf.end(), s.size(), int32_t(at));
  }
  // Must come last and once: the extra entry gives a word that reaches the end of the text its end
  // offset.
  void End(size_t length) { out_->sourceOf.push_back(int32_t(length)); }

 private:
  SpeechText* out_;
};

bool IsSpace(char16_t c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}
bool IsNameStart(char16_t c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' || c == ':';
}
bool IsNameChar(char16_t c) {
  return IsNameStart(c) || (c >= '0' && c <= '9') || c == '-' || c == '.';
}

// ASCII lower case of a tag or attribute name.
std::string LowerName(std::u16string_view name) {
  // Callers pass runs of IsNameChar characters, which are ASCII, so narrowing to char loses
  // nothing.
  std::string s;
  s.reserve(name.size());
  for (char16_t c : name) s += char(c >= 'A' && c <= 'Z' ? c + 32 : c);
  return s;
}

// An attribute value as an integer: optional spaces and sign, digits.
bool ParseInt(std::u16string_view v, int64_t* value) {
  size_t i = 0;
  while (i < v.size() && IsSpace(v[i])) ++i;
  bool negative = false;
  if (i < v.size() && (v[i] == '-' || v[i] == '+')) negative = v[i++] == '-';
  const size_t digits = i;
  int64_t n = 0;
  while (i < v.size() && v[i] >= '0' && v[i] <= '9') {
    // Further digits are read but dropped once n reaches 1000000000, so n stays below 10^10 and
    // cannot overflow. Attribute clamps the value to a far smaller range anyway.
    if (n < 1000000000) n = n * 10 + (v[i] - '0');
    ++i;
  }
  // Rejects an empty value and a lone sign; the check after the trailing spaces rejects leftovers
  // such as "5x".
  if (i == digits) return false;
  while (i < v.size() && IsSpace(v[i])) ++i;
  if (i != v.size()) return false;
  *value = negative ? -n : n;
  return true;
}

// A character or entity reference at text[i] ('&'): its length, 0 when it
// is none.
size_t EntityLength(std::u16string_view text, size_t i) {
  size_t j = i + 1;
  // The ';' must be among the 11 units after '&', which just admits "&#x0010FFFF;". The bound also
  // keeps a stray '&' from scanning the whole text.
  const size_t limit = std::min(text.size(), i + 12);
  while (j < limit && text[j] != ';') ++j;
  if (j >= limit) return 0;
  const std::u16string_view body = text.substr(i + 1, j - i - 1);
  static const std::u16string_view kNamed[] = {u"amp", u"lt", u"gt", u"quot", u"apos"};
  for (std::u16string_view n : kNamed)
    if (body == n) return j - i + 1;
  if (body.size() < 2 || body[0] != '#') return 0;
  const bool hex = body[1] == 'x' || body[1] == 'X';
  const size_t first = hex ? 2 : 1;
  if (first >= body.size()) return 0;
  uint32_t v = 0;
  for (size_t k = first; k < body.size(); ++k) {
    const char16_t c = body[k];
    uint32_t d;
    if (c >= '0' && c <= '9')
      d = c - '0';
    else if (hex && c >= 'a' && c <= 'f')
      d = c - 'a' + 10;
    else if (hex && c >= 'A' && c <= 'F')
      d = c - 'A' + 10;
    else
      return 0;
    v = v * (hex ? 16 : 10) + d;
    // Checked after each digit, so v is at most 0x10FFFF before the next multiplication and cannot
    // wrap round.
    if (v > 0x10FFFF) return 0;
  }
  // Characters XML allows.
  if (v == 0 || (v < 0x20 && v != 9 && v != 10 && v != 13) || (v >= 0xD800 && v <= 0xDFFF) || v == 0xFFFE ||
      v == 0xFFFF)
    return 0;
  return j - i + 1;
}

struct Tag {
  bool closing = false;
  bool empty = false;
  std::string name;
  // Values are views into the source text, which must outlive the Tag; references inside them are
  // not decoded.
  std::vector<std::pair<std::string, std::u16string_view>> attributes;
  size_t end = 0;  // index after '>'
};

// Reads the tag at text[i] ('<'). False when it is malformed.
bool ReadTag(std::u16string_view text, size_t i, Tag* tag) {
  const size_t n = text.size();
  size_t j = i + 1;
  if (j < n && text[j] == '/') {
    tag->closing = true;
    ++j;
  }
  if (j >= n || !IsNameStart(text[j])) return false;
  const size_t nameStart = j;
  while (j < n && IsNameChar(text[j])) ++j;
  tag->name = LowerName(text.substr(nameStart, j - nameStart));
  for (;;) {
    // Compared with j below to see whether a space was skipped: a="1"b="2" is refused because the
    // second attribute follows the quote directly.
    const size_t before = j;
    while (j < n && IsSpace(text[j])) ++j;
    if (j >= n) return false;
    if (text[j] == '>') {
      tag->end = j + 1;
      return true;
    }
    // The slash form belongs to opening tags only; "</rate/>" falls through to the refusal below.
    if (text[j] == '/' && !tag->closing) {
      if (j + 1 >= n || text[j + 1] != '>') return false;
      tag->empty = true;
      tag->end = j + 2;
      return true;
    }
    // An attribute, after at least one space.
    if (tag->closing || j == before || !IsNameStart(text[j])) return false;
    const size_t attrStart = j;
    while (j < n && IsNameChar(text[j])) ++j;
    const std::string attr = LowerName(text.substr(attrStart, j - attrStart));
    while (j < n && IsSpace(text[j])) ++j;
    if (j >= n || text[j] != '=') return false;
    ++j;
    while (j < n && IsSpace(text[j])) ++j;
    if (j >= n || (text[j] != '"' && text[j] != '\'')) return false;
    const char16_t quote = text[j++];
    const size_t valueStart = j;
    while (j < n && text[j] != quote) {
      // As in XML, a raw '<' may not stand in a value, while '>' may.
      if (text[j] == '<') return false;
      ++j;
    }
    if (j >= n) return false;
    tag->attributes.emplace_back(attr, text.substr(valueStart, j - valueStart));
    ++j;
  }
}

// The value of a known attribute: 0 absent, 1 read, -1 not an integer.
int Attribute(const Tag& tag, const char* name, int64_t lo, int64_t hi, int64_t* value) {
  // The first attribute of that name decides, even when it is malformed; repeated ones are
  // ignored. Out-of-range numbers are clamped, not refused: level="150" reads as 100.
  for (const auto& [key, v] : tag.attributes) {
    if (key != name) continue;
    if (!ParseInt(v, value)) return -1;
    *value = std::clamp(*value, lo, hi);
    return 1;
  }
  return 0;
}

// A ratio as a percentage of the current value: 1.732 gives "173%".
std::string Percent(double ratio) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%d%%", int(std::lround(ratio * 100.0)));
  return buf;
}

// The sign is written even for no change, because SSML reads a signed percentage as a relative
// change: 2.0 gives "+100%", 0.5 gives "-50%" and 1.0 gives "+0%".
std::string SignedPercent(double ratio) {
  const int p = int(std::lround((ratio - 1.0) * 100.0));
  char buf[32];
  std::snprintf(buf, sizeof buf, "%s%d%%", p < 0 ? "-" : "+", p < 0 ? -p : p);
  return buf;
}

// The SSML that opens and closes one of our elements. False for a known
// attribute that is no integer.
bool Translate(const Tag& tag, int baseRate, std::string* open, std::string* close) {
  open->clear();
  close->clear();
  int64_t v = 0;
  int r = 0;
  if (tag.name == "volume") {
    if ((r = Attribute(tag, "level", 0, 100, &v)) < 0) return false;
    if (r) *open = "<prosody volume=\"" + Percent(double(v) / 100.0) + "\">";
  } else if (tag.name == "rate") {
    int64_t speed = 0;
    // absspeed wins over speed and becomes a factor relative to baseRate: with baseRate 2,
    // absspeed 7 gives 3^0.5, "173%". Both are parsed first, so a malformed speed refuses the text
    // even when absspeed is there.
    const int absolute = Attribute(tag, "absspeed", -10, 10, &v);
    const int relative = Attribute(tag, "speed", -10, 10, &speed);
    if (absolute < 0 || relative < 0) return false;
    // Each step of ten is a factor of three, as the voice's own rate.
    if (absolute) *open = "<prosody rate=\"" + Percent(std::pow(3.0, double(v - baseRate) / 10.0)) + "\">";
    if (!absolute && relative) *open = "<prosody rate=\"" + Percent(std::pow(3.0, double(speed) / 10.0)) + "\">";
  } else if (tag.name == "pitch") {
    int64_t middle = 0;
    const int absolute = Attribute(tag, "absmiddle", -10, 10, &v);
    const int relative = Attribute(tag, "middle", -10, 10, &middle);
    if (absolute < 0 || relative < 0) return false;
    // Ten steps are an octave.
    if (absolute || relative)
      *open = "<prosody pitch=\"" + SignedPercent(std::pow(2.0, double(absolute ? v : middle) / 10.0)) + "\">";
  } else if (tag.name == "silence") {
    if ((r = Attribute(tag, "msec", 0, 3600000, &v)) < 0) return false;
    // The break element closes itself, so close stays empty; returning here skips the prosody
    // closer below.
    if (r) *open = "<break time=\"" + std::to_string(v) + "ms\"/>";
    return true;
  } else if (tag.name == "emph") {
    *open = "<emphasis>";
    *close = "</emphasis>";
    return true;
  } else if (tag.name == "spell") {
    *open = "<say-as interpret-as=\"characters\">";
    *close = "</say-as>";
    return true;
  } else {
    return true;  // unknown: dropped, its content spoken
  }
  // Only volume, rate and pitch get here. Without a usable attribute nothing was opened, so
  // nothing may be closed.
  if (!open->empty()) *close = "</prosody>";
  return true;
}

// One tag still waiting for its closing tag. Unknown tags and those that emit nothing get a region
// too, so they must be balanced like the rest.
struct Region {
  std::string name;
  std::string close;  // the region's own closing markup
  std::string tail;   // closers of the empty forms met inside it, innermost first
};

}  // namespace

bool PlainSpeechText(std::u16string_view text, SpeechText* out) {
  out->ssml = false;
  // Cleared before the length check, so a refused text does not leave an earlier result behind.
  out->engineText.clear();
  out->sourceOf.clear();
  if (text.size() > kMaxSpeechText) return false;
  Emitter e(out);
  for (size_t i = 0; i < text.size();) i = e.Source(text, i);
  e.End(text.size());
  return true;
}

// False refuses the whole text: a bare '&', a malformed tag, a wrong or missing closing tag, a
// non-integer value or too much length or nesting. out may then hold a partial translation and
// must not be used.
bool TranslateSpeechMarkup(std::u16string_view text, int baseRate, SpeechText* out) {
  out->ssml = true;
  out->engineText.clear();
  out->sourceOf.clear();
  if (text.size() > kMaxSpeechText) return false;
  Emitter e(out);
  std::vector<Region> regions(1);  // the root holds the empty forms outside any region
  const size_t n = text.size();
  size_t i = 0;
  while (i < n) {
    const char16_t c = text[i];
    if (c == '&') {
      const size_t len = EntityLength(text, i);
      if (len == 0) return false;
      // The reference is copied undecoded, since the result is SSML and the engine's parser
      // resolves it.
      for (const size_t end = i + len; i < end;) i = e.Source(text, i);
      continue;
    }
    if (c != '<') {
      i = e.Source(text, i);
      continue;
    }
    if (text.substr(i, 4) == u"<!--") {
      // The search starts after the opening four characters, so their dashes cannot also serve as
      // the end in "<!-->".
      const size_t end = text.find(u"-->", i + 4);
      if (end == std::u16string_view::npos) return false;
      i = end + 3;
      continue;
    }
    Tag tag;
    if (!ReadTag(text, i, &tag)) return false;
    if (tag.closing) {
      // A size of 1 means only the root is left, so this tag closes nothing. Names are already
      // lower case, so "<Rate>" matches "</rate>".
      if (regions.size() < 2 || regions.back().name != tag.name) return false;
      // The tail goes first because its elements were opened inside this one. In <volume
      // level="50"><rate speed="5"/>a</volume> the rate's closer precedes the volume's, both
      // mapped to the closing tag's offset.
      e.Markup(regions.back().tail + regions.back().close, i);
      regions.pop_back();
    } else {
      std::string open, close;
      if (!Translate(tag, baseRate, &open, &close)) return false;
      // Emphasis and spelling of nothing say nothing.
      if (tag.empty && (tag.name == "emph" || tag.name == "spell")) {
        open.clear();
        close.clear();
      }
      e.Markup(open, i);
      if (tag.empty)
        regions.back().tail.insert(0, close);  // lasts to the end of the enclosing region
      else
        regions.push_back(Region{tag.name, close, std::string()});
      // The root counts too, so at most 255 tags may be open at once.
      if (regions.size() > 256) return false;
    }
    i = tag.end;
  }
  // Anything beyond the root is a tag that was never closed.
  if (regions.size() != 1) return false;
  e.Markup(regions.back().tail, n);
  e.End(n);
  return true;
}

// Turns the engine's 1-based code point position into a UTF-16 offset and count. For "a", U+1F600,
// "b" as plain text, sourceOf is 0, 1, 3, 4; position 2 with length 1 gives start 1 and count 2,
// both halves of the pair. On false, start and count are left untouched.
bool MapSpeechWord(const SpeechText& text, int32_t position, int32_t length, int32_t* start, int32_t* count) {
  const int64_t points = int64_t(text.sourceOf.size()) - 1;  // the last entry is the end
  const int64_t first = int64_t(position) - 1;
  if (points <= 0 || first < 0 || first >= points) return false;
  // A negative length counts as 0 and a word running past the text ends at the last entry; 64-bit
  // sums keep large inputs from overflowing.
  const int64_t last = std::clamp<int64_t>(first + std::max<int32_t>(length, 0), first, points);
  const int32_t s = text.sourceOf[size_t(first)];
  const int32_t end = text.sourceOf[size_t(last)];
  *start = s;
  *count = std::max(0, end - s);
  return true;
}

}  // namespace qx::picture
