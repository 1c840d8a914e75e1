// The library list's context menus (popups 1 to 6 of menu 323) without a
// window: which popup opens for the hovered place and the list's state,
// and which of its items stay, with their checks and captions. The list
// window turns the result into a menu and tracks it; tests read it as it is.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace qx::player {

// Commands of the library list's popups.
inline constexpr int32_t kCmdListPlayView = 32836;
inline constexpr int32_t kCmdListTopMost = 32837;
inline constexpr int32_t kCmdListToggleMenu = 32838;
inline constexpr int32_t kCmdListToolTips = 32932;
inline constexpr int32_t kCmdListNewFolder = 32839;
inline constexpr int32_t kCmdListSort = 32922;
inline constexpr int32_t kCmdListPaste = 32881;
inline constexpr int32_t kCmdListAddFiles = 32840;
inline constexpr int32_t kCmdListOpenFolder = 32841;
inline constexpr int32_t kCmdListFullScreen = 32842;
inline constexpr int32_t kCmdListRefresh = 32843;
inline constexpr int32_t kCmdListThumbnailHere = 32844;
inline constexpr int32_t kCmdListSuspend = 32845;
inline constexpr int32_t kCmdListSplit = 32848;
inline constexpr int32_t kCmdListCloseItem = 32847;
inline constexpr int32_t kCmdListFileInfo = 32849;
inline constexpr int32_t kCmdListRenameFile = 32879;
inline constexpr int32_t kCmdListSelect = 32866;
inline constexpr int32_t kCmdListSelectRange = 32867;
inline constexpr int32_t kCmdListCut = 32868;
inline constexpr int32_t kCmdListCopy = 32869;
inline constexpr int32_t kCmdListDelete = 32870;
inline constexpr int32_t kCmdListOutput = 32871;
inline constexpr int32_t kCmdListChangeThumbnail = 32920;
inline constexpr int32_t kCmdListMakeLink = 32926;
inline constexpr int32_t kCmdListConvert = 32859;
inline constexpr int32_t kCmdListRepair = 32883;
inline constexpr int32_t kCmdListOpenDefault = 32886;
inline constexpr int32_t kCmdListRenameFolder = 32872;
inline constexpr int32_t kCmdListServerInfo = 32873;
inline constexpr int32_t kCmdListWake = 32890;
inline constexpr int32_t kCmdListSleep = 32891;

// One line of a popup's table; id 0 is a separator.
struct ListMenuEntry {
  int32_t id;
  const char* text;
};

// One item of a popup as it opens; id 0 is a separator.
struct ListMenuItem {
  int32_t id = 0;
  std::string text;
  bool checked = false;
  bool enabled = true;
  bool IsSeparator() const { return id == 0; }
};

// What the choice depends on.
struct ListMenuState {
  // The window's settings.
  bool topMost = false, toolTips = false, menuShown = true, fullScreen = false;
  bool clipboardFilled = false;
  // The hovered place: no entry (background, header, scroll bar), the
  // now-playing entry, a folder, a peer's root, or a file.
  enum Place { kNoEntry, kNowPlaying, kFolder, kPeerRoot, kFile } place = kNoEntry;
  bool peerOffline = false;   // a peer root that is known but offline
  bool remoteFolder = false;  // the shown folder is a peer's
  bool splittable = false;    // the now-playing item opened as a local QXV or Windows Media movie
  bool needsRepair = false;   // a local QXV movie whose headers ask for a repair
  bool isLink = false;        // the entry is a link file
  bool localItem = true;      // the entry's item has a local path
  // The protocol version of the peer the entry lies on (its second name's
  // first character less 64; 0 for none).
  int32_t peerVersion = 0;
};

struct ListMenu {
  int32_t popup = 0;  // 1 to 6
  std::vector<ListMenuItem> items;
};

// The popup's table as the resource has it (popup 1..6); empty otherwise.
std::vector<ListMenuItem> ListPopupTable(int32_t popup);
// The protocol version a peer reports in its second name ("A" 1, "B" 2, 0
// without one).
int32_t PeerProtocolVersion(const std::string& secondName);
// The popup for the state, trimmed and labelled.
ListMenu DecideListMenu(const ListMenuState& state);
// Removes the item with the command and the separator that goes with it
// (the one after it, or before it when it ends the popup); false when absent.
bool RemoveListMenuItem(std::vector<ListMenuItem>* items, int32_t id);

}  // namespace qx::player
