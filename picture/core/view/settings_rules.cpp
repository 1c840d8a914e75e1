/*
 * Small stateless lookups and text rules for a settings sheet. MenuCommandList builds the command
 * list in which MenuCommandIndex then finds a position, so both must see the same list. Input out
 * of range is answered with a fallback value or clamped.
 */
#include "picture/core/view/settings_rules.h"

#include <algorithm>

namespace qx::picture {

int SettingsSlotOfTemplate(int templateId) {
  for (int i = 0; i < kSettingsSlotCount; ++i)
    if (kSettingsSlotTemplates[i] == templateId) return i;
  return -1;
}

int SettingsStartPage(int32_t lastSlot, const std::vector<int>& presentSlots) {
  // The result is a position among the present slots, not a slot number: with slots 0, 2 and 5
  // present, a last slot of 5 opens page 2.
  const auto it = std::find(presentSlots.begin(), presentSlots.end(), lastSlot);
  return it == presentSlots.end() ? 0 : static_cast<int>(it - presentSlots.begin());
}

std::vector<MenuCommandEntry> MenuCommandList(const std::vector<MenuTableLine>& lines, int popupId, int endId,
                                              int separatorId) {
  // The table is the menu written out depth first already: every item line
  // that is no popup, level end or separator is a command.
  std::vector<MenuCommandEntry> list;
  for (const MenuTableLine& line : lines) {
    if (line.id == popupId || line.id == endId || line.id == separatorId || !line.text) continue;
    const std::string text = line.text;
    // Without a "(" find gives npos, and substr then keeps the whole text.
    list.push_back({line.id, text.substr(0, text.find('('))});
  }
  return list;
}

int MenuCommandIndex(const std::vector<MenuCommandEntry>& list, int id) {
  for (size_t i = 0; i < list.size(); ++i)
    if (list[i].id == id) return static_cast<int>(i);
  // An empty list also gives 0, so the result is an index only when the list has entries.
  return 0;
}

void SplitCommandMessage(const char* message, std::string* description, std::string* hint) {
  description->clear();
  hint->clear();
  if (!message) return;
  const std::string m = message;
  const size_t br = m.find('\n');
  *description = m.substr(0, br);
  // Later line breaks stay in the hint, since the split is at the first one.
  if (br != std::string::npos) *hint = m.substr(br + 1);
}

const char* ExtBarAccelAssignment(int mode) {
  switch (mode) {
    case 0: return "アクセラレータ用にキーボードは割り当てません";
    case 1: return "[A-L] CTRL + F1-F12 / [M-X]+SHIFT / [Y-Z]+SHIFT+ALT";
    case 2: return "[A-J] CTRL + 1-0 / [K-T]+SHIFT / [U-Z]+SHIFT+ALT";
    case 3: return "[A-Z] CTRL + SHIFT + A-Z";
    default: return "";
  }
}

std::string ExtBarTargetName(int index) {
  // The clamp keeps the name within A to Z: index 30 gives Z.
  return "ボタン" + std::string(1, static_cast<char>('A' + std::clamp(index, 0, 25)));
}

void ClearSeparatorsFrom(int32_t* separators, int slots, int count) {
  // A negative count clears from slot 0; a count of slots or more clears nothing.
  for (int i = std::max(count, 0); i < slots; ++i) separators[i] = 0;
}

int32_t ThumbCacheOnOk(int32_t cacheMax, int32_t perPage) {
  return std::max(cacheMax, perPage);
}

std::string WorkFolderWithSlash(const std::string& folder) {
  // The empty test must come first, as back() on an empty string is undefined; an empty folder
  // becomes "/".
  if (!folder.empty() && folder.back() == '/') return folder;
  return folder + "/";
}

}  // namespace qx::picture
