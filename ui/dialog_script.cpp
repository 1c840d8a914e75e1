/*
 * Replays queued steps on dialogs as they show and records how each one ended. DialogActions
 * collects the steps; a DialogScript keeps them in a State that it shares with the showings begun
 * under it, and the newest script is the active one. BeginShowing takes the next block for a
 * dialog id or sheet caption, adds a record and posts Play to the event loop; EndShowing fills in
 * the result. One global mutex guards which script is active, and each State has its own for its
 * queues and records.
 */
#include "ui/dialog_script.h"

#include <QApplication>
#include <QTimer>
#include <QWidget>

#include <algorithm>
#include <deque>
#include <map>
#include <mutex>

#include "ui/dialog.h"
#include "ui/qt_bridge.h"
#include "ui/ui_thread.h"
#include "ui/window_impl.h"

namespace qxui {

// ---- actions ------------------------------------------------------------------------

namespace {
// Appends a step without a function and hands the same object back, so calls chain. Run builds its
// own step because it has a function to store.
DialogActions& Add(DialogActions& a, DialogStep::Kind kind, int control, int value = 0, std::string text = {}) {
  a.steps.push_back(DialogStep{kind, control, value, std::move(text), {}});
  return a;
}
}  // namespace

DialogActions& DialogActions::Set(int control, const std::string& text) {
  return Add(*this, DialogStep::Set, control, 0, text);
}
DialogActions& DialogActions::Check(int control, int state) {
  return Add(*this, DialogStep::Check, control, state);
}
DialogActions& DialogActions::Select(int control, int index) {
  return Add(*this, DialogStep::Select, control, index);
}
DialogActions& DialogActions::Slide(int control, int pos) {
  return Add(*this, DialogStep::Slide, control, pos);
}
DialogActions& DialogActions::Spin(int control, int delta) {
  return Add(*this, DialogStep::Spin, control, delta);
}
DialogActions& DialogActions::Click(int control) {
  return Add(*this, DialogStep::Click, control);
}
DialogActions& DialogActions::Run(std::function<void(Dialog&)> fn) {
  steps.push_back(DialogStep{DialogStep::Run, 0, 0, {}, std::move(fn)});
  return *this;
}
DialogActions& DialogActions::Page(int index) {
  return Add(*this, DialogStep::Page, 0, index);
}
DialogActions& DialogActions::Screenshot(const std::string& path) {
  return Add(*this, DialogStep::Screenshot, 0, 0, path);
}
DialogActions& DialogActions::Ok() {
  return Add(*this, DialogStep::Ok, kIdOk);
}
DialogActions& DialogActions::Cancel() {
  return Add(*this, DialogStep::Cancel, kIdCancel);
}

// ---- script ------------------------------------------------------------------------------

struct DialogScript::State {
  // Guards the queues and the records, not the steps inside a block: On and OnSheet hand those out
  // to be filled after the lock is released.
  mutable std::mutex m;
  // Blocks are held by shared_ptr, so a showing can keep its block after taking it off the queue.
  std::map<int, std::deque<std::shared_ptr<DialogActions>>> byId;
  std::map<std::string, std::deque<std::shared_ptr<DialogActions>>> bySheet;
  std::vector<DialogRecord> records;
};

namespace {

std::mutex g_dialogScriptMutex;
std::shared_ptr<DialogScript::State> g_dialogScript;
// The scripts to go back to, oldest first. The bottom entry is null, which stands for no script
// before the first.
std::vector<std::shared_ptr<DialogScript::State>> g_dialogScriptStack;

// Returns a counted reference, so the state stays alive for the caller even if its script ends
// right after the lock is released.
std::shared_ptr<DialogScript::State> ActiveDialogScript() {
  std::lock_guard<std::mutex> lock(g_dialogScriptMutex);
  return g_dialogScript;
}

}  // namespace

DialogScript::DialogScript() : state_(std::make_shared<State>()) {
  std::lock_guard<std::mutex> lock(g_dialogScriptMutex);
  g_dialogScriptStack.push_back(g_dialogScript);
  g_dialogScript = state_;
}

DialogScript::~DialogScript() {
  std::lock_guard<std::mutex> lock(g_dialogScriptMutex);
  // With scripts A then B the stack is {null, A} and B is active. Ending B makes A active and
  // leaves {null}. Ending A first erases it from the stack, so that B's end goes straight back to
  // null.
  if (g_dialogScript == state_) {
    g_dialogScript = g_dialogScriptStack.empty() ? nullptr : g_dialogScriptStack.back();
    if (!g_dialogScriptStack.empty()) g_dialogScriptStack.pop_back();
  } else {
    // Scripts normally end in reverse order; one that ends out of turn just
    // leaves the stack.
    auto it = std::find(g_dialogScriptStack.begin(), g_dialogScriptStack.end(), state_);
    if (it != g_dialogScriptStack.end()) g_dialogScriptStack.erase(it);
  }
}

DialogActions& DialogScript::On(int dialogId) {
  std::lock_guard<std::mutex> lock(state_->m);
  // The caller adds steps through this reference without the lock, so the block must be complete
  // before the dialog can show.
  return *state_->byId[dialogId].emplace_back(std::make_shared<DialogActions>());
}

DialogActions& DialogScript::OnSheet(const std::string& caption) {
  std::lock_guard<std::mutex> lock(state_->m);
  return *state_->bySheet[caption].emplace_back(std::make_shared<DialogActions>());
}

std::vector<DialogRecord> DialogScript::Records() const {
  std::lock_guard<std::mutex> lock(state_->m);
  return state_->records;
}

size_t DialogScript::Count(int dialogId) const {
  std::lock_guard<std::mutex> lock(state_->m);
  return static_cast<size_t>(std::count_if(state_->records.begin(), state_->records.end(),
                                           [&](const DialogRecord& r) { return r.id == dialogId; }));
}

size_t DialogScript::Pending() const {
  std::lock_guard<std::mutex> lock(state_->m);
  size_t n = 0;
  for (const auto& [id, q] : state_->byId) n += q.size();
  for (const auto& [caption, q] : state_->bySheet) n += q.size();
  return n;
}

void DialogScript::Clear() {
  std::lock_guard<std::mutex> lock(state_->m);
  state_->byId.clear();
  state_->bySheet.clear();
  state_->records.clear();
}

// ---- playing ---------------------------------------------------------------------------

Dialog* FindShownDialog(int id) {
  for (QWidget* w : QApplication::topLevelWidgets()) {
    if (!w->isVisible()) continue;
    auto* d = dynamic_cast<Dialog*>(OwnerOf(w));
    // A dialog that is already ending is passed over, so a second one with the same id that is
    // still open can be found.
    if (d && d->Id() == id && !d->IsEnding()) return d;
  }
  return nullptr;
}

void CancelModalDialog(Dialog& dialog) {
  // The command handler may end the dialog or leave it open, so its state is asked again before
  // EndDialog forces the end.
  if (dialog.IsModalRunning() && !dialog.IsEnding()) dialog.RouteCommand(kIdCancel);
  if (dialog.IsModalRunning() && !dialog.IsEnding()) dialog.EndDialog(kIdCancel);
}

// One showing under a script, shared by the caller and the pending timer. BeginShowing sets either
// dialog or sheet, and the methods take a non-null sheet as the sign that the showing is a
// property sheet.
struct ScriptedShowing {
  std::shared_ptr<DialogScript::State> state;
  // An index and not a pointer, since nested showings append to the records and may move them in
  // memory.
  size_t record = 0;
  std::shared_ptr<DialogActions> block;
  WindowHandle handle = 0;
  Dialog* dialog = nullptr;
  PropertySheet* sheet = nullptr;
  bool modal = true;

