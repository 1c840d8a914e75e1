// The view's side of the frame's bars: the extended tool bar held back at
// start (view timer 100), the movie a command line names waiting for the
// capture tool (view timer 3), and the status bar's icons (pane 1's icon,
// pane 2's work icon blinking on view timer 1). A part the view holds
// (Bars()); it lives on the interface thread.
#pragma once

#include <cstdint>
#include <string>

#include "picture/core/view/frame_logic.h"

namespace qx::picture {

class CDreampaintboxView;

class ViewBars {
 public:
  explicit ViewBars(CDreampaintboxView& view) : view_(view) {}
  ViewBars(const ViewBars&) = delete;
  ViewBars& operator=(const ViewBars&) = delete;

  // The first update: the extended tool bar that the settings show is
  // hidden and its setting cleared until timer 100 shows it again.
  void HoldExtendedBarForStart();
  // A movie from the command line waits for the capture tool.
  void WaitForMovie(const std::string& path);
  // The start-up timers, once the first update is done.
  void ArmStartTimers();
  // The extended tool bar held back at start is shown now (the frame's close
  // calls it, so that a close within the first 100 ms keeps the setting).
  void ShowDelayedExtendedBar();
  // A view timer of the bars; false when the timer is another's.
  bool OnTimer(int id);

  // Pane 1's icon (an application icon id; 0 none).
  void SetStatusIcon(int32_t iconId);
  int32_t StatusIcon() const { return statusIcon_; }
  // Pane 2's work icon blinks while thumbnails are made (from any thread).
  void StartStatusBlink();
  // The work icon shown: 0 the first, 1 the second, -1 none (tests).
  int32_t BlinkIcon() const { return blinkIcon_; }

 private:
  CDreampaintboxView& view_;
  bool delayedExtBar_ = false;
  bool moviePending_ = false;
  std::string pendingMovie_;
  StatusBlink blink_;
  int32_t blinkIcon_ = -1;
  int32_t statusIcon_ = 0;
};

}  // namespace qx::picture
