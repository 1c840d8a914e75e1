// CWndVideo: the child window of the player view in which the presenter
// draws the frames, and the play screen's mouse surface. It holds the
// rectangle of the last drawn frame (written by the presenter's thread, read
// by the interface thread) and feeds the overlay state: a mouse movement
// renews the last-movement tick and the position, and while the mouse moves
// a 30 ms timer asks the worker to redraw, so the overlay buttons follow the
// mouse while playback is paused. Clicks on the overlay buttons, the X
// buttons, dropped files and the context menu (menu 323) post worker
// commands or change the settings; a double click fits the main window to
// the picture; in full screen timer 0 hides the cursor and the control bar
// after two seconds of rest and movement shows them again.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "player/ui/view/frame_overlay.h"
#include "ui/command.h"
#include "ui/window.h"

namespace qx::player {

class WorkerQueue;
class CQXVPlayerWView;
class ListCommandHost;
struct PlayerSettings;
struct PlayerLiveSettings;

// Commands of menu 323, popup 0 (the play screen's context menu).
inline constexpr int kCmdMenuLibraryView = 32793;
inline constexpr int kCmdMenuFileSelector = 32924;
inline constexpr int kCmdMenuTopMost = 32802;
inline constexpr int kCmdMenuToggleMenu = 32803;
inline constexpr int kCmdMenuToggleControls = 32804;
inline constexpr int kCmdMenuVolumeTelop = 32805;
inline constexpr int kCmdMenuWheelSecond = 32806;
inline constexpr int kCmdMenuFullScreen = 32807;
inline constexpr int kCmdMenuPlayPause = 32808;
// Popup 7, the frame stream's.
inline constexpr int kCmdMenuRecord = 32912;
inline constexpr int kCmdMenuRealTime = 32913;
inline constexpr int kCmdMenuLivePlayback = 32914;

// Popup 7's stream items for the stream bits (1 viewing, 2 recording,
// 4 live playback, 8 a recording exists) and the stream's end.
struct StreamMenuLook {
  bool realTimeChecked = false;
  bool liveChecked = false;
  const char* recordCaption = "録画開始";
  bool recordEnabled = true;
  bool liveEnabled = true;
  int32_t recordCode = 0;  // what 32912 posts
};
StreamMenuLook DecideStreamMenu(int32_t streamState, bool streamEnded);

// The full-screen auto-hide of the cursor and the control bar, one step per
// 100 ms tick of timer 0 and one per mouse movement, without windows. Ticks
// are program-clock milliseconds.
struct FullScreenAutoHide {
  int32_t cursorHidden = 0;      // the first tick has run (movement is watched)
  int32_t controlsHidden = 0;    // the bar is hidden by the timer (no cursor)
  uint64_t lastActivity = 0;     // the last movement, or rest on the bar
  int32_t lastX = 0, lastY = 0;  // cursor in screen coordinates at the last look

  // Entering full screen: nothing hidden, activity now.
  void Start(uint64_t now, int32_t x, int32_t y);
  struct Inputs {
    bool pointerOnBar = false;  // the bar is visible and the cursor within its rectangle (edges included)
    bool libraryShown = false;  // the library view is shown
    bool menuOpen = false;      // the context menu is open
    bool fullScreenMenuShown = false;
  };
  // A tick: the worker code to post (201 hide the bar) or 0.
  int32_t Tick(uint64_t now, const Inputs& in);
  // A movement of the cursor to (x, y) on the screen: 200 (show the bar)
  // when the controls were auto-hidden and the last switch of play and
  // library view is more than 100 ms ago, else 0.
  int32_t Move(uint64_t now, int32_t x, int32_t y, uint64_t lastViewSwitch);
};

class CWndVideo : public qxui::Window {
 public:
  static constexpr int kAutoHideTimer = 0;
  static constexpr int kOverlayTimer = 100;
  static constexpr int kTapMenuTimer = 2000;
  static constexpr int kSelectorTimer = 1000;

  CWndVideo();

  // The rectangle of the last drawn frame, client pixels.
  void SetDisplayed(const DisplayedRect& r);
  DisplayedRect Displayed() const;

  WorkerQueue* worker = nullptr;  // where the commands go
  CQXVPlayerWView* view = nullptr;
  PlayerSettings* settings = nullptr;  // the record (interface thread)
  PlayerLiveSettings* live = nullptr;  // what the threads read
  ListCommandHost* host = nullptr;     // the file selector's owner
  // The application's full-screen menu bar (shown over the top row).
  std::function<void(int show)> showFullScreenMenu;
  std::function<int()> fullScreenMenuShown;
  // Where the cursor is, in screen coordinates (tests replace it).
  std::function<qxui::Point()> pointer;
  // Frame-stream bits (1 viewing, 2 recording, 4 chase play, 8 a
  // recording exists); 0 without a frame stream.
  std::atomic<int32_t> streamState{0};
  // The publisher has closed the stream.
  std::atomic<int32_t> streamEnded{0};
  std::atomic<int32_t> overlayTimerRunning{0};
  // When the worker last switched between the play and the library view.
  std::atomic<uint64_t> lastViewSwitch{0};
  int32_t menuOpen = 0;  // while the context menu is shown
  // The wheel belongs to the view (the window under the mouse gets it here).
  std::function<void(int delta, int x, int y, uint32_t flags)> onWheel;

  // Popup 7 of menu 323 while a frame stream is shown, else popup 0, as it
  // opens now: its update states (check marks,
  // captions, the items whose windows do not exist yet greyed) and, in
  // full screen, without positions 3 to 7.
  qxui::MenuItem ContextMenu();
  // The command ids of menu 323.
  static std::vector<int> ContextMenuIds();
  // Opens it at a screen point; the chosen command is carried out here.
  void ShowContextMenu(int screenX, int screenY);

  // Full screen: timer 0 runs (100 ms) and the cursor follows the state.
  void StartAutoHide();
  void StopAutoHide();
  const FullScreenAutoHide& AutoHide() const { return autoHide_; }

 protected:
  void OnSize(int sizeType, int cx, int cy) override;
  void OnMouseMove(int x, int y, uint32_t flags) override;
  void OnLButtonDown(int x, int y, uint32_t flags) override;
  void OnLButtonUp(int x, int y, uint32_t flags) override;
  void OnLButtonDblClk(int x, int y, uint32_t flags) override;
  void OnRButtonUp(int x, int y, uint32_t flags) override;
  void OnXButtonUp(int button, int x, int y, uint32_t flags) override;
  void OnDropFiles(const std::vector<std::string>& paths, qxui::Point point) override;
  void OnGestureTwoFingerTap(qxui::Point centre) override;
  void OnTimer(int id) override;
  void OnMouseWheel(int delta, int x, int y, uint32_t flags) override;

 private:
  void Post(int32_t code);
  void OverlayClick(int32_t button);
  void AutoHideTick();
  void UpdateCursor();
  qxui::Window* MainWindow();
  bool FullScreen() const;

  std::atomic<int32_t> displayedWidth_{1}, displayedHeight_{1}, displayedX_{0}, displayedY_{0};
  FullScreenAutoHide autoHide_;
  bool autoHideRunning_ = false;
  qxui::Point gesturePoint_{};
};

}  // namespace qx::player
