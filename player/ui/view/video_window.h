// CWndVideo: the child window of the player view in which the presenter
// draws the frames. It holds the rectangle of the last drawn frame (written
// by the presenter's thread, read by the interface thread) and feeds the
// overlay state: a mouse movement renews the last-movement tick and the
// position, and while the mouse moves a 30 ms timer asks the worker to
// redraw, so the overlay buttons follow the mouse while playback is paused.
// Its context menu, clicks, drops and the full-screen timers come with the
// window's input module.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>

#include "player/ui/view/frame_overlay.h"
#include "ui/window.h"

namespace qx::player {

class WorkerQueue;

class CWndVideo : public qxui::Window {
 public:
  static constexpr int kOverlayTimer = 100;

  // The rectangle of the last drawn frame, client pixels.
  void SetDisplayed(const DisplayedRect& r);
  DisplayedRect Displayed() const;

  WorkerQueue* worker = nullptr;  // where the redraw requests go
  // Frame-stream bits (1 viewing, 2 recording, 4 chase play, 8 a
  // recording exists); 0 without a frame stream.
  std::atomic<int32_t> streamState{0};
  std::atomic<int32_t> overlayTimerRunning{0};
  // The wheel belongs to the view (the window under the mouse gets it here).
  std::function<void(int delta, int x, int y, uint32_t flags)> onWheel;

 protected:
  void OnMouseMove(int x, int y, uint32_t flags) override;
  void OnTimer(int id) override;
  void OnMouseWheel(int delta, int x, int y, uint32_t flags) override;

 private:
  std::atomic<int32_t> displayedWidth_{1}, displayedHeight_{1}, displayedX_{0}, displayedY_{0};
};

}  // namespace qx::player
