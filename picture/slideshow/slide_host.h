// What the slide-show engine asks of the picture document it plays: the
// list's items and their first pages, the document's pixel operation runner,
// the slide-show resource folder, the slide-show settings and the resize
// option. The document implements it; tests fake it.
#pragma once

#include <cstdint>
#include <string>

#include "picture/core/codec/picture_load.h"
#include "picture/core/filters/pixel_op.h"
#include "picture/core/list/slideshow_file.h"

namespace qx::picture {

class SlideHost {
 public:
  virtual ~SlideHost() = default;

  // The number of items of the document's list.
  virtual int32_t ItemCount() = 0;
  // New pixels of page 0 of item index; false with an empty record when the
  // item cannot give them.
  virtual bool GetPagePixels(int32_t index, PictureRecord* out) = 0;
  // A band kernel on the document's pixel operation runner with these
  // kernel parameters; returns when every band is done.
  virtual void RunPixelOp(const KernelParams& params, const uint32_t* source, uint32_t* destination, int32_t a,
                          int32_t b, int32_t c, int32_t d, PixelOpCallback kernel) = 0;
  // The slide-show resource folder SShowRes of the settings folder.
  virtual std::string SlideResourceFolder() = 0;
  // The show's settings (output size, frame, smoothing, background).
  virtual const SlideShowSettings& Settings() = 0;
  // The program's nearest-neighbour resize option (1 on, 0 smooth).
  virtual int32_t NearestResize() = 0;

  // The item's own step: true with *out when it has one.
  virtual bool ItemOwnStep(int32_t /*index*/, SlideEffectStep* /*out*/) { return false; }
  // The current set of steps; null for the built-in step.
  virtual const SlideEffectSet* CurrentSet() { return nullptr; }
  // Whether list item index is selected.
  virtual bool ItemSelected(int32_t /*index*/) { return false; }
  // The document's current item.
  virtual int32_t CurrentItem() { return 0; }
};

}  // namespace qx::picture