  // The handle is looked up first, so that the dialog and sheet pointers are not followed once the
  // window is gone.
  bool Alive() const {
    if (!FindWindow(handle)) return false;
    if (sheet) return sheet->IsRunning();
    return modal ? dialog->IsModalRunning() && !dialog->IsEnding() : dialog->IsCreated();
  }

  // The dialog that holds a control: the dialog itself, or in a sheet the
  // page with that control id (shown first): the page shown when it has one
  // (pages may use the same ids), else the first page that has it.
  Dialog* Target(int control) {
    if (!sheet) return dialog;
    if (control != 0) {
      auto holds = [&](int i) {
        const auto& cs = sheet->Page(i)->Resource().controls;
        return std::any_of(cs.begin(), cs.end(), [&](const ControlTemplate& c) { return c.id == control; });
      };
      // If pages 0 and 2 both have control 5, page 2 is used while it is shown; with page 1 shown,
      // page 0 is brought up and used.
      if (holds(sheet->ActiveIndex())) return sheet->Page(sheet->ActiveIndex());
      for (int i = 0; i < sheet->PageCount(); ++i) {
        if (holds(i)) {
          if (sheet->ActiveIndex() != i) sheet->SetActivePage(i);
          return sheet->Page(i);
        }
      }
    }
    return sheet->Page(sheet->ActiveIndex());
  }

