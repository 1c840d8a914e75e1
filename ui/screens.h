// The screens of the desktop (the platform's monitors).
#pragma once

#include <string>
#include <vector>

#include "ui/canvas.h"
#include "ui/graphics.h"

namespace qxui {

struct MonitorInfo {
  Rect rect;         // the whole screen, in desktop coordinates
  Rect work;         // without the desktop's panels
  int dpi = 96;      // logical DPI (96 = scale 1)
  std::string name;  // the platform's name of the output
  bool primary = false;
};

// Every screen, the primary first, then the others in the platform's order.
// Empty without an application. Any thread.
std::vector<MonitorInfo> Monitors();

// Where the pointer is, in desktop coordinates. Any thread.
Point CursorPos();

// What the screens show in a rectangle of desktop coordinates, into out (the
// rectangle's size; parts on no screen black, opaque). False when there is
// no application or the rectangle is empty. Any thread.
bool GrabScreenRect(const Rect& rect, Canvas* out);

}  // namespace qxui
