// The editing command frame: the pixel operation runner on the current
// picture (whole or inside the view's region), the direct filter command
// with its undo step, and the batches over the selected files (a filter
// inside the region clipped per file, and undo and redo) under the progress
// dialog. The filters' previews and bodies are filter_bodies.cpp.
//
// A batch worker holds the document mutex only while it reads or replaces an
// item; the kernels run outside it on the runner's band threads, and the
// interface thread's paint reads only the edit buffer, which no worker writes.
#include <algorithm>
#include <cstring>
#include <memory>
#include <new>

#include "common/ui/progress_dlg.h"
#include "picture/core/filters/colour_filters.h"
#include "picture/core/view/command_states.h"
#include "picture/edit/draw_palette.h"
#include "picture/edit/edit_frame.h"
#include "picture/edit/filter_dialogs.h"
#include "picture/edit/preview_relays.h"
#include "picture/edit/text_paste_dialog.h"
#include "ui/frame.h"
#include "ui/wait_cursor.h"

namespace qx::picture {

namespace {

constexpr const char* kInvertBatchText = "選択ファイルの階調反転中";
constexpr const char* kNoiseRemovalBatchText = "選択ファイルのノイズ除去中";
constexpr const char* kEdgeExtractionBatchText = "選択ファイルの輪郭抽出中";
constexpr const char* kUndoBatchText = "選択ファイルの「元に戻す」実行中";
constexpr const char* kRedoBatchText = "選択ファイルの「やり直し」実行中";
constexpr const char* kTrimBatchText = "選択ファイルのトリミング中";
constexpr const char* kColorTransparentBatchText = "選択ファイルの指定色透明化中";
constexpr const char* kClipPasteBatchText = "選択ファイルのクリップ貼り付け中";
constexpr const char* kMultiPageText =
    "アニメーションGIFやアイコンのように複数のページを持つ画像は編集できません。\n"
    "「一時ファイルに展開」で各ページを一時ファイルにしてから編集して下さい";

constexpr const char* kPagesLeftAloneText =
    "全てのページに同じ処理を適用できない画像（複数のページを持つアイコンやカーソルなど）は変更していません。";

// The current item is a picture of several pages (an animated GIF, an icon
// or cursor of several images, an animated cursor) in the normal view: the
// filters are offered for it so that they can say why they do not run.
bool IsMultiPagePicture(const CommandFacts& f) {
  return !f.busy && f.itemCount > 0 && f.loadError != 0 && f.pageCount > 1 && !f.showRunning && f.viewMode == 0;
}

// The region of a w x h picture, corners included, clipped to it; false
// when nothing of it lies inside.
bool ClipRegion(const qxui::Rect& r, int32_t w, int32_t h, PixelRect* out) {
  out->left = std::max(r.left, 0);
  out->top = std::max(r.top, 0);
  out->right = std::min(r.right, w - 1);
  out->bottom = std::min(r.bottom, h - 1);
  return out->left <= out->right && out->top <= out->bottom;
}

// Runs the body on the rectangle of the picture: copied out, worked on at
// the rectangle's size, copied back.
void RunBodyOnRect(const PictureEditor::BatchBody& body, PictureRecord& picture, const PixelRect& r) {
  const int32_t rw = r.right - r.left + 1, rh = r.bottom - r.top + 1;
  PictureRecord part;
  part.bytes = NewPixelBuffer(size_t(rw) * size_t(rh) * 4);
  if (!part.bytes) return;
  part.width = rw;
  part.height = rh;
  for (int32_t y = 0; y < rh; ++y)
    std::memcpy(part.pixels() + size_t(y) * rw, picture.pixels() + size_t(r.top + y) * picture.width + r.left,
                size_t(rw) * 4);
  body(part);
  // A body of a region works in place: the rectangle keeps its size.
  if (part.width != rw || part.height != rh || !part.bytes) return;
  for (int32_t y = 0; y < rh; ++y)
    std::memcpy(picture.pixels() + size_t(r.top + y) * picture.width + r.left, part.pixels() + size_t(y) * rw,
                size_t(rw) * 4);
}

}  // namespace

// ---------------------------------------------------------------- the editor

PictureEditor::PictureEditor(CDreampaintboxDoc& doc)
    : doc_(doc), filters_(doc.Core(), *this), transparency_(doc, *this), draw_(doc, *this), textPaste_(doc, *this) {}

PictureEditor::~PictureEditor() {
  // The document's tool handlers call this editor: they go with it.
  doc_.Core().tools.trimToRect = nullptr;
  doc_.Core().tools.makeColorTransparent = nullptr;
  doc_.Core().tools.pasteClipAt = nullptr;
  doc_.Core().tools.canUseDrawPalette = nullptr;
  doc_.Core().tools.drawPaletteMouse = nullptr;
  doc_.Core().tools.drawPaletteTool = nullptr;
  doc_.Core().tools.showDrawPalette = nullptr;
}

PictureEditor* PictureEditor::Of(const CDreampaintboxDoc& doc) {
  return doc.Extensions().Find<PictureEditor>();
}

// ---------------------------------------------------------------- the runner

void PictureEditor::RunPixelOp(const uint32_t* source, uint32_t* destination, int32_t a, int32_t b, int32_t c,
                               int32_t d, PixelOpCallback kernel) {
  pixelRunner->RunPixelOp(source, destination, a, b, c, d, kernel);
}

bool PictureEditor::CurrentRegion(PixelRect* region) const {
  qxui::Rect r;
  if (!doc_.Core().ViewFrame().Input().SelectedRegion(&r)) return false;
  *region = {r.left, r.top, r.right, r.bottom};
  return true;
}

void PictureEditor::RunKernelOnRegion(const uint32_t* source, uint32_t* destination, PixelOpCallback kernel) {
  PixelRect region;
  const bool has = CurrentRegion(&region);
  pixelRunner->RunKernelOnRegion(source, destination, doc_.Core().edit.width, doc_.Core().edit.height,
                                 has ? &region : nullptr, kernel);
}

void PictureEditor::RunColumnKernelOnRegion(const uint32_t* source, uint32_t* destination, PixelOpCallback kernel) {
  PixelRect region;
  const bool has = CurrentRegion(&region);
  pixelRunner->RunColumnKernelOnRegion(source, destination, doc_.Core().edit.width, doc_.Core().edit.height,
                                       has ? &region : nullptr, kernel);
}

// ---------------------------------------------------------------- direct filters

void PictureEditor::ApplyAndOfferBatch(const char* progressText, const BatchBody& body, bool inRegion) {
  {
    // The wait cursor while the current picture is worked on; the question
    // and the progress dialog that may follow show their own.
    qxui::WaitCursor wait;
    qx::MutexLock lock(doc_.Core().DocumentMutex());
    if (!doc_.Core().ValidIndex(doc_.Core().currentItem) || !doc_.Core().edit.bytes) return;
    doc_.Core().Undo().PushUndo(doc_.Core().currentItem, doc_.Core().edit.pixels(), doc_.Core().edit.width,
                                doc_.Core().edit.height);
    PixelRect region;
    qxui::Rect r;
    if (inRegion && doc_.Core().ViewFrame().Input().SelectedRegion(&r)) {
      if (ClipRegion(r, doc_.Core().edit.width, doc_.Core().edit.height, &region))
        RunBodyOnRect(body, doc_.Core().edit, region);
    } else {
      body(doc_.Core().edit);
    }
  }
  {
    qxui::WaitCursor wait;
    doc_.Core().CommitCurrentImage();
    doc_.Core().RefreshViews(0);
  }
  if (!doc_.Core().AskApplyToSelection()) return;
  batchSelection = doc_.Core().ViewFrame().View().Selection();
  if (inRegion)
    doc_.Batches().RunBatch(progressText, [this, &body](CDlgProgress1& p) { RunFilterBatch(body, p); });
  else
    doc_.Batches().RunBatch(progressText, [this, &body](CDlgProgress1& p) { RunWholePictureBatch(body, p); });
}

bool PictureEditor::RefuseMultiPage() {
  const CommandFacts f = doc_.Core().Navigation().Facts();
  if (IsEditable(f) || !IsMultiPagePicture(f)) return false;
  doc_.Core().Host().ShowError(kMultiPageText);
  return true;
}

void PictureEditor::RunDirectFilter(const char* progressText, const BatchBody& body) {
  if (RefuseMultiPage()) return;
  ApplyAndOfferBatch(progressText, body, true);
}

void PictureEditor::RunDirectTool(const char* progressText, const BatchBody& body) {
  if (RefuseMultiPage()) return;
  ApplyAndOfferBatch(progressText, body, false);
}

void PictureEditor::RunDialogTool(const DialogTool& tool) {
  if (RefuseMultiPage()) return;
  if (tool.runDialog() != qxui::kIdOk) return;
  ApplyAndOfferBatch(tool.progressText, tool.body, false);
}

// ---------------------------------------------------------------- mouse doc_.tools

void PictureEditor::RunRegionEdit(const char* progressText, int32_t fitWindow, const BatchBody& body) {
  if (RefuseMultiPage()) return;
  {
    qx::MutexLock lock(doc_.Core().DocumentMutex());
    if (!doc_.Core().ValidIndex(doc_.Core().currentItem) || !doc_.Core().edit.bytes) return;
    doc_.Core().Undo().PushUndo(doc_.Core().currentItem, doc_.Core().edit.pixels(), doc_.Core().edit.width,
                                doc_.Core().edit.height);
    body(doc_.Core().edit);
  }
  doc_.Core().CommitCurrentImage();
  doc_.Core().ShowCurrentItem(fitWindow);
  if (!doc_.Core().AskApplyToSelection()) return;
  batchSelection = doc_.Core().ViewFrame().View().Selection();
  doc_.Batches().RunBatch(progressText, [this, &body](CDlgProgress1& p) { RunWholePictureBatch(body, p); });
}

bool PictureEditor::TrimToRect(int32_t x, int32_t y, int32_t width, int32_t height) {
  if (!regionEditBodies.trim) return false;
  regionEdit.x = x;
  regionEdit.y = y;
  regionEdit.width = width;
  regionEdit.height = height;
  const BatchBody body = regionEditBodies.trim;
  RunRegionEdit(kTrimBatchText, 1, body);
  return true;
}

bool PictureEditor::MakeColorTransparent(uint32_t colour) {
  if (!regionEditBodies.colorTransparent) return false;
  regionEdit.colour = colour;
  const BatchBody body = regionEditBodies.colorTransparent;
  RunRegionEdit(kColorTransparentBatchText, 0, body);
  return true;
}

bool PictureEditor::PasteClipAt(int32_t x, int32_t y) {
  if (!regionEditBodies.clipPaste) return false;
  regionEdit.x = x;
  regionEdit.y = y;
  const BatchBody body = regionEditBodies.clipPaste;
  RunRegionEdit(kClipPasteBatchText, 1, body);
  return true;
}

void PictureEditor::ConnectRegionEdits() {
  doc_.Core().tools.trimToRect = nullptr;
  doc_.Core().tools.makeColorTransparent = nullptr;
  doc_.Core().tools.pasteClipAt = nullptr;
  if (regionEditBodies.trim)
    doc_.Core().tools.trimToRect = [this](int32_t x, int32_t y, int32_t w, int32_t h) {
      geometryFailures = 0;
      TrimToRect(x, y, w, h);
      ReportGeometryFailures();
    };
  if (regionEditBodies.colorTransparent)
    doc_.Core().tools.makeColorTransparent = [this](uint32_t c) { MakeColorTransparent(c); };
  if (regionEditBodies.clipPaste) doc_.Core().tools.pasteClipAt = [this](int32_t x, int32_t y) { PasteClipAt(x, y); };
}

void PictureEditor::OnUpdateEditable(qxui::CmdUI& ui) {
  const CommandFacts f = doc_.Core().Navigation().Facts();
  ui.Enable(IsEditable(f) || IsMultiPagePicture(f));
}

void PictureEditor::RunPreviewedFilter(const PreviewedFilter& filter) {
  if (RefuseMultiPage()) return;
  {
    qx::MutexLock lock(doc_.Core().DocumentMutex());
    if (!doc_.Core().ValidIndex(doc_.Core().currentItem) || !doc_.Core().edit.bytes) return;
    doc_.Core().backup.bytes = NewPixelBuffer(size_t(doc_.Core().edit.width) * size_t(doc_.Core().edit.height) * 4);
    if (!doc_.Core().backup.bytes) return;
    doc_.Core().backup.width = doc_.Core().edit.width;
    doc_.Core().backup.height = doc_.Core().edit.height;
    std::memcpy(doc_.Core().backup.bytes.get(), doc_.Core().edit.bytes.get(),
                size_t(doc_.Core().edit.width) * size_t(doc_.Core().edit.height) * 4);
  }
  const bool ok = filter.runDialog() == qxui::kIdOk;
  if (!ok) {
    if (filter.previewOn()) {
      filter.previewClear();
      doc_.Core().RefreshViews(0);
    }
    qx::MutexLock lock(doc_.Core().DocumentMutex());
    doc_.Core().backup = PictureRecord{};
    return;
  }
  // With the preview on, the edit buffer holds the last preview handled;
  // one the dialog posted just before it closed may still be queued (it
  // will find no backup), so the final values are applied once either way.
  filter.previewFinal();
  doc_.Core().RefreshViews(0);
  {
    qx::MutexLock lock(doc_.Core().DocumentMutex());
    if (doc_.Core().ValidIndex(doc_.Core().currentItem))
      doc_.Core().Undo().PushUndo(doc_.Core().currentItem, doc_.Core().backup.pixels(), doc_.Core().backup.width,
                                  doc_.Core().backup.height);
  }
  doc_.Core().CommitCurrentImage();
  {
    qx::MutexLock lock(doc_.Core().DocumentMutex());
    doc_.Core().backup = PictureRecord{};
  }
  if (!doc_.Core().AskApplyToSelection()) return;
  batchSelection = doc_.Core().ViewFrame().View().Selection();
  const BatchBody body = filter.body;
  if (filter.wholePicture)
    doc_.Batches().RunBatch(filter.progressText, [this, &body](CDlgProgress1& p) { RunWholePictureBatch(body, p); });
  else
    doc_.Batches().RunBatch(filter.progressText, [this, &body](CDlgProgress1& p) { RunFilterBatch(body, p); });
}

// ---------------------------------------------------------------- batches

bool PictureEditor::BatchItemFailed(int32_t index) const {
  const FileListItem& item = doc_.Core().items[index];
  if (!item.loadError) return false;
  // A container of several pages is read-only but loaded; the placeholder
  // of a file that did not load is not a picture of it.
  const LoadedPicture* p = item.picture.get();
  return !p || !(p->gif || p->icon || p->ani);
}

void PictureEditor::ReplaceItemPicture(int32_t index, PictureRecord&& picture) {
  FileListItem& item = doc_.Core().items[index];
  if (item.picture && (item.picture->gif || item.picture->icon || item.picture->ani)) {
    // A container given new pixels becomes one plain picture.
    item.formatGuid = kImageFormatPNG;
    item.currentPage = 0;
  }
  auto p = std::make_unique<LoadedPicture>();
  p->formatGuid = item.formatGuid;
  p->pageCount = 1;
  p->plain = std::move(picture);
  item.picture = std::move(p);
  item.pageCount = 1;
  item.loadError = 0;
  item.loaded = 1;
  item.modified = 1;
  item.dirty = 1;
  doc_.Core().Thumbnails().DropThumbnail(index);
  doc_.Core().UnloadItem(index);
}

void PictureEditor::ForEachSelectedItem(CDlgProgress1& progress, bool prefetch,
                                        const std::function<void(int32_t)>& process) {
  const std::vector<int32_t> selection = batchSelection;
  const int32_t n = int32_t(selection.size());
  progress.SetRange(0, n);
  for (int32_t i = 0; i < n; ++i) {
    progress.SetPos(i);
    if (progress.StopRequested()) break;
    const int32_t index = selection[size_t(i)];
    if (prefetch && i < n - 1) doc_.Core().PrefetchItem(selection[size_t(i) + 1]);
    {
      qx::MutexLock lock(doc_.Core().DocumentMutex());
      if (!doc_.Core().ValidIndex(index) || index == doc_.Core().currentItem ||
          (doc_.Core().items[index].loaded && BatchItemFailed(index)))
        continue;
    }
    process(index);
  }
}

void PictureEditor::RunBodyOnSelection(const BatchBody& body, CDlgProgress1& progress, const PixelRect* region) {
  // The body on one picture, inside the region clipped at it when there is one.
  const auto apply = [&body, region](PictureRecord& picture) {
    if (!region) return body(picture);
    PixelRect clipped;
    const qxui::Rect r{region->left, region->top, region->right, region->bottom};
    if (ClipRegion(r, picture.width, picture.height, &clipped)) RunBodyOnRect(body, picture, clipped);
  };
  int32_t leftAlone = 0;
  ForEachSelectedItem(progress, true, [&](int32_t index) {
    PictureRecord picture;
    bool frames = false, pages = false;
    {
      qx::MutexLock lock(doc_.Core().DocumentMutex());
      if (!doc_.Core().GetPagePixels(index, 0, &picture) || !picture.bytes) return;
      // Tested again now that the file is resident: a file that did not
      // load is never processed (its placeholder would replace it).
      if (BatchItemFailed(index)) return;
      const LoadedPicture* loaded = doc_.Core().items[index].picture.get();
      frames = loaded && loaded->gif && doc_.Core().items[index].pageCount > 1;
      pages = !frames && loaded && (loaded->gif || loaded->icon || loaded->ani);
      if (!frames && !pages) doc_.Core().Undo().PushUndo(index, picture.pixels(), picture.width, picture.height);
    }
    if (pages) {
      // An icon or cursor keeps every page: a tool for one picture would
      // leave it with one.
      ++leftAlone;
      return;
    }
    if (frames) {
      // Every frame of an animated GIF, or none when one of them fails.
      const int32_t failuresBefore = geometryFailures.load();
      const bool changed = doc_.Core().Files().ChangeGifFrames(index, [&](PictureRecord& frame) {
        apply(frame);
        return frame.bytes && geometryFailures.load() == failuresBefore;
      });
      if (!changed) ++leftAlone;
      return;
    }
    apply(picture);
    // A body that could not make its new picture leaves the file as it was.
    if (!picture.bytes) return;
    qx::MutexLock lock(doc_.Core().DocumentMutex());
    if (doc_.Core().ValidIndex(index)) ReplaceItemPicture(index, std::move(picture));
  });
  if (leftAlone > 0) {
    DocumentHost* host = &doc_.Core().Host();
    host->PostToUi([host] { host->ShowError(kPagesLeftAloneText); });
  }
}

void PictureEditor::RunFilterBatch(const BatchBody& body, CDlgProgress1& progress) {
  PixelRect region{};
  const bool hasRegion = CurrentRegion(&region);
  RunBodyOnSelection(body, progress, hasRegion ? &region : nullptr);
}

void PictureEditor::RunWholePictureBatch(const BatchBody& body, CDlgProgress1& progress) {
  RunBodyOnSelection(body, progress, nullptr);
}

void PictureEditor::UndoSelectedFiles(CDlgProgress1& progress) {
  ForEachSelectedItem(progress, false, [&](int32_t index) {
    qx::MutexLock lock(doc_.Core().DocumentMutex());
    FileListItem& item = doc_.Core().items[index];
    if (item.undoPos <= 0) return;
    // The step is read first: when it cannot be, the item stays as it is.
    const UndoEntry target = item.undo[item.undoPos - 1];
    PictureRecord pixels;
    if (!doc_.Core().Undo().LoadUndoImage(target, &pixels)) {
      doc_.Core().Undo().ReportUndoReadFailure(target);
      return;
    }
    if (item.undoPos == 1 && item.undoTruncated) item.undoTruncated = 0;
    if (item.undoTop == item.undoPos) {
      // The present state becomes the step redo goes back to.
      PictureRecord present;
      if (!doc_.Core().GetPagePixels(index, 0, &present) || !present.bytes) return;
      std::string failed;
      ::qx::picture::PushUndo(&item, doc_.Core().Undo().undoLimit, 0, present.pixels(), present.width, present.height,
                              doc_.Core().Undo().RawStore(), doc_.Core().Environment(), &failed);
      if (!failed.empty()) {
        doc_.Core().Undo().ReportWriteFailure(failed);
        return;
      }
      --item.undoPos;
    }
    --item.undoPos;
    ReplaceItemPicture(index, std::move(pixels));
  });
}

void PictureEditor::RedoSelectedFiles(CDlgProgress1& progress) {
  ForEachSelectedItem(progress, false, [&](int32_t index) {
    qx::MutexLock lock(doc_.Core().DocumentMutex());
    FileListItem& item = doc_.Core().items[index];
    if (item.undoPos + 1 >= item.undoTop) return;
    const UndoEntry target = item.undo[item.undoPos + 1];
    PictureRecord pixels;
    if (!doc_.Core().Undo().LoadUndoImage(target, &pixels)) {
      doc_.Core().Undo().ReportUndoReadFailure(target);
      return;
    }
    ++item.undoPos;
    if (item.undoTop == item.undoPos + 1) {
      doc_.Core().Undo().DeleteUndoImage(item.undo[item.undoPos]);
      item.undo[item.undoPos] = UndoEntry{};
      --item.undoTop;
    }
    ReplaceItemPicture(index, std::move(pixels));
  });
}

void PictureEditor::RunSelectionBatch(const char* text, void (PictureEditor::*loop)(CDlgProgress1&)) {
  doc_.Batches().RunBatch(text, [this, loop](CDlgProgress1& p) { (this->*loop)(p); });
}

void PictureEditor::RegisterFilterCommands() {
  pixelRunner = std::make_shared<PixelOpRunner>();
  RegisterFilterDialogCommands(*this);
  doc_.RegisterCommand(cmd::kInvert, [this] {
    RunDirectFilter(kInvertBatchText, [this](PictureRecord& p) { filters_.ApplyInvert(p); });
  });
  doc_.OnUpdate(cmd::kInvert, [this](qxui::CmdUI& ui) { OnUpdateEditable(ui); });
  doc_.RegisterCommand(cmd::kDenoise, [this] {
    RunDirectFilter(kNoiseRemovalBatchText, [this](PictureRecord& p) { filters_.ApplyNoiseRemoval(p); });
  });
  doc_.OnUpdate(cmd::kDenoise, [this](qxui::CmdUI& ui) { OnUpdateEditable(ui); });
  doc_.RegisterCommand(cmd::kEdges, [this] {
    RunDirectFilter(kEdgeExtractionBatchText, [this](PictureRecord& p) { filters_.ApplyEdgeExtraction(p); });
  });
  doc_.OnUpdate(cmd::kEdges, [this](qxui::CmdUI& ui) { OnUpdateEditable(ui); });
  transparency_.RegisterTransparencyCommands();
  RegisterGeometryCommands();
  textPaste_.RegisterTextPaste();
  ConnectRegionEdits();
  draw_.RegisterDrawPalette();
  // Undo and redo of the current picture, then over the selection on request.
  doc_.RegisterCommand(cmd::kUndo, [this] {
    doc_.Core().Undo().UndoCurrentItem();
    doc_.Core().RefreshViews(0);
    UndoRedoSelection(false);
  });
  doc_.RegisterCommand(cmd::kRedo, [this] {
    doc_.Core().Undo().RedoCurrentItem();
    doc_.Core().RefreshViews(0);
    UndoRedoSelection(true);
  });
}

void PictureEditor::UndoRedoSelection(bool redo) {
  if (!doc_.Core().AskApplyToSelection()) return;
  batchSelection = doc_.Core().ViewFrame().View().Selection();
  if (redo)
    RunSelectionBatch(kRedoBatchText, &PictureEditor::RedoSelectedFiles);
  else
    RunSelectionBatch(kUndoBatchText, &PictureEditor::UndoSelectedFiles);
}

}  // namespace qx::picture
