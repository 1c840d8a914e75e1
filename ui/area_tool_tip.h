// AreaToolTip: a tool tip for the whole client area of a window (the
// controls' tips belong to their controls). Once the pointer has rested on
// the window for the initial delay, the text shows beside it for the
// pop-up time; a movement restarts the delay. A text wider than the
// maximum width is wrapped to it. Interface thread only.
#pragma once

#include <memory>
#include <string>

#include "ui/graphics.h"

namespace qxui {

class Window;

class AreaToolTip {
 public:
  AreaToolTip(Window& owner, const std::string& text, int initialMs = 100, int popMs = 10000, int maxWidth = 1920);
  ~AreaToolTip();  // the tip goes with it
  AreaToolTip(const AreaToolTip&) = delete;
  AreaToolTip& operator=(const AreaToolTip&) = delete;

  // The pointer moved to a client point: the delay starts again there.
  void MouseMoved(Point at);
  const std::string& Text() const;
  // The tip is on the screen now.
  bool Shown() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace qxui
