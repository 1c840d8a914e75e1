// The document's undo store: the raw-file store (whose writer thread also
// keeps the spill files) and each item's undo history on it, with the undo
// and redo of the current item. Its own reports of raw-file faults go to
// the interface thread. The document's mutex guards the histories; the
// store keeps its own lock (taken after the document's, never before).
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "picture/core/codec/picture_load.h"
#include "picture/core/store/raw_writer.h"
#include "picture/core/store/undo_store.h"

namespace qx::picture {

class PictureDocument;

class DocumentUndo {
 public:
  // Of the document whose items and edit buffer it works on; the history's
  // length and lazy writing from its settings.
  explicit DocumentUndo(PictureDocument& doc);
  ~DocumentUndo();
  DocumentUndo(const DocumentUndo&) = delete;
  DocumentUndo& operator=(const DocumentUndo&) = delete;

  // The given pixels become item index's next undo step; the new undoPos.
  int32_t PushUndo(int32_t index, const uint32_t* pixels, int32_t width, int32_t height);
  int32_t StoreUndoImage(UndoEntry* entry, const uint32_t* pixels, int32_t width, int32_t height);
  int32_t LoadUndoImage(const UndoEntry& entry, PictureRecord* buffer);
  void DeleteUndoImage(const UndoEntry& entry);
  int32_t WriteRawFile(const std::string& path, const uint32_t* pixels, int32_t width, int32_t height);
  int32_t ReadRawFile(const std::string& path, void* destination, size_t byteCount);
  int32_t DeleteRawFile(const std::string& path);
  // Undo and redo of the current item: 1 when the edit buffer changed; 0
  // when there was nothing to do, the user declined, or the step could not
  // be read (then nothing changed and the fault is reported).
  int32_t UndoCurrentItem();
  int32_t RedoCurrentItem();
  bool CanUndo() const;
  bool CanRedo() const;
  // Reports of faults, on the interface thread (posted from any other
  // thread): an undo step that cannot be read, and a raw file that cannot
  // be written (not repeated while one is still shown).
  void ReportUndoReadFailure(const UndoEntry& entry);
  void ReportWriteFailure(const std::string& path);

  // The raw-file store (test hooks and benchmarks).
  RawFileStore& RawStore() { return *rawStore_; }
  // Every queued write and delete is carried out and the writer ends.
  void EndWriter() { rawStore_.reset(); }

  int32_t undoLimit = 0;   // maxUndo + 2 at construction
  int32_t lazyWrites = 0;  // lazyWrite at construction

 private:
  PictureDocument& doc_;
  std::unique_ptr<RawFileStore> rawStore_;
  std::shared_ptr<std::atomic<bool>> writeReportShown_;
};

}  // namespace qx::picture
