#include "cutter/ui/main_frame.h"

#include <algorithm>

#include "cutter/ui/cutter_app.h"
#include "cutter/ui/cutter_view.h"
#include "cutter/ui/doc_commands.h"
#include "cutter/ui/export_commands.h"
#include "ui/command.h"
#include "ui/keys.h"
#include "ui/prompt.h"

namespace qx::cutter {

CMainFrame::CMainFrame() = default;

bool CMainFrame::OnCreateFrame() {
  SetMenu(MainMenu());
  SetAccelerators(MainAccelerators());
  // Placement: with the placement flag the view moves the window once it
  // exists; otherwise it goes to its remembered rectangle, at (0, 0) when
  // that lies on no monitor.
  const CQXVEditApp* app = TheCutterApp();
  if (!app) return true;
  const CutterConfig& c = app->settings.config;
  if (app->placementFlag == 1) {
    Move(qxui::Rect{0, 0, 1, 1});
  } else {
    const bool on = app->IsOnAnyMonitor(c.mainX, c.mainY, c.mainWidth);
    const int x = on ? c.mainX.Get() : 0, y = on ? c.mainY.Get() : 0;
    Move(qxui::Rect{x, y, x + c.mainWidth, y + c.mainHeight});
  }
  UpdateMinTrackSize();
  return true;
}

void CMainFrame::UpdateMinTrackSize() {
  const CQXVEditApp* app = TheCutterApp();
  const bool simple = app && app->simpleDisplay;
  // The frame's own height (caption, borders and, when shown, the menu) and
  // 52 pixels of client area.
  const int nonClient = std::max(WindowRect().Height() - ClientSize().cy, 0);
  SetMinTrackSize(qxui::Size{simple ? 52 : 420, nonClient + 52});
}

void CMainFrame::OnSize(int sizeType, int cx, int cy) {
  CQXVEditApp* app = TheCutterApp();
  if (app) app->mainMinimized = sizeType == qxui::kSizeMinimized;
  FrameWindow::OnSize(sizeType, cx, cy);
  if (sizeType == qxui::kSizeRestored && app && app->View()) app->View()->RedrawFrame();
}

void CMainFrame::RememberPlacement() {
  CQXVEditApp* app = TheCutterApp();
  if (!app) return;
  CutterConfig& c = app->settings.config;
  const bool simple = app->simpleDisplay != 0;
  int maximized = 0;
  if (IsZoomed()) {
    Show(qxui::kSwRestore);
    maximized = 1;
  }
  (simple ? c.simpleMaximized : c.mainMaximized) = maximized;
  if (!IsIconic() && !maximized) {
    const qxui::Rect r = WindowRect();
    (simple ? c.simpleX : c.mainX) = r.left;
    (simple ? c.simpleY : c.mainY) = r.top;
    (simple ? c.simpleWidth : c.mainWidth) = r.Width();
    (simple ? c.simpleHeight : c.mainHeight) = r.Height();
  }
}

void CMainFrame::OnClose() {
  CQXVEditApp* app = TheCutterApp();
  CQXVEditView* view = app ? app->View() : nullptr;
  if (view && view->JobRunning()) {
    // At the end of the session the job is stopped unasked: a question
    // there would keep the program from ending.
    if (!app->sessionEnding && qxui::MessageBox("処理の実行中です\n\n中止してアプリを終了しますか？",
                                                qxui::kMbYesNo | qxui::kMbIconQuestion) != qxui::kIdYes)
      return;
    // The job ends on its abort flag; its calls to the window keep being
    // answered while this waits.
    view->AbortJob();
  }
  // Full screen is left first, so the normal placement is what is kept.
  if (view && app->fullScreen) view->LeaveFullScreen();
  RememberPlacement();
  if (view) {
    view->VideoWindow().Show(qxui::kSwHide);
  }
  FrameWindow::OnClose();
}

void CMainFrame::OnDpiChanged(int dpi, const qxui::Rect& suggested) {
  CQXVEditApp* app = TheCutterApp();
  if (!app || dpi <= 0) return;
  app->displayScale = dpi / 96.0;
  app->controlBarUnit = dpi / 6;
  app->controlBarHeight = static_cast<int>(dpi * 0.5 + app->controlBarUnit);
  if (CQXVEditView* view = app->View()) {
    view->ControlBar().SetupCutterBar();
    CWndVideo& video = view->VideoWindow();
    if (video.barHeight > 0) {
      video.barHeight = app->controlBarHeight;
      if (video.docked) {
        const qxui::Size c = view->ClientSize();
        video.Move(qxui::Rect{0, 0, c.cx, std::max(c.cy - video.barHeight, 0)});
      }
    }
    // The bar is measured against the view, or in full screen against the
    // video window on the screen.
    const qxui::Size c = view->ClientSize();
    view->ControlBar().Relayout(video.docked ? qxui::Rect{0, 0, c.cx, c.cy} : video.WindowRect());
  }
  // The first DPI message after start-up leaves a window that is already at
  // its remembered place where it is.
  const qxui::Rect r = WindowRect();
  if (app->placementFlag == 1 && r.left == app->pendingX && r.top == app->pendingY) {
    app->placementFlag = 2;
    return;
  }
  if (app->placementFlag == 1) app->placementFlag = 2;
  Move(suggested);
}

}  // namespace qx::cutter
