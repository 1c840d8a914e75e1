// The script hook: when the environment variable QX_UI_SCRIPT names a file,
// Application::Start plays its steps on the interface thread while the
// program runs (smoke tests, unattended runs). One step per line; blank
// lines and lines starting with '#' are skipped:
//
//   wait main [ms]            until the main window is shown with no other
//                             modal dialog over it (default 120000 ms)
//   wait dialog <id> [ms]     until dialog <id> is shown, or a running property
//                             sheet has a page of that template id (the page is
//                             then shown); it becomes the dialog the control
//                             steps address
//   set <control> <text>      types the rest of the line into a control
//   check <control> [0|1|2]   clicks a check box until it has the state (1)
//   select <control> <index>  picks an item of a list or combo
//   click <control>           clicks a button; on a sheet's page 1 and 2 press
//                             the sheet's OK and Cancel; the next step runs as
//                             after a command
//   slide <control> <pos>     drags a slider to pos and lets it go (the end of
//                             the drag notified as from the mouse); sets a spin
//   mouse <action> <x> <y> [shift|ctrl|alt...]
//                             a pointer event at client pixels of the dialog
//                             waited for, else of the main window's view (else
//                             the main window); action: down, up, move (with
//                             the left button held after a down), click,
//                             dblclick or rclick
//   mouse press|release left|right <x> <y> [shift|ctrl|alt...]
//   mouse move [left|right] <x> <y> [...]
//                             a button pressed or released, the pointer moved
//                             (with the button named, else the one held)
//   command <id>              posts a command to the main window (a menu pick);
//                             the next step runs once its handler has returned,
//                             or inside a modal dialog that the handler runs
//   answer box <result>       queues a message box answer (1 OK ... 7 No)
//   answer path <path>        queues a chooser's answer
//   answer filter <n>         queues the filter (1-based) a chooser answers with
//   answer color <rrggbb>|none  queues the colour chooser's answer (none:
//                             cancelled)
//   answer url <0|1>          queues the answer to opening a web page
//   answer menu <id>          queues a context menu's choice (0: none)
//   screenshot <path>         a PNG of the dialog waited for (its sheet for a
//                             page; else the main window)
//   touch <path>              creates or updates an empty file
//   close                     closes the main window as its close box does
//   pause <ms>                lets the program run that long before the next
//                             step (1..600000 ms)
//
// Without a "wait dialog" the control steps address the main window when it
// is a dialog. A step that fails (a wait that times out, a control or window
// that is not there, a command or click whose handler neither returns nor
// opens a modal dialog within 120000 ms) is reported on standard error and ends the
// script; the program goes on. Answer steps put a PromptScript in place for
// the script's life, so every prompt is answered from the script (unqueued:
// the default).
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace qxui {

struct UiScriptStep {
  enum Kind {
    WaitMain,
    WaitDialog,
    Set,
    Check,
    Select,
    Click,
    Slide,
    Mouse,
    Command,
    AnswerBox,
    AnswerPath,
    AnswerFilter,
    AnswerColor,
    AnswerUrl,
    AnswerMenu,
    Screenshot,
    Touch,
    Close,
    Pause
  } kind = Close;
  // The pointer actions of a mouse step (value) and its modifiers (flags).
  enum MouseAction {
    PointerDown,
    PointerUp,
    PointerMove,
    PointerClick,
    PointerDoubleClick,
    PointerRightClick,
    PointerPress,
    PointerRelease
  };
  // Modifiers, and the button a press, release or move names.
  enum MouseModifier : unsigned { ModShift = 1, ModCtrl = 2, ModAlt = 4, ButtonLeft = 8, ButtonRight = 16 };

  int id = 0;          // dialog, control or command id
  int value = 0;       // state, index, position, answer, time-out or mouse action
  int x = 0, y = 0;    // mouse position
  unsigned flags = 0;  // mouse modifiers
  std::string text;
  int line = 0;
};

// Limits of a script file.
inline constexpr size_t kUiScriptMaxBytes = 64 * 1024;
inline constexpr size_t kUiScriptMaxLine = 1024;
inline constexpr size_t kUiScriptMaxSteps = 1000;
// How long a wait step waits when it names no time-out, and how long a posted
// command may take before the runner reports it.
inline constexpr int kUiScriptDefaultWaitMs = 120000;

// Parses a script. False with *error ("line 3: unknown step \"foo\"") on the
// first fault; steps then holds nothing.
bool ParseUiScript(std::string_view text, std::vector<UiScriptStep>* steps, std::string* error);

// A script playing in the running application; it stops with the object.
class UiScriptRunner {
 public:
  explicit UiScriptRunner(std::vector<UiScriptStep> steps, std::string name = "QX_UI_SCRIPT");
  ~UiScriptRunner();
  UiScriptRunner(const UiScriptRunner&) = delete;
  UiScriptRunner& operator=(const UiScriptRunner&) = delete;
  bool Done() const;    // every step ran
  bool Failed() const;  // a step failed (reported)

  struct Impl;

 private:
  std::unique_ptr<Impl> d_;
};

// Reads and starts the script that QX_UI_SCRIPT names; null when the
// variable is not set or the file cannot be read or parsed (reported on
// standard error).
std::unique_ptr<UiScriptRunner> StartUiScriptFromEnvironment();

}  // namespace qxui
