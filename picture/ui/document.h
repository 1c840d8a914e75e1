// The picture document: an ordered list of picture files (FileListItem) with
// one current item, the edit buffer the view draws, each item's undo history
// on disk, and the document's threads (the raw-file writer when lazy writes
// are on, and the read-ahead thread).
//
// Only one item is resident at a time: making one resident releases the
// others, and an edited one is first written raw to its spill file
// Tmp<n>.tmp, from which it comes back exactly.
//
// Locking: one recursive document mutex (DocumentMutex) guards the item
// array, residency, the spill and undo state and the edit buffer. Every
// member below that touches them takes it, so the interface thread, the
// batch workers and the view's render thread (PeekPagePixels) may call
// them; a caller that reads items directly, or needs several calls to see
// one state, holds it itself. The writer and the read-ahead thread keep
// their own locks (taken after the document's, never before) and never
// touch the document.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "picture/core/codec/picture_load.h"
#include "picture/core/document_host.h"
#include "picture/core/list/folder_scan.h"
#include "picture/core/list/page_layout.h"
#include "picture/core/list/slideshow_file.h"
#include "picture/core/settings.h"
#include "picture/core/store/raw_writer.h"
#include "picture/core/store/read_ahead.h"
#include "picture/core/store/undo_store.h"
#include "picture/core/util/pixels.h"
#include "picture/core/view/command_states.h"
#include "picture/ui/view_frame.h"
#include "platform/sync.h"
#include "ui/canvas.h"
#include "ui/frame.h"

// The program's progress dialog (common/progress_dlg.h).
class CDlgProgress1;

namespace qx::picture {

inline constexpr int32_t kItemCapacityStep = 1000;
inline constexpr int32_t kThumbCacheSlots = 1000;
inline constexpr int32_t kThumbSlotSide = 256;
inline constexpr int32_t kMaxMarks = 1000;

// To the view from a batch worker at its end (the view calls FinishBatch).
inline constexpr uint32_t kWmBatchEnd = qxui::kWmApp + 23;

inline constexpr const char* kApplyToSelectionText = "選択画像にも処理を適用しますか？";
inline constexpr const char* kUndoBeforeRecordText =
    "これ以前の変更情報は記録されていません\n\n画像をオリジナルに戻しますか？";
// Our own reports of raw-file faults (%s: the path).
inline constexpr const char* kRawWriteFailedText =
    "一時ファイルに書き込めませんでした。編集した画像はメモリに残してあります。\n\nパス: %s";
inline constexpr const char* kSpillReadFailedText = "一時ファイルから編集した画像を読み込めませんでした。\n\nパス: %s";
inline constexpr const char* kUndoReadFailedText = "変更情報を読み込めませんでした。\n\nパス: %s";

// One thumbnail of the cache: up to 256 x 256 pixels.
struct ThumbSlot {
  int32_t width = 0;
  int32_t height = 0;
  std::unique_ptr<uint32_t[]> pixels;  // kThumbSlotSide^2 pixels once used
};

// One file of the list. Entries are moved, never copied.
struct FileListItem : UndoHistory {
  std::string path;        // full path (a temporary item's lies in the temporary folder)
  std::string zipContext;  // the zip file the file was taken from; empty when none
  // The resident picture's kind: kImageFormatGIF with pageCount > 1 a GIF
  // codec, kImageFormatIcon an icon file, kImageFormatUndefined an animated
  // cursor, any other a plain picture.
  Guid formatGuid = kImageFormatUndefined;
  int32_t loaded = 0;
  int32_t modified = 0;
  int32_t dirty = 0;
  int32_t loadError = 0;
  int32_t temporary = 0;
  int32_t spillNumber = -1;  // Tmp<n>.tmp; -1 none
  int32_t zipIndex = -1;     // zip working folder; -1 none
  int32_t pageCount = 1;
  int32_t currentPage = 0;
  ThumbSlot* thumbnail = nullptr;  // a slot of the document's cache
  std::unique_ptr<LoadedPicture> picture;
  std::unique_ptr<SlideEffectStep> slideStep;
  int32_t spillWidth = 0;
  int32_t spillHeight = 0;
};

// What the document takes from the application: the settings, the
// numbered files of the temporary folder and the title. The program's is
// the running CDreampaintboxApp; tests give their own.
class DocumentEnvironment : public UndoFileNames {
 public:
  virtual ConfigBlock& Config() = 0;
  // The second settings block; null when the environment has none.
  virtual ConfigBlock1* Config1() { return nullptr; }
  // The next temporary-file number and the spill file of a number
  // (Tmp<n>.tmp).
  virtual int32_t NewTempNumber() = 0;
  virtual std::string SpillFile(int32_t n) const = 0;
  virtual std::string AppTitle() const = 0;
};

// An object a module of the program keeps with each document.
class DocumentExtension {
 public:
  virtual ~DocumentExtension() = default;
};

class CDreampaintboxDoc : public qxui::Document {
 public:
  // On the running application (the document template's form).
  CDreampaintboxDoc();
  // On a given environment, and a host for its questions and messages
  // (null: the program's message boxes); both outlive the document and
  // whatever it posted.
  explicit CDreampaintboxDoc(DocumentEnvironment* environment, DocumentHost* host = nullptr);
  ~CDreampaintboxDoc() override;

