// CD2DPresenter: draws 32-bit video frames (bottom-up rows, bytes B, G, R, X)
// into a window, scaled to fit its client area with the frame's display
// aspect kept, on a cleared background. It is the accelerated drawing path of
// the movie views; the owner draws itself while ready is 0.
//
// Drawing goes through a render target made by a factory: by default a video
// surface on the window (ui/video_surface.h). The owner calls CreateTarget
// and Present while it holds its own frame mutex, usually on a worker thread;
// the presenter never blocks on the interface thread, and its one message
// ("Direct2D描画に失敗しました(ソフト描画に設定変更します)") is posted to the
// interface thread and shown there after the owner's mutex is released.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "platform/sync.h"
#include "ui/graphics.h"
#include "ui/video_surface.h"

namespace qxui {

class Window;

// Result codes of CreateTarget.
inline constexpr int32_t kSOk = 0;
inline constexpr int32_t kEFail = static_cast<int32_t>(0x80004005u);

// The display settings the presenter reads from the owner on every call.
struct PresenterSettings {
  uint8_t background[3] = {0, 0, 0};  // R, G, B
  bool fixedAspect = false;
  double aspectWidth = 16.0, aspectHeight = 9.0;
  bool noEnlarge = false;
};

// One window's drawing target. Draw shows one frame (rows as stored) in dst
// on the background and answers like the end of a drawing pass: false means
// the target is lost and must be made again. The tag names the frame for
// ShownTag: the tag of the frame the window shows (0: none, or a target that
// cannot tell).
class RenderTarget {
 public:
  virtual ~RenderTarget();
  virtual bool Draw(const uint8_t* pixels, int width, int height, bool bottomUp, const DrawRect& dst, Color background,
                    uint64_t tag) = 0;
  virtual uint64_t ShownTag() const { return 0; }
};

class RenderFactory {
 public:
  virtual ~RenderFactory();
  // A target for the window's client area of the given pixel size holding a
  // frame of frameWidth x frameHeight; null when it cannot be made.
  virtual std::unique_ptr<RenderTarget> CreateTarget(const Window& window, int clientWidth, int clientHeight,
                                                     int frameWidth, int frameHeight) = 0;
};

// The default factory: targets that draw through a video surface.
RenderFactory* SurfaceRenderFactory();

class CD2DPresenter {
 public:
  // Fields in the order of the record.
  int32_t ready = 0;
  int32_t frameWidth = 0;
  int32_t frameHeight = 0;
  const Window* window = nullptr;
  RenderFactory* factory = nullptr;  // null: accelerated drawing unavailable
  int32_t pixelFormat = 0;           // 87 (B8G8R8A8) once there is a factory
  int32_t alphaMode = 0;             // 3 (alpha ignored) once there is a factory
  qx::Mutex mutex;                   // guards the render target while drawing
  std::unique_ptr<RenderTarget> renderTarget;

  // The display scale s (window DPI / 96) and the settings source, both kept
  // by the owner.
  double scale = 1.0;
  std::function<PresenterSettings()> settings;

  // What the owner does when it builds its view: takes the factory (the
  // default one when null is not wanted, see SurfaceRenderFactory).
  void Init(RenderFactory* renderFactory);
  // (Re)creates the target for the window and a frame of width x height.
  // kSOk (ready 1) or kEFail (ready 0).
  int32_t CreateTarget(const Window* targetWindow, int width, int height);
  // Draws one frame of width x height (see the file comment).
  void Present(const void* pixels, int width, int height);
  // The owner's view is going away: the target is released.
  void Destroy();

  // The geometry of Present for a client area of cw x ch pixels: the frame's
  // rectangle in client pixels (after the vertical flip that turns bottom-up
  // rows upright). False for an empty frame or client area.
  static bool FitRect(int width, int height, int cw, int ch, double scale, const PresenterSettings& s, DrawRect* out);

 private:
  void ReportFailure();
};

}  // namespace qxui
