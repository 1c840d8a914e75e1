// Input beyond the left and right buttons and the keys: middle and extra
// buttons, both wheel axes, dropped files, touch gestures and touchpad pinch.
#include <QDropEvent>
#include <QMimeData>
#include <QMouseEvent>
#include <QNativeGestureEvent>
#include <QTouchEvent>
#include <QUrl>
#include <QWheelEvent>
#include <QWindow>

#include <cmath>

#include "ui/keys.h"
#include "ui/window.h"
#include "ui/window_impl.h"

namespace qxui {

namespace {

// How far fingers move before a touch counts as a drag or a zoom, and how
// long two fingers may rest for a tap (milliseconds).
constexpr double kTouchSlop = 8.0;
constexpr quint64 kTapTime = 500;

Point ToPoint(const QPointF& p) {
  return Point{qRound(p.x()), qRound(p.y())};
}

double Distance(const QPointF& a, const QPointF& b) {
  return std::hypot(a.x() - b.x(), a.y() - b.y());
}

// The local files of a drop in their order ("/" separated); other URLs are
// left out.
std::vector<std::string> DroppedFiles(const QMimeData* data) {
  std::vector<std::string> out;
  if (!data || !data->hasUrls()) return out;
  for (const QUrl& u : data->urls())
    if (u.isLocalFile() && !u.toLocalFile().isEmpty()) out.push_back(u.toLocalFile().toStdString());
  return out;
}

// Edges of a frameless window with a sizing frame under a point; none
// outside the border.
Qt::Edges SizingEdges(const QWidget* w, const QPoint& p, int border) {
  Qt::Edges e;
  if (p.x() < border) e |= Qt::LeftEdge;
  if (p.x() >= w->width() - border) e |= Qt::RightEdge;
  if (p.y() < border) e |= Qt::TopEdge;
  if (p.y() >= w->height() - border) e |= Qt::BottomEdge;
  return e;
}

}  // namespace

void Window::DragAcceptFiles(bool accept) {
  impl_->acceptDrops = accept;
  if (QWidget* w = impl_->widget.data()) w->setAcceptDrops(accept);
}

void Window::AcceptTouches(bool on) {
  if (QWidget* w = impl_->widget.data()) w->setAttribute(Qt::WA_AcceptTouchEvents, on);
}

bool WindowEvents::Input(Window* owner, QWidget* w, QEvent* e) {
  Window::Impl* d = owner->impl();
  switch (e->type()) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick: {
      auto* m = static_cast<QMouseEvent*>(e);
      const QPoint p = m->position().toPoint();
      const uint32_t f = FlagsOf(m->buttons(), m->modifiers());
      const QEvent::Type t = e->type();
      if (m->button() == Qt::LeftButton && t == QEvent::MouseButtonPress && w->isWindow() &&
          (d->style & kStyleFrameless) && (d->style & kStyleSizingFrame) && w->windowHandle()) {
        const Qt::Edges edges = SizingEdges(w, p, std::max(4, qRound(4 * owner->Scale())));
        return edges && w->windowHandle()->startSystemResize(edges);
      }
      if (m->button() == Qt::MiddleButton) {
        if (t == QEvent::MouseButtonPress)
          owner->OnMButtonDown(p.x(), p.y(), f);
        else if (t == QEvent::MouseButtonRelease)
          owner->OnMButtonUp(p.x(), p.y(), f);
        else
          owner->OnMButtonDblClk(p.x(), p.y(), f);
        return true;
      }
      if (m->button() == Qt::BackButton || m->button() == Qt::ForwardButton) {
        const int button = m->button() == Qt::BackButton ? kXButton1 : kXButton2;
        if (t == QEvent::MouseButtonPress)
          owner->OnXButtonDown(button, p.x(), p.y(), f);
        else if (t == QEvent::MouseButtonRelease)
          owner->OnXButtonUp(button, p.x(), p.y(), f);
        else
          owner->OnXButtonDblClk(button, p.x(), p.y(), f);
        return true;
      }
      return false;
    }
    case QEvent::Wheel: {
      auto* m = static_cast<QWheelEvent*>(e);
      const QPoint p = m->position().toPoint();
      const uint32_t f = FlagsOf(m->buttons(), m->modifiers());
      // Qt counts a tilt to the left as positive; the handlers count a tilt
      // to the right.
      if (m->angleDelta().y() != 0) owner->OnMouseWheel(m->angleDelta().y(), p.x(), p.y(), f);
      if (m->angleDelta().x() != 0) owner->OnMouseHWheel(-m->angleDelta().x(), p.x(), p.y(), f);
      return true;
    }
    case QEvent::DragEnter:
    case QEvent::DragMove: {
      auto* m = static_cast<QDropEvent*>(e);
      if (!d->acceptDrops || DroppedFiles(m->mimeData()).empty()) {
        m->ignore();
        return true;
      }
      m->setDropAction(Qt::CopyAction);
      m->accept();
      return true;
    }
    case QEvent::Drop: {
      auto* m = static_cast<QDropEvent*>(e);
      const std::vector<std::string> files = d->acceptDrops ? DroppedFiles(m->mimeData()) : std::vector<std::string>();
      if (files.empty()) {
        m->ignore();
        return true;
      }
      m->setDropAction(Qt::CopyAction);
      m->accept();
      owner->OnDropFiles(files, ToPoint(m->position()));
      return true;
    }
    case QEvent::TouchBegin:
    case QEvent::TouchUpdate:
    case QEvent::TouchEnd:
    case QEvent::TouchCancel: {
      auto* t = static_cast<QTouchEvent*>(e);
      TouchTracker& tr = d->touch;
      // Points mapped from the screen into this widget: Qt sets the
      // widget-relative position only on the events it delivers itself, and
      // the scene position is relative to the platform window, which can
      // start at the frame (the offscreen platform's frame margins).
      std::vector<QPointF> down;
      for (const QEventPoint& p : t->points())
        if (p.state() != QEventPoint::Released) down.push_back(w->mapFromGlobal(p.globalPosition()));
      if (e->type() == QEvent::TouchCancel) down.clear();
      if (e->type() == QEvent::TouchBegin) {
        // A touch on one of Qt's own controls inside the window (a scroll
        // bar) is theirs: Qt turns it into mouse input for them.
        if (down.size() == 1) {
          QWidget* child = w->childAt(down[0].toPoint());
          if (child && !OwnerOf(child)) {
            e->ignore();
            return false;
          }
        }
        tr = TouchTracker{};
      }
      if (!tr.twoFingers && !tr.spent && down.size() >= 2) {
        // Two fingers: a pending one-finger press never happens, a running
        // one ends here.
        if (tr.mouseDown) owner->OnLButtonUp(qRound(tr.lastCentre.x()), qRound(tr.lastCentre.y()), 0);
        tr.mouseDown = false;
        tr.twoFingers = true;
        tr.zooming = false;
        tr.tapPossible = true;
        tr.startDistance = tr.reportedDistance = Distance(down[0], down[1]);
        tr.startCentre = tr.lastCentre = (down[0] + down[1]) / 2;
        tr.startTime = t->timestamp();
      } else if (tr.twoFingers && down.size() >= 2) {
        const double dist = Distance(down[0], down[1]);
        tr.lastCentre = (down[0] + down[1]) / 2;
        if (Distance(tr.lastCentre, tr.startCentre) > kTouchSlop) tr.tapPossible = false;
        if (!tr.zooming && std::fabs(dist - tr.startDistance) > kTouchSlop) {
          tr.zooming = true;
          tr.tapPossible = false;
          owner->OnGestureZoom(ToPoint(tr.lastCentre), 0, kGestureBegin);
        }
        if (tr.zooming) {
          const int delta = static_cast<int>(std::lround(dist - tr.reportedDistance));
          if (delta != 0) {
            tr.reportedDistance += delta;
            owner->OnGestureZoom(ToPoint(tr.lastCentre), delta, kGestureUpdate);
          }
        }
      } else if (tr.twoFingers && down.size() < 2) {
        tr.twoFingers = false;
        tr.spent = true;
        if (tr.zooming) {
          owner->OnGestureZoom(ToPoint(tr.lastCentre), 0, kGestureEnd);
        } else if (tr.tapPossible && e->type() != QEvent::TouchCancel &&
                   (t->timestamp() == 0 || t->timestamp() - tr.startTime <= kTapTime)) {
          owner->OnGestureTwoFingerTap(ToPoint(tr.lastCentre));
        }
      } else if (!tr.twoFingers && !tr.spent && down.size() == 1) {
        // One finger is the left button: pressed once it moves, or pressed
        // and released when it lifts without moving.
        const QPoint p = down[0].toPoint();
        if (e->type() == QEvent::TouchBegin) {
          tr.startCentre = tr.lastCentre = down[0];
        } else if (!tr.mouseDown && Distance(down[0], tr.startCentre) > kTouchSlop) {
          const QPoint s = tr.startCentre.toPoint();
          owner->OnMouseMove(s.x(), s.y(), 0);
          owner->OnLButtonDown(s.x(), s.y(), kMkLButton);
          tr.mouseDown = true;
        }
        if (tr.mouseDown && down[0] != tr.lastCentre) owner->OnMouseMove(p.x(), p.y(), kMkLButton);
        tr.lastCentre = down[0];
      } else if (!tr.twoFingers && !tr.spent && down.empty() && e->type() != QEvent::TouchCancel) {
        const QPoint p = tr.lastCentre.toPoint();
        if (!tr.mouseDown) {
          owner->OnMouseMove(p.x(), p.y(), 0);
          owner->OnLButtonDown(p.x(), p.y(), kMkLButton);
        }
        owner->OnLButtonUp(p.x(), p.y(), 0);
        tr.mouseDown = false;
      } else if (down.empty() && tr.mouseDown) {
        owner->OnLButtonUp(qRound(tr.lastCentre.x()), qRound(tr.lastCentre.y()), 0);
        tr.mouseDown = false;
      }
      e->accept();
      return true;
    }
    case QEvent::NativeGesture: {
      // Touchpad pinch: the scale change becomes a change of a 100-pixel
      // finger distance, as a touch screen would report it.
      auto* g = static_cast<QNativeGestureEvent*>(e);
      TouchTracker& tr = d->touch;
      const Point c = ToPoint(g->position());
      switch (g->gestureType()) {
        case Qt::BeginNativeGesture: tr.pinchAccum = 0; return true;
        case Qt::ZoomNativeGesture: {
          if (!tr.pinching) {
            tr.pinching = true;
            tr.pinchAccum = 0;
            owner->OnGestureZoom(c, 0, kGestureBegin);
          }
          tr.pinchAccum += g->value() * 100.0;
          const int delta = static_cast<int>(std::trunc(tr.pinchAccum));
          if (delta != 0) {
            tr.pinchAccum -= delta;
            owner->OnGestureZoom(c, delta, kGestureUpdate);
          }
          return true;
        }
        case Qt::EndNativeGesture:
          if (tr.pinching) owner->OnGestureZoom(c, 0, kGestureEnd);
          tr.pinching = false;
          return true;
        default: return false;
      }
    }
    default: return false;
  }
}

}  // namespace qxui