  // The target is found before the kind is looked at, and a step without one is skipped. In a
  // sheet, Screenshot, Ok and Cancel act on the whole sheet and not on the page found.
  void Step(const DialogStep& s) {
    Dialog* d = Target(s.control);
    if (!d) return;
    Control c = d->Item(s.control);
    switch (s.kind) {
      case DialogStep::Set: c.Type(s.text); break;
      case DialogStep::Check:
        if (c.Check() != s.value) c.Click();
        break;
      case DialogStep::Select: c.Select(s.value); break;
      case DialogStep::Slide: c.Slide(s.value); break;
      case DialogStep::Spin:
        // A delta of -3 sends three single steps down. Each may run a handler that closes the
        // dialog, so Alive is asked before every one.
        for (int i = 0; i < std::abs(s.value) && Alive(); ++i) c.SpinBy(s.value > 0 ? 1 : -1);
        break;
      case DialogStep::Click: c.Click(); break;
      case DialogStep::Run:
        if (s.fn) s.fn(*d);
        break;
      case DialogStep::Page:
        if (sheet) sheet->SetActivePage(s.value);
        break;
      case DialogStep::Screenshot:
        if (sheet)
          sheet->SaveScreenshot(s.text);
        else
          dialog->SaveScreenshot(s.text);
        break;
      case DialogStep::Ok:
        if (sheet)
          sheet->PressOk();
        else
          dialog->RouteCommand(kIdOk);
        break;
      case DialogStep::Cancel:
        if (sheet)
          sheet->PressCancel();
        else
          dialog->RouteCommand(kIdCancel);
        break;
    }
  }

  // A step can close the dialog, so Alive is asked before each and the remaining steps are dropped
  // once it fails. A modeless dialog stays open after its block; a modal one still running is
  // cancelled, as its loop would otherwise go on waiting.
  void Play() {
    if (block)
      for (const DialogStep& s : block->steps) {
        if (!Alive()) return;
        Step(s);
      }
    if (!modal || !Alive()) return;
    {
      // The lock ends before the cancel: a handler run by it may open another dialog, whose Begin
      // takes this same non-recursive mutex.
      std::lock_guard<std::mutex> lock(state->m);
      state->records[record].cancelledByScript = true;
    }
    if (sheet)
      sheet->PressCancel();
    else
      CancelModalDialog(*dialog);
  }
};

namespace {

// Returns null when no script is active. Otherwise it records the showing, takes at most one block
// and posts Play with a zero timer. The timer is bound to the window's widget, so Play does not
// run if that widget is destroyed first.
std::shared_ptr<ScriptedShowing> Begin(Window& window, int id, const std::string& caption, bool modal, bool fromWorker,
                                       bool isSheet) {
  auto state = ActiveDialogScript();
  if (!state) return nullptr;
  auto showing = std::make_shared<ScriptedShowing>();
  showing->state = state;
  showing->handle = window.Handle();
  showing->modal = modal;
  {
    std::lock_guard<std::mutex> lock(state->m);
    // An unknown id or caption creates an empty queue here, which adds 0 to Pending.
    auto& queue = isSheet ? state->bySheet[caption] : state->byId[id];
    if (!queue.empty()) {
      showing->block = queue.front();
      queue.pop_front();
    }
    DialogRecord r;
    r.id = id;
    r.caption = caption;
    r.modal = modal;
    r.scripted = showing->block != nullptr;
    r.fromWorker = fromWorker;
    showing->record = state->records.size();
    state->records.push_back(r);
  }
  // A modeless dialog without a block is just recorded. A modal one without a block still needs
  // Play, which cancels it.
  if (!showing->block && !modal) return showing;
  // The block plays inside the dialog's own loop, once it runs.
  QTimer::singleShot(0, WidgetOf(window), [showing] { showing->Play(); });
  return showing;
}

}  // namespace

std::shared_ptr<ScriptedShowing> BeginShowing(Dialog& dialog, bool modal, bool fromWorker) {
  auto s =
      Begin(dialog, dialog.Id(), dialog.Resource().caption ? dialog.Resource().caption : "", modal, fromWorker, false);
  // The pointer can be set after Begin because the timer fires from the event loop, which has not
  // run again yet on the interface thread.
  if (s) s->dialog = &dialog;
  return s;
}

std::shared_ptr<ScriptedShowing> BeginShowing(PropertySheet& sheet, const std::string& caption, bool fromWorker) {
  auto s = Begin(sheet, 0, caption, true, fromWorker, true);
  if (s) s->sheet = &sheet;
  return s;
}

void EndShowing(const std::shared_ptr<ScriptedShowing>& showing, int result) {
  // Null means that no script was active when the dialog was shown.
  if (!showing) return;
  std::lock_guard<std::mutex> lock(showing->state->m);
  showing->state->records[showing->record].result = result;
}

}  // namespace qxui
