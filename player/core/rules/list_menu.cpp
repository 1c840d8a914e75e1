/*
 * Builds the list's popups as plain data. DecideListMenu picks a popup by the hovered place, has
 * ListPopupTable copy its constant table into items with their own text, and then sets checks,
 * swaps captions and removes what doesn't apply. The tables stay unchanged, so every call starts
 * from the full popup and nothing carries over from the last one.
 */
#include "player/core/rules/list_menu.h"

#include <algorithm>

namespace qx::player {

namespace {

// DecideListMenu uses FindItem's result for the top-most, tooltip, menu and full-screen commands
// without a null test, so these four must stay in the table.
const ListMenuEntry kPopup1[] = {
    {kCmdListPlayView, "プレイビュー"},
    {0, nullptr},
    {kCmdListTopMost, "常に手前に表示"},
    {0, nullptr},
    {kCmdListToggleMenu, "メニューを隠す"},
    {0, nullptr},
    {kCmdListToolTips, "ツールチップ表示"},
    {0, nullptr},
    {kCmdListNewFolder, "フォルダの作成"},
    {0, nullptr},
    {kCmdListSort, "表示順の並べ替え"},
    {0, nullptr},
    {kCmdListPaste, "貼り付け"},
    {0, nullptr},
    {kCmdListAddFiles, "指定ファイルを追加"},
    {0, nullptr},
    {kCmdListOpenFolder, "エクスプローラ"},
    {0, nullptr},
    {kCmdListFullScreen, "全画面表示"},
    {0, nullptr},
    {kCmdListRefresh, "最新の情報に更新"},
};

const ListMenuEntry kPopup2[] = {
    {kCmdListThumbnailHere, "現画像をサムネイル化"},
    {0, nullptr},
    {kCmdListSuspend, "サスペンド"},
    {0, nullptr},
    {kCmdListSplit, "現在位置で分割"},
    {0, nullptr},
    {kCmdListCloseItem, "閉じる"},
    {0, nullptr},
    {kCmdListFileInfo, "ファイル情報"},
};

// No file sees this table whole: a peer's folder drops at least the convert, repair and
// default-program items, and a local file drops either the repair or the link item.
const ListMenuEntry kPopup3[] = {
    {kCmdListRenameFile, "ファイル名の変更"},
    {0, nullptr},
    {kCmdListSelect, "選択"},
    {kCmdListSelectRange, "連続選択"},
    {0, nullptr},
    {kCmdListCut, "切り取り"},
    {kCmdListCopy, "コピー"},
    {0, nullptr},
    {kCmdListDelete, "削除"},
    {0, nullptr},
    {kCmdListOutput, "出力"},
    {0, nullptr},
    {kCmdListChangeThumbnail, "サムネイルの変更"},
    {0, nullptr},
    {kCmdListMakeLink, "リンクファイルを作成"},
    {0, nullptr},
    {kCmdListConvert, "変換バージョンを作成"},
    {0, nullptr},
    {kCmdListRepair, "修復バージョンを作成"},
    {0, nullptr},
    {kCmdListOpenDefault, "規定のプログラムで開く"},
    {0, nullptr},
    {kCmdListFileInfo, "ファイル情報"},
};

const ListMenuEntry kPopup4[] = {
    {kCmdListRenameFolder, "フォルダ名の変更"},
    {0, nullptr},
    {kCmdListSelect, "選択"},
    {kCmdListSelectRange, "連続選択"},
    {0, nullptr},
    {kCmdListCut, "切り取り"},
    {kCmdListCopy, "コピー"},
    {0, nullptr},
    {kCmdListDelete, "削除"},
    {0, nullptr},
    {kCmdListOutput, "出力"},
};

// A peer that is online can be copied but not cut, renamed or deleted, unlike the folders of popup
// 4.
const ListMenuEntry kPopup5[] = {
    {kCmdListServerInfo, "サーバー情報"},
    {0, nullptr},
    {kCmdListSelect, "選択"},
    {kCmdListSelectRange, "連続選択"},
    {0, nullptr},
    {kCmdListCopy, "コピー"},
    {0, nullptr},
    {kCmdListOutput, "出力"},
    {0, nullptr},
    {kCmdListSleep, "スリープ"},
};

const ListMenuEntry kPopup6[] = {
    {kCmdListServerInfo, "サーバー情報"},
    {0, nullptr},
    {kCmdListWake, "オンライン化"},
};

// N is deduced from the array, so a table can grow without a count to keep in step.
template <size_t N>
std::vector<ListMenuItem> Items(const ListMenuEntry (&table)[N]) {
  std::vector<ListMenuItem> out;
  for (const ListMenuEntry& e : table) {
    ListMenuItem item;
    item.id = e.id;
    // Separators carry a null text, and a std::string must not be assigned from null; theirs stays
    // empty.
    if (e.text) item.text = e.text;
    out.push_back(std::move(item));
  }
  return out;
}

// The pointer is good only until the vector changes, so use it before any removal. Id 0 would find
// the first separator.
ListMenuItem* FindItem(std::vector<ListMenuItem>* items, int32_t id) {
  for (ListMenuItem& item : *items)
    if (item.id == id) return &item;
  return nullptr;
}

}  // namespace

std::vector<ListMenuItem> ListPopupTable(int32_t popup) {
  switch (popup) {
    case 1: return Items(kPopup1);
    case 2: return Items(kPopup2);
    case 3: return Items(kPopup3);
    case 4: return Items(kPopup4);
    case 5: return Items(kPopup5);
    case 6: return Items(kPopup6);
    default: return {};
  }
}

bool RemoveListMenuItem(std::vector<ListMenuItem>* items, int32_t id) {
  const auto it = std::find_if(items->begin(), items->end(), [id](const ListMenuItem& m) { return m.id == id; });
  if (it == items->end()) return false;
  const size_t at = size_t(it - items->begin());
  // Taking one separator along keeps two from meeting: "sort, -, paste, -, add" without paste
  // becomes "sort, -, add".
  if (at + 1 < items->size() && (*items)[at + 1].IsSeparator()) {
    items->erase(items->begin() + long(at), items->begin() + long(at) + 2);
  } else if (at > 0 && (*items)[at - 1].IsSeparator()) {
    // With no separator behind it, the item takes the one in front, so a popup doesn't end in a
    // separator when its last item goes.
    items->erase(items->begin() + long(at) - 1, items->begin() + long(at) + 1);
  } else {
    items->erase(items->begin() + long(at));
  }
  return true;
}

int32_t PeerProtocolVersion(const std::string& secondName) {
  if (secondName.empty()) return 0;
  // 'A' is 65 and gives 1. The cast keeps bytes above 127 positive where char is signed; a
  // character below '@' gives a negative version, which counts as older than 2.
  return int32_t(static_cast<uint8_t>(secondName[0])) - 64;
}

ListMenu DecideListMenu(const ListMenuState& s) {
  ListMenu menu;
  switch (s.place) {
    case ListMenuState::kNoEntry: {
      menu.popup = 1;
      menu.items = ListPopupTable(1);
      // Checks and captions come before the removals: full screen takes out two of these items,
      // and FindItem would then return null.
      FindItem(&menu.items, kCmdListTopMost)->checked = s.topMost;
      FindItem(&menu.items, kCmdListToolTips)->checked = s.toolTips;
      FindItem(&menu.items, kCmdListToggleMenu)->text = s.menuShown ? "メニューを隠す" : "メニューを表示";
      FindItem(&menu.items, kCmdListFullScreen)->text = s.fullScreen ? "全画面表示を終了" : "全画面表示";
      // Paste is offered only when there is something to paste.
      if (!s.clipboardFilled) RemoveListMenuItem(&menu.items, kCmdListPaste);
      if (s.fullScreen) {
        RemoveListMenuItem(&menu.items, kCmdListTopMost);
        RemoveListMenuItem(&menu.items, kCmdListToggleMenu);
      }
      break;
    }
    case ListMenuState::kNowPlaying:
      menu.popup = 2;
      menu.items = ListPopupTable(2);
      // Splitting needs a movie that can be split and a shown folder that isn't a peer's.
      if (s.remoteFolder || !s.splittable) RemoveListMenuItem(&menu.items, kCmdListSplit);
      break;
    case ListMenuState::kFolder:
      menu.popup = 4;
      menu.items = ListPopupTable(4);
      break;
    case ListMenuState::kPeerRoot:
      // The offline popup has just the server information and the wake command.
      menu.popup = s.peerOffline ? 6 : 5;
      menu.items = ListPopupTable(menu.popup);
      break;
    case ListMenuState::kFile:
      menu.popup = 3;
      menu.items = ListPopupTable(3);
      if (s.remoteFolder) {
        // A peer converts nothing for us; an older one makes no thumbnails
        // or links either.
        const bool current = s.localItem || s.peerVersion >= 2;
        // An item with a local path counts as current whatever the version is. Without one,
        // version 1 loses both items and version 2 keeps them.
        if (!current) {
          RemoveListMenuItem(&menu.items, kCmdListChangeThumbnail);
          RemoveListMenuItem(&menu.items, kCmdListMakeLink);
        }
        RemoveListMenuItem(&menu.items, kCmdListConvert);
        RemoveListMenuItem(&menu.items, kCmdListRepair);
        RemoveListMenuItem(&menu.items, kCmdListOpenDefault);
        // A link can't be made of a link. An older peer has lost the item above already.
        if (current && s.isLink) RemoveListMenuItem(&menu.items, kCmdListMakeLink);
      } else if (s.needsRepair) {
        // The only case that keeps the repair item; convert stays as well, but no link is offered
        // to a movie that needs repair.
        RemoveListMenuItem(&menu.items, kCmdListMakeLink);
      } else {
        RemoveListMenuItem(&menu.items, kCmdListRepair);
        if (s.isLink) RemoveListMenuItem(&menu.items, kCmdListMakeLink);
      }
      break;
  }
  return menu;
}

}  // namespace qx::player
