#include "ui/ui_script.h"

#include <QApplication>
#include <QObject>
#include <QPointer>
#include <QTimer>
#include <QWidget>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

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
    } else if (qx::TickCount() - settleStart >= static_cast<uint32_t>(kUiScriptDefaultWaitMs)) {
      settling = false;
      UiScriptStep at;
      at.line = commands.back()->line;
      const PostedCommand& c = *commands.back();
      Fail(at, (c.click ? "the click on control " : "command ") + std::to_string(c.id) +
                   " has neither returned nor opened a dialog after " + std::to_string(kUiScriptDefaultWaitMs) + " ms");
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
