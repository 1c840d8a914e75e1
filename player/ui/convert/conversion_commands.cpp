// The command worker's conversions (codes 804, 805, 807): LibraryConversions
// on the list window's busy overlay, the program's job slot and a playback
// object of their own for each movie's facts.
#include "player/ui/convert/player_conversions.h"

#include <variant>

#include "player/sources/playback/playback_source.h"
#include "player/ui/library/list_window.h"
#include "player/ui/player_app.h"
#include "player/ui/view/player_view.h"

namespace qx::player {

// The list window is looked up anew on each call and may be absent; the busy display is then
// skipped while the conversion goes on.
class PlayerConversionHost : public ConversionHost {
 public:
  explicit PlayerConversionHost(CQXVPlayerWApp& app) : app_(app) {}

  void EnterBusy(const std::string& message, bool starting) override {
    if (CWndList* list = app_.List()) list->EnterBusy(message, starting);
  }
  // The folder was reloaded after the last file.
  void LeaveBusy() override {
    if (CWndList* list = app_.List()) list->LeaveBusy(false);
  }
  void SetProgress(int32_t percent) override {
    if (CWndList* list = app_.List()) list->Overlay().progress.store(percent, std::memory_order_relaxed);
  }
  // Without a list window there is no one to ask for an abort, so the answer is false. The flag
  // guards no other data, which is why relaxed order is enough.
  bool AbortRequested() override {
    CWndList* list = app_.List();
    return list && list->Overlay().abortRequested.load(std::memory_order_relaxed) != 0;
  }
  void ReloadFolder() override { app_.ReloadLibrary(); }
  MovieFacts ProbeMovie(const CLibItem& item) override {
    MovieFacts facts;
    CPlaybackSource source;
    // A movie that does not open returns the facts at their defaults, with opened never set here.
    // Otherwise all facts are read before Close, and the repair mark counts only for a local QXV
    // file.
    if (source.OpenForInfo(&item) != 0) return facts;
    facts.opened = true;
    facts.localQxv = source.isLocalQxv != 0;
    facts.repairMark = source.isLocalQxv != 0 && source.reader.repairMark != 0;
    facts.microsecondsPerFrame = source.frameDurationUs;
    facts.duration = source.GetDuration();
    source.Close();
    return facts;
  }

