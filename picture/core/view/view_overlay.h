// What the picture view draws over the composed client besides the picture:
// the paste picture placed for pasting with its frame, the selected region's
// rectangle and the rubber band of a region drag. They go into the client
// buffer the paint blits, never into the picture: a frame is the client's
// pixels inverted along its outline (every other pixel for the paste frame's
// half-tone), so the picture underneath stays as it is.
#pragma once

#include <cstdint>
#include <vector>

#include "picture/core/view/view_geometry.h"

namespace qx::picture {

struct ViewOverlay {
  // Paste mode: the paste picture (top-down B, G, R, A) at (pasteX, pasteY)
  // of the picture; pasteFrame: its 4-pixel frame (while no button is held).
  bool pasting = false;
  const uint32_t* pastePixels = nullptr;
  int32_t pasteWidth = 0, pasteHeight = 0;
  int32_t pasteX = 0, pasteY = 0;
  bool pasteFrame = true;
  // The selected region: an inclusive rectangle of the picture.
  bool regionSelected = false;
  BandRect region;
  // The rubber band of a region drag: client corners (inclusive).
  bool bandShown = false;
  BandRect band;
  // For the status text only: a region drag armed, with the picture point
  // under the cursor; the list index under the mouse in thumbnail view.
  bool regionArmed = false;
  ViewPoint armedPoint;
  int32_t hoverItem = -1;
};

// Draws the overlay onto client (g.clientWidth x g.clientHeight, as
// ComposeView made it). The paste picture is scaled by the display ratio
// (nearest when noSmoothing) and composited by its alpha.
void DrawViewOverlay(const ViewGeometry& g, const ViewOverlay& overlay, int32_t noSmoothing,
                     std::vector<uint32_t>* client);

// Inverts the outline of the client rectangle (inclusive corners, in any
// order) thickness pixels wide; halftone: only pixels with (x + y) even.
void InvertFrame(std::vector<uint32_t>* client, int32_t clientWidth, int32_t clientHeight, BandRect rect,
                 int32_t thickness, bool halftone);

}  // namespace qx::picture
