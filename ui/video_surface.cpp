#include "ui/video_surface.h"

#include <QImage>
#include <QPainter>

#include <atomic>
#include <cstring>
#include <mutex>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "ui/qt_bridge.h"
#include "ui/ui_thread.h"
#include "ui/window_impl.h"

namespace qxui {

struct SurfaceCore {
  std::mutex fill;  // one Submit at a time
  std::mutex m;     // guards the hand-over fields below
  QImage back;      // filled by Submit outside m
  QImage pending;
  QImage display;  // painted by the interface thread outside m
  DrawRect pendingRect, displayRect;
  Color pendingBg = 0, displayBg = 0;
  bool pendingSmooth = true, displaySmooth = true;
  bool fresh = false;
  bool hasContent = false;
  std::atomic<WindowHandle> handle{0};
  std::atomic<bool> updateQueued{false};
  std::atomic<uint64_t> submitted{0};
  std::atomic<uint64_t> painted{0};
};

namespace {

void AttachOnUi(const std::shared_ptr<SurfaceCore>& core, WindowHandle h) {
  if (Window* w = FindWindow(h)) w->impl()->surface = core;
}

void DetachOnUi(const std::shared_ptr<SurfaceCore>& core, WindowHandle h) {
  if (Window* w = FindWindow(h)) {
    if (w->impl()->surface == core) w->impl()->surface.reset();
    if (QWidget* q = w->impl()->widget.data()) q->update();
  }
}

// One row of 32-bit pixels with the fourth byte set (the image format wants
// opaque pixels; frames come with alpha 0), 16 bytes at a time.
void CopyOpaqueRow(const uint8_t* src, uint8_t* out, int width) {
  int x = 0;
#if defined(__SSE2__)
  const __m128i opaque = _mm_set1_epi32(static_cast<int>(0xFF000000u));
  for (; x + 4 <= width; x += 4) {
    const __m128i p = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + 4 * x));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 4 * x), _mm_or_si128(p, opaque));
  }
#endif
  for (; x < width; ++x) {
    uint32_t v;
    std::memcpy(&v, src + 4 * x, 4);
    v |= 0xFF000000u;
    std::memcpy(out + 4 * x, &v, 4);
  }
}

void RequestPaint(const std::shared_ptr<SurfaceCore>& core) {
  if (core->updateQueued.exchange(true)) return;
  PostToUi([core] {
    core->updateQueued = false;
    if (Window* w = FindWindow(core->handle.load()))
      if (QWidget* q = w->impl()->widget.data()) q->update();
  });
}

}  // namespace

bool PaintSurface(SurfaceCore& core, QPainter& painter, int width, int height) {
  {
    std::lock_guard<std::mutex> lock(core.m);
    if (core.fresh) {
      std::swap(core.pending, core.display);
      core.displayRect = core.pendingRect;
      core.displayBg = core.pendingBg;
      core.displaySmooth = core.pendingSmooth;
      core.fresh = false;
    }
    if (!core.hasContent) return false;
  }
  painter.fillRect(0, 0, width, height, ToQColor(core.displayBg));
  if (!core.display.isNull() && core.displayRect.width > 0 && core.displayRect.height > 0) {
    painter.setRenderHint(QPainter::SmoothPixmapTransform, core.displaySmooth);
    painter.drawImage(QRectF(core.displayRect.x, core.displayRect.y, core.displayRect.width, core.displayRect.height),
                      core.display);
  }
  ++core.painted;
  return true;
}

VideoSurface::VideoSurface() : core_(std::make_shared<SurfaceCore>()) {}

VideoSurface::~VideoSurface() {
  Detach();
}

bool VideoSurface::Attach(const Window& window) {
  const WindowHandle h = window.Handle();
  if (!h) return false;
  Detach();
  core_->handle = h;
  if (IsUiThread())
    AttachOnUi(core_, h);
  else
    PostToUi([core = core_, h] { AttachOnUi(core, h); });
  return true;
}

void VideoSurface::Detach() {
  const WindowHandle h = core_->handle.exchange(0);
  if (!h) return;
  if (IsUiThread())
    DetachOnUi(core_, h);
  else
    PostToUi([core = core_, h] { DetachOnUi(core, h); });
}

bool VideoSurface::IsAttached() const {
  return WindowExists(core_->handle.load());
}

bool VideoSurface::Submit(const uint8_t* pixels, int width, int height, int pitch, bool bottomUp, const DrawRect& dst,
                          Color background, bool smooth) {
  if (!pixels || width <= 0 || height <= 0 || width > 32767 || height > 32767) return false;
  if (!IsAttached()) return false;
  if (pitch <= 0) pitch = width * 4;
  if (pitch < width * 4) return false;
  std::lock_guard<std::mutex> fillLock(core_->fill);
  QImage& img = core_->back;
  if (img.width() != width || img.height() != height) {
    img = QImage(width, height, QImage::Format_RGB32);
    if (img.isNull()) return false;
  }
  for (int y = 0; y < height; ++y)
    CopyOpaqueRow(pixels + static_cast<size_t>(bottomUp ? height - 1 - y : y) * pitch, img.scanLine(y), width);
  {
    std::lock_guard<std::mutex> lock(core_->m);
    std::swap(core_->back, core_->pending);
    core_->pendingRect = dst;
    core_->pendingBg = background;
    core_->pendingSmooth = smooth;
    core_->fresh = true;
    core_->hasContent = true;
  }
  ++core_->submitted;
  RequestPaint(core_);
  return true;
}

bool VideoSurface::Clear(Color background) {
  if (!IsAttached()) return false;
  {
    std::lock_guard<std::mutex> lock(core_->m);
    core_->pendingRect = DrawRect{};
    core_->pendingBg = background;
    core_->fresh = true;
    core_->hasContent = true;
  }
  RequestPaint(core_);
  return true;
}

uint64_t VideoSurface::Submitted() const {
  return core_->submitted.load();
}
uint64_t VideoSurface::Painted() const {
  return core_->painted.load();
}

DrawRect VideoSurface::LastRect() const {
  std::lock_guard<std::mutex> lock(core_->m);
  return core_->fresh ? core_->pendingRect : core_->displayRect;
}

}  // namespace qxui