  // The view and frame; null returns to the null implementation. The
  // object hands itself over when it exists and null when it goes (the
  // framework ends the view and the frame before the document, whose
  // destructor no longer calls them).
  void SetViewFrame(DocumentViewFrame* viewFrame);
  DocumentViewFrame& ViewFrame() const { return *viewFrame_; }
  DocumentEnvironment& Environment() const { return *env_; }
  DocumentHost& Host() const { return *host_; }
  qx::Mutex& DocumentMutex() const { return docMutex_; }

  // ---- opening ----
  bool OnNewDocument() override;
  // A path that does not open for reading fails with a message; otherwise
  // (a folder too) the view gets the path to open. No picture is read here.
  bool OnOpenDocument(const std::string& path) override;

  // ---- the list ----
  // Room for itemCount + n records, in steps of 1,000.
  void EnsureItemCapacity(int32_t n);
  // One item is being removed (the survivors are at the front): the array
  // shrinks to the step that holds itemCount - 1, and is freed with the last.
  void ShrinkItemArray();
  // Record from moves to position to (counted after its removal).
  void MoveItem(int32_t from, int32_t to);
  // Every item goes with its spill, undo and temporary files.
  void CloseAllItems();
  // 1 when the user wants the step applied to the other selected items too.
  int32_t AskApplyToSelection();
  // The main window's caption for the list's state.
  void UpdateTitle();
  std::string MakeTitle() const;
  // The frame closes: the window placement into the settings.
  void SaveWindowPlacement();
  // Appends an item for path (no picture read); returns its index. The
  // item takes the document's zipContext.
  int32_t AppendItem(const std::string& path, int32_t temporary, int32_t zipIndex = -1);

  // ---- residency ----
  // Makes the item resident (releasing the others, spilling an edited one);
  // 1, or 0 for an index outside the list.
  int32_t LoadItem(int32_t index);
  // Releases the item's picture, spilling it first when dirty; a failed
  // spill keeps it resident and dirty.
  void UnloadItem(int32_t index);
  // New pixels of one page, making the item resident. False with an empty
  // record (null, 0 x 0) for an index outside the list or a page outside
  // the picture.
  bool GetPagePixels(int32_t index, int32_t page, PictureRecord* out);
  // The same without changing which item is resident.
  bool PeekPagePixels(int32_t index, int32_t page, PictureRecord* out);
  // The edit buffer becomes the current item's picture (modified, dirty).
  void CommitCurrentImage();
  // The current item's page: the edit buffer shows it.
  void SetCurrentPage(int32_t page);
  int32_t CurrentPageCount() const;
  // The given pixels become item index's next undo step; the new undoPos.
  int32_t PushUndo(int32_t index, const uint32_t* pixels, int32_t width, int32_t height);
  // Title and repaint; fit: the view sizes the frame to the picture. Only
  // on the interface thread; elsewhere nothing happens.
  void RefreshViews(int32_t fit);
  // Frees the item's thumbnail slot.
  void DropThumbnail(int32_t index);

  // ---- undo ----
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

