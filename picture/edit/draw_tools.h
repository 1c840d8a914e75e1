// The draw palette's tools of a document's editor: command kDrawPalette showing
// and hiding the palette, and the view's presses, moves and releases drawn
// on the document's drawing bitmap with the palette's tool and taken into
// the picture (draw_tools.cpp).
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "picture/core/codec/picture_load.h"

namespace qx::picture {

class CDreampaintboxDoc;
class CDlgDrawPalette;
class PictureEditor;

class DrawTools {
 public:
  DrawTools(CDreampaintboxDoc& doc, PictureEditor& editor);
  ~DrawTools();

  // Command kDrawPalette and its update rule; the document's palette handlers.
  void RegisterDrawPalette();
  // kDrawPalette: hides the palette when it is open, else shows it over the view
  // (made the first time) and opens it.
  void ToggleDrawPalette();
  // The view's press (phase 0), move (1) and release (2) with the left (0)
  // or right (1) button at a picture point while the palette takes input:
  // one undo step a press inside the picture, the tool on the drawing
  // bitmap (the document's bitmap), the drawn pixels into the picture, the
  // commit at the release. A press outside the picture is ignored with its
  // moves and release.
  void DrawPaletteMouse(int32_t phase, int32_t button, int32_t x, int32_t y);
  // The operation in progress ends as its release would end it (the palette
  // was hidden while the button was held).
  void EndDrawing();

  // The palette (null until kDrawPalette first shows it).
  std::unique_ptr<CDlgDrawPalette> drawPalette;
  // One drawing operation from its press to its release.
  struct DrawingState {
    int32_t drawing = 0;
    int32_t pressX = 0, pressY = 0, previousX = 0, previousY = 0, currentX = 0, currentY = 0;
    uint32_t keyColour = 0;        // COLORREF
    uint32_t keyPixel = 0;         // the same as a pixel, alpha 0
    PictureRecord backup;          // the picture at the press
    std::vector<uint32_t> before;  // a fill's drawing before it filled
  } drawing;

 private:
  // The tools on the drawing bitmap with the drawing colour (and the other
  // one for a shape's inside).
  void DrawPenStroke(uint32_t colour);
  void DrawLineShape(uint32_t colour);
  void DrawRectShape(uint32_t colour, uint32_t other);
  void DrawRoundRectShape(uint32_t colour, uint32_t other);
  void DrawEllipseShape(uint32_t colour, uint32_t other);
  void FloodFillAt(uint32_t colour);
  // The picture put back from the press's copy and drawn; the colour at the
  // point becomes the foreground (button 0) or background colour. A point
  // outside the picture picks nothing.
  void PickColorAt(int32_t button);

  CDreampaintboxDoc& doc_;
  PictureEditor& editor_;
};

}  // namespace qx::picture
