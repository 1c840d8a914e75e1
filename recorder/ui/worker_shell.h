// What the recorder's shell gives the frame worker: the time overlay drawn
// on a canvas, and the preview sink that shows the worker's frames in the
// preview window and hands its record command to the interface thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/sync.h"
#include "recorder/core/frame_worker.h"
#include "ui/d2d_presenter.h"

namespace qxui {
class Window;
}

namespace qx::recorder {

// Draws the overlay's text white on black, without antialiasing, into a
// picture of the text's extent. The platform faces the worker names map to
// installed ones ("MS UI Gothic" to Noto Sans CJK JP, "Terminal" to Noto
// Sans Mono CJK JP). Runs on the worker: it paints an image, no widget.
class CanvasOverlayRenderer : public OverlayRenderer {
 public:
  bool Render(const std::string& text, const std::string& face, int32_t height, std::vector<uint32_t>* pixels,
              int32_t* width, int32_t* heightOut) override;
};

// The worker's view of the main dialog. Present shows a frame in the
// preview window through the presenter (its target made again whenever the
// frame size changes), fitted with its aspect kept; SendRecord runs the
// dialog's code 8 on the interface thread and returns when it has run.
class PreviewSink : public WorkerDialog {
 public:
  // sendCode: the main dialog's handler of its WM_APP + 1 codes.
  explicit PreviewSink(std::function<void(int32_t code)> sendCode);
  ~PreviewSink() override;
  // The preview window (null: frames are not shown). Interface thread, while
  // no worker presents.
  void SetWindow(const qxui::Window* preview);

  void Present(const uint32_t* pixels, int32_t width, int32_t height) override;
  void SendRecord() override;

  // Frames shown so far.
  int64_t Presented() const { return presented_.load(); }

 private:
  std::function<void(int32_t code)> sendCode_;
  qx::Mutex frameMutex_;  // held while a frame is shown and while the window changes
  qxui::CD2DPresenter presenter_;
  const qxui::Window* window_ = nullptr;
  int32_t lastWidth_ = -1, lastHeight_ = -1;
  std::atomic<int64_t> presented_{0};
};

}  // namespace qx::recorder
