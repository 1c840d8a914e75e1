// The document's Edit menu: undo and redo of the current item, the region's
// cut and copy to the clipboard (doc_clipboard.h), the picture to the
// clipboard and the clipboard emptied.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "picture/core/codec/clip_dib.h"
#include "picture/core/codec/picture_save.h"
#include "picture/core/view/command_states.h"
#include "picture/ui/document.h"
#include "ui/clipboard.h"
#include "ui/prompt.h"

namespace qx::picture {

void CDreampaintboxDoc::RegisterEditCommands() {
  AddCommand(cmd::kPaste, [this] { clipboard_.Paste(); });
  AddCommand(cmd::kUndo, [this] {
    core_.Undo().UndoCurrentItem();
    core_.RefreshViews(0);
  });
  AddCommand(cmd::kRedo, [this] {
    core_.Undo().RedoCurrentItem();
    core_.RefreshViews(0);
  });
  // Cut (kCut) and copy (kCopy) of the region; in thumbnail view the
  // selected items go into the cut or copy set, as the thumbnail menu's cut
  // and copy do.
  auto region = [this](bool cut) {
    if (core_.Environment().Config().viewMode & 1) {
      core_.ViewFrame().View().ChangeSets(
          [cut](ListSets& s) { cut ? s.CopySelectionToCutSet() : s.CopySelectionToCopySet(); });
      core_.Thumbnails().RedrawSelectionCaptions();
      return;
    }
    qxui::Rect r;
    if (core_.ViewFrame().Input().SelectedRegion(&r)) clipboard_.CopyRegion(r, cut);
  };
  AddCommand(cmd::kCut, [region] { region(true); });
  AddCommand(cmd::kCopy, [region] { region(false); });
  AddCommand(cmd::kCopyToClipboard, [this] { clipboard_.CopyPicture(); });
  AddCommand(cmd::kClearClipboard, [this] { clipboard_.Clear(); });
}

}  // namespace qx::picture
