/*
 * Ties Window objects to Qt widgets: a created window has a host widget, whose events
 * WindowEvents::Handle turns into calls of the On handlers, and an entry in a handle table. Posts,
 * and sends from other threads, carry only the handle to the interface thread, where it is looked
 * up again, so a message to a destroyed window is dropped. Creation registers the handle before
 * OnCreate runs; Destroy removes it before OnDestroy and leaves the widget to be deleted later.
 * The client size is cached, so reading it does not touch the widget.
 */
#include "ui/window.h"

#include <QApplication>
#include <QCloseEvent>
#include <QContextMenuEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>
#include <QTimerEvent>
#include <QWheelEvent>

#include <mutex>
#include <unordered_map>

#include "platform/manual_clock.h"
#include "ui/app.h"
#include "ui/frame.h"
#include "ui/keys.h"
#include "ui/prompt.h"
#include "ui/qt_bridge.h"
#include "ui/ui_thread.h"
#include "ui/window_impl.h"
#include "ui/x11_window_state.h"

namespace qxui {

// ---- handle table ----------------------------------------------------------

namespace {

// Guards the table and the counter only, not the windows: a pointer from Lookup is used after the
// lock is released, which holds because windows come and go on the interface thread.
std::mutex g_handleMutex;
std::unordered_map<WindowHandle, Window*> g_windows;
WindowHandle g_nextHandle = 0x10000;

WindowHandle Register(Window* w) {
  std::lock_guard<std::mutex> lock(g_handleMutex);
  WindowHandle h = ++g_nextHandle;
  // The counter is raised before use, so the first handle is 0x10001. After 32 bits wrap round, 0
  // is skipped because it stands for no window.
  if (h == 0) h = ++g_nextHandle;
  g_windows[h] = w;
  return h;
}

void Unregister(WindowHandle h) {
  std::lock_guard<std::mutex> lock(g_handleMutex);
  g_windows.erase(h);
}

// Interface thread only: the table changes only there.
Window* Lookup(WindowHandle h) {
  std::lock_guard<std::mutex> lock(g_handleMutex);
  auto it = g_windows.find(h);
  return it == g_windows.end() ? nullptr : it->second;
}

// Gives out no pointer, so any thread may ask; the answer can be out of date as soon as the lock
// is released.
bool Exists(WindowHandle h) {
  std::lock_guard<std::mutex> lock(g_handleMutex);
  return h != 0 && g_windows.count(h) != 0;
}

}  // namespace

uint32_t FlagsOf(Qt::MouseButtons b, Qt::KeyboardModifiers m) {
  uint32_t f = 0;
  if (b & Qt::LeftButton) f |= kMkLButton;
  if (b & Qt::RightButton) f |= kMkRButton;
  if (b & Qt::MiddleButton) f |= kMkMButton;
  if (b & Qt::BackButton) f |= kMkXButton1;
  if (b & Qt::ForwardButton) f |= kMkXButton2;
  if (m & Qt::ShiftModifier) f |= kMkShift;
  if (m & Qt::ControlModifier) f |= kMkControl;
  if (m & Qt::AltModifier) f |= kMkAlt;
  return f;
}

// The check here only decides the return value. The window may go away before the posted call
// runs, so that call looks the handle up again, and true does not promise that a handler ran.
bool PostMessageTo(WindowHandle window, uint32_t msg, intptr_t wParam, intptr_t lParam) {
  if (!Exists(window)) return false;
  return PostToUi([window, msg, wParam, lParam] {
    if (Window* w = Lookup(window)) w->DispatchMessage(msg, wParam, lParam);
  });
}

intptr_t SendMessageTo(WindowHandle window, uint32_t msg, intptr_t wParam, intptr_t lParam) {
  // The call writes into this local by reference, so it has to finish before SendMessageTo
  // returns. The value stays 0 when the lookup finds no window.
  intptr_t result = 0;
  CallOnUi([&] {
    if (Window* w = Lookup(window)) result = w->DispatchMessage(msg, wParam, lParam);
  });
  return result;
}

Window* FindWindow(WindowHandle h) {
  return Lookup(h);
}
bool WindowExists(WindowHandle h) {
  return Exists(h);
}

// Host<QWidget>, Host<QDialog> and Host<QMainWindow> are unrelated types, so each needs its own
// cast. A widget that is none of them, such as a plain Qt control, gives null.
Window* OwnerOf(QWidget* w) {
  if (auto* h = dynamic_cast<Host<QWidget>*>(w)) return h->Owner();
  if (auto* h = dynamic_cast<Host<QDialog>*>(w)) return h->Owner();
  if (auto* h = dynamic_cast<Host<QMainWindow>*>(w)) return h->Owner();
  return nullptr;
}

QWidget* WidgetOf(const Window& w) {
  return w.impl()->widget.data();
}

// An active modal widget comes before the active window, since a box owned by a window beneath the
// modal one could end up behind it. Widgets that are hidden or have no Window are passed over; the
// main window is the last resort.
QWidget* DefaultOwner() {
  for (QWidget* w : {QApplication::activeModalWidget(), QApplication::activeWindow()})
    if (w && w->isVisible() && OwnerOf(w)) return w;
  if (Application* app = Application::Instance())
    if (app->MainWindow()) return WidgetOf(*app->MainWindow());
  return nullptr;
}

// ---- events ------------------------------------------------------------------

void Window::Impl::SizeChanged() {
  QWidget* w = widget.data();
  if (!w) return;
  // The strips reserved at the right and bottom are not client area: a widget 800 wide with 16
  // reserved gives cx 784. One 10 wide gives 0, not -6.
  cx = std::max(0, w->width() - reserveRight);
  cy = std::max(0, w->height() - reserveBottom);
  // A child window stays at kSizeRestored. For a top-level window minimized is tested first,
  // because Qt can set the minimized and maximized flags together.
  int type = kSizeRestored;
  if (w->isWindow()) {
    if (w->windowState() & Qt::WindowMinimized)
      type = kSizeMinimized;
    else if (w->windowState() & Qt::WindowMaximized)
      type = kSizeMaximized;
  }
  // Maximizing can bring both a state change and a resize event; OnSize is called only when the
  // type or the size differs from the last report. The new values are stored before the call, so a
  // resize made inside the handler is compared with them.
  if (type == lastSizeType && cx == lastCx && cy == lastCy) return;
  lastSizeType = type;
  lastCx = cx;
  lastCy = cy;
  self->OnSize(type, cx, cy);
}

// A colour given to SetBackground wins; otherwise the widget's palette is asked at each call, so a
// changed palette shows at the next paint.
Color Window::Impl::Background() const {
  if (hasBackground || !widget) return background;
  const QColor q = widget->palette().color(widget->backgroundRole());
  return Rgb(static_cast<uint8_t>(q.red()), static_cast<uint8_t>(q.green()), static_cast<uint8_t>(q.blue()));
}

// An attached video surface that paints takes the whole widget, and OnPaint is not called.
// Otherwise OnPaint draws into paintCanvas, which lives on between paints, and the result is
// copied to the widget.
void WindowEvents::Paint(Window* owner, QWidget* w) {
  Window::Impl* d = owner->impl();
  QPainter painter(w);
  if (d->surface && PaintSurface(*d->surface, painter, w->width(), w->height())) return;
  // At least 1 x 1, so that OnPaint gets a canvas with pixels even when the window has shrunk to
  // nothing.
  const int cw = std::max(1, w->width() - d->reserveRight), ch = std::max(1, w->height() - d->reserveBottom);
  const Color bg = d->Background();
  Canvas& c = d->paintCanvas;
  if (c.Width() != cw || c.Height() != ch) {
    // Without erasing, what the last paint left stays where it was.
    Canvas grown(cw, ch);
    // The fill comes first so that newly gained area has the background colour even with erasing
    // off: growing from 100 to 120 columns keeps the old 100 and fills the last 20.
    grown.FillRect(0, 0, cw, ch, bg);
    if (!d->erase && !c.IsNull()) grown.DrawCanvas(c, 0, 0);
    c = std::move(grown);
  } else if (d->erase) {
    c.FillRect(0, 0, cw, ch, bg);
  }
  owner->OnPaint(c);
  if (d->layered) {
    // The key colour and opacity are applied to a copy. With erasing off, the next paint draws
    // over paintCanvas again and must find there what the handler drew, not the layered result.
    Canvas shown(cw, ch);
    shown.DrawCanvas(c, 0, 0);
    ApplyLayer(*d, shown);
    // Source mode replaces the pixels instead of blending them, so transparent ones arrive in the
    // window as transparent.
    painter.setCompositionMode(QPainter::CompositionMode_Source);
    painter.drawImage(0, 0, ImageOf(shown));
    return;
  }
  // Drawing may have left alpha below 255 in the canvas; without this the default painting mode
  // would blend such pixels with what lies under them.
  c.MakeOpaque();
  painter.drawImage(0, 0, ImageOf(c));
  if (d->reserveRight > 0 && d->reserveBottom > 0)  // the corner between two scroll bars
    painter.fillRect(cw, ch, d->reserveRight, d->reserveBottom, w->palette().color(QPalette::Window));
}

// True means the event is used up here, false leaves it to Qt's own handling as well. Resize, move
// and leave events return false because Qt needs them too.
bool WindowEvents::Handle(Window* owner, QWidget* w, QEvent* e) {
  Window::Impl* d = owner->impl();
  switch (e->type()) {
    case QEvent::Paint:
      // A frame's own area is left to Qt, so OnPaint is not called for windows of this kind.
      if (d->kind == HostKind::Frame) return false;
      Paint(owner, w);
      return true;
    case QEvent::Resize:
    case QEvent::WindowStateChange:
      d->SizeChanged();
      // After a Move made before the frame was known, a resize or move event may be the first sign
      // that the window manager has added it.
      if (d->framePending) d->SettleFrame();
      return false;
    case QEvent::Move:
      if (d->framePending) d->SettleFrame();
      return false;
    case QEvent::MouseMove: {
      auto* m = static_cast<QMouseEvent*>(e);
      const QPoint p = m->position().toPoint();
      owner->OnMouseMove(p.x(), p.y(), FlagsOf(m->buttons(), m->modifiers()));
      return true;
    }
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick: {
      // Input has the first say on buttons. What it leaves is handled here for left and right
      // only; other buttons fall through to false.
      if (Input(owner, w, e)) return true;
      auto* m = static_cast<QMouseEvent*>(e);
      const QPoint p = m->position().toPoint();
      // Qt leaves the released button out of buttons(), so OnLButtonUp gets flags without
      // kMkLButton unless a press is still held elsewhere.
      const uint32_t f = FlagsOf(m->buttons(), m->modifiers());
      if (m->button() == Qt::LeftButton) {
        // Qt replaces the second press of a double click, so a handler sees down, up, double
        // click, up, and not a second down.
        if (e->type() == QEvent::MouseButtonPress)
          owner->OnLButtonDown(p.x(), p.y(), f);
        else if (e->type() == QEvent::MouseButtonRelease)
          owner->OnLButtonUp(p.x(), p.y(), f);
        else
          owner->OnLButtonDblClk(p.x(), p.y(), f);
        return true;
      }
      if (m->button() == Qt::RightButton) {
        if (e->type() == QEvent::MouseButtonPress)
          owner->OnRButtonDown(p.x(), p.y(), f);
        else if (e->type() == QEvent::MouseButtonRelease)
          owner->OnRButtonUp(p.x(), p.y(), f);
        else
          owner->OnRButtonDblClk(p.x(), p.y(), f);
        return true;
      }
      return false;
    }
    case QEvent::Leave: owner->OnMouseLeave(); return false;
    case QEvent::ContextMenu: {
      auto* m = static_cast<QContextMenuEvent*>(e);
      owner->OnContextMenu(m->globalPos().x(), m->globalPos().y());
      return true;
    }
    case QEvent::KeyPress:
    case QEvent::KeyRelease: {
      auto* k = static_cast<QKeyEvent*>(e);
      const int vk = VirtualKeyFromQt(k->key(), k->modifiers() & Qt::KeypadModifier);
      // A key event carries no mouse buttons, so key handlers see only Shift, Control and Alt
      // here.
      const uint32_t f = FlagsOf(Qt::NoButton, k->modifiers());
      bool used = false;
      if (e->type() == QEvent::KeyPress) {
        used = owner->OnKeyDown(vk, f);
        // Text reaches OnChar only when OnKeyDown did not use the key, so a shortcut types
        // nothing. Control characters are held back: Enter gives a carriage return and Ctrl+A the
        // code 1, neither printable.
        if (!used && !k->text().isEmpty() && k->text().at(0).isPrint()) {
          for (char32_t ch : k->text().toUcs4()) owner->OnChar(ch);
          used = true;
        }
      } else {
        used = owner->OnKeyUp(vk, f);
      }
      // An ignored key event goes on to the parent widget, which gives the parent window its
      // chance at the key.
      if (!used) e->ignore();
      return used;
    }
    case QEvent::Timer: {
      auto it = d->userByQtTimer.find(static_cast<QTimerEvent*>(e)->timerId());
      // Timers that were not started by SetTimer are not in the map and are left to Qt.
      if (it == d->userByQtTimer.end()) return false;
      // The id is passed by value, so the handler may kill or restart this timer, which erases the
      // map entry.
      owner->OnTimer(it->second);
      return true;
    }
    case QEvent::ScreenChangeInternal:
      if (w->isWindow()) {
        d->WatchScreen();
        d->CheckDpi();
      }
      return false;
    case QEvent::Show:
      if (w->isWindow()) {
        d->ApplyMinTrack();
        // A platform that frames the window as it is mapped knows the frame
        // now: the window takes its size before anything is drawn or
        // pointed at in it. Else the frame is looked for until it comes.
        if (d->framePending) d->SettleFrame();
        if (d->framePending) d->WatchFrame();
      }
      return false;
    case QEvent::Close:
      if (!owner->WantsCloseMessage()) return false;
      // Ignoring the event keeps Qt from closing the widget itself. The kWmClose handler decides:
      // the default OnClose destroys the window, and an override that does nothing keeps it open.
      e->ignore();
      owner->DispatchMessage(kWmClose, 0, 0);
      return true;
    default: return Input(owner, w, e);
  }
}

// ---- window --------------------------------------------------------------------

QWidget* Window::Impl::MakeWidget(QWidget* parentWidget, Qt::WindowFlags flags) {
  QWidget* w = nullptr;
  switch (kind) {
    case HostKind::Plain: w = new Host<QWidget>(self, parentWidget, flags); break;
    case HostKind::Dialog: w = new Host<QDialog>(self, parentWidget, flags); break;
    case HostKind::Frame: w = new Host<QMainWindow>(self, parentWidget, flags); break;
  }
  // Without tracking Qt reports mouse moves only while a button is held, and OnMouseMove would
  // miss plain hovering.
  w->setMouseTracking(true);
  // Tells Qt not to clear a plain window before painting, which avoids flicker; in return Paint
  // has to cover the whole widget.
  w->setAttribute(Qt::WA_OpaquePaintEvent, kind == HostKind::Plain);
  // Plain windows take touches themselves (gestures, one finger as the left
  // button); dialogs and frames leave them to their controls.
  w->setAttribute(Qt::WA_AcceptTouchEvents, kind == HostKind::Plain);
  widget = w;
  // The handle is valid from here, before OnCreate, so that OnCreate can already set timers and
  // post messages.
  handle = Register(self);
  if (w->isWindow()) WatchScreen();
  return w;
}

Window::Window() : impl_(std::make_unique<Impl>()) {
  impl_->self = this;
}

// Derived parts are gone by now, so an OnDestroy called from here reaches only the empty base
// version. A class that relies on its own OnDestroy must have Destroy called earlier.
Window::~Window() {
  Destroy();
}

bool Window::CreateChild(Window* parent, const Rect& rect, bool visible) {
  if (IsCreated() || !parent || !parent->IsCreated()) return false;
  QWidget* pw = parent->impl()->widget.data();
  // A main window lays out a central widget between its bars; children go inside that one when it
  // exists, so their rectangle counts from its corner.
  if (auto* mw = qobject_cast<QMainWindow*>(pw)) pw = mw->centralWidget() ? mw->centralWidget() : pw;
  impl_->parent = parent;
  QWidget* w = impl_->MakeWidget(pw, Qt::Widget);
  w->setGeometry(rect.left, rect.top, rect.Width(), rect.Height());
  // Qt holds back the resize event of a hidden widget until it is shown, so the size is stored by
  // hand for OnCreate to read.
  impl_->cx = w->width();
  impl_->cy = w->height();
  OnCreate();
  // OnCreate may have destroyed the window again, hence the second look at the widget. The result
  // is true even then.
  if (visible && impl_->widget) impl_->widget->show();
  return true;
}

// Leaves the window hidden; the caller shows it. The rectangle here is the client area, because
// setGeometry does not count the frame, whereas Move takes a rectangle that includes it.
bool Window::CreateTopLevel(const std::string& title, const Rect& rect, Window* owner, bool popup) {
  if (IsCreated()) return false;
  impl_->parent = owner;
  QWidget* ow = owner ? owner->impl()->widget.data() : nullptr;
  impl_->style = popup ? (kStyleTool | kStyleFrameless) : kStyleSizingFrame;
  QWidget* w = impl_->MakeWidget(ow, impl_->TopLevelFlags());
  w->setWindowTitle(Q(title));
  // An empty rectangle leaves the size and place to Qt.
  if (rect.Width() > 0 && rect.Height() > 0) w->setGeometry(rect.left, rect.top, rect.Width(), rect.Height());
  impl_->cx = w->width();
  impl_->cy = w->height();
  OnCreate();
  return true;
}

bool Window::IsCreated() const {
  return !impl_->widget.isNull();
}

// May be called again at no cost: the second call finds handle 0 and no widget. If the widget has
// already gone, the handle and clock timers are still cleared, but OnDestroy is not called.
void Window::Destroy() {
  QWidget* w = impl_->widget.data();
  if (impl_->handle) {
    // The clock files its timers under the handle, so they must go before the handle is set to 0.
    if (qx::ManualClock* clock = qx::ManualClock::Active()) clock->KillTimers(impl_->handle);
    Unregister(impl_->handle);
    impl_->handle = 0;
  }
  QObject::disconnect(impl_->dpiWatch);
  if (!w) return;
  // The widget still exists here, so the handler can read the title or rectangle. The handle is
  // already 0, so nothing can be posted to the window any more.
  OnDestroy();
  for (auto& [qtId, userId] : impl_->userByQtTimer) w->killTimer(qtId);
  impl_->userByQtTimer.clear();
  impl_->qtByUserTimer.clear();
  // The widget outlives this call, so it must let go of the Window before hide sends it further
  // events. Only the cast that matches its type does anything.
  if (auto* h = dynamic_cast<Host<QWidget>*>(w)) h->Detach();
  if (auto* h = dynamic_cast<Host<QDialog>*>(w)) h->Detach();
  if (auto* h = dynamic_cast<Host<QMainWindow>*>(w)) h->Detach();
  impl_->widget = nullptr;
  w->hide();
  // The window may be destroyed from one of its own handlers.
  w->deleteLater();
}

WindowHandle Window::Handle() const {
  return impl_->handle;
}
Window* Window::Parent() const {
  return impl_->parent;
}

Size Window::ClientSize() const {
  return Size{impl_->cx.load(), impl_->cy.load()};
}
Rect Window::ClientRect() const {
  return Rect{0, 0, impl_->cx.load(), impl_->cy.load()};
}

Rect Window::WindowRect() const {
  QWidget* w = impl_->widget.data();
  if (!w) return Rect{};
  const QRect r = w->isWindow() ? w->frameGeometry() : QRect(w->mapToGlobal(QPoint(0, 0)), w->size());
  // QRect::right() is left + width - 1, while Rect has its right edge just outside: left 10 and
  // width 100 give 110, not 109.
  return Rect{r.left(), r.top(), r.left() + r.width(), r.top() + r.height()};
}

void Window::Move(const Rect& r) {
  if (QWidget* w = impl_->widget.data()) {
    // A top-level window's rectangle includes its frame. Before the window
    // manager has framed the window the frame is not known (nothing is
    // taken off); the window takes the rectangle asked for once it is.
    const QMargins m = FrameMargins(w);
    impl_->framePending = w->isWindow() && !(impl_->style & kStyleFrameless) && m.isNull();
    impl_->pendingFrame = r;
    // Takes the frame off, since setGeometry wants the inner area. With margins of 4 left, right
    // and bottom and 30 on top, the rectangle 100,100 to 500,400 becomes 392 x 266 placed at
    // 104,130.
    const int width = std::max(0, r.Width() - m.left() - m.right());
    const int height = std::max(0, r.Height() - m.top() - m.bottom());
    // A framed window without a sizing frame keeps the size it is given here.
    if (w->isWindow() && !(impl_->style & (kStyleSizingFrame | kStyleFrameless))) w->setFixedSize(width, height);
    w->setGeometry(r.left + m.left(), r.top + m.top(), width, height);
    // Read back from the widget, because Qt may have held the size to a minimum or maximum.
    impl_->cx = std::max(0, w->width() - impl_->reserveRight);
    impl_->cy = std::max(0, w->height() - impl_->reserveBottom);
  }
}

Point Window::ClientToScreen(Point p) const {
  QWidget* w = impl_->widget.data();
  if (!w) return p;
  const QPoint g = w->mapToGlobal(QPoint(p.x, p.y));
  return Point{g.x(), g.y()};
}

Point Window::ScreenToClient(Point p) const {
  QWidget* w = impl_->widget.data();
  if (!w) return p;
  const QPoint g = w->mapFromGlobal(QPoint(p.x, p.y));
  return Point{g.x(), g.y()};
}

void Window::SetText(const std::string& text) {
  // Qt widgets may be touched only on the interface thread, so calls that a worker may make run
  // their body there.
  CallOnUi([&] {
    if (QWidget* w = impl_->widget.data()) w->setWindowTitle(Q(text));
  });
}

std::string Window::Text() const {
  return CallOnUiResult<std::string>(
      [&] {
        QWidget* w = impl_->widget.data();
        return w ? S(w->windowTitle()) : std::string();
      },
      std::string());
}

void Window::Show(int cmd) {
  CallOnUi([&] {
    QWidget* w = impl_->widget.data();
    if (!w) return;
    switch (cmd) {
      case kSwHide: w->hide(); break;
      case kSwShowMinimized:
      case kSwMinimize: w->showMinimized(); break;
      case kSwShowMaximized:
        DropStaleWindowStates(w, Qt::WindowMaximized);
        w->showMaximized();
        w->activateWindow();
        break;
      case kSwShowNormal:
      case kSwRestore:
        // Only a top-level window has a normal state to return to and can be activated; a child is
        // just shown.
        if (w->isWindow()) {
          DropStaleWindowStates(w, Qt::WindowNoState);
          w->showNormal();
          // These commands bring the window forward with the keyboard: a
          // window hidden and shown again (full screen) keeps taking keys.
          w->activateWindow();
        } else {
          w->show();
        }
        break;
      // kSwShow and unlisted commands pass on the state the window already has and, unlike
      // kSwRestore, do not call activateWindow.
      default:
        DropStaleWindowStates(w, w->windowState());
        w->show();
        break;
    }
  });
}

bool Window::IsVisible() const {
  return CallOnUiResult<bool>([&] { return impl_->widget && impl_->widget->isVisible(); }, false);
}

bool Window::IsIconic() const {
  return CallOnUiResult<bool>([&] { return impl_->widget && impl_->widget->isMinimized(); }, false);
}

bool Window::IsZoomed() const {
  return CallOnUiResult<bool>([&] { return impl_->widget && impl_->widget->isMaximized(); }, false);
}

void Window::Enable(bool on) {
  CallOnUi([&] {
    if (impl_->widget) impl_->widget->setEnabled(on);
  });
}

bool Window::IsEnabled() const {
  return CallOnUiResult<bool>([&] { return impl_->widget && impl_->widget->isEnabled(); }, false);
}

// Does not change threads, as Enable does, so it has to be called on the interface thread; the
// same goes for BringToFront and the capture calls.
void Window::SetFocus() {
  if (impl_->widget) impl_->widget->setFocus(Qt::OtherFocusReason);
}

void Window::BringToFront() {
  if (QWidget* w = impl_->widget.data()) {
    w->raise();
    w->activateWindow();
  }
}

void Window::SetTopMost(bool on) {
  const uint32_t bit = kStyleTopMost;
  ModifyStyle(on ? 0u : bit, on ? bit : 0u);
}

void Window::Invalidate() {
  if (IsUiThread()) {
    if (QWidget* q = impl_->widget.data()) q->update();
    return;
  }
  // A worker does not wait for the repaint. The handle is captured instead of this, because the
  // window may be destroyed before the call runs.
  PostToUi([h = impl_->handle.load()] {
    if (Window* w = Lookup(h))
      if (QWidget* q = w->impl()->widget.data()) q->update();
  });
}

void Window::UpdateWindow() {
  CallOnUi([&] {
    // Unlike update, which lets Qt merge several requests into one later paint, repaint paints
    // before it returns.
    if (QWidget* w = impl_->widget.data()) w->repaint();
  });
}

// Asks for no repaint; the colour shows when the window is next painted.
void Window::SetBackground(Color c) {
  impl_->background = c;
  impl_->hasBackground = true;
}

void Window::SetEraseBackground(bool on) {
  impl_->erase = on;
}

void Window::SetCapture() {
  if (impl_->widget) impl_->widget->grabMouse();
}

void Window::ReleaseCapture() {
  // Lets go only of this window's own grab, so a capture that has since moved to another window is
  // kept.
  if (impl_->widget && QWidget::mouseGrabber() == impl_->widget) impl_->widget->releaseMouse();
}

bool Window::HasCapture() const {
  return impl_->widget && QWidget::mouseGrabber() == impl_->widget;
}

// Under a manual clock (platform/manual_clock.h) a window's timers live in
// the clock, which calls them as it advances; otherwise they are Qt timers.
void Window::SetTimer(int id, uint32_t ms) {
  CallOnUi([&] {
    QWidget* w = impl_->widget.data();
    if (!w) return;
    // Clears the id first, so it never has two timers running at once and the new period counts
    // from now.
    KillTimer(id);
    if (qx::ManualClock* clock = qx::ManualClock::Active()) {
      const WindowHandle h = impl_->handle;
      clock->SetTimer(h, id, ms, [h, id] {
        // The clock keeps only the handle and looks the window up on each tick, so a tick for a
        // destroyed window does nothing.
        CallOnUi([&] {
          if (Window* target = Lookup(h)) target->OnTimer(id);
        });
      });
      return;
    }
    // Qt fires a 0 ms timer on every pass of the event loop, so 0 becomes 1. The precise type
    // avoids the few per cent of drift that Qt allows by default.
    const int qtId = w->startTimer(static_cast<int>(std::max<uint32_t>(ms, 1)), Qt::PreciseTimer);
    if (qtId == 0) return;
    // The two maps mirror each other and must change together. If timer 7 gets Qt id 3, the timer
    // event finds 7 under 3, and KillTimer finds 3 under 7.
    impl_->userByQtTimer[qtId] = id;
    impl_->qtByUserTimer[id] = qtId;
  });
}

void Window::KillTimer(int id) {
  CallOnUi([&] {
    // Looks in both places, because a Qt timer may have been started before the manual clock
    // became active.
    if (qx::ManualClock* clock = qx::ManualClock::Active()) clock->KillTimer(impl_->handle, id);
    auto it = impl_->qtByUserTimer.find(id);
    if (it == impl_->qtByUserTimer.end()) return;
    if (QWidget* w = impl_->widget.data()) w->killTimer(it->second);
    // This map goes first: it->second is needed as its key and is gone once the iterator is
    // erased.
    impl_->userByQtTimer.erase(it->second);
    impl_->qtByUserTimer.erase(it);
  });
}

bool Window::HasTimer(int id) const {
  return CallOnUiResult<bool>(
      [&] {
        const qx::ManualClock* clock = qx::ManualClock::Active();
        return impl_->qtByUserTimer.count(id) != 0 || (clock && clock->HasTimer(impl_->handle, id));
      },
      false);
}

bool Window::PostMessage(uint32_t msg, intptr_t wParam, intptr_t lParam) {
  return PostMessageTo(impl_->handle, msg, wParam, lParam);
}

// fn may use the window itself, since it runs on the interface thread and only while the handle is
// still in the table; otherwise it is dropped unrun.
bool Window::PostCall(std::function<void()> fn) {
  const WindowHandle h = impl_->handle;
  if (!Exists(h)) return false;
  return PostToUi([h, fn = std::move(fn)] {
    if (Lookup(h)) fn();
  });
}

intptr_t Window::SendMessage(uint32_t msg, intptr_t wParam, intptr_t lParam) {
  // On the interface thread the handler runs at once, ahead of messages already posted and still
  // waiting.
  if (IsUiThread()) return DispatchMessage(msg, wParam, lParam);
  return SendMessageTo(impl_->handle, msg, wParam, lParam);
}

intptr_t Window::DispatchMessage(uint32_t msg, intptr_t wParam, intptr_t lParam) {
  return OnMessage(msg, wParam, lParam);
}

// An override should pass on what it does not handle, or kWmClose and kWmCommand lose their
// effect. For a command the result is 1 when the routing found a taker, else 0.
intptr_t Window::OnMessage(uint32_t msg, intptr_t wParam, intptr_t) {
  if (msg == kWmClose) {
    OnClose();
    return 0;
  }
  if (msg == kWmCommand) return RouteCommand(static_cast<int>(wParam)) ? 1 : 0;
  return 0;
}

int Window::TrackPopupMenu(MenuItem& popup, int screenX, int screenY, bool route) {
  Menu::Update(popup, *this);
  const int chosen = ShowPopupMenu(popup, this, screenX, screenY);
  // With route set the command has already run when the id is returned, so a caller that also acts
  // on the id would run it twice.
  if (chosen > 0 && route) RouteCommand(chosen);
  return chosen;
}

double Window::Scale() const {
  QWidget* w = impl_->widget.data();
  const QScreen* s = w ? w->screen() : nullptr;
  // A logical DPI of 96 is scale 1, so 144 gives 1.5. Without a widget or screen the general
  // display scale is used.
  return s ? s->logicalDotsPerInchY() / 96.0 : DisplayScale();
}

bool Window::Grab(Canvas* out) const {
  if (!out) return false;
  return CallOnUiResult<bool>(
      [&] {
        QWidget* w = impl_->widget.data();
        if (!w) return false;
        // Brings the picture to one known 32-bit layout before its bytes are copied. Its size is
        // in device pixels: at a pixel ratio of 2 a window 800 wide gives a canvas 1600 wide.
        const QImage img = w->grab().toImage().convertToFormat(QImage::Format_ARGB32);
        if (!out->Create(img.width(), img.height())) return false;
        out->Blit(img.constBits(), img.width(), img.height(), false, 0, 0, static_cast<int>(img.bytesPerLine()));
        return true;
      },
      false);
}

bool Window::SaveScreenshot(const std::string& path) const {
  Canvas c;
  return Grab(&c) && c.SavePng(path);
}

void Window::OnPaint(Canvas&) {}
void Window::OnSize(int, int, int) {}
void Window::OnMouseMove(int, int, uint32_t) {}
void Window::OnLButtonDown(int, int, uint32_t) {}
void Window::OnLButtonUp(int, int, uint32_t) {}
void Window::OnLButtonDblClk(int, int, uint32_t) {}
void Window::OnRButtonDown(int, int, uint32_t) {}
void Window::OnRButtonUp(int, int, uint32_t) {}
void Window::OnRButtonDblClk(int, int, uint32_t) {}
void Window::OnMButtonDown(int, int, uint32_t) {}
void Window::OnMButtonUp(int, int, uint32_t) {}
void Window::OnMButtonDblClk(int, int, uint32_t) {}
void Window::OnXButtonDown(int, int, int, uint32_t) {}
void Window::OnXButtonUp(int, int, int, uint32_t) {}
void Window::OnXButtonDblClk(int, int, int, uint32_t) {}
void Window::OnMouseWheel(int, int, int, uint32_t) {}
void Window::OnMouseHWheel(int, int, int, uint32_t) {}
void Window::OnDropFiles(const std::vector<std::string>&, Point) {}
void Window::OnGestureZoom(Point, int, int) {}
void Window::OnGestureTwoFingerTap(Point) {}
void Window::OnDpiChanged(int, const Rect&) {}
void Window::OnMouseLeave() {}
void Window::OnContextMenu(int, int) {}
// False from this default lets the key's text go on to OnChar, and a key without printable text
// goes on to the parent widget.
bool Window::OnKeyDown(int, uint32_t) {
  return false;
}
bool Window::OnKeyUp(int, uint32_t) {
  return false;
}
void Window::OnChar(char32_t) {}
void Window::OnTimer(int) {}
void Window::OnClose() {
  Destroy();
}

}  // namespace qxui
