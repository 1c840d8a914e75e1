#include "ui/ui_script.h"

#include <QApplication>
#include <QObject>
#include <QPointer>
#include <QTimer>
#include <QWidget>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <fstream>

#include "platform/time.h"
#include "ui/app.h"
#include "ui/dialog.h"
#include "ui/dialog_script.h"
#include "ui/frame.h"
#include "ui/inject.h"
#include "ui/prompt.h"
#include "ui/qt_bridge.h"
#include "ui/ui_thread.h"
#include "ui/window_impl.h"

namespace qxui {

// ---- parser ---------------------------------------------------------------------

namespace {

constexpr int kMaxId = 65535;
constexpr int kDefaultWaitMs = 120000;
constexpr int kMaxWaitMs = 600000;
constexpr int kMaxPosition = 1000000;
constexpr int kMaxCoordinate = 32767;
constexpr int kMaxFilter = 1000;

bool IsSpace(char c) {
  return c == ' ' || c == '\t';
}

std::string_view Trim(std::string_view s) {
  while (!s.empty() && IsSpace(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsSpace(s.back())) s.remove_suffix(1);
  return s;
}

// Splits off the first word of s.
std::string_view Word(std::string_view* s) {
  *s = Trim(*s);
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
  if (w.size() != 6) return false;
  int v[6];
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
  if (ec != std::errc() || end != w.data() + w.size() || v < lo || v > hi) return false;
  *out = v;
  return true;
}

struct LineParser {
  std::string_view rest;
  std::string* error;
  bool ok = true;

  bool Fail(const std::string& message) {
    if (ok) *error = message;
    ok = false;
    return false;
  }
  int Num(const char* what, int lo, int hi) {
    std::string_view w = Word(&rest);
    int v = 0;
    if (!Number(w, lo, hi, &v))
      Fail(std::string(what) + " must be a number from " + std::to_string(lo) + " to " + std::to_string(hi));
    return v;
  }
  int OptionalNum(const char* what, int lo, int hi, int fallback) {
    if (Trim(rest).empty()) return fallback;
    return Num(what, lo, hi);
  }
  std::string Text(bool mayBeEmpty) {
    std::string_view t = Trim(rest);
    rest = {};
    if (t.empty() && !mayBeEmpty) Fail("the step needs a text");
    return std::string(t);
  }
  void End() {
    if (!Trim(rest).empty()) Fail("unexpected \"" + std::string(Trim(rest)) + "\"");
  }
};

}  // namespace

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
  if (text.find('\0') != std::string_view::npos) return fail(0, "the script holds a NUL byte");
  int lineNo = 0;
  while (!text.empty()) {
    ++lineNo;
    const size_t nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    text.remove_prefix(nl == std::string_view::npos ? text.size() : nl + 1);
    if (line.size() > kUiScriptMaxLine)
      return fail(lineNo, "the line is longer than " + std::to_string(kUiScriptMaxLine) + " bytes");
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    line = Trim(line);
    if (line.empty() || line.front() == '#') continue;
    if (steps->size() >= kUiScriptMaxSteps)
      return fail(lineNo, "more than " + std::to_string(kUiScriptMaxSteps) + " steps");

    LineParser p{line, &err};
    const std::string_view verb = Word(&p.rest);
    UiScriptStep s;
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
      s.value = p.OptionalNum("the time-out", 1, kMaxWaitMs, kDefaultWaitMs);
      p.End();
    } else if (verb == "set") {
      s.kind = UiScriptStep::Set;
      s.id = p.Num("the control id", 0, kMaxId);
      s.text = p.Text(true);
    } else if (verb == "check") {
      s.kind = UiScriptStep::Check;
      s.id = p.Num("the control id", 0, kMaxId);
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
      if (!Named(Word(&p.rest), kMouseActions, &s.value)) {
        p.Fail("mouse needs down, up, move, click, dblclick, rclick, press or release");
      } else {
        // press and release name their button; move may name the one held.
        const bool pressOrRelease = s.value == UiScriptStep::PointerPress || s.value == UiScriptStep::PointerRelease;
        std::string_view rest = Trim(p.rest);
        if (pressOrRelease || (s.value == UiScriptStep::PointerMove && !rest.empty() &&
                               !std::isdigit(uint8_t(rest[0])) && rest[0] != '-')) {
          int button = 0;
          if (!Named(Word(&p.rest), kMouseButtons, &button)) p.Fail("the button must be left or right");
          s.flags |= static_cast<unsigned>(button);
        }
        s.x = p.Num("x", -kMaxCoordinate, kMaxCoordinate);
        s.y = p.Num("y", -kMaxCoordinate, kMaxCoordinate);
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
    if (!p.ok) return fail(lineNo, err);
    steps->push_back(std::move(s));
  }
  return true;
}

// ---- runner ---------------------------------------------------------------------

namespace {

// A command the script posted: whether its handler has started and
// returned, and the modal window in front when it started.
struct PostedCommand {
  int id = 0;
  int line = 0;
  bool click = false;  // a control's click, not a command
  bool started = false;
  bool done = false;
  QPointer<QWidget> modalAtStart;
};

// The page of template id in a running property sheet; null when none.
PropertyPage* FindSheetPage(int id, PropertySheet** sheetOut, int* indexOut) {
  for (QWidget* w : QApplication::topLevelWidgets()) {
    if (!w->isVisible()) continue;
    auto* sheet = dynamic_cast<PropertySheet*>(OwnerOf(w));
    if (!sheet || !sheet->IsRunning()) continue;
    for (int i = 0; i < sheet->PageCount(); ++i) {
      PropertyPage* page = sheet->Page(i);
      if (!page || page->Id() != id) continue;
      if (sheetOut) *sheetOut = sheet;
      if (indexOut) *indexOut = i;
      return page;
    }
  }
  return nullptr;
}

Qt::KeyboardModifiers ModifiersOf(unsigned flags) {
  Qt::KeyboardModifiers m = Qt::NoModifier;
  if (flags & UiScriptStep::ModShift) m |= Qt::ShiftModifier;
  if (flags & UiScriptStep::ModCtrl) m |= Qt::ControlModifier;
  if (flags & UiScriptStep::ModAlt) m |= Qt::AltModifier;
  return m;
}

}  // namespace

struct UiScriptRunner::Impl {
  std::vector<UiScriptStep> steps;
  std::string name;
  size_t next = 0;
  bool failed = false;
  bool waiting = false;
  uint32_t waitStart = 0;
  bool settling = false;  // waiting for a posted command's handler
  uint32_t settleStart = 0;
  bool tickPending = false;
  bool buttonHeld = false;                               // a mouse step pressed the left button
  Qt::MouseButton heldButtons = Qt::NoButton;            // the button a mouse press holds
  int dialogId = 0;                                      // the dialog the control steps address (0: the main window)
  std::vector<std::shared_ptr<PostedCommand>> commands;  // posted, not returned; innermost last
  std::unique_ptr<PromptScript> prompts;
  QObject context;  // pending ticks go with it

