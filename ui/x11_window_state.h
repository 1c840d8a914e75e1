// Window states left behind on X11 by a window manager that has not yet
// caught up with a hidden window.
#pragma once

#include <Qt>

class QWidget;

namespace qxui {

// Before a hidden top-level window is shown again: a window manager takes
// _NET_WM_STATE off a window it no longer manages, but a busy one may not
// have done so by the time the window is mapped again, and Qt keeps what
// it finds there when it maps. A full-screen, maximised or minimised state
// from before the hide would then come back with the window. The states
// not in `wanted` are taken off. Nothing happens for a shown window, one
// without a native window, or on another platform than X11.
void DropStaleWindowStates(QWidget* w, Qt::WindowStates wanted);

}  // namespace qxui
