// The control bars' seek preview without windows: when its pop-up opens,
// follows the pointer and goes (one decision per 100 ms tick of the bar's
// timer), and where the pop-up lies and how a picture fits inside it. The
// player's and the cutter's bars both use them.
#pragma once

#include <cstdint>

namespace qx {

// The seek preview's decision at each tick of its timer (every 100 ms).
struct SeekPreviewState {
  double hoverTime = -1;    // the time under the resting pointer, -1 none
  double shownTime = -1;    // the time the pop-up shows, -1 none
  uint64_t hoverTick = 0;   // when hoverTime last changed
  bool dismiss = false;     // the pop-up is to go at the next tick
  bool popup = false;       // a pop-up is shown
  bool readerLeft = false;  // an attempt that gave no picture keeps its reader

  enum Action { kNone, kDismiss, kShow, kUpdate };
  // Sets the hover time from the pointer; restarts the rest when it changed.
  void Hover(double t, uint64_t now);
  // Forgets everything shown (dismissal done, or the bar laid out again).
  void Reset(uint64_t now);
  // What the tick does: kDismiss (then the state is reset; the caller
  // destroys the pop-up and frees its reader), kShow or kUpdate with
  // shownTime set to the hover time, or kNone.
  Action Tick(uint64_t now);
};

// The pop-up of the seek preview at display scale s: size w0 x h0 =
// int(160 s) x int(90 s), border b = int(2 s), and for a picture of pw x ph
// its fitted size inside (w0 - 2b) x (h0 - 2b).
struct SeekPreviewGeometry {
  int w0 = 0, h0 = 0, border = 0;
  int availW = 0, availH = 0;  // the area the picture (or the time alone) takes
  int pw = 0, ph = 0;          // the fitted picture, 0 without one
  int boxX = 0, boxY = 0;      // the black box behind it
  // The window's top-left in screen coordinates for a bar window at
  // (barLeft, barTop) and the pointer at pointerX in the bar: centred on
  // the pointer, above the seek bar's top by its thickness int(4 s) (twice
  // that with a picture).
  int x = 0, y = 0;
};
SeekPreviewGeometry MakeSeekPreviewGeometry(double s, int seekTop, int frameW, int frameH, int barLeft, int barTop,
                                            int pointerX);

}  // namespace qx
