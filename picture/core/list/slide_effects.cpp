/*
 * Converts slide-show steps and effect sets between their stored form and the form the dialogs
 * edit. A set goes through DraftOfSet or NewSlideSetDraft into a fixed buffer and back through
 * SetOfDraft, which keeps only the counted steps. Mask entries and the own-step flag are paired
 * read and write helpers working on the step record itself.
 */
#include "picture/core/list/slide_effects.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "platform/text.h"

namespace qx::picture {

const char* const kSlideTransitionNames[kSlideTransitionTypeCount] = {
    "無し",         "フェード",     "スライド(右)", "スライド(左)", "スライド(上)", "スライド(下)",
    "カーテン(右)", "カーテン(左)", "カーテン(上)", "カーテン(下)", "両開(左右)",   "両開(上下)",
    "両閉(左右)",   "両閉(上下)",   "窓オープン",   "窓クローズ",   "モザイク"};

int32_t StepMsOfSeconds(double seconds) {
  // The upper bound gives 999999000 ms, which still fits int32_t.
  const double ms = std::clamp(seconds, 0.0, kStepSecondsMax) * 1000.0;
  return static_cast<int32_t>(std::llround(ms));
}

int MaskEntryOfStep(const SlideEffectStep& step, const std::vector<std::string>& masks) {
  if (!step.maskOn) return 0;
  const std::string name = ReadTextField(step.maskName, sizeof step.maskName);
  // The first match wins, so with two masks of the same name, storing entry 2 reads back as entry
  // 1.
  const auto it = std::find(masks.begin(), masks.end(), name);
  return it == masks.end() ? 0 : static_cast<int>(it - masks.begin()) + 1;
}

void StoreMaskEntry(int entry, const std::vector<std::string>& masks, SlideEffectStep* step) {
  if (entry <= 0 || static_cast<size_t>(entry) > masks.size()) {
    step->maskOn = 0;
    return;
  }
  step->maskOn = 1;
  WriteTextField(step->maskName, sizeof step->maskName, masks[static_cast<size_t>(entry) - 1]);
}

SlideEffectStep DraftFillerStep() {
  SlideEffectStep s;
  // Clears the whole record, including the mask name and the reserved bytes that hold the own-step
  // flag.
  std::memset(&s, 0, sizeof s);
  s.zoomCenterX = 50;
  s.zoomCenterY = 50;
  s.zoomStart = 90;
  s.zoomEnd = 90;
  s.panStartX = -50;
  s.panStartY = -50;
  s.panEndX = 50;
  s.panEndY = 50;
  return s;
}

SlideSetDraft DraftOfSet(const SlideEffectSet& set) {
  SlideSetDraft d;
  std::memcpy(d.name, set.name, sizeof d.name);
  d.name[sizeof d.name - 1] = 0;
  const size_t count = std::min<size_t>(set.steps.size(), kMaxSlideSetSteps);
  // A set without steps opens as a draft of one filler step; steps beyond 128 are dropped.
  d.count = static_cast<int32_t>(std::max<size_t>(count, 1));
  d.randomOrder = set.randomOrder ? 1 : 0;
  d.steps.fill(DraftFillerStep());
  std::copy_n(set.steps.begin(), count, d.steps.begin());
  return d;
}

SlideSetDraft NewSlideSetDraft(const SlideEffectStep& firstStep) {
  SlideSetDraft d;
  WriteTextField(d.name, sizeof d.name, kNewSlideSetName);
  d.count = 1;
  d.randomOrder = 0;
  d.steps.fill(firstStep);
  return d;
}

SlideEffectSet SetOfDraft(const SlideSetDraft& draft) {
  SlideEffectSet set;
  std::memcpy(set.name, draft.name, sizeof set.name);
  set.name[sizeof set.name - 1] = 0;
  set.randomOrder = draft.randomOrder ? 1 : 0;
  // Keeps the copy inside the buffer and the resulting set at one step or more.
  const int32_t count = std::clamp(draft.count, 1, kMaxSlideSetSteps);
  set.steps.assign(draft.steps.begin(), draft.steps.begin() + count);
  return set;
}

void RemoveSlideSet(SlideShowConfig* config, int32_t n) {
  const auto size = static_cast<int32_t>(config->sets.size());
  if (size < 2 || n < 0 || n >= size) return;
  config->sets.erase(config->sets.begin() + n);
  // Depends only on n, whichever set was current: removing set 2 of three selects 1, removing 0
  // selects the new 0.
  config->currentSet = std::max(n - 1, 0);
}

uint32_t OwnStepFlag(const SlideEffectStep& entry) {
  uint32_t flag = 0;
  // The flag lies in raw reserved bytes, so it is copied rather than read through a cast pointer.
  std::memcpy(&flag, entry.reserved320, sizeof flag);
  return flag;
}

void SetOwnStepFlag(SlideEffectStep* entry, uint32_t flag) {
  std::memcpy(entry->reserved320, &flag, sizeof flag);
}

SlideEffectStep OwnStepEntry(const SlideEffectStep* ownStep, const SlideEffectStep& setStep) {
  SlideEffectStep entry = ownStep ? *ownStep : setStep;
  // Set in both cases, so whatever the source step held in those bytes does not count. The source
  // itself is unchanged, as entry is a copy.
  SetOwnStepFlag(&entry, ownStep ? 1 : 0);
  return entry;
}

}  // namespace qx::picture