  // ---- loading and saving ----
  int32_t IsLoadableFile(const std::string& path) const;
  // Decodes item index's file into its picture; always 1.
  int32_t LoadItemImage(int32_t index);
  // source: the file the pixels were read from, whose Exif block, colour
  // profile and further TIFF pages the save keeps (empty: none).
  int32_t SaveImageFile(const std::string& path, const Guid& format, const uint32_t* pixels, int32_t width,
                        int32_t height, const std::string& source = {}) const;
  // The edit buffer, keeping what the current item's file holds besides it.
  int32_t SaveCurrentImage(const std::string& path, const Guid& format);
  // The edit buffer drawn over the transparency background colour.
  bool RenderCurrentToBitmap(qxui::Canvas* bitmap);

  // ---- read-ahead ----
  // Hands the read-ahead thread item index's file (its spill file when it
  // has one); a negative index ends the thread.
  void PrefetchItem(int32_t index);
  ReadAhead* ReadAheadThread() const { return readAhead_.get(); }

  // ---- the list's files, pages and thumbnails (document_list.cpp) ----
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
  // A folder: its QXList.txt when it has one, else a scan (folderDepth
  // deep, probed, sorted by sortOrder).
  int32_t OpenFolder(const std::string& folder);
  int32_t ScanFolder(const std::string& folder);
  int32_t AddScannedFiles();
  // A ".qxl" list at the insertion point; the item count.
  int32_t ReadListFile(const std::string& path);
  // The override and mask lines of an item that has its own step.
  void WriteListEntryOverride(std::string* out, int32_t index) const;
  // The ".qxl" text of the list: items that are temporary or live in a zip
  // working folder are left out.
  std::string FormatItemList() const;
  // Rewrites the list of zip working folder n without the entry name.
  int32_t RemoveListEntry(int32_t zipNumber, const std::string& name);
  // The working folder of zip folder n (Zip<n> beside the spill files).
  std::string ZipFolder(int32_t n) const;

  void GoToItem(int32_t index);
  void ShowCurrentItem(int32_t fit);
  void RenderSpread();
  int32_t RenderThumbnailPage(int32_t force);
  void RenderThumbnailCaptions();
  void RenderEmptyListPicture();
  int32_t ThumbnailHitTest(int32_t x, int32_t y);
  // The layout of the thumbnail page shown (page clamped, the view's level).
  ThumbPageLayout ThumbnailLayout();
  void RequestThumbnail(int32_t index);
  // 1 when the item got a thumbnail.
  int32_t MakeThumbnail(int32_t index);
  void SetThumbnailSize(int32_t size);
  void NotifyPageMoveBar(int32_t show, int32_t count, int32_t index);
  void SetPageMoveUpdates(int32_t flag);
  // The idle step: at most one missing thumbnail of the current item's page.
  void MakeNextThumbnail();

  // ---- commands (doc_commands.cpp) ----
  // The facts the command states are read from.
  CommandFacts Facts() const;
  bool CanGoNext() const;
  bool CanGoPrevious() const;
  // One step back or forward in the current view mode; nothing when the
  // step is not possible.
  void GoBack();
  void GoForward();

  // With Shift held and Ctrl not, the slot dialog binds the command to an
  // extended tool bar button and 1 is returned: the command does not run
  // (also when the dialog is cancelled). Otherwise 0 (doc_ext_bar.cpp).
  int32_t AssignCommandToExtBar(int id);

  // ---- full screen, simple view and bars (doc_view_modes.cpp) ----
  // The five bars as the settings have them.
  BarsShown BarsOfSettings() const;
  // The bars given (those shown before) are marked shown again.
  void RestoreBarSettings(const BarsShown& bars);
  // Simple view ends: its rectangle and maximised state into the settings,
  // the normal frame and its bars back.
  void LeaveSimpleView();

  // ---- marks and selection (doc_marks.cpp) ----
  // Pane 1's icon for the selection: the current item selected, another
  // selected, or none.
  int32_t SelectionIcon() const;
  // The thumbnail page's captions drawn again for changed sets, and the views
  // refreshed.
  void RedrawSelectionCaptions();
  // 1 when the view's input goes to the draw palette.
  int32_t CanUseDrawPalette() const;
  // Marks: list positions in the order they were marked (duplicates kept).
  void AddMark(int32_t index);
  void RemoveMarksOf(int32_t index);
  // ---- thumbnail toggle and draw palette (doc_view_toggles.cpp) ----
  // Thumbnail view on or off (command 33008): entering starts at level 0 on
  // the current item's page with the cursor on its cell.
  void ToggleThumbnailView();
  // The view's cursor for the draw palette's current tool.
  void SetDrawCursor();
  // The palette is hidden and closed; the status text follows.
  void HideDrawPalette();