  void Schedule() {
    if (tickPending || failed || next >= steps.size()) return;
    tickPending = true;
    QTimer::singleShot(10, &context, [this] {
      tickPending = false;
      Tick();
    });
  }

  bool Fail(const UiScriptStep& s, const std::string& message) {
    std::fprintf(stderr, "%s: line %d: %s\n", name.c_str(), s.line, message.c_str());
    failed = true;
    return false;
  }

  // The dialog with this id: a shown dialog, or the page of a running
  // property sheet (made the sheet's shown page when show is set).
  static Dialog* FindDialog(int id, bool show) {
    if (Dialog* d = FindShownDialog(id)) return d;
    PropertySheet* sheet = nullptr;
    int index = 0;
    PropertyPage* page = FindSheetPage(id, &sheet, &index);
    if (!page) return nullptr;
    if (show && sheet->ActiveIndex() != index) sheet->SetActivePage(index);
    if (sheet->ActiveIndex() == index || (!show && page->IsCreated())) return page;
    return nullptr;  // the page shown before refused to be left
  }

  Dialog* Target(const UiScriptStep& s) {
    if (dialogId) {
      Dialog* d = FindDialog(dialogId, false);
      if (!d) Fail(s, "dialog " + std::to_string(dialogId) + " is not shown");
      return d;
    }
    Application* app = Application::Instance();
    auto* d = app ? dynamic_cast<Dialog*>(app->MainWindow()) : nullptr;
    if (!d) Fail(s, "no dialog to address: wait for one first");
    return d;
  }

