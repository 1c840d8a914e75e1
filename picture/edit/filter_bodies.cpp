// The filters' previews and batch bodies (filter_bodies.h).
#include "picture/edit/filter_bodies.h"

#include <cstring>
#include <memory>
#include <new>

#include "picture/core/filters/alpha_kernels.h"
#include "picture/core/filters/colour_filters.h"
#include "picture/edit/edit_frame.h"
#include "picture/edit/preview_relays.h"
#include "ui/wait_cursor.h"

namespace qx::picture {

// ---------------------------------------------------------------- previews

namespace {
// A preview still queued after its dialog closed finds no backup: ignored.
bool HasBackupOfEdit(const PictureDocument& doc) {
  // Both buffers must exist and agree in size, because the previews copy or filter between them
  // pixel for pixel: a 640x480 backup beside a 320x240 edit buffer is refused.
  return doc.backup.bytes && doc.edit.bytes && doc.backup.width == doc.edit.width &&
         doc.backup.height == doc.edit.height;
}
void RestoreBackup(PictureDocument& doc) {
  // The caller must have passed HasBackupOfEdit under the document mutex, since nothing is checked
  // here. The casts come before the multiplication so that the byte count, four per pixel, is not
  // worked out in int32_t.
  std::memcpy(doc.edit.bytes.get(), doc.backup.bytes.get(), size_t(doc.edit.width) * size_t(doc.edit.height) * 4);
}
}  // namespace

// Works from the backup each time, not from the last preview, so moving a slider back and forth
// does not pile one effect on another. Returns false, with the edit buffer untouched, when there
// is no matching backup or no memory for the temporary picture.
bool FilterBodies::PreviewFromBackup(bool clear, PixelOpCallback kernel, int32_t p1, int32_t p2,
                                     PixelOpCallback columnKernel) {
  qxui::WaitCursor wait;
  qx::MutexLock lock(doc_.DocumentMutex());
  if (!HasBackupOfEdit(doc_)) return false;
  if (clear) {
    RestoreBackup(doc_);
    return true;
  }
  // The runner's params are shared by the filters, so they are set just before the run and under
  // the document mutex, which keeps another preview from changing them midway.
  editor_.pixelRunner->params.p1 = p1;
  editor_.pixelRunner->params.p2 = p2;
  if (!columnKernel) {
    editor_.RunKernelOnRegion(doc_.backup.pixels(), doc_.edit.pixels(), kernel);
    return true;
  }
  // The row pass writes here and not into the edit buffer, so the column pass reads finished row
  // results while it fills the edit buffer. The trailing parentheses zero the memory, which gives
  // pixels the row pass leaves out a defined value.
  std::unique_ptr<uint32_t[]> temporary(new (std::nothrow)
                                            uint32_t[size_t(doc_.edit.width) * size_t(doc_.edit.height)]());
  if (!temporary) return false;
  editor_.RunKernelOnRegion(doc_.backup.pixels(), temporary.get(), kernel);
  editor_.RunColumnKernelOnRegion(temporary.get(), doc_.edit.pixels(), columnKernel);
  return true;
}

// The slider covers -100..100, so -100 still filters; a value below it, such as the dialog's off
// value -1000, restores the backup.
bool FilterBodies::PreviewBrightContrast(int32_t brightness, int32_t contrast) {
  return PreviewFromBackup(brightness < -100, BrightContrastKernel, brightness, contrast);
}
bool FilterBodies::PreviewTempSaturation(int32_t temperature, int32_t saturation) {
  return PreviewFromBackup(temperature < -100, TempSaturationKernel, temperature, saturation);
}
bool FilterBodies::PreviewHue(int32_t phase) {
  return PreviewFromBackup(phase <= -1000, HueShiftKernel, phase, 0);
}
// Threshold 0 is a real setting and runs the kernel, so only negative values clear.
bool FilterBodies::PreviewBinarize(int32_t threshold) {
  return PreviewFromBackup(threshold < 0, BinarizeKernel, threshold, 0);
}

// Zero clears as well as the dialog's off value -1: with the slider at 0 the backup is shown
// without running the kernel.
bool FilterBodies::PreviewSharpen(int32_t strength) {
  return PreviewFromBackup(strength <= 0, SharpenKernel, strength, 0);
}
bool FilterBodies::PreviewBlur(int32_t radius) {
  return PreviewFromBackup(radius <= 0, GaussRowKernel, radius, 0, GaussColumnKernel);
}
bool FilterBodies::PreviewMosaic(int32_t block) {
  return PreviewFromBackup(block <= 0, MosaicRowKernel, block, 0, MosaicColumnKernel);
}
bool FilterBodies::PreviewNoiseFilter(int32_t k, int32_t a, int32_t e) {
  // The document's mutex before the tables', as the bodies take them.
  qx::MutexLock lock(doc_.DocumentMutex());
  qx::MutexLock tables(smoothingMutex_);
  // A clearing call (k < 0) brings no triple to build for, so the tables stay as they were.
  // Otherwise they are prepared first, because the kernel's parameters are read back from them
  // below.
  if (k >= 0) smoothingTables_.Prepare(k, a, e);
  editor_.pixelRunner->params.p3 = smoothingTables_.e;
  editor_.pixelRunner->params.shared = &smoothingTables_;
  // PreviewFromBackup locks the document mutex again, so this relies on that mutex letting its
  // owner re-enter.
  const bool done = PreviewFromBackup(k < 0, BilateralKernel, smoothingTables_.k, smoothingTables_.a);
  // The runner outlasts this call, so the pointer is dropped, on failure too, while the tables are
  // still locked.
  editor_.pixelRunner->params.shared = nullptr;
  return done;
}

bool FilterBodies::RelayPreviewMessage(uint32_t message, intptr_t wParam, intptr_t lParam) {
  PreviewCall c;
  if (!DecodePreviewMessage(message, wParam, lParam, &c)) return false;
  switch (c.kind) {
    case PreviewKind::BrightContrast: PreviewBrightContrast(c.values[0], c.values[1]); break;
    case PreviewKind::TempSaturation: PreviewTempSaturation(c.values[0], c.values[1]); break;
    case PreviewKind::Binarize: PreviewBinarize(c.values[0]); break;
    case PreviewKind::Hue: PreviewHue(c.values[0]); break;
    case PreviewKind::Sharpen: PreviewSharpen(c.values[0]); break;
    case PreviewKind::Blur: PreviewBlur(c.values[0]); break;
    case PreviewKind::Mosaic: PreviewMosaic(c.values[0]); break;
    case PreviewKind::NoiseFilter: PreviewNoiseFilter(c.values[0], c.values[1], c.values[2]); break;
    case PreviewKind::HalfTransparent: PreviewHalfTransparent(c.values[0]); break;
    default: return false;
  }
  // Reached whatever the preview returned: true means the message was recognised, not that pixels
  // changed. The preview has released its document lock by now.
  doc_.RefreshViews(0);
  return true;
}

// ---------------------------------------------------------------- batch bodies

void FilterBodies::ApplyBrightContrast(PictureRecord& picture) {
  ApplyBrightContrastPixels(*editor_.pixelRunner, picture.pixels(), picture.width, picture.height, values_.brightness,
                            values_.contrast);
}
void FilterBodies::ApplyTempSaturation(PictureRecord& picture) {
  ApplyTempSaturationPixels(*editor_.pixelRunner, picture.pixels(), picture.width, picture.height, values_.temperature,
                            values_.saturation);
}
void FilterBodies::ApplyHue(PictureRecord& picture) {
  ApplyHuePixels(*editor_.pixelRunner, picture.pixels(), picture.width, picture.height, values_.hue);
}
void FilterBodies::ApplyBinarize(PictureRecord& picture) {
  ApplyBinarizePixels(*editor_.pixelRunner, picture.pixels(), picture.width, picture.height, values_.threshold);
}
void FilterBodies::ApplyInvert(PictureRecord& picture) {
  ApplyInvertPixels(*editor_.pixelRunner, picture.pixels(), picture.width, picture.height);
}
void FilterBodies::ApplySharpen(PictureRecord& picture) {
  ApplySharpenPixels(*editor_.pixelRunner, picture.pixels(), picture.width, picture.height, values_.sharpen);
}
void FilterBodies::ApplyBlur(PictureRecord& picture) {
  ApplyBlurPixels(*editor_.pixelRunner, picture.pixels(), picture.width, picture.height, values_.blur);
}
void FilterBodies::ApplyMosaic(PictureRecord& picture) {
  ApplyMosaicPixels(*editor_.pixelRunner, picture.pixels(), picture.width, picture.height, values_.mosaic);
}
void FilterBodies::ApplyEdgePreservingSmoothing(PictureRecord& picture) {
  // Held for the whole run because the tables are shared with the preview, so two workers
  // smoothing two files take turns.
  qx::MutexLock tables(smoothingMutex_);
  ApplyEdgePreservingSmoothingPixels(*editor_.pixelRunner, smoothingTables_, picture.pixels(), picture.width,
                                     picture.height, values_.smoothingRange, values_.smoothingStrength,
                                     values_.smoothingSensitivity);
}
void FilterBodies::ApplyNoiseRemoval(PictureRecord& picture) {
  ApplyNoiseRemovalPixels(*editor_.pixelRunner, picture.pixels(), picture.width, picture.height);
}
void FilterBodies::ApplyEdgeExtraction(PictureRecord& picture) {
  ApplyEdgeExtractionPixels(*editor_.pixelRunner, picture.pixels(), picture.width, picture.height);
}
void FilterBodies::ApplyColorReduction(PictureRecord& picture) {
  // A failure does not stop the batch; the command zeroes this count before the run and reports it
  // afterwards.
  if (!ReduceColours(picture.pixels(), picture.width, picture.height, values_.reduction)) ++editor_.geometryFailures;
}
void FilterBodies::ApplyMonotone(PictureRecord& picture) {
  if (!MakeMonotone(picture.pixels(), picture.width, picture.height, values_.monotone)) ++editor_.geometryFailures;
}

bool FilterBodies::PreviewHalfTransparent(int32_t strength) {
  qx::MutexLock lock(doc_.DocumentMutex());
  if (!doc_.backup.bytes || !doc_.edit.bytes || doc_.backup.width != doc_.edit.width ||
      doc_.backup.height != doc_.edit.height)
    return false;
  const int32_t w = doc_.edit.width, h = doc_.edit.height;
  // Strength 0 and small negative values still run the kernel here, unlike sharpening and blur.
  if (strength <= -1000) {
    std::memcpy(doc_.edit.bytes.get(), doc_.backup.bytes.get(), size_t(w) * size_t(h) * 4);
    return true;
  }
  editor_.pixelRunner->params.p1 = strength;
  // Goes to the runner directly, with the full width and height, instead of through
  // RunKernelOnRegion, which is what makes the region irrelevant.
  editor_.pixelRunner->RunPixelOp(doc_.backup.pixels(), doc_.edit.pixels(), w, h, w, h, HalfTransparentKernel);
  return true;
}

void FilterBodies::ApplyHalfTransparent(PictureRecord& picture) {
  ApplyHalfTransparentPixels(*editor_.pixelRunner, picture.pixels(), picture.width, picture.height,
                             values_.halfTransparency);
}

}  // namespace qx::picture
