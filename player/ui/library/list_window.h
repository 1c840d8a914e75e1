// CWndList: the library list window, the library folder as a grid of
// thumbnails under a breadcrumb header with a scroll bar of its own. Its
// rules are LibraryList's (player/core/rules); this window draws them into a
// back buffer copied whole on every paint, turns the mouse into their calls
// and carries out what they ask: the worker's commands with their barriers,
// the cursor, the tool tip and the list's threads.
//
// Threads: the interface thread paints and takes the mouse; the command
// worker navigates and makes thumbnails under the list mutex; the drag
// scroll, the page scroll and the open of a clicked file run on threads of
// their own, paced on the program clock, and repaint through Invalidate
// (safe from any thread).
#pragma once

#include <atomic>
#include <functional>
#include <memory>

#include "platform/sync.h"
#include "platform/thread.h"
#include "player/core/rules/library_list.h"
#include "player/core/worker_command.h"
#include "ui/area_tool_tip.h"
#include "ui/canvas.h"
#include "ui/command.h"
#include "ui/window.h"

namespace qx::player {

struct PlayerSettings;

// What the list's commands need of the program (the application).
class ListCommandHost {
 public:
  virtual ~ListCommandHost() = default;
  // The main window (top-most, the owner of the file choosers).
  virtual qxui::Window* ListOwnerWindow() = 0;
  // Deletes a folder with everything in it, the open file kept.
  virtual void DeleteTree(CLibItem& item) = 0;
  // The files the player holds open (interface thread).
  virtual std::vector<std::string> OpenFiles() = 0;
  // The file selector: closed when open (before dialogs and the library
  // view, to come back when the play view does), toggled by the video
  // window's menu, and made again when the play view returns after a close.
  virtual void CloseFileSelector() = 0;
  virtual void ToggleFileSelector() = 0;
  virtual void RecreateFileSelector() = 0;
  virtual bool FileSelectorOpen() const = 0;
};

// The list's messages.
inline constexpr const char* kExplorerFailedMessage = "エクスプローラの起動に失敗しました";
inline constexpr const char* kDefaultProgramFailedMessage = "規定再生ソフトの起動に失敗しました";
inline constexpr const char* kRenameFailedMessage = "名前の変更が出来ませんでした";
inline constexpr const char* kCannotDeleteMessage = "「%s」は削除できません";
inline constexpr const char* kDeleteFolderQuestion = "「%s」フォルダを完全に削除します";
inline constexpr const char* kDeleteFileQuestion = "「%s」を完全に削除します";
inline constexpr const char* kDeleteOpenFileMessage = "削除できませんでした\n\n開かれているファイルは削除できません";
inline constexpr const char* kDeleteSelectionQuestion = "選択された%d個の対象を完全に削除します";
inline constexpr const char* kDeleteItemFailedMessage = "%sを削除できませんでした";
inline constexpr const char* kNoFileInfoMessage = "情報を取得できませんでした";
inline constexpr const char* kOutputFolderTitle = "出力フォルダの選択";
inline constexpr const char* kAddFilesFilter = "全ての形式 (*.*)|*.*|";
inline constexpr const char* kThumbnailFilter = "JPEG (*.jpg;*.jpeg)|*.jpg;*.jpeg|PNG (*.png)|*.png|";
// Worker codes of the list's commands.
inline constexpr int32_t kCmdListSuspendCode = 409;

// A peer's library path as shown: without the peer's mark and the address
// and port after the peer name.
std::string PeerPathForDisplay(const std::string& libraryPath);

inline constexpr const char* kListWindowText = "ライブラリウインドウ";
inline constexpr const char* kOfflinePeerMessage = "サーバーはオフライン状態です";

// Worker codes of the library browsing.
inline constexpr int32_t kCmdNetwork = 504;
inline constexpr int32_t kCmdMakeThumbnail = 800;
inline constexpr int32_t kCmdUpLevel = 801;
inline constexpr int32_t kCmdEnterFolder = 802;
inline constexpr int32_t kCmdPeersChanged = 1002;
// Worker codes of the peer roots' commands: wake (1000), sleep (1001).
inline constexpr int32_t kCmdWakePeerCode = 1000;
inline constexpr int32_t kCmdSleepPeerCode = 1001;
inline constexpr const char* kNeedServerInfoMessage =
    "本機能の実行にはサーバー情報の取得が必要です\n\nサーバーを手動でオンライン化し、最新の情報に更新して下さい";
inline constexpr const char* kSleepPeerQuestion =
    "「%s」をスリープさせますか？\n\n(スリープを解除するまでアクセスは出来なくなります)";
inline constexpr const char* kOldPeerMessage =
    "「%s」では旧バージョンのQXVPlayerが動作しています。\n\nスリープ処理には対応していません。";

class CWndList : public qxui::Window, public LibraryList {
 public:
  static constexpr int kCursorTimer = 0;

  CWndList();
  ~CWndList() override;

  // Where the list posts (set by the view before the window is made).
  WorkerQueue* worker = nullptr;
  // Read on the interface thread: full screen, the tool tips setting, and
  // the full-screen menu bar.
  std::function<bool()> fullScreen;
  std::function<bool()> toolTips;
  std::function<void(int show)> showFullScreenMenu;

