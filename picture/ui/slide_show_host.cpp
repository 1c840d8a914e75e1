/*
 * Answers the slide-show engine from the live document, except for the settings and the step set,
 * which are copies made by TakeSettings. Until TakeSettings runs, those members hold their
 * defaults and CurrentSet returns null. The calls that read the item list hold the document mutex
 * only for their own length, so a count or an index can be out of date by the next call.
 */
#include "picture/ui/slide_show_host.h"

#include "picture/core/document.h"
#include "picture/ui/app.h"

namespace qx::picture {

void DocumentSlideHost::TakeSettings() {
  nearest_ = doc_.Environment().Config().noSmoothing;
  CDreampaintboxApp* app = TheApp();
  if (!app) {
    settings_ = DefaultSlideShowSettings(resourceFolder_);
    set_ = SlideEffectSet{};
    return;
  }
  resourceFolder_ = app->slideResFolder;
  const SlideShowConfig& config = app->slideShow;
  settings_ = config.header;
  // A currentSet of -1, or of 3 with three sets, leaves set_ empty, and CurrentSet then returns
  // null.
  const bool valid = config.currentSet >= 0 && size_t(config.currentSet) < config.sets.size();
  set_ = valid ? config.sets[size_t(config.currentSet)] : SlideEffectSet{};
}

int32_t DocumentSlideHost::ItemCount() {
  qx::MutexLock lock(doc_.DocumentMutex());
  return doc_.itemCount;
}

bool DocumentSlideHost::GetPagePixels(int32_t index, PictureRecord* out) {
  // Which item is resident stays as it is: the show reads its slides as
  // the thumbnail pass does.
  return doc_.PeekPagePixels(index, 0, out);
}

void DocumentSlideHost::RunPixelOp(const KernelParams& params, const uint32_t* source, uint32_t* destination, int32_t a,
                                   int32_t b, int32_t c, int32_t d, PixelOpCallback kernel) {
  runner_.params = params;
  runner_.RunPixelOp(source, destination, a, b, c, d, kernel);
}

bool DocumentSlideHost::ItemOwnStep(int32_t index, SlideEffectStep* out) {
  qx::MutexLock lock(doc_.DocumentMutex());
  // The index is checked under the same lock as the read, as the list may have shrunk since the
  // caller counted it.
  if (!doc_.ValidIndex(index) || !doc_.items[index].slideStep) return false;
  *out = *doc_.items[index].slideStep;
  return true;
}

bool DocumentSlideHost::ItemSelected(int32_t index) {
  return doc_.ViewFrame().View().IsSelected(index);
}

int32_t DocumentSlideHost::CurrentItem() {
  qx::MutexLock lock(doc_.DocumentMutex());
  return doc_.currentItem;
}

}  // namespace qx::picture
