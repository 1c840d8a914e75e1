// CWndControl: the cutter's control bar under the video window. It holds the
// values it shares with the view (ControlBarState) and reports the user's
// actions to the view as control codes.
#pragma once

#include <vector>

#include "cutter/core/control_bar_state.h"
#include "ui/window.h"

namespace qx::cutter {

class CWndControl : public qxui::Window {
 public:
  CWndControl();

  ControlBarState state;
  qxui::Window* view = nullptr;  // receives the control codes

  // The metrics for the display scale.
  void SetupCutterBar();
  // Takes the width of the layout reference (the view's client area) and
  // moves the bar to its bottom edge, control-bar height high.
  void Relayout(const qxui::Rect& reference);
  // The playback timer's move; redraws when the knob moved.
  void SetCutterPosition(double t);
  void SetBoundaries(std::vector<double> times);
  void RedrawCutterBar();

 protected:
  void OnPaint(qxui::Canvas& canvas) override;

 private:
  double scale_ = 1.0;
};

}  // namespace qx::cutter
