/*
 * Moves the current item back and forth through its history, whose pixels are stored as raw files.
 * undoPos is the place of the current state and undoTop the number of stored steps; when they are
 * equal, the current state exists in the edit buffer alone. Undo then stores that state first, and
 * redo deletes this copy again on reaching it. Both read the wanted step before changing anything,
 * swap the edit buffer under the document's mutex and commit the image after releasing it.
 */
#include "picture/core/document_undo.h"

#include <algorithm>
#include <utility>

#include "picture/core/document.h"

namespace qx::picture {
namespace {

// A raw-file write fault, from any thread: not repeated while the report
// of one is still shown.
void ReportOnce(DocumentHost* host, const std::shared_ptr<std::atomic<bool>>& shown, const std::string& path) {
  // Testing and setting in one atomic step lets one thread through when two fail at the same
  // moment.
  if (shown->exchange(true)) return;
  const std::string text = FormatReport(kRawWriteFailedText, path);
  // The posted work owns the text and a share of the flag, so it can run after DocumentUndo is
  // gone; the host has to be alive still.
  host->PostToUi([host, shown, text] {
    // The flag is cleared after ShowError returns; faults arriving before that are dropped.
    host->ShowError(text);
    shown->store(false);
  });
}

}  // namespace

DocumentUndo::DocumentUndo(PictureDocument& doc) : doc_(doc) {
  const ConfigBlock& c = doc_.Environment().Config();
  // The result lies between 3 and kUndoSlots: a setting of 0 gives 3, a setting of 10 gives 12.
  undoLimit = std::clamp(c.maxUndo, 1, kUndoSlots - 2) + 2;
  lazyWrites = c.lazyWrite ? 1 : 0;
  writeReportShown_ = std::make_shared<std::atomic<bool>>(false);
  rawStore_ = std::make_unique<RawFileStore>(lazyWrites != 0);
  // Writer faults arrive on the writer thread; the report goes to the
  // interface thread and needs nothing of the document.
  std::shared_ptr<std::atomic<bool>> shown = writeReportShown_;
  DocumentHost* host = &doc_.Host();
  rawStore_->SetFailureCallback([shown, host](const std::string& path) { ReportOnce(host, shown, path); });
}

DocumentUndo::~DocumentUndo() = default;

int32_t DocumentUndo::PushUndo(int32_t index, const uint32_t* pixels, int32_t width, int32_t height) {
  qx::MutexLock lock(doc_.DocumentMutex());
  if (!doc_.ValidIndex(index)) return 0;
  std::string failed;
  // The leading colons reach the free function; the plain name would find this member.
  const int32_t pos = ::qx::picture::PushUndo(&doc_.items[index], undoLimit, doc_.Environment().Config().noUndoSave,
                                              pixels, width, height, *rawStore_, doc_.Environment(), &failed);
  // This just posts the report, so nobody waits for the user while the mutex is held.
  if (!failed.empty()) ReportWriteFailure(failed);
  return pos;
}

// Takes no document lock itself: a caller whose entry belongs to an item's history must hold it.
int32_t DocumentUndo::StoreUndoImage(UndoEntry* entry, const uint32_t* pixels, int32_t width, int32_t height) {
  return ::qx::picture::StoreUndoImage(entry, pixels, width, height, *rawStore_, doc_.Environment());
}

int32_t DocumentUndo::LoadUndoImage(const UndoEntry& entry, PictureRecord* buffer) {
  return ::qx::picture::LoadUndoImage(entry, buffer, *rawStore_, doc_.Environment());
}

void DocumentUndo::DeleteUndoImage(const UndoEntry& entry) {
  ::qx::picture::DeleteUndoImage(entry, *rawStore_, doc_.Environment());
}

int32_t DocumentUndo::WriteRawFile(const std::string& path, const uint32_t* pixels, int32_t width, int32_t height) {
  return rawStore_->WriteRawFile(path, pixels, width, height);
}

int32_t DocumentUndo::ReadRawFile(const std::string& path, void* destination, size_t byteCount) {
  return rawStore_->ReadRawFile(path, destination, byteCount);
}

int32_t DocumentUndo::DeleteRawFile(const std::string& path) {
  return rawStore_->DeleteRawFile(path);
}

bool DocumentUndo::CanUndo() const {
  qx::MutexLock lock(doc_.DocumentMutex());
  return doc_.ValidIndex(doc_.currentItem) && doc_.items[doc_.currentItem].undoPos > 0;
}

bool DocumentUndo::CanRedo() const {
  qx::MutexLock lock(doc_.DocumentMutex());
  const int32_t current = doc_.currentItem;
  // With undoTop 4, redo is possible at undoPos 2 but not at 3.
  return doc_.ValidIndex(current) && doc_.items[current].undoPos + 1 < doc_.items[current].undoTop;
}

int32_t DocumentUndo::UndoCurrentItem() {
  PictureDocument& d = doc_;
  bool ask = false;
  {
    qx::MutexLock lock(d.DocumentMutex());
    if (!d.ValidIndex(d.currentItem) || d.items[d.currentItem].undoPos <= 0) return 0;
    // True when this undo would reach the oldest step kept and earlier ones were already cut off.
    ask = d.items[d.currentItem].undoPos == 1 && d.items[d.currentItem].undoTruncated;
  }
  // The question is asked without the lock: nothing else changes the list
  // while the interface thread runs a command.
  if (ask && !d.Host().AskYesNo(kUndoBeforeRecordText)) return 0;
  {
    qx::MutexLock lock(d.DocumentMutex());
    // Checked afresh, because the lock was free while the question was shown.
    if (!d.ValidIndex(d.currentItem)) return 0;
    FileListItem& item = d.items[d.currentItem];
    if (item.undoPos <= 0) return 0;
    // The step is read first: when it cannot be, nothing has changed.
    const UndoEntry target = item.undo[item.undoPos - 1];
    // A separate buffer, since the edit buffer still holds the current state that may have to be
    // stored below.
    PictureRecord pixels;
    if (!LoadUndoImage(target, &pixels)) {
      ReportUndoReadFailure(target);
      return 0;
    }
    // From undoPos 3 and undoTop 3, the push makes both 4 and the two decrements leave undoPos at
    // 2, so step 3 is there for redo. The push passes 0 where PushUndo passes the noUndoSave
    // setting.
    if (item.undoTop == item.undoPos) {
      // The current state becomes the last redo step.
      std::string failed;
      ::qx::picture::PushUndo(&item, undoLimit, 0, d.edit.pixels(), d.edit.width, d.edit.height, *rawStore_,
                              d.Environment(), &failed);
      // Going on would overwrite the edit buffer, the one place where the current state still
      // exists.
      if (!failed.empty()) {
        ReportWriteFailure(failed);
        return 0;
      }
      // Takes back the push's own advance; the decrement after it is the undo step.
      --item.undoPos;
    }
    --item.undoPos;
    // The user agreed, so the question is not repeated for this cut.
    if (ask) item.undoTruncated = 0;
    d.edit = std::move(pixels);
  }
  d.CommitCurrentImage();
  return 1;
}

int32_t DocumentUndo::RedoCurrentItem() {
  PictureDocument& d = doc_;
  {
    qx::MutexLock lock(d.DocumentMutex());
    if (!d.ValidIndex(d.currentItem)) return 0;
    FileListItem& item = d.items[d.currentItem];
    if (item.undoPos + 1 >= item.undoTop) return 0;
    const UndoEntry target = item.undo[item.undoPos + 1];
    PictureRecord pixels;
    if (!LoadUndoImage(target, &pixels)) {
      ReportUndoReadFailure(target);
      return 0;
    }
    ++item.undoPos;
    // Back at the newest state: from undoPos 2 and undoTop 4, both end at 3, as they were before
    // the undo.
    if (item.undoTop == item.undoPos + 1) {
      // The state undo saved lives in the edit buffer again.
      DeleteUndoImage(item.undo[item.undoPos]);
      item.undo[item.undoPos] = UndoEntry{};
      --item.undoTop;
    }
    d.edit = std::move(pixels);
  }
  d.CommitCurrentImage();
  return 1;
}

void DocumentUndo::ReportWriteFailure(const std::string& path) {
  ReportOnce(&doc_.Host(), writeReportShown_, path);
}

void DocumentUndo::ReportUndoReadFailure(const UndoEntry& entry) {
  doc_.Report(FormatReport(kUndoReadFailedText, doc_.Environment().UndoFile(entry.binNumber)));
}

}  // namespace qx::picture
