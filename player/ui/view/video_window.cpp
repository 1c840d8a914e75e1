#include "player/ui/view/video_window.h"

#include "platform/time.h"
#include "player/ui/view/worker_command.h"

namespace qx::player {

void CWndVideo::SetDisplayed(const DisplayedRect& r) {
  displayedWidth_.store(r.width, std::memory_order_relaxed);
  displayedHeight_.store(r.height, std::memory_order_relaxed);
  displayedX_.store(r.x, std::memory_order_relaxed);
  displayedY_.store(r.y, std::memory_order_relaxed);
}

DisplayedRect CWndVideo::Displayed() const {
  DisplayedRect r;
  r.width = displayedWidth_.load(std::memory_order_relaxed);
  r.height = displayedHeight_.load(std::memory_order_relaxed);
  r.x = displayedX_.load(std::memory_order_relaxed);
  r.y = displayedY_.load(std::memory_order_relaxed);
  return r;
}

void CWndVideo::OnMouseMove(int x, int y, uint32_t flags) {
  (void)flags;
  OverlayState& st = PlayScreenOverlay();
  if (x != st.mouseX.load(std::memory_order_relaxed) || y != st.mouseY.load(std::memory_order_relaxed)) {
    st.lastMoveTick.store(static_cast<int64_t>(qx::ClockMs()), std::memory_order_relaxed);
    st.mouseX.store(x, std::memory_order_relaxed);
    st.mouseY.store(y, std::memory_order_relaxed);
  }
  if (!overlayTimerRunning.load(std::memory_order_relaxed) && streamState.load(std::memory_order_relaxed) == 0) {
    SetTimer(kOverlayTimer, 30);
    overlayTimerRunning.store(1, std::memory_order_relaxed);
  }
}

void CWndVideo::OnTimer(int id) {
  if (id != kOverlayTimer) return;
  OverlayState& st = PlayScreenOverlay();
  const qxui::Size client = ClientSize();
  const int32_t mx = st.mouseX.load(std::memory_order_relaxed), my = st.mouseY.load(std::memory_order_relaxed);
  if (mx < 0 || my < 0 || mx >= client.cx || my >= client.cy) {
    st.hovered.store(-1, std::memory_order_relaxed);
    st.lastMoveTick.store(0, std::memory_order_relaxed);
  }
  if (static_cast<int64_t>(qx::ClockMs()) - st.lastMoveTick.load(std::memory_order_relaxed) > 2200 &&
      !st.shown.load(std::memory_order_relaxed)) {
    KillTimer(kOverlayTimer);
    overlayTimerRunning.store(0, std::memory_order_relaxed);
    return;
  }
  if (worker) worker->Post(kCmdRedraw);
}

void CWndVideo::OnMouseWheel(int delta, int x, int y, uint32_t flags) {
  if (onWheel) onWheel(delta, x, y, flags);
}

}  // namespace qx::player
