// The filters' previews and batch bodies of a document's editor: each
// preview rebuilds the edit buffer from the backup with the dialog's
// current values (the backup itself for the clearing value); each body
// works on the picture it is given with the final values the dialogs leave
// in Values(). A part the editor holds (PictureEditor::Filters()); the
// previews take the document mutex, the bodies run on the batch workers.
#pragma once

#include <atomic>
#include <cstdint>

#include "picture/core/codec/picture_load.h"
#include "picture/core/filters/colour_reduction.h"
#include "picture/core/filters/neighbourhood_filters.h"
#include "picture/core/filters/pixel_op.h"
#include "platform/sync.h"

namespace qx::picture {

class PictureDocument;
class PictureEditor;

class FilterBodies {
 public:
  FilterBodies(PictureDocument& doc, PictureEditor& editor) : doc_(doc), editor_(editor) {}
  FilterBodies(const FilterBodies&) = delete;
  FilterBodies& operator=(const FilterBodies&) = delete;

  // The filters' final values, as their dialogs leave them.
  struct Values {
    int32_t brightness = 0, contrast = 0;
    int32_t temperature = 0, saturation = 0;
    int32_t hue = 0;
    int32_t threshold = 128;
    int32_t sharpen = 0, blur = 0, mosaic = 1;
    int32_t smoothingRange = 0, smoothingStrength = 75, smoothingSensitivity = 75;
    int32_t halfTransparency = 0;
    ColourReduction reduction;
    Monotone monotone;
  };
  Values& FinalValues() { return values_; }

  // The main frame's relay of a parameter dialog's preview message
  // (WM_APP+1 to +5, +8, +25, +26): the preview function with the message's
  // values, then RefreshViews(0). False for a message it does not relay.
  bool RelayPreviewMessage(uint32_t message, intptr_t wParam, intptr_t lParam);
  // The colour filters' previews: the edit buffer rebuilt from the backup
  // (the backup itself for the clearing value). False when there is no
  // backup (a preview that arrives after its dialog closed).
  bool PreviewBrightContrast(int32_t brightness, int32_t contrast);
  bool PreviewTempSaturation(int32_t temperature, int32_t saturation);
  bool PreviewHue(int32_t phase);
  bool PreviewBinarize(int32_t threshold);
  // The neighbourhood filters' previews, the same way: sharpening and the
  // smoothing (range index k, strength a, sensitivity e) from the backup
  // into the edit buffer; blur and mosaic through a temporary picture (the
  // row pass from the backup, the column pass into the edit buffer). Each
  // clears at its bound: d <= 0, n <= 0, n <= 0, k < 0.
  bool PreviewSharpen(int32_t strength);
  bool PreviewBlur(int32_t radius);
  bool PreviewMosaic(int32_t block);
  bool PreviewNoiseFilter(int32_t k, int32_t a, int32_t e);
  // The half transparency's preview runs from the backup into the edit
  // buffer over the whole picture, whatever the region, and clears at
  // v <= -1000.
  bool PreviewHalfTransparent(int32_t strength);

  // The colour filters' batch bodies, with the final values.
  void ApplyBrightContrast(PictureRecord& picture);
  void ApplyTempSaturation(PictureRecord& picture);
  void ApplyHue(PictureRecord& picture);
  void ApplyBinarize(PictureRecord& picture);
  void ApplyInvert(PictureRecord& picture);
  // The neighbourhood filters' batch bodies (the first four with the final
  // values), each on the whole buffer it is given.
  void ApplySharpen(PictureRecord& picture);
  void ApplyBlur(PictureRecord& picture);
  void ApplyMosaic(PictureRecord& picture);
  void ApplyEdgePreservingSmoothing(PictureRecord& picture);
  void ApplyNoiseRemoval(PictureRecord& picture);
  void ApplyEdgeExtraction(PictureRecord& picture);
  // Colour reduction and monotone on the whole picture, in place; a picture
  // the codec could not be made for is left as it was and counted in the
  // editor's geometryFailures.
  void ApplyColorReduction(PictureRecord& picture);
  void ApplyMonotone(PictureRecord& picture);
  void ApplyHalfTransparent(PictureRecord& picture);

 private:
  // The kernel from the backup into the edit buffer (the backup copied for
  // the clearing value); with a column kernel, the kernel into a temporary
  // picture and the column kernel from it into the edit buffer.
  bool PreviewFromBackup(bool clear, PixelOpCallback kernel, int32_t p1, int32_t p2,
                         PixelOpCallback columnKernel = nullptr);

  PictureDocument& doc_;
  PictureEditor& editor_;
  Values values_;
  // The smoothing's weight tables and the triple they were built for: kept
  // between runs, rebuilt before the bands start, held while they run.
  Mutex smoothingMutex_;
  BilateralTables smoothingTables_;
};

}  // namespace qx::picture
