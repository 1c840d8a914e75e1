// The screens of the desktop (the platform's monitors).
#pragma once

#include <cstdint>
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
// On X11 the root window is read directly (ui/x11_screen.h): the rectangle
// must then lie on the root.
bool GrabScreenRect(const Rect& rect, Canvas* out);
// The same into a caller's pixels (opaque B, G, R, A, rows of stride
// pixels), without a canvas on the root's way. Any thread.
bool GrabScreenPixels(const Rect& rect, uint32_t* out, int stride);

// The pointer's picture as the desktop draws it: premultiplied B, G, R, A
// pixels top-down, the hot spot, and the pointer's position. X11 only
// (XFixes); false elsewhere. Any thread.
struct CursorPicture {
  int width = 0, height = 0;
  int hotX = 0, hotY = 0;
  Point position;
  std::vector<uint32_t> pixels;
};
bool CursorImage(CursorPicture* out);

// True when the programs run on an X11 desktop whose screen they can read:
// Qt is connected to an X server, and the session is not a Wayland one (an
// X server there shows only its own windows). Any thread.
bool OnX11Desktop();

}  // namespace qxui
