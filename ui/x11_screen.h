// The X11 screen, read on a display connection of the layer's own (any
// thread, calls serialised): a region of the root window (through a shared
// memory segment when the server offers MIT-SHM, else XGetImage) and the
// pointer's picture (XFixes). Used by GrabScreenRect and CursorImage
// (ui/screens.h) when the programs run on X11.
#pragma once

#include <cstdint>
#include <vector>

namespace qxui {

// The root window's size; false without an X display.
bool X11RootSize(int* width, int* height);
// The region (x, y, width, height) of the root window, which must lie
// inside it, into out (width x height opaque B, G, R, A pixels, top-down,
// rows of stride pixels). False without an X display or for a region not
// inside the root.
bool X11GrabRoot(int x, int y, int width, int height, uint32_t* out, int stride);
// The pointer's picture: premultiplied B, G, R, A pixels, its hot spot and
// the pointer's position on the root. False without XFixes.
bool X11Cursor(int* width, int* height, int* hotX, int* hotY, int* x, int* y, std::vector<uint32_t>* pixels);

}  // namespace qxui
