// CMainFrame: the cutter's main window, carrying menu 328 and the view. It
// places itself where it was, asks before closing while a job runs, keeps
// its placement for the next start and follows DPI changes.
#pragma once

#include "ui/frame.h"

namespace qx::cutter {

class CMainFrame : public qxui::FrameWindow {
 public:
  CMainFrame();

  // The smallest size the user may give the window: 52 pixels wide in
  // simple display, else 420; 52 pixels of client area high.
  void UpdateMinTrackSize();
  // Stores the placement of the current mode (normal or simple display) in
  // the settings.
  void RememberPlacement();
  // The window moved to a screen of another DPI: the bar's metrics follow;
  // the first change after start-up keeps a window already at its
  // remembered place.
  void OnDpiChanged(int dpi, const qxui::Rect& suggested) override;

 protected:
  bool OnCreateFrame() override;
  void OnSize(int sizeType, int cx, int cy) override;
  void OnClose() override;
};

}  // namespace qx::cutter
