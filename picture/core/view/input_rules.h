// The picture view's input rules without a window: the state the mouse,
// wheel and keys work on (drags, region, paste placement, thumbnail hover
// and drag), the zoom-drag ratio, panning, the rubber band, the double-click
// zones, auto-scroll steps, the hover tint, wheel and key steps, the paste
// placement codes and which items of the context menus are offered. The
// view (picture/ui/view_input.cpp) feeds them from its events.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "picture/core/view/view_geometry.h"

namespace qx::picture {

// What the view's input is in the middle of. Client points are client
// pixels; region and paste positions are picture pixels.
struct ViewInputState {
  // Normal and spread modes.
  bool buttonHeld = false;  // left button pressed in the view
  bool dragZooming = false;
  double dragZoomStartRatio = 100.0;  // percent
  ViewPoint dragStartCursor;          // screen
  ViewPoint dragStartScroll;
  // Region drag: 0 none, 1 armed, 2 first band, 3 dragging, 4 finishing.
  int32_t regionDragState = 0;
  ViewPoint regionStart;        // client
  ViewPoint regionStartScroll;  // scroll position when the drag began
  ViewPoint regionPoint;        // last cursor position of the drag (client)
  BandRect band, previousBand;  // client rectangles of the rubber band
  bool hasPreviousBand = false;
  bool regionSelected = false;
  BandRect region;            // inclusive picture rectangle
  bool trimming = false;      // the next region crops the picture
  bool colourPick = false;    // the next click picks the colour made transparent
  bool rightDrawing = false;  // the draw palette's stroke uses the right button
  // Paste placement.
  bool pasting = false;
  int32_t pasteX = 0, pasteY = 0;
  bool pasteGrabbed = false;
  ViewPoint pasteGrab;  // cursor minus paste position when grabbed
  // Thumbnail mode.
  int32_t hoverCell = -1;     // list index under the mouse or moved by the keys
  int32_t currentCell = -1;   // list index of the current item's frame
  int32_t draggedIndex = -1;  // list index being dragged, -1 none
  int32_t menuIndex = -1;     // list index the context menu was opened on
  ViewPoint buttonDownPoint;  // client point of the last thumbnail press
  ViewPoint dragGrab;         // cursor offset inside the drag window
  // The last mouse position handed on (identical moves are ignored).
  bool hasLastMove = false;
  ViewPoint lastMove;
  // Touch gestures.
  bool gestureBegun = false;
  ViewPoint gesturePoint;
};

// The zoom drag: each pixel downwards adds 1 % of the start ratio; the
// result is rounded down to 0.1 % and held within 1 .. 10000.
double DragZoomRatio(double startRatio, int32_t startY, int32_t y);

// Panning: start scroll + start cursor - cursor, per direction, only in the
// directions in which the display is larger than the client (else the
// scroll stays as it is).
ViewPoint PanScroll(const ViewGeometry& g, ViewPoint startScroll, ViewPoint startCursor, ViewPoint cursor);

// The rubber band between the drag's start (moved by the scroll change
// since) and the cursor; a band of no width or height is one pixel wide or
// high. Not normalised: the start corner stays first.
BandRect RubberBand(ViewPoint start, ViewPoint startScroll, ViewPoint scroll, ViewPoint cursor);
// a and b as an inclusive rectangle with left <= right and top <= bottom.
BandRect NormalisedRect(ViewPoint a, ViewPoint b);

// The command a double click at (x, y) runs in normal and spread modes; 0:
// size the frame to the view (restoring a maximised frame first).
int DoubleClickCommand(int32_t x, int32_t y, int32_t clientWidth, int32_t clientHeight, bool fullScreen);

// Auto-scroll while dragging (every 100 ms): 16 pixels towards the edge the
// cursor is within 16 pixels of, never past the ends. Vertical only for the
// thumbnail drag, all four edges for the paste drag.
ViewPoint AutoScrollStep(const ViewGeometry& g, ViewPoint cursor, bool horizontalToo);

// The hover tint: the pixel (0xAARRGGBB) over the background colour, then
// each channel (cursor channel + 9 x channel) / 10; colours are COLORREF
// (0x00BBGGRR). Opaque result.
uint32_t TintHoverPixel(uint32_t pixel, uint32_t backgroundColorRef, uint32_t cursorColorRef);

// Ctrl+wheel: int(ratio + 5 x delta / 120) percent, held within 1 .. 10000.
double WheelZoomRatio(double ratio, int32_t delta);
// Ctrl+wheel in thumbnail mode: the thumbnail size by 5 a notch, 16 .. 256.
int32_t WheelThumbnailSize(int32_t size, int32_t delta);
// Arrow keys in normal mode: a fiftieth of the display, or with Shift twice
// the display (to the edge).
int32_t ArrowScrollStep(int32_t displaySize, bool shift);

// The paste picture's position from the paste-position dialog: code 0 the
// given value, 1 the start, 2 centred, 3 the far end.
int32_t PastePlacement(int32_t code, int32_t given, int32_t pictureSize, int32_t pasteSize);

// ---- context menus ----

// What the context menu's enabling and marks are read from.
struct ContextMenuFacts {
  int32_t viewMode = 0;  // bit 0 thumbnails, bit 1 spreads
  int32_t level = 0;
  bool canGoNext = false, canGoPrevious = false;
  int32_t hoverCell = -1;
  int32_t rangeAnchor = -1;
  std::vector<int32_t> selection, cutSet, copySet;
  bool animating = false;
  bool fullScreen = false, simpleView = false;
  int32_t zoomMode = 3;
  bool menuBar = false, toolBar = false, extToolBar = false, pageBar = false, statusBar = false;
  bool dragZoom = false;
};

struct ContextMenuItem {
  int id = 0;  // 0: separator
  bool enabled = true;
  bool checked = false;
};

// The popup to open: "0", "1" or "2", or -1 for none (thumbnail levels
// above 0), with each item's state in menu order.
struct ContextMenuChoice {
  int popup = -1;
  std::vector<ContextMenuItem> items;
  const ContextMenuItem* Find(int id) const;
};
ContextMenuChoice ChooseContextMenu(const ContextMenuFacts& f);

}  // namespace qx::picture
