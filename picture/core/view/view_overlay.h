// What the picture view draws over the composed client besides the picture:
// the paste picture placed for pasting with its frame, the selected region's
// rectangle and the rubber band of a region drag, all taken from the view's
// input state. They go into the client buffer the paint blits, never into
// the picture: a frame is the client's pixels inverted along its outline
// (every other pixel for the paste frame's half-tone), so the picture
// underneath stays as it is.
#pragma once

#include <cstdint>
#include <vector>

#include "picture/core/view/input_rules.h"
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
};

// What the input state shows in the view mode (bit 0 thumbnail view, bit 1
// spread view): the paste picture (the document's, w x h) and the region in
// the normal view only, the rubber band while a region drag has begun
// (state 2 and above) outside the thumbnail view; nothing in the thumbnail
// view, whose hover and current-cell frames the view draws itself.
ViewOverlay OverlayOfInput(const ViewInputState& input, int32_t viewMode, const uint32_t* pastePixels,
                           int32_t pasteWidth, int32_t pasteHeight);

// Draws the overlay onto client (g.clientWidth x g.clientHeight, as
// ComposeView made it). Only the visible part of the paste picture is
// scaled by the display ratio (nearest when noSmoothing) and composited by
// its alpha; its frame lies inside its edge.
void DrawViewOverlay(const ViewGeometry& g, const ViewOverlay& overlay, int32_t noSmoothing,
                     std::vector<uint32_t>* client);

// Inverts the outline of the client rectangle (inclusive corners, in any
// order) thickness pixels wide; halftone: only pixels with (x + y) even.
void InvertFrame(std::vector<uint32_t>* client, int32_t clientWidth, int32_t clientHeight, BandRect rect,
                 int32_t thickness, bool halftone);

}  // namespace qx::picture
