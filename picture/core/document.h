// The picture document without windows: an ordered list of picture files (FileListItem) with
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
//
// The program's document, CDreampaintboxDoc (picture/ui/document.h), holds
// one (Core()) and adds what needs windows: its commands, the clipboard and
// the batch workers under the progress dialog; its shell
// (document_shell.h) keeps the title and draws the texts in the program's
// font.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "picture/core/codec/picture_load.h"
#include "picture/core/document_draw_palette.h"
#include "picture/core/document_files.h"
#include "picture/core/document_host.h"
#include "picture/core/document_item_list.h"
#include "picture/core/document_list_files.h"
#include "picture/core/document_marks.h"
#include "picture/core/document_navigation.h"
#include "picture/core/document_shell.h"
#include "picture/core/document_thumbnails.h"
#include "picture/core/document_undo.h"
#include "picture/core/list/page_captions.h"
#include "picture/core/list/page_layout.h"
#include "picture/core/list/slideshow_file.h"
#include "picture/core/settings.h"
#include "picture/core/store/raw_writer.h"
#include "picture/core/store/read_ahead.h"
#include "picture/core/store/undo_store.h"
#include "picture/core/util/pixels.h"
#include "picture/core/view/command_states.h"
#include "picture/core/view_frame.h"
#include "picture/core/window_memory.h"
#include "picture/core/zip_folders.h"
#include "platform/rect.h"
#include "platform/sync.h"

namespace qx::picture {

inline constexpr int32_t kItemCapacityStep = 1000;

inline constexpr const char* kApplyToSelectionText = "選択画像にも処理を適用しますか？";
inline constexpr const char* kUndoBeforeRecordText =
    "これ以前の変更情報は記録されていません\n\n画像をオリジナルに戻しますか？";
// Our own reports of raw-file faults (%s: the path).
inline constexpr const char* kRawWriteFailedText =
    "一時ファイルに書き込めませんでした。編集した画像はメモリに残してあります。\n\nパス: %s";
inline constexpr const char* kSpillReadFailedText = "一時ファイルから編集した画像を読み込めませんでした。\n\nパス: %s";
inline constexpr const char* kUndoReadFailedText = "変更情報を読み込めませんでした。\n\nパス: %s";
// A report text with the path in place of its %s.
std::string FormatReport(const char* text, const std::string& path);
// Room for a picture of width x height; false, with an empty record, when
// there is none.
bool AllocatePicture(PictureRecord* out, int32_t width, int32_t height);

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
  // A container whose pages were changed is read from this file of its own
  // format in the temporary folder until it is saved; empty when none.
  std::string containerFile;
};

// What the document takes from the application: the settings, the
// numbered files of the temporary folder and the title. The program's is
// the running CDreampaintboxApp (picture/ui/doc_window.cpp); tests give their
// own.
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
  // The next zip working folder's number (Zip<n> beside the spill files);
  // numbers are never given twice in a run.
  virtual int32_t NewZipNumber() { return zipNumber_++; }

 private:
  std::atomic<int32_t> zipNumber_{0};
};

// The thumbnail page's settings as the settings block has them (at least
// one picture a page).
ThumbPageSettings ThumbPageSettingsOf(const ConfigBlock& c);

class PictureDocument {
 public:
  // On a given environment, a host for its questions and messages and the
  // shell that keeps its title and draws its pictures with text (null: the
  // defaults of document_shell.h); all outlive the document and whatever it
  // posted. The second form owns its environment.
  PictureDocument(DocumentEnvironment* environment, DocumentHost* host, DocumentShell* shell = nullptr);
  PictureDocument(std::unique_ptr<DocumentEnvironment> environment, DocumentHost* host, DocumentShell* shell = nullptr);
  ~PictureDocument();
  PictureDocument(const PictureDocument&) = delete;
  PictureDocument& operator=(const PictureDocument&) = delete;

