// The per-file slide-show effects (kSlideEffects): a working entry for every file,
// edited in dialog 184 and applied on its OK.
#include <algorithm>

#include "picture/core/list/slide_effects.h"
#include "picture/ui/app.h"
#include "picture/ui/document.h"
#include "picture/ui/slide_dialogs.h"

namespace qx::picture {

// Edits the slide steps on a working copy, so Cancel leaves the files' own steps untouched. The
// document lock is held while copying and again while writing back, but not while the dialog is
// open. Without the application object or with an empty list it returns kIdCancel before showing
// anything.
int CDreampaintboxDoc::CustomizeSlideEffects() {
  auto* app = dynamic_cast<CDreampaintboxApp*>(qxui::Application::Instance());
  if (!app) return qxui::kIdCancel;
  const SlideShowConfig& show = app->slideShow;
  SlideEffectStep setStep = DefaultSlideEffectStep();
  // An empty set list must skip the clamp, whose upper bound would be -1. With three sets, a
  // currentSet of 7 gives index 2 and -1 gives 0.
  if (!show.sets.empty()) {
    const SlideEffectSet& set =
        show.sets[static_cast<size_t>(std::clamp(show.currentSet, 0, static_cast<int32_t>(show.sets.size()) - 1))];
    if (!set.steps.empty()) setStep = set.steps.front();
  }
  std::vector<SlideEffectStep> entries;
  int32_t current = 0;
  {
    qx::MutexLock lock(core_.DocumentMutex());
    if (core_.itemCount <= 0) return qxui::kIdCancel;
    entries.reserve(static_cast<size_t>(core_.itemCount));
    for (int32_t i = 0; i < core_.itemCount; ++i)
      entries.push_back(OwnStepEntry(core_.items[i].slideStep.get(), setStep));
    current = core_.currentItem;
  }
  // The preview reads the files without changing which one is resident.
  CDlgSlideBas dialog(
      &entries, current, app->masks,
      [this](int32_t index, PictureRecord* out) { return core_.PeekPagePixels(index, 0, out); },
      core_.Environment().Config().noSmoothing);
  if (dialog.DoModal() != qxui::kIdOk) return qxui::kIdCancel;
  qx::MutexLock lock(core_.DocumentMutex());
  // The list may have changed length while unlocked: with 10 entries and 8 items left, 8 are
  // written.
  const int32_t count = std::min(core_.itemCount, static_cast<int32_t>(entries.size()));
  for (int32_t i = 0; i < count; ++i) {
    const SlideEffectStep& entry = entries[static_cast<size_t>(i)];
    std::unique_ptr<SlideEffectStep>& own = core_.items[i].slideStep;
    if (OwnStepFlag(entry) == 1) {
      if (!own) own = std::make_unique<SlideEffectStep>();
      *own = entry;
    } else {
      own.reset();
    }
  }
  return qxui::kIdOk;
}

}  // namespace qx::picture
