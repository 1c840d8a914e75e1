// The editing command frame of a document: the pixel operation runner on
// the current picture (whole or inside the view's region), the direct,
// dialog and previewed filters with their undo steps, the mouse tools'
// region edits, and the batches over the selected files (undo and redo
// among them) under the progress dialog. It holds the filters' previews and
// bodies and the tools that stand on these as parts of their own: the
// transparency layer, the draw palette and the text paste. The
// editing module makes one for every document when it registers
// (picture/edit/edit_module.h); the document owns it.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "picture/core/filters/pixel_op.h"
#include "picture/edit/alpha_tools.h"
#include "picture/edit/draw_tools.h"
#include "picture/edit/filter_bodies.h"
#include "picture/edit/text_paste.h"
#include "picture/ui/document.h"

class CDlgProgress1;

namespace qx::picture {

class FilterDialogs;

class PictureEditor : public DocumentExtension {
 public:
  explicit PictureEditor(CDreampaintboxDoc& doc);
  ~PictureEditor() override;

  // The editor of a document of a program that registered the editing
  // module; null without one.
  static PictureEditor* Of(const CDreampaintboxDoc& doc);
  CDreampaintboxDoc& Document() const { return doc_; }

  // An editing operation on a picture: in place, or giving it new pixels
  // and a new size. The same body edits the current picture and every
  // selected file of a batch.
  using BatchBody = std::function<void(PictureRecord&)>;
  // The band runner, and on the current picture: whole, or inside the
  // view's region (clipped).
  void RunPixelOp(const uint32_t* source, uint32_t* destination, int32_t a, int32_t b, int32_t c, int32_t d,
                  PixelOpCallback kernel);
  void RunKernelOnRegion(const uint32_t* source, uint32_t* destination, PixelOpCallback kernel);
  void RunColumnKernelOnRegion(const uint32_t* source, uint32_t* destination, PixelOpCallback kernel);
  // The filters' previews and batch bodies with their final values
  // (filter_bodies.h).
  FilterBodies& Filters() { return filters_; }
  // The geometry tools' commands (kTrim, kResize, kCanvasSize, kFlipHorizontal, kFlipVertical,
  // kRotateLeft, kRotateRight, kRotateAngle) and the trimming's region-edit body
  // (geometry_tools.cpp). A picture whose result cannot be allocated is
  // left as it was, and the command says so once.
  void RegisterGeometryCommands();
  // The pictures a geometry tool could not change (no memory for the
  // result) since the command started; reported once when it ends.
  std::atomic<int32_t> geometryFailures{0};
  void ReportGeometryFailures();
  // The transparency layer's tools (alpha_tools.cpp).
  TransparencyTools& Transparency() { return transparency_; }
  // A direct filter: an undo step, the body on the current picture (inside
  // the region when one is selected), then, when the user wants it, the
  // batch over the other selected files.
  void RunDirectFilter(const char* progressText, const BatchBody& body);
  // The batch loops: the body on page 0 of each other selected file (inside
  // the region clipped to the file), and undo or redo of one step of each.
  void RunFilterBatch(const BatchBody& body, CDlgProgress1& progress);
  void UndoSelectedFiles(CDlgProgress1& progress);
  void RedoSelectedFiles(CDlgProgress1& progress);
  // After undo or redo of the current picture: the same over the selection
  // when the user wants it.
  void UndoRedoSelection(bool redo);
  // The editing module's commands (kInvert, the parameter dialogs' filters,
  // and kUndo/kRedo with the selection) on the document, and its dialogs.
  void RegisterFilterCommands();
  // A previewed filter as its parameter dialog drives it: the dialog run
  // modally (its result), whether its preview box is on, the preview with
  // its final values and with the clearing value, and the batch's text and
  // body.
  struct PreviewedFilter {
    std::function<int()> runDialog;
    std::function<bool()> previewOn;
    std::function<void()> previewFinal;
    std::function<void()> previewClear;
    const char* progressText = "";
    BatchBody body;
    // The batch on whole pictures (the half transparency) instead of inside
    // the region clipped to each file.
    bool wholePicture = false;
  };
  // The previewed filter's frame: the backup, the dialog with its previews,
  // Cancel back to the backup, OK with the final values applied once from
  // the backup (a preview the dialog posted just before it closed may not
  // have been handled yet) and the undo step holding the picture from
  // before, then the batch over the selection on request.
  void RunPreviewedFilter(const PreviewedFilter& filter);
  // A dialog tool as its dialog drives it: the dialog run modally (its
  // result), the batch's text and the body, which may give the picture new
  // pixels and a new size.
  struct DialogTool {
    std::function<int()> runDialog;
    const char* progressText = "";
    BatchBody body;
  };
  // The dialog tool's frame: the dialog; on OK an undo step, the body on
  // the whole current picture, the commit, then the batch over the
  // selection (whole pictures) on request.
  void RunDialogTool(const DialogTool& tool);
  // A direct tool on whole pictures: as RunDirectFilter without the region.
  void RunDirectTool(const char* progressText, const BatchBody& body);
  // The batch loop on whole pictures: the body on page 0 of each other
  // selected file, which may change its size.
  void RunWholePictureBatch(const BatchBody& body, CDlgProgress1& progress);
  // The mouse tools' region edits, which the view calls when its trimming
  // drag, its colour pick or the placing of the paste picture ends. Each
  // stores its parameters, takes an undo step, runs its body on the current
  // picture, commits it, shows it again (fitted after trimming and
  // pasting) and offers the batch over the selection (whole pictures).
  // Their bodies come with the geometry and transparency tools: an edit
  // without its body does nothing and returns false, and its view mode is
  // never armed (ConnectRegionEdits leaves its tool handler unset).
  bool TrimToRect(int32_t x, int32_t y, int32_t width, int32_t height);
  bool MakeColorTransparent(uint32_t colour);
  bool PasteClipAt(int32_t x, int32_t y);
  void RunRegionEdit(const char* progressText, int32_t fitWindow, const BatchBody& body);
  // The region edits' parameters (the picked colour; the rectangle; the
  // position) and their bodies.
  struct RegionEditParams {
    uint32_t colour = 0;
    int32_t x = 0, y = 0, width = 0, height = 0;
  } regionEdit;
  struct RegionEditBodies {
    BatchBody trim, colorTransparent, clipPaste;
  } regionEditBodies;
  // Connects the document's tool handlers to the region edits that have a body.
  void ConnectRegionEdits();
  // The update rule of the editing commands: enabled while the current
  // picture can be edited.
  // Enabled on an editable picture, and on a picture of several pages, for
  // which the filter says why it does not run (RefuseMultiPage).
  void OnUpdateEditable(qxui::CmdUI& ui);
  // True, after saying so, when the current picture has several pages.
  bool RefuseMultiPage();
  // The band runner: its kernel parameters, lock and done event.
  std::shared_ptr<PixelOpRunner> pixelRunner;
  // The filters' parameter dialogs (made when the commands are registered;
  // they live as long as the editor, so their preview flags carry over
  // between openings).
  std::shared_ptr<FilterDialogs> filterDialogs;
  // The items a batch works through, taken when it starts.
  std::vector<int32_t> batchSelection;

