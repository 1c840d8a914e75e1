/*
 * Connects the player's menu commands to the application: each command gets a handler here, and
 * nearly all get an update routine that decides when the item is enabled. The handlers run on the
 * interface thread. They ask what has to be asked in a dialog, then either change the
 * application's settings directly or post records to the command worker, which opens, closes and
 * files movies in posting order. So a handler returns before its posted work is done, and the
 * order of its posts is the order of the work. Closing the document ends that worker.
 */
#include "player/ui/player_doc.h"

#include "player/ui/capture/rec_audio_dialog.h"
#include "player/ui/capture/stream_dialogs.h"
#include "player/ui/library/list_window.h"
#include "player/ui/library/prompt_dialogs.h"
#include "player/ui/player_app.h"
#include "player/ui/view/player_view.h"
#include "ui/prompt.h"

namespace qx::player {

namespace {

// The update routines' common condition. It is false as long as there is no application object, so
// a menu update at such a time just greys the items.
bool Enabled() {
  const CQXVPlayerWApp* app = ThePlayerApp();
  return app && app->commandsEnabled.load() != 0;
}

// A shown stream counts as open although it is no current item, so Close stays available for it.
bool ItemOpen() {
  const CQXVPlayerWApp* app = ThePlayerApp();
  const CQXVPlayerWView* view = app ? app->View() : nullptr;
  return view && (view->HasCurrentItem() || view->streamMode.load());
}

// 32784: an item is open in the play screen and lies outside the library.
bool CanAddToLibrary() {
  CQXVPlayerWApp* app = ThePlayerApp();
  CQXVPlayerWView* view = app ? app->View() : nullptr;
  if (!view || !view->HasCurrentItem() || view->libraryViewShown.load()) return false;
  CWndList* list = app->List();
  if (!list) return true;
  const std::string path = app->OpenedPath();
  // The worker steps through the same folder model, so the root may only be looked at under the
  // list mutex.
  qx::MutexLock lock(list->listMutex);
  if (!list->Navigation().Root() || path.empty()) return true;
  CLibItem item;
  item.SetPath(path);
  // With the root /lib, /lib/a.qxv lies under it and greys the command, while /tmp/a.qxv enables
  // it. Without a root or a path there is nothing to compare, and the early return above leaves it
  // enabled.
  return !item.IsUnder(*list->Navigation().Root());
}

}  // namespace

CQXVPlayerWDoc::CQXVPlayerWDoc() {
  OnCommand(kCmdAddToLibrary, [this] { OnAddToLibrary(); });
  OnUpdate(kCmdAddToLibrary, [](qxui::CmdUI& ui) { ui.Enable(CanAddToLibrary() && Enabled()); });
  OnCommand(kCmdPlaybackDevice, [this] { OnPlaybackDevice(); });
  OnCommand(kCmdFileInfo, [] {
    // The open item, read by a playback object of the dialog's own (the
    // main one belongs to the worker); a link shows its own path too.
    CQXVPlayerWApp* app = ThePlayerApp();
    app->CloseFileSelector();
    // A stream being recorded: its recording.
    std::string path = app->Streams().StreamRecordingPath();
    if (path.empty()) path = app->OpenedItemPath();
    if (path.empty()) return;
    CLibItem item;
    item.SetPath(path);
    CWndList::ShowFileInfo(app->MainFrame(), item);
  });
  OnUpdate(kCmdFileInfo, [](qxui::CmdUI& ui) {
    const CQXVPlayerWApp* app = ThePlayerApp();
    const CQXVPlayerWView* view = app ? app->View() : nullptr;
    const bool recording = app && !app->Streams().StreamRecordingPath().empty();
    // The view is tested again after the parentheses because a recording alone satisfies them, and
    // libraryViewShown is read next.
    ui.Enable((recording || (view && view->HasCurrentItem())) && view && !view->libraryViewShown.load() && Enabled());
  });
  OnCommand(kCmdPlayStream, [this] { OnPlayStream(); });
  OnUpdate(kCmdPlayStream, [](qxui::CmdUI& ui) { ui.Enable(Enabled()); });
  OnUpdate(kCmdPlaybackDevice, [](qxui::CmdUI& ui) { ui.Enable(Enabled()); });
  AddSettingsCommands();
  OnCommand(kCmdNetworkSettings, [] { ThePlayerApp()->OnNetworkSettings(); });
  OnUpdate(kCmdNetworkSettings, [](qxui::CmdUI& ui) {
    const CQXVPlayerWApp* app = ThePlayerApp();
    const CQXVPlayerWView* view = app ? app->View() : nullptr;
    ui.Enable(view && view->libraryViewShown.load() && Enabled());
  });
  OnCommand(kCmdRecordAudio, [this] { OnRecordAudio(); });
  OnUpdate(kCmdRecordAudio, [](qxui::CmdUI& ui) { ui.Enable(Enabled()); });
  OnCommand(kCmdFileOpen, [this] { OnFileOpen(); });
  OnUpdate(kCmdFileOpen, [](qxui::CmdUI& ui) { ui.Enable(Enabled()); });
  OnCommand(kCmdFileClose, [] {
    CQXVPlayerWApp* app = ThePlayerApp();
    app->ShowFullScreenMenu(0);
    app->worker.Post(kCmdClose);
  });
  OnUpdate(kCmdFileClose, [](qxui::CmdUI& ui) { ui.Enable(ItemOpen() && Enabled()); });
  // The audio output thread reads both flags at once.
  OnCommand(kCmdAutoVolume, [] {
    CQXVPlayerWApp* app = ThePlayerApp();
    app->ShowFullScreenMenu(0);
    // The stored setting flips first (any nonzero value becomes 0, 0 becomes 1) and the live copy
    // is then set from it. The two must stay equal: the menu's check mark shows the stored one,
    // the sound follows the live one.
    app->store.player.AutoVolume = app->store.player.AutoVolume ? 0 : 1;
    app->live.AutoVolume = app->store.player.AutoVolume;
  });
  OnCommand(kCmdPseudoStereo, [] {
    CQXVPlayerWApp* app = ThePlayerApp();
    app->ShowFullScreenMenu(0);
    app->store.player.PseudoStereoOn = app->store.player.PseudoStereoOn ? 0 : 1;
    app->live.PseudoStereoOn = app->store.player.PseudoStereoOn;
  });
  // No session player here: enabled with the flag.
  OnUpdate(kCmdAutoVolume, [](qxui::CmdUI& ui) {
    ui.Enable(Enabled());
    ui.SetCheck(ThePlayerApp() && ThePlayerApp()->store.player.AutoVolume ? 1 : 0);
  });
  OnUpdate(kCmdPseudoStereo, [](qxui::CmdUI& ui) {
    ui.Enable(Enabled());
    ui.SetCheck(ThePlayerApp() && ThePlayerApp()->store.player.PseudoStereoOn ? 1 : 0);
  });
}

// Defined here, where CDlgRecAudio is a complete type, as deleting the kept dialog requires.
CQXVPlayerWDoc::~CQXVPlayerWDoc() = default;

void CQXVPlayerWDoc::OnCloseDocument() {
  if (CQXVPlayerWApp* app = ThePlayerApp()) app->EndWorker();
}

void CQXVPlayerWDoc::OnFileOpen() {
  CQXVPlayerWApp* app = ThePlayerApp();
  app->ShowFullScreenMenu(0);
  // Links come back as they are; CLibItem::SetPath resolves them.
  // The chooser starts in the folder of the movie opened last.
  const std::string path = qxui::ChooseOpenFile(std::string(), kOpenFilter, app->movieFolder);
  // A cancelled chooser ends here with nothing posted, so the open movie is left alone.
  if (path.empty()) return;
  auto item = std::make_unique<CLibItem>();
  item->SetPath(path);
  // The three records rely on the queue's order: the old item is closed before the new one opens,
  // and playing starts last. The item belongs to the queue once it is posted.
  app->worker.Post(kCmdClose);
  app->worker.PostItem(kCmdOpen, std::move(item));
  app->worker.Post(kCmdPlayNew);
}

}  // namespace qx::player

