#include "cutter/ui/video_window.h"

#include "cutter/core/control_codes.h"

namespace qx::cutter {

void CWndVideo::OnDropFiles(const std::vector<std::string>& paths, qxui::Point) {
  // Only the first file is taken; the view takes the path over.
  if (paths.empty() || !view) return;
  const intptr_t arg = MakeDroppedPath(paths.front());
  if (!view->PostMessage(kMsgControl, kCodeDrop, arg)) TakeDroppedPath(arg);
}

intptr_t CWndVideo::OnMessage(uint32_t msg, intptr_t wParam, intptr_t lParam) {
  // Commands of the context menu are the view's (the document handles them
  // through its routing).
  if (msg == qxui::kWmCommand && view) {
    view->PostMessage(msg, wParam, lParam);
    return 0;
  }
  return Window::OnMessage(msg, wParam, lParam);
}

}  // namespace qx::cutter
