// The main frame's window-free rules: the tool-bar set of a display scale,
// the side a docked bar counts as and its rectangle relative to the frame,
// the pending thumbnail size that the size slider leaves for the frame's
// timer, and the minimum tracking size.
#pragma once

#include <cstdint>
#include <vector>

#include "picture/core/view/view_geometry.h"
#include "platform/sync.h"

namespace qx::picture {

// The standard and extended tool bars' resources, their button size and the
// standard bar's idle and slide-show strips for a scale (DPI / 96).
struct ToolBarSet {
  int32_t standardBar = 0;
  int32_t extendedBar = 0;
  int32_t buttonWidth = 0;
  int32_t buttonHeight = 0;
  int32_t idleBitmap = 0;
  int32_t slideShowBitmap = 0;
  bool operator==(const ToolBarSet&) const = default;
};
ToolBarSet ToolBarSetForScale(double scale);

// Side codes of a saved bar.
inline constexpr int32_t kDockDefault = -1;
inline constexpr int32_t kDockFloating = 0;
inline constexpr int32_t kDockTop = 1;
inline constexpr int32_t kDockLeft = 2;
inline constexpr int32_t kDockBottom = 3;
inline constexpr int32_t kDockRight = 4;

// The side of a docked bar from its window rectangle and the frame's: a bar
// narrower than tall is right when its right edge is nearer the frame's
// right edge than its left edge to the frame's left, else left; any other
// bar is top when its top edge is nearer the frame's top than its bottom to
// the frame's bottom, else bottom.
int32_t DockSideOf(const BandRect& bar, const BandRect& frame);
// The rectangle as saved: each edge less the frame's same edge.
BandRect RelativeToFrame(const BandRect& bar, const BandRect& frame);

// The thumbnail size the slider asked for and the frame's timer applies:
// only the last of several moves, once. The slider's handler and the timer
// may run on different threads.
class PendingThumbnailSize {
 public:
  // A slider position: becomes the pending size when it differs from the
  // last position given.
  void Offer(int32_t size);
  // The pending size, or -1 when none.
  int32_t Pending() const;
  // After the timer applied size: cleared unless another size came meanwhile.
  void Applied(int32_t size);

 private:
  mutable qx::Mutex mutex_;
  int32_t last_ = -1;
  int32_t pending_ = -1;
};

// The thumbnail-work icon's blink: every thumbnail made restarts it; each
// 100 ms tick shows the first icon on odd counts and the second on even
// ones, and the ninth tick after the last thumbnail clears it.
class StatusBlink {
 public:
  // A thumbnail is being made: true when the timer has to be started.
  bool Kick();
  // One tick: 0 the first icon, 1 the second, -1 clear the icon and stop
  // the timer.
  int32_t Tick();
  bool Running() const { return counter_ != 0; }

 private:
  int32_t counter_ = 0;
};

// The saved window rectangle (left, top, width, height) placed on the
// monitors at start: offScreen 1 when its centre is not on the primary
// monitor (the one starting at 0, 0, else the first); kept where the saved
// top lies within a monitor's height and its left or right end within that
// monitor's width, else moved to 0, 0 with the saved size.
struct RestoredPlacement {
  BandRect rect;
  int32_t offScreen = 0;
};
RestoredPlacement RestoreWindowPlacement(int32_t x, int32_t y, int32_t width, int32_t height,
                                         const std::vector<BandRect>& monitors);

// The frame's minimum tracking size: 630 wide with the menu bar, else 64;
// as high as the frame is around the view's client plus 48.
struct MinTrackSize {
  int32_t width = 0, height = 0;
};
MinTrackSize MinimumTrackSize(bool menuBarShown, int32_t frameHeight, int32_t viewClientHeight);

}  // namespace qx::picture
