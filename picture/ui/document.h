// The picture program's document: the window-free document (an ordered list
// of picture files with one current item, the edit buffer the view draws,
// each item's undo history and the document's threads;
// picture/core/document.h) as the framework's document of the program, with
// what needs windows: the commands and their states, the extended tool bar's
// assignments, the clipboard, the batch workers under the progress dialog
// (BatchWorkers, a part it holds), the capture tools (CaptureTools, another),
// the slide show's music, the window modes and the texts drawn on the view's
// pages in the program's font. Its locking is the core's: one recursive document mutex
// (DocumentMutex) guards the items and the edit buffer.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "picture/core/document.h"
#include "picture/core/view/command_states.h"
#include "picture/ui/batch_workers.h"
#include "picture/ui/capture_tools.h"
#include "ui/canvas.h"
#include "ui/dialog.h"
#include "ui/frame.h"

namespace qx::picture {

class BackgroundMusic;

// An object a module of the program keeps with each document.
class DocumentExtension {
 public:
  virtual ~DocumentExtension() = default;
};

class CDreampaintboxDoc : public qxui::Document, public PictureDocument {
  friend class BatchWorkers;

 public:
  // On the running application (the document template's form).
  CDreampaintboxDoc();
  // On a given environment, and a host for its questions and messages
  // (null: the program's message boxes); both outlive the document and
  // whatever it posted.
  explicit CDreampaintboxDoc(DocumentEnvironment* environment, DocumentHost* host = nullptr);
  ~CDreampaintboxDoc() override;

  // ---- opening (the window-free document's) ----
  bool OnNewDocument() override { return PictureDocument::OnNewDocument(); }
  bool OnOpenDocument(const std::string& path) override { return PictureDocument::OnOpenDocument(path); }

  // The edit buffer drawn over the transparency background colour.
  bool RenderCurrentToBitmap(qxui::Canvas* bitmap);

  // ---- commands (doc_commands.cpp) ----
  // With Shift held and Ctrl not, the slot dialog binds the command to an
  // extended tool bar button and 1 is returned: the command does not run
  // (also when the dialog is cancelled). Otherwise 0 (doc_ext_bar.cpp).
  int32_t AssignCommandToExtBar(int id);

  // ---- File and Edit commands (doc_file_commands.cpp, doc_edit_commands.cpp) ----
  // The current item after files were added to a list of oldCount items
  // whose current item was oldCurrent.
  void ShowAfterAdding(int32_t oldCount, int32_t oldCurrent);
  // Save in place and save as of the current item: true when written.
  bool SaveCurrentInPlace();
  bool SaveCurrentAs(const std::string& path, const Guid& format);
  // The clipboard's picture as a new temporary item; false when none came.
  bool OpenClipboardPicture();
  // The clipboard's picture read as a picture; false, after saying why,
  // when there is none.
  bool ReadClipboardPicture(PictureRecord* out);
  // Paste (kPaste): in thumbnail view the items' paste (kThumbPaste); in paste mode
  // the paste is cancelled; otherwise the clipboard's picture becomes the
  // paste picture and the view's paste mode starts.
  void PasteCommand();
  // The current picture as a PNG temporary file and count - 1 copies of it,
  // each a temporary item right after the current one, which stays current
  // (the duplicates command once its count dialog asks); false on a failure,
  // which is reported.
  bool DuplicateCurrentItem(int32_t count);
  // The region (corners included) to the clipboard; cut: then filled with
  // the transparency background colour as an undo step.
  bool CopyRegion(const qxui::Rect& region, bool cut);

  // ---- batch workers (batch_workers.h) ----
  BatchWorkers& Batches() { return batches_; }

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

  // ---- 7: the settings sheet "環境設定" (doc_settings.cpp) ----
  // A page of a module the core does not link fills its slot (0..9, in the
  // order of kSettingsSlotTemplates) when the module adds its maker once at
  // start, before the first document; a slot without a page stays out.
  using SettingsPageMaker = std::unique_ptr<qxui::PropertyPage> (*)(CDreampaintboxDoc& doc);
  static void AddSettingsPage(int slot, SettingsPageMaker maker);
  // The settings command (kSettings): the sheet on the slot shown last; OK
  // applies the values, Cancel puts the settings back. kIdOk or kIdCancel.
  int RunSettingsSheet();

  // The per-file effects (kSlideEffects, doc_slide_effects.cpp): every file's step
  // edited in dialog 184; OK gives the files marked as having their own step
  // that step and takes it from the others. kIdOk or kIdCancel.
  int CustomizeSlideEffects();

  // ---- 14 ----
  qxui::Canvas bitmap;

  // ---- the capture tools (capture_tools.h) ----
  CaptureTools& Captures() { return *captures_; }

  // ---- the slide show's background music (picture/core/music) ----
  BackgroundMusic& Music() { return *music_; }

 protected:
  void TitleChanged(const std::string& title) override { SetTitle(title); }
  bool ClipboardHasPicture() const override;
  // The page's captions and the empty list's title in the program's font
  // (picture/ui/page_render.h).
  bool DrawThumbnailPage(const ThumbPageLayout& layout, const std::vector<ThumbCaption>& captions, uint32_t backColor,
                         double scale, PictureRecord* page) override;
  bool DrawEmptyList(const std::string& title, uint32_t backColor, int32_t nearest, PictureRecord* picture) override;

 private:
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
  // The settings sheet and its pages (doc_settings.cpp).
  void MakeSettingsSheet();

  struct SettingsSheetParts;
  SettingsSheetParts* settings_ = nullptr;  // adopted with the extensions

  BatchWorkers batches_{*this};
  std::unique_ptr<CaptureTools> captures_;
  std::vector<std::unique_ptr<DocumentExtension>> extensions_;
  std::unique_ptr<BackgroundMusic> music_;
};

}  // namespace qx::picture
