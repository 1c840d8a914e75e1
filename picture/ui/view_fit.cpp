// The view's sizing steps: the frame fitted to the picture, and the
// thumbnail page laid out again for a new client width.
#include <algorithm>

#include "picture/ui/document.h"
#include "picture/ui/view.h"
#include "ui/screens.h"

namespace qx::picture {

void CDreampaintboxView::FitFrameToPicture(bool settle) {
  qxui::Window* top = TopWindow();
  if (top == this || top->IsZoomed() || top->IsIconic()) return;
  const qxui::Rect frame = top->WindowRect();
  // The view's whole rectangle: scroll bars shown now go when the client
  // takes the whole picture.
  const qxui::Rect own = WindowRect();
  int width = frame.Width() + geometry_.displayWidth - own.Width();
  int height = frame.Height() + geometry_.displayHeight - own.Height();
  // Within the work area of the monitor the frame's centre is on.
  const int cx = (frame.left + frame.right) / 2, cy = (frame.top + frame.bottom) / 2;
  qxui::Rect work{frame.left, frame.top, frame.left + width, frame.top + height};
  for (const qxui::MonitorInfo& m : qxui::Monitors()) {
    if (m.rect.Contains(cx, cy)) {
      work = m.work;
      break;
    }
  }
  width = std::clamp(width, 1, std::max(1, work.Width()));
  height = std::clamp(height, 1, std::max(1, work.Height()));
  const int left = std::clamp(frame.left, work.left, std::max(work.left, work.right - width));
  const int topEdge = std::clamp(frame.top, work.top, std::max(work.top, work.bottom - height));
  if (width == frame.Width() && height == frame.Height() && left == frame.left && topEdge == frame.top) return;
  top->Move(qxui::Rect{left, topEdge, left + width, topEdge + height});
  // The bars and the layout follow the move later; a pixel lost there
  // would bring both scroll bars back.
  if (settle) PostCall([this] { FitFrameToPicture(false); });
}

void CDreampaintboxView::RelayoutThumbnailPage() {
  CDreampaintboxDoc* doc = Doc();
  if (!doc) return;
  if (doc->Core().Thumbnails().RenderThumbnailPage(0) == 1) OnUpdate(nullptr, 0);
}

}  // namespace qx::picture
