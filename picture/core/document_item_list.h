// The document's picture list: the item array's room, items added at the
// insertion point or the end, moved, removed with their files and all
// closed at once. The items themselves stay the document's (items,
// itemCount, currentItem) under its mutex, which every member here takes.
#pragma once

#include <cstdint>
#include <string>

namespace qx::picture {

class PictureDocument;

class DocumentItemList {
 public:
  explicit DocumentItemList(PictureDocument& doc) : doc_(doc) {}
  DocumentItemList(const DocumentItemList&) = delete;
  DocumentItemList& operator=(const DocumentItemList&) = delete;

  // Room for itemCount + n records, in steps of 1,000.
  void EnsureItemCapacity(int32_t n);
  // One item is being removed (the survivors are at the front): the array
  // shrinks to the step that holds itemCount - 1, and is freed with the last.
  void ShrinkItemArray();
  // Record from moves to position to (counted after its removal).
  void MoveItem(int32_t from, int32_t to);
  // Every item goes with its spill, undo and temporary files.
  void CloseAllItems();
  // Appends an item for path (no picture read); returns its index. The
  // item takes the document's zipContext.
  int32_t AppendItem(const std::string& path, int32_t temporary, int32_t zipIndex = -1);
  // Where new items go: 0 for an empty list, the end with appendOpened, else
  // right after the current item.
  int32_t InsertionPoint() const;
  // Room for n more items at the insertion point (append: at the end); the
  // count grows by n and the caller fills the n positions.
  int32_t OpenItemGap(int32_t n, int32_t append);
  // Fills a counted position with a new item for path (a shortcut resolved)
  // and makes it current; no load probe.
  int32_t SetItemFromPath(const std::string& path, int32_t position);
  // One file at the insertion point, probed; refused files leave again.
  int32_t AddFile(const std::string& path, int32_t temporary);
  // A temporary file at the end, probed; the current item stays.
  int32_t AppendTempFile(const std::string& path);
  // A temporary file of a capture at the insertion point, made current.
  int32_t InsertTempFile(const std::string& path);
  // Removes an item with its spill, zip working file, temporary file,
  // picture, thumbnail and undo files; the caller sets currentItem.
  void RemoveItem(int32_t index);

 private:
  PictureDocument& doc_;
};

}  // namespace qx::picture
