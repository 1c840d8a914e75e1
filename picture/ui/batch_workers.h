// The picture program's batch workers: saving the selection to other files,
// composing copied pictures onto others, expanding an item's pages into
// temporary pictures, saving every modified item and writing a new zip
// folder. Each runs on a worker thread under the modal progress dialog,
// which keeps the interface from changing the list meanwhile; the worker
// takes the document's lock for every look at the list and never touches a
// window. Its end goes to the view (kWmBatchEnd), which calls FinishBatch on
// the interface thread. A part the program's document holds (Batches()).
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "picture/core/util/image_encoders.h"
#include "ui/window.h"

// The program's progress dialog (common/ui/progress_dlg.h).
class CDlgProgress1;

namespace qx::picture {

class CDreampaintboxDoc;

// What a failed save reports (the batches, the file commands, the editing
// tools).
inline constexpr const char* kSaveFailedText = "保存処理に失敗しました";
inline constexpr const char* kZipSubFolderText = "Zip形式フォルダーのルート以外への書き込みは行いません";

// To the view from a batch worker at its end (the view calls FinishBatch).
inline constexpr uint32_t kWmBatchEnd = qxui::kWmApp + 23;

// Saving the selection to other files (the multi-save dialog's choices).
struct SaveToOtherFileJob {
  Guid format = kImageFormatUndefined;  // kImageFormatUndefined: each file keeps its own
  std::string extension;                // without the dot
  int32_t numbered = 0;
  int32_t digits = 1;
  int32_t startNumber = 0;
  std::string folder;
  std::string baseName;
  int32_t writeList = 0;
  std::vector<int32_t> selection;  // the items in the order they were selected
};

// Composing the copy set onto the items from the hover cell on.
struct ComposeJob {
  int32_t xOffset = 0;
  int32_t yOffset = 0;
  int32_t firstTarget = -1;      // the hover cell
  std::vector<int32_t> sources;  // the copy set
};

class BatchWorkers {
 public:
  explicit BatchWorkers(CDreampaintboxDoc& doc) : doc_(doc) {}
  BatchWorkers(const BatchWorkers&) = delete;
  BatchWorkers& operator=(const BatchWorkers&) = delete;

  // Runs body on a worker under the modal progress dialog with the text;
  // returns when the dialog closed and the worker ended (a close of the
  // program meanwhile stops it and waits: RunUnderProgress).
  void RunBatch(const std::string& text, const std::function<void(CDlgProgress1&)>& body);
  // The view's end of a batch: the current item shown again, the dialog closed.
  void FinishBatch();
  void SaveToOtherFileThread(const SaveToOtherFileJob& job, CDlgProgress1& progress);
  void ComposePicturesThread(const ComposeJob& job, CDlgProgress1& progress);
  void ExpandPagesThread(CDlgProgress1& progress);
  void SaveAllThread(CDlgProgress1& progress);
  // Command kCreateZipFolder's worker: the new zip folder at zipDestination.
  void BuildZipFolderThread(CDlgProgress1& progress);
  std::string zipDestination;
  // The commands' starts: the dialog's text and the worker (the selection
  // and the copy set as the view has them when none are given).
  void SaveToOtherFiles(SaveToOtherFileJob job);
  void ComposePictures(ComposeJob job);
  // The batch's progress dialog once its worker has ended, until the view
  // closes it (FinishBatch).
  CDlgProgress1* batchProgress = nullptr;

 private:
  CDreampaintboxDoc& doc_;
};

}  // namespace qx::picture
