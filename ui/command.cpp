/*
 * Keeps handlers by command id and uses them to run commands and to work out how menu items look.
 * Lookup tries the exact id first, then the inclusive ranges in the order they were added. Menus
 * are trees built from flat tables; an update walks the tree, asks the target for each command
 * item's state through QueryState and stores the answer in the item. Accelerator tables are read
 * from the same item texts.
 */
#include "ui/command.h"

#include "ui/keys.h"

namespace qxui {

CommandTarget::~CommandTarget() = default;

void CommandTarget::OnCommand(int id, std::function<void()> handler) {
  commands_[id] = std::move(handler);
}

void CommandTarget::OnCommandRange(int first, int last, std::function<void(int)> handler) {
  // Command and update ranges share one vector; the empty function in each entry tells the lookups
  // which kind it is.
  ranges_.push_back(Range{first, last, std::move(handler), nullptr});
}

void CommandTarget::OnUpdate(int id, std::function<void(CmdUI&)> handler) {
  updates_[id] = std::move(handler);
}

void CommandTarget::OnUpdateRange(int first, int last, std::function<void(CmdUI&)> handler) {
  ranges_.push_back(Range{first, last, nullptr, std::move(handler)});
}

bool CommandTarget::HandleCommand(int id) {
  auto it = commands_.find(id);
  if (it != commands_.end() && it->second) {
    // Copy: the handler may replace its own table entry.
    auto fn = it->second;
    fn();
    return true;
  }
  for (const Range& r : ranges_) {
    if (r.command && id >= r.first && id <= r.last) {
      // Copied as well because adding a range from inside the handler can reallocate ranges_ while
      // the function runs.
      auto fn = r.command;
      fn(id);
      return true;
    }
  }
  return false;
}

bool CommandTarget::HasCommand(int id) const {
  if (commands_.count(id)) return true;
  for (const Range& r : ranges_)
    if (r.command && id >= r.first && id <= r.last) return true;
  return false;
}

bool CommandTarget::HandleUpdate(CmdUI& ui) {
  auto it = updates_.find(ui.id);
  if (it != updates_.end() && it->second) {
    it->second(ui);
    ui.handled = true;
    return true;
  }
  for (const Range& r : ranges_) {
    if (r.update && ui.id >= r.first && ui.id <= r.last) {
      r.update(ui);
      ui.handled = true;
      return true;
    }
  }
  return false;
}

void CommandTarget::OnNotify(int id, int code, std::function<void()> handler) {
  notifies_[{id, code}] = std::move(handler);
}

bool CommandTarget::HandleNotify(int id, int code) {
  auto it = notifies_.find({id, code});
  if (it == notifies_.end() || !it->second) return false;
  auto fn = it->second;
  fn();
  return true;
}

CmdUI CommandTarget::QueryState(int id, const std::string& text) {
  CmdUI ui;
  ui.id = id;
  ui.text = text;
  // RouteUpdate is virtual, so an override can search further targets. A handler that answers
  // without touching enabled leaves the item enabled, even if nobody handles the command.
  if (!RouteUpdate(ui)) ui.enabled = RouteHasCommand(id);
  return ui;
}

// ---- menus ---------------------------------------------------------------

MenuItem* MenuItem::Find(int commandId) {
  // Searches below this item, not the item itself; a search for 0 finds nothing, as separators are
  // skipped.
  for (MenuItem& m : items) {
    if (m.id == commandId && !m.IsSeparator()) return &m;
    if (m.IsPopup())
      if (MenuItem* f = m.Find(commandId)) return f;
  }
  return nullptr;
}

const MenuItem* MenuItem::Find(int commandId) const {
  return const_cast<MenuItem*>(this)->Find(commandId);
}

MenuItem* MenuItem::Popup(const std::string& popupText) {
  for (MenuItem& m : items)
    if (m.IsPopup() && m.text == popupText) return &m;
  return nullptr;
}

// Later items move down one place, so pointers into this list obtained earlier from Find, Popup or
// CollectCommands must be fetched again.
bool MenuItem::RemoveAt(size_t position) {
  if (position >= items.size()) return false;
  items.erase(items.begin() + static_cast<std::ptrdiff_t>(position));
  return true;
}

void MenuItem::CollectCommands(std::vector<const MenuItem*>* out) const {
  for (const MenuItem& m : items) {
    if (m.IsPopup())
      m.CollectCommands(out);
    else if (!m.IsSeparator())
      out->push_back(&m);
  }
}

Menu::Menu(const MenuEntry* entries, size_t count) {
  // The open popups, innermost last. Items are added only to the innermost, so the vectors holding
  // the open popups don't grow and these pointers stay valid until popped.
  std::vector<MenuItem*> stack{&root_};
  for (size_t i = 0; i < count; ++i) {
    const MenuEntry& e = entries[i];
    if (e.id == kMenuEnd) {
      // The root stays on the stack, so a surplus end line is ignored.
      if (stack.size() > 1) stack.pop_back();
      continue;
    }
    MenuItem item;
    item.id = e.id;
    item.text = e.text ? e.text : "";
    stack.back()->items.push_back(std::move(item));
    if (e.id == kMenuPopup) stack.push_back(&stack.back()->items.back());
  }
}

void Menu::Update(MenuItem& popup, CommandTarget& target) {
  for (MenuItem& m : popup.items) {
    if (m.IsPopup()) {
      Update(m, target);
      continue;
    }
    if (m.IsSeparator()) continue;
    CmdUI ui = target.QueryState(m.id, m.text);
    m.enabled = ui.enabled;
    m.checked = ui.checked;
    m.radio = ui.radio;
    // The new text stays in the item and is what QueryState gets at the next update.
    if (ui.textSet) m.text = ui.text;
  }
}

// ---- accelerators ------------------------------------------------------------

namespace {

struct KeyName {
  const char* name;
  int vk;
};

constexpr KeyName kKeyNames[] = {
    {"←", kVkLeft},      {"→", kVkRight},     {"↑", kVkUp},       {"↓", kVkDown},     {"Left", kVkLeft},
    {"Right", kVkRight}, {"Up", kVkUp},       {"Down", kVkDown},  {"Home", kVkHome},  {"End", kVkEnd},
    {"PgUp", kVkPrior},  {"PgDn", kVkNext},   {"Ins", kVkInsert}, {"Del", kVkDelete}, {"Enter", kVkReturn},
    {"Esc", kVkEscape},  {"Space", kVkSpace}, {"Tab", kVkTab},    {"BS", kVkBack},
};

// Returns 0 for an unknown name. Single letters match in either case, longer names only as spelled
// in the table.
int KeyOfName(const std::string& name) {
  if (name.size() == 1) {
    const char c = name[0];
    if (c >= 'A' && c <= 'Z') return kVkA + (c - 'A');
    if (c >= 'a' && c <= 'z') return kVkA + (c - 'a');
    if (c >= '0' && c <= '9') return kVk0 + (c - '0');
    return 0;
  }
  // "F" alone was taken as the letter above. "F12" gives n = 12 and so kVkF1 + 11, while "F0" and
  // "F25" give 0.
  if (name.size() <= 3 && name[0] == 'F') {
    int n = 0;
    for (size_t i = 1; i < name.size(); ++i) {
      if (name[i] < '0' || name[i] > '9') return 0;
      n = n * 10 + (name[i] - '0');
    }
    return n >= 1 && n <= 24 ? kVkF1 + n - 1 : 0;
  }
  for (const KeyName& k : kKeyNames)
    if (name == k.name) return k.vk;
  return 0;
}

}  // namespace

bool AccelFromMenuText(const std::string& text, int cmd, Accel* out) {
  const size_t tab = text.find('\t');
  // The command has to fit the 16-bit cmd field of Accel.
  if (tab == std::string::npos || cmd <= 0 || cmd > 0xFFFF) return false;
  const std::string keys = text.substr(tab + 1);
  uint8_t flags = kFVirtKey;
  size_t start = 0;
  // Each pass takes one modifier off the front: "Ctrl+Alt+O" adds 0x08 and 0x10 to 0x01, giving
  // 0x19, and leaves start at 9, the "O".
  for (;;) {
    const size_t plus = keys.find('+', start);
    // A '+' that ends the text is the key itself ("Ctrl++").
    if (plus == std::string::npos || plus + 1 == keys.size()) break;
    const std::string mod = keys.substr(start, plus - start);
    if (mod == "Ctrl") {
      flags |= kFControl;
    } else if (mod == "Alt") {
      flags |= kFAlt;
    } else if (mod == "Shift") {
      flags |= kFShift;
    } else {
      return false;
    }
    start = plus + 1;
  }
  const int vk = KeyOfName(keys.substr(start));
  if (!vk) return false;
  *out = Accel{flags, static_cast<uint16_t>(vk), static_cast<uint16_t>(cmd)};
  return true;
}

std::vector<Accel> MenuAccelerators(const MenuItem& popup) {
  std::vector<const MenuItem*> items;
  popup.CollectCommands(&items);
  std::vector<Accel> table;
  for (const MenuItem* m : items) {
    Accel a{};
    // Items without a usable key are skipped, and two items naming the same key both stay in the
    // table.
    if (AccelFromMenuText(m->text, m->id, &a)) table.push_back(a);
  }
  return table;
}

std::string MessageDescription(const std::string& message) {
  // Without a line break find gives npos, and substr then takes the whole text.
  return message.substr(0, message.find('\n'));
}

std::string MessageToolTip(const std::string& message) {
  const size_t nl = message.find('\n');
  return nl == std::string::npos ? std::string() : message.substr(nl + 1);
}

}  // namespace qxui
