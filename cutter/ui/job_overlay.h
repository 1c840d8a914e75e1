// The running job's progress drawn over the preview frame: a caption with
// the job's progress text above a bar on a darkened frame, or only a small
// bar in a corner (the simple progress option). The overlay blinks: it is
// left out while the view's overlay counter is 9, and its pictures are made
// again when the counter is 0.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "cutter/ui/text_bitmap.h"

namespace qx::cutter {

// A bar of w x h pixels: a white border of one pixel, inside it the colour
// (0x00BBGGRR) up to percent x (w - 2) / 100 pixels and black after; the
// colour pixels get alpha 0xA0, the black ones 0x80. Rows bottom-up (the bar
// reads the same both ways).
std::vector<uint32_t> DrawProgressBar(int percent, int w, int h, uint32_t colour);

// What the overlay reads of the job for one frame.
struct JobOverlayState {
  bool on = false;      // the job's overlay flag
  int counter = 0;      // the blink counter 0..9
  bool simple = false;  // the simple progress option
  bool itemHasVideo = true;
  int percent = 0;      // the last percent (below 0: 0)
  uint32_t colour = 0;  // the progress colour, 0x00BBGGRR
  std::string text;     // the progress text
};

// The pictures of the overlay, made when the counter is 0 and drawn until
// it comes round again.
class JobOverlay {
 public:
  // Draws the overlay onto a w x h RGB32 frame (rows bottom-up).
  void Draw(uint32_t* frame, int w, int h, const JobOverlayState& state);

 private:
  TextBitmap caption_;
  std::vector<uint32_t> bar_;
  int barWidth_ = 0, barHeight_ = 0;
};

}  // namespace qx::cutter