  bool WithControl(const UiScriptStep& s, const std::function<void(Control&)>& fn) {
    Dialog* d = Target(s);
    if (!d) return false;
    Control c = d->Item(s.id);
    if (!c.Exists()) return Fail(s, "control " + std::to_string(s.id) + " is not in dialog " + std::to_string(d->Id()));
    fn(c);
    return true;
  }

  // A click: OK and Cancel on a sheet's page press the sheet's buttons. It
  // settles as a posted command does: a handler that waits on its work while
  // running the window's messages holds the script until it returns or opens
  // a modal window of its own.
  bool Click(const UiScriptStep& s) {
    Dialog* d = Target(s);
    if (!d) return false;
    auto c = std::make_shared<PostedCommand>();
    c->id = s.id;
    c->line = s.line;
    c->click = true;
    c->started = true;
    c->modalAtStart = QApplication::activeModalWidget();
    commands.push_back(c);
    struct Done {
      PostedCommand& c;
      ~Done() { c.done = true; }
    } done{*c};
    PropertySheet* sheet = nullptr;
    if ((s.id == kIdOk || s.id == kIdCancel) && !d->Item(s.id).Exists() &&
        FindSheetPage(d->Id(), &sheet, nullptr) == d) {
      if (s.id == kIdOk)
        sheet->PressOk();
      else
        sheet->PressCancel();
      return true;
    }
    return WithControl(s, [&](Control& ctl) { ctl.Click(); });
  }

  // The window a mouse step points into.
  Window* PointerTarget(const UiScriptStep& s) {
    if (dialogId) return Target(s);
    Application* app = Application::Instance();
    Window* w = app && app->ActiveView() && app->ActiveView()->IsCreated() ? app->ActiveView() : ShownMain();
    if (!w) Fail(s, "no window to point into");
    return w;
  }

  bool Mouse(const UiScriptStep& s) {
    Window* w = PointerTarget(s);
    if (!w) return false;
    const QPoint at(s.x, s.y);
    const Qt::KeyboardModifiers m = ModifiersOf(s.flags);
    switch (s.value) {
      case UiScriptStep::PointerDown:
        MousePress(*w, at, Qt::LeftButton, m);
        buttonHeld = true;
        break;
      case UiScriptStep::PointerUp:
        MouseRelease(*w, at, Qt::LeftButton, m);
        buttonHeld = false;
        break;
      case UiScriptStep::PointerMove: {
        Qt::MouseButtons held = buttonHeld ? Qt::MouseButtons(Qt::LeftButton) : Qt::MouseButtons(heldButtons);
        if (s.flags & UiScriptStep::ButtonLeft) held = Qt::LeftButton;
        if (s.flags & UiScriptStep::ButtonRight) held = Qt::RightButton;
        MouseMove(*w, at, held, m);
        break;
      }
      case UiScriptStep::PointerClick: MouseClick(*w, at, Qt::LeftButton, m); break;
      case UiScriptStep::PointerDoubleClick: MouseDoubleClick(*w, at, Qt::LeftButton, m); break;
      case UiScriptStep::PointerRightClick: MouseClick(*w, at, Qt::RightButton, m); break;
      case UiScriptStep::PointerPress:
      case UiScriptStep::PointerRelease: {
        const Qt::MouseButton button = (s.flags & UiScriptStep::ButtonRight) ? Qt::RightButton : Qt::LeftButton;
        if (s.value == UiScriptStep::PointerPress)
          MousePress(*w, at, button, m);
        else
          MouseRelease(*w, at, button, m);
        heldButtons = s.value == UiScriptStep::PointerPress ? button : Qt::NoButton;
        buttonHeld = heldButtons == Qt::LeftButton;
        break;
      }
      default: break;
    }
    return true;
  }

  Window* ShownMain() {
    Application* app = Application::Instance();
    Window* w = app ? app->MainWindow() : nullptr;
    return w && w->IsCreated() && w->IsVisible() ? w : nullptr;
  }

