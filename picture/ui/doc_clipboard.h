// The document's clipboard: the region cut or copied to it, its picture
// pasted into the view's paste mode or opened as a new temporary item. A
// part the program's document holds (Clipboard()); it runs on the
// interface thread and takes the document's lock for every look at the
// items and the edit buffer.
#pragma once

#include "picture/core/codec/picture_load.h"
#include "ui/window.h"

namespace qx::picture {

class CDreampaintboxDoc;

class DocumentClipboard {
 public:
  explicit DocumentClipboard(CDreampaintboxDoc& doc) : doc_(doc) {}
  DocumentClipboard(const DocumentClipboard&) = delete;
  DocumentClipboard& operator=(const DocumentClipboard&) = delete;

  // The region (corners included) to the clipboard; cut: then filled with
  // the transparency background colour as an undo step.
  bool CopyRegion(const qxui::Rect& region, bool cut);
  // Paste (kPaste): in thumbnail view the items' paste (kThumbPaste); in
  // paste mode the paste is cancelled; otherwise the clipboard's picture
  // becomes the paste picture and the view's paste mode starts.
  void Paste();
  // The clipboard's picture read as a picture; false, after saying why,
  // when there is none.
  bool ReadPicture(PictureRecord* out);
  // The clipboard's picture as a new temporary item; false when none came.
  bool OpenPicture();
  // The picture drawn over the background colour, 24 bits
  // (kCopyToClipboard); false when there is none or the clipboard refused.
  bool CopyPicture();
  // The clipboard emptied (kClearClipboard).
  void Clear();

 private:
  CDreampaintboxDoc& doc_;
};

}  // namespace qx::picture
