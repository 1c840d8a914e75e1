// CWndVideo: the window the cutter shows its frames in, above the control
// bar. Dropped files, double clicks, the commands of its context menu and,
// in full screen, the pointer's rest (hiding and showing the floating bar)
// go to the view as control codes.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "cutter/core/bar_layout.h"
#include "ui/command.h"
#include "ui/window.h"

namespace qx::cutter {

// Timers of the video window: the full-screen auto-hide (100 ms) and the
// context menu of a two-finger tap.
inline constexpr int kVideoAutoHideTimer = 0;
inline constexpr int kVideoTapMenuTimer = 2000;

class CWndVideo : public qxui::Window {
 public:
  CWndVideo();

  qxui::Window* view = nullptr;    // receives the control codes
  const int* itemCount = nullptr;  // the view's item count
  int barHeight = 0;               // height left free under it for the control bar
  int docked = 1;                  // a child of the view (0 in full screen)
  AutoHide autoHide;               // full screen: the pointer's rest and the bar's state
  // Where the pointer is, in screen coordinates (tests replace it).
  std::function<qxui::Point()> pointer;

  // Full screen: starts and stops the auto-hide timer.
  void StartAutoHide();
  void StopAutoHide();
  // The first pop-up of menu 330 with its check marks and greyed items
  // from the settings and the view's state.
  qxui::MenuItem ContextMenu() const;
  // Tracks the context menu at a screen point; the chosen command goes to
  // the view.
  void ShowContextMenu(int x, int y);

 protected:
  void OnDropFiles(const std::vector<std::string>& paths, qxui::Point point) override;
  void OnLButtonDblClk(int x, int y, uint32_t flags) override;
  void OnRButtonUp(int x, int y, uint32_t flags) override;
  void OnMouseMove(int x, int y, uint32_t flags) override;
  void OnGestureTwoFingerTap(qxui::Point centre) override;
  void OnTimer(int id) override;
  intptr_t OnMessage(uint32_t msg, intptr_t wParam, intptr_t lParam) override;

 private:
  void UpdateCursor();
  qxui::Point tapPoint_;
};

}  // namespace qx::cutter
