// CWndControl: the player's control bar along the bottom of the play
// screen. This holds what the bar shows (title, duration, position, speed,
// volume, mute, the play and stream flags), its metrics for a display scale
// and its pictures; the worker and the view write the values and mark the
// bar dirty under its draw mutex. The interface thread draws the bar into
// its picture when dirty, hit-tests the mouse on the same layout
// (bar_layout.h) and posts the worker's commands for clicks and drags.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "common/ui/png_image_list.h"
#include "platform/seek_preview.h"
#include "platform/sync.h"
#include "ui/canvas.h"
#include "ui/seek_preview_popup.h"
#include "ui/window.h"

namespace qx::player {

class WorkerQueue;
class CPlaybackSource;
struct ControlBarLayout;

// The application's seek-preview services (interface thread).
class SeekPreviewServices {
 public:
  virtual ~SeekPreviewServices() = default;
  // 0 none, 1 the time, 2 the picture, 3 both, for the open item.
  virtual int32_t GetSeekPreviewMode() = 0;
  // The preview's own source on the open item, or null.
  virtual CPlaybackSource* GetPreviewSource() = 0;
  // The source's picture at a time: width x height opaque 32-bit pixels
  // (empty when there is none).
  virtual std::vector<uint32_t> GetPreviewFrame(CPlaybackSource* source, double seconds, int32_t* width,
                                                int32_t* height) = 0;
};

// The metrics of CWndControl::Setup for a display scale s (pixels).
struct ControlBarMetrics {
  int32_t titleHeight = 0, barHeight = 0;
  int32_t seekLeft = 0, seekTop = 0, seekThickness = 0;
  int32_t knobWidth = 0, knobOverhang = 0, seekRightMargin = 0;
  int32_t buttonX = 0, buttonY = 0, buttonWidth = 0, buttonHeight = 0;
  int32_t volumeMinX = 0, volumeY = 0, volumeWidth = 0, volumeThickness = 0;
  int32_t volumeKnobWidth = 0, volumeKnobOverhang = 0;
  int32_t speakerWidth = 0, speakerHeight = 0, speakerMinX = 0, speakerY = 0;
  int32_t timeX = 0, textBaseY = 0, speedBaseY = 0, speedHitHeight = 0, speedTextWidth = 0;
  int32_t fasterWidth = 0, slowerWidth = 0;
  int32_t speedOffset = 0, speedLimit = 0, speedFallback = 0;
  int32_t fontHeight = 0;
};
ControlBarMetrics ComputeControlBarMetrics(double s);

// The title band's text and colour for the frame-stream bits (1 shown,
// 2 recording, 4 live playback): the stream colour while a stream is shown
// and has not ended, " [追いかけ再生]" in live playback, red while recording
// when the blink counter is above 8.
struct BarTitleLook {
  std::string text;
  qxui::Color colour;
};
BarTitleLook StreamTitleLook(const std::string& title, int32_t streamState, bool streamEnded, int32_t blink);

class CWndControl : public qxui::Window {
 public:
  static constexpr int kKnobTimer = 0;
  static constexpr int kVolumeTimer = 1;
  static constexpr int kRepaintTimer = 1000;

  CWndControl();

  // Where clicks and drags post their commands (set by the view).
  WorkerQueue* worker = nullptr;
  // The seek preview's pictures (set by the view; null: no preview).
  SeekPreviewServices* preview = nullptr;

  // The metrics for the display scale and the pictures (328..339) scaled
  // to it; again on a DPI change.
  void Setup(double s);
  const ControlBarMetrics& Metrics() const { return metrics_; }
  const CPngImageList& Pictures() const { return pictures_; }

  // The view's position timer: ignored while the knob is dragged; the shown
  // position is t clamped to 0..duration (a negative or undefined t gives
  // 0) and the bar is marked dirty when it moved by a second or more or
  // the knob's pixel column changed.
  void SetPosition(double t);
  // Sets the dirty flag under the draw mutex (every writer of shown values).
  void MarkDirty();
  bool Dirty() const { return dirty_.load(std::memory_order_relaxed) != 0; }
  // Takes the dirty flag (the paint side).
  bool TakeDirty();

  // The element under (x, y): ControlBarCode of bar_layout.h, -1 none.
  int32_t HitTest(int32_t x, int32_t y) const;
  int32_t Hover() const { return hover_; }
  // Draws the whole bar into its picture (the caller holds the draw mutex).
  void Redraw();
  // The bar's picture as last drawn (interface thread; tests).
  const qxui::Canvas& Picture() const { return picture_; }

  // The seek preview: its pop-up (null while none is shown), the state of
  // its timing, and closing it.
  const qxui::SeekPreviewPopup* PreviewPopup() const { return popup_.get(); }
  const qx::SeekPreviewState& Preview() const { return preview_; }
  void ClosePreview();

  void SetTitle(const std::string& text);
  std::string Title() const;

  // Shown values: the worker, the stream source and the keys write them,
  // the interface thread draws them.
  std::atomic<double> duration{0};
  std::atomic<double> position{0};
  std::atomic<double> shownPosition{0};
  std::atomic<double> speed{1.0};
  std::atomic<double> volume{1.0};
  std::atomic<int32_t> mute{0};
  std::atomic<int32_t> playing{0};
  std::atomic<int32_t> seekable{1};
  std::atomic<int32_t> speedControlsShown{0};
  std::atomic<int32_t> streamState{0};
  // The publisher has closed the stream (the title loses its colour).
  std::atomic<int32_t> streamEnded{0};
  // Raised by the repaint timer while recording; the title blinks red on it.
  std::atomic<int32_t> blink{0};
  std::atomic<int32_t> drag{0};  // 0 none, 1 seek knob, 2 volume knob

  qx::Mutex valueMutex;  // position and volume while dragging
  qx::Mutex drawMutex;   // the dirty flag and the bar's picture

 protected:
  void OnCreate() override;
  void OnPaint(qxui::Canvas& canvas) override;
  void OnMouseMove(int x, int y, uint32_t flags) override;
  void OnMouseLeave() override;
  void OnLButtonDown(int x, int y, uint32_t flags) override;
  void OnLButtonUp(int x, int y, uint32_t flags) override;
  void OnTimer(int id) override;

 private:
  ControlBarLayout Layout() const;
  void UpdateCursor();
  void Changed();  // marks dirty and asks for a paint (interface thread)
  // The knob's pixel column for a position.
  int32_t KnobColumn(double t) const;
  // Opens (or updates) the pop-up for the time under the mouse.
  void ShowPreview(double t, bool update);

  ControlBarMetrics metrics_;
  CPngImageList pictures_;
  std::string title_;
  std::atomic<int32_t> dirty_{0};
  std::atomic<double> scale_{1.0};
  // Interface thread only.
  qxui::Canvas picture_;
  int32_t hover_ = -1;
  bool leftDown_ = false;
  double lastPosted_ = -1;
  qx::SeekPreviewState preview_;
  std::unique_ptr<qxui::SeekPreviewPopup> popup_;
  CPlaybackSource* previewReader_ = nullptr;
  int32_t mouseX_ = 0;
  bool closingPreview_ = false;
};

}  // namespace qx::player
