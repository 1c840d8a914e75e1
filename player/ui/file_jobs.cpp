// The command worker's library file jobs (codes 500, 501, 503, 509, 806,
// 1300, 1301): the operations of LibraryFileOps on the list window, its busy
// overlay and the player's prompt dialogs.
#include "player/ui/file_jobs.h"

#include <variant>

#include "player/ui/capture/rec_audio_dialog.h"
#include "player/ui/library/list_window.h"
#include "player/ui/library/prompt_dialogs.h"
#include "player/ui/player_app.h"
#include "player/ui/view/player_view.h"
#include "ui/prompt.h"
#include "ui/ui_thread.h"

namespace qx::player {

// What the file operations need of the program: the list window's busy
// mode, folder model and mutex, the prompts, and the files the playback
// objects hold open.
class PlayerFileOpHost : public FileOpHost {
 public:
  explicit PlayerFileOpHost(CQXVPlayerWApp& app) : app_(app) {}

  // The list window is looked up anew on each call, here and in the methods below; without one the
  // call does nothing, and AbortRequested answers false.
  void EnterBusy(const std::string& message, bool starting) override {
    if (CWndList* list = app_.List()) list->EnterBusy(message, starting);
  }
  void LeaveBusy() override {
    if (CWndList* list = app_.List()) list->LeaveBusy();
  }
  void SetProgress(int32_t percent) override {
    // Relaxed order is enough because the number stands alone: no other data is published through
    // it.
    if (CWndList* list = app_.List()) list->Overlay().progress.store(percent, std::memory_order_relaxed);
  }
  bool AbortRequested() override {
    CWndList* list = app_.List();
    return list && list->Overlay().abortRequested.load(std::memory_order_relaxed) != 0;
  }
  void RequestAbort() override {
    if (CWndList* list = app_.List()) list->Overlay().abortRequested.store(1, std::memory_order_relaxed);
  }
  void Message(const std::string& text) override { qxui::MessageBox(text, qxui::kMbOk); }
  bool AskYesNo(const std::string& text) override {
    return qxui::MessageBox(text, qxui::kMbYesNo | qxui::kMbIconQuestion) == qxui::kIdYes;
  }
  // The dialogs live on the interface thread; the worker waits for them.
  int32_t AskOverwrite(const std::string& text) override {
    return qxui::CallOnUiResult<int32_t>(
        [&] {
          // The dialog's result code is returned as the answer, so its button ids have to agree
          // with the overwrite codes the file operations expect.
          CDlgButton4 dialog(app_.MainFrame());
          dialog.message = text;
          return int32_t(dialog.DoModal());
        },
        kOverwriteNo);
  }
  bool WarnWithTick(const std::string& text) override {
    return qxui::CallOnUiResult<bool>(
        [&] {
          CDlgButton2 dialog(app_.MainFrame());
          dialog.message = text;
          dialog.DoModal();
          // The answer is the state of the tick, whichever way the dialog was closed.
          return dialog.check != 0;
        },
        false);
  }
  // This and Folder hand out the application's own objects and take no lock; the folder model is
  // to be read under this mutex, as RunFileJob does.
  qx::Mutex& ListMutex() override { return app_.ListMutex(); }
  CLibFolder& Folder() override { return app_.Folder(); }
  void LayoutList() override {
    if (CWndList* list = app_.List()) list->Grid().LayoutNow();
  }
  void Invalidate() override {
    if (CWndList* list = app_.List()) list->Invalidate();
  }
  std::vector<std::string> OpenFiles() override { return app_.OpenFiles(); }
  void BlockCopied(double doneBytes) override {
    PlayerFileJobs& jobs = app_.FileJobs();
    // An empty std::function throws when called, so the hook is tested first.
    if (jobs.copyBlockHook) jobs.copyBlockHook(doneBytes);
  }

