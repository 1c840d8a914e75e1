// CMainFrame: the cutter's main window, carrying menu 328 and the view.
#pragma once

#include "ui/frame.h"

namespace qx::cutter {

class CMainFrame : public qxui::FrameWindow {
 public:
  CMainFrame();

 protected:
  bool OnCreateFrame() override;
  void OnSize(int sizeType, int cx, int cy) override;
};

}  // namespace qx::cutter
