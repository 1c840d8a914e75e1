/*
 * Lets the user drag a rectangle over a still picture of the desktop. Open() measures the
 * monitors, grabs the screen, covers it with this window and, when a message is given, adds a
 * second window as marker. The mouse handlers keep the drag in client coordinates, MoveMarker()
 * lays the marker over it, and the button's release posts the message. GetSelection() turns the
 * stored drag into screen coordinates on request, using the layout of the last
 * UpdateMonitorLayout().
 */
#include "picture/ui/transparent_desktop.h"

#include <QWidget>
#include <algorithm>

#include "ui/qt_bridge.h"
#include "ui/screens.h"

namespace qx::picture {

CWndTransparentDesktop::CWndTransparentDesktop() = default;

CWndTransparentDesktop::~CWndTransparentDesktop() {
  Close();
}

int32_t CWndTransparentDesktop::UpdateMonitorLayout(int32_t* width, int32_t* height) {
  std::vector<qxui::Rect> now;
  for (const qxui::MonitorInfo& m : qxui::Monitors()) now.push_back(m.rect);
  // Compared before the table is replaced; the first call finds it empty and so reports 1 if there
  // is a monitor.
  const int32_t changed = now != monitors ? 1 : 0;
  monitors = std::move(now);
  desktopRect = monitors.empty() ? qxui::Rect{} : monitors.front();
  if (monitors.size() >= 2) {
    // Grown from the first monitor: with 0..1920 and -1280..0 side by side, left becomes -1280 and
    // the width 3200. With fewer than two monitors virtualRect keeps its old value, so users must
    // check monitors.size() first.
    virtualRect = monitors.front();
    for (const qxui::Rect& r : monitors) {
      virtualRect.left = std::min(virtualRect.left, r.left);
      virtualRect.top = std::min(virtualRect.top, r.top);
      virtualRect.right = std::max(virtualRect.right, r.right);
      virtualRect.bottom = std::max(virtualRect.bottom, r.bottom);
    }
    *width = virtualRect.Width();
    *height = virtualRect.Height();
  } else {
    *width = desktopRect.Width();
    *height = desktopRect.Height();
  }
  return changed;
}

bool CWndTransparentDesktop::Open(qxui::Window* targetWindow, uint32_t notification) {
  int32_t width = 0, height = 0;
  UpdateMonitorLayout(&width, &height);
  selecting = 0;
  target = targetWindow ? targetWindow->Handle() : 0;
  message = notification;
  // An overlay still open has to go before the grab, or it would appear in the new snapshot.
  Close();
  const qxui::Rect area = monitors.size() >= 2 ? virtualRect : desktopRect;
  if (area.Width() <= 0 || area.Height() <= 0) return false;
  // The still picture of the desktop, taken before anything of ours covers it.
  qxui::GrabScreenRect(area, &snapshot_);
  snapshotX = area.left;
  snapshotY = area.top;
  if (!CreatePopup(nullptr, area, qxui::kStyleTopMost)) return false;
  SetCursor(qxui::CursorShape::Cross);
  SetEraseBackground(false);
  Show(qxui::kSwShow);
  if (message != 0) {
    marker_ = std::make_unique<qxui::Window>();
    if (marker_->CreatePopup(nullptr, area, qxui::kStyleTopMost)) {
      // The marker lets the pointer through to the overlay under it.
      if (QWidget* w = qxui::WidgetOf(*marker_)) {
        w->setAttribute(Qt::WA_TransparentForMouseEvents);
        w->setWindowFlag(Qt::WindowTransparentForInput);
      }
      marker_->SetLayered(kMarkerKey, kMarkerAlpha);
      marker_->SetBackground(kMarkerKey);
    }
  }
  return true;
}

qxui::Point CWndTransparentDesktop::ToScreen(int32_t x, int32_t y) const {
  // With a virtual left of -1280, client x 100 becomes -1179.
  if (monitors.size() >= 2) return qxui::Point{x + virtualRect.left + 1, y + virtualRect.top + 1};
  return qxui::Point{x + desktopRect.left, y + desktopRect.top};
}

qxui::Rect CWndTransparentDesktop::GetSelection() const {
  // Taking the smaller and larger ends lets the drag run in any direction.
  const qxui::Point a = ToScreen(std::min(dragStartX, dragEndX), std::min(dragStartY, dragEndY));
  const qxui::Point b = ToScreen(std::max(dragStartX, dragEndX), std::max(dragStartY, dragEndY));
  return qxui::Rect{a.x, a.y, b.x, b.y};
}

void CWndTransparentDesktop::Close() {
  if (marker_) {
    marker_->Destroy();
    marker_.reset();
  }
  if (IsCreated()) {
    SetTopMost(false);
    Destroy();
  }
}

void CWndTransparentDesktop::MoveMarker() {
  if (!marker_ || !marker_->IsCreated()) return;
  const qxui::Rect r = GetSelection();
  // A click without movement, or a drag along one axis, has no area to show.
  if (r.Width() <= 0 || r.Height() <= 0) {
    marker_->Show(qxui::kSwHide);
    return;
  }
  // Open() gave the marker its key colour as background; the first real rectangle switches it to
  // the visible fill.
  marker_->SetBackground(kMarkerFill);
  marker_->Move(r);
  if (!marker_->IsVisible()) marker_->Show(qxui::kSwShow);
  marker_->Invalidate();
}

void CWndTransparentDesktop::OnPaint(qxui::Canvas& canvas) {
  if (!snapshot_.IsNull()) canvas.DrawCanvas(snapshot_, 0, 0);
}

void CWndTransparentDesktop::OnLButtonDown(int x, int y, uint32_t) {
  // Both ends start at the press, so no earlier drag leaks into the selection.
  dragStartX = dragEndX = x;
  dragStartY = dragEndY = y;
  selecting = 1;
}

void CWndTransparentDesktop::OnMouseMove(int x, int y, uint32_t) {
  if (!selecting) return;
  dragEndX = x;
  dragEndY = y;
  MoveMarker();
}

void CWndTransparentDesktop::OnLButtonUp(int, int, uint32_t) {
  if (!selecting) return;
  selecting = 0;
  // The release point is not stored: the selection ends at the last mouse move.
  if (target != 0 && message != 0) qxui::PostMessageTo(target, message, 0, 0);
}

}  // namespace qx::picture