  // The view and frame; null returns to the null implementation. The
  // object hands itself over when it exists and null when it goes (the
  // framework ends the view and the frame before the document, whose
  // destructor no longer calls them).
  void SetViewFrame(DocumentViewFrame* viewFrame);
  DocumentViewFrame& ViewFrame() const { return *viewFrame_; }
  DocumentEnvironment& Environment() const { return *env_; }
  DocumentHost& Host() const { return *host_; }
  qx::Mutex& DocumentMutex() const { return docMutex_; }
  // What it remembers of its windows for the run (window_memory.h).
  WindowMemory& Windows() { return window_; }
  // The undo store: the items' histories on the raw-file store, whose
  // writer thread also keeps the spill files (document_undo.h).
  DocumentUndo& Undo() const { return *undo_; }
  // Its zip folders (zip_folders.h).
  ZipFolders& Zips() { return zips_; }
  // Its thumbnails: the cache and the thumbnail page (document_thumbnails.h).
  DocumentThumbnails& Thumbnails() { return thumbs_; }
  // Its marks (document_marks.h).
  DocumentMarks& Marks() { return marks_; }
  // Its folders and list files (document_list_files.h).
  DocumentListFiles& ListFiles() { return listFiles_; }
  // Its navigation: the command facts and the steps through the list
  // (document_navigation.h).
  DocumentNavigation& Navigation() { return navigation_; }
  // Its side of the draw palette (document_draw_palette.h).
  DocumentDrawPalette& DrawPalette() { return drawPalette_; }
  // Its picture list: items added, moved, removed (document_item_list.h).
  DocumentItemList& List() { return list_; }
  // Its picture files: the load probe, decoding and the saves
  // (document_files.h).
  DocumentFiles& Files() { return files_; }

  // ---- opening ----
  bool OnNewDocument();
  // A path that does not open for reading fails with a message; otherwise
  // (a folder too) the view gets the path to open. No picture is read here.
  bool OnOpenDocument(const std::string& path);

  // ---- the title and the selection's question ----
  // 1 when the user wants the step applied to the other selected items too.
  int32_t AskApplyToSelection();
  // The main window's caption for the list's state.
  void UpdateTitle();
  std::string MakeTitle() const;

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
  // Title and repaint; fit: the view sizes the frame to the picture. Only
  // on the interface thread; elsewhere nothing happens.
  void RefreshViews(int32_t fit);

  // ---- read-ahead ----
  // Hands the read-ahead thread item index's file (its spill file when it
  // has one); a negative index ends the thread.
  void PrefetchItem(int32_t index);
  ReadAhead* ReadAheadThread() const { return readAhead_.get(); }

  // ---- the current item and its pages (document_list.cpp) ----
  // A new name in the temporary folder (Tmp<n>, without extension).
  std::string NewTempFilePath();

  void GoToItem(int32_t index);
  void ShowCurrentItem(int32_t fit);

  // ---- faults ----
  // Reports a fault on the interface thread (posted from any other thread);
  // reports of writer faults are not repeated while one is still shown.
  void Report(const std::string& text);

  // ---- the status bar ----
  // Pane 1's icon for the selection: the current item selected, another
  // selected, or none.
  int32_t SelectionIcon() const;

  bool ValidIndex(int32_t index) const { return index >= 0 && index < itemCount; }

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
    // Shows or hides the draw palette's window.
    std::function<void(bool show)> showDrawPalette;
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

 protected:
  // Decodes or reads back the item's picture (no other item touched).
  void MakeResident(FileListItem& item);
  // Releases the item's picture; false when a dirty item could not be
  // spilled (it then stays resident).
  bool Release(FileListItem& item);
  bool PagePixels(FileListItem& item, int32_t page, PictureRecord* out);

  std::unique_ptr<DocumentEnvironment> ownEnvironment_;
  DocumentEnvironment* env_ = nullptr;
  DocumentHost* host_ = nullptr;
  DocumentShell plainShell_;
  DocumentShell* shell_ = &plainShell_;
  NullViewFrame nullViewFrame_;
  DocumentViewFrame* viewFrame_ = &nullViewFrame_;
  mutable qx::Mutex docMutex_;
  WindowMemory window_{*this};
  std::unique_ptr<DocumentUndo> undo_;
  ZipFolders zips_{*this};
  DocumentThumbnails thumbs_{*this};
  DocumentMarks marks_;
  DocumentListFiles listFiles_{*this};
  DocumentNavigation navigation_{*this};
  DocumentDrawPalette drawPalette_{*this};
  DocumentItemList list_{*this};
  DocumentFiles files_{*this};
  std::unique_ptr<ReadAhead> readAhead_;
  // The pixels of the plain picture released last, which the next spill
  // read of the same size fills instead of a new buffer (a fresh picture's
  // worth of page faults costs more than the read). LoadItem drops it once
  // its item is resident, so it never outlives the next load.
  PictureRecord spare_;

 private:
  friend class DocumentUndo;
  friend class ZipFolders;
  friend class DocumentThumbnails;
  friend class DocumentNavigation;
  friend class DocumentItemList;
  friend class DocumentFiles;
  void Construct();
  // The spread's picture and the empty list's, made by ShowCurrentItem.
  void RenderSpread();
  void RenderEmptyListPicture();
};

}  // namespace qx::picture