namespace qx::player {

void CQXVPlayerWDoc::OnAddToLibrary() {
  CQXVPlayerWApp* app = ThePlayerApp();
  app->ShowFullScreenMenu(0);
  CDlgSelect dialog(app->MainFrame());
  if (dialog.DoModal() != qxui::kIdOk) return;
  app->CloseFileSelector();
  // The movie the play screen shows (the library view's now-playing path
  // may still name one opened before it).
  std::string path = app->OpenedPath();
  // Only when the worker reports no opened path does the list's now-playing path stand in, read
  // under the list mutex.
  if (CWndList* list = app->List(); list && path.empty()) {
    qx::MutexLock lock(list->listMutex);
    path = list->nowPlayingPath;
  }
  // Posted before the path is tested, so the library is shown even if there turns out to be
  // nothing to add.
  app->worker.Post(kCmdLibraryView);
  if (path.empty()) return;
  WorkerItemList items;
  items.push_back(std::make_unique<CLibItem>());
  items.back()->SetPath(path);
  const int32_t choice = CDlgSelect::Choice();
  // Choice 1 moves the file, 2 adds a link, and any other value copies, which leaves the source
  // file in place.
  app->worker.PostItems(choice == 1 ? kCmdAddByMove : choice == 2 ? kCmdAddAsLink : kCmdAddByCopy, std::move(items));
}

// The dialog works on copies of the device number, name and list. Number and name are written back
// together and only on OK, so cancelling changes nothing.
void CQXVPlayerWDoc::OnPlaybackDevice() {
  CQXVPlayerWApp* app = ThePlayerApp();
  CDlgSoundSel dialog(app->MainFrame());
  dialog.deviceNumber = app->sound.playbackDevice;
  dialog.deviceName = app->sound.playbackDeviceName;
  dialog.listDevices = app->sound.outputDevices;
  if (dialog.DoModal() != qxui::kIdOk) return;
  app->sound.playbackDevice = dialog.deviceNumber;
  app->sound.playbackDeviceName = dialog.deviceName;
}

}  // namespace qx::player

