// The thumbnail view toggle and the document's side of the draw palette:
// the cursor of its tool and hiding it.
#include <algorithm>

#include "picture/core/document.h"
#include "picture/core/view/command_states.h"

namespace qx::picture {

void PictureDocument::ToggleThumbnailView() {
  ConfigBlock& c = env_->Config();
  c.viewMode ^= 1;
  const bool entering = (c.viewMode & 1) != 0;
  int32_t current = -1;
  if (entering) {
    // The grid starts at the top level, on the page of the current item.
    viewFrame_->SetThumbnailLevel(0);
    qx::MutexLock lock(docMutex_);
    thumbs_.thumbPage = currentItem / std::max(c.thumbPerPage, 1);
    if (ValidIndex(currentItem)) current = currentItem;
  }
  ShowCurrentItem(1);
  // The page is laid out now: the cursor goes onto the current item's cell,
  // which is scrolled into the client when the grid shows single items.
  if (current >= 0) viewFrame_->SetThumbnailCursor(current, viewFrame_->ThumbnailLevel() == 0);
}

void PictureDocument::SetDrawCursor() {
  if (!tools.drawPaletteTool) return;  // no palette connected
  viewFrame_->SetDrawCursor(DrawCursorOfTool(tools.drawPaletteTool()));
}

void PictureDocument::HideDrawPalette() {
  viewFrame_->ShowDrawPalette(false);
  if (tools.showDrawPalette) tools.showDrawPalette(false);
  viewFrame_->SetDrawPaletteOpen(false);
  viewFrame_->RefreshStatusText();
}

}  // namespace qx::picture
