#include "cutter/ui/control_bar.h"

#include "cutter/ui/cutter_app.h"
#include "ui/canvas.h"

namespace qx::cutter {

CWndControl::CWndControl() {
  SetupCutterBar();
}

void CWndControl::SetupCutterBar() {
  const CQXVEditApp* app = TheCutterApp();
  scale_ = app ? app->displayScale : 1.0;
}

void CWndControl::Relayout(const qxui::Rect& reference) {
  const CQXVEditApp* app = TheCutterApp();
  const int height = app ? app->controlBarHeight : 64;
  const int width = reference.Width();
  state.SetBarGeometry(static_cast<int>(70 * scale_), width - static_cast<int>(70 * scale_) - static_cast<int>(10 * scale_));
  Move(qxui::Rect{reference.left, reference.bottom - height, reference.left + width, reference.bottom});
  RedrawCutterBar();
}

void CWndControl::SetCutterPosition(double t) {
  if (state.SetCutterPosition(t)) RedrawCutterBar();
}

void CWndControl::SetBoundaries(std::vector<double> times) {
  state.SetBoundaries(std::move(times));
  RedrawCutterBar();
}

void CWndControl::RedrawCutterBar() {
  if (IsCreated()) Invalidate();
}

void CWndControl::OnPaint(qxui::Canvas& canvas) {
  // The title line; the buttons, seek bar and slider are drawn over the
  // rest.
  const CQXVEditApp* app = TheCutterApp();
  const int unit = app ? app->controlBarUnit : 16;
  canvas.FillRect(0, 0, canvas.Width(), unit, qxui::Rgb(0x40, 0x40, 0x40));
  canvas.FillRect(0, unit, canvas.Width(), canvas.Height() - unit, qxui::Rgb(0xC0, 0xC0, 0xE0));
}

}  // namespace qx::cutter
