// CWndControl: the cutter's control bar under the video window. It holds the
// values it shares with the view (ControlBarState), draws itself into a back
// buffer from one layout (cutter/core/bar_layout.h) that its hit test reads
// too, reports the user's actions to the view as control codes, and shows a
// preview pop-up (time and picture) while the pointer rests over the seek
// bar.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "common/ui/png_image_list.h"
#include "cutter/core/bar_layout.h"
#include "cutter/core/control_bar_state.h"
#include "ui/canvas.h"
#include "ui/seek_preview_popup.h"
#include "ui/window.h"

namespace qx::cutter {

class CQXVEditDoc;
struct PreviewReader;

// Timers of the bar: the knob and volume drags (100 ms) and the seek
// preview (100 ms, for the bar's lifetime).
inline constexpr int kBarKnobTimer = 0;
inline constexpr int kBarVolumeTimer = 1;
inline constexpr int kBarPreviewTimer = 2;

// The seek preview's pop-up (the control bars' shared one).
using SeekPreviewWindow = qxui::SeekPreviewPopup;

class CWndControl : public qxui::Window {
 public:
  CWndControl();
  ~CWndControl() override;

  ControlBarState state;
  qxui::Window* view = nullptr;  // receives the control codes
  // The document that makes the seek preview's readers (set by the view).
  CQXVEditDoc* document = nullptr;

  // The metrics for the display scale and the button pictures.
  void SetupCutterBar();
  // Lays the bar out against the reference rectangle (in the coordinates
  // the bar is moved in: its parent's client area, or the screen while it
  // floats in full screen): the bar takes its width and sits on its bottom
  // edge, control-bar height high. Removes the seek preview.
  void Relayout(const qxui::Rect& reference);
  // The playback timer's move; redraws when the knob moved.
  void SetCutterPosition(double t);
  void SetBoundaries(std::vector<double> times);
  // Draws the whole bar into its back buffer and asks for a paint.
  void RedrawCutterBar();

  int HitTest(int x, int y) const;
  bool IsPartEnabled(int part) const;

  // For tests and the view.
  const BarLayout& Layout() const { return layout_; }
  const qxui::Canvas& BackBuffer() const { return canvas_; }
  int HoverPart() const { return hover_; }
  const SeekPreviewWindow* PreviewPopup() const { return popup_.get(); }
  bool HasPreviewReader() const { return previewReader_ != nullptr; }
  const SeekPreviewState& Preview() const { return preview_; }

 protected:
  void OnCreate() override;
  void OnPaint(qxui::Canvas& canvas) override;
  void OnMouseMove(int x, int y, uint32_t flags) override;
  void OnLButtonDown(int x, int y, uint32_t flags) override;
  void OnLButtonUp(int x, int y, uint32_t flags) override;
  void OnMouseLeave() override;
  void OnTimer(int id) override;
  void OnDestroy() override;

 private:
  BarValues Values() const;
  void Post(int code, int arg);
  void UpdateCursor();
  void DrawSeekBar(const BarValues& v);
  void DrawVolume(const BarValues& v);
  void DrawButtons(const BarValues& v);
  // The picture of a button in its state (the Layout's table).
  uint16_t ButtonPicture(int part, const BarValues& v) const;
  void Rect(int x, int y, int w, int h, qxui::Color c);
  void DismissPreview();
  void ShowSeekPreview(double t, int pointerX);
  void UpdateSeekPreview(double t, int pointerX);
  // Paints the pop-up for a frame (empty: time only) and places it.
  void PaintPreview(const std::vector<uint32_t>& frame, int fw, int fh, double t, int pointerX);
  void FreePreviewReader();

  double scale_ = 1.0;
  int unit_ = 16;
  BarLayout layout_;
  qxui::Canvas canvas_;
  CPngImageList images_;
  int hover_ = -1;
  bool leftDown_ = false;
  double lastPosted_ = -1;
  int pointerX_ = 0, pointerY_ = 0;
  SeekPreviewState preview_;
  bool inPreviewTimer_ = false;
  std::unique_ptr<SeekPreviewWindow> popup_;
  std::unique_ptr<PreviewReader> previewReader_;
};

}  // namespace qx::cutter
