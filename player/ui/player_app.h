// CQXVPlayerWApp: the application object of the player QXVPlayerW. It owns
// what lives for the whole run: the settings records, the playback object,
// the worker queue and the command worker thread, the folder the worker
// steps through in continuous play, the monitor table and the scales. The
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
#include "player/core/command_worker.h"
#include "player/core/rules/conversions.h"
#include "player/core/rules/file_ops.h"
#include "player/core/rules/library_list.h"
#include "player/core/rules/rec_audio.h"
#include "player/core/worker_command.h"
#include "player/sources/capture/stream_source.h"
#include "player/sources/library/lib_folder.h"
#include "player/sources/net/lib_client.h"
#include "player/sources/net/lib_server.h"
#include "player/sources/playback/playback_source.h"
#include "player/sources/player_settings.h"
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

class CQXVPlayerWApp : public qxui::Application, public SeekPreviewServices, public ListCommandHost, public StreamHost {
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
  MonitorTable monitors;
  double displayScale = 1.0;
  double systemScale = 1.0;
  int32_t thumbWidth = 128, thumbHeight = 128;
  int32_t secondaryMonitor = 0;  // 0, 1 (moved after creation), 2 (moved)
  int32_t lastPlacedX = 0, lastPlacedY = 0;
  std::string programFolder;
  std::string mixerPath;
  std::string defaultLibraryFolder;
  std::string startFile;
  std::atomic<int32_t> commandsEnabled{0};
  int32_t fullScreenMenu = 0;
  qxui::Rect savedWindowRect{};  // before full screen
  int32_t savedMaximized = 0;
  // The folder of the last movie opened from this computer (interface
  // thread): where the file choosers start.
  std::string movieFolder;
  // The sound output device (index -1: the default device).
  int32_t playbackDevice = -1;
  // The environment's preferred decoder is the platform's own (kept for
  // the settings; every movie plays through the FFmpeg readers here).
  std::atomic<int32_t> preferPlatformDecoder{1};
  std::string playbackDeviceName;
  // ---- the library's file operations (worker thread) ----
  LibraryFileOps& FileOps();
  void CopyItems(const std::string& title, const std::vector<CLibItem*>& items, const CLibItem& destination,
                 std::vector<CLibEntry*> sourceEntries, int32_t depth);
  void MoveItems(const std::string& title, const std::vector<CLibItem*>& items, const CLibItem& destination,
                 std::vector<CLibEntry*> sourceEntries, int32_t depth);
  void DeleteTree(CLibItem& item) override;
  void MoveFilesInto(const std::vector<CLibItem*>& items, const CLibItem& destination);
  void LinkFilesInto(const std::vector<CLibItem*>& items, const CLibItem& destination);
  // The files the playback object and the seek preview hold open: on the
  // worker its playback object's, on the interface thread the path the
  // worker opened last (kept while the library view shows).
  std::vector<std::string> OpenFiles() override;
  qxui::Window* ListOwnerWindow() override;
  // ---- the library's conversions (worker thread; convert/) ----
  // Code 804 in the QXV formats (ConvertFormat 0 or 1) with the title, in
  // WMV and in MP4; code 807 on the first item; code 805 on entry index
  // at seconds.
  void MakeQxvVersions(const std::string& title, CLibItem* const* items, int32_t count);
  void MakeWmvVersions(CLibItem* const* items, int32_t count);
  void MakeMp4Versions(CLibItem* const* items, int32_t count);
  void MakeRepairedVersion(CLibItem* const* items);
  void SplitEntry(int32_t index, double seconds);
  // Called on the worker after each block a copy wrote (tests hold a copy
  // there); set before the job.
  std::function<void(double doneBytes)> copyBlockHook;
  // The recording settings of the sound recorder (32916 writes them on the
  // interface thread, the job of code 1200 copies them there), its gain
  // being the recording level; and the capture the job records through
  // (null: CAudioCapture).
  RecordingSettings recording;
  std::function<RecordingCapture()> recordingCapture;
  // The sound output list the device dialog offers and the view plays on
  // (null: PlayerOutputDevices).
  std::function<std::vector<std::string>()> outputDevices;

  // The path of the item the worker opened last (empty: none).
  std::string OpenedPath() const;
  // The same item's own path: a link file's own, a peer's library path.
  std::string OpenedItemPath() const;

