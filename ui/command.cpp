#include "ui/command.h"

namespace qxui {

CommandTarget::~CommandTarget() = default;

void CommandTarget::OnCommand(int id, std::function<void()> handler) {
  commands_[id] = std::move(handler);
}

void CommandTarget::OnCommandRange(int first, int last, std::function<void(int)> handler) {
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
  if (!RouteUpdate(ui)) ui.enabled = RouteHasCommand(id);
  return ui;
}

// ---- menus ---------------------------------------------------------------

MenuItem* MenuItem::Find(int commandId) {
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
  std::vector<MenuItem*> stack{&root_};
  for (size_t i = 0; i < count; ++i) {
    const MenuEntry& e = entries[i];
    if (e.id == kMenuEnd) {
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
    if (ui.textSet) m.text = ui.text;
  }
}

}  // namespace qxui
