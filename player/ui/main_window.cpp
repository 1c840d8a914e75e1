// The application's window routines: title, layout, menu bar, the menu in
// full screen and full screen itself. Interface thread only (the worker
// reaches them through the interface layer's blocking call).
#include "player/ui/app_view.h"
#include "player/ui/main_frame.h"
#include "player/ui/player_app.h"
#include "ui/screens.h"

namespace qx::player {

void CAppPlayerView::OnSize(int sizeType, int cx, int cy) {
  qxui::View::OnSize(sizeType, cx, cy);
  if (CQXVPlayerWApp* app = ThePlayerApp(); app && app->View() == this) app->LayoutMainWindow();
}

void CQXVPlayerWApp::UpdateTitle() {
  CQXVPlayerWView* view = View();
  if (!view) return;
  std::string title = kPlayerTitle;
  if (!view->libraryViewShown.load() && store.player.ControlsShown == 0 && view->HasCurrentItem() && playback.item)
    title = playback.item->GetFileName();
  if (Sharing().server.Started()) title += kPublishedTitleMark;
  view->SetPendingCaption(title);
}

void CQXVPlayerWApp::LayoutMainWindow() {
  CQXVPlayerWView* view = View();
  if (!view || !view->VideoWindow().IsCreated() || !view->ControlBar().IsCreated()) return;
  const PlayerSettings& s = store.player;
  CWndControl& bar = view->ControlBar();
  const qxui::Size client = view->ClientSize();
  CWndList& list = view->List();
  if (view->libraryViewShown.load()) {
    // The list fills the view.
    bar.Show(qxui::kSwHide);
    view->VideoWindow().Show(qxui::kSwHide);
    if (list.IsCreated()) {
      list.Move(qxui::Rect{0, 0, client.cx, client.cy});
      list.Grid().Layout(client.cx, client.cy);
      list.Show(qxui::kSwShow);
      list.Invalidate();
    }
    return;
  }
  // In the file selector the list stays shown.
  if (list.IsCreated() && !fileSelector_) list.Show(qxui::kSwHide);
  const int barHeight = bar.Metrics().barHeight;
  const bool barHidden = s.FullScreen || s.ControlsShown == 0;
  const int videoHeight = barHidden ? client.cy : std::max(client.cy - barHeight, 0);
  view->VideoWindow().Move(qxui::Rect{0, 0, client.cx, videoHeight});
  // In full screen the bar is a top-level window along the monitor's
  // bottom, shown by the video window when the mouse moves.
  if (!s.FullScreen) bar.Move(qxui::Rect{0, client.cy - barHeight, client.cx, client.cy});
  bar.Show(barHidden ? qxui::kSwHide : qxui::kSwShow);
  bar.MarkDirty();
  view->VideoWindow().Show(qxui::kSwShow);
  if (view->HasCurrentItem() && !view->PresenterRunning()) view->Invalidate();
}

void CQXVPlayerWApp::ToggleMenu() {
  PlayerSettings& s = store.player;
  qxui::FrameWindow* f = MainFrame();
  s.MenuShown = s.MenuShown ? 0 : 1;
  if (!f) return;
  if (s.FullScreen) {
    // Only the full-screen menu shows it there.
    if (CQXVPlayerWView* view = View()) view->Invalidate();
    return;
  }
  const int menuHeight = f->MenuBarHeight();
  const bool zoomed = f->IsZoomed();
  f->ShowMenuBar(s.MenuShown != 0);
  if (!zoomed) {
    // The client area keeps its size: the window grows or shrinks by the
    // menu bar's height, keeping its top-left corner.
    qxui::Rect r = f->WindowRect();
    r.bottom += s.MenuShown ? menuHeight : -menuHeight;
    f->Move(r);
  }
  if (CQXVPlayerWView* view = View()) view->Invalidate();
}

qxui::Rect CQXVPlayerWApp::FullScreenMonitor() const {
  const std::vector<qxui::MonitorInfo> screens = qxui::Monitors();
  if (screens.empty()) return qxui::Rect{0, 0, 1920, 1080};
  const qxui::Rect& w = mainWindow.savedWindowRect;
  const int cx = w.left + w.Width() / 2, cy = w.top + w.Height() / 2;
  if (screens.size() > 1)
    for (const qxui::MonitorInfo& m : screens)
      if (cx >= m.rect.left && cx < m.rect.right && cy >= m.rect.top && cy < m.rect.bottom) return m.rect;
  return screens.front().rect;
}

void CQXVPlayerWApp::ShowFullScreenMenu(int show) {
  PlayerSettings& s = store.player;
  qxui::FrameWindow* f = MainFrame();
  CQXVPlayerWView* view = View();
  if (!s.FullScreen || !f || !view) return;
  const qxui::Rect m = FullScreenMonitor();
  if (show && !mainWindow.fullScreenMenu) {
    // The view moves up by the menu's height, so the picture stays put.
    const int menuHeight = f->MenuBarHeight();
    f->ShowMenuBar(true);
    view->Move(qxui::Rect{0, -menuHeight, m.Width(), m.Height() - menuHeight});
    mainWindow.fullScreenMenu = 1;
  } else if (!show && mainWindow.fullScreenMenu) {
    f->ShowMenuBar(false);
    view->Move(qxui::Rect{0, 0, m.Width(), m.Height()});
    mainWindow.fullScreenMenu = 0;
  }
}

void CQXVPlayerWApp::SetFullScreen(int on) {
  PlayerSettings& s = store.player;
  qxui::FrameWindow* f = MainFrame();
  CQXVPlayerWView* view = View();
  if (!f || !view) return;
  CWndControl& bar = view->ControlBar();
  if (on) {
    if (s.FullScreen) return;
    s.FullScreen = 1;
    mainWindow.fullScreenMenu = 0;
    mainWindow.savedMaximized = f->IsZoomed() ? 1 : 0;
    qxui::WindowPlacement placement;
    mainWindow.savedWindowRect =
        f->GetPlacement(&placement) && !mainWindow.savedMaximized ? f->WindowRect() : placement.normal;
    if (mainWindow.savedWindowRect.Width() <= 0) mainWindow.savedWindowRect = f->WindowRect();
    f->Show(qxui::kSwHide);
    f->ModifyStyle(qxui::kStyleSizingFrame, qxui::kStyleFrameless);
    const qxui::Rect m = FullScreenMonitor();
    const int barHeight = bar.Metrics().barHeight;
    bar.Reparent(view, qxui::Parenting::TopLevel,
                 qxui::kStyleFrameless | qxui::kStyleTool | qxui::kStyleTopMost | qxui::kStyleNoActivate);
    bar.Move(qxui::Rect{m.left, m.bottom - barHeight, m.right, m.bottom});
    f->ShowMenuBar(false);
    f->Show(qxui::kSwShowNormal);
    f->Move(m);
    // A window manager places the frame again when it comes back without
    // its border: told that it fills the screen, it keeps it there.
    f->SetFullScreenState(true);
    view->VideoWindow().StartAutoHide();
  } else {
    if (!s.FullScreen) return;
    s.FullScreen = 0;
    mainWindow.fullScreenMenu = 0;
    view->VideoWindow().StopAutoHide();
    f->ShowMenuBar(s.MenuShown != 0);
    bar.Reparent(view, qxui::Parenting::Child);
    bar.SetTopMost(false);
    f->SetFullScreenState(false);
    f->Show(qxui::kSwHide);
    f->ModifyStyle(qxui::kStyleFrameless, qxui::kStyleSizingFrame);
    f->Move(mainWindow.savedWindowRect);
    f->Show(mainWindow.savedMaximized ? qxui::kSwShowMaximized : qxui::kSwShowNormal);
    // Shown, the frame has its margins again: the rectangle once more, so
    // it is the exact one from before.
    if (!mainWindow.savedMaximized) f->Move(mainWindow.savedWindowRect);
  }
  LayoutMainWindow();
}

// ---- the file selector -------------------------------------------------------------

void CQXVPlayerWApp::ToggleFileSelector() {
  CQXVPlayerWView* view = View();
  if (!view || !view->List().IsCreated()) return;
  if (fileSelector_) {
    fileSelector_->CloseByCommand();
    return;
  }
  auto selector =
      std::make_unique<CWndLibrary>(MainFrame(), &view->List(), view, mainWindow.displayScale, selectorPlace_);
  // The closed window is deleted once its own handlers have returned.
  selector->onClosed = [this](CWndLibrary*) {
    retiredSelector_ = std::move(fileSelector_);
    if (MainFrame()) MainFrame()->PostCall([this] { retiredSelector_.reset(); });
  };
  fileSelector_ = std::move(selector);
  if (!fileSelector_->Open()) fileSelector_.reset();
}

void CQXVPlayerWApp::CloseFileSelector() {
  if (!fileSelector_) return;
  fileSelector_->CloseByCommand();
  recreateSelector_ = true;
}

void CQXVPlayerWApp::RecreateFileSelector() {
  if (!recreateSelector_) return;
  recreateSelector_ = false;
  if (!fileSelector_) ToggleFileSelector();
}

}  // namespace qx::player
