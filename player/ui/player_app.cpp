/*
 * Starts and ends the player, carries out the commands queued for its worker thread, and serves
 * the view with devices, previews and library switching. Start-up loads the settings record,
 * copies it into the live values, creates the window and starts the worker last; closing lets the
 * worker finish before the session is recorded. Execute dispatches a command on the worker and
 * goes through OnUi for windows, dialogs and the settings record. The list mutex guards the
 * folder's entries, and openMutex_ guards the description of the open file that the seek preview
 * reads.
 */
#include "player/ui/player_app.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>

#include <sys/stat.h>

#include "common/ui/about_dlg.h"
#include "engine/media/qxv/movie_file.h"
#include "engine/pixel/band_pool.h"
#include "platform/known_folders.h"
#include "platform/time.h"
#include "player/core/rules/settings_dialogs.h"
#include "player/sources/playback/sound_ex.h"
#include "player/ui/app_view.h"
#include "player/ui/main_frame.h"
#include "player/ui/player_doc.h"
#include "player/ui/view/player_view.h"
#include "ui/graphics.h"
#include "ui/prompt.h"
#include "ui/resources.h"
#include "ui/screens.h"
#include "ui/ui_thread.h"

namespace qx::player {

// Brings a saved placement into a range the later arithmetic can use: a width of 0 becomes 160 and
// an X of 100000 becomes 65536. Negative positions down to -65536 survive, because a monitor left
// of or above the primary one has negative coordinates. Whether the place is on a monitor at all
// is tested separately, once the monitor table is filled.
void CheckWindowPlacement(PlayerSettings* s) {
  s->WindowWidth = std::clamp(s->WindowWidth, 160, 16384);
  s->WindowHeight = std::clamp(s->WindowHeight, 120, 16384);
  s->WindowX = std::clamp(s->WindowX, -65536, 65536);
  s->WindowY = std::clamp(s->WindowY, -65536, 65536);
}

namespace {

// The fields a folder entry keeps for its file, from the record into the
// values the playback threads read.
void TakePerFileSettings(const PlayerSettings& s, PlayerLiveSettings* live) {
  CopyVideoToLive(s, live);
  live->EqualiserOn = s.EqualiserOn;
  for (size_t i = 0; i < kEqualiserBands; ++i) live->EqualiserGains[i] = s.EqualiserGains[i];
  live->EqualiserBoost = s.EqualiserBoost;
  live->AutoVolume = s.AutoVolume;
  live->PseudoStereoOn = s.PseudoStereoOn;
  live->Volume = s.Volume;
  live->Mute = s.Mute;
}

}  // namespace

// Null when there is no application instance or when it is of another class, since the cast then
// fails.
CQXVPlayerWApp* ThePlayerApp() {
  return dynamic_cast<CQXVPlayerWApp*>(qxui::Application::Instance());
}

// The helpers receive a reference to an application that is still being constructed, so their
// constructors can keep it but must not rely on its later members. Members are initialised in the
// order the class declares them, not in the order written here, so clientHost_ has to be declared
// before sharing_, which dereferences it.
CQXVPlayerWApp::CQXVPlayerWApp()
    : Application(kPlayerTitle),
      fileJobs_(std::make_unique<PlayerFileJobs>(*this)),
      conversions_(std::make_unique<PlayerConversions>(*this)),
      streams_(std::make_unique<PlayerStreamHost>(*this)),
      clientHost_(NewAppClientHost(*this)),
      sharing_(std::make_unique<LibrarySharing>(store, *clientHost_)) {
  OnCommand(kCmdAppAbout, [this] { OnAppAbout(); });
}

CQXVPlayerWApp::~CQXVPlayerWApp() {
  // A test that never ran Finish: the worker still ends before the engines.
  commands.End([](qx::Thread& thread) { thread.Wait(qx::kInfinite); });
  // PrepareClose normally does both already; this covers an application destroyed without a
  // completed close.
  sharing_->client.Disconnect();
  sharing_->server.Stop();
  // The process-wide pointer is cleared only while it still names this object's client, so a
  // client registered by someone else in the meantime stays in place.
  if (ProcessLibClient() == &sharing_->client) SetProcessLibClient(nullptr);
}

// Null while no view is active or the active one is of another class. Execute drops its command in
// that case, and SeekTo returns without seeking.
CQXVPlayerWView* CQXVPlayerWApp::View() const {
  return dynamic_cast<CQXVPlayerWView*>(ActiveView());
}

CMainFrame* CQXVPlayerWApp::Frame() const {
  return dynamic_cast<CMainFrame*>(MainFrame());
}

// ---- start and stop -----------------------------------------------------------------

PlayerViewHost CQXVPlayerWApp::ViewHost() {
  // The host is made of pointers into this object and lambdas that capture it, so the application
  // must outlive the view that receives it.
  PlayerViewHost host;
  host.playback = &playback;
  host.worker = &worker;
  host.settings = &store.player;
  host.live = &live;
  host.sinkFactory = sound.sinkFactory;
  // One list for the device choice, the chosen device's id and the view's
  // CSoundEx, so that all three name the same devices.
  host.outputDevices =
      sound.outputDevices ? sound.outputDevices : std::function<std::vector<std::string>()>(&PlayerOutputDevices);
  // The chosen device by its index and name over the output list; the
  // default device while none is chosen.
  host.findSoundDevice = [this, list = host.outputDevices] {
    // The list function is called anew for each lookup, so the index and name are matched against
    // the devices present at that moment. It is captured by copy because host is a local that is
    // returned, and a reference into it would dangle.
    return sound.playbackDevice < 0 ? -1 : FindSoundDevice(sound.playbackDevice, sound.playbackDeviceName, list());
  };
  host.seekPreview = this;
  host.streamStopped = [this](const SavedStreamSound& saved) { Streams().OnStreamStopped(saved); };
  host.showFullScreenMenu = [this](int show) { ShowFullScreenMenu(show); };
  host.fullScreenMenuShown = [this] { return mainWindow.fullScreenMenu; };
  host.commandsEnabled = &commandsEnabled;
  host.listHost = this;
  return host;
}

void CQXVPlayerWApp::FillMonitorTable() {
  std::vector<MonitorRect> rects;
  for (const qxui::MonitorInfo& m : qxui::Monitors())
    rects.push_back(MonitorRect{m.rect.left, m.rect.top, m.rect.right, m.rect.bottom});
  mainWindow.monitors.Fill(rects.data(), static_cast<int32_t>(rects.size()), 0);
}

// The order carries dependencies: the settings are loaded before anything reads store.player, the
// template is set before OpenDocument uses it, and the worker starts after the view exists because
// its commands need one. False means that the document could not be opened or the worker could not
// be started.
bool CQXVPlayerWApp::InitInstance() {
  qxui::SetApplicationIcon(kIdrMainFrame);
  mainWindow.secondaryMonitor = 0;
  sound.playbackDevice = -1;
  sound.playbackDeviceName.clear();
  mainWindow.displayScale = qxui::DisplayScale();
  mainWindow.systemScale = mainWindow.displayScale;
  // 128 pixels at a scale of 1, so a scale of 1.5 gives 192; a fraction is cut off by the cast.
  thumbWidth = thumbHeight = static_cast<int32_t>(mainWindow.displayScale * 128);
  programFolder = qx::ProgramFolder();

  // The mixer program: found beside the suite's programs, unless
  // AMixerPath.bin names one.
  mixerPath = FindSuiteProgram("QXVAMixer");
  // getenv returns null when HOME is unset, and a string must not be built from a null pointer.
  // The folder is then /QXVLibrary.
  const char* home = std::getenv("HOME");
  defaultLibraryFolder = std::string(home ? home : "") + "/QXVLibrary";

  // The first listed monitor gives the desktop size handed to Load, with 1920 by 1080 standing in
  // when no monitor is listed.
  const std::vector<qxui::MonitorInfo> screens = qxui::Monitors();
  const int32_t desktopW = screens.empty() ? 1920 : screens.front().rect.Width();
  const int32_t desktopH = screens.empty() ? 1080 : screens.front().rect.Height();
  store.files = BuildSettingsPaths();
  store.Load(desktopW, desktopH);
  CheckWindowPlacement(&store.player);
  // ExitInstance saves only once this is set. An exit before the load would otherwise write unread
  // default values over the user's settings.
  settingsLoaded_ = true;
  std::string amixer;
  if (store.ReadMixerPath(&amixer)) mixerPath = amixer;
  // From here on the live values lead for what the playback threads read and the worker changes;
  // SaveSettings and ExitInstance copy them back into the record.
  live.CopyFrom(store.player);

  ::SetBandThreadLimit(static_cast<uint32_t>(ThreadLimitOf(store.player.EncodeFlags)));
  // The movie engine's coders (the conversion jobs' frame encoder) as well.
  ::SetMovieThreadLimit(static_cast<uint32_t>(ThreadLimitOf(store.player.EncodeFlags)));
  ::StartBandThreadPool();

  // The saved window lies off the primary monitor of several: the view
  // moves it there after creation.
  FillMonitorTable();
  PlayerSettings& s = store.player;
  const MonitorTable& monitors = mainWindow.monitors;
  if (monitors.Count() > 1) {
    // Assumed to be on a secondary monitor until the window's centre proves to lie on the primary
    // one. With a single monitor the flag keeps its 0 and the window is not moved after it is
    // shown.
    mainWindow.secondaryMonitor = 1;
    int32_t primary = 0;
    // The primary monitor is recognised by its corner at 0,0; if no monitor has that corner, the
    // first in the table is taken.
    for (int32_t i = 0; i < monitors.Count(); ++i)
      if (monitors.At(i).left == 0 && monitors.At(i).top == 0) {
        primary = i;
        break;
      }
    const MonitorRect& m = monitors.At(primary);
    // The centre decides, so a window that merely overlaps an edge counts for the monitor holding
    // its middle. X 100 with width 800 gives 500, which is inside a primary monitor from 0 to
    // 1920; X 2000 gives 2400, which is outside and leaves the flag at 1.
    const int64_t cx = int64_t(s.WindowX) + s.WindowWidth / 2, cy = int64_t(s.WindowY) + s.WindowHeight / 2;
    if (cx >= m.left && cx <= m.right && cy >= m.top && cy <= m.bottom) mainWindow.secondaryMonitor = 0;
  }
  // The active state begins again from the user's choice, so a switch to software drawing made
  // during an earlier session does not carry over.
  live.SoftwareDrawingActive = s.SoftwareDrawingActive = s.SoftwareDrawing;

  // Library sharing: the server publishes the library, the client mounts the
  // listed servers; either may fail without stopping the start.
  SetKnownServers(store.servers);
  LibrarySharing& sharing = Sharing();
  // Sized like store.servers so that the same index serves both, with 0 as the starting state.
  sharing.serverOnline.assign(store.servers.size(), 0);
  SetProcessLibClient(&sharing.client);
  if (store.net.PublishLibrary) sharing.StartLibraryServer();
  if (store.net.MountServers) sharing.ConnectLibraryClient();

  SetDocTemplate(qxui::DocTemplate{kIdrMainFrame, [] { return std::make_unique<CQXVPlayerWDoc>(); },
                                   [] { return std::make_unique<CMainFrame>(); },
                                   [this] {
                                     auto view = std::make_unique<CAppPlayerView>();
                                     // The host is set before the view is handed over, so the code
                                     // that creates its window can already use it.
                                     view->SetHost(ViewHost());
                                     return view;
                                   }});
  // Takes the first argument that is neither empty nor begins with '-'; later ones are ignored.
  // Counting starts at 1 because argument 0 is the program itself.
  startFile.clear();
  for (size_t i = 1; i < Arguments().size(); ++i) {
    if (Arguments()[i].empty() || Arguments()[i][0] == '-') continue;
    startFile = Arguments()[i];
    break;
  }
  if (!OpenDocument()) return false;
  {
    // Folder() refers to the list's own model only once a view exists. Before OpenDocument the
    // callback would land in spareFolder_ and never reach the list.
    qx::MutexLock lock(ListMutex());
    Folder().refreshServerList = [this] { Sharing().RefreshServerList(); };
  }

  // The smooth path's failure shows its message and switches to software
  // drawing when the view first draws (its render factory reports it).
  UpdateTitle();
  LayoutMainWindow();
  commandsEnabled = 1;
  MainFrame()->Show(qxui::kSwShow);
  MainFrame()->UpdateWindow();
  // This follows Show so that the window is placed last. If the saved place no longer touches a
  // monitor, MoveWindowOnMonitor uses 0,0 instead.
  if (mainWindow.secondaryMonitor == 1)
    MoveWindowOnMonitor(*MainFrame(), s.WindowX, s.WindowY, s.WindowWidth, s.WindowHeight);
  // The session's open, seek and play commands are posted before the worker is started, so none of
  // them runs while the window is still being restored here.
  RestoreSession();
  if (!commands.Start([this](WorkerCommand& command) { Execute(command); })) return false;
  if (store.firstStart) SaveSettings(true);
  return true;
}

// Brings the window to the recorded state first and posts the playback commands afterwards. The
// worker handles those in the order posted, so each sequence below depends on its order.
void CQXVPlayerWApp::RestoreSession() {
  PlayerSettings& s = store.player;
  // The new window still has its menu, so the record is made to say so before the toggle;
  // ToggleMenu then starts from a state that matches the window.
  if (s.MenuShown == 0) {
    s.MenuShown = 1;
    ToggleMenu();
  }
  if (s.TopMost && MainFrame()) MainFrame()->SetTopMost(true);
  CQXVPlayerWView* view = View();
  if (view) {
    CWndControl& bar = view->ControlBar();
    // The speed goes to the bar and to playback alike, so that what is shown and what is played
    // agree from the first start.
    const double speed = kSpeedTable[s.SpeedIndex];
    bar.speed = speed;
    playback.speed = speed;
    bar.MarkDirty();
    bar.mute = s.Mute;
    bar.MarkDirty();
    bar.volume = s.Volume;
    bar.MarkDirty();
  }
  // Cleared first for the same reason as the menu: the record has to describe the window as it is
  // when SetFullScreen begins.
  if (s.FullScreen) {
    s.FullScreen = 0;
    SetFullScreen(1);
  }
  CWndList* list = List();
  if (!s.LibraryPath.empty() && list) {
    auto root = std::make_unique<CLibItem>();
    root->SetPath(s.LibraryPath);
    list->Navigation().SetLibraryRoot(std::move(root));
  }
  // A file named on the command line takes precedence over the saved session. It is started with
  // kCmdPlayNew rather than kCmdPlay, which also ends continuous play and, with per-file settings,
  // resets the equaliser.
  if (!startFile.empty()) {
    auto item = std::make_unique<CLibItem>();
    item->SetPath(startFile);
    worker.Post(kCmdClose);
    worker.PostItem(kCmdOpen, std::move(item));
    worker.Post(kCmdPlayNew);
  } else if (!s.ResumePath.empty()) {
    auto item = std::make_unique<CLibItem>();
    item->SetPath(s.ResumePath);
    // The list shows the resumed file's folder.
    if (list) list->Navigation().ShowItemFolder(*item);
    worker.PostItem(kCmdOpen, std::move(item));
    // If the open before it fails, OpenItem drops this seek and the play behind it. A saved
    // position below 0 makes the command skip the seek itself.
    worker.PostDouble(kCmdSeekEnd, s.ResumePosition);
    if (s.ResumePlaying) {
      // ContinuousPlayEntry counts files from 1, whereas kCmdPlayEntry expects an index into the
      // folder's entries with its folders included, hence the conversion.
      if (s.ContinuousPlayActive)
        worker.PostInt(kCmdPlayEntry, FileEntryIndex(s.ContinuousPlayEntry));
      else
        worker.Post(kCmdPlay);
    }
  }
  if (s.Maximized && MainFrame()) MainFrame()->Show(qxui::kSwShowMaximized);
  // Posted last, so that a resumed file is open by then and ShowLibrary can take its position and
  // path for the way back.
  if (startFile.empty() && s.StartView == 1) worker.Post(kCmdLibraryView);
}

// Returns 0 when the user chooses to keep a running library job, and 1 once the session is
// recorded and the item closed. The steps depend on each other: the job ends, then the queue
// empties, then the playback state is read, then the item is closed. Reading the state earlier
// would race with commands that still change it.
int CQXVPlayerWApp::PrepareClose() {
  PlayerSettings& s = store.player;
  CQXVPlayerWView* view = View();
  // The list goes back into the view before the windows go.
  if (fileSelector_) fileSelector_->CloseByCommand();
  // A running library job stops first. Its end is waited for while events
  // are processed: a question it asks meanwhile is still answered.
  if (CWndList* list = List(); list && list->Overlay().busy.load()) {
    if (!sessionEnding_ &&
        qxui::MessageBox(kAbortJobAndCloseQuestion, qxui::kMbYesNo | qxui::kMbIconQuestion) != qxui::kIdYes)
      return 0;
    // This is merely a request; the job may still be using the list until busy returns to 0, so
    // the wait after it cannot be left out.
    list->Overlay().abortRequested.store(1);
    qxui::WaitWhileProcessing([list] { return list->Overlay().busy.load() == 0; }, qx::kInfinite);
  }
  // The worker finishes what is queued before the open item is read.
  if (commands.Running()) {
    // The worker gets the address of this local event, so the function must not leave the block
    // before the barrier has set it.
    qx::Event idle(qx::kManualReset);
    worker.PostBarrier(&idle);
    qxui::WaitForEvent(idle, qx::kInfinite);
  }
  // The open file's sound and picture settings go into its folder entry
  // with the worker's close below (the view's Close), in one write of the
  // folder's info file.
  const bool open = view && view->HasCurrentItem();
  // The library view remembers the item it hides.
  std::string remembered;
  // ShowLibrary closes playback but stores the movie's path in nowPlayingPath, so from the library
  // view the resume data comes from there and from commands.savedPosition.
  if (view && view->libraryViewShown.load() && List()) {
    qx::MutexLock lock(ListMutex());
    remembered = List()->nowPlayingPath;
  }
  bool resume = false;
  if (open || !remembered.empty()) {
    // A ResumeMode of 1 resumes without asking, 0 asks, and other values do not resume.
    resume = s.ResumeMode == 1;
    // A session that ends cannot wait for an answer: no resume.
    if (s.ResumeMode == 0 && !sessionEnding_)
      resume = qxui::MessageBox(kAskResumeMessage, qxui::kMbYesNo | qxui::kMbIconQuestion) == qxui::kIdYes;
  }
  if (resume && !remembered.empty()) {
    // The worker is idle here (the barrier above): its saved position is settled.
    s.ResumePath = remembered;
    s.ResumePlaying = commands.savedPosition >= 0 ? 1 : 0;
    s.ResumePosition = commands.savedPosition;
  } else if (resume) {
    // Without an item the path stays empty, and RestoreSession then skips the resume.
    s.ResumePath = playback.item ? playback.item->GetPath() : std::string();
    s.ResumePlaying = view->ControlBar().playing.load() ? 1 : 0;
    s.ResumePosition = playback.GetPosition();
  } else {
    // Also with nothing open: a resume whose file has gone is not tried
    // again at every start, and the next start shows the folder shown now.
    s.ResumePath.clear();
    s.ResumePosition = 0;
    s.ResumePlaying = 0;
    if (List()) {
      qx::MutexLock lock(ListMutex());
      s.LastFolderPath = List()->Navigation().ShownFolderPath();
    } else {
      s.LastFolderPath.clear();
    }
  }
  // The worker closes the item (never this thread while it may use it):
  // 408 and a barrier, waited for while events are processed.
  if (commands.Running()) {
    qx::Event done(qx::kManualReset);
    worker.Post(kCmdClose);
    worker.PostBarrier(&done);
    qxui::WaitForEvent(done, qx::kInfinite);
  }
  // The network side goes down after the worker has closed the item, because that item may have
  // been a peer's movie.
  sharing_->client.Disconnect();
  sharing_->server.Stop();
  UpdateTitle();
  closePrepared_ = true;
  return 1;
}

// The flag is set before the base class goes on, because PrepareClose reads it to leave out the
// questions that nobody could answer while the session ends.
void CQXVPlayerWApp::OnEndSession() {
  sessionEnding_ = true;
  Application::OnEndSession();
}

int CQXVPlayerWApp::ExitInstance() {
  // The worker ends before the engines it uses (normally already with the
  // document's close, before the view went).
  EndWorker();
  retiredSelector_.reset();
  if (previewSource_) previewSource_->Close();
  previewSource_.reset();
  if (settingsLoaded_) {
    live.CopyTo(&store.player);
    store.SaveAtExit();
  }
  // True only if PrepareClose ran to its end; an exit after a failed start leaves it false.
  closedForGood_ = closePrepared_;
  return QuitCode();
}

// Volume, mute and speed changes made by the worker go into the live values alone, so they are
// copied into the record before it is written. The result is returned whether or not a message was
// shown.
int32_t CQXVPlayerWApp::SaveSettings(bool report) {
  live.CopyTo(&store.player);
  std::string message;
  const int32_t r = store.SaveSettings(report, &message);
  if (!message.empty()) qxui::MessageBox(message, qxui::kMbOk | qxui::kMbIconWarning);
  return r;
}

void CQXVPlayerWApp::OnAppAbout() {
  ShowFullScreenMenu(0);
  CAboutDlg dlg(MainWindow());
  dlg.SetTitleLine(kPlayerVersion);
  dlg.DoModal();
}

// ---- the command worker ---------------------------------------------------------------

void CQXVPlayerWApp::EndWorker() {
  // A command may be blocked in OnUi, waiting for this very thread. The wait therefore goes
  // through qxui instead of thread.Wait, which would leave the two threads waiting for each other.
  commands.End([](qx::Thread& thread) { qxui::WaitForThread(thread, qx::kInfinite); });
  // The stream's threads feed the view: they end before it goes.
  streams_->Stream().Disconnect();
}

// Callers capture locals by reference and read the results on the next line, so this has to return
// after fn has run, not merely after it was queued.
void CQXVPlayerWApp::OnUi(const std::function<void()>& fn) {
  qxui::CallOnUi(fn);
}

// PlayEntry calls this with the list mutex already held, so it relies on a mutex that the same
// thread may lock again.
int32_t CQXVPlayerWApp::FileCount() const {
  qx::MutexLock lock(ListMutex());
  int32_t n = 0;
  for (int32_t i = 0; i < Folder().Count(); ++i)
    if (!Folder().entries[i]->isFolder) ++n;
  return n;
}

// Turns a file number counted from 1 into an index into the entries, skipping folders. With the
// entries folder, x, folder, y, number 2 gives index 3, while 0 and 3 give -1. The counter
// advances for files alone, because the test for a folder comes first in the condition.
int32_t CQXVPlayerWApp::FileEntryIndex(int32_t n) const {
  if (n <= 0) return -1;
  qx::MutexLock lock(ListMutex());
  int32_t k = 0;
  for (int32_t i = 0; i < Folder().Count(); ++i)
    if (!Folder().entries[i]->isFolder && ++k == n) return i;
  return -1;
}

// Stops a running playback around the seek, so the source is not moved while the presenter reads
// from it, and starts it again afterwards. A view in another state is left as it was, which
// kCmdSeek makes use of to keep playback stopped during a drag.
void CQXVPlayerWApp::SeekTo(double seconds) {
  CQXVPlayerWView* view = View();
  if (!view) return;
  const bool wasPlaying = view->State() == kViewPlaying;
  if (wasPlaying) view->Stop(CQXVPlayerWView::StopFor::kSeek);
  playback.Seek(seconds);
  if (wasPlaying) view->Play();
}

namespace {

// A 405 or 407 tagged with the playback it ends, when another has started.
bool StaleEndOfPlayback(const WorkerCommand& c, const CQXVPlayerWView& view) {
  // The integer is the generation of the playback that ended: a command posted for generation 4 is
  // stale once the view has reached 5. A command without an integer, such as one the user gives,
  // is never stale.
  return std::holds_alternative<int32_t>(c.argument) && c.IntArgument() != view.PlayGeneration();
}

}  // namespace

// Runs on the worker thread. The command stays with the caller, but an item inside it may be moved
// out, as kCmdOpen does. Commands that arrive while there is no view are dropped.
void CQXVPlayerWApp::Execute(WorkerCommand& c) {
  CQXVPlayerWView* view = View();
  if (!view) return;
  CWndControl& bar = view->ControlBar();
  switch (c.code) {
    case kCmdLayout: OnUi([this] { LayoutMainWindow(); }); break;
    case kCmdShowBar:
      OnUi([this, view] {
        view->ControlBar().Show(qxui::kSwShow);
        if (store.player.FullScreen)
          view->ControlBar().SetTopMost(true);
        else if (MainFrame())
          MainFrame()->SetTopMost(false);
      });
      break;
    case kCmdHideBar: OnUi([view] { view->ControlBar().Show(qxui::kSwHide); }); break;
    // Both codes toggle without looking at the present state, so one should be posted only when
    // the menu is in the opposite state.
    case kCmdMenuShow:
    case kCmdMenuHide: OnUi([this] { ToggleMenu(); }); break;
    case kCmdBarOn:
    case kCmdBarOff: {
      const bool on = c.code == kCmdBarOn;
      OnUi([this, view, on] {
        PlayerSettings& s = store.player;
        qxui::FrameWindow* f = MainFrame();
        // The window grows or shrinks by the bar's height so that the picture area keeps its size:
        // with a bar of 40, a bottom of 600 becomes 640 and later 600 again. A maximised or
        // full-screen window keeps its outline. The comparison with ControlsShown stops a repeated
        // command from growing the window twice, so the record must be changed after it.
        if (f && !s.FullScreen && !f->IsZoomed() && s.ControlsShown != (on ? 1 : 0)) {
          qxui::Rect r = f->WindowRect();
          const int h = view->ControlBar().Metrics().barHeight;
          r.bottom += on ? h : -h;
          f->Move(r);
        }
        s.ControlsShown = on ? 1 : 0;
        UpdateTitle();
        LayoutMainWindow();
      });
      break;
    }
    case kCmdFullScreenOn: OnUi([this] { SetFullScreen(1); }); break;
    case kCmdFullScreenOff: OnUi([this] { SetFullScreen(0); }); break;
    case kCmdMuteOn:
    case kCmdMuteOff:
      bar.mute = c.code == kCmdMuteOn ? 1 : 0;
      live.Mute = bar.mute.load();
      bar.MarkDirty();
      break;
    // The command carries no value: the bar already holds the new volume, and several queued
    // commands end up copying the latest one.
    case kCmdVolume: live.Volume = bar.volume.load(); break;
    case kCmdFrameStep: FrameStep(c.IntArgument(1)); break;
    case kCmdStreamClosed:
    case kCmdStreamPlay:
    case kCmdStreamRecord:
    case kCmdStreamStopRecording:
    case kCmdStreamRealTime:
    case kCmdStreamLivePlayback: Streams().RunStreamCommand(c); break;
    case kCmdSpeedNormal: SetSpeedIndex(kNormalSpeedIndex); break;
    // Stepping past either end of the table stays on its last or first entry.
    case kCmdFaster: SetSpeedIndex(std::min(live.SpeedIndex.load() + 1, kSpeedCount - 1)); break;
    case kCmdSlower: SetSpeedIndex(std::max(live.SpeedIndex.load() - 1, 0)); break;
    case kCmdOpen:
      // A command without an item passes null, which OpenItem treats as a failed open.
      OpenItem(std::get_if<std::unique_ptr<CLibItem>>(&c.argument)
                   ? std::move(std::get<std::unique_ptr<CLibItem>>(c.argument))
                   : nullptr);
      break;
    case kCmdSeek:
      // A true result means that a stream took the seek, and the file's playback must then be left
      // alone. The play and pause commands ask the stream first in the same way.
      if (Streams().StreamSeek(c.DoubleArgument(0))) break;
      // Marking the view kViewSeekStopped does two things: SeekTo no longer sees it playing and so
      // does not restart it at every drag step, and kCmdSeekEnd can tell that playback has to go
      // on when the drag ends.
      if (view->State() == kViewPlaying) {
        view->Stop(CQXVPlayerWView::StopFor::kSeek);
        view->SetState(kViewSeekStopped);
      }
      SeekTo(c.DoubleArgument(0));
      view->Redraw(true);
      break;
    case kCmdSeekEnd: {
      // Without an argument the value is -1: no seek takes place, and the command just ends the
      // drag.
      const double t = c.DoubleArgument(-1);
      if (view->streamMode.load()) {
        if (t >= 0) Streams().StreamSeek(t);
        bar.MarkDirty();
        break;
      }
      if (t >= 0) {
        SeekTo(t);
        bar.SetPosition(t);
      }
      // Playback resumes only if kCmdSeek interrupted it. A file that was paused before the drag
      // stays paused and has its picture redrawn.
      if (view->State() == kViewSeekStopped)
        view->Play();
      else if (!view->streamMode.load())
        view->Redraw(true);
      bar.MarkDirty();
      break;
    }
    case kCmdPlayNew: {
      // The record's fields belong to the interface thread.
      OnUi([this] {
        // With per-file settings, a new file must not inherit the equaliser of the previous one.
        // Without them the equaliser is shared between files and stays as it is.
        if (!store.player.PerFileSettings) return;
        store.player.EqualiserPreset = "カスタム";
        store.player.EqualiserOn = 0;
        store.player.EqualiserGains.fill(0);
        store.player.EqualiserBoost = 0;
        live.EqualiserOn = 0;
        for (auto& g : live.EqualiserGains) g = 0;
        live.EqualiserBoost = 0;
      });
    }
      // Starting a new file this way leaves continuous play; the rest is the same as kCmdPlay.
      live.ContinuousPlayActive = 0;
      [[fallthrough]];
    case kCmdPlay:
      if (Streams().StreamPlay(true)) break;
      bar.playing = 1;
      bar.MarkDirty();
      view->Play();
      break;
    case kCmdPause:
      // The end of a playback that is no longer the current one (a new item
      // or playback was started after the position timer posted it).
      if (StaleEndOfPlayback(c, *view)) break;
      if (Streams().StreamPlay(false)) break;
      bar.playing = 0;
      bar.MarkDirty();
      view->Stop();
      break;
    case kCmdClose: CloseItem(true); break;
    case kCmdKeepAndClose: {
      const int32_t n = c.IntArgument(-1);
      qx::MutexLock lock(ListMutex());
      if (n >= 0 && n < Folder().Count()) {
        // Kept in milliseconds, so 12.5 seconds become 12500; PlayEntry divides by 1000 again. The
        // position has to be read before CloseItem closes the source.
        Folder().entries[n]->resumeTime = static_cast<int32_t>(playback.GetPosition() * 1000);
        Folder().SaveInfoFile();
      }
      CloseItem(false);
      break;
    }
    // Posted instead of run here, so that it passes through the same stream checks as an explicit
    // play or pause.
    case kCmdTogglePlay: worker.Post(bar.playing.load() ? kCmdPause : kCmdPlay); break;
    case kCmdPlayEntry: PlayEntry(c.IntArgument(-1)); break;
    case kCmdNextEntry:
      if (StaleEndOfPlayback(c, *view)) break;
      StepFile(c.code);
      break;
    case kCmdNextFile:
    case kCmdPreviousFile: StepFile(c.code); break;
    case kCmdRedraw:
      if (!view->streamMode.load()) view->Redraw(false);
      break;
    case kCmdPlayView: ReturnToPlayView(); break;
    case kCmdLibraryView: ShowLibrary(); break;
    case kCmdMakeThumbnail: MakeNextThumbnail(); break;
    case kCmdExportItems:
    case kCmdAddByCopy:
    case kCmdPasteCopy:
    case kCmdPasteMove:
    case kCmdMoveIntoFolder:
    case kCmdAddByMove:
    case kCmdAddAsLink: FileJobs().RunFileJob(c); break;
    case kCmdRecordAudioJob:
      FileJobs().RecordAudio();
      // The library shows the new file.
      worker.Post(kCmdNetwork);
      break;
    case kCmdMakeVersions:
    case kCmdSplitEntry:
    case kCmdMakeRepaired: Conversions().RunConversion(c); break;
    case kCmdUpLevel:
      view->List().Navigation().GoUp(c.IntArgument(0));
      RepaintList();
      break;
    case kCmdEnterFolder:
      if (auto* item = std::get_if<std::unique_ptr<CLibItem>>(&c.argument); item && *item) {
        view->List().Navigation().EnterFolder(**item);
        RepaintList();
      }
      break;
    case kCmdPeersChanged:
      if (view->libraryViewShown.load()) ReloadLibrary();
      break;
    case kCmdNetwork:
      if (view->libraryViewShown.load()) view->List().SetListCursor(ListCursor::Wait);
      Sharing().ApplyNetworkSettings();
      if (view->libraryViewShown.load()) {
        ReloadLibrary();
      } else {
        // A hidden list is not reloaded. The flag makes ShowLibrary post this command again when
        // the library next appears.
        reloadPending = 1;
      }
      OnUi([this] { UpdateTitle(); });
      if (view->libraryViewShown.load()) view->List().SetListCursor(ListCursor::Arrow);
      break;
    case kCmdWakePeer:
      if (auto* item = std::get_if<std::unique_ptr<CLibItem>>(&c.argument); item && *item) BringPeerOnline(**item);
      break;
    case kCmdSleepPeer:
      if (auto* item = std::get_if<std::unique_ptr<CLibItem>>(&c.argument); item && *item) Sharing().SleepPeer(**item);
      break;
    default: break;  // 600 releases its barrier as the record goes; 900 has no session player
  }
}

// Replaces the open item. On failure the previous item is already closed, the commands queued
// behind are dropped and a message is shown. On success the view owns its own copy, because the
// item passed in is freed when this returns.
void CQXVPlayerWApp::OpenItem(std::unique_ptr<CLibItem> item) {
  CQXVPlayerWView* view = View();
  CWndControl& bar = view->ControlBar();
  bool ok = item != nullptr;
  if (ok) {
    if (view->PresenterRunning()) view->Stop(CQXVPlayerWView::StopFor::kClose);
    if (view->HasCurrentItem()) view->Close();
    const int32_t kind = item->GetMovieKind();
    // A peer's movie comes transcoded as the settings ask.
    PeerPlayback::RemoteTranscode transcode;
    // The network settings belong to the interface thread, so they are copied there. They have to
    // reach the peer side before Open, which is where the movie is requested.
    OnUi([this, &transcode] {
      const NetSettings& s = store.net;
      transcode = {s.TranscodeFormat, s.TranscodeResolution, s.TranscodeFrameRate, s.TranscodeQxvToo};
    });
    playback.Peer().transcode = transcode;
    // Open returns 0 on success, and items of a kind other than 1 or 2 never get that far.
    ok = (kind == 1 || kind == 2) && playback.Open(item.get()) == 0;
  }
  if (!ok) {
    std::string resume;
    // A successful open clears ResumePath, so a path still present here means that the session's
    // resume is what failed, and the message says so.
    OnUi([this, &resume] { resume = store.player.ResumePath; });
    const char* text = resume.empty() ? kOpenFailedMessage : kResumeFailedMessage;
    // What was posted behind the open waits for it: dropped, each record
    // freed by what it owns and every barrier released.
    commands.Drain();
    // A list that posted the open waits on its own barrier, dropped with the rest.
    view->List().barrier.Set();
    qxui::CallOnUi([text] { qxui::MessageBox(text, qxui::kMbOk | qxui::kMbIconWarning); });
    return;
  }
  auto copy = std::make_unique<CLibItem>();
  copy->CopyFrom(*item);
  const bool isLink = item->isLink != 0;
  const std::string name = item->GetFileName();
  view->SetCurrentItem(std::move(copy));
  std::string movieDir;
  // "/a/b.qxv" gives "/a", and a file directly under the root gives "/" instead of an empty
  // string. A peer's item leaves movieFolder unchanged.
  if (item->IsLocal()) {
    const std::string path = item->GetPath();
    const size_t slash = path.find_last_of('/');
    if (slash != std::string::npos) movieDir = path.substr(0, slash == 0 ? 1 : slash);
  }
  OnUi([this, &movieDir] {
    store.player.ResumePath.clear();
    if (!movieDir.empty()) movieFolder = movieDir;
  });
  bar.duration = playback.GetDuration();
  bar.SetPosition(0);
  const bool still =
      playback.mode == 1 && playback.videoFormat && playback.videoFormat->biCompression == MakeFourCC("----");
  // When the speed controls are hidden the user could not undo another speed, so it goes back to
  // normal in the bar, in playback and in the index that faster and slower start from.
  if (playback.mode == 0 || still) {
    bar.speedControlsShown = 1;
  } else {
    bar.speedControlsShown = 0;
    bar.speed = 1.0;
    playback.speed = 1.0;
    live.SpeedIndex = kNormalSpeedIndex;
  }
  bar.SetTitle(MakeLinkDisplayName(name, isLink));
  bar.MarkDirty();
  // Opened from the library view: the play screen comes back.
  if (view->libraryViewShown.load()) OnUi([this] { SetLibraryView(0); });
  {
    // All four values change under one lock, so the seek preview cannot combine one file's path
    // with another file's flags.
    qx::MutexLock lock(openMutex_);
    openPath_ = item->GetPath();
    openItemPath_ = item->IsLocal() ? item->localPath->path : item->libraryPath;
    openRemote_ = !item->IsLocal();
    openWithoutPicture_ = still;
  }
  OnUi([this] { UpdateTitle(); });
}

// Closes the item and returns the bar to its empty state. With repaintView false the view is not
// asked to repaint, so its last picture need not vanish.
void CQXVPlayerWApp::CloseItem(bool repaintView) {
  CQXVPlayerWView* view = View();
  CWndControl& bar = view->ControlBar();
  // A frame stream is disconnected and its playback stopped.
  if (view->streamMode.load()) Streams().EndStream();
  view->Close();
  {
    // Emptied before the preview source is closed below; otherwise GetPreviewSource could open the
    // closed file again.
    qx::MutexLock lock(openMutex_);
    openPath_.clear();
    openItemPath_.clear();
    openRemote_ = openWithoutPicture_ = false;
  }
  // Also forgets what the library view had saved, so that ReturnToPlayView neither reopens the
  // item nor starts playing it.
  commands.wasPlaying = 0;
  commands.savedPosition = -1;
  bar.position = 0;
  bar.shownPosition = 0;
  bar.duration = 0;
  bar.playing = 0;
  bar.SetTitle(std::string());
  bar.speedControlsShown = 0;
  bar.MarkDirty();
  OnUi([this, view, repaintView] {
    // The preview's own source lets go of the closed file (its pop-up first).
    view->ControlBar().ClosePreview();
    if (previewSource_) previewSource_->Close();
    previewSource_.reset();
    previewPath_.clear();
    view->ControlBar().Invalidate();
    if (repaintView) view->Invalidate();
    UpdateTitle();
  });
}

// Inserts the folder by plain replacement, not as a printf format, so a percent sign in its name
// stays as it is: "Use %s?" with "/a/100%" gives "Use /a/100%?". A question without %s is returned
// unchanged.
std::string FormatLibraryQuestion(const char* question, const std::string& folder) {
  std::string text = question;
  const size_t at = text.find("%s");
  if (at != std::string::npos) text.replace(at, 2, folder);
  return text;
}

// ---- the library view ----------------------------------------------------------------

CWndList* CQXVPlayerWApp::List() const {
  CQXVPlayerWView* view = View();
  return view ? &view->List() : nullptr;
}

// Without a view the spare folder is returned, so callers can loop over entries without a test of
// their own. ListMutex makes the same choice, so the mutex and the folder belong together.
CLibFolder& CQXVPlayerWApp::Folder() const {
  CWndList* list = List();
  return list ? *list->model : spareFolder_;
}

qx::Mutex& CQXVPlayerWApp::ListMutex() const {
  CWndList* list = List();
  return list ? list->listMutex : spareMutex_;
}

void CQXVPlayerWApp::RepaintList() {
  if (CWndList* list = List()) list->Invalidate();
}

// The new entries and their layout appear under one lock, so a painter that takes the mutex cannot
// meet new entries with the old layout.
void CQXVPlayerWApp::ReloadLibrary() {
  CWndList* list = List();
  if (!list) return;
  {
    qx::MutexLock lock(list->listMutex);
    list->model->Reload();
    list->Grid().LayoutNow();
  }
  list->Invalidate();
}

// Works on windows directly, so the worker calls it through OnUi. A request for the view already
// shown returns at once and does not start the selector timer or lay out the window again.
void CQXVPlayerWApp::SetLibraryView(int on) {
  CQXVPlayerWView* view = View();
  if (!view || (view->libraryViewShown.load() != 0) == (on != 0)) return;
  // The list leaves the file selector for the library view; when the play
  // view is back the video window brings the selector back (timer 1000).
  if (on)
    CloseFileSelector();
  else
    view->VideoWindow().SetTimer(CWndVideo::kSelectorTimer, 100);
  view->VideoWindow().lastViewSwitch = qx::ClockMs();
  view->libraryViewShown = on ? 1 : 0;
  if (on) view->ControlBar().ClosePreview();
  LayoutMainWindow();
}

// Asks for consent to use or create the default library folder and makes it the list's root.
// Returns false if the answer is not yes or the folder cannot be made; ShowLibrary then stays in
// the play view.
bool CQXVPlayerWApp::SetUpLibrary() {
  std::string folder = defaultLibraryFolder;
  // A link there stands for its target unless it is a folder itself.
  struct stat st;
  const CLibPath path(folder);
  const bool isFolder = stat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
  if (!isFolder && !path.target.empty()) folder = path.target;
  // Tested again because folder may now be the link's target. The result selects the wording of
  // the question and whether anything is created.
  const bool exists = stat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
  const std::string question = FormatLibraryQuestion(exists ? kUseLibraryQuestion : kCreateLibraryQuestion, folder);
  int answer = qxui::kIdNo;
  OnUi([&] { answer = qxui::MessageBox(question, qxui::kMbYesNo | qxui::kMbIconQuestion); });
  if (answer != qxui::kIdYes) return false;
  OnUi([this, &folder] { store.player.LibraryPath = folder; });
  if (!exists) {
    std::error_code error;
    // The form with an error code does not throw. Its result is left unread, because the stat that
    // follows decides whether a folder is there.
    std::filesystem::create_directories(folder, error);
    if (stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
      OnUi([] { qxui::MessageBox(kLibraryCreateFailedMessage, qxui::kMbOk | qxui::kMbIconWarning); });
      return false;
    }
  }
  auto root = std::make_unique<CLibItem>();
  root->SetPath(folder);
  List()->Navigation().SetLibraryRoot(std::move(root));
  return true;
}

// Suspends playback for the library view: it saves the position, closes the source and keeps the
// view's current item, from which ReturnToPlayView opens the file again.
void CQXVPlayerWApp::ShowLibrary() {
  CQXVPlayerWView* view = View();
  CWndList& list = view->List();
  CWndControl& bar = view->ControlBar();
  std::string libraryPath, lastFolder;
  OnUi([this, &libraryPath, &lastFolder] {
    libraryPath = store.player.LibraryPath;
    lastFolder = store.player.LastFolderPath;
  });
  if (libraryPath.empty() && !SetUpLibrary()) {
    // What was posted behind the switch is dropped, each record freed by
    // what it owns and every barrier released.
    commands.Drain();
    return;
  }
  // The library view ends a frame stream.
  if (view->streamMode.load()) Streams().EndStream();
  list.SetListCursor(ListCursor::Wait);
  // The folder saved at the last exit is opened once and then forgotten, so later switches keep
  // the folder the user has moved to.
  if (!lastFolder.empty()) {
    CLibItem folder;
    folder.SetPath(lastFolder);
    list.Navigation().OpenFolderPath(folder);
    OnUi([this] { store.player.LastFolderPath.clear(); });
  }
  commands.wasPlaying = bar.playing.load() ? 1 : 0;
  // Stop is only an interruption here. wasPlaying makes ReturnToPlayView start again, and playing
  // goes back to 1 so that the bar still counts as playing.
  if (commands.wasPlaying) {
    view->Stop();
    bar.playing = 1;
    bar.MarkDirty();
  }
  std::string nowPlaying;
  if (view->HasCurrentItem()) {
    // Must be read before the source is closed below.
    commands.savedPosition = playback.GetPosition();
    {
      // How it was opened, for the list's menu (split at the position).
      qx::MutexLock lock(list.listMutex);
      list.nowPlayingLocalQxv = playback.isLocalQxv;
      list.nowPlayingWindowsMedia = playback.isWindowsMedia;
    }
    {
      // The view may be drawing from the source on another thread; the draw mutex keeps it out
      // while the source closes.
      qx::MutexLock lock(view->DrawMutex());
      playback.Close();
    }
    PlayerSettings settings;
    bool perFile = false;
    OnUi([this, &settings, &perFile] {
      perFile = store.player.PerFileSettings != 0;
      settings = store.player;
      // The live values are laid over a private copy of the record, so the entry gets the sound
      // and picture settings in force now.
      live.CopyTo(&settings);
    });
    if (const CLibItem* item = view->CurrentItem()) {
      nowPlaying = item->IsLocal() ? item->GetPath() : item->libraryPath;
      qx::MutexLock lock(list.listMutex);
      // Stored before ShowItemFolder, which may show another folder and so change what the index
      // refers to. EntryOfItem locks the mutex that is already held here.
      if (perFile) Folder().SetEntrySettings(EntryOfItem(*item), settings);
      list.nowPlayingPath = nowPlaying;
      list.stopPosition = commands.savedPosition;
      list.Navigation().ShowItemFolder(*item);
    }
  } else {
    commands.savedPosition = -1;
    qx::MutexLock lock(list.listMutex);
    list.nowPlayingPath.clear();
  }
  OnUi([this] {
    if (previewSource_) previewSource_->Close();
    previewSource_.reset();
    previewPath_.clear();
    SetLibraryView(1);
  });
  list.SetListCursor(ListCursor::Arrow);
  OnUi([this] { UpdateTitle(); });
  // Reading and clearing the flag in one step makes one postponed request lead to one reload.
  if (reloadPending.exchange(0)) worker.Post(kCmdNetwork);
}

// Undoes ShowLibrary: opens the remembered item at its saved position, shows the play view and
// continues playback if it was running. A saved position of -1 means that nothing was open, and
// then only the view changes.
void CQXVPlayerWApp::ReturnToPlayView() {
  CQXVPlayerWView* view = View();
  CWndControl& bar = view->ControlBar();
  if (commands.savedPosition >= 0 && view->HasCurrentItem() && view->CurrentItem()) {
    CLibItem item;
    item.CopyFrom(*view->CurrentItem());
    if (playback.Open(&item) != 0) {
      // 408 forgets the saved position: the second 100 only restores the view.
      worker.Post(kCmdClose);
      worker.Post(kCmdPlayView);
      return;
    }
    const bool still =
        playback.mode == 1 && playback.videoFormat && playback.videoFormat->biCompression == MakeFourCC("----");
    // The || binds more tightly than the ?:, so the controls are shown if either condition holds.
    bar.speedControlsShown = playback.mode == 0 || still ? 1 : 0;
    playback.Seek(commands.savedPosition);
    bar.MarkDirty();
  }
  if (view->libraryViewShown.load()) OnUi([this] { SetLibraryView(0); });
  if (commands.wasPlaying) {
    // Continuous play goes back through kCmdPlayEntry, which also restores the numbered title; a
    // single file simply plays on from the position set above.
    if (live.ContinuousPlayActive.load()) {
      int32_t entry = 0;
      OnUi([this, &entry] { entry = store.player.ContinuousPlayEntry; });
      worker.PostInt(kCmdPlayEntry, FileEntryIndex(entry));
    } else {
      worker.Post(kCmdPlay);
    }
  } else if (view->HasCurrentItem()) {
    view->Redraw(true);
  }
  {
    qx::MutexLock lock(ListMutex());
    view->List().nowPlayingPath.clear();
  }
  OnUi([this] { UpdateTitle(); });
}

// Makes one thumbnail per command, so that other queued commands get their turn between two
// movies.
void CQXVPlayerWApp::MakeNextThumbnail() {
  CQXVPlayerWView* view = View();
  CWndList& list = view->List();
  if (!view->libraryViewShown.load()) {
    // The request counts as dealt with although nothing was made; otherwise it would stay
    // outstanding after the library is hidden.
    list.thumbnailMissing = 0;
    list.thumbnailRequested = 0;
    return;
  }
  // The movie is read without the list mutex, so the list keeps painting;
  // the thumbnail goes to the entry of that name if it still lacks one.
  std::unique_ptr<CLibItem> item;
  std::string name;
  int32_t width = 0, height = 0, time = -1;
  {
    qx::MutexLock lock(list.listMutex);
    for (int32_t i = 0; i < Folder().Count(); ++i) {
      const CLibEntry& e = *Folder().entries[size_t(i)];
      if (e.isFolder || !e.item || Folder().GetEntryThumbnail(i)) continue;
      item = std::make_unique<CLibItem>();
      item->CopyFrom(*e.item);
      name = e.name;
      time = e.thumbTime;
      width = Folder().thumbBoxWidth;
      height = Folder().thumbBoxHeight;
      break;
    }
  }
  if (item) {
    std::unique_ptr<CThumbImage> thumbnail = item->MakeThumbnail(width, height, time);
    qx::MutexLock lock(list.listMutex);
    for (auto& e : Folder().entries) {
      // The list may have changed while the movie was read. Comparing the path as well as the name
      // keeps the picture away from a file of the same name in another folder.
      if (e->name != name || e->thumbnail || !e->item || e->item->GetPath() != item->GetPath()) continue;
      // The sizes are read before the move, after which thumbnail no longer points at the image.
      e->thumbWidth = thumbnail->width;
      e->thumbHeight = thumbnail->height;
      e->thumbnail = std::move(thumbnail);
      Folder().SaveInfoFile();
      break;
    }
  }
  list.thumbnailMissing = 0;
  list.thumbnailRequested = 0;
  list.Invalidate();
}

// The index must lie from 0 to kSpeedCount - 1, as nothing here checks it; Execute limits it
// before calling.
void CQXVPlayerWApp::SetSpeedIndex(int32_t index) {
  CQXVPlayerWView* view = View();
  live.SpeedIndex = index;
  const double speed = kSpeedTable[index];
  view->ControlBar().speed = speed;
  view->ControlBar().MarkDirty();
  if (view->streamMode.load()) {
    Streams().Stream().SetSpeed(speed);
    return;
  }
  // From where the user is (the reader stands ahead by what it queued).
  const double at = view->PresenterRunning() ? view->HeardPosition() : 0;
  playback.speed = speed;
  playback.reader.speed = speed;
  if (view->PresenterRunning()) view->PlayFrom(at);
}

void CQXVPlayerWApp::FrameStep(int32_t direction) {
  CQXVPlayerWView* view = View();
  if (view->streamMode.load()) {
    // Over the recording in live playback while it is paused.
    if (!Streams().Stream().livePlayback.load() || Streams().Stream().livePlaybackRunning.load()) return;
    double t = view->ControlBar().position.load();
    bool wholeSeconds = false;
    OnUi([this, &wholeSeconds] { wholeSeconds = store.player.WheelSeeksOneSecond != 0; });
    t += wholeSeconds ? direction : (direction > 0 ? 0.033 : -0.033);
    Streams().StreamSeek(t < 0 ? 0 : t);
    return;
  }
  // Stepping is for a paused picture: while the presenter runs, it decides what is shown.
  if (!view->HasCurrentItem() || view->PresenterRunning()) return;
  double t = view->ControlBar().position.load();
  bool wholeSeconds = false;
  OnUi([this, &wholeSeconds] { wholeSeconds = store.player.WheelSeeksOneSecond != 0; });
  // In whole seconds the value of direction counts, so 3 moves three seconds. In frames only its
  // sign counts: with a frame of 40000 microseconds, a step from 10.00 leads to 10.04.
  if (wholeSeconds)
    t += direction;
  else
    t += (direction > 0 ? 1 : -1) * playback.frameDurationUs * 0.000001;
  if (t < 0) t = 0;
  playback.Seek(t);
  view->Redraw(true);
  view->ControlBar().SetPosition(t);
}

// Plays the item opened by an earlier kCmdOpen as entry n, an index that counts folders too. An n
// outside the list still plays, but without numbering, resume time or settings of its own.
void CQXVPlayerWApp::PlayEntry(int32_t n) {
  CQXVPlayerWView* view = View();
  CWndControl& bar = view->ControlBar();
  bar.playing = 1;
  bar.MarkDirty();
  bool libraryContinuous = false;
  OnUi([this, &libraryContinuous] { libraryContinuous = store.player.LibraryContinuousPlay != 0; });
  if (libraryContinuous) {
    live.ContinuousPlayActive = 1;
    int32_t number = 0;
    std::string title;
    {
      qx::MutexLock lock(ListMutex());
      // Counts the files up to and including n, which gives the number StepFile works with. With
      // folder, a, folder, b and n at 3, the number is 2 and the title reads "b (2/2)".
      for (int32_t i = 0; i <= n && i < Folder().Count(); ++i)
        if (!Folder().entries[i]->isFolder) ++number;
      if (n >= 0 && n < Folder().Count()) {
        const CLibEntry& e = *Folder().entries[n];
        title = MakeLinkDisplayName(e.name, e.item && e.item->isLink) + " (" + std::to_string(number) + "/" +
                std::to_string(FileCount()) + ")";
      }
    }
    OnUi([this, number] { store.player.ContinuousPlayEntry = number; });
    if (!title.empty()) {
      bar.SetTitle(title);
      bar.MarkDirty();
    }
  } else {
    live.ContinuousPlayActive = 0;
  }
  double resumeAt = -1;
  {
    qx::MutexLock lock(ListMutex());
    if (n >= 0 && n < Folder().Count() && Folder().entries[n]->resumeTime > 0) {
      resumeAt = Folder().entries[n]->resumeTime / 1000.0;
      // The resume time is used once; the next play of this entry begins at the start.
      Folder().entries[n]->resumeTime = -1;
    }
  }
  if (resumeAt >= 0) playback.Seek(resumeAt);
  // The entry's own sound and picture settings replace the current ones.
  OnUi([this, n, &bar] {
    PlayerSettings& s = store.player;
    // Locked inside the call, not around it: a worker holding the mutex while this thread waits
    // for it would block both. The index is checked again because the list may have changed since
    // the last lock.
    qx::MutexLock lock(ListMutex());
    if (!s.PerFileSettings || n < 0 || n >= Folder().Count()) return;
    Folder().GetEntrySettings(n, &s);
    TakePerFileSettings(s, &live);
    bar.mute = s.Mute;
    bar.volume = s.Volume;
  });
  bar.MarkDirty();
  // Started after the seek and the settings, so the first picture and sound already follow them.
  view->Play();
  OnUi([this] { UpdateTitle(); });
}

// Accepts the index from FindItem only if the paths are equal, and otherwise returns -1. The index
// means something only as long as the entries stay put, so a caller that uses it should hold the
// list mutex, as ShowLibrary does.
int32_t CQXVPlayerWApp::EntryOfItem(const CLibItem& item) const {
  qx::MutexLock lock(ListMutex());
  const int32_t i = Folder().FindItem(item);
  if (i < 0 || !Folder().entries[size_t(i)]->item || Folder().entries[size_t(i)]->item->GetPath() != item.GetPath())
    return -1;
  return i;
}

void CQXVPlayerWApp::StepFile(int32_t code) {
  worker.Post(kCmdPause);
  int32_t current = 0;
  OnUi([this, &current] { current = store.player.ContinuousPlayEntry; });
  int32_t i = -1;
  // At the end of the last file continuous play is over. The user's next and previous commands
  // stay within the list instead: with five files, next at 5 plays 5 again, and previous at 1
  // finds no file 0 and plays 1 again.
  if (code == kCmdNextEntry) {
    i = FileEntryIndex(current + 1);
    if (i < 0) {
      live.ContinuousPlayActive = 0;
      return;
    }
  } else if (code == kCmdNextFile) {
    i = FileEntryIndex(current + 1);
    if (i < 0) i = FileEntryIndex(current);
  } else {
    i = FileEntryIndex(current - 1);
    if (i < 0) i = FileEntryIndex(current);
  }
  auto copy = std::make_unique<CLibItem>();
  {
    qx::MutexLock lock(ListMutex());
    if (i < 0 || i >= Folder().Count() || !Folder().entries[i]->item) return;
    copy->CopyFrom(*Folder().entries[i]->item);
  }
  // The item is copied so that it outlives a change of the list. The two commands go together, as
  // PlayEntry expects the file to be open.
  worker.PostItem(kCmdOpen, std::move(copy));
  worker.PostInt(kCmdPlayEntry, i);
}

// ---- services ---------------------------------------------------------------------------

int32_t SeekPreviewModeFor(int32_t setting, bool pictureless) {
  // The setting comes from the settings file: anything outside 1..4 is
  // brought into range.
  const int32_t mode = std::clamp(setting - 1, 0, 3);
  // Without a picture just the lowest bit is kept: setting 4 is mode 3 and becomes 1, setting 3 is
  // mode 2 and becomes 0.
  return pictureless ? mode & 1 : mode;
}

// The open file's details are copied under the lock and judged after it is released. Mode 0 is
// also the answer when nothing is open.
int32_t CQXVPlayerWApp::GetSeekPreviewMode() {
  std::string path;
  bool remote = false, withoutPicture = false;
  {
    qx::MutexLock lock(openMutex_);
    path = openPath_;
    remote = openRemote_;
    withoutPicture = openWithoutPicture_;
  }
  if (path.empty()) return 0;
  const PlayerSettings& s = store.player;
  return remote ? SeekPreviewModeFor(s.SeekPreviewNet, false) : SeekPreviewModeFor(s.SeekPreviewLocal, withoutPicture);
}

// The preview reads through a source of its own, so its seeks do not disturb playback. The pointer
// stays owned by previewSource_ and is good until the open file changes or closes, so callers
// should ask again each time. A failed open is not remembered, and the next call tries once more.
CPlaybackSource* CQXVPlayerWApp::GetPreviewSource() {
  CQXVPlayerWView* view = View();
  if (view && view->streamMode.load()) return nullptr;
  std::string path;
  {
    qx::MutexLock lock(openMutex_);
    path = openPath_;
  }
  if (previewSource_ && !path.empty() && previewPath_ == path) return previewSource_.get();
  if (previewSource_) previewSource_->Close();
  previewSource_.reset();
  previewPath_.clear();
  if (path.empty()) return nullptr;
  auto source = std::make_unique<CPlaybackSource>();
  CLibItem item;
  item.SetPath(path);
  if (source->Open(&item) != 0 || !source->videoFormat) {
    source->Close();
    return nullptr;
  }
  previewSource_ = std::move(source);
  previewPath_ = path;
  return previewSource_.get();
}

// Returns 32-bit pixels row by row, or an empty vector with both sizes 0 if there is no picture to
// give.
std::vector<uint32_t> CQXVPlayerWApp::GetPreviewFrame(CPlaybackSource* source, double seconds, int32_t* width,
                                                      int32_t* height) {
  *width = *height = 0;
  if (!source || !source->videoFormat) return {};
  // A negative height in a bitmap header marks rows stored from the top down; its absolute value
  // is the number of rows.
  const int32_t w = source->videoFormat->biWidth, h = std::abs(source->videoFormat->biHeight);
  // A picture size from a file: bounded before anything is allocated.
  if (w <= 0 || h <= 0 || w > 16384 || h > 16384) return {};
  source->Seek(seconds);
  std::vector<uint32_t> pixels(static_cast<size_t>(w) * static_cast<size_t>(h));
  if (!source->GetFrame(pixels.data())) return {};
  // Sets the top byte so that the pixels are opaque: 0x00102030 becomes 0xFF102030.
  for (uint32_t& p : pixels) p |= 0xFF000000u;
  *width = w;
  *height = h;
  return pixels;
}

void CQXVPlayerWApp::MoveWindowOnMonitor(qxui::Window& window, int x, int y, int width, int height) {
  // Records the place that was asked for, before the correction below may replace it.
  mainWindow.lastPlacedX = x;
  mainWindow.lastPlacedY = y;
  mainWindow.secondaryMonitor = 1;
  // A place on no monitor falls back to 0,0 with its size kept: 800 by 600 at X 5000 becomes the
  // rectangle 0, 0, 800, 600.
  if (!mainWindow.monitors.IsOnAnyMonitor(x, y, width)) x = y = 0;
  window.Move(qxui::Rect{x, y, x + width, y + height});
}

}  // namespace qx::player
