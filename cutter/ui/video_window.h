// CWndVideo: the window the cutter shows its frames in, above the control
// bar. Dropped files and the commands of its context menu go to the view.
#pragma once

#include <string>
#include <vector>

#include "ui/window.h"

namespace qx::cutter {

class CWndVideo : public qxui::Window {
 public:
  qxui::Window* view = nullptr;  // receives the control codes
  const int* itemCount = nullptr;  // the view's item count
  int barHeight = 0;  // height left free under it for the control bar
  int docked = 1;     // a child of the view (0 in full screen)

 protected:
  void OnDropFiles(const std::vector<std::string>& paths, qxui::Point point) override;
  intptr_t OnMessage(uint32_t msg, intptr_t wParam, intptr_t lParam) override;
};

}  // namespace qx::cutter
