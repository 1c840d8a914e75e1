// CQXVPlayerWApp: the application object of the player QXVPlayerW. It owns
// what lives for the whole run: the settings records, the playback object,
// the worker queue and the command worker thread, the folder the worker
// steps through in continuous play, the main window's state and the sound
// output. Its parts are objects of their own: the library's file jobs
// (FileJobs()), its conversions (Conversions()), library sharing
// (Sharing()) and the frame stream with its host (Streams()). The
// start-up loads the settings, makes document, frame and view, restores the
// last session and starts the worker; the exit ends the worker before the
// engines go and writes the settings.
//
// The command worker carries out every WorkerCommand in posting order on its
// own thread: opening, seeking, playing and closing through the view and the
// playback object. Window work of a command (layout, bar, menu, full screen,
// title) runs on the interface thread through the interface layer's blocking
// call; the worker never touches a widget.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "common/suite/suite.h"
#include "engine/media/sound/audio_sink.h"
#include "platform/sync.h"
#include "player/core/audio_output.h"
#include "player/core/command_worker.h"
#include "player/core/rules/conversions.h"
#include "player/core/rules/file_ops.h"
#include "player/core/rules/library_list.h"
#include "player/core/rules/rec_audio.h"
#include "player/core/worker_command.h"
#include "player/sources/capture/stream_source.h"
#include "player/sources/library/lib_folder.h"
#include "player/sources/net/library_sharing.h"
#include "player/sources/playback/playback_source.h"
#include "player/sources/player_settings.h"
#include "player/ui/capture/stream_host.h"
#include "player/ui/convert/player_conversions.h"
#include "player/ui/file_jobs.h"
#include "player/ui/library/file_selector.h"
#include "player/ui/view/player_view.h"
#include "ui/app.h"
#include "ui/graphics.h"

namespace qx::player {

class CQXVPlayerWView;
class CMainFrame;

inline constexpr const char* kPlayerTitle = "QXVPlayer";
// The main frame's resource id (menu 128), also the program's icon (player/res).
inline constexpr int kIdrMainFrame = 128;
inline constexpr const char* kPlayerVersion = "QXVPlayer Ver1.4.2";
inline constexpr const char* kDesktopFileName = "Dreampaintbox.QXVPlayerW.1";

// Menu 128's commands built so far.
inline constexpr int kCmdFileOpen = 57601;
inline constexpr int kCmdFileClose = 57602;
inline constexpr int kCmdAppAbout = 57664;
inline constexpr int kCmdAppExit = 57665;
inline constexpr int kCmdAutoVolume = 32790;
inline constexpr int kCmdPseudoStereo = 32791;

// Codes of the worker beyond those the view posts.
inline constexpr int32_t kCmdKeepAndClose = 409;

inline constexpr const char* kOpenFailedMessage =
    "ファイルを開けませんでした\n\nサポート対象の動画ファイルを指定してください";
inline constexpr const char* kResumeFailedMessage =
    "レジューム再生の対象ファイルを開けませんでした\n\n再生のレジューム処理は行われません";
inline constexpr const char* kCreateLibraryQuestion =
    "ライブラリ用に以下のフォルダを作成しますか？\n\n%s\n\n(環境設定で他のフォルダをライブラリとして指定する事もできます)";
inline constexpr const char* kUseLibraryQuestion =
    "既存の以下のフォルダをライブラリ用に使用しますか？\n\n%s\n\n(環境設定で他のフォルダをライブラリとして指定する事もできます)";
inline constexpr const char* kLibraryCreateFailedMessage = "ライブラリフォルダの作成が出来ませんでした";
// A library question with the folder in place of its "%s".
std::string FormatLibraryQuestion(const char* question, const std::string& folder);
inline constexpr const char* kAbortJobAndCloseQuestion = "実行中の処理を中止してアプリケーションを終了しますか？";
inline constexpr int kCmdAddToLibrary = 32784;
inline constexpr int kCmdPlaybackDevice = 32905;
inline constexpr int kCmdFileInfo = 32782;
inline constexpr int kCmdSnapshot = 32783;
inline constexpr int kCmdEnvironment = 32785;
inline constexpr int kCmdVideoSettings = 32788;
inline constexpr int kCmdEqualizer = 32789;
inline constexpr int kCmdOnlineHelp = 32888;
inline constexpr int kCmdNetworkSettings = 32787;
// The title's mark while the library is published.
inline constexpr const char* kPublishedTitleMark = " (ライブラリ公開)";
// Worker codes of the peers: wake a peer root (1000), put it to sleep (1001).
inline constexpr int32_t kCmdWakePeer = 1000;
inline constexpr int32_t kCmdSleepPeer = 1001;
inline constexpr const char* kWakingPeerMessage = "「%s」のオンライン化中";
inline constexpr const char* kAskResumeMessage = "次回起動時にレジューム再生させますか？";
inline constexpr const char* kSoftwareDrawingMessage = "Direct2Dの初期化に失敗しました(ソフト描画に設定変更します)";
inline constexpr const char* kOpenFilter = "全ての形式 (*.*)|*.*|QXV形式動画ファイル(*.qxv)|*.qxv|";

// The saved window rectangle comes from a file: sizes to 160 x 120 ..
// 16384 x 16384 and the corner to +-65536, so the placement's sums cannot
// overflow; whether it lies on a monitor is the frame's placement rule.
void CheckWindowPlacement(PlayerSettings* s);

// The seek preview's mode for a SeekPreviewLocal or SeekPreviewNet setting
// (1 none, 2 the time, 3 the picture, 4 both): the setting less one, 0..3,
// without the picture bit for a source that has no picture.
int32_t SeekPreviewModeFor(int32_t setting, bool pictureless);

// The main window's place among the monitors, the scales, and what full
// screen keeps of the window (interface thread).
struct MainWindowState {
  MonitorTable monitors;
  double displayScale = 1.0;
  double systemScale = 1.0;
  int32_t secondaryMonitor = 0;  // 0, 1 (moved after creation), 2 (moved)
  int32_t lastPlacedX = 0, lastPlacedY = 0;
  int32_t fullScreenMenu = 0;
  qxui::Rect savedWindowRect{};  // before full screen
  int32_t savedMaximized = 0;
};

// The client's messages on the interface thread and its wish to have the
// peers looked at again posted to the worker (net/net_services.cpp).
std::unique_ptr<LibClientHost> NewAppClientHost(CQXVPlayerWApp& app);

class CQXVPlayerWApp : public qxui::Application, public SeekPreviewServices, public ListCommandHost {
 public:
  CQXVPlayerWApp();
  ~CQXVPlayerWApp() override;

