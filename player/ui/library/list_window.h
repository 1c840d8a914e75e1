// CWndList: the library list window, the library folder as a grid of
// thumbnails under a breadcrumb header with a scroll bar of its own. Its
// rules are LibraryList's (player/ui/core); this window draws them into a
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
#include "player/ui/core/library_list.h"
#include "player/ui/view/worker_command.h"
#include "ui/area_tool_tip.h"
#include "ui/canvas.h"
#include "ui/window.h"

namespace qx::player {

inline constexpr const char* kListWindowText = "ライブラリウインドウ";
inline constexpr const char* kOfflinePeerMessage = "サーバーはオフライン状態です";

// Worker codes of the library browsing.
inline constexpr int32_t kCmdNetwork = 504;
inline constexpr int32_t kCmdMakeThumbnail = 800;
inline constexpr int32_t kCmdUpLevel = 801;
inline constexpr int32_t kCmdEnterFolder = 802;
inline constexpr int32_t kCmdPeersChanged = 1002;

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
  // The now-playing item's entry is clicked: whether the file selector is
  // open (none in this build, so always false).
  std::function<bool()> fileSelectorOpen;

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

  // ---- busy mode (the worker's file jobs) ----
  // The application's commands-enabled flag, which busy mode clears.
  std::atomic<int32_t>* commandsEnabled = nullptr;
  // Shows the overlay with the message (any thread); starting a job clears
  // the abort request and shows the wait cursor. The animation thread runs
  // while busy.
  void EnterBusy(const std::string& message, bool starting);
  // Ends busy mode: waits for the animation thread, then the arrow, the
  // commands, and the folder reloaded and laid out.
  void LeaveBusy();
  // Lays the list out for its client size now (under the list mutex).
  void LayoutNow() { Layout(clientWidth, clientHeight); }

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

 private:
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
