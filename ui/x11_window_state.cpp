#include "ui/x11_window_state.h"

#include <QtGui/qguiapplication_platform.h>
#include <xcb/xcb.h>
#include <QGuiApplication>
#include <QWidget>
#include <QWindow>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace qxui {
namespace {

// The atom of a name the server already knows; XCB_ATOM_NONE otherwise (a
// property cannot hold an atom that does not exist).
xcb_atom_t ExistingAtom(xcb_connection_t* c, const char* name) {
  xcb_intern_atom_reply_t* r =
      xcb_intern_atom_reply(c, xcb_intern_atom(c, 1, static_cast<uint16_t>(std::strlen(name)), name), nullptr);
  if (!r) return XCB_ATOM_NONE;
  const xcb_atom_t atom = r->atom;
  std::free(r);
  return atom;
}

}  // namespace

void DropStaleWindowStates(QWidget* w, Qt::WindowStates wanted) {
  if (!w || !w->isWindow() || w->isVisible()) return;
  // A window whose flags changed keeps its native window (under a widget
  // that counts as not created until it is shown): the window's own.
  QWindow* handle = w->windowHandle();
  if (!handle || !handle->handle()) return;
  auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
  xcb_connection_t* c = x11 ? x11->connection() : nullptr;
  if (!c) return;
  const xcb_window_t window = static_cast<xcb_window_t>(handle->winId());
  if (!window) return;
  const xcb_atom_t state = ExistingAtom(c, "_NET_WM_STATE");
  if (state == XCB_ATOM_NONE) return;
  std::vector<xcb_atom_t> unwanted;
  if (!(wanted & Qt::WindowFullScreen)) unwanted.push_back(ExistingAtom(c, "_NET_WM_STATE_FULLSCREEN"));
  if (!(wanted & Qt::WindowMaximized)) {
    unwanted.push_back(ExistingAtom(c, "_NET_WM_STATE_MAXIMIZED_VERT"));
    unwanted.push_back(ExistingAtom(c, "_NET_WM_STATE_MAXIMIZED_HORZ"));
  }
  if (!(wanted & Qt::WindowMinimized)) unwanted.push_back(ExistingAtom(c, "_NET_WM_STATE_HIDDEN"));

  // A window's state list is short; 1024 atoms bound a damaged one.
  xcb_get_property_reply_t* r =
      xcb_get_property_reply(c, xcb_get_property(c, 0, window, state, XCB_ATOM_ATOM, 0, 1024), nullptr);
  if (!r) return;
  std::vector<xcb_atom_t> atoms;
  if (r->type == XCB_ATOM_ATOM && r->format == 32) {
    const int n = xcb_get_property_value_length(r) / static_cast<int>(sizeof(xcb_atom_t));
    const auto* data = static_cast<const xcb_atom_t*>(xcb_get_property_value(r));
    atoms.assign(data, data + std::max(n, 0));
  }
  std::free(r);
  const size_t before = atoms.size();
  atoms.erase(std::remove_if(atoms.begin(), atoms.end(),
                             [&](xcb_atom_t a) {
                               return a != XCB_ATOM_NONE &&
                                      std::find(unwanted.begin(), unwanted.end(), a) != unwanted.end();
                             }),
              atoms.end());
  if (atoms.size() == before) return;
  if (atoms.empty())
    xcb_delete_property(c, window, state);
  else
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, window, state, XCB_ATOM_ATOM, 32, static_cast<uint32_t>(atoms.size()),
                        atoms.data());
  // Qt's own requests follow on the same connection, so they see this.
  xcb_flush(c);
}

}  // namespace qxui