  // The main window is shown and in front: no modal dialog runs over it (a
  // dialog that was just closed counts until its loop has returned).
  bool MainReady() {
    Window* w = ShownMain();
    if (!w) return false;
    auto* d = dynamic_cast<Dialog*>(w);
    const int own = d && d->IsModalRunning() ? 1 : 0;
    QWidget* modal = QApplication::activeModalWidget();
    return ModalDepth() == own && (!modal || modal == WidgetOf(*w));
  }

  // False while a wait goes on.
  bool Waited(const UiScriptStep& s, bool ready) {
    if (ready) {
      waiting = false;
      return true;
    }
    if (!waiting) {
      waiting = true;
      waitStart = qx::TickCount();
    } else if (qx::TickCount() - waitStart >= static_cast<uint32_t>(s.value)) {
      waiting = false;
      Fail(s, "timed out after " + std::to_string(s.value) + " ms");
    }
    return false;
  }

  // The innermost posted command lets the script go on: its handler has
  // returned, or it runs a modal window (one of ours that is not ending, or
  // a chooser or message box) over what was in front when it started.
  bool CommandsSettled() {
    while (!commands.empty() && commands.back()->done) commands.pop_back();
    if (commands.empty()) return true;
    const PostedCommand& c = *commands.back();
    if (!c.started) return false;
    QWidget* modal = QApplication::activeModalWidget();
    if (!modal || modal == c.modalAtStart) return false;
    Window* w = OwnerOf(modal);
    if (auto* d = dynamic_cast<Dialog*>(w)) return !d->IsEnding();
    if (auto* sheet = dynamic_cast<PropertySheet*>(w)) return sheet->IsRunning();
    return true;
  }

  // False while the script waits for a posted command (failing after the
  // default time-out).
  bool Settled() {
    if (CommandsSettled()) {
      settling = false;
      return true;
    }
    if (!settling) {
      settling = true;
      settleStart = qx::TickCount();
    } else if (qx::TickCount() - settleStart >= static_cast<uint32_t>(kDefaultWaitMs)) {
      settling = false;
      UiScriptStep at;
      at.line = commands.back()->line;
      const PostedCommand& c = *commands.back();
      Fail(at, (c.click ? "the click on control " : "command ") + std::to_string(c.id) +
                   " has neither returned nor opened a dialog after " + std::to_string(kDefaultWaitMs) + " ms");
    }
    return false;
  }

  bool PostCommand(const UiScriptStep& s) {
    if (!Application::Instance()) return Fail(s, "no application");
    auto c = std::make_shared<PostedCommand>();
    c->id = s.id;
    c->line = s.line;
    commands.push_back(c);
    PostToUi([c] {
      c->started = true;
      c->modalAtStart = QApplication::activeModalWidget();
      if (Application* app = Application::Instance()) app->ExecuteCommand(c->id);
      c->done = true;
    });
    return true;
  }

