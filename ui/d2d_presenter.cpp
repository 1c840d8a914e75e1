/*
 * Fits a video frame into a window's client area and draws it through a replaceable render target.
 * Init sets the factory, CreateTarget asks it for a target, and Present reads the settings, places
 * the frame with FitRect and draws under the mutex. A failed draw makes the target anew and tries
 * once more; when there is no target, a message is posted to the interface thread.
 */
#include "ui/d2d_presenter.h"

#include <algorithm>

#include "ui/prompt.h"
#include "ui/ui_thread.h"
#include "ui/window.h"

namespace qxui {

RenderTarget::~RenderTarget() = default;
RenderFactory::~RenderFactory() = default;

namespace {

class SurfaceTarget : public RenderTarget {
 public:
  bool Draw(const uint8_t* pixels, int width, int height, bool bottomUp, const DrawRect& dst, Color bg,
            uint64_t tag) override {
    // Without pixels the window is just cleared to bg; the size, rectangle and tag are then
    // ignored.
    if (!pixels) return surface.Clear(bg);
    return surface.Submit(pixels, width, height, 0, bottomUp, dst, bg, true, tag);
  }
  uint64_t ShownTag() const override { return surface.ShownTag(); }
  VideoSurface surface;
};

class SurfaceFactory : public RenderFactory {
 public:
  std::unique_ptr<RenderTarget> CreateTarget(const Window& window, int, int, int, int) override {
    auto t = std::make_unique<SurfaceTarget>();
    if (!t->surface.Attach(window)) return nullptr;
    return t;
  }
};

constexpr const char* kSoftwareDrawingMessage = "Direct2D描画に失敗しました(ソフト描画に設定変更します)";

}  // namespace

RenderFactory* SurfaceRenderFactory() {
  // Made on first use and shared by the callers, who must not delete it.
  static SurfaceFactory factory;
  return &factory;
}

void CD2DPresenter::Init(RenderFactory* renderFactory) {
  factory = renderFactory;
  pixelFormat = factory ? 87 : 0;
  alphaMode = factory ? 3 : 0;
  renderTarget.reset();
  ready = 0;
}

int32_t CD2DPresenter::CreateTarget(const Window* targetWindow, int width, int height) {
  // Cleared first, so that each early return leaves it 0.
  ready = 0;
  if (!factory) return kEFail;
  renderTarget.reset();
  frameWidth = width;
  frameHeight = height;
  window = targetWindow;
  if (!window || !window->Handle()) return kEFail;
  const Size client = window->ClientSize();
  renderTarget = factory->CreateTarget(*window, client.cx, client.cy, width, height);
  if (!renderTarget) return kEFail;
  ready = 1;
  return kSOk;
}

bool CD2DPresenter::FitRect(int width, int height, int cw, int ch, double s, const PresenterSettings& st,
                            DrawRect* out) {
  // Written as !(s > 0) so that a NaN scale is refused too.
  if (width <= 0 || height <= 0 || cw <= 0 || ch <= 0 || !(s > 0)) return false;
  const double a = st.fixedAspect && st.aspectWidth > 0 && st.aspectHeight > 0 ? st.aspectWidth / st.aspectHeight
                                                                               : static_cast<double>(width) / height;
  const int dw = static_cast<int>(height * a);
  if (dw <= 0) return false;
  float k =
      std::min(static_cast<float>(static_cast<double>(ch) / height), static_cast<float>(static_cast<double>(cw) / dw));
  if (st.noEnlarge && k >= 1.0f) k = 1.0f;
  // From here sizes are client pixels divided by s. A 600 x 400 frame in a 1200 x 1000 client at s
  // = 1.25 has k = 2, drawW = 960, drawH = 640 and y0 = 80; then y = 1000 - 720 * 1.25 = 100 and
  // the height is 800.
  const int drawW = static_cast<int>(dw * static_cast<double>(k) / s);
  const int drawH = static_cast<int>(height * static_cast<double>(k) / s);
  const int x0 = static_cast<int>((cw / s - drawW) * 0.5);
  const int y0 = static_cast<int>((ch / s - drawH) * 0.5);
  // The picture is placed in a space flipped about the client height, so that
  // bottom-up rows come out upright; back in client pixels:
  out->x = x0 * s;
  out->y = ch - (y0 + drawH) * s;
  out->width = drawW * s;
  out->height = drawH * s;
  return true;
}

void CD2DPresenter::ReportFailure() {
  // Shown on the interface thread once the owner has let go of its frame
  // mutex: never a blocking question from inside it.
  PostToUi([] { MessageBox(kSoftwareDrawingMessage, kMbOk); });
}

void CD2DPresenter::Present(const void* pixels, int width, int height) {
  const PresenterSettings st = settings ? settings() : PresenterSettings{};
  const Color bg = Rgb(st.background[0], st.background[1], st.background[2]);
  bool retried = false;
  mutex.Lock();
  for (;;) {
    // A Present after Destroy, or after a remake that failed, ends here.
    if (!renderTarget) {
      mutex.Unlock();
      ReportFailure();
      return;
    }
    const Size client = window ? window->ClientSize() : Size{};
    DrawRect r;
    bool ok;
    if (pixels && FitRect(width, height, client.cx, client.cy, scale, st, &r))
      ok = renderTarget->Draw(static_cast<const uint8_t*>(pixels), width, height, true, r, bg, 0);
    else
      ok = renderTarget->Draw(nullptr, 0, 0, true, DrawRect{}, bg, 0);
    mutex.Unlock();
    // At most one retry: a second failed draw returns without a message.
    if (ok || retried) return;
    // The target is lost: make it once more and draw again.
    retried = true;
    CreateTarget(window, frameWidth, frameHeight);
    mutex.Lock();
  }
}

void CD2DPresenter::Destroy() {
  // The lock waits for a Draw in progress before the target goes.
  qx::MutexLock lock(mutex);
  renderTarget.reset();
  ready = 0;
}

}  // namespace qxui
