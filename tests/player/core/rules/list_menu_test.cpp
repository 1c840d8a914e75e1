// The library list's context menus without a window: the popup for each
// place and state, what is trimmed and how items are labelled, as one table.
#include "player/core/rules/list_menu.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace qx::player {
namespace {

// The popup as text: ids, "-" for separators, "*" after a checked item,
// "(off)" after a disabled one.
std::string Describe(const std::vector<ListMenuItem>& items) {
  // Each entry adds at least one character, so testing for an empty string is enough to put a
  // space before all but the first.
  std::string out;
  for (const ListMenuItem& m : items) {
    if (!out.empty()) out += ' ';
    if (m.IsSeparator()) {
      out += '-';
      continue;
    }
    out += std::to_string(m.id);
    if (m.checked) out += '*';
    if (!m.enabled) out += "(off)";
  }
  return out;
}

// Gives the text of the first item with the id. A missing item yields a marker, so a failed
// caption check shows that the item was trimmed away.
std::string TextOf(const ListMenu& menu, int32_t id) {
  for (const ListMenuItem& m : menu.items)
    if (m.id == id) return m.text;
  return "(absent)";
}

TEST(ListMenu, EachPlaceAndStateGivesItsPopupTrimmedAndLabelled) {
  using S = ListMenuState;
  // Sets the place alone. Whatever a case does not set keeps the default of ListMenuState, so
  // changing a default there changes what these rows test.
  auto state = [](S::Place place) {
    S s;
    s.place = place;
    return s;
  };
  S window = state(S::kNoEntry);
  window.clipboardFilled = true;
  window.topMost = true;
  S noClipboard = window;
  noClipboard.clipboardFilled = false;
  // Against the window row this one loses 32837 and 32838 and gains the check on 32932. The three
  // flags change together, so the row does not tell which of them causes what.
  S full = window;
  full.fullScreen = true;
  full.toolTips = true;
  full.menuShown = false;
  S qxvPlaying = state(S::kNowPlaying);
  qxvPlaying.splittable = true;
  S mp4Playing = state(S::kNowPlaying);
  // Copied with splittable still set: the row lacks 32848 all the same, so the remote folder
  // outweighs it.
  S peerPlaying = qxvPlaying;
  peerPlaying.remoteFolder = true;
  // Against the plain movie, 32926 goes and 32883 comes in before 32886.
  S cutShort = state(S::kFile);
  cutShort.needsRepair = true;
  S link = state(S::kFile);
  link.isLink = true;
  S offline = state(S::kPeerRoot);
  offline.peerOffline = true;
  // Files of a peer's folder: a peer of protocol 2 makes thumbnails and
  // links but converts nothing; an older one neither.
  S peerFile = state(S::kFile);
  // Against the local movie the row loses 32859 and 32886, each with one separator.
  peerFile.remoteFolder = true;
  peerFile.localItem = false;
  peerFile.peerVersion = 2;
  S peerLink = peerFile;
  peerLink.isLink = true;
  // Loses 32920 and 32926 as well, which the version 2 row still has.
  S olderPeer = peerFile;
  olderPeer.peerVersion = 1;
  // The items must match the text of Describe exactly, so order, separators and checks count too.
  // No row has "(off)", so an item that comes out disabled fails its row.
  struct Case {
    const char* name;
    S state;
    int32_t popup;
    const char* items;
  } cases[] = {
      {"window", window, 1, "32836 - 32837* - 32838 - 32932 - 32839 - 32922 - 32881 - 32840 - 32841 - 32842 - 32843"},
      {"window, clipboard empty", noClipboard, 1,
       "32836 - 32837* - 32838 - 32932 - 32839 - 32922 - 32840 - 32841 - 32842 - 32843"},
      {"full screen", full, 1, "32836 - 32932* - 32839 - 32922 - 32881 - 32840 - 32841 - 32842 - 32843"},
      {"local QXV playing", qxvPlaying, 2, "32844 - 32845 - 32848 - 32847 - 32849"},
      {"other movie playing", mp4Playing, 2, "32844 - 32845 - 32847 - 32849"},
      {"playing in a peer's folder", peerPlaying, 2, "32844 - 32845 - 32847 - 32849"},
      {"movie", state(S::kFile), 3,
       "32879 - 32866 32867 - 32868 32869 - 32870 - 32871 - 32920 - 32926 - 32859 - 32886 - 32849"},
      {"QXV cut short", cutShort, 3,
       "32879 - 32866 32867 - 32868 32869 - 32870 - 32871 - 32920 - 32859 - 32883 - 32886 - 32849"},
      {"link", link, 3, "32879 - 32866 32867 - 32868 32869 - 32870 - 32871 - 32920 - 32859 - 32886 - 32849"},
      {"folder", state(S::kFolder), 4, "32872 - 32866 32867 - 32868 32869 - 32870 - 32871"},
      {"peer online", state(S::kPeerRoot), 5, "32873 - 32866 32867 - 32869 - 32871 - 32891"},
      {"peer offline", offline, 6, "32873 - 32890"},
      {"peer's movie", peerFile, 3, "32879 - 32866 32867 - 32868 32869 - 32870 - 32871 - 32920 - 32926 - 32849"},
      {"peer's link", peerLink, 3, "32879 - 32866 32867 - 32868 32869 - 32870 - 32871 - 32920 - 32849"},
      {"older peer's movie", olderPeer, 3, "32879 - 32866 32867 - 32868 32869 - 32870 - 32871 - 32849"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ListMenu menu = DecideListMenu(c.state);
    EXPECT_EQ(menu.popup, c.popup);
    EXPECT_EQ(Describe(menu.items), c.items);
  }
  // Captions follow the window's state.
  EXPECT_EQ(TextOf(DecideListMenu(window), kCmdListToggleMenu), "メニューを隠す");
  EXPECT_EQ(TextOf(DecideListMenu(window), kCmdListFullScreen), "全画面表示");
  EXPECT_EQ(TextOf(DecideListMenu(full), kCmdListFullScreen), "全画面表示を終了");
  // The full screen state hides the menu too; this copy changes only that flag of the plain
  // window, so the caption cannot come from full screen.
  S hidden = window;
  hidden.menuShown = false;
  EXPECT_EQ(TextOf(DecideListMenu(hidden), kCmdListToggleMenu), "メニューを表示");
}

TEST(ListMenu, RemovingAnItemTakesOneSeparatorWithIt) {
  std::vector<ListMenuItem> items = ListPopupTable(2);
  // The last item takes the separator before it; an absent one nothing.
  EXPECT_TRUE(RemoveListMenuItem(&items, kCmdListFileInfo));
  EXPECT_FALSE(RemoveListMenuItem(&items, kCmdListFileInfo));
  // The first item has no separator before it, so the one after it goes instead and the list
  // starts at 32845.
  EXPECT_TRUE(RemoveListMenuItem(&items, kCmdListThumbnailHere));
  std::string ids;
  // A number brings its own trailing space and a dash none, so a doubled or leftover separator
  // would show in the string.
  for (const ListMenuItem& m : items) ids += m.IsSeparator() ? "-" : std::to_string(m.id) + " ";
  EXPECT_EQ(ids, "32845 -32848 -32847 ");
  // The cases above use popups 1 to 6; a number outside the table gives an empty list.
  EXPECT_TRUE(ListPopupTable(7).empty());
}

}  // namespace
}  // namespace qx::player
