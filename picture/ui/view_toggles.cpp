// The view's thumbnail cursor and the draw palette's flag and cursors.
#include "picture/ui/document.h"
#include "picture/ui/draw_cursors.h"
#include "picture/ui/view.h"

namespace qx::picture {

void CDreampaintboxView::SetThumbnailCursor(int32_t index, bool scroll) {
  input.hoverCell = index;
  if (scroll) {
    EnsureCellVisible(index);
  } else {
    Invalidate();
  }
}

void CDreampaintboxView::SetDrawPaletteOpen(bool open) {
  drawPaletteOpen_ = open;
  // A closed palette takes no input: its cursor goes.
  if (!open) SetDrawCursor(0);
}

void CDreampaintboxView::SetDrawCursor(int32_t cursorId) {
  if (cursorId == drawCursorId_) return;
  drawCursorId_ = cursorId;
  if (cursorId == 0) {
    SetCursor(qxui::CursorShape::Arrow);
  } else {
    SetCursor(DrawCursor(cursorId));
  }
}

void CDreampaintboxView::DropDrawCursor() {
  if (drawCursorId_ == 0) return;
  if (input.buttonHeld || input.regionDragState != 0 || input.colourPick || input.pasting) {
    drawCursorId_ = 0;  // that mode's cursor stays
    return;
  }
  SetDrawCursor(0);
}

}  // namespace qx::picture
