// The QX_UI_SCRIPT parser: the script's text to steps, within the limits of
// ui_script.h. It needs no window and no Qt, so that the corpus replay of the
// parser links it alone.
#include <cctype>
#include <charconv>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "ui/graphics.h"
#include "ui/ui_script.h"

namespace qxui {

namespace {

// Num accepts its bounds themselves, so 65535 is still a valid id; 0 passes too wherever the
// caller gives 0 as the lower bound.
constexpr int kMaxId = 65535;
constexpr int kMaxWaitMs = 600000;
constexpr int kMaxPosition = 1000000;
constexpr int kMaxCoordinate = 32767;
constexpr int kMaxFilter = 1000;

bool IsSpace(char c) {
  return c == ' ' || c == '\t';
}

// Returns a view into the same characters. Nothing is copied, so the result lives only as long as
// the script's text.
std::string_view Trim(std::string_view s) {
  while (!s.empty() && IsSpace(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsSpace(s.back())) s.remove_suffix(1);
  return s;
}

// Splits off the first word of s.
std::string_view Word(std::string_view* s) {
  *s = Trim(*s);
  // With "click 12" the word is "click" and s keeps " 12"; the blank goes with the next Trim. An
  // empty or blank s gives an empty word, which Number refuses and no name table holds.
  size_t n = 0;
  while (n < s->size() && !IsSpace((*s)[n])) ++n;
  std::string_view w = s->substr(0, n);
  s->remove_prefix(n);
  return w;
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// "rrggbb" as a colour; false unless it is exactly six hexadecimal digits.
bool HexColour(std::string_view w, int* out) {
  // The size is tested first because the loop indexes w up to 5 without a check of its own.
  if (w.size() != 6) return false;
  int v[6];
  // Two digits make one channel: "ff8000" gives 15 * 16 + 15 = 255, 8 * 16 + 0 = 128 and 0. A bad
  // digit returns before out is written.
  for (size_t i = 0; i < 6; ++i)
    if ((v[i] = HexDigit(w[i])) < 0) return false;
  *out = static_cast<int>(Rgb(static_cast<uint8_t>(v[0] * 16 + v[1]), static_cast<uint8_t>(v[2] * 16 + v[3]),
                              static_cast<uint8_t>(v[4] * 16 + v[5])));
  return true;
}

struct NamedValue {
  std::string_view name;
  int value;
};

constexpr NamedValue kMouseActions[] = {
    {"down", UiScriptStep::PointerDown},
    {"up", UiScriptStep::PointerUp},
    {"move", UiScriptStep::PointerMove},
    {"click", UiScriptStep::PointerClick},
    {"dblclick", UiScriptStep::PointerDoubleClick},
    {"rclick", UiScriptStep::PointerRightClick},
    {"press", UiScriptStep::PointerPress},
    {"release", UiScriptStep::PointerRelease},
};
constexpr NamedValue kMouseButtons[] = {{"left", UiScriptStep::ButtonLeft}, {"right", UiScriptStep::ButtonRight}};
constexpr NamedValue kMouseModifiers[] = {
    {"shift", UiScriptStep::ModShift}, {"ctrl", UiScriptStep::ModCtrl}, {"alt", UiScriptStep::ModAlt}};

// The table comes by reference so that its length is deduced. The match is exact and
// case-sensitive, and out keeps its value when no name fits.
template <size_t N>
bool Named(std::string_view w, const NamedValue (&table)[N], int* out) {
  for (const NamedValue& n : table)
    if (n.name == w) {
      *out = n.value;
      return true;
    }
  return false;
}

bool Number(std::string_view w, int lo, int hi, int* out) {
  if (w.empty()) return false;
  int v = 0;
  auto [end, ec] = std::from_chars(w.data(), w.data() + w.size(), v);
  // from_chars takes neither leading blanks nor a plus sign and stops at the first character that
  // does not fit. The test of end therefore refuses "12ms", and ec reports a number too large for
  // an int.
  if (ec != std::errc() || end != w.data() + w.size() || v < lo || v > hi) return false;
  *out = v;
  return true;
}

// Reads one line from left to right, each call taking its part off rest. A failure does not stop
// the caller: reading goes on with harmless values, and ParseUiScript tests ok once when the line
// is finished.
struct LineParser {
  std::string_view rest;
  std::string* error;
  bool ok = true;

  bool Fail(const std::string& message) {
    // Only the first message is kept, as the reads after a failure tend to fail too and would hide
    // the real cause.
    if (ok) *error = message;
    ok = false;
    return false;
  }
  // A missing or bad number returns 0, which never reaches a finished step because Fail has
  // already condemned the line.
  int Num(const char* what, int lo, int hi) {
    std::string_view w = Word(&rest);
    int v = 0;
    if (!Number(w, lo, hi, &v))
      Fail(std::string(what) + " must be a number from " + std::to_string(lo) + " to " + std::to_string(hi));
    return v;
  }
  int OptionalNum(const char* what, int lo, int hi, int fallback) {
    // The fallback stands in for a missing word only; a word that is present but wrong still
    // fails.
    if (Trim(rest).empty()) return fallback;
    return Num(what, lo, hi);
  }
  std::string Text(bool mayBeEmpty) {
    std::string_view t = Trim(rest);
    // The text takes the whole rest of the line, inner blanks included, so a step that ends in a
    // text needs no End.
    rest = {};
    if (t.empty() && !mayBeEmpty) Fail("the step needs a text");
    return std::string(t);
  }
  void End() {
    if (!Trim(rest).empty()) Fail("unexpected \"" + std::string(Trim(rest)) + "\"");
  }
};

}  // namespace

// All or nothing: any failure empties steps, even of the lines parsed before. On success error is
// left as it was, so callers must go by the result.
bool ParseUiScript(std::string_view text, std::vector<UiScriptStep>* steps, std::string* error) {
  steps->clear();
  std::string err;
  auto fail = [&](int line, const std::string& message) {
    *error = line > 0 ? "line " + std::to_string(line) + ": " + message : message;
    steps->clear();
    return false;
  };
  if (text.size() > kUiScriptMaxBytes)
    return fail(0, "the script is larger than " + std::to_string(kUiScriptMaxBytes) + " bytes");
  // Texts can end up as C strings, as the path of a touch step does in open, and a NUL would cut
  // them short.
  if (text.find('\0') != std::string_view::npos) return fail(0, "the script holds a NUL byte");
  int lineNo = 0;
  while (!text.empty()) {
    ++lineNo;
    const size_t nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    // The last line may lack a newline. Without the test npos + 1 would wrap to 0, nothing would
    // be removed and the loop would not end.
    text.remove_prefix(nl == std::string_view::npos ? text.size() : nl + 1);
    // Measured before trimming, so blanks, a carriage return and comment lines all count towards
    // the limit.
    if (line.size() > kUiScriptMaxLine)
      return fail(lineNo, "the line is longer than " + std::to_string(kUiScriptMaxLine) + " bytes");
    // IsSpace does not count a carriage return as blank, so without this "close" from a file with
    // CRLF endings would be an unknown step.
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    line = Trim(line);
    if (line.empty() || line.front() == '#') continue;
    // Tested after the skip above, so blank lines and comments may still follow the last permitted
    // step.
    if (steps->size() >= kUiScriptMaxSteps)
      return fail(lineNo, "more than " + std::to_string(kUiScriptMaxSteps) + " steps");

    LineParser p{line, &err};
    const std::string_view verb = Word(&p.rest);
    UiScriptStep s;
    // The runner names this line when the step fails at run time.
    s.line = lineNo;
    if (verb == "wait") {
      const std::string_view what = Word(&p.rest);
      if (what == "main") {
        s.kind = UiScriptStep::WaitMain;
      } else if (what == "dialog") {
        s.kind = UiScriptStep::WaitDialog;
        s.id = p.Num("the dialog id", 0, kMaxId);
      } else {
        p.Fail("wait needs \"main\" or \"dialog <id>\"");
      }
      // The dialog id is read before the time-out: "wait dialog 100 5000" gives id 100 and 5000
      // ms, while "wait dialog 100" keeps the default time.
      s.value = p.OptionalNum("the time-out", 1, kMaxWaitMs, kUiScriptDefaultWaitMs);
      p.End();
    } else if (verb == "set") {
      s.kind = UiScriptStep::Set;
      s.id = p.Num("the control id", 0, kMaxId);
      s.text = p.Text(true);
    } else if (verb == "check") {
      s.kind = UiScriptStep::Check;
      s.id = p.Num("the control id", 0, kMaxId);
      // A bare "check 12" asks for state 1.
      s.value = p.OptionalNum("the state", 0, 2, 1);
      p.End();
    } else if (verb == "select") {
      s.kind = UiScriptStep::Select;
      s.id = p.Num("the control id", 0, kMaxId);
      s.value = p.Num("the index", 0, 1000000);
      p.End();
    } else if (verb == "click") {
      s.kind = UiScriptStep::Click;
      s.id = p.Num("the control id", 0, kMaxId);
      p.End();
    } else if (verb == "slide") {
      s.kind = UiScriptStep::Slide;
      s.id = p.Num("the control id", 0, kMaxId);
      s.value = p.Num("the position", -kMaxPosition, kMaxPosition);
      p.End();
    } else if (verb == "mouse") {
      s.kind = UiScriptStep::Mouse;
      // The action takes s.value, so the button and the modifiers share s.flags.
      if (!Named(Word(&p.rest), kMouseActions, &s.value)) {
        p.Fail("mouse needs down, up, move, click, dblclick, rclick, press or release");
      } else {
        // press and release name their button; move may name the one held.
        const bool pressOrRelease = s.value == UiScriptStep::PointerPress || s.value == UiScriptStep::PointerRelease;
        std::string_view rest = Trim(p.rest);
        // For move, a word that starts with neither a digit nor a minus must be a button: "move
        // right 10 20" names one, "move -5 20" does not. The cast is needed because isdigit is
        // undefined for negative char values.
        if (pressOrRelease || (s.value == UiScriptStep::PointerMove && !rest.empty() &&
                               !std::isdigit(uint8_t(rest[0])) && rest[0] != '-')) {
          int button = 0;
          if (!Named(Word(&p.rest), kMouseButtons, &button)) p.Fail("the button must be left or right");
          s.flags |= static_cast<unsigned>(button);
        }
        s.x = p.Num("x", -kMaxCoordinate, kMaxCoordinate);
        s.y = p.Num("y", -kMaxCoordinate, kMaxCoordinate);
        // Takes modifiers in any order up to the end of the line, so no End follows; repeats
        // change nothing as the flags are ORed. Testing ok stops at the first failure.
        while (p.ok && !Trim(p.rest).empty()) {
          const std::string_view w = Word(&p.rest);
          int m = 0;
          if (!Named(w, kMouseModifiers, &m))
            p.Fail("unknown modifier \"" + std::string(w) + "\" (shift, ctrl or alt)");
          s.flags |= static_cast<unsigned>(m);
        }
      }
    } else if (verb == "command") {
      s.kind = UiScriptStep::Command;
      s.id = p.Num("the command id", 1, kMaxId);
      p.End();
    } else if (verb == "answer") {
      const std::string_view what = Word(&p.rest);
      if (what == "box") {
        s.kind = UiScriptStep::AnswerBox;
        s.value = p.Num("the answer", 1, 7);
        p.End();
      } else if (what == "path") {
        s.kind = UiScriptStep::AnswerPath;
        s.text = p.Text(false);
      } else if (what == "filter") {
        s.kind = UiScriptStep::AnswerFilter;
        s.value = p.Num("the filter", 1, kMaxFilter);
        p.End();
      } else if (what == "color") {
        s.kind = UiScriptStep::AnswerColor;
        const std::string_view w = Word(&p.rest);
        // The runner passes a negative value on as no colour, which is why none becomes -1.
        if (w == "none")
          s.value = -1;  // the chooser cancelled
        else if (!HexColour(w, &s.value))
          p.Fail("the colour must be six hexadecimal digits (rrggbb) or none");
        p.End();
      } else if (what == "url") {
        s.kind = UiScriptStep::AnswerUrl;
        s.value = p.Num("the answer", 0, 1);
        p.End();
      } else if (what == "menu") {
        s.kind = UiScriptStep::AnswerMenu;
        s.value = p.Num("the command id", 0, kMaxId);
        p.End();
      } else {
        p.Fail("answer needs box, path, filter, color, url or menu");
      }
    } else if (verb == "screenshot") {
      s.kind = UiScriptStep::Screenshot;
      s.text = p.Text(false);
    } else if (verb == "touch") {
      s.kind = UiScriptStep::Touch;
      s.text = p.Text(false);
    } else if (verb == "close") {
      s.kind = UiScriptStep::Close;
      p.End();
    } else if (verb == "pause") {
      s.kind = UiScriptStep::Pause;
      s.value = p.Num("the time", 1, kMaxWaitMs);
      p.End();
    } else {
      p.Fail("unknown step \"" + std::string(verb) + "\"");
    }
    // The one place where a line's errors are acted on; every branch above only records them.
    if (!p.ok) return fail(lineNo, err);
    steps->push_back(std::move(s));
  }
  // A script that is empty or holds only comments succeeds with no steps.
  return true;
}

}  // namespace qxui
