// The view's display modes: simple display (no menu, no control bar, the
// main window top-most) and full screen (the video window covers the monitor
// under the view, the control bar floats over its bottom edge).
#include <algorithm>

#include "cutter/ui/cutter_app.h"
#include "cutter/ui/cutter_view.h"
#include "cutter/ui/main_frame.h"
#include "ui/screens.h"

namespace qx::cutter {

namespace {

int BarHeight() {
  const CQXVEditApp* app = TheCutterApp();
  return app ? app->controlBarHeight : 64;
}

// The rectangle full screen covers: with several monitors the first of the
// monitor table holding the point, edges included; else the desktop (the
// primary screen).
qxui::Rect MonitorUnder(const MonitorTable& table, qxui::Point p) {
  if (table.Count() >= 2) {
    const int32_t i = table.MonitorHolding(p.x, p.y);
    if (i >= 0) {
      const MonitorRect& m = table.At(i);
      return qxui::Rect{m.left, m.top, m.right, m.bottom};
    }
  }
  const std::vector<qxui::MonitorInfo> screens = qxui::Monitors();
  return screens.empty() ? qxui::Rect{0, 0, 640, 480} : screens.front().rect;
}

}  // namespace

void CQXVEditView::EnterSimpleDisplay() {
  CQXVEditApp* app = TheCutterApp();
  CMainFrame* frame = app ? dynamic_cast<CMainFrame*>(app->MainFrame()) : nullptr;
  if (frame) frame->ShowMenuBar(false);
  controlBar_.Show(qxui::kSwHide);
  videoWindow_.barHeight = 0;
  if (videoWindow_.docked) {
    const qxui::Size c = ClientSize();
    videoWindow_.Move(qxui::Rect{0, 0, c.cx, c.cy});
  }
  if (frame) {
    frame->SetTopMost(true);
    frame->UpdateMinTrackSize();
  }
}

void CQXVEditView::LeaveSimpleDisplay() {
  CQXVEditApp* app = TheCutterApp();
  CMainFrame* frame = app ? dynamic_cast<CMainFrame*>(app->MainFrame()) : nullptr;
  if (frame) frame->ShowMenuBar(true);
  controlBar_.Show(qxui::kSwShow);
  videoWindow_.barHeight = BarHeight();
  if (videoWindow_.docked) {
    const qxui::Size c = ClientSize();
    videoWindow_.Move(qxui::Rect{0, 0, c.cx, std::max(c.cy - videoWindow_.barHeight, 0)});
  }
  if (frame) {
    frame->SetTopMost(false);
    frame->UpdateMinTrackSize();
  }
}

void CQXVEditView::EnterFullScreen() {
  CQXVEditApp* app = TheCutterApp();
  qxui::FrameWindow* frame = app ? app->MainFrame() : nullptr;
  if (!app || !frame || app->fullScreen || !videoWindow_.IsCreated()) return;
  LeaveSimpleDisplay();
  app->fullScreen = 1;
  fullScreenReturn_ = frame->WindowRect();

  const qxui::Rect view = WindowRect();
  const qxui::Rect monitor =
      MonitorUnder(app->monitors, qxui::Point{(view.left + view.right) / 2, (view.top + view.bottom) / 2});

  // The main window: frameless over the monitor, without its menu.
  frame->Show(qxui::kSwHide);
  frame->ShowMenuBar(false);
  frame->ModifyStyle(qxui::kStyleSizingFrame, qxui::kStyleFrameless);
  frame->Move(monitor);

  // The video window: a frameless window of its own owned by the main
  // window, over the whole monitor.
  {
    qx::MutexLock lock(session_.FrameLock());
    videoWindow_.Reparent(frame, qxui::Parenting::TopLevel, qxui::kStyleFrameless | qxui::kStyleTool);
    videoWindow_.Move(monitor);
    videoWindow_.docked = 0;
  }
  videoWindow_.Show(qxui::kSwShow);
  videoWindow_.StartAutoHide();

  // The control bar floats, top-most and never taking the focus, over the
  // bottom edge of the video window, measured on the screen.
  controlBar_.Reparent(nullptr, qxui::Parenting::TopLevel,
                       qxui::kStyleFrameless | qxui::kStyleTool | qxui::kStyleTopMost | qxui::kStyleNoActivate);
  controlBar_.Relayout(videoWindow_.WindowRect());
  controlBar_.Show(qxui::kSwShow);

  frame->Show(qxui::kSwShow);
}

void CQXVEditView::LeaveFullScreen() {
  CQXVEditApp* app = TheCutterApp();
  qxui::FrameWindow* frame = app ? app->MainFrame() : nullptr;
  if (!app || !frame || !app->fullScreen) return;
  app->fullScreen = 0;

  frame->ModifyStyle(qxui::kStyleFrameless, qxui::kStyleSizingFrame);
  frame->ShowMenuBar(true);

  const qxui::Size client = ClientSize();
  const int barHeight = BarHeight();
  {
    qx::MutexLock lock(session_.FrameLock());
    videoWindow_.Reparent(this, qxui::Parenting::Child);
    videoWindow_.Move(qxui::Rect{0, 0, client.cx, std::max(client.cy - barHeight, 0)});
    videoWindow_.docked = 1;
  }
  videoWindow_.StopAutoHide();

  controlBar_.Reparent(this, qxui::Parenting::Child);
  controlBar_.Relayout(qxui::Rect{0, 0, client.cx, client.cy});
  controlBar_.Show(qxui::kSwShow);

  // Back to the rectangle the window had, at (0, 0) when no monitor shows
  // its place any more.
  qxui::Rect r = fullScreenReturn_;
  if (!app->IsOnAnyMonitor(r.left, r.top, r.Width())) r = qxui::Rect{0, 0, r.Width(), r.Height()};
  app->placementFlag = 0;
  frame->Move(r);
  frame->Enable(true);
  frame->BringToFront();
  if (app->simpleDisplay)
    EnterSimpleDisplay();
  else
    LeaveSimpleDisplay();
  frame->Move(r);
  OnSize(qxui::kSizeRestored, ClientSize().cx, ClientSize().cy);
}

}  // namespace qx::cutter
