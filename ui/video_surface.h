// VideoSurface: the client area of a window as a picture that any thread may
// replace. A worker hands finished frames to Submit; the interface thread
// shows the newest one at its next paint. Nothing is allocated per frame once
// the frame size is stable (three buffers rotate: the one being filled, the
// newest complete one, the one on screen).
#pragma once

#include <cstdint>
#include <memory>

#include "ui/graphics.h"

namespace qxui {

class Window;
struct SurfaceCore;

// A destination rectangle in the window's client pixels.
struct DrawRect {
  double x = 0, y = 0, width = 0, height = 0;
};

class VideoSurface {
 public:
  VideoSurface();
  ~VideoSurface();  // the window returns to its own painting
  VideoSurface(const VideoSurface&) = delete;
  VideoSurface& operator=(const VideoSurface&) = delete;

  // Takes over the painting of the window's client area (any thread; the
  // window must exist). False when it does not.
  bool Attach(const Window& window);
  void Detach();
  // True while the window it is attached to exists (any thread).
  bool IsAttached() const;

  // Any thread. Copies a width x height frame of 32-bit pixels (bytes B, G,
  // R, X; the fourth byte is ignored; pitch 0 means width x 4) and shows it
  // scaled into dst (bilinear when smooth) on the background colour. False
  // when the window no longer exists or the frame is empty. The tag is the
  // caller's name for the frame, which ShownTag gives back once a paint has
  // shown it.
  bool Submit(const uint8_t* pixels, int width, int height, int pitch, bool bottomUp, const DrawRect& dst,
              Color background, bool smooth = true, uint64_t tag = 0);
  // Shows only the background colour.
  bool Clear(Color background);
  // The tag of the frame the window's last paint showed: 0 before the first
  // paint, after a Clear and for a frame handed over without one (any
  // thread). A frame handed over is shown from the next paint on, so until
  // then this names the one before it.
  uint64_t ShownTag() const;

  // Frames handed over and frames painted so far.
  uint64_t Submitted() const;
  uint64_t Painted() const;
  // The rectangle and size of the newest frame handed over (tests).
  DrawRect LastRect() const;

 private:
  std::shared_ptr<SurfaceCore> core_;
};

}  // namespace qxui
