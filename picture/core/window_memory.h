// What the document remembers of its windows for the run: the bars and the
// frame before full screen and simple view (given back when the mode ends
// or the frame closes), and what the ratio and size dialogs last took.
// Interface thread only.
#pragma once

#include <cstdint>

#include "picture/core/view_frame.h"
#include "platform/rect.h"

namespace qx::picture {

class PictureDocument;

class WindowMemory {
 public:
  // Of the document whose settings and frame it reads and restores.
  explicit WindowMemory(PictureDocument& doc) : doc_(doc) {}
  WindowMemory(const WindowMemory&) = delete;
  WindowMemory& operator=(const WindowMemory&) = delete;

  // The frame closes: the window placement into the settings.
  void SaveWindowPlacement();
  // The bars given (those shown before) are marked shown again.
  void RestoreBarSettings(const BarsShown& bars);
  // Simple view ends: its rectangle and maximised state into the settings,
  // the normal frame and its bars back.
  void LeaveSimpleView();
  // The five bars as the settings have them.
  BarsShown BarsOfSettings() const;

  BarsShown fullScreenBars;
  BarsShown simpleViewBars;
  qx::Rect normalRect;
  int32_t normalMaximized = 0;
  qx::Rect fullScreenRect;          // the frame before full screen
  int32_t fullScreenZoomMode = -1;  // the zoom mode before full screen; -1 none
  // What the ratio and size dialogs last took.
  double ratioInput = 100.0;
  int32_t sizeInputWidthGiven = 1, sizeInputHeightGiven = 1, sizeInputWidth = 640, sizeInputHeight = 480;

 private:
  PictureDocument& doc_;
};

}  // namespace qx::picture