 private:
  CQXVPlayerWApp& app_;
};

PlayerConversions::PlayerConversions(CQXVPlayerWApp& app) : app_(app) {}

PlayerConversions::~PlayerConversions() = default;

// Built on first use, host first because the conversions are given a reference to it. The check
// takes no lock, so calls must not overlap.
LibraryConversions& PlayerConversions::Jobs() {
  if (!conversions_) {
    convertHost_ = std::make_unique<PlayerConversionHost>(app_);
    conversions_ = std::make_unique<LibraryConversions>(*convertHost_, app_.FileJobs().FileOps().state);
  }
  return *conversions_;
}

// The path is returned as a string of its own, usable after the list mutex is released. An empty
// result means no folder is shown, and the callers then do nothing.
std::string PlayerConversions::ShownFolderPath() const {
  qx::MutexLock lock(app_.ListMutex());
  return app_.Folder().currentFolder ? app_.Folder().currentFolder->GetPath() : std::string();
}

// The settings are copied on the interface thread, so changes made there during a long conversion
// do not reach it. Only the pointers are copied into the vector; the items stay the caller's and
// must outlive the call.
void PlayerConversions::MakeVersions(int32_t format, const std::string& title, CLibItem* const* items, int32_t count) {
  const std::string folder = ShownFolderPath();
  if (folder.empty() || !items || count <= 0) return;
  PlayerSettings settings;
  app_.OnUi([&] { settings = app_.store.player; });
  Jobs().MakeVersions(format, title, std::vector<CLibItem*>(items, items + count), folder, settings);
}

// The format comes from the setting, not from the title given. Any setting other than
// kReencodeQxvDct is taken as kReencodeQxvDctPlus.
void PlayerConversions::MakeQxvVersions(const std::string& title, CLibItem* const* items, int32_t count) {
  int32_t format = kReencodeQxvDctPlus;
  app_.OnUi(
      [&] { format = app_.store.player.ConvertFormat == kReencodeQxvDct ? kReencodeQxvDct : kReencodeQxvDctPlus; });
  MakeVersions(format, title, items, count);
}

void PlayerConversions::MakeWmvVersions(CLibItem* const* items, int32_t count) {
  MakeVersions(kReencodeWmv, kTitleWmv, items, count);
}

void PlayerConversions::MakeMp4Versions(CLibItem* const* items, int32_t count) {
  MakeVersions(kReencodeMp4, kTitleMp4, items, count);
}

void PlayerConversions::MakeRepairedVersion(CLibItem* const* items) {
  const std::string folder = ShownFolderPath();
  if (folder.empty() || !items || !items[0]) return;
  Jobs().MakeRepairedVersion(*items[0], folder);
}

// The entry, folder and QXV flag are copied under one hold of the list mutex, so they belong to
// the same state of the list, and the split runs without the lock. An index out of range, or an
// entry without an item, leaves the copied item at its default.
void PlayerConversions::SplitEntry(int32_t index, double seconds) {
  CWndList* list = app_.List();
  if (!list) return;
  CLibItem item;
  std::string folder;
  bool qxv = false;
  {
    qx::MutexLock lock(app_.ListMutex());
    CLibFolder& shown = app_.Folder();
    if (index >= 0 && index < shown.Count() && shown.entries[size_t(index)]->item)
      item.CopyFrom(*shown.entries[size_t(index)]->item);
    if (shown.currentFolder) folder = shown.currentFolder->GetPath();
    qxv = list->nowPlayingLocalQxv != 0;
  }
  if (folder.empty()) return;
  Jobs().SplitEntry(item, seconds, qxv, folder);
}

// The items are moved out of the command and owned here until the function returns, which keeps
// the raw pointers valid throughout. Null items are dropped, so a list of a, null, b yields two
// pointers. A command carrying another kind of argument yields none.
void PlayerConversions::RunConversion(WorkerCommand& c) {
  CWndList* list = app_.List();
  if (!list) return;
  WorkerItemList items;
  if (WorkerItemList* given = std::get_if<WorkerItemList>(&c.argument))
    for (auto& item : *given)
      if (item) items.push_back(std::move(item));
  std::vector<CLibItem*> raw;
  for (auto& item : items) raw.push_back(item.get());
  switch (c.code) {
    case kCmdMakeVersions: {
      if (raw.empty()) return;
      app_.FileJobs().FileOps().Prepare(c.code, raw, nullptr);
      int32_t format = 0;
      app_.OnUi([&] { format = app_.store.player.ConvertFormat; });
      const int32_t count = int32_t(raw.size());
      switch (format) {
        case kReencodeQxvDctPlus: MakeQxvVersions(kTitleQxvDctPlus, raw.data(), count); break;
        case kReencodeQxvDct: MakeQxvVersions(kTitleQxvDct, raw.data(), count); break;
        case kReencodeWmv: MakeWmvVersions(raw.data(), count); break;
        case kReencodeMp4: MakeMp4Versions(raw.data(), count); break;
        // An unknown format converts nothing, although the job was already prepared.
        default: break;
      }
      break;
    }
    case kCmdSplitEntry: {
      double position = -1;
      {
        qx::MutexLock lock(app_.ListMutex());
        // Copied in its own block so that the mutex is released before SplitEntry locks it again.
        position = list->stopPosition;
      }
      // A command without an integer gives -1, which SplitEntry's range check rejects as an index.
      SplitEntry(c.IntArgument(-1), position);
      break;
    }
    case kCmdMakeRepaired:
      if (raw.empty()) return;
      // Only the first movie is repaired, so the list is cut before Prepare sees it. The empty
      // case has already returned; otherwise this would add a null pointer.
      raw.resize(1);
      app_.FileJobs().FileOps().Prepare(c.code, raw, nullptr);
      MakeRepairedVersion(raw.data());
      break;
    default: break;
  }
}

}  // namespace qx::player