  // ---- the text paste (text_paste.cpp) ----
  TextPaste& Text() { return textPaste_; }

  // ---- the draw palette (draw_tools.cpp) ----
  DrawTools& Draw() { return draw_; }

 private:
  bool CurrentRegion(PixelRect* region) const;
  // Under the document mutex: whether the item's file failed to load (a
  // container of several pages did not fail).
  bool BatchItemFailed(int32_t index) const;
  // Under the document mutex: the item's picture becomes these pixels
  // (loaded, modified, dirty), then it is spilled.
  void ReplaceItemPicture(int32_t index, PictureRecord&& picture);
  void ForEachSelectedItem(CDlgProgress1& progress, bool prefetch, const std::function<void(int32_t)>& process);
  void RunSelectionBatch(const char* text, void (PictureEditor::*loop)(CDlgProgress1&));
  // The editing frames' common end: an undo step, the body on the current
  // picture (inside the region when asked and one is selected), the commit,
  // then the batch over the selection on request.
  void ApplyAndOfferBatch(const char* progressText, const BatchBody& body, bool inRegion);
  // The loops' processing of one file: page 0, its undo step, the body
  // (inside the region clipped to the file when one is given).
  void RunBodyOnSelection(const BatchBody& body, CDlgProgress1& progress, const PixelRect* region);

  CDreampaintboxDoc& doc_;
  FilterBodies filters_;
  TransparencyTools transparency_;
  DrawTools draw_;
  TextPaste textPaste_;
};

}  // namespace qx::picture
