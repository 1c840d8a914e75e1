#include "picture/core/document_draw_palette.h"

#include "picture/core/document.h"
#include "picture/core/view/command_states.h"

namespace qx::picture {

int32_t DocumentDrawPalette::CanUseDrawPalette() const {
  const DocumentViewFrame& view = doc_.ViewFrame();
  return qx::picture::CanUseDrawPalette(doc_.Navigation().Facts(), view.DrawPaletteOpen(), view.RegionDragState()) ? 1
                                                                                                                   : 0;
}

void DocumentDrawPalette::SetDrawCursor() {
  if (!doc_.tools.drawPaletteTool) return;  // no palette connected
  doc_.ViewFrame().SetDrawCursor(DrawCursorOfTool(doc_.tools.drawPaletteTool()));
}

void DocumentDrawPalette::HideDrawPalette() {
  DocumentViewFrame& view = doc_.ViewFrame();
  view.ShowDrawPalette(false);
  if (doc_.tools.showDrawPalette) doc_.tools.showDrawPalette(false);
  view.SetDrawPaletteOpen(false);
  view.RefreshStatusText();
}

}  // namespace qx::picture
