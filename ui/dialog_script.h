// Scripted dialogs, beside PromptScript (ui/prompt.h): tests and the
// QX_UI_SCRIPT hook (ui/ui_script.h) fill a program's dialogs by control id.
//
// While a DialogScript exists, every dialog shown is recorded (id, caption,
// result). Actions are queued per dialog id, property sheets per caption,
// one block per showing: the next time such a dialog shows, its block plays
// inside the dialog's modal loop, after OnInitDialog, step by step as the
// user would act (a click runs the command handler, typing sends the change
// notifications). A block may open further dialogs (a click that opens a
// nested one plays that one's block before it goes on). A modal dialog with
// no block, or whose block ends without OK or Cancel closing it, is
// cancelled: its Cancel command first, then EndDialog(kIdCancel) when it
// stays open. Dialogs opened by InitInstance or from a worker are played the
// same way; queue their blocks before they show.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace qxui {

class Dialog;
class PropertySheet;

struct DialogRecord {
  int id = 0;  // the dialog's resource id; 0 for a property sheet
  std::string caption;
  int result = -1;  // how it ended; -1 while a modeless one is open
  bool modal = true;
  bool scripted = false;           // a block was played
  bool cancelledByScript = false;  // nothing closed it: the script cancelled it
  bool fromWorker = false;         // DoModal was called on a worker thread
};

struct DialogStep {
  enum Kind { Set, Check, Select, Slide, Spin, Click, Run, Page, Screenshot, Ok, Cancel } kind;
  int control = 0;
  int value = 0;
  std::string text;
  std::function<void(Dialog&)> fn;
};

// The steps for one showing, in order. Control ids address the dialog's
// controls; in a property sheet the page holding the control is shown first
// (the page shown when it has that id, as pages may share ids).
class DialogActions {
 public:
  DialogActions& Set(int control, const std::string& text);  // types into an edit or combo
  DialogActions& Check(int control, int state = 1);          // clicks when the state differs
  DialogActions& Select(int control, int index);             // list or combo item
  DialogActions& Slide(int control, int pos);
  DialogActions& Spin(int control, int delta);  // clicks the spin |delta| times, up when positive
  DialogActions& Click(int control);
  // Runs fn with the dialog (in a sheet: the page shown).
  DialogActions& Run(std::function<void(Dialog&)> fn);
  // Shows page index of a property sheet.
  DialogActions& Page(int index);
  // Saves a PNG of the dialog (or sheet) to path.
  DialogActions& Screenshot(const std::string& path);
  DialogActions& Ok();
  DialogActions& Cancel();

  std::vector<DialogStep> steps;
};

class DialogScript {
 public:
  DialogScript();   // becomes the active script
  ~DialogScript();  // the previous one returns
  DialogScript(const DialogScript&) = delete;
  DialogScript& operator=(const DialogScript&) = delete;

  // A block for the next showing of dialog id (each call queues one more).
  DialogActions& On(int dialogId);
  // The same for a property sheet by caption.
  DialogActions& OnSheet(const std::string& caption);

  std::vector<DialogRecord> Records() const;
  // Showings of dialog id recorded so far.
  size_t Count(int dialogId) const;
  // Blocks queued but not played yet.
  size_t Pending() const;
  void Clear();

  struct State;

 private:
  std::shared_ptr<State> state_;
};

// The shown dialog with this resource id, null when none (interface thread).
Dialog* FindShownDialog(int id);

// Cancels a modal dialog: its Cancel command, then EndDialog(kIdCancel) when
// it stays open (interface thread).
void CancelModalDialog(Dialog& dialog);

// For the layer's dialogs: a showing begins and ends. Begin records it and,
// when a block is queued (or a script exists and the dialog is modal),
// arranges for the block to play in the dialog's loop.
struct ScriptedShowing;
std::shared_ptr<ScriptedShowing> BeginShowing(Dialog& dialog, bool modal, bool fromWorker);
std::shared_ptr<ScriptedShowing> BeginShowing(PropertySheet& sheet, const std::string& caption, bool fromWorker);
void EndShowing(const std::shared_ptr<ScriptedShowing>& showing, int result);

}  // namespace qxui
