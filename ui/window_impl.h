// Internal: the Qt widget behind a Window and how events reach its handlers.
#pragma once

#include <QCursor>
#include <QDialog>
#include <QMainWindow>
#include <QMetaObject>
#include <QPointer>
#include <QWidget>

#include <atomic>
#include <functional>
#include <map>
#include <memory>

#include "ui/canvas.h"
#include "ui/window.h"

class QMenu;
class QPainter;

namespace qxui {

struct SurfaceCore;
// Paints the surface's newest frame; false when it has nothing to show.
bool PaintSurface(SurfaceCore& core, QPainter& painter, int width, int height);

enum class HostKind { Plain, Dialog, Frame };

// Two-finger gestures and one-finger presses recognised from touch points.
struct TouchTracker {
  bool mouseDown = false;  // one finger acting as the left button
  bool twoFingers = false;
  bool spent = false;  // a two-finger gesture ended: the rest of the touch is ignored
  bool zooming = false;
  bool tapPossible = false;
  double startDistance = 0, reportedDistance = 0;
  QPointF startCentre, lastCentre;
  quint64 startTime = 0;
  bool pinching = false;  // touchpad pinch reported as zoom
  double pinchAccum = 0;
};

struct Window::Impl {
  Window* self = nullptr;
  HostKind kind = HostKind::Plain;
  QPointer<QWidget> widget;
  // Read by workers that post to the window while the interface thread may
  // destroy it.
  std::atomic<WindowHandle> handle{0};
  Window* parent = nullptr;
  std::atomic<int> cx{0};
  std::atomic<int> cy{0};
  Color background = 0;
  bool hasBackground = false;
  std::map<int, int> userByQtTimer;  // Qt timer id -> window timer id
  std::map<int, int> qtByUserTimer;
  Canvas paintCanvas;
  std::shared_ptr<SurfaceCore> surface;  // paints the client area when set
  int lastSizeType = -1, lastCx = -1, lastCy = -1;

  // Window modes, screens, layering and input (ui/window_modes.cpp,
  // ui/window_input.cpp).
  uint32_t style = 0;  // kStyle* of a top-level window
  bool popup = false;  // made by CreatePopup
  Size minTrack;
  int dpi = 0;  // last logical DPI seen by a top-level window
  QMetaObject::Connection dpiWatch;
  bool erase = true;
  bool layered = false;
  bool layerKeyed = false;
  Color layerKey = 0;
  uint8_t layerAlpha = 255;
  bool acceptDrops = false;
  TouchTracker touch;
  // Space taken from the widget's right and bottom edges by scroll bars: the
  // client area is what remains.
  int reserveRight = 0, reserveBottom = 0;
  // A top-level window's rectangle (frame included) asked for before the
  // window manager framed it: the frame is not known then, so the size is
  // put right once it is (SettleFrame).
  Rect pendingFrame{};
  bool framePending = false;

  // Creates the widget of this kind and registers the handle.
  QWidget* MakeWidget(QWidget* parentWidget, Qt::WindowFlags flags);
  void SizeChanged();        // sends OnSize when type or size changed
  Color Background() const;  // the colour the client is cleared to
  // Qt's flags for a top-level window of the current style.
  Qt::WindowFlags TopLevelFlags() const;
  // Follows the screen of a top-level window: OnDpiChanged when its DPI
  // differs from the last one seen.
  void WatchScreen();
  void CheckDpi();
  void ApplyMinTrack();
  // Gives a window moved before it had its frame the rectangle asked for,
  // frame included, once the frame is known; WatchFrame looks for the frame
  // of a window just shown.
  void SettleFrame();
  void WatchFrame();
};

// Turns the painted client canvas into a layered window's pixels.
void ApplyLayer(const Window::Impl& d, Canvas& c);

// Forwards Qt events to a window's handlers; true when handled.
struct WindowEvents {
  static bool Handle(Window* owner, QWidget* w, QEvent* e);
  // Input beyond the left and right buttons, the wheel and the keys: middle
  // and extra buttons, the horizontal wheel, drops, touch and pinch gestures
  // (ui/window_input.cpp). True when the event was handled.
  static bool Input(Window* owner, QWidget* w, QEvent* e);
  static void DpiChanged(Window* owner, int dpi, const Rect& suggested) { owner->OnDpiChanged(dpi, suggested); }
  static void Paint(Window* owner, QWidget* w);
  static intptr_t Message(Window* owner, uint32_t msg, intptr_t wp, intptr_t lp) {
    return owner->OnMessage(msg, wp, lp);
  }
};

// The widget classes: Qt's own with their events sent to the owner first.
template <class Base>
class Host : public Base {
 public:
  Host(Window* owner, QWidget* parent, Qt::WindowFlags f) : Base(parent, f), owner_(owner) {}
  void Detach() { owner_ = nullptr; }
  Window* Owner() const { return owner_; }

 protected:
  bool event(QEvent* e) override {
    if (owner_ && WindowEvents::Handle(owner_, this, e)) return true;
    return Base::event(e);
  }

 private:
  Window* owner_;
};

// The window of a handle (interface thread); null when it no longer exists.
Window* FindWindow(WindowHandle h);
// Whether a handle's window exists (any thread).
bool WindowExists(WindowHandle h);

// The window a dialog without a given parent belongs to: the visible modal
// dialog or active window, else the program's main frame (may be null).
QWidget* DefaultOwner();

// Fills a Qt menu from a menu model: chosen commands go to trigger; with an
// updater the states are refreshed through it each time the menu opens.
void AttachPopup(QMenu* menu, MenuItem* popup, const std::function<void(int)>& trigger, CommandTarget* updater);

// The frame widths of a top-level window (none for a child).
QMargins FrameMargins(const QWidget* w);

// The KeyFlags of Qt's buttons and modifiers.
uint32_t FlagsOf(Qt::MouseButtons buttons, Qt::KeyboardModifiers modifiers);

// Finds the owning window of a host widget (null for other widgets).
Window* OwnerOf(QWidget* w);

// Window kinds set by the subclasses before creation.
inline void SetHostKind(Window& w, HostKind kind) {
  w.impl()->kind = kind;
}

}  // namespace qxui
