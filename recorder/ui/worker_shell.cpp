/*
 * Paints overlay text on a throwaway canvas and copies it out as packed pixels, and passes
 * finished frames to the preview window's presenter. One mutex guards the window, the last frame
 * size and the presenter. A window change therefore waits for a frame in progress.
 */
#include "recorder/ui/worker_shell.h"

#include <cstring>

#include "ui/canvas.h"
#include "ui/ui_thread.h"

namespace qx::recorder {

bool CanvasOverlayRenderer::Render(const std::string& text, const std::string& face, int32_t height,
                                   std::vector<uint32_t>* pixels, int32_t* width, int32_t* heightOut) {
  if (text.empty() || height <= 0) return false;
  qxui::FontSpec font;
  font.face = face;
  font.height = height;
  font.antialias = false;
  qxui::Canvas canvas;
  canvas.SetFont(font);
  const qxui::Size extent = canvas.TextExtent(text);
  if (!canvas.Create(extent.cx, extent.cy)) return false;
  // The extent sizes the canvas, so the font had to be set before Create for measuring; here it is
  // set for drawing.
  canvas.SetFont(font);
  canvas.FillRect(0, 0, extent.cx, extent.cy, qxui::Rgb(0, 0, 0));
  canvas.SetTextColor(qxui::Rgb(255, 255, 255));
  canvas.DrawText(0, 0, text);
  const int32_t w = canvas.Width(), h = canvas.Height();
  pixels->resize(static_cast<size_t>(w) * h);
  for (int32_t y = 0; y < h; ++y) {
    // Rows are stepped by the stride, not by w * 4. Bytes lie blue, green, red: 10, 20, 30 becomes
    // 0x001E140A, the top byte zero.
    const uint8_t* row = canvas.Bits() + static_cast<size_t>(y) * canvas.Stride();
    for (int32_t x = 0; x < w; ++x) {
      const uint8_t* p = row + static_cast<size_t>(x) * 4;
      (*pixels)[static_cast<size_t>(y) * w + x] =
          static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[1]) << 8 | p[0];
    }
  }
  *width = w;
  *heightOut = h;
  return true;
}

PreviewSink::PreviewSink(std::function<void(int32_t code)> sendCode) : sendCode_(std::move(sendCode)) {
  presenter_.Init(qxui::SurfaceRenderFactory());
  presenter_.settings = [] { return qxui::PresenterSettings{}; };
}

PreviewSink::~PreviewSink() {
  SetWindow(nullptr);
}

void PreviewSink::SetWindow(const qxui::Window* preview) {
  qx::MutexLock lock(frameMutex_);
  window_ = preview;
  // -1 matches no real frame size, so the next Present makes a target for the new window even at
  // an unchanged size.
  lastWidth_ = lastHeight_ = -1;
  if (!preview) presenter_.Destroy();
}

void PreviewSink::Present(const uint32_t* pixels, int32_t width, int32_t height) {
  qx::MutexLock lock(frameMutex_);
  if (!window_) return;
  if (width != lastWidth_ || height != lastHeight_) {
    lastWidth_ = width;
    lastHeight_ = height;
    presenter_.CreateTarget(window_, width, height);
  }
  // Without a target (the window is gone) nothing is shown.
  if (!presenter_.ready) return;
  presenter_.Present(pixels, width, height);
  presented_.fetch_add(1);
}

void PreviewSink::SendRecord() {
  // frameMutex_ is not held here, so the handler may call SetWindow while the worker waits for it.
  if (sendCode_) qxui::CallOnUi([this] { sendCode_(8); });
}

}  // namespace qx::recorder
