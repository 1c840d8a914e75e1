// The picture document as the slide-show engine sees it: the list's
// items and their first pages, the show's settings and the current set of
// steps (taken when a show or an output starts, so that a later change of
// the settings does not reach a running show), the SShowRes folder and the
// resize option, and a pixel operation runner of its own.
#pragma once

#include <cstdint>
#include <string>

#include "picture/slideshow/slide_host.h"

namespace qx::picture {

class PictureDocument;

class DocumentSlideHost : public SlideHost {
 public:
  explicit DocumentSlideHost(PictureDocument& doc) : doc_(doc) {}

  // Takes the settings, the current set and the options from the
  // application (interface thread, before the show or output starts).
  void TakeSettings();

  int32_t ItemCount() override;
  bool GetPagePixels(int32_t index, PictureRecord* out) override;
  void RunPixelOp(const KernelParams& params, const uint32_t* source, uint32_t* destination, int32_t a, int32_t b,
                  int32_t c, int32_t d, PixelOpCallback kernel) override;
  std::string SlideResourceFolder() override { return resourceFolder_; }
  const SlideShowSettings& Settings() override { return settings_; }
  int32_t NearestResize() override { return nearest_; }
  bool ItemOwnStep(int32_t index, SlideEffectStep* out) override;
  const SlideEffectSet* CurrentSet() override { return set_.steps.empty() ? nullptr : &set_; }
  bool ItemSelected(int32_t index) override;
  int32_t CurrentItem() override;

 private:
  PictureDocument& doc_;
  SlideShowSettings settings_{};
  SlideEffectSet set_;
  std::string resourceFolder_;
  int32_t nearest_ = 0;
  PixelOpRunner runner_;
};

}  // namespace qx::picture
