// The document's clipboard (doc_clipboard.h).
#include "picture/ui/doc_clipboard.h"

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

void ShowClipboardError(const std::string& text) {
  qxui::MessageBox(text, qxui::kMbOk | qxui::kMbIconError);
}

}  // namespace

// Works in two locked steps with the clipboard between them. The region is copied to a buffer of
// its own under the lock, the lock is let go while the clipboard takes it or an error box waits,
// and a cut locks again to fill the same rectangle.
bool DocumentClipboard::CopyRegion(const qxui::Rect& region, bool cut) {
  std::vector<uint32_t> copied;
  int32_t x0, y0, w, h;
  {
    qx::MutexLock lock(doc_.Core().DocumentMutex());
    if (!doc_.Core().ValidIndex(doc_.Core().currentItem) || !doc_.Core().edit.bytes) return false;
    // Corners included, clamped to the picture.
    x0 = std::clamp(std::min(region.left, region.right), 0, doc_.Core().edit.width - 1);
    y0 = std::clamp(std::min(region.top, region.bottom), 0, doc_.Core().edit.height - 1);
    // min and max accept corners in either order, and the clamp keeps both on existing pixels. In
    // a picture 100 wide, left 120 and right 90 give x0 = 90, x1 = 99 and w = 10. The + 1 counts
    // both corners, so w and h are at least 1.
    const int32_t x1 = std::clamp(std::max(region.left, region.right), 0, doc_.Core().edit.width - 1);
    const int32_t y1 = std::clamp(std::max(region.top, region.bottom), 0, doc_.Core().edit.height - 1);
    w = x1 - x0 + 1;
    h = y1 - y0 + 1;
    copied.resize(static_cast<size_t>(w) * static_cast<size_t>(h));
    // Rows lie w pixels apart in the copy but edit.width apart in the source, at 4 bytes a pixel,
    // so each row is copied by itself.
    for (int32_t y = 0; y < h; ++y)
      std::memcpy(&copied[static_cast<size_t>(y) * w],
                  doc_.Core().edit.pixels() + static_cast<size_t>(y0 + y) * doc_.Core().edit.width + x0,
                  static_cast<size_t>(w) * 4);
  }
  // The clipboard first: a cut whose pixels did not reach it cuts nothing.
  if (!ReportClipboard(qxui::PutClipboardDib(MakeRegionDib(copied.data(), w, h)))) return false;
  if (cut) {
    {
      qx::MutexLock lock(doc_.Core().DocumentMutex());
      // The lock was released in between, so the item and its buffer are checked again. Returning
      // here leaves the region on the clipboard with nothing cut.
      if (!doc_.Core().ValidIndex(doc_.Core().currentItem) || !doc_.Core().edit.bytes) return false;
      // Must come before the fill, while the buffer still holds the pixels that undo has to bring
      // back.
      doc_.Core().Undo().PushUndo(doc_.Core().currentItem, doc_.Core().edit.pixels(), doc_.Core().edit.width,
                                  doc_.Core().edit.height);
      // The background colour taken as a pixel value: transparent (alpha 0).
      const uint32_t fill = doc_.Core().Environment().Config().transparentBackColor;
      for (int32_t y = 0; y < h; ++y) {
        uint32_t* row = doc_.Core().edit.pixels() + static_cast<size_t>(y0 + y) * doc_.Core().edit.width + x0;
        std::fill(row, row + w, fill);
      }
    }
    doc_.Core().CommitCurrentImage();
  }
  // A plain copy ends the selection too, not just a cut.
  doc_.Core().ViewFrame().Input().ClearRegionAndPaste();
  doc_.Core().RefreshViews(0);
  return true;
}

void DocumentClipboard::Paste() {
  if (doc_.Core().Environment().Config().viewMode & 1) {
    doc_.Core().ViewFrame().Input().RouteViewCommand(cmd::kThumbPaste);
    return;
  }
  if (doc_.Core().ViewFrame().Input().InputPasting()) {
    doc_.Core().ViewFrame().Input().CancelPaste();
    return;
  }
  // Read into a local first: a failed read leaves the paste picture as it was, and its error box
  // is shown without the lock held.
  PictureRecord picture;
  if (!ReadPicture(&picture)) return;
  {
    qx::MutexLock lock(doc_.Core().DocumentMutex());
    doc_.Core().paste = std::move(picture);
  }
  doc_.Core().ViewFrame().Input().StartPasteMode();
}

bool DocumentClipboard::ReadPicture(PictureRecord* out) {
  std::vector<uint8_t> dib;
  const int got = qxui::GetClipboardDib(&dib);
  if (got == qxui::kClipboardCannotOpen) {
    ShowClipboardError(qxui::kClipboardOpenFailedText);
    return false;
  }
  // The DIB is parsed only when the clipboard gave one; a missing picture and an unreadable one
  // end in the same message.
  if (got != qxui::kClipboardOk || !ReadClipboardDib(dib.data(), dib.size(), out)) {
    ShowClipboardError(qxui::kClipboardReadFailedText);
    return false;
  }
  return true;
}

bool DocumentClipboard::OpenPicture() {
  PictureRecord picture;
  if (!ReadPicture(&picture)) return false;
  const std::string path = doc_.Core().NewTempFilePath() + ".png";
  if (!doc_.Core().Files().SaveImageFile(path, kImageFormatPNG, picture.pixels(), picture.width, picture.height)) {
    ShowClipboardError(kSaveFailedText);
    return false;
  }
  // Count and position from before the adding: ShowAfterAdding compares the count to see whether
  // an item came in, and picks the item to show from the position.
  int32_t oldCount, oldCurrent;
  {
    qx::MutexLock lock(doc_.Core().DocumentMutex());
    oldCount = doc_.Core().itemCount;
    oldCurrent = doc_.Core().currentItem;
  }
  doc_.Core().List().AddFile(path, 1);
  doc_.ShowAfterAdding(oldCount, oldCurrent);
  return true;
}

bool DocumentClipboard::CopyPicture() {
  std::vector<uint8_t> dib;
  {
    qx::MutexLock lock(doc_.Core().DocumentMutex());
    const PictureRecord& edit = doc_.Core().edit;
    if (!edit.bytes) return false;
    std::vector<uint32_t> drawn(static_cast<size_t>(edit.width) * static_cast<size_t>(edit.height));
    // 24 bits hold no alpha, so transparency is resolved against the background colour first, in a
    // separate buffer that leaves the edit pixels untouched.
    RenderPixelsToBitmap(edit.pixels(), edit.width, edit.height,
                         doc_.Core().Environment().Config().transparentBackColor, drawn.data());
    dib = MakeOpaqueDib24(drawn.data(), edit.width, edit.height);
  }
  return ReportClipboard(qxui::PutClipboardDib(dib));
}

void DocumentClipboard::Clear() {
  if (qxui::EmptyClipboard() != qxui::kClipboardOk)
    qxui::MessageBox(qxui::kClipboardOpenFailedText, qxui::kMbOk | qxui::kMbIconError);
}

}  // namespace qx::picture