 private:
  CQXVPlayerWApp& app_;
};

PlayerFileJobs::PlayerFileJobs(CQXVPlayerWApp& app) : app_(app) {}

PlayerFileJobs::~PlayerFileJobs() = default;

// The host is made first because the operations hold a reference to it. Being declared before
// fileOps_ in the class, it is also destroyed after it.
LibraryFileOps& PlayerFileJobs::FileOps() {
  if (!fileOps_) {
    fileHost_ = std::make_unique<PlayerFileOpHost>(app_);
    fileOps_ = std::make_unique<LibraryFileOps>(*fileHost_);
  }
  return *fileOps_;
}

void CQXVPlayerWApp::DeleteTree(CLibItem& item) {
  FileJobs().FileOps().DeleteTree(item);
}

std::vector<std::string> CQXVPlayerWApp::OpenFiles() {
  // The playback object is the worker's: its item is open until it closes
  // (the library view closes it while it shows).
  std::vector<std::string> open;
  // The worker reads its playback object directly, without the mutex. The interface thread must
  // not touch that object and uses the copy of the path kept under openMutex_ instead. The
  // preview's path is added for both.
  const bool ui = qxui::IsUiThread();
  if (!ui && playback.item) open.push_back(playback.item->GetPath());
  qx::MutexLock lock(openMutex_);
  if (ui && !openPath_.empty()) open.push_back(openPath_);
  if (!previewPath_.empty()) open.push_back(previewPath_);
  return open;
}

qxui::Window* CQXVPlayerWApp::ListOwnerWindow() {
  return MainFrame();
}

// Returns a copy made under the lock, so the caller can use it after another thread has changed
// the path.
std::string CQXVPlayerWApp::OpenedPath() const {
  qx::MutexLock lock(openMutex_);
  return openPath_;
}

std::string CQXVPlayerWApp::OpenedItemPath() const {
  qx::MutexLock lock(openMutex_);
  return openItemPath_;
}

// Works in two stages: under the list mutex it copies what the job needs from the folder and
// clipboard, then it runs the operation on those copies with the mutex released. The interface can
// thus change the list during a long copy without pulling items from under the job.
void PlayerFileJobs::RunFileJob(WorkerCommand& c) {
  CWndList* list = app_.List();
  if (!list) return;
  LibraryFileOps& ops = FileOps();
  // The destination: the export folder (500) or the folder shown, and for
  // pastes and drags the entries whose per-file data goes along.
  auto destination = std::make_unique<CLibItem>();
  WorkerItemList items;
  std::vector<std::unique_ptr<CLibEntry>> entries;
  {
    qx::MutexLock lock(app_.ListMutex());
    CLibFolder& folder = app_.Folder();
    if (c.code == kCmdExportItems) {
      if (list->outputFolder.empty()) return;
      destination->SetPath(list->outputFolder);
    } else if (c.code == kCmdMoveIntoFolder) {
      const WorkerIndexPair* pair = std::get_if<WorkerIndexPair>(&c.argument);
      // A missing pair gives -1 for both and ends the job at the next test. A bad target alone
      // does not: with 5 entries, the pair 3 and 9 copies entry 3 but leaves the destination
      // unset, which the empty path test further down is there to catch.
      const int32_t from = pair ? (*pair)[0] : -1, into = pair ? (*pair)[1] : -1;
      if (from < 0 || from >= folder.Count() || !folder.entries[size_t(from)]->item) return;
      auto entry = std::make_unique<CLibEntry>();
      entry->Assign(*folder.entries[size_t(from)]);
      auto item = std::make_unique<CLibItem>();
      item->CopyFrom(*entry->item);
      items.push_back(std::move(item));
      entries.push_back(std::move(entry));
      if (into >= 0 && into < folder.Count() && folder.entries[size_t(into)]->item)
        destination->CopyFrom(*folder.entries[size_t(into)]->item);
    } else if (folder.currentFolder) {
      destination->CopyFrom(*folder.currentFolder);
    }
    if (c.code == kCmdPasteCopy || c.code == kCmdPasteMove) {
      // Item and entry are pushed together and incomplete ones skipped as a whole, so the same
      // index in both lists refers to the same file.
      for (const auto& e : list->Clipboard().entries) {
        if (!e || !e->item) continue;
        auto entry = std::make_unique<CLibEntry>();
        entry->Assign(*e);
        auto item = std::make_unique<CLibItem>();
        item->CopyFrom(*e->item);
        items.push_back(std::move(item));
        entries.push_back(std::move(entry));
      }
    }
  }
  // Items that came with the command are moved out of it and now belong to this job. They go after
  // the copied ones, which keeps the earlier indexes paired with their entries.
  if (WorkerItemList* given = std::get_if<WorkerItemList>(&c.argument))
    for (auto& item : *given)
      if (item) items.push_back(std::move(item));
  // These pointers borrow from items and entries, which must not be changed or released until the
  // operation has returned.
  std::vector<CLibItem*> raw;
  for (auto& item : items) raw.push_back(item.get());
  std::vector<CLibEntry*> rawEntries;
  for (auto& e : entries) rawEntries.push_back(e.get());
  // No destination means no job; this also leaves before the clipboard is cleared.
  if (destination->GetPath().empty()) return;
  const std::string title = ops.Prepare(c.code, raw, destination.get());
  switch (c.code) {
    case kCmdExportItems:
    // Exports and added files have no per-file data to carry, hence the empty entry list; pastes
    // pass theirs.
    case kCmdAddByCopy: ops.CopyItems(title, raw, *destination, {}, 0); break;
    case kCmdPasteCopy: ops.CopyItems(title, raw, *destination, rawEntries, 0); break;
    case kCmdPasteMove:
    case kCmdMoveIntoFolder:
      list->SetListCursor(ListCursor::Wait);
      ops.MoveItems(title, raw, *destination, rawEntries, 0);
      list->SetListCursor(ListCursor::Arrow);
      break;
    case kCmdAddByMove: ops.MoveFilesInto(raw, *destination); break;
    case kCmdAddAsLink: ops.LinkFilesInto(raw, *destination); break;
    default: break;
  }
  // The clipboard is cleared after a copying paste as well as a moving one, whatever the
  // operation's outcome. The mutex is taken again because it was released before the operation.
  if (c.code == kCmdPasteCopy || c.code == kCmdPasteMove) {
    qx::MutexLock lock(app_.ListMutex());
    list->Clipboard().ClearClipboard();
  }
  list->Invalidate();
}

void PlayerFileJobs::RecordAudio() {
  if (!app_.List()) return;
  RecordingSettings settings;
  std::string root;
  // The interface thread writes these settings, so they are copied there. The lambda fills locals
  // by reference, and the test of root below relies on it having finished.
  app_.OnUi([this, &settings, &root] {
    settings = recording;
    root = app_.store.player.LibraryPath;
  });
  if (root.empty()) return;
  // Called for its side effect: it makes fileHost_, which is null until the first use and is
  // dereferenced on the next line.
  FileOps();
  RecordAudioJob(*fileHost_, settings, root, recordingCapture ? recordingCapture() : AudioCaptureRecording());
}

}  // namespace qx::player
