// Top-level windows on a real X server (Xvfb, without a window manager):
// a window hidden and shown again comes back in the state it is shown in,
// whatever a window manager that has not yet caught up left on it.
#include <gtest/gtest.h>

#include <QApplication>
#include <QWidget>

#include <cstdlib>
#include <string>
#include <vector>

#include "tests/ui/support/x11_client.h"
#include "ui/app.h"
#include "ui/qt_bridge.h"
#include "ui/ui_thread.h"
#include "ui/window.h"

// Xlib last: its macros clash with the names above.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace {

std::string g_display;

// A client of the test's own on the server: the state list as another
// program (the window manager) sees it, and written as one would.
class StateProbe {
 public:
  StateProbe() : d_(XOpenDisplay(g_display.c_str())) {}
  ~StateProbe() {
    if (d_) XCloseDisplay(d_);
  }
  bool Ready() const { return d_ != nullptr; }
  Atom AtomOf(const char* name) { return XInternAtom(d_, name, False); }

  std::vector<std::string> Read(unsigned long window) {
    std::vector<std::string> names;
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(d_, window, AtomOf("_NET_WM_STATE"), 0, 1024, False, XA_ATOM, &type, &format, &count, &after,
                           &data) == Success &&
        data) {
      if (type == XA_ATOM && format == 32) {
        const auto* atoms = reinterpret_cast<const Atom*>(data);
        for (unsigned long i = 0; i < count; ++i) {
          char* name = XGetAtomName(d_, atoms[i]);
          names.push_back(name ? name : "");
          if (name) XFree(name);
        }
      }
      XFree(data);
    }
    return names;
  }

  void Write(unsigned long window, const std::vector<const char*>& names) {
    std::vector<Atom> atoms;
    for (const char* n : names) atoms.push_back(AtomOf(n));
    XChangeProperty(d_, window, AtomOf("_NET_WM_STATE"), XA_ATOM, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(atoms.data()), static_cast<int>(atoms.size()));
    XSync(d_, False);
  }

  bool Viewable(unsigned long window) {
    XWindowAttributes a{};
    return XGetWindowAttributes(d_, window, &a) && a.map_state == IsViewable;
  }

 private:
  Display* d_;
};

bool Has(const std::vector<std::string>& v, const char* name) {
  for (const std::string& s : v)
    if (s == name) return true;
  return false;
}

// A busy window manager leaves full screen (or maximised) on the window it
// no longer manages; shown again, the window must not come back in it.
TEST(WindowStateX11, AWindowShownAgainLeavesTheStatesItWasNotShownIn) {
  if (g_display.empty()) {
    if (std::getenv("QX_REQUIRE_TOOLS")) FAIL() << "Xvfb could not be started";
    GTEST_SKIP() << "Xvfb could not be started";
  }
  StateProbe probe;
  ASSERT_TRUE(probe.Ready());

  struct Case {
    const char* what;
    std::vector<const char*> left;  // what the window manager left behind
    int show;
    std::vector<const char*> kept, gone;
    bool restyled = false;  // its frame taken off while hidden (as full screen does)
  };
  const Case cases[] = {
      {"full screen left, shown normal",
       {"_NET_WM_STATE_FULLSCREEN"},
       qxui::kSwShowNormal,
       {},
       {"_NET_WM_STATE_FULLSCREEN"}},
      {"full screen and above left, shown normal",
       {"_NET_WM_STATE_ABOVE", "_NET_WM_STATE_FULLSCREEN"},
       qxui::kSwShowNormal,
       {"_NET_WM_STATE_ABOVE"},
       {"_NET_WM_STATE_FULLSCREEN"}},
      {"maximised left, shown normal",
       {"_NET_WM_STATE_MAXIMIZED_VERT", "_NET_WM_STATE_MAXIMIZED_HORZ"},
       qxui::kSwRestore,
       {},
       {"_NET_WM_STATE_MAXIMIZED_VERT", "_NET_WM_STATE_MAXIMIZED_HORZ"}},
      {"full screen left on a window restyled while hidden, shown normal",
       {"_NET_WM_STATE_FULLSCREEN"},
       qxui::kSwShowNormal,
       {},
       {"_NET_WM_STATE_FULLSCREEN"},
       true},
      {"full screen left, shown maximised",
       {"_NET_WM_STATE_FULLSCREEN"},
       qxui::kSwShowMaximized,
       {"_NET_WM_STATE_MAXIMIZED_VERT", "_NET_WM_STATE_MAXIMIZED_HORZ"},
       {"_NET_WM_STATE_FULLSCREEN"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    qxui::Window w;
    ASSERT_TRUE(w.CreateTopLevel("state", qxui::Rect{40, 30, 360, 270}));
    w.Show(qxui::kSwShowNormal);
    QWidget* q = qxui::WidgetOf(w);
    const unsigned long id = q->internalWinId();
    ASSERT_TRUE(qxui::WaitWhileProcessing([&] { return probe.Viewable(id); }, 60000));
    w.Show(qxui::kSwHide);
    ASSERT_TRUE(qxui::WaitWhileProcessing([&] { return !probe.Viewable(id); }, 60000));
    if (c.restyled) {
      ASSERT_TRUE(w.ModifyStyle(qxui::kStyleSizingFrame, qxui::kStyleFrameless));
    }
    probe.Write(id, c.left);

    w.Show(c.show);
    ASSERT_TRUE(qxui::WaitWhileProcessing([&] { return probe.Viewable(id); }, 60000));
    const std::vector<std::string> now = probe.Read(id);
    for (const char* k : c.kept) EXPECT_TRUE(Has(now, k)) << k;
    for (const char* g : c.gone) EXPECT_FALSE(Has(now, g)) << g;
    w.Destroy();
  }
}

}  // namespace

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  // Listing the tests needs no server.
  if (GTEST_FLAG_GET(list_tests)) return RUN_ALL_TESTS();
  qxuitest::XvfbServer server;
  g_display = server.display();
  if (!g_display.empty()) {
    setenv("DISPLAY", g_display.c_str(), 1);
    setenv("QT_QPA_PLATFORM", "xcb", 1);
  } else {
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
  }
  int code = 0;
  {
    qxui::UiRuntime runtime(argc, argv);
    code = RUN_ALL_TESTS();
  }
  return code;
}