namespace qx::player {

void CQXVPlayerWDoc::OnRecordAudio() {
  CQXVPlayerWApp* app = ThePlayerApp();
  app->ShowFullScreenMenu(0);
  // Made at the first use and kept, so later calls show the same dialog object again.
  if (!recAudio_) recAudio_ = std::make_unique<CDlgRecAudio>(app->MainFrame());
  // The dialog is given the address of the application's own string, not a copy, so that string
  // must outlive the dialog's use of it.
  recAudio_->mixerProgram = &app->mixerPath;
  recAudio_->mixerPathFile = app->store.files.mixer;
  if (recAudio_->DoModal() != qxui::kIdOk) return;
  // Tested after the dialog, since a recording is filed in the library: with an empty LibraryPath
  // the message appears and no job is posted.
  if (app->store.player.LibraryPath.empty()) {
    qxui::MessageBox(kNoLibraryForRecordingMessage, qxui::kMbOk | qxui::kMbIconWarning);
    return;
  }
  // Must be set before the job is posted, because that record carries no data and the worker looks
  // for the recording's settings here.
  app->FileJobs().recording = recAudio_->result;
  app->CloseFileSelector();
  app->worker.Post(kCmdLibraryView);
  app->worker.PostInt(kCmdUpLevel, 0);
  app->worker.Post(kCmdRecordAudioJob);
}

}  // namespace qx::player
