// The editing command frame: the pixel operation runner on the current
// picture (whole or inside the view's region), the colour filters' previews
// and batch bodies, the direct filter command with its undo step, and the
// batches over the selected files (a filter inside the region clipped per
// file, and undo and redo) under the progress dialog.
//
// A batch worker holds the document mutex only while it reads or replaces an
// item; the kernels run outside it on the runner's band threads, and the
// interface thread's paint reads only the edit buffer, which no worker writes.
#include <algorithm>
#include <cstring>

#include "common/progress_dlg.h"
#include "picture/core/document.h"
#include "picture/edit/filter_dialogs.h"
#include "picture/edit/filters/colour_filters.h"
#include "picture/edit/preview_relays.h"
#include "ui/frame.h"
#include "ui/wait_cursor.h"

namespace qx::picture {

namespace {

constexpr const char* kInvertBatchText = "選択ファイルの階調反転中";
constexpr const char* kUndoBatchText = "選択ファイルの「元に戻す」実行中";
constexpr const char* kRedoBatchText = "選択ファイルの「やり直し」実行中";
constexpr const char* kTrimBatchText = "選択ファイルのトリミング中";
constexpr const char* kColorTransparentBatchText = "選択ファイルの指定色透明化中";
constexpr const char* kClipPasteBatchText = "選択ファイルのクリップ貼り付け中";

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
void RunBodyOnRect(const CDreampaintboxDoc::BatchBody& body, PictureRecord& picture, const PixelRect& r) {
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

// ---------------------------------------------------------------- the runner

void CDreampaintboxDoc::RunPixelOp(const uint32_t* source, uint32_t* destination, int32_t a, int32_t b, int32_t c,
                                   int32_t d, PixelOpCallback kernel) {
  pixelRunner->RunPixelOp(source, destination, a, b, c, d, kernel);
}

bool CDreampaintboxDoc::CurrentRegion(PixelRect* region) const {
  qxui::Rect r;
  if (!viewFrame_->SelectedRegion(&r)) return false;
  *region = {r.left, r.top, r.right, r.bottom};
  return true;
}

void CDreampaintboxDoc::RunKernelOnRegion(const uint32_t* source, uint32_t* destination, PixelOpCallback kernel) {
  PixelRect region;
  const bool has = CurrentRegion(&region);
  pixelRunner->RunKernelOnRegion(source, destination, edit.width, edit.height, has ? &region : nullptr, kernel);
}

void CDreampaintboxDoc::RunColumnKernelOnRegion(const uint32_t* source, uint32_t* destination, PixelOpCallback kernel) {
  PixelRect region;
  const bool has = CurrentRegion(&region);
  pixelRunner->RunColumnKernelOnRegion(source, destination, edit.width, edit.height, has ? &region : nullptr, kernel);
}

// ---------------------------------------------------------------- previews

bool CDreampaintboxDoc::PreviewFromBackup(bool clear, PixelOpCallback kernel, int32_t p1, int32_t p2) {
  qxui::WaitCursor wait;
  qx::MutexLock lock(docMutex_);
  // A preview still queued after its dialog closed finds no backup: ignored.
  if (!backup.bytes || !edit.bytes || backup.width != edit.width || backup.height != edit.height) return false;
  if (clear) {
    std::memcpy(edit.bytes.get(), backup.bytes.get(), size_t(edit.width) * size_t(edit.height) * 4);
    return true;
  }
  pixelRunner->params.p1 = p1;
  pixelRunner->params.p2 = p2;
  RunKernelOnRegion(backup.pixels(), edit.pixels(), kernel);
  return true;
}

bool CDreampaintboxDoc::PreviewBrightContrast(int32_t brightness, int32_t contrast) {
  return PreviewFromBackup(brightness < -100, BrightContrastKernel, brightness, contrast);
}
bool CDreampaintboxDoc::PreviewTempSaturation(int32_t temperature, int32_t saturation) {
  return PreviewFromBackup(temperature < -100, TempSaturationKernel, temperature, saturation);
}
bool CDreampaintboxDoc::PreviewHue(int32_t phase) {
  return PreviewFromBackup(phase <= -1000, HueShiftKernel, phase, 0);
}
bool CDreampaintboxDoc::PreviewBinarize(int32_t threshold) {
  return PreviewFromBackup(threshold < 0, BinarizeKernel, threshold, 0);
}

bool CDreampaintboxDoc::RelayPreviewMessage(uint32_t message, intptr_t wParam, intptr_t lParam) {
  PreviewCall c;
  if (!DecodePreviewMessage(message, wParam, lParam, &c)) return false;
  switch (c.kind) {
    case PreviewKind::BrightContrast: PreviewBrightContrast(c.values[0], c.values[1]); break;
    case PreviewKind::TempSaturation: PreviewTempSaturation(c.values[0], c.values[1]); break;
    case PreviewKind::Binarize: PreviewBinarize(c.values[0]); break;
    case PreviewKind::Hue: PreviewHue(c.values[0]); break;
    // The previews of the filters still to come stay unhandled.
    default: return false;
  }
  RefreshViews(0);
  return true;
}

// ---------------------------------------------------------------- batch bodies

void CDreampaintboxDoc::ApplyBrightContrast(PictureRecord& picture) {
  ApplyBrightContrastPixels(*pixelRunner, picture.pixels(), picture.width, picture.height, filterValues.brightness,
                            filterValues.contrast);
}
void CDreampaintboxDoc::ApplyTempSaturation(PictureRecord& picture) {
  ApplyTempSaturationPixels(*pixelRunner, picture.pixels(), picture.width, picture.height, filterValues.temperature,
                            filterValues.saturation);
}
void CDreampaintboxDoc::ApplyHue(PictureRecord& picture) {
  ApplyHuePixels(*pixelRunner, picture.pixels(), picture.width, picture.height, filterValues.hue);
}
void CDreampaintboxDoc::ApplyBinarize(PictureRecord& picture) {
  ApplyBinarizePixels(*pixelRunner, picture.pixels(), picture.width, picture.height, filterValues.threshold);
}
void CDreampaintboxDoc::ApplyInvert(PictureRecord& picture) {
  ApplyInvertPixels(*pixelRunner, picture.pixels(), picture.width, picture.height);
}

// ---------------------------------------------------------------- direct filters

void CDreampaintboxDoc::ApplyAndOfferBatch(const char* progressText, const BatchBody& body, bool inRegion) {
  {
    // The wait cursor while the current picture is worked on; the question
    // and the progress dialog that may follow show their own.
    qxui::WaitCursor wait;
    qx::MutexLock lock(docMutex_);
    if (!ValidIndex(currentItem) || !edit.bytes) return;
    PushUndo(currentItem, edit.pixels(), edit.width, edit.height);
    PixelRect region;
    qxui::Rect r;
    if (inRegion && viewFrame_->SelectedRegion(&r)) {
      if (ClipRegion(r, edit.width, edit.height, &region)) RunBodyOnRect(body, edit, region);
    } else {
      body(edit);
    }
  }
  {
    qxui::WaitCursor wait;
    CommitCurrentImage();
    RefreshViews(0);
  }
  if (!AskApplyToSelection()) return;
  batchSelection = viewFrame_->Selection();
  if (inRegion)
    RunBatch(progressText, [this, &body](CDlgProgress1& p) { RunFilterBatch(body, p); });
  else
    RunBatch(progressText, [this, &body](CDlgProgress1& p) { RunWholePictureBatch(body, p); });
}

void CDreampaintboxDoc::RunDirectFilter(const char* progressText, const BatchBody& body) {
  ApplyAndOfferBatch(progressText, body, true);
}

void CDreampaintboxDoc::RunDirectTool(const char* progressText, const BatchBody& body) {
  ApplyAndOfferBatch(progressText, body, false);
}

void CDreampaintboxDoc::RunDialogTool(const DialogTool& tool) {
  if (tool.runDialog() != qxui::kIdOk) return;
  ApplyAndOfferBatch(tool.progressText, tool.body, false);
}

// ---------------------------------------------------------------- mouse tools

void CDreampaintboxDoc::RunRegionEdit(const char* progressText, int32_t fitWindow, const BatchBody& body) {
  {
    qx::MutexLock lock(docMutex_);
    if (!ValidIndex(currentItem) || !edit.bytes) return;
    PushUndo(currentItem, edit.pixels(), edit.width, edit.height);
    body(edit);
  }
  CommitCurrentImage();
  ShowCurrentItem(fitWindow);
  if (!AskApplyToSelection()) return;
  batchSelection = viewFrame_->Selection();
  RunBatch(progressText, [this, &body](CDlgProgress1& p) { RunWholePictureBatch(body, p); });
}

bool CDreampaintboxDoc::TrimToRect(int32_t x, int32_t y, int32_t width, int32_t height) {
  if (!regionEditBodies.trim) return false;
  regionEdit.x = x;
  regionEdit.y = y;
  regionEdit.width = width;
  regionEdit.height = height;
  const BatchBody body = regionEditBodies.trim;
  RunRegionEdit(kTrimBatchText, 1, body);
  return true;
}

bool CDreampaintboxDoc::MakeColorTransparent(uint32_t colour) {
  if (!regionEditBodies.colorTransparent) return false;
  regionEdit.colour = colour;
  const BatchBody body = regionEditBodies.colorTransparent;
  RunRegionEdit(kColorTransparentBatchText, 0, body);
  return true;
}

bool CDreampaintboxDoc::PasteClipAt(int32_t x, int32_t y) {
  if (!regionEditBodies.clipPaste) return false;
  regionEdit.x = x;
  regionEdit.y = y;
  const BatchBody body = regionEditBodies.clipPaste;
  RunRegionEdit(kClipPasteBatchText, 1, body);
  return true;
}

void CDreampaintboxDoc::ConnectRegionEdits() {
  tools.trimToRect = nullptr;
  tools.makeColorTransparent = nullptr;
  tools.pasteClipAt = nullptr;
  if (regionEditBodies.trim)
    tools.trimToRect = [this](int32_t x, int32_t y, int32_t w, int32_t h) { TrimToRect(x, y, w, h); };
  if (regionEditBodies.colorTransparent) tools.makeColorTransparent = [this](uint32_t c) { MakeColorTransparent(c); };
  if (regionEditBodies.clipPaste) tools.pasteClipAt = [this](int32_t x, int32_t y) { PasteClipAt(x, y); };
}

void CDreampaintboxDoc::OnUpdateEditable(qxui::CmdUI& ui) {
  ui.Enable(IsEditable(Facts()));
}

void CDreampaintboxDoc::RunPreviewedFilter(const PreviewedFilter& filter) {
  {
    qx::MutexLock lock(docMutex_);
    if (!ValidIndex(currentItem) || !edit.bytes) return;
    backup.bytes = NewPixelBuffer(size_t(edit.width) * size_t(edit.height) * 4);
    if (!backup.bytes) return;
    backup.width = edit.width;
    backup.height = edit.height;
    std::memcpy(backup.bytes.get(), edit.bytes.get(), size_t(edit.width) * size_t(edit.height) * 4);
  }
  const bool ok = filter.runDialog() == qxui::kIdOk;
  if (!ok) {
    if (filter.previewOn()) {
      filter.previewClear();
      RefreshViews(0);
    }
    qx::MutexLock lock(docMutex_);
    backup = PictureRecord{};
    return;
  }
  // With the preview on, the edit buffer holds the last preview handled;
  // one the dialog posted just before it closed may still be queued (it
  // will find no backup), so the final values are applied once either way.
  filter.previewFinal();
  RefreshViews(0);
  {
    qx::MutexLock lock(docMutex_);
    if (ValidIndex(currentItem)) PushUndo(currentItem, backup.pixels(), backup.width, backup.height);
  }
  CommitCurrentImage();
  {
    qx::MutexLock lock(docMutex_);
    backup = PictureRecord{};
  }
  if (!AskApplyToSelection()) return;
  batchSelection = viewFrame_->Selection();
  const BatchBody body = filter.body;
  RunBatch(filter.progressText, [this, &body](CDlgProgress1& p) { RunFilterBatch(body, p); });
}

// ---------------------------------------------------------------- batches

bool CDreampaintboxDoc::BatchItemFailed(int32_t index) const {
  const FileListItem& item = items[index];
  if (!item.loadError) return false;
  // A container of several pages is read-only but loaded; the placeholder
  // of a file that did not load is not a picture of it.
  const LoadedPicture* p = item.picture.get();
  return !p || !(p->gif || p->icon || p->ani);
}

void CDreampaintboxDoc::ReplaceItemPicture(int32_t index, PictureRecord&& picture) {
  FileListItem& item = items[index];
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
  DropThumbnail(index);
  UnloadItem(index);
}

void CDreampaintboxDoc::ForEachSelectedItem(CDlgProgress1& progress, bool prefetch,
                                            const std::function<void(int32_t)>& process) {
  const std::vector<int32_t> selection = batchSelection;
  const int32_t n = int32_t(selection.size());
  progress.SetRange(0, n);
  for (int32_t i = 0; i < n; ++i) {
    progress.SetPos(i);
    if (progress.StopRequested()) break;
    const int32_t index = selection[size_t(i)];
    if (prefetch && i < n - 1) PrefetchItem(selection[size_t(i) + 1]);
    {
      qx::MutexLock lock(docMutex_);
      if (!ValidIndex(index) || index == currentItem || (items[index].loaded && BatchItemFailed(index))) continue;
    }
    process(index);
  }
}

void CDreampaintboxDoc::RunBodyOnSelection(const BatchBody& body, CDlgProgress1& progress, const PixelRect* region) {
  ForEachSelectedItem(progress, true, [&](int32_t index) {
    PictureRecord picture;
    {
      qx::MutexLock lock(docMutex_);
      if (!GetPagePixels(index, 0, &picture) || !picture.bytes) return;
      // Tested again now that the file is resident: a file that did not
      // load is never processed (its placeholder would replace it).
      if (BatchItemFailed(index)) return;
      PushUndo(index, picture.pixels(), picture.width, picture.height);
    }
    if (region) {
      PixelRect clipped;
      const qxui::Rect r{region->left, region->top, region->right, region->bottom};
      if (ClipRegion(r, picture.width, picture.height, &clipped)) RunBodyOnRect(body, picture, clipped);
    } else {
      body(picture);
    }
    // A body that could not make its new picture leaves the file as it was.
    if (!picture.bytes) return;
    qx::MutexLock lock(docMutex_);
    if (ValidIndex(index)) ReplaceItemPicture(index, std::move(picture));
  });
}

void CDreampaintboxDoc::RunFilterBatch(const BatchBody& body, CDlgProgress1& progress) {
  PixelRect region{};
  const bool hasRegion = CurrentRegion(&region);
  RunBodyOnSelection(body, progress, hasRegion ? &region : nullptr);
}

void CDreampaintboxDoc::RunWholePictureBatch(const BatchBody& body, CDlgProgress1& progress) {
  RunBodyOnSelection(body, progress, nullptr);
}

void CDreampaintboxDoc::UndoSelectedFiles(CDlgProgress1& progress) {
  ForEachSelectedItem(progress, false, [&](int32_t index) {
    qx::MutexLock lock(docMutex_);
    FileListItem& item = items[index];
    if (item.undoPos <= 0) return;
    // The step is read first: when it cannot be, the item stays as it is.
    const UndoEntry target = item.undo[item.undoPos - 1];
    PictureRecord pixels;
    if (!LoadUndoImage(target, &pixels)) {
      ReportUndoReadFailure(target);
      return;
    }
    if (item.undoPos == 1 && item.undoTruncated) item.undoTruncated = 0;
    if (item.undoTop == item.undoPos) {
      // The present state becomes the step redo goes back to.
      PictureRecord present;
      if (!GetPagePixels(index, 0, &present) || !present.bytes) return;
      std::string failed;
      ::qx::picture::PushUndo(&item, undoLimit, 0, present.pixels(), present.width, present.height, *rawStore_, *env_,
                              &failed);
      if (!failed.empty()) {
        ReportWriteFailure(failed);
        return;
      }
      --item.undoPos;
    }
    --item.undoPos;
    ReplaceItemPicture(index, std::move(pixels));
  });
}

void CDreampaintboxDoc::RedoSelectedFiles(CDlgProgress1& progress) {
  ForEachSelectedItem(progress, false, [&](int32_t index) {
    qx::MutexLock lock(docMutex_);
    FileListItem& item = items[index];
    if (item.undoPos + 1 >= item.undoTop) return;
    const UndoEntry target = item.undo[item.undoPos + 1];
    PictureRecord pixels;
    if (!LoadUndoImage(target, &pixels)) {
      ReportUndoReadFailure(target);
      return;
    }
    ++item.undoPos;
    if (item.undoTop == item.undoPos + 1) {
      DeleteUndoImage(item.undo[item.undoPos]);
      item.undo[item.undoPos] = UndoEntry{};
      --item.undoTop;
    }
    ReplaceItemPicture(index, std::move(pixels));
  });
}

void CDreampaintboxDoc::RunSelectionBatch(const char* text, void (CDreampaintboxDoc::*loop)(CDlgProgress1&)) {
  RunBatch(text, [this, loop](CDlgProgress1& p) { (this->*loop)(p); });
}

void CDreampaintboxDoc::RegisterFilterCommands() {
  pixelRunner = std::make_shared<PixelOpRunner>();
  RegisterFilterDialogCommands(*this);
  RegisterCommand(32945, [this] { RunDirectFilter(kInvertBatchText, [this](PictureRecord& p) { ApplyInvert(p); }); });
  OnUpdate(32945, [this](qxui::CmdUI& ui) { OnUpdateEditable(ui); });
  ConnectRegionEdits();
  // Undo and redo of the current picture, then over the selection on request.
  RegisterCommand(33010, [this] {
    UndoCurrentItem();
    RefreshViews(0);
    UndoRedoSelection(false);
  });
  RegisterCommand(33012, [this] {
    RedoCurrentItem();
    RefreshViews(0);
    UndoRedoSelection(true);
  });
}

void CDreampaintboxDoc::UndoRedoSelection(bool redo) {
  if (!AskApplyToSelection()) return;
  batchSelection = viewFrame_->Selection();
  if (redo)
    RunSelectionBatch(kRedoBatchText, &CDreampaintboxDoc::RedoSelectedFiles);
  else
    RunSelectionBatch(kUndoBatchText, &CDreampaintboxDoc::UndoSelectedFiles);
}

}  // namespace qx::picture
