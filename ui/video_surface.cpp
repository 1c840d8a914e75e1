#include "ui/video_surface.h"

#include <QImage>
#include <QPainter>

#include <atomic>
#include <cmath>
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
  uint64_t pendingTag = 0;
  std::atomic<uint64_t> displayTag{0};
  bool fresh = false;
  bool hasContent = false;
  std::atomic<WindowHandle> handle{0};
  std::atomic<bool> updateQueued{false};
  std::atomic<uint64_t> submitted{0};
  std::atomic<uint64_t> painted{0};
  // Device pixels per client pixel of the window's last paint: a frame is
  // scaled to the device pixels it covers when it is handed over.
  std::atomic<double> deviceRatio{1.0};
};

namespace {

void AttachOnUi(const std::shared_ptr<SurfaceCore>& core, WindowHandle h) {
  if (Window* w = FindWindow(h)) {
    w->impl()->surface = core;
    if (QWidget* q = w->impl()->widget.data()) core->deviceRatio = q->devicePixelRatio();
  }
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

bool Whole(double v) {
  return v == std::floor(v);
}

// The size in device pixels of a smooth drawing that is scaled here, on the
// thread that hands the frame over, instead of by the painter on the
// interface thread: top-down rows on 32-bit boundaries, a rectangle on whole
// device pixels of another size than the frame's. The painter then only
// copies.
bool ScaledSize(const uint8_t* pixels, int width, int height, int pitch, bool bottomUp, const DrawRect& dst,
                double ratio, int* outWidth, int* outHeight) {
  if (bottomUp || !(ratio > 0) || pitch % 4 != 0 || reinterpret_cast<uintptr_t>(pixels) % 4 != 0) return false;
  const double x = dst.x * ratio, y = dst.y * ratio, w = dst.width * ratio, h = dst.height * ratio;
  if (!Whole(x) || !Whole(y) || !Whole(w) || !Whole(h) || w < 1 || h < 1 || w > 32767 || h > 32767) return false;
  if (w == width && h == height) return false;
  *outWidth = static_cast<int>(w);
  *outHeight = static_cast<int>(h);
  return true;
}

// The background around a picture that covers its rectangle: only the bands
// outside it are filled, not the whole client area under it.
void FillAround(QPainter& painter, const QRect& picture, int width, int height, const QColor& colour) {
  const QRect in = picture & QRect(0, 0, width, height);
  if (in.isEmpty()) {
    painter.fillRect(0, 0, width, height, colour);
    return;
  }
  const QRect bands[4] = {QRect(0, 0, width, in.top()), QRect(0, in.bottom() + 1, width, height - in.bottom() - 1),
                          QRect(0, in.top(), in.left(), in.height()),
                          QRect(in.right() + 1, in.top(), width - in.right() - 1, in.height())};
  for (const QRect& b : bands)
    if (!b.isEmpty()) painter.fillRect(b, colour);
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
      core.displayTag = core.pendingTag;
      core.fresh = false;
    }
    if (!core.hasContent) return false;
  }
  const double ratio = painter.device() ? painter.device()->devicePixelRatio() : 1.0;
  core.deviceRatio = ratio;
  const DrawRect& r = core.displayRect;
  const bool picture = !core.display.isNull() && r.width > 0 && r.height > 0;
  // A picture on whole pixels covers its rectangle: the background is
  // filled around it.
  if (picture && Whole(ratio) && Whole(r.x) && Whole(r.y) && Whole(r.width) && Whole(r.height) &&
      std::fabs(r.x) < 1e9 && std::fabs(r.y) < 1e9 && r.width < 1e9 && r.height < 1e9)
    FillAround(painter, QRect(int(r.x), int(r.y), int(r.width), int(r.height)), width, height,
               ToQColor(core.displayBg));
  else
    painter.fillRect(0, 0, width, height, ToQColor(core.displayBg));
  if (picture) {
    painter.setRenderHint(QPainter::SmoothPixmapTransform, core.displaySmooth);
    painter.drawImage(QRectF(r.x, r.y, r.width, r.height), core.display);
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
                          Color background, bool smooth, uint64_t tag) {
  if (!pixels || width <= 0 || height <= 0 || width > 32767 || height > 32767) return false;
  if (!IsAttached()) return false;
  if (pitch <= 0) pitch = width * 4;
  if (pitch < width * 4) return false;
  std::lock_guard<std::mutex> fillLock(core_->fill);
  QImage& img = core_->back;
  const double ratio = core_->deviceRatio.load();
  int scaledWidth = 0, scaledHeight = 0;
  const bool scale =
      smooth && ScaledSize(pixels, width, height, pitch, bottomUp, dst, ratio, &scaledWidth, &scaledHeight);
  const int imageWidth = scale ? scaledWidth : width, imageHeight = scale ? scaledHeight : height;
  if (img.width() != imageWidth || img.height() != imageHeight) {
    img = QImage(imageWidth, imageHeight, QImage::Format_RGB32);
    if (img.isNull()) return false;
  }
  if (scale) {
    // The same smooth scaling the painter does, straight from the caller's
    // pixels into an image of dst's device pixels: the painter only copies
    // it, and the frame is not copied first. The colour bytes come out as
    // the painter's would (the fourth byte takes no part in them); the
    // fourth byte is set afterwards.
    {
      const QImage frame(pixels, width, height, pitch, QImage::Format_RGB32);
      QPainter painter(&img);
      painter.setCompositionMode(QPainter::CompositionMode_Source);
      painter.setRenderHint(QPainter::SmoothPixmapTransform, true);
      painter.drawImage(QRectF(0, 0, imageWidth, imageHeight), frame);
    }
    for (int y = 0; y < imageHeight; ++y) CopyOpaqueRow(img.scanLine(y), img.scanLine(y), imageWidth);
    img.setDevicePixelRatio(ratio);
  } else {
    for (int y = 0; y < height; ++y)
      CopyOpaqueRow(pixels + static_cast<size_t>(bottomUp ? height - 1 - y : y) * pitch, img.scanLine(y), width);
    img.setDevicePixelRatio(1.0);
  }
  {
    std::lock_guard<std::mutex> lock(core_->m);
    std::swap(core_->back, core_->pending);
    core_->pendingRect = dst;
    core_->pendingBg = background;
    core_->pendingSmooth = smooth;
    core_->pendingTag = tag;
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
    core_->pendingTag = 0;
    core_->fresh = true;
    core_->hasContent = true;
  }
  RequestPaint(core_);
  return true;
}

uint64_t VideoSurface::ShownTag() const {
  return core_->displayTag.load();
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