  bool InitInstance() override;
  int ExitInstance() override;
  // The session ends (SIGTERM, the desktop): the close asks nothing.
  void OnEndSession() override;
  // Posts the commands that reopen the last run's state.
  void RestoreSession();
  // 1 when the program may close (the open item closed by the worker).
  int PrepareClose();
  // The close ran through and ExitInstance has written the settings: every
  // thread that writes has ended, so what is left the system frees.
  bool ClosedForGood() const { return closedForGood_; }
  void OnAppAbout();
  // The settings file now; with report the failure's message is shown.
  int32_t SaveSettings(bool report);

  // ---- the command worker ----
  // Ends the worker (the null record behind what is queued, then a join
  // that keeps answering its calls) and the stream's threads. Before the
  // view and frame go (the document's close), and again harmlessly at exit.
  void EndWorker();

  // ---- window routines (interface thread) ----
  void UpdateTitle();
  void LayoutMainWindow();
  void ToggleMenu();
  void ShowFullScreenMenu(int show);
  void SetFullScreen(int on);
  void MoveWindowOnMonitor(qxui::Window& window, int x, int y, int width, int height);
  // The file selector (CWndLibrary, interface thread): closed before
  // dialogs and the library view, to come back 100 ms after the play view
  // does (the video window's timer 1000).
  void CloseFileSelector() override;
  void ToggleFileSelector() override;
  void RecreateFileSelector() override;
  bool FileSelectorOpen() const override { return fileSelector_ != nullptr; }
  CWndLibrary* FileSelector() const { return fileSelector_.get(); }
  // The monitor rectangle that holds the saved window's centre (the primary
  // screen when none does).
  qxui::Rect FullScreenMonitor() const;

  // ---- the seek preview (interface thread) ----
  // The preview mode of the open item: SeekPreviewLocal - 1 (SeekPreviewNet
  // - 1 for a peer's item), without the picture for a slot that has none;
  // 0 with nothing open.
  int32_t GetSeekPreviewMode() override;
  // A second playback object kept on the open item while it stays open.
  CPlaybackSource* GetPreviewSource() override;
  // Its picture at a time, every alpha byte 0xFF.
  std::vector<uint32_t> GetPreviewFrame(CPlaybackSource* source, double seconds, int32_t* width,
                                        int32_t* height) override;

  CQXVPlayerWView* View() const;
  CMainFrame* Frame() const;
  PlayerSettings& Settings() { return store.player; }