  bool Run(const UiScriptStep& s) {
    switch (s.kind) {
      case UiScriptStep::WaitMain:
      case UiScriptStep::WaitDialog:
      case UiScriptStep::Pause: break;  // handled in Tick
      case UiScriptStep::Set: return WithControl(s, [&](Control& c) { c.Type(s.text); });
      case UiScriptStep::Check:
        return WithControl(s, [&](Control& c) {
          for (int i = 0; i < 3 && c.Check() != s.value; ++i) c.Click();
        });
      case UiScriptStep::Select: {
        bool inRange = true;
        if (!WithControl(s, [&](Control& c) {
              inRange = s.value < c.Count();
              if (inRange) c.Select(s.value);
            }))
          return false;
        return inRange || Fail(s, "control " + std::to_string(s.id) + " has no item " + std::to_string(s.value));
      }
      case UiScriptStep::Click: return Click(s);
      case UiScriptStep::Slide: {
        bool slid = false;
        if (!WithControl(s, [&](Control& c) { slid = c.Slide(s.value); })) return false;
        return slid || Fail(s, "control " + std::to_string(s.id) + " is neither a slider nor a spin");
      }
      case UiScriptStep::Mouse: return Mouse(s);
      case UiScriptStep::Command: return PostCommand(s);
      case UiScriptStep::AnswerBox: prompts->AnswerMessageBox(s.value); return true;
      case UiScriptStep::AnswerPath: prompts->AnswerPath(s.text); return true;
      case UiScriptStep::AnswerFilter: prompts->AnswerFilterIndex(s.value); return true;
      case UiScriptStep::AnswerColor:
        if (s.value < 0)
          prompts->AnswerColor(std::nullopt);
        else
          prompts->AnswerColor(static_cast<Color>(s.value));
        return true;
      case UiScriptStep::AnswerUrl: prompts->AnswerUrl(s.value != 0); return true;
      case UiScriptStep::AnswerMenu: prompts->AnswerMenu(s.value); return true;
      case UiScriptStep::Screenshot: {
        Window* w = ShownMain();
        if (dialogId) {
          PropertySheet* sheet = nullptr;
          Dialog* d = FindDialog(dialogId, false);
          w = d && FindSheetPage(dialogId, &sheet, nullptr) == d ? static_cast<Window*>(sheet) : d;
        }
        if (!w) return Fail(s, "no window to take a screenshot of");
        return w->SaveScreenshot(s.text) || Fail(s, "cannot write " + s.text);
      }
      case UiScriptStep::Touch: {
        const int fd = open(s.text.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
        if (fd < 0) return Fail(s, "cannot touch " + s.text);
        futimens(fd, nullptr);
        close(fd);
        return true;
      }
      case UiScriptStep::Close: {
        Window* w = ShownMain();
        if (!w) return Fail(s, "no main window to close");
        if (QWidget* q = WidgetOf(*w)) q->close();
        return true;
      }
    }
    return true;
  }

  // Runs the steps that can run now. A step may start a modal loop: the
  // next tick then runs inside it, so the steps after it address the dialog.
  void Tick() {
    Schedule();
    while (!failed && next < steps.size()) {
      if (!Settled()) return;
      const UiScriptStep& s = steps[next];
      if (s.kind == UiScriptStep::WaitMain || s.kind == UiScriptStep::WaitDialog) {
        const bool ready = s.kind == UiScriptStep::WaitMain ? MainReady() : FindDialog(s.id, true) != nullptr;
        if (!Waited(s, ready)) return;
        dialogId = s.kind == UiScriptStep::WaitDialog ? s.id : 0;
        ++next;
        continue;
      }
      if (s.kind == UiScriptStep::Pause) {
        if (!waiting) {
          waiting = true;
          waitStart = qx::TickCount();
        }
        if (qx::TickCount() - waitStart < static_cast<uint32_t>(s.value)) return;
        waiting = false;
        ++next;
        continue;
      }
      ++next;  // before it runs: a modal loop inside goes on with the next step
      if (!Run(s)) return;
    }
  }
};

UiScriptRunner::UiScriptRunner(std::vector<UiScriptStep> steps, std::string name) : d_(std::make_unique<Impl>()) {
  d_->steps = std::move(steps);
  d_->name = std::move(name);
  for (const UiScriptStep& s : d_->steps)
    if (s.kind >= UiScriptStep::AnswerBox && s.kind <= UiScriptStep::AnswerMenu && !d_->prompts)
      d_->prompts = std::make_unique<PromptScript>();
  d_->Schedule();
}

UiScriptRunner::~UiScriptRunner() = default;

bool UiScriptRunner::Done() const {
  return !d_->failed && d_->next >= d_->steps.size();
}

bool UiScriptRunner::Failed() const {
  return d_->failed;
}

std::unique_ptr<UiScriptRunner> StartUiScriptFromEnvironment() {
  const char* path = std::getenv("QX_UI_SCRIPT");
  if (!path || !*path) return nullptr;
  std::ifstream in(path, std::ios::binary);
  std::string text;
  if (in) {
    text.resize(kUiScriptMaxBytes + 1);
    in.read(text.data(), static_cast<std::streamsize>(text.size()));
    text.resize(static_cast<size_t>(in.gcount()));
  }
  if (!in && !in.eof()) {
    std::fprintf(stderr, "QX_UI_SCRIPT: cannot read %s\n", path);
    return nullptr;
  }
  std::vector<UiScriptStep> steps;
  std::string error;
  if (!ParseUiScript(text, &steps, &error)) {
    std::fprintf(stderr, "QX_UI_SCRIPT: %s: %s\n", path, error.c_str());
    return nullptr;
  }
  return std::make_unique<UiScriptRunner>(std::move(steps), std::string("QX_UI_SCRIPT ") + path);
}

}  // namespace qxui
