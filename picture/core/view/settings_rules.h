// The settings sheet's window-free rules: which page each slot holds and
// where the sheet opens, the extended tool bar page's command list, hint and
// description, separators and key texts, the thumbnail cache's floor and the
// work folder's trailing slash.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace qx::picture {

// The sheet's ten slots in order, by the template id of the page each holds:
// システム, 拡張ツールバー, サムネイル, 見開き表示, スライドショー and the five
// output pages.
inline constexpr int kSettingsSlotCount = 10;
inline constexpr int kSettingsSlotTemplates[kSettingsSlotCount] = {195, 193, 194, 107, 217, 211, 210, 106, 234, 213};

// The slot of a page template; -1 when it has none.
int SettingsSlotOfTemplate(int templateId);
// The sheet's page to open on: the page of lastSlot among the slots present
// (in sheet order), else the first page.
int SettingsStartPage(int32_t lastSlot, const std::vector<int>& presentSlots);

// A command of the extended tool bar page's list: its id and its menu text
// cut at the first "(".
struct MenuCommandEntry {
  int id = 0;
  std::string name;
};
// A line of a flat menu table: a popup opens a level that an end line
// closes; separators and popups are not listed.
struct MenuTableLine {
  int id = 0;
  const char* text = nullptr;
};
// The commands of the table in menu order, depth first.
std::vector<MenuCommandEntry> MenuCommandList(const std::vector<MenuTableLine>& lines, int popupId, int endId,
                                              int separatorId);
// The position of the command in the list; 0 (the first) when it is absent.
int MenuCommandIndex(const std::vector<MenuCommandEntry>& list, int id);
// A command's message string "description\nhint" split at its first line
// break (no break: all of it is the description). Null gives two empties.
void SplitCommandMessage(const char* message, std::string* description, std::string* hint);

// The key assignment text of the extended tool bar's key mode (0..3);
// empty for another mode.
const char* ExtBarAccelAssignment(int mode);
// The target list's name of button index: "ボタンA", "ボタンB" ...
std::string ExtBarTargetName(int index);
// Clears the separator flags of the slots from count to the last one.
void ClearSeparatorsFrom(int32_t* separators, int slots, int count);

// The thumbnail cache count stored on OK: never below the page count.
int32_t ThumbCacheOnOk(int32_t cacheMax, int32_t perPage);

// A chosen folder as the work folder: "/" appended unless it ends with one.
std::string WorkFolderWithSlash(const std::string& folder);

}  // namespace qx::picture
