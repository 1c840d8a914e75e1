// The picture program's document: the framework's document of the program.
// It holds the window-free document (Core(): an ordered list of picture
// files with one current item, the edit buffer the view draws, each item's
// undo history and the document's threads; picture/core/document.h), given
// the program's shell (UiDocumentShell: the framework document's title, the
// clipboard's question and the texts drawn on the view's pages in the
// program's font), and adds what needs windows: the commands and their
// states, the extended tool bar's assignments, and the parts it holds as
// objects of their own: the clipboard (DocumentClipboard), the batch
// workers under the progress dialog (BatchWorkers), the modules it does not
// link with the settings sheet (DocumentExtensions), the capture tools
// (CaptureTools) and the slide show's music. Its locking is the core's: one
// recursive document mutex (Core().DocumentMutex()) guards the items and
// the edit buffer.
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
#include "picture/ui/doc_clipboard.h"
#include "picture/ui/doc_extensions.h"
#include "picture/ui/ui_document_shell.h"
#include "ui/canvas.h"
#include "ui/dialog.h"
#include "ui/frame.h"

namespace qx::picture {

class BackgroundMusic;

class CDreampaintboxDoc : public qxui::Document {
  // The first of the members, so that the parts below are made after the
  // window-free document and end before it.
  UiDocumentShell shell_{*this};
  PictureDocument core_;

 public:
  // On the running application (the document template's form).
  CDreampaintboxDoc();
  // On a given environment, and a host for its questions and messages
  // (null: the program's message boxes); both outlive the document and
  // whatever it posted.
  explicit CDreampaintboxDoc(DocumentEnvironment* environment, DocumentHost* host = nullptr);
  ~CDreampaintboxDoc() override;

  // The window-free document (picture/core/document.h): the list, the
  // residency and spill, the undo store, the thumbnails, the zip folders,
  // the window memory, the edit buffer and the document's lock.
  PictureDocument& Core() { return core_; }
  const PictureDocument& Core() const { return core_; }

  // ---- opening (the window-free document's) ----
  bool OnNewDocument() override { return core_.OnNewDocument(); }
  bool OnOpenDocument(const std::string& path) override { return core_.OnOpenDocument(path); }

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
  // The current picture as a PNG temporary file and count - 1 copies of it,
  // each a temporary item right after the current one, which stays current
  // (the duplicates command once its count dialog asks); false on a failure,
  // which is reported.
  bool DuplicateCurrentItem(int32_t count);

  // ---- the clipboard (doc_clipboard.h) ----
  DocumentClipboard& Clipboard() { return clipboard_; }

  // ---- batch workers (batch_workers.h) ----
  BatchWorkers& Batches() { return batches_; }

  // ---- modules the core does not link and the settings sheet (doc_extensions.h) ----
  DocumentExtensions& Extensions() { return extensions_; }
  const DocumentExtensions& Extensions() const { return extensions_; }
  // A module's command (a command registered again replaces the core's
  // handler).
  void RegisterCommand(int id, std::function<void()> handler) { AddCommand(id, std::move(handler)); }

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

 private:
  void RegisterCommands();
  void RegisterMarkCommands();
  void RegisterViewModeCommands();
  void RegisterFileCommands();
  void RegisterEditCommands();
  void RegisterBatchCommands();
  // Registers a command with its row of the state table.
  void AddCommand(int id, std::function<void()> handler);
  BatchWorkers batches_{*this};
  DocumentClipboard clipboard_{*this};
  std::unique_ptr<CaptureTools> captures_;
  DocumentExtensions extensions_{*this};
  std::unique_ptr<BackgroundMusic> music_;
};

}  // namespace qx::picture
