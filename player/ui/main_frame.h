// CMainFrame: the player's main window. It carries menu 128 with its
// accelerators and the view, hands the view the keys that reach the frame,
// places itself from the saved rectangle (kept on the monitors), stores its
// placement at close, passes a DPI change to the control bar and lets the
// worker lay the window out after a resize.
#pragma once

#include "ui/frame.h"

namespace qx::player {

class CMainFrame : public qxui::FrameWindow {
 public:
  CMainFrame();

  // The menu 128 model (the frame's menu is made from it).
  static qxui::Menu MainMenu();

  // The rectangle PreCreateWindow places the window at, from the saved
  // one: (0, 0) when neither its top-left nor its top-right corner lies on
  // a monitor; 1 x 1 at (0, 0) while the view moves it later.
  static qxui::Rect PlacementFor(int32_t secondaryMonitor, int32_t x, int32_t y, int32_t width, int32_t height,
                                 bool (*onMonitor)(int32_t x, int32_t y, int32_t width, const void* table),
                                 const void* table);

 protected:
  bool OnCreateFrame() override;
  void OnClose() override;
  void OnSize(int sizeType, int cx, int cy) override;
  void OnDpiChanged(int dpi, const qxui::Rect& suggested) override;
  // Keys that reach the frame (no window of the play screen has the focus)
  // go to the view's key handler.
  bool OnKeyDown(int vk, uint32_t flags) override;
};

}  // namespace qx::player
