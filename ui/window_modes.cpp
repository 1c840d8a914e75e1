// Window modes: styles switched on live windows, placement, minimum track
// size, reparenting, pop-ups, layered windows and the DPI of the screen a
// window is on.
#include <QMainWindow>
#include <QRegion>
#include <QScreen>
#include <QTimer>
#include <QWindow>

#include <algorithm>

#include "ui/qt_bridge.h"
#include "ui/ui_thread.h"
#include "ui/window.h"
#include "ui/window_impl.h"
#include "ui/x11_window_state.h"

namespace qxui {

namespace {

// A screen's DPI is its vertical logical value, rounded. Without a screen the display scale stands
// in: a scale of 1.5 gives 144.
int DpiOf(const QScreen* s) {
  return s ? qRound(s->logicalDotsPerInchY()) : qRound(DisplayScale() * 96.0);
}

// How often and how long a window shown before it had its frame looks for
// it (without a window manager it never comes).
constexpr int kFrameWatchMs = 20;
// 500 looks 20 ms apart, so the search ends after roughly ten seconds.
constexpr int kFrameWatchTries = 500;

// A frameless window counts as resizable even without a sizing frame. For a fixed one the minimum
// and maximum are pinned to one size, so code that resizes it calls setFixedSize before
// setGeometry, which Qt would otherwise clamp to the old size.
bool FixedSize(uint32_t style) {
  return !(style & (kStyleSizingFrame | kStyleFrameless));
}

// The widget a child of this window goes into (a frame's central area).
QWidget* ClientWidgetOf(Window& parent) {
  QWidget* pw = WidgetOf(parent);
  // A main window that has no central widget yet takes the child itself.
  if (auto* mw = qobject_cast<QMainWindow*>(pw))
    if (mw->centralWidget()) return mw->centralWidget();
  return pw;
}

}  // namespace

QMargins FrameMargins(const QWidget* w) {
  if (!w->isWindow()) return QMargins();
  // Both rectangles use Qt's inclusive right and bottom, so the plain differences are exact. Until
  // the window manager has framed the window they are all zero, which SettleFrame reads as "not
  // framed yet".
  const QRect f = w->frameGeometry(), g = w->geometry();
  return QMargins(g.left() - f.left(), g.top() - f.top(), f.right() - g.right(), f.bottom() - g.bottom());
}

Qt::WindowFlags Window::Impl::TopLevelFlags() const {
  Qt::WindowFlags f = Qt::Window;
  // A pop-up is placed exactly where it is asked to be and never activates:
  // the window manager leaves such windows alone.
  if (popup)
    f = Qt::ToolTip;
  else if (style & kStyleTool)
    f = Qt::Tool;
  if (style & kStyleFrameless) f |= Qt::FramelessWindowHint;
  if (style & kStyleTopMost) f |= Qt::WindowStaysOnTopHint;
  if (style & kStyleNoActivate) f |= Qt::WindowDoesNotAcceptFocus;
  return f;
}

void Window::Impl::WatchScreen() {
  // Dropped first, so that repeated calls leave one connection, to the current screen.
  QObject::disconnect(dpiWatch);
  QWidget* w = widget.data();
  if (!w || !w->isWindow()) return;
  QScreen* s = w->screen();
  // Zero means no DPI seen yet: the first reading becomes the baseline and no OnDpiChanged is sent
  // for it.
  if (dpi == 0) dpi = DpiOf(s);
  if (s)
    dpiWatch = QObject::connect(s, &QScreen::logicalDotsPerInchChanged, w, [w] {
      if (Window* owner = OwnerOf(w)) owner->impl()->CheckDpi();
    });
}

void Window::Impl::CheckDpi() {
  QWidget* w = widget.data();
  if (!w || !w->isWindow()) return;
  const int now = DpiOf(w->screen());
  // A first or unusable reading is only stored; the next line then finds no difference and
  // returns.
  if (dpi == 0 || now <= 0) dpi = now;
  if (now == dpi) return;
  const int old = dpi;
  // Stored before the handler runs, so a handler that leads back here does not get the same change
  // twice.
  dpi = now;
  const Rect r = self->WindowRect();
  // The top left corner stays and the size scales. From 96 to 144 DPI, a window 800 wide at left
  // 100 becomes 1200 wide, with its right edge at 1300. The product is taken in 64 bits so it
  // cannot overflow before the division.
  const Rect suggested{r.left, r.top, r.left + static_cast<int>(static_cast<int64_t>(r.Width()) * now / old),
                       r.top + static_cast<int>(static_cast<int64_t>(r.Height()) * now / old)};
  WindowEvents::DpiChanged(self, now, suggested);
}

// Does not test framePending itself; WatchFrame does so before calling, since pendingFrame means
// something only while the flag is set.
void Window::Impl::SettleFrame() {
  QWidget* w = widget.data();
  if (!w || !w->isWindow() || !w->isVisible()) return;
  // Maximised, full screen or minimised: the rectangle is the normal one's
  // business, given back by the window manager.
  if (w->windowState() & (Qt::WindowMinimized | Qt::WindowMaximized | Qt::WindowFullScreen)) {
    framePending = false;
    return;
  }
  const QMargins m = FrameMargins(w);
  // The flag stays set here, so the next timer tick tries again.
  if (m.isNull()) return;  // not framed yet (or never: no window manager)
  framePending = false;
  const Rect& r = pendingFrame;
  // Takes the frame off the rectangle asked for: 800 wide with margins of 4 on each side leaves a
  // client of 792, starting 4 further right. At least one pixel remains in each direction.
  const QRect client(r.left + m.left(), r.top + m.top(), std::max(1, r.Width() - m.left() - m.right()),
                     std::max(1, r.Height() - m.top() - m.bottom()));
  if (w->geometry() == client) return;
  if (FixedSize(style)) w->setFixedSize(client.size());
  w->setGeometry(client);
}

void Window::Impl::WatchFrame() {
  QWidget* w = widget.data();
  if (!w || !framePending) return;
  // The window manager frames a window some time after it is mapped, and
  // nothing tells the widget when (its own place need not change): the
  // frame is looked for a while, and not at all any more once found.
  auto* timer = new QTimer(w);
  // Shared because the count must outlive this call and live on in the timer's copyable lambda.
  auto tries = std::make_shared<int>(0);
  QObject::connect(timer, &QTimer::timeout, w, [w, timer, tries] {
    Window* owner = OwnerOf(w);
    Window::Impl* d = owner ? owner->impl() : nullptr;
    if (d && d->framePending) d->SettleFrame();
    // Ends when the owner is gone, the frame is settled or the tries run out; in the last case
    // framePending stays set. The timer is removed with deleteLater because this runs inside its
    // own signal.
    if (!d || !d->framePending || ++*tries >= kFrameWatchTries) {
      timer->stop();
      timer->deleteLater();
    }
  });
  timer->start(kFrameWatchMs);
}

void Window::Impl::ApplyMinTrack() {
  QWidget* w = widget.data();
  if (!w || !w->isWindow() || FixedSize(style)) return;
  // minTrack includes the frame while Qt's minimum is for the client alone, so a minimum of 400
  // with side margins of 4 becomes 392. An unframed window has zero margins and gets the full
  // value.
  const QMargins m = FrameMargins(w);
  if (minTrack.cx <= 0 && minTrack.cy <= 0) {
    w->setMinimumSize(0, 0);
    return;
  }
  w->setMinimumSize(std::max(0, minTrack.cx - m.left() - m.right()), std::max(0, minTrack.cy - m.top() - m.bottom()));
}

bool Window::CreatePopup(Window* owner, const Rect& r, uint32_t style) {
  if (IsCreated()) return false;
  impl_->parent = owner;
  impl_->popup = true;
  // Of the caller's bits only kStyleTopMost is kept; kStyleVisible is looked at further down, and
  // the rest are ignored.
  impl_->style = kStyleFrameless | kStyleTool | kStyleNoActivate | (style & kStyleTopMost);
  QWidget* w = impl_->MakeWidget(owner ? WidgetOf(*owner) : nullptr, impl_->TopLevelFlags());
  w->setAttribute(Qt::WA_ShowWithoutActivating);
  w->setGeometry(r.left, r.top, std::max(1, r.Width()), std::max(1, r.Height()));
  // The size is recorded before OnCreate, so the handler does not run with zeros there.
  impl_->cx = w->width();
  impl_->cy = w->height();
  OnCreate();
  // The widget is checked again because OnCreate may have destroyed it.
  if ((style & kStyleVisible) && impl_->widget) impl_->widget->show();
  return true;
}

bool Window::ModifyStyle(uint32_t remove, uint32_t add) {
  return CallOnUiResult<bool>(
      [&] {
        QWidget* w = impl_->widget.data();
        if (!w || !w->isWindow()) return false;
        // Removal comes first, so a bit given in both arguments ends up set.
        const uint32_t style = (impl_->style & ~remove) | add;
        if (style == impl_->style) return true;
        const bool wasFixed = FixedSize(impl_->style);
        impl_->style = style & ~kStyleVisible;
        // Visibility, place and state are read before the flags change, as they are put back
        // afterwards.
        const bool visible = w->isVisible();
        const QRect g = w->geometry();
        const Qt::WindowStates state = w->windowState();
        w->setAttribute(Qt::WA_ShowWithoutActivating, (style & kStyleNoActivate) != 0);
        // Qt re-creates the native window and hides it; the widget, and so
        // the handle, stays.
        w->setWindowFlags(impl_->TopLevelFlags());
        if (FixedSize(impl_->style)) {
          w->setFixedSize(g.size());
        } else if (wasFixed) {
          // Both limits must be lifted when a fixed window becomes sizable, or it would stay
          // pinned to its old size. This also clears the minimum, which ApplyMinTrack sets again
          // below.
          w->setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
          w->setMinimumSize(0, 0);
        }
        w->setGeometry(g);
        w->setWindowState(state);
        impl_->ApplyMinTrack();
        if (visible) {
          DropStaleWindowStates(w, state);
          w->show();
        }
        impl_->WatchScreen();
        return true;
      },
      false);
}

bool Window::SetFullScreenState(bool on) {
  return CallOnUiResult<bool>(
      [&] {
        QWidget* w = impl_->widget.data();
        if (!w || !w->isWindow()) return false;
        const Qt::WindowStates state = w->windowState();
        // Only the full screen bit changes: a maximised window that enters and leaves full screen
        // is still maximised.
        const Qt::WindowStates want = on ? (state | Qt::WindowFullScreen) : (state & ~Qt::WindowFullScreen);
        if (want != state) w->setWindowState(want);
        return true;
      },
      false);
}

uint32_t Window::Style() const {
  return CallOnUiResult<uint32_t>([&] { return impl_->style; }, 0u);
}

bool Window::GetPlacement(WindowPlacement* p) const {
  if (!p) return false;
  return CallOnUiResult<bool>(
      [&] {
        QWidget* w = impl_->widget.data();
        if (!w || !w->isWindow()) return false;
        const QMargins m = FrameMargins(w);
        QRect n = w->normalGeometry();
        // Without a valid normal geometry the current one is used.
        if (!n.isValid()) n = w->geometry();
        // Qt's right edge is the last pixel inside, hence the added 1: left 100 and width 800 give
        // right() 899 and an edge of 900, before the frame margin.
        p->normal =
            Rect{n.left() - m.left(), n.top() - m.top(), n.right() + 1 + m.right(), n.bottom() + 1 + m.bottom()};
        // Minimised is tested first, so a window that is both minimised and maximised reports
        // minimised.
        p->showCmd = w->isMinimized() ? kSwShowMinimized : w->isMaximized() ? kSwShowMaximized : kSwShowNormal;
        return true;
      },
      false);
}

bool Window::SetPlacement(const WindowPlacement& p) {
  return CallOnUiResult<bool>(
      [&] {
        QWidget* w = impl_->widget.data();
        if (!w || !w->isWindow()) return false;
        const QMargins m = FrameMargins(w);
        // The reverse of GetPlacement: the stored rectangle includes the frame, and setGeometry
        // wants the client.
        const QRect client(p.normal.left + m.left(), p.normal.top + m.top(),
                           std::max(1, p.normal.Width() - m.left() - m.right()),
                           std::max(1, p.normal.Height() - m.top() - m.bottom()));
        // Back to normal first, so that the geometry set below applies to the normal window; the
        // show command then picks the final state.
        if (w->windowState() & (Qt::WindowMinimized | Qt::WindowMaximized | Qt::WindowFullScreen))
          w->setWindowState(Qt::WindowNoState);
        if (FixedSize(impl_->style)) w->setFixedSize(client.size());
        w->setGeometry(client);
        switch (p.showCmd) {
          case kSwHide: w->hide(); break;
          case kSwShowMinimized:
          case kSwMinimize: w->showMinimized(); break;
          case kSwShowMaximized:
            DropStaleWindowStates(w, Qt::WindowMaximized);
            w->showMaximized();
            break;
          case kSwShow: w->show(); break;
          default:
            DropStaleWindowStates(w, Qt::WindowNoState);
            w->showNormal();
            break;
        }
        return true;
      },
      false);
}

void Window::SetMinTrackSize(Size size) {
  CallOnUi([&] {
    impl_->minTrack = size;
    // Has no effect on a child or a fixed window, but the stored size is used when ModifyStyle or
    // Reparent applies it later.
    impl_->ApplyMinTrack();
  });
}

bool Window::Reparent(Window* parent, Parenting as, uint32_t style) {
  return CallOnUiResult<bool>(
      [&] {
        QWidget* w = impl_->widget.data();
        if (!w || parent == this || (parent && !parent->IsCreated())) return false;
        if (as == Parenting::Child && !parent) return false;
        QWidget* pw = parent ? (as == Parenting::Child ? ClientWidgetOf(*parent) : WidgetOf(*parent)) : nullptr;
        // A parent inside this widget's own tree would make a cycle.
        if (pw && w->isAncestorOf(pw)) return false;
        // Read before setParent, which hides the widget. isHidden is used because a child under a
        // hidden parent is not visible, yet was not hidden itself.
        const bool shown = !w->isHidden();
        // The client's place on the screen, so the window keeps its spot whichever parent it gets.
        const QRect place(w->mapToGlobal(QPoint(0, 0)), w->size());
        if (as == Parenting::TopLevel) {
          impl_->popup = false;
          impl_->style = style & ~kStyleVisible;
          w->setAttribute(Qt::WA_ShowWithoutActivating, (style & kStyleNoActivate) != 0);
          w->setParent(pw, impl_->TopLevelFlags());
          if (FixedSize(impl_->style)) w->setFixedSize(place.size());
          w->setGeometry(place);
        } else {
          QObject::disconnect(impl_->dpiWatch);
          impl_->dpi = 0;  // a child follows its top-level window's screen
          impl_->style = 0;
          impl_->popup = false;
          // Limits from its time as a top-level window must not restrict the child.
          w->setMinimumSize(0, 0);
          w->setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
          w->setParent(pw, Qt::Widget);
          w->setGeometry(QRect(pw->mapFromGlobal(place.topLeft()), place.size()));
        }
        impl_->parent = parent;
        if (shown) w->show();
        if (w->isWindow()) {
          impl_->WatchScreen();
          impl_->ApplyMinTrack();
        }
        impl_->SizeChanged();
        return true;
      },
      false);
}

void Window::SetLayered(std::optional<Color> key, uint8_t alpha) {
  CallOnUi([&] {
    QWidget* w = impl_->widget.data();
    if (!w || !w->isWindow()) return;
    impl_->layered = true;
    impl_->layerKeyed = key.has_value();
    // Without a key the stored 0 means nothing; layerKeyed decides whether colours are compared.
    impl_->layerKey = key.value_or(0);
    impl_->layerAlpha = alpha;
    w->setAttribute(Qt::WA_OpaquePaintEvent, false);
    if (!w->testAttribute(Qt::WA_TranslucentBackground)) {
      w->setAttribute(Qt::WA_TranslucentBackground);
      // A native window made without an alpha channel is made again.
      if (w->testAttribute(Qt::WA_WState_Created)) {
        const bool visible = w->isVisible();
        const QRect g = w->geometry();
        w->setWindowFlags(w->windowFlags());
        w->setGeometry(g);
        if (visible) w->show();
      }
    }
    w->update();
  });
}

void Window::SetInputTransparent(bool on) {
  CallOnUi([&] {
    QWidget* w = impl_->widget.data();
    if (!w || !w->isWindow()) return;
    w->setWindowFlag(Qt::WindowTransparentForInput, on);
  });
}

void Window::CutShape(const Rect& hole) {
  CallOnUi([&] {
    QWidget* w = impl_->widget.data();
    if (!w) return;
    // An empty hole restores the full shape.
    if (hole.Width() <= 0 || hole.Height() <= 0) {
      w->clearMask();
      return;
    }
    // The hole is in widget coordinates, and the mask is built from the widget's size at this
    // call.
    w->setMask(QRegion(w->rect()) - QRegion(hole.left, hole.top, hole.Width(), hole.Height()));
  });
}

// Meant to run once on a freshly painted canvas: a second pass would see the cleared pixels as
// black and, unless black is the key, give them the layer's alpha.
void ApplyLayer(const Window::Impl& d, Canvas& c) {
  const int width = c.Width(), height = c.Height();
  for (int y = 0; y < height; ++y) {
    uint8_t* p = c.Bits() + static_cast<size_t>(y) * c.Stride();
    for (int x = 0; x < width; ++x, p += 4) {
      // Pixels are stored blue, green, red, alpha. The comparison ignores alpha, so whatever
      // painting left there does not matter; a match becomes fully transparent.
      if (d.layerKeyed && Rgb(p[2], p[1], p[0]) == d.layerKey) {
        p[0] = p[1] = p[2] = p[3] = 0;
      } else {
        p[3] = d.layerAlpha;
      }
    }
  }
}

// Asks the screen directly rather than returning the stored dpi, so it also works for a child,
// whose stored value Reparent resets to 0.
int Window::Dpi() const {
  return CallOnUiResult<int>(
      [&] {
        QWidget* w = impl_->widget.data();
        return DpiOf(w ? w->screen() : nullptr);
      },
      qRound(DisplayScale() * 96.0));
}

}  // namespace qxui