  // ---- File and Edit commands (doc_file_commands.cpp, doc_edit_commands.cpp) ----
  // The current item after files were added to a list of oldCount items
  // whose current item was oldCurrent.
  void ShowAfterAdding(int32_t oldCount, int32_t oldCurrent);
  // A new name in the temporary folder, without an extension.
  std::string NewTempFilePath();
  // Save in place and save as of the current item: true when written.
  bool SaveCurrentInPlace();
  bool SaveCurrentAs(const std::string& path, const Guid& format);
  // The clipboard's picture as a new temporary item; false when none came.
  bool OpenClipboardPicture();
  // The current picture as a PNG temporary file and count - 1 copies of it,
  // each a temporary item right after the current one, which stays current
  // (the duplicates command once its count dialog asks); false on a failure,
  // which is reported.
  bool DuplicateCurrentItem(int32_t count);
  // The region (corners included) to the clipboard; cut: then filled with
  // the transparency background colour as an undo step.
  bool CopyRegion(const qxui::Rect& region, bool cut);

  // ---- batch workers (doc_workers.cpp) ----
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
  // Runs body on a worker under the modal progress dialog with the text;
  // returns when the dialog closed and the worker ended.
  void RunBatch(const std::string& text, const std::function<void(CDlgProgress1&)>& body);
  // The view's end of a batch: the current item shown again, the dialog closed.
  void FinishBatch();
  void SaveToOtherFileThread(const SaveToOtherFileJob& job, CDlgProgress1& progress);
  void ComposePicturesThread(const ComposeJob& job, CDlgProgress1& progress);
  void ExpandPagesThread(CDlgProgress1& progress);
  void SaveAllThread(CDlgProgress1& progress);
  // The commands' starts: the dialog's text and the worker (the selection
  // and the copy set as the view has them when none are given).
  void SaveToOtherFiles(SaveToOtherFileJob job);
  void ComposePictures(ComposeJob job);

  // ---- modules the core does not link ----
  // A module of the program (the editing commands) adds itself once at
  // start, before the first document: every document then runs it after
  // registering its own commands. It registers its commands (a command
  // registered again replaces the core's handler) with RegisterCommand and
  // hands the document its object for the document (Adopt), which the
  // document owns and ends before anything of its own.
  using Extension = void (*)(CDreampaintboxDoc& doc);
  static void AddExtension(Extension extension);
  void RegisterCommand(int id, std::function<void()> handler) { AddCommand(id, std::move(handler)); }
  void Adopt(std::unique_ptr<DocumentExtension> extension);
  // The adopted object of type T; null when none.
  template <class T>
  T* FindExtension() const {
    for (const auto& e : extensions_)
      if (T* t = dynamic_cast<T*>(e.get())) return t;
    return nullptr;
  }
  bool ValidIndex(int32_t index) const { return index >= 0 && index < itemCount; }
  // Reports of faults, on the interface thread (posted from any other
  // thread): an undo step that cannot be read, and a raw file that cannot
  // be written (not repeated while one is still shown).
  void ReportUndoReadFailure(const UndoEntry& entry);
  void ReportWriteFailure(const std::string& path);

  // The raw-file store (test hooks and benchmarks).
  RawFileStore& RawStore() { return *rawStore_; }

  // The editing tools the view's input modes end in: cropping to a dragged
  // region, making a picked colour transparent, placing the paste picture
  // and the draw palette's strokes (phase 0 press, 1 move, 2 release;
  // button 0 left, 1 right). They are connected by the tools themselves;
  // while one is not, no command arms its mode and the view's mode ends
  // without touching the picture.
  struct ToolHandlers {
    std::function<void(int32_t x, int32_t y, int32_t width, int32_t height)> trimToRect;
    std::function<void(uint32_t pixel)> makeColorTransparent;
    std::function<void(int32_t x, int32_t y)> pasteClipAt;
    std::function<bool()> canUseDrawPalette;
    std::function<void(int32_t phase, int32_t button, int32_t x, int32_t y)> drawPaletteMouse;
    // The draw palette's current tool (0 free drawing ... 6 colour pick).
    std::function<int32_t()> drawPaletteTool;
  } tools;

