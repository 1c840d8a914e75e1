/*
 * Joins the view's input state to the palette's optional tool handlers, testing each handler
 * before its call because an empty std::function throws.
 */
#include "picture/core/document_draw_palette.h"

#include "picture/core/document.h"
#include "picture/core/view/command_states.h"

namespace qx::picture {

int32_t DocumentDrawPalette::CanUseDrawPalette() const {
  const DocumentViewInput& input = doc_.ViewFrame().Input();
  return qx::picture::CanUseDrawPalette(doc_.Navigation().Facts(), input.DrawPaletteOpen(), input.RegionDragState())
             ? 1
             : 0;
}

void DocumentDrawPalette::SetDrawCursor() {
  if (!doc_.tools.drawPaletteTool) return;  // no palette connected
  doc_.ViewFrame().Input().SetDrawCursor(DrawCursorOfTool(doc_.tools.drawPaletteTool()));
}

void DocumentDrawPalette::HideDrawPalette() {
  DocumentViewInput& input = doc_.ViewFrame().Input();
  input.ShowDrawPalette(false);
  if (doc_.tools.showDrawPalette) doc_.tools.showDrawPalette(false);
  // Cleared even when no palette is connected, and before the status refresh, so the text is
  // renewed with the palette already marked closed.
  input.SetDrawPaletteOpen(false);
  doc_.ViewFrame().View().RefreshStatusText();
}

}  // namespace qx::picture
