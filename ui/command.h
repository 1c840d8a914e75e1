// Commands by numeric id, their update handlers, and menus and accelerators
// described by tables.
//
// A command target keeps two tables filled in its constructor: what a command
// does, and how its menu item or tool-bar button looks (enabled, checked,
// text). A frame routes a command view -> document -> frame -> application;
// the first target with a handler takes it. An item whose command nobody
// handles is shown disabled.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace qxui {

// State of one menu item or tool-bar button while it is being updated.
struct CmdUI {
  int id = 0;
  bool enabled = true;
  int checked = 0;  // 0 off, 1 on, 2 indeterminate
  bool radio = false;
  bool textSet = false;
  std::string text;
  bool handled = false;  // set by the routing when some target answered

  void Enable(bool on = true) { enabled = on; }
  void SetCheck(int check = 1) {
    checked = check;
    radio = false;
  }
  void SetRadio(bool on = true) {
    checked = on ? 1 : 0;
    radio = true;
  }
  void SetText(const std::string& t) {
    text = t;
    textSet = true;
  }
};

class CommandTarget {
 public:
  virtual ~CommandTarget();

  void OnCommand(int id, std::function<void()> handler);
  void OnCommandRange(int first, int last, std::function<void(int id)> handler);
  void OnUpdate(int id, std::function<void(CmdUI&)> handler);
  void OnUpdateRange(int first, int last, std::function<void(CmdUI&)> handler);

  // This target's own tables. True when it handled the command / answered.
  bool HandleCommand(int id);
  bool HandleUpdate(CmdUI& ui);
  bool HasCommand(int id) const;

  // Routing through this target and whatever it routes to (a frame adds its
  // view, document and the application).
  virtual bool RouteCommand(int id) { return HandleCommand(id); }
  virtual bool RouteUpdate(CmdUI& ui) { return HandleUpdate(ui); }
  virtual bool RouteHasCommand(int id) const { return HasCommand(id); }

  // Control notifications (ui/dialog.h Notify codes) by control id.
  void OnNotify(int id, int code, std::function<void()> handler);
  bool HandleNotify(int id, int code);
  virtual bool RouteNotify(int id, int code) { return HandleNotify(id, code); }

  // Runs the update handlers for one id: returns the state to show. Without
  // an update handler an item is enabled when some target handles its command
  // and disabled otherwise.
  CmdUI QueryState(int id, const std::string& text = std::string());

 private:
  struct Range {
    int first, last;
    std::function<void(int)> command;
    std::function<void(CmdUI&)> update;
  };
  std::map<int, std::function<void()>> commands_;
  std::map<int, std::function<void(CmdUI&)>> updates_;
  std::map<std::pair<int, int>, std::function<void()>> notifies_;
  std::vector<Range> ranges_;
};

// ---- menus ---------------------------------------------------------------

// One line of a menu table. A popup line opens a submenu that runs to its
// kMenuEnd line; a kMenuSeparator line draws a separator.
inline constexpr int kMenuPopup = -1;
inline constexpr int kMenuEnd = -2;
inline constexpr int kMenuSeparator = 0;

struct MenuEntry {
  int id;            // command id, kMenuPopup, kMenuEnd or kMenuSeparator
  const char* text;  // "開く(&O)...\tCtrl+O": & marks the mnemonic, a tab the key text
};

struct MenuItem {
  int id = 0;  // 0 with no text: separator; popups have id kMenuPopup
  std::string text;
  std::vector<MenuItem> items;
  // The state the last update gave it.
  bool enabled = true;
  int checked = 0;
  bool radio = false;

  bool IsPopup() const { return id == kMenuPopup; }
  bool IsSeparator() const { return id == kMenuSeparator; }
  // Depth-first search; null when absent.
  MenuItem* Find(int commandId);
  const MenuItem* Find(int commandId) const;
  // The popup whose text matches, among the direct items.
  MenuItem* Popup(const std::string& popupText);
  // Every command item in menu order, depth first (no popups, no separators).
  void CollectCommands(std::vector<const MenuItem*>* out) const;
  // Removes the direct item at a position (a command, separator or popup
  // with everything under it); false when there is none there.
  bool RemoveAt(size_t position);
};

// A menu bar or a context menu: the root's items are its top-level items.
class Menu {
 public:
  Menu() = default;
  Menu(const MenuEntry* entries, size_t count);
  template <size_t N>
  explicit Menu(const MenuEntry (&entries)[N]) : Menu(entries, N) {}

  MenuItem& Root() { return root_; }
  const MenuItem& Root() const { return root_; }
  // Popup i of the bar (a context menu resource's first popup is its menu).
  MenuItem* SubMenu(size_t i) { return i < root_.items.size() ? &root_.items[i] : nullptr; }
  // Runs the update handlers of every item below popup through target.
  static void Update(MenuItem& popup, CommandTarget& target);

 private:
  MenuItem root_{kMenuPopup, std::string(), {}};
};

// ---- accelerators ----------------------------------------------------------

enum AccelFlags : uint8_t { kFVirtKey = 0x01, kFShift = 0x04, kFControl = 0x08, kFAlt = 0x10 };

// One accelerator: virtual key (ui/keys.h) with modifier flags -> command.
struct Accel {
  uint8_t flags;
  uint16_t key;
  uint16_t cmd;
};

// The accelerator a menu text's key part names ("開く(&O)...\tCtrl+Alt+O"):
// Ctrl, Alt and Shift joined by '+', then a letter, a digit, F1..F24, an
// arrow (← → ↑ ↓ or Left, Right, Up, Down), Home, End, PgUp, PgDn, Ins, Del,
// Enter, Esc, Space, Tab or BS. False when the text has no key part or it
// names no key.
bool AccelFromMenuText(const std::string& text, int cmd, Accel* out);
// The accelerators every command item below the popup names, in menu order:
// a frame's key table read from its menu.
std::vector<Accel> MenuAccelerators(const MenuItem& popup);

// ---- message strings --------------------------------------------------------

// A command's message string is "description\ntool tip": the status bar
// shows the description while the command's menu item or button is
// highlighted, the button's tool tip the part after the line break.
inline constexpr int kIdleMessage = 0xE001;  // the status text with nothing highlighted
std::string MessageDescription(const std::string& message);
std::string MessageToolTip(const std::string& message);

}  // namespace qxui
