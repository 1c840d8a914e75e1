#include "ui/ui_script.h"

#include <QApplication>
#include <QObject>
#include <QTimer>
#include <QWidget>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <fstream>

#include "platform/time.h"
#include "ui/app.h"
#include "ui/dialog.h"
#include "ui/dialog_script.h"
#include "ui/prompt.h"
#include "ui/qt_bridge.h"
#include "ui/ui_thread.h"

namespace qxui {

// ---- parser ---------------------------------------------------------------------

namespace {

constexpr int kMaxId = 65535;
constexpr int kDefaultWaitMs = 30000;
constexpr int kMaxWaitMs = 600000;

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
      } else if (what == "url") {
        s.kind = UiScriptStep::AnswerUrl;
        s.value = p.Num("the answer", 0, 1);
        p.End();
      } else if (what == "menu") {
        s.kind = UiScriptStep::AnswerMenu;
        s.value = p.Num("the command id", 0, kMaxId);
        p.End();
      } else {
        p.Fail("answer needs box, path, url or menu");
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

struct UiScriptRunner::Impl {
  std::vector<UiScriptStep> steps;
  std::string name;
  size_t next = 0;
  bool failed = false;
  bool waiting = false;
  uint32_t waitStart = 0;
  bool tickPending = false;
  int dialogId = 0;  // the dialog the control steps address (0: the main window)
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

  Dialog* Target(const UiScriptStep& s) {
    if (dialogId) {
      Dialog* d = FindShownDialog(dialogId);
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
      case UiScriptStep::Click: return WithControl(s, [&](Control& c) { c.Click(); });
      case UiScriptStep::Command: {
        if (!Application::Instance()) return Fail(s, "no application");
        PostToUi([id = s.id] {
          if (Application* app = Application::Instance()) app->ExecuteCommand(id);
        });
        return true;
      }
      case UiScriptStep::AnswerBox: prompts->AnswerMessageBox(s.value); return true;
      case UiScriptStep::AnswerPath: prompts->AnswerPath(s.text); return true;
      case UiScriptStep::AnswerUrl: prompts->AnswerUrl(s.value != 0); return true;
      case UiScriptStep::AnswerMenu: prompts->AnswerMenu(s.value); return true;
      case UiScriptStep::Screenshot: {
        Window* w = dialogId ? FindShownDialog(dialogId) : ShownMain();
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
      const UiScriptStep& s = steps[next];
      if (s.kind == UiScriptStep::WaitMain || s.kind == UiScriptStep::WaitDialog) {
        const bool ready = s.kind == UiScriptStep::WaitMain ? MainReady() : FindShownDialog(s.id) != nullptr;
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
