// The frame's side of full screen, simple view and the bars: styles,
// placement and which bars show.
#include <algorithm>

#include "picture/core/view/command_states.h"
#include "picture/core/view/view_modes.h"
#include "picture/ui/app.h"
#include "picture/ui/document.h"
#include "picture/ui/frame_bars.h"
#include "picture/ui/main_frame.h"
#include "picture/ui/view.h"
#include "ui/screens.h"

namespace qx::picture {

// Does nothing when the top window is not a CMainFrame, so a view hosted in another window leaves
// the bars alone.
void CDreampaintboxView::ApplyBars(const BarsShown& bars) {
  auto* frame = dynamic_cast<CMainFrame*>(TopWindow());
  if (!frame) return;
  frame->ShowMenuBar(bars.menuBar != 0);
  frame->ShowStatusBar(bars.statusBar != 0);
  if (qxui::ToolBar* bar = frame->GetToolBar(cmd::kToolBar)) bar->Show(bars.toolBar != 0);
  if (qxui::ToolBar* bar = frame->GetToolBar(cmd::kExtToolBar)) bar->Show(bars.extToolBar != 0);
  // The page-move bar goes at once; it comes back with the list's next
  // state, which shows it only for more than one file.
  if (CPageMoveBar* bar = frame->PageMoveBar()) {
    if (bars.pageBar) {
      PostPageMoveState();
    } else {
      frame->ShowDialogBar(bar, false);
    }
  }
  frame->UpdateMinTrackSize();
}

// A call with on saves the frame's style in fullScreenStyle_, and the later call without it puts
// that style back, so the two must come in pairs. The rect is used only on the way back.
void CDreampaintboxView::SetFullScreenFrame(bool on, const qxui::Rect& rect) {
  qxui::Window* top = TopWindow();
  if (top == this) return;
  // Hidden while style and place change, so the half-changed frame is not seen; the last line
  // shows it again.
  top->Show(qxui::kSwHide);
  if (on) {
    fullScreenStyle_ = top->Style();
    const qxui::Rect frame = top->WindowRect();
    const std::vector<qxui::MonitorInfo> screens = qxui::Monitors();
    // The frame's own rectangle stands in for the desktop when no monitor is listed; otherwise the
    // first monitor's does.
    qx::MonitorRect desktop{frame.left, frame.top, frame.right, frame.bottom};
    if (!screens.empty())
      desktop = {screens[0].rect.left, screens[0].rect.top, screens[0].rect.right, screens[0].rect.bottom};
    qx::MonitorTable own;
    const CDreampaintboxApp* app = TheApp();
    const qx::MonitorRect target =
        FullScreenTarget(app ? app->monitors : own, {frame.left, frame.top, frame.right, frame.bottom}, desktop);
    top->ModifyStyle(qxui::kStyleSizingFrame, qxui::kStyleFrameless);
    top->Move(qxui::Rect{target.left, target.top, target.right, target.bottom});
  } else {
    // Removes the bits that the saved style lacks and adds those it has, so the result equals the
    // saved style.
    top->ModifyStyle(top->Style() & ~fullScreenStyle_, fullScreenStyle_);
    top->Move(rect);
  }
  top->Show(qxui::kSwShow);
}

qxui::Rect CDreampaintboxView::EnterSimpleFrame(const qxui::Rect& rect, bool maximized) {
  qxui::Window* top = TopWindow();
  if (top == this) return {};
  // Restored before WindowRect is read, so the returned rectangle is the normal one and not the
  // maximized one.
  if (top->IsZoomed()) top->Show(qxui::kSwRestore);
  const qxui::Rect normal = top->WindowRect();
  top->ModifyStyle(0, qxui::kStyleFrameless | qxui::kStyleSizingFrame | qxui::kStyleTopMost);
  MoveWindowToRect(top, rect);
  if (maximized) top->Show(qxui::kSwShowMaximized);
  return normal;
}

void CDreampaintboxView::RestoreNormalFrame(const qxui::Rect& rect, const BarsShown& bars, bool maximized) {
  qxui::Window* top = TopWindow();
  if (top == this) return;
  if (top->IsZoomed()) top->Show(qxui::kSwRestore);
  top->ModifyStyle(qxui::kStyleFrameless | qxui::kStyleTopMost, qxui::kStyleSizingFrame);
  // Placed before the bars are applied and before any maximizing, so a maximized frame has this
  // rectangle to return to.
  MoveWindowToRect(top, rect);
  ApplyBars(bars);
  top->Show(maximized ? qxui::kSwShowMaximized : qxui::kSwShow);
}

void CDreampaintboxView::MoveFrame(const qxui::Rect& rect) {
  qxui::Window* top = TopWindow();
  if (top != this) top->Move(rect);
}

void CDreampaintboxView::FitFrameToView() {
  qxui::Window* top = TopWindow();
  if (top == this || top->IsZoomed()) return;
  const qxui::Size client = ClientSize();
  qxui::Rect r = top->WindowRect();
  // The frame changes by the gap between picture and client area, with its left top corner fixed:
  // a frame 820 wide with an 800 client and a 640 picture becomes 820 + 640 - 800 = 660. At least
  // 1 remains.
  r.right = r.left + std::max(1, r.Width() + geometry_.displayWidth - client.cx);
  r.bottom = r.top + std::max(1, r.Height() + geometry_.displayHeight - client.cy);
  top->Move(r);
}

void CDreampaintboxView::SetOtherRatio(double percent) {
  // Percent, held between 1 and 10000.
  zoomInputs.otherRatio = std::clamp(percent, 1.0, 10000.0);
}

void CDreampaintboxView::SetDisplaySize(int32_t widthGiven, int32_t heightGiven, int32_t width, int32_t height) {
  zoomInputs.widthGiven = widthGiven;
  zoomInputs.heightGiven = heightGiven;
  zoomInputs.width = width;
  zoomInputs.height = height;
}

}  // namespace qx::picture
