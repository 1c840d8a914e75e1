// CMainFrame: the cutter's main window, carrying menu 328 and the view.
#pragma once

#include "ui/frame.h"

namespace qx::cutter {

class CMainFrame : public qxui::FrameWindow {
 public:
  CMainFrame();

 protected:
  bool OnCreateFrame() override;
};

}  // namespace qx::cutter