  // The metrics, fonts, back buffer and default thumbnail for a display
  // scale (construction and DPI changes).
  void Setup(double scale);
  // The cursor the list shows (any thread; applied on the interface thread).
  void SetListCursor(ListCursor cursor);
  ListCursor Cursor() const { return cursor_.load(std::memory_order_relaxed); }
  // The barrier the open thread waits on (the failure of 400 sets it).
  qx::Event barrier{qx::kAutoReset};
  // The back buffer as last painted (interface thread; tests).
  const qxui::Canvas& BackBuffer() const { return back_; }
  // A thumbnail was asked for (800 posted and not yet carried out).
  std::atomic<int32_t> thumbnailRequested{0};
  // The hovered entry's tool tip, null when none (interface thread; tests).
  const qxui::AreaToolTip* ToolTip() const { return tip_.get(); }
  // Ends the list's threads (the view's destruction).
  void StopThreads();

  // ---- the context menu and its commands (interface thread) ----
  PlayerSettings* settings = nullptr;  // the record
  ListCommandHost* host = nullptr;
  // The popup for the hovered place as it opens now; null when nothing may
  // open (opening, busy, or the file selector open).
  std::unique_ptr<qxui::MenuItem> ContextMenu();
  // The popup number of the last ContextMenu (1..6), 0 none.
  int32_t ContextMenuPopup() const { return menu_.popup; }
  // Opens it at a screen point and carries out the chosen command.
  void ShowContextMenu(int screenX, int screenY);
  // The file information dialog of an item (32849 and the document's 32782):
  // the item opened for its facts; the link file's own path beside it.
  static void ShowFileInfo(qxui::Window* parent, const CLibItem& item);

  // ---- busy mode (the worker's file jobs) ----
  // The application's commands-enabled flag, which busy mode clears.
  std::atomic<int32_t>* commandsEnabled = nullptr;
  // Shows the overlay with the message (any thread); starting a job clears
  // the abort request and shows the wait cursor. The animation thread runs
  // while busy.
  void EnterBusy(const std::string& message, bool starting);
  // Ends busy mode: waits for the animation thread, then the arrow, the
  // commands, and (unless the job reloaded it itself) the folder reloaded
  // and laid out.
  void LeaveBusy(bool reload = true);

  // Mouse and keys by the view (the Ctrl and Shift flags).
  void KeyState(int vk, bool down);

 protected:
  void OnCreate() override;
  void OnPaint(qxui::Canvas& canvas) override;
  void OnMouseMove(int x, int y, uint32_t flags) override;
  void OnLButtonDown(int x, int y, uint32_t flags) override;
  void OnLButtonUp(int x, int y, uint32_t flags) override;
  void OnMouseWheel(int delta, int x, int y, uint32_t flags) override;
  bool OnKeyDown(int vk, uint32_t flags) override;
  bool OnKeyUp(int vk, uint32_t flags) override;
  void OnTimer(int id) override;
  void OnDropFiles(const std::vector<std::string>& paths, qxui::Point point) override;
  void OnRButtonUp(int x, int y, uint32_t flags) override;
  void OnGestureTwoFingerTap(qxui::Point centre) override;

 private:
  static constexpr int kTapMenuTimer = 2000;
  void RegisterCommands();
  // Copies of the items of the selected entries, or of the hovered one
  // when nothing is selected.
  WorkerItemList ActedItems();
  // The hovered entry's item copied; null when none.
  std::unique_ptr<CLibItem> HoveredItem(std::string* entryName = nullptr);
  // 32873: the hovered peer root's name, address and protocol version.
  void ShowServerInfo();
  // Under the list mutex the folder reloaded and laid out; a repaint.
  void ReloadNow();
  void NewFolder();
  void Rename(const char* caption);
  void Delete();
  void Output();
  void AddFiles();
  // How added or dropped files enter the shown folder: 501, 1300 or 1301
  // as CDlgSelect chooses (always 501 into a peer's folder); 0 cancelled.
  int32_t ChooseAddCode();
  void ChangeThumbnail();
  void MakeLinkFile();
  void ThumbnailHere();
  void OpenWithDefault();
  void OpenShownFolder();
  ListMenu menu_;
  qxui::Point tapPoint_{};

  static uint32_t DragScrollThread(void* self);
  static uint32_t PageScrollThread(void* self);
  static uint32_t OpenClickedThread(void* self);
  static uint32_t BusyAnimationThread(void* self);
  void DrawBusyOverlay();
  void Apply(ListMouseResult& r);
  // Posts the record, then waits for the worker to reach a barrier while
  // events are processed.
  void PostAndWait(std::unique_ptr<WorkerCommand> command);
  void DrawHeader();
  void DrawScrollBar();
  void DrawDragged();
  void ApplyCursor();

  qxui::FontSpec nameFont_, headerFont_, messageFont_;
  qxui::Canvas back_;
  qxui::Canvas measure_;  // a canvas to measure text with
  std::atomic<int32_t> painting_{0};
  std::atomic<ListCursor> cursor_{ListCursor::Arrow};
  std::unique_ptr<qxui::AreaToolTip> tip_;
  qx::Thread dragThread_, pageThread_, openThread_, animationThread_;
  // The entry the open thread plays (hover at the click).
  std::atomic<int32_t> openIndex_{-1};
};

}  // namespace qx::player