  // ---- 3. the file list ----
  int32_t itemCapacity = 0;
  int32_t itemCount = 0;
  std::unique_ptr<FileListItem[]> items;
  int32_t currentItem = 0;

  // ---- 4. the edit buffer, its backup and the floating paste picture ----
  PictureRecord edit;  // editPixels, editWidth, editHeight
  PictureRecord backup;
  PictureRecord paste;

  // ---- the scan of OpenFolder ----
  std::vector<ScanRecord> scanRecords;

  // ---- 5. thumbnail state ----
  int32_t thumbPage = 0;
  int32_t thumbColumns = 0;
  int32_t thumbRows = 0;
  int32_t thumbCacheNext = 0;
  int32_t pageMoveUpdates = 0;
  std::unique_ptr<ThumbSlot[]> thumbCache;  // kThumbCacheSlots

  // ---- 6. bars and window before full screen and simple view ----
  BarsShown fullScreenBars;
  BarsShown simpleViewBars;
  qxui::Rect normalRect;
  int32_t normalMaximized = 0;
  qxui::Rect fullScreenRect;        // the frame before full screen
  int32_t fullScreenZoomMode = -1;  // the zoom mode before full screen; -1 none
  // What the ratio and size dialogs last took.
  double ratioInput = 100.0;
  int32_t sizeInputWidthGiven = 1, sizeInputHeightGiven = 1, sizeInputWidth = 640, sizeInputHeight = 480;

  // ---- marks ----
  std::array<int32_t, kMaxMarks> marks{};
  int32_t markCount = 0;

  // ---- 8, 9 ----
  CDlgProgress1* batchProgress = nullptr;
  std::string zipContext;

  // ---- 10. raw-file writer ----
  int32_t undoLimit = 0;   // maxUndo + 2 at construction
  int32_t lazyWrites = 0;  // lazyWrite at construction

  // ---- 14 ----
  qxui::Canvas bitmap;

 private:
  void Construct();
  void RegisterCommands();
  void RegisterMarkCommands();
  void RegisterViewModeCommands();
  void RegisterFileCommands();
  void RegisterEditCommands();
  void RegisterBatchCommands();
  // The modules added with AddExtension (doc_extensions.cpp).
  void RunExtensions();
  // Registers a command with its row of the state table.
  void AddCommand(int id, std::function<void()> handler);
  void FirstOrLast(bool last);
  // Decodes or reads back the item's picture (no other item touched).
  void MakeResident(FileListItem& item);
  // Releases the item's picture; false when a dirty item could not be
  // spilled (it then stays resident).
  bool Release(FileListItem& item);
  bool PagePixels(FileListItem& item, int32_t page, PictureRecord* out);
  // Reports a fault on the interface thread (posted from any other thread);
  // reports of writer faults are not repeated while one is still shown.
  void Report(const std::string& text);
  // A step of undo or redo read into the edit buffer and committed.
  bool TakeUndoStep(FileListItem& item, const UndoEntry& entry, PictureRecord* into);

  std::vector<std::unique_ptr<DocumentExtension>> extensions_;
  std::unique_ptr<DocumentEnvironment> ownEnvironment_;
  DocumentEnvironment* env_ = nullptr;
  DocumentHost* host_ = nullptr;
  NullViewFrame nullViewFrame_;
  DocumentViewFrame* viewFrame_ = &nullViewFrame_;
  mutable qx::Mutex docMutex_;
  std::unique_ptr<RawFileStore> rawStore_;
  std::unique_ptr<ReadAhead> readAhead_;
  std::shared_ptr<std::atomic<bool>> writeReportShown_;
  // The pixels of the plain picture released last, which the next spill
  // read of the same size fills instead of a new buffer (a fresh picture's
  // worth of page faults costs more than the read). LoadItem drops it once
  // its item is resident, so it never outlives the next load.
  PictureRecord spare_;
};

}  // namespace qx::picture