  // ---- the frame stream shown (its threads call the host's three) ----
  CStreamSource& Stream() { return *stream_; }
  // Queued to the worker.
  void PostWorkerCommand(int32_t code, int32_t argument) override;
  // Posted to the interface thread: the stream's thread does not wait for
  // the answer, so a Disconnect there never waits on the message.
  void ShowStreamMessage(const char* text) override;
  void RefreshView() override;
  // The recording dialog 346, the overwrite question and the missing
  // library's message, on the interface thread (capture/stream_commands.cpp).
  bool AskStreamRecording(StreamRecordChoice* choice) override;
  bool AskStreamOverwrite(const std::string& path) override;
  void ShowStreamNotice(const char* text) override;
  // The recording being written (empty: none); any thread.
  std::string StreamRecordingPath() const;

  // ---- library sharing (net/net_services.cpp) ----
  // The library server and client; tests set their addresses and hooks
  // before Start. The client is the process's library client.
  CLibServer server;
  CLibClient client;
  // The wait after each connection for the servers' players to answer:
  // steps of 100 ms on the program clock (tests with a server that never
  // answers shorten it).
  int32_t peerWaitSteps = 20;
  // How often the server was started in this run (reports, tests).
  std::atomic<int32_t> serverStarts{0};
  // The server list's online bytes, one per entry (RefreshServerList).
  std::vector<uint8_t> serverOnline;
  // Steps 2 and 3 of 504: the server restarted only when its settings
  // changed, the client reconnected (worker, or the interface thread at
  // start-up).
  void ApplyNetworkSettings();
  void StartLibraryServer();
  void ConnectLibraryClient();
  // After the network dialog: keep the kept addresses' MACs and names, add
  // the new ones, write QXVPlayerServer.bin.
  void UpdateServerList();
  // The folder model's root scan: names, online bytes and missing MACs
  // from the client's peers, then QXVPlayerServer.bin.
  void RefreshServerList();
  // 1000: wake the peer of an offline root and reconnect until it answers
  // or the list's overlay aborts (worker).
  void BringPeerOnline(const CLibItem& item);
  // 1001: ask the peer of a remote root to sleep (worker).
  void SleepPeer(const CLibItem& item);
  // The network dialog 313, 504 and the wait for it (interface thread).
  void OnNetworkSettings();

  // Sound devices of the view (null: the player's outputs, OpenPlayerOutput);
  // tests set it before Start.
  std::function<std::unique_ptr<AudioSink>(const std::string&)> sinkFactory;

 private:
  // Carries out one record (the worker's thread).
  void Execute(WorkerCommand& command);
  void SeekTo(double seconds);
  // Codes 500, 501, 503, 509, 806, 1300 and 1301.
  void RunFileJob(WorkerCommand& command);
  // Code 1200: a recording into the library root until the list's busy
  // overlay ends it.
  void RecordAudio();
  // Codes 502 and 1100 to 1104 (capture/stream_commands.cpp).
  void RunStreamCommand(WorkerCommand& command);
  // The stream disconnected and its playback stopped (worker thread).
  void EndStream();
  // Play or pause (406, 407) and seeks (401, 402, 303) while a stream is
  // shown: in live playback through the stream source. False outside
  // stream mode (the command takes its usual road).
  bool StreamPlay(bool play);
  bool StreamSeek(double seconds);
  // The view's StopStream: the device and mute of before the stream back.
  void OnStreamStopped(const SavedStreamSound& saved);
  // Codes 804, 805 and 807.
  friend class PlayerConversionHost;
  void RunConversion(WorkerCommand& command);
  void MakeVersions(int32_t format, const std::string& title, CLibItem* const* items, int32_t count);
  LibraryConversions& Conversions();
  // The path of the folder the list shows (empty: none).
  std::string ShownFolderPath() const;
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
  std::unique_ptr<FileOpHost> fileHost_;
  std::unique_ptr<CWndLibrary> fileSelector_, retiredSelector_;
  bool recreateSelector_ = false;
  std::unique_ptr<LibraryFileOps> fileOps_;
  std::unique_ptr<ConversionHost> convertHost_;
  std::unique_ptr<LibraryConversions> conversions_;
  std::unique_ptr<StreamBar> streamBar_;  // outlives the source that writes it
  std::unique_ptr<CStreamSource> stream_;
  std::unique_ptr<LibClientHost> clientHost_;
  // What the running server was started with (worker, start-up, close).
  std::string serverName_, serverCommunity_, serverFolder_;
  uint32_t serverPort_ = 0;
  // The server list (server list mutex: the worker's scans and the
  // interface thread's dialog).
  qx::Mutex serverListMutex_;
  std::string streamRecordingPath_;  // under openMutex_
};

CQXVPlayerWApp* ThePlayerApp();

}  // namespace qx::player
