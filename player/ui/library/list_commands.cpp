// The library list's context menus and their commands: the popup for the
// hovered place (LibraryList::ContextMenuState and DecideListMenu), tracked
// from the right button or a two-finger tap, and what each item does. The
// file system work of rename, new folder, delete, thumbnails and link files
// runs here on the interface thread; copies, moves and the rest go to the
// command worker.
#include <algorithm>
#include <cstdio>

#include "common/picture_io/picture_io.h"
#include "common/ui/file_info_dlg.h"
#include "player/core/rules/file_ops.h"
#include "player/sources/net/lib_client.h"
#include "player/sources/playback/playback_source.h"
#include "player/sources/player_settings.h"
#include "player/ui/library/list_window.h"
#include "player/ui/library/prompt_dialogs.h"
#include "ui/prompt.h"

namespace qx::player {

namespace {

// The local background the list draws thumbnails on (red, green, blue).
constexpr uint8_t kThumbBackground[3] = {0x40, 0x40, 0xC0};

// Puts n in place of the first "%d" only; a text without one comes back unchanged.
std::string FormatCount(const char* text, int32_t n) {
  std::string s = text;
  const size_t at = s.find("%d");
  if (at != std::string::npos) s.replace(at, 2, std::to_string(n));
  return s;
}

void Warn(const std::string& text) {
  qxui::MessageBox(text, qxui::kMbOk | qxui::kMbIconWarning);
}

// The entry's own name as the rename dialog offers it: a local item's last
// path component (a link file with its ".qxlnk"), a remote item's name.
std::string OwnName(const CLibItem& item) {
  if (!item.IsLocal()) return item.name;
  const std::string& path = item.localPath->path;
  const size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The path a shell opens for an item: a link's target, else its own path.
std::string ShellPathOf(const CLibItem& item) {
  return item.IsLocal() ? item.GetPath() : item.libraryPath;
}

}  // namespace

// Cuts at most 14 bytes, starting at the peer mark, out of the path; what stands before and after
// them is joined. A path that ends sooner loses just its tail, and one without a mark is returned
// as it is.
std::string PeerPathForDisplay(const std::string& libraryPath) {
  const size_t mark = FindPeerMark(libraryPath);
  if (mark == std::string::npos) return libraryPath;
  std::string shown = libraryPath;
  shown.erase(mark, std::min<size_t>(14, shown.size() - mark));
  return shown;
}

// ---- the menu ------------------------------------------------------------------------

void CWndList::RegisterCommands() {
  // The items' states are the decided popup's.
  OnUpdateRange(kCmdListPlayView, kCmdListToolTips, [this](qxui::CmdUI& ui) {
    // menu_ holds the popup that ContextMenu decided last. An id that is not in it leaves the loop
    // without a match, so its state is not touched.
    for (const ListMenuItem& item : menu_.items)
      if (item.id == ui.id) {
        // Both conditions must hold: the rules allow the item at the hovered place, and a handler
        // is registered for it.
        ui.Enable(item.enabled && HasCommand(ui.id));
        ui.SetCheck(item.checked ? 1 : 0);
        ui.SetText(item.text);
        return;
      }
  });
  OnCommand(kCmdListPlayView, [this] {
    if (worker) worker->Post(kCmdPlayView);
  });
  OnCommand(kCmdListTopMost, [this] {
    // The setting is flipped first and the window then follows the new value; without settings the
    // window is made not topmost.
    if (settings) settings->TopMost = settings->TopMost ? 0 : 1;
    if (qxui::Window* top = host ? host->ListOwnerWindow() : nullptr) top->SetTopMost(settings && settings->TopMost);
  });
  OnCommand(kCmdListToggleMenu, [this] {
    // MenuShown is only read here to pick the opposite command; the handler does not change it.
    if (worker) worker->Post(settings && settings->MenuShown ? kCmdMenuHide : kCmdMenuShow);
  });
  OnCommand(kCmdListToolTips, [this] {
    if (settings) settings->ListToolTips = settings->ListToolTips ? 0 : 1;
  });
  OnCommand(kCmdListNewFolder, [this] { NewFolder(); });
  OnCommand(kCmdListSort, [this] {
    {
      // Sorting and saving share one lock, so no other holder of listMutex can change the order
      // between the two.
      qx::MutexLock lock(listMutex);
      model->Sort(Mouse().shiftHeld.load(std::memory_order_relaxed) != 0);
      model->SaveInfoFile();
    }
    Invalidate();
  });
  OnCommand(kCmdListPaste, [this] {
    int32_t mode = 0;
    {
      // The mode is copied out under the lock and the command posted after it. Mode 1, set by the
      // cut command below, pastes as a move; other modes paste as a copy.
      qx::MutexLock lock(listMutex);
      if (Clipboard().entries.empty()) return;
      mode = Clipboard().mode;
    }
    if (worker) worker->Post(mode == 1 ? kCmdPasteMove : kCmdPasteCopy);
  });
  OnCommand(kCmdListAddFiles, [this] { AddFiles(); });
  OnCommand(kCmdListOpenFolder, [this] { OpenShownFolder(); });
  OnCommand(kCmdListFullScreen, [this] {
    if (worker) worker->Post(settings && settings->FullScreen ? kCmdFullScreenOff : kCmdFullScreenOn);
  });
  OnCommand(kCmdListRefresh, [this] {
    // PostAndWait uses worker without a check of its own, so the test belongs here.
    if (worker) PostAndWait(std::make_unique<WorkerCommand>(kCmdNetwork));
  });
  OnCommand(kCmdListThumbnailHere, [this] { ThumbnailHere(); });
  OnCommand(kCmdListSuspend, [this] {
    // The worker receives the hovered index, not a copy of the item, so it must look the entry up
    // itself.
    if (worker) worker->PostInt(kCmdListSuspendCode, Mouse().hover.load(std::memory_order_relaxed));
  });
  OnCommand(kCmdListCloseItem, [this] {
    if (worker) worker->Post(kCmdClose);
  });
  OnCommand(kCmdListFileInfo, [this] {
    // HoveredItem returns a copy, which lets the modal dialog run without the list lock and keeps
    // the data alive if the list is reloaded meanwhile.
    if (std::unique_ptr<CLibItem> item = HoveredItem()) ShowFileInfo(this, *item);
  });
  OnCommand(kCmdListRenameFile, [this] { Rename("ファイル名の変更"); });
  OnCommand(kCmdListRenameFolder, [this] { Rename("フォルダ名の変更"); });
  OnCommand(kCmdListSelect, [this] {
    Selection().ToggleSelection(Mouse().hover.load(std::memory_order_relaxed));
    Invalidate();
  });
  OnCommand(kCmdListSelectRange, [this] {
    Selection().SelectRange(Mouse().hover.load(std::memory_order_relaxed));
    Invalidate();
  });
  OnCommand(kCmdListCut, [this] {
    Clipboard().CutOrCopy(1);
    Invalidate();
  });
  OnCommand(kCmdListCopy, [this] {
    Clipboard().CutOrCopy(2);
    Invalidate();
  });
  OnCommand(kCmdListDelete, [this] { Delete(); });
  OnCommand(kCmdListOutput, [this] { Output(); });
  OnCommand(kCmdListChangeThumbnail, [this] { ChangeThumbnail(); });
  OnCommand(kCmdListMakeLink, [this] { MakeLinkFile(); });
  OnCommand(kCmdListOpenDefault, [this] { OpenWithDefault(); });
  OnCommand(kCmdListServerInfo, [this] { ShowServerInfo(); });
  OnCommand(kCmdListWake, [this] {
    std::unique_ptr<CLibItem> item = HoveredItem();
    if (!item) return;
    // A wake-up needs a stored hardware address; an item without a server entry, or with address
    // 0, gets the message and nothing is posted.
    if (!item->serverEntry || item->serverEntry->MacAddress == 0) {
      qxui::MessageBox(kNeedServerInfoMessage, qxui::kMbOk | qxui::kMbIconWarning);
      return;
    }
    if (worker) worker->PostItem(kCmdWakePeerCode, std::move(item));
  });
  OnCommand(kCmdListSleep, [this] {
    std::unique_ptr<CLibItem> item = HoveredItem();
    if (!item) return;
    const std::string name = item->GetDisplayName();
    // A version of 0 ends the command with a message before the question is asked.
    if (PeerVersionOf(*item) == 0) {
      qxui::MessageBox(FormatText(kOldPeerMessage, name), qxui::kMbOk | qxui::kMbIconWarning);
      return;
    }
    if (qxui::MessageBox(FormatText(kSleepPeerQuestion, name), qxui::kMbYesNo | qxui::kMbIconQuestion) != qxui::kIdYes)
      return;
    if (worker) worker->PostItem(kCmdSleepPeerCode, std::move(item));
  });
  // The conversions run on the worker; the selection goes with the command.
  OnCommand(kCmdListConvert, [this] {
    // The copies are taken before the selection is cleared; the other way round ActedItems would
    // find it empty and fall back to the hovered entry.
    WorkerItemList items = ActedItems();
    {
      qx::MutexLock lock(listMutex);
      Selection().Clear();
    }
    if (worker && !items.empty()) worker->PostItems(kCmdMakeVersions, std::move(items));
    Invalidate();
  });
  OnCommand(kCmdListRepair, [this] {
    WorkerItemList items;
    // Repair takes the hovered entry alone, even when others are selected, yet the selection is
    // cleared as well.
    if (std::unique_ptr<CLibItem> item = HoveredItem()) items.push_back(std::move(item));
    {
      qx::MutexLock lock(listMutex);
      Selection().Clear();
    }
    if (worker && !items.empty()) worker->PostItems(kCmdMakeRepaired, std::move(items));
    Invalidate();
  });
  OnCommand(kCmdListSplit, [this] {
    if (worker) worker->PostInt(kCmdSplitEntry, Mouse().hover.load(std::memory_order_relaxed));
  });
}

std::unique_ptr<qxui::MenuItem> CWndList::ContextMenu() {
  // No popup while an entry is being opened, while the busy overlay is up or while the list sits
  // in the file selector; ShowContextMenu then shows nothing.
  if (opening.load(std::memory_order_relaxed) || Overlay().busy.load(std::memory_order_relaxed) ||
      selectorOpen.load(std::memory_order_relaxed))
    return nullptr;
  // The hovered place supplies the first part of the state. The four flags below come from the
  // settings and keep their ContextMenuState values when there are none.
  ListMenuState state = ContextMenuState(Mouse().hover.load(std::memory_order_relaxed));
  if (settings) {
    state.topMost = settings->TopMost != 0;
    state.toolTips = settings->ListToolTips != 0;
    state.menuShown = settings->MenuShown != 0;
    state.fullScreen = settings->FullScreen != 0;
  }
  // Kept in the member, not in a local, because the update handler set up in RegisterCommands
  // reads the items from it.
  menu_ = DecideListMenu(state);
  auto popup = std::make_unique<qxui::MenuItem>();
  popup->id = qxui::kMenuPopup;
  for (const ListMenuItem& item : menu_.items) {
    qxui::MenuItem m;
    m.id = item.id;
    m.text = item.text;
    m.checked = item.checked ? 1 : 0;
    // The conversions and the peers' services are not handled here yet.
    m.enabled = !item.IsSeparator() && item.enabled && HasCommand(item.id);
    popup->items.push_back(std::move(m));
  }
  return popup;
}

void CWndList::ShowContextMenu(int screenX, int screenY) {
  int chosen = 0;
  {
    // The menu is built and tracked under the list mutex; its command runs
    // once it has closed.
    qx::MutexLock lock(listMutex);
    std::unique_ptr<qxui::MenuItem> popup = ContextMenu();
    if (!popup) return;
    chosen = qxui::ShowPopupMenu(*popup, this, screenX, screenY);
  }
  // Handlers lock listMutex for themselves, open modal dialogs or wait for the worker, so they
  // must not run with the lock held. A result of 0 means that there is nothing to run.
  if (chosen > 0) HandleCommand(chosen);
}

void CWndList::OnRButtonUp(int x, int y, uint32_t flags) {
  (void)flags;
  // The popup is placed in screen coordinates, while the mouse message brings client ones.
  const qxui::Point p = ClientToScreen(qxui::Point{x, y});
  ShowContextMenu(p.x, p.y);
}

void CWndList::OnGestureTwoFingerTap(qxui::Point centre) {
  // The menu and its commands act on hover, so the tap has to set it itself instead of relying on
  // an earlier mouse move.
  Mouse().hover.store(Grid().HitTest(centre.x, centre.y), std::memory_order_relaxed);
  tapPoint_ = centre;
  // The menu is opened from OnTimer about a millisecond later, which lets this gesture handler
  // return before the popup starts tracking.
  SetTimer(kTapMenuTimer, 1);
}

// ---- helpers -------------------------------------------------------------------------

std::unique_ptr<CLibItem> CWndList::HoveredItem(std::string* entryName) {
  // Returns the caller's own copy of the hovered item, or null when hover is one of the negative
  // hit codes, lies past the end, or names an entry without an item. Index, check and copy happen
  // under one lock, so a reload cannot come between them.
  qx::MutexLock lock(listMutex);
  const int32_t index = Mouse().hover.load(std::memory_order_relaxed);
  if (index < 0 || index >= model->Count() || !model->entries[size_t(index)]->item) return nullptr;
  auto item = std::make_unique<CLibItem>();
  item->CopyFrom(*model->entries[size_t(index)]->item);
  if (entryName) *entryName = model->GetEntryName(index);
  return item;
}

// Gives copies of the items a command applies to: the selected ones, or the hovered one when
// nothing is selected. The result is empty when none of the indices is usable, and callers test
// for that before posting.
WorkerItemList CWndList::ActedItems() {
  qx::MutexLock lock(listMutex);
  // A copy of the indices: the hovered one is added to this copy, so the real selection stays
  // empty.
  std::vector<int32_t> indices = Selection().indices;
  if (indices.empty()) indices.push_back(Mouse().hover.load(std::memory_order_relaxed));
  WorkerItemList items;
  for (int32_t i : indices) {
    // A stale index or an entry without an item is passed over, so the result can be shorter than
    // the selection.
    if (i < 0 || i >= model->Count() || !model->entries[size_t(i)]->item) continue;
    auto item = std::make_unique<CLibItem>();
    item->CopyFrom(*model->entries[size_t(i)]->item);
    items.push_back(std::move(item));
  }
  return items;
}

void CWndList::ReloadNow() {
  {
    // The reload can change the number of entries, so the grid is laid out again before the lock
    // is let go and a paint can see the new list.
    qx::MutexLock lock(listMutex);
    model->Reload();
    Grid().LayoutNow();
  }
  Invalidate();
}

// ---- folders and names ---------------------------------------------------------------

void CWndList::NewFolder() {
  CDlgAdrInput dialog(this);
  dialog.caption = "フォルダの作成";
  dialog.label = "フォルダ名";
  dialog.input.clear();
  if (dialog.DoModal() != qxui::kIdOk) return;
  // The name is one component of the shown folder; anything else makes
  // nothing, as a folder that cannot be made.
  if (IsPlainName(dialog.input)) {
    CLibItem parent;
    {
      // The shown folder is copied under the lock and the folder is made after it, so the disk
      // work does not hold up painting.
      qx::MutexLock lock(listMutex);
      if (model->currentFolder) parent.CopyFrom(*model->currentFolder);
    }
    // Without a shown folder the copy stays empty and nothing is made.
    if (!parent.GetPath().empty()) {
      CLibItem child;
      child.InitChild(parent, dialog.input);
      child.CreateFolder();
    }
  }
  // Runs whether or not a folder was made, so the list shows what is really there.
  ReloadNow();
}

// Moves the hovered entry to a new name in the shown folder. The index and the old name are noted
// before the dialog opens, since both the hover and the list can change while it is up; the old
// name later tells whether the entry at that index is still the same one.
void CWndList::Rename(const char* caption) {
  const int32_t index = Mouse().hover.load(std::memory_order_relaxed);
  std::unique_ptr<CLibItem> old = HoveredItem();
  if (!old) return;
  CLibItem parent;
  std::string oldName;
  {
    qx::MutexLock lock(listMutex);
    if (model->currentFolder) parent.CopyFrom(*model->currentFolder);
    oldName = model->entries[size_t(index)]->name;
  }
  CDlgAdrInput dialog(this);
  dialog.caption = caption;
  dialog.label = "新しい名前";
  dialog.input = OwnName(*old);
  if (dialog.DoModal() != qxui::kIdOk) return;
  // A name that is not one component of the shown folder would move the
  // entry out of it: refused like a name that is taken.
  bool moved = false;
  if (IsPlainName(dialog.input) && !parent.GetPath().empty()) {
    CLibItem target;
    target.InitChild(parent, dialog.input);
    // MoveTo reports success with a value other than 0; 0 leads to the same message as a name that
    // was refused.
    moved = old->MoveTo(target) != 0;
  }
  if (!moved) {
    qxui::MessageBox(kRenameFailedMessage, qxui::kMbOk);
    return;
  }
  {
    qx::MutexLock lock(listMutex);
    // The entry keeps what it knew under its new name.
    if (index < model->Count() && model->entries[size_t(index)]->name == oldName)
      model->entries[size_t(index)]->name = dialog.input;
    // Saved before the reload, so the info file already carries the new name when the list is
    // rebuilt.
    model->SaveInfoFile();
    model->Reload();
    Grid().LayoutNow();
  }
  Invalidate();
}

// ---- delete --------------------------------------------------------------------------

void CWndList::Delete() {
  // Deletes the selected entries, or the hovered one when none is selected, after one question.
  // Open files and peer roots are refused. The lock is taken for short copies and let go before
  // each message box, which may stay up for long.
  const std::vector<std::string> open = host ? host->OpenFiles() : std::vector<std::string>();
  std::string playing;
  std::vector<int32_t> chosen;
  {
    qx::MutexLock lock(listMutex);
    playing = nowPlayingPath;
    chosen = Selection().indices;
  }
  // The file the player has open (or will reopen) stays.
  auto isOpen = [&](const CLibItem& item) {
    // A peer's item never counts as open here, because the paths compared below are local.
    if (!item.IsLocal()) return false;
    // Two paths are tested, the entry's own and the one GetPath gives, so a link is held back as
    // well when the movie it points to is open.
    for (const std::string& path : {item.localPath->path, item.GetPath()}) {
      if (path == playing) return true;
      if (std::find(open.begin(), open.end(), path) != open.end()) return true;
    }
    return false;
  };
  struct Target {
    std::unique_ptr<CLibItem> item;
    std::string name;
    bool peerRoot = false, folder = false;
  };
  auto targetAt = [this](int32_t i) {
    Target t;
    // Locks for one entry at a time and hands out copies; a bad index or an entry without an item
    // gives a Target whose item is null.
    qx::MutexLock lock(listMutex);
    if (i < 0 || i >= model->Count() || !model->entries[size_t(i)]->item) return t;
    t.item = std::make_unique<CLibItem>();
    t.item->CopyFrom(*model->entries[size_t(i)]->item);
    t.name = model->GetEntryName(i);
    t.peerRoot = IsPeerRoot(i);
    t.folder = model->entries[size_t(i)]->isFolder != 0;
    return t;
  };
  if (chosen.empty()) {
    Target t = targetAt(Mouse().hover.load(std::memory_order_relaxed));
    if (!t.item) return;
    // A peer root is refused before any question is put.
    if (t.peerRoot) {
      qxui::MessageBox(FormatText(kCannotDeleteMessage, t.name), qxui::kMbOk);
      return;
    }
    const char* question = t.folder ? kDeleteFolderQuestion : kDeleteFileQuestion;
    if (qxui::MessageBox(FormatText(question, t.name), qxui::kMbYesNo) != qxui::kIdYes) return;
    // For a file the open test comes first, so an open file never reaches Delete; a Delete that
    // returns 0 shares the same message.
    if (t.folder) {
      if (host) host->DeleteTree(*t.item);
    } else if (isOpen(*t.item) || t.item->Delete() == 0) {
      qxui::MessageBox(kDeleteOpenFileMessage, qxui::kMbOk);
    }
  } else {
    // The number asked about is the size of the selection, so with three indices the text shows 3,
    // even if an entry among them is later skipped.
    if (qxui::MessageBox(FormatCount(kDeleteSelectionQuestion, int32_t(chosen.size())), qxui::kMbYesNo) != qxui::kIdYes)
      return;
    // Collected first: a deletion does not move the entries still to come.
    std::vector<Target> targets;
    for (int32_t i : chosen) targets.push_back(targetAt(i));
    for (Target& t : targets) {
      // An index that no longer led to an item is skipped without a message; the others go on
      // after a failure.
      if (!t.item) continue;
      if (t.peerRoot) {
        qxui::MessageBox(FormatText(kCannotDeleteMessage, t.name), qxui::kMbOk);
      } else if (t.folder) {
        if (host) host->DeleteTree(*t.item);
      } else if (isOpen(*t.item) || t.item->Delete() == 0) {
        qxui::MessageBox(FormatText(kDeleteItemFailedMessage, t.item->GetFileName()), qxui::kMbOk);
      }
    }
    // The indices would point at other entries once the list is reloaded. The lock ends with this
    // block, before ReloadNow takes it again.
    qx::MutexLock lock(listMutex);
    Selection().Clear();
  }
  ReloadNow();
}

// ---- output and adding ---------------------------------------------------------------

void CWndList::Output() {
  // The folder is asked for first, so a cancelled dialog leaves the selection as it was.
  const std::string folder = qxui::ChooseFolder(kOutputFolderTitle);
  if (folder.empty()) return;
  // Copied before the selection is cleared, as in the conversions.
  WorkerItemList items = ActedItems();
  {
    qx::MutexLock lock(listMutex);
    // Stored before the command is posted, so the new folder is in place when the worker starts on
    // it.
    outputFolder = folder;
    Selection().Clear();
  }
  if (worker && !items.empty()) worker->PostItems(kCmdExportItems, std::move(items));
  Invalidate();
}

void CWndList::AddFiles() {
  // 0 means that the user cancelled the choice between copy, move and link; no file dialog opens
  // then.
  const int32_t code = ChooseAddCode();
  if (!code) return;
  const std::vector<std::string> paths = qxui::ChooseOpenFiles(std::string(), kAddFilesFilter);
  if (paths.empty() || !worker) return;
  WorkerItemList items;
  for (const std::string& path : paths) {
    items.push_back(std::make_unique<CLibItem>());
    items.back()->SetPath(path);
  }
  worker->PostItems(code, std::move(items));
}

// ---- thumbnails and link files -------------------------------------------------------

void CWndList::ThumbnailHere() {
  {
    qx::MutexLock lock(listMutex);
    const int32_t index = Mouse().hover.load(std::memory_order_relaxed);
    // Header, knob and empty space have negative hover values, so the command does nothing there.
    if (index < 0 || index >= model->Count()) return;
    CLibEntry& e = *model->entries[size_t(index)];
    // The next thumbnail (code 800) is taken at the stop position.
    e.thumbTime = int32_t(stopPosition * 1000);
    // The old size and picture go together with the old time, and the info file is saved before
    // the reload, so the rebuild starts from the new position.
    e.thumbWidth = e.thumbHeight = -1;
    e.thumbnail.reset();
    model->SaveInfoFile();
    model->Reload();
    Grid().LayoutNow();
  }
  Invalidate();
}

void CWndList::ChangeThumbnail() {
  // Taken before the file dialog opens, as the hover can change while it is up. The range is
  // tested again under the lock below, because the list may have become shorter.
  const int32_t index = Mouse().hover.load(std::memory_order_relaxed);
  const std::string path = qxui::ChooseOpenFile(std::string(), kThumbnailFilter);
  if (path.empty()) return;
  DecodedPicture picture;
  if (DecodePicture(path, &picture) != 1 || picture.width <= 0 || picture.height <= 0) return;
  // Transparent pixels are laid over the list's background.
  uint8_t* p = picture.pixels.get();
  for (size_t i = 0; i < size_t(picture.width) * size_t(picture.height); ++i, p += 4) {
    const int a = p[3];
    if (a == 255) continue;
    // Each colour is mixed by alpha and both parts are cut to whole numbers. Alpha 128 gives k of
    // about 0.502: a blue of 200 becomes 100, the background's 0xC0 (192) adds 95, and the result
    // is 195. Alpha 0 leaves the plain background.
    const double k = a / 255.0;
    for (int c = 0; c < 3; ++c)  // bytes B, G, R
      p[c] = uint8_t(int(p[c] * k) + int(kThumbBackground[2 - c] * (1 - k)));
    // The pixel now contains the background, so it is made opaque; otherwise it would be blended
    // again when drawn.
    p[3] = 255;
  }
  {
    qx::MutexLock lock(listMutex);
    if (index < 0 || index >= model->Count()) return;
    CLibEntry& e = *model->entries[size_t(index)];
    // The old picture and its size are dropped before SetEntryThumbnail puts in the new one. There
    // is no reload here, so a repaint is enough to show it.
    e.thumbnail.reset();
    e.thumbWidth = e.thumbHeight = 0;
    model->SetEntryThumbnail(index, picture.pixels.get(), picture.width, picture.height);
    model->SaveInfoFile();
  }
  Invalidate();
}

void CWndList::ShowServerInfo() {
  std::unique_ptr<CLibItem> item = HoveredItem();
  if (!item) return;
  // snprintf cuts longer text at 511 bytes and still ends it with a zero, so a long name shortens
  // the message but cannot overrun the buffer.
  char text[512];
  const std::string name = item->GetDisplayName(), address = item->GetAddressText();
  // The protocol version is added just for items that have no server entry.
  if (item->serverEntry)
    std::snprintf(text, sizeof text, "公開名: %s\nIPアドレス: %s", name.c_str(), address.c_str());
  else
    std::snprintf(text, sizeof text, "公開名: %s\nIPアドレス: %s\nプロトコル: %d", name.c_str(), address.c_str(),
                  PeerVersionOf(*item));
  qxui::MessageBox(text, qxui::kMbOk | qxui::kMbIconInformation);
}

void CWndList::MakeLinkFile() {
  std::unique_ptr<CLibItem> item = HoveredItem();
  if (!item) return;
  if (item->IsLocal()) {
    item->localPath->CreateLinkFile();
  } else if (CLibClient* client = ProcessLibClient()) {
    // A peer's file is linked by the peer, beside the file.
    const std::vector<uint8_t> path = EncodeWirePath(GetRemotePathPart(item->libraryPath));
    // The reply is received but not examined; the reload below shows whether a link file has
    // appeared.
    CLibClient::Reply reply;
    client->Request(item->peer, ReqMakeLink, 0, &path, &reply, 0);
  }
  {
    qx::MutexLock lock(listMutex);
    model->SaveInfoFile();
    model->Reload();
    Grid().LayoutNow();
  }
  Invalidate();
}

// ---- the desktop ---------------------------------------------------------------------

void CWndList::OpenShownFolder() {
  // Just the path is fetched under the lock, so starting the external program does not block the
  // list. An empty path gives the same warning as a failed start.
  std::string path;
  {
    qx::MutexLock lock(listMutex);
    if (model->currentFolder) path = ShellPathOf(*model->currentFolder);
  }
  if (path.empty() || !qxui::OpenUrl(qxui::FileUrlOf(path))) Warn(kExplorerFailedMessage);
}

void CWndList::OpenWithDefault() {
  std::unique_ptr<CLibItem> item = HoveredItem();
  if (!item) return;
  const std::string path = ShellPathOf(*item);
  if (path.empty() || !qxui::OpenUrl(qxui::FileUrlOf(path))) Warn(kDefaultProgramFailedMessage);
}

// ---- file information ----------------------------------------------------------------

void CWndList::ShowFileInfo(qxui::Window* parent, const CLibItem& item) {
  // Opens the item in a source of its own, separate from the one that plays, and fills the
  // dialog's input from it. The source is closed on the failure path as well.
  CPlaybackSource source;
  if (source.OpenForInfo(&item) != 0) {
    source.Close();
    qxui::MessageBox(kNoFileInfoMessage, qxui::kMbOk);
    return;
  }
  CDlgFileInfo dialog(parent, CDlgFileInfo::Form::Player);
  qx::FileInfoInput& in = dialog.input;
  in.path = item.IsLocal() ? item.GetPath() : PeerPathForDisplay(item.libraryPath);
  in.duration = source.GetDuration();
  // These are plain pointers into the source, so it must stay open until DoModal has returned;
  // Close comes last for that reason.
  in.videoFormat = source.videoFormat.get();
  in.audioFormat = source.audioFormat.get();
  // The first match decides: a local file of the own format, then a source opened through the hub
  // in mode 1 with kind kSourceMf, then the rest. Just the middle case fills in codec, channels
  // and bits.
  if (source.isLocalQxv) {
    in.kind = kInfoKindQxv;
  } else if (source.mode == 1 && source.hub.lastSourceKind == kSourceMf) {
    in.kind = source.isWindowsMedia ? kInfoKindWindowsMedia : kInfoKindMedia;
    // The frame duration is in microseconds: 40000 gives 25 frames a second. A duration of 0 gives
    // a rate of 0 instead of a division by zero.
    in.frameRate = source.frameDurationUs > 0 ? 1e6 / source.frameDurationUs : 0;
    // A movie may lack a picture or a sound track; its format is then null and the fields stay 0.
    in.videoFourCC = source.videoFormat ? source.videoFormat->biCompression : 0;
    in.audioCodecCode = source.audioFormat ? source.audioFormat->wFormatTag : 0;
    in.audioChannels = source.audioFormat ? source.audioFormat->nChannels : 0;
    in.audioBits = source.audioFormat ? source.audioFormat->wBitsPerSample : 0;
  } else {
    in.kind = kInfoKindSystem;
    in.frameRate = source.frameDurationUs > 0 ? 1e6 / source.frameDurationUs : 0;
  }
  // For a local link, in.path above holds the target, while this is the link file itself.
  if (item.isLink) dialog.linkPath = item.IsLocal() ? item.localPath->path : PeerPathForDisplay(item.libraryPath);
  dialog.DoModal();
  source.Close();
}

}  // namespace qx::player