  // ---- what the windows and the worker share ----
  PlayerSettingsStore store;
  PlayerLiveSettings live;
  CPlaybackSource playback;
  // The command worker (player/core): its thread, the queue every window
  // posts to (`worker`) and the state its commands keep between them. Its
  // records are carried out by the command table below (Execute).
  CommandWorker commands;
  WorkerQueue& worker = commands.queue;
  // The library list's folder model, which the worker steps through in
  // continuous play, and the list mutex that guards it (a model of its own
  // before the view exists).
  CLibFolder& Folder() const;
  qx::Mutex& ListMutex() const;
  CWndList* List() const;
  // The library view (interface thread): the list over the view, or the
  // play screen back; notes the switch time.
  void SetLibraryView(int on);
  // The library is reloaded when next shown (504 while the play view shows).
  std::atomic<int32_t> reloadPending{0};
  MainWindowState mainWindow;
  int32_t thumbWidth = 128, thumbHeight = 128;
  std::string programFolder;
  std::string mixerPath;
  std::string defaultLibraryFolder;
  std::string startFile;
  std::atomic<int32_t> commandsEnabled{0};
  // The folder of the last movie opened from this computer (interface
  // thread): where the file choosers start.
  std::string movieFolder;
  // The sound output: the chosen device, the output list and the view's
  // sound devices (tests set them before Start).
  PlayerSoundOutput sound;
  // The environment's preferred decoder is the platform's own (kept for
  // the settings; every movie plays through the FFmpeg readers here).
  std::atomic<int32_t> preferPlatformDecoder{1};
  // ---- the library's file jobs (worker thread; file_jobs.h) ----
  PlayerFileJobs& FileJobs() { return *fileJobs_; }
  void DeleteTree(CLibItem& item) override;
  // The files the playback object and the seek preview hold open: on the
  // worker its playback object's, on the interface thread the path the
  // worker opened last (kept while the library view shows).
  std::vector<std::string> OpenFiles() override;
  qxui::Window* ListOwnerWindow() override;
  // ---- the library's conversions (worker thread; convert/) ----
  PlayerConversions& Conversions() { return *conversions_; }

  // The path of the item the worker opened last (empty: none).
  std::string OpenedPath() const;
  // The same item's own path: a link file's own, a peer's library path.
  std::string OpenedItemPath() const;

  // ---- the frame stream shown and its host (capture/stream_host.h) ----
  PlayerStreamHost& Streams() const { return *streams_; }

  // ---- library sharing (player/sources/net) ----
  LibrarySharing& Sharing() { return *sharing_; }
  // The network dialog 313, 504 and the wait for it (interface thread).
  void OnNetworkSettings();

 private:
  // Carries out one record (the worker's thread).
  void Execute(WorkerCommand& command);
  void SeekTo(double seconds);
  // The parts' work runs through the app's windows and worker.
  friend class PlayerFileJobs;
  friend class PlayerConversions;
  friend class PlayerConversionHost;
  friend class PlayerStreamHost;
  // 1000: wake the peer of an offline root and reconnect until it answers
  // or the list's overlay aborts (worker).
  void BringPeerOnline(const CLibItem& item);
  void OpenItem(std::unique_ptr<CLibItem> item);
  void ReturnToPlayView();
  void ShowLibrary();
  // Code 101's set-up of an empty LibraryPath; false when declined or failed.
  bool SetUpLibrary();
  void MakeNextThumbnail();
  // Under the list mutex: the folder reloaded and laid out; the list repainted.
  void ReloadLibrary();
  void RepaintList();
  void CloseItem(bool repaintView);
  void PlayEntry(int32_t index);
  void StepFile(int32_t code);
  void SetSpeedIndex(int32_t index);
  void FrameStep(int32_t direction);
  // The index of the n-th file (1-based) of the folder, -1 when none.
  int32_t FileEntryIndex(int32_t n) const;
  int32_t FileCount() const;
  // The open folder's entry that is the item's file: by name, and only when
  // the entry's file is the item's (a file opened from elsewhere may share
  // an entry's name); -1 when none.
  int32_t EntryOfItem(const CLibItem& item) const;
  void FillMonitorTable();
  PlayerViewHost ViewHost();
  // Interface-thread work of a worker command (waits for it).
  void OnUi(const std::function<void()>& fn);

  // What the worker has open, for the seek preview (under openMutex_).
  mutable qx::Mutex openMutex_;
  std::string openPath_, openItemPath_;
  bool openRemote_ = false, openWithoutPicture_ = false;
  std::unique_ptr<CPlaybackSource> previewSource_;
  std::string previewPath_;
  bool settingsLoaded_ = false;
  mutable CLibFolder spareFolder_;
  mutable qx::Mutex spareMutex_;
  bool sessionEnding_ = false;
  bool closePrepared_ = false;
  bool closedForGood_ = false;
  std::unique_ptr<CWndLibrary> fileSelector_, retiredSelector_;
  SelectorPlacement selectorPlace_;  // where the menu command last closed the selector
  bool recreateSelector_ = false;
  std::unique_ptr<PlayerFileJobs> fileJobs_;
  std::unique_ptr<PlayerConversions> conversions_;
  std::unique_ptr<PlayerStreamHost> streams_;
  std::unique_ptr<LibClientHost> clientHost_;
  std::unique_ptr<LibrarySharing> sharing_;
};

CQXVPlayerWApp* ThePlayerApp();

}  // namespace qx::player
