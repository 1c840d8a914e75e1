/*
 * Keeps undo steps as numbered files, with just their sizes and numbers in the history. PushUndo
 * stores the new picture through StoreUndoImage, then deletes the redo files and, when the history
 * is full, the oldest step after the base; LoadUndoImage brings a step back by its entry.
 */
#include "picture/core/store/undo_store.h"

namespace qx::picture {

int32_t StoreUndoImage(UndoEntry* entry, const uint32_t* pixels, int32_t width, int32_t height, RawFileStore& store,
                       UndoFileNames& names, std::string* failedPath) {
  const int32_t n = names.NewUndoNumber();
  const std::string path = names.UndoFile(n);
  if (!store.WriteRawFile(path, pixels, width, height)) {
    if (failedPath) *failedPath = path;
    return 0;
  }
  entry->width = width;
  entry->height = height;
  entry->binNumber = n;
  return 1;
}

int32_t LoadUndoImage(const UndoEntry& entry, PictureRecord* buffer, RawFileStore& store, UndoFileNames& names) {
  // An empty slot has binNumber -1 and ends here.
  if (entry.binNumber < 0 || entry.width < 0 || entry.height < 0) return 0;
  const size_t bytes = static_cast<size_t>(entry.width) * static_cast<size_t>(entry.height) * 4;
  if (buffer->bytes && buffer->width == entry.width && buffer->height == entry.height)
    return store.ReadRawFile(names.UndoFile(entry.binNumber), buffer->bytes.get(), bytes);
  // A change of size reads into a fresh buffer and swaps it in only on success, so the record's
  // size and bytes stay in step.
  std::unique_ptr<uint8_t[]> fresh = NewPixelBuffer(bytes);
  if (!fresh || !store.ReadRawFile(names.UndoFile(entry.binNumber), fresh.get(), bytes)) return 0;
  buffer->bytes = std::move(fresh);
  buffer->width = entry.width;
  buffer->height = entry.height;
  return 1;
}

void DeleteUndoImage(const UndoEntry& entry, RawFileStore& store, UndoFileNames& names) {
  if (entry.binNumber >= 0) store.DeleteRawFile(names.UndoFile(entry.binNumber));
}

int32_t PushUndo(UndoHistory* h, int32_t undoLimit, int32_t noUndoSave, const uint32_t* pixels, int32_t width,
                 int32_t height, RawFileStore& store, UndoFileNames& names, std::string* failedPath) {
  if (failedPath) failedPath->clear();
  if (noUndoSave) return h->undoPos;
  // Two is the least that works: the base stays in slot 0, and slot 1 is the one given up.
  if (undoLimit < 2) undoLimit = 2;
  if (undoLimit > kUndoSlots) undoLimit = kUndoSlots;
  // The step is written first: a failed write leaves the history whole.
  UndoEntry fresh;
  if (!StoreUndoImage(&fresh, pixels, width, height, store, names, failedPath)) return h->undoPos;
  // These entries are not blanked; undoTop, set below, puts them out of use.
  for (int32_t i = h->undoPos; i < h->undoTop; ++i) DeleteUndoImage(h->undo[i], store, names);
  // With a limit of 4 and undoPos 4, the file of entry 1 goes, entries 2 and 3 move to 1 and 2,
  // the new step lands in 3 and undoPos is 4 again.
  if (h->undoPos >= undoLimit) {
    DeleteUndoImage(h->undo[1], store, names);
    for (int32_t i = 2; i < undoLimit; ++i) h->undo[i - 1] = h->undo[i];
    h->undoPos = undoLimit - 1;
    h->undoTruncated = 1;
  }
  h->undo[h->undoPos] = fresh;
  ++h->undoPos;
  h->undoTop = h->undoPos;
  return h->undoPos;
}

void ClearUndoHistory(UndoHistory* h, RawFileStore& store, UndoFileNames& names) {
  for (int32_t i = 0; i < h->undoTop && i < kUndoSlots; ++i) DeleteUndoImage(h->undo[i], store, names);
  *h = UndoHistory{};
}

}  // namespace qx::picture
