// The document's Edit menu: undo and redo of the current item, the region's
// cut and copy to the clipboard, the picture to the clipboard and the
// clipboard emptied.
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

namespace {

// A clipboard result's message; true when the clipboard took the picture.
bool ReportClipboard(int result) {
  if (result == qxui::kClipboardOk) return true;
  qxui::MessageBox(
      result == qxui::kClipboardCannotOpen ? qxui::kClipboardOpenFailedText : qxui::kClipboardWriteFailedText,
      qxui::kMbOk | qxui::kMbIconError);
  return false;
}

}  // namespace

bool CDreampaintboxDoc::CopyRegion(const qxui::Rect& region, bool cut) {
  std::vector<uint32_t> copied;
  int32_t x0, y0, w, h;
  {
    qx::MutexLock lock(docMutex_);
    if (!ValidIndex(currentItem) || !edit.bytes) return false;
    // Corners included, clamped to the picture.
    x0 = std::clamp(std::min(region.left, region.right), 0, edit.width - 1);
    y0 = std::clamp(std::min(region.top, region.bottom), 0, edit.height - 1);
    const int32_t x1 = std::clamp(std::max(region.left, region.right), 0, edit.width - 1);
    const int32_t y1 = std::clamp(std::max(region.top, region.bottom), 0, edit.height - 1);
    w = x1 - x0 + 1;
    h = y1 - y0 + 1;
    copied.resize(static_cast<size_t>(w) * static_cast<size_t>(h));
    for (int32_t y = 0; y < h; ++y)
      std::memcpy(&copied[static_cast<size_t>(y) * w], edit.pixels() + static_cast<size_t>(y0 + y) * edit.width + x0,
                  static_cast<size_t>(w) * 4);
  }
  // The clipboard first: a cut whose pixels did not reach it cuts nothing.
  if (!ReportClipboard(qxui::PutClipboardDib(MakeRegionDib(copied.data(), w, h)))) return false;
  if (cut) {
    {
      qx::MutexLock lock(docMutex_);
      if (!ValidIndex(currentItem) || !edit.bytes) return false;
      Undo().PushUndo(currentItem, edit.pixels(), edit.width, edit.height);
      // The background colour taken as a pixel value: transparent (alpha 0).
      const uint32_t fill = env_->Config().transparentBackColor;
      for (int32_t y = 0; y < h; ++y) {
        uint32_t* row = edit.pixels() + static_cast<size_t>(y0 + y) * edit.width + x0;
        std::fill(row, row + w, fill);
      }
    }
    CommitCurrentImage();
  }
  viewFrame_->ClearRegionAndPaste();
  RefreshViews(0);
  return true;
}

void CDreampaintboxDoc::PasteCommand() {
  if (env_->Config().viewMode & 1) {
    viewFrame_->RouteViewCommand(cmd::kThumbPaste);
    return;
  }
  if (viewFrame_->InputPasting()) {
    viewFrame_->CancelPaste();
    return;
  }
  PictureRecord picture;
  if (!ReadClipboardPicture(&picture)) return;
  {
    qx::MutexLock lock(docMutex_);
    paste = std::move(picture);
  }
  viewFrame_->StartPasteMode();
}

void CDreampaintboxDoc::RegisterEditCommands() {
  AddCommand(cmd::kPaste, [this] { PasteCommand(); });
  AddCommand(cmd::kUndo, [this] {
    Undo().UndoCurrentItem();
    RefreshViews(0);
  });
  AddCommand(cmd::kRedo, [this] {
    Undo().RedoCurrentItem();
    RefreshViews(0);
  });
  // Cut (kCut) and copy (kCopy) of the region; in thumbnail view the
  // selected items go into the cut or copy set, as the thumbnail menu's cut
  // and copy do.
  auto region = [this](bool cut) {
    if (env_->Config().viewMode & 1) {
      viewFrame_->ChangeSets([cut](ListSets& s) { cut ? s.CopySelectionToCutSet() : s.CopySelectionToCopySet(); });
      Thumbnails().RedrawSelectionCaptions();
      return;
    }
    qxui::Rect r;
    if (viewFrame_->SelectedRegion(&r)) CopyRegion(r, cut);
  };
  AddCommand(cmd::kCut, [region] { region(true); });
  AddCommand(cmd::kCopy, [region] { region(false); });
  // The picture drawn over the background colour, 24 bits (kCopyToClipboard).
  AddCommand(cmd::kCopyToClipboard, [this] {
    std::vector<uint8_t> dib;
    {
      qx::MutexLock lock(docMutex_);
      if (!edit.bytes) return;
      std::vector<uint32_t> drawn(static_cast<size_t>(edit.width) * static_cast<size_t>(edit.height));
      RenderPixelsToBitmap(edit.pixels(), edit.width, edit.height, env_->Config().transparentBackColor, drawn.data());
      dib = MakeOpaqueDib24(drawn.data(), edit.width, edit.height);
    }
    ReportClipboard(qxui::PutClipboardDib(dib));
  });
  AddCommand(cmd::kClearClipboard, [] {
    if (qxui::EmptyClipboard() != qxui::kClipboardOk)
      qxui::MessageBox(qxui::kClipboardOpenFailedText, qxui::kMbOk | qxui::kMbIconError);
  });
}

}  // namespace qx::picture
