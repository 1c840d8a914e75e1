// Editing the slide-show records: the transition types' names, the effect
// dialogs' conversions of times and masks, an effect set being edited with
// its buffer of 128 steps, the set list's changes, and the working copies of
// the files' own steps.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "picture/core/list/slideshow_file.h"

namespace qx::picture {

// The transition types' names in type order (the effect dialogs' type list).
inline constexpr int kSlideTransitionTypeCount = 17;
extern const char* const kSlideTransitionNames[kSlideTransitionTypeCount];
// The mask list's first entry: no mask.
inline constexpr const char* kNoMaskEntryText = "無し";

// Times are typed in seconds and stored in milliseconds.
inline constexpr double kStepSecondsMin = 0.1;
inline constexpr double kStepSecondsMax = 999999;
inline double StepSecondsOfMs(int32_t ms) {
  return ms / 1000.0;
}
// The nearest millisecond of seconds within kStepSecondsMin..kStepSecondsMax,
// so a value shown and taken back keeps its milliseconds.
int32_t StepMsOfSeconds(double seconds);

// The mask list's entry for a step: 1 + the first mask equal to the step's
// mask name, or 0 when its mask is off or no mask has that name.
int MaskEntryOfStep(const SlideEffectStep& step, const std::vector<std::string>& masks);
// Entry 0 switches the step's mask off and keeps its name; entry n names
// mask n - 1 and switches it on. An entry outside the list is entry 0.
void StoreMaskEntry(int entry, const std::vector<std::string>& masks, SlideEffectStep* step);

// An effect set while its dialog edits it: the name, the count and the random
// flag of the set, and room for every step a set may have. Steps beyond the
// count are kept while the dialog is open but are no part of the set.
inline constexpr int kMaxSlideSetSteps = 128;
struct SlideSetDraft {
  char name[256] = {};
  int32_t count = 1;
  int32_t randomOrder = 0;
  std::array<SlideEffectStep, kMaxSlideSetSteps> steps{};
};
// What "変更" fills the buffer with before the set's own steps go over it:
// times 0, zoom centre 50 %, zoom 90 % to 90 %, pan -50 % to 50 %, type 0,
// everything switched off.
SlideEffectStep DraftFillerStep();
// A set to change: its name, count and flag, its steps over the filler.
SlideSetDraft DraftOfSet(const SlideEffectSet& set);
// A new set "新しい効果" of one step; every buffer step a copy of the step.
inline constexpr const char* kNewSlideSetName = "新しい効果";
SlideSetDraft NewSlideSetDraft(const SlideEffectStep& firstStep);
// The set a draft stands for: its name, flag and first count steps.
SlideEffectSet SetOfDraft(const SlideSetDraft& draft);

// A list may take another set while it holds fewer than the files allow.
inline bool CanAddSlideSet(const SlideShowConfig& config) {
  return config.sets.size() < static_cast<size_t>(kMaxSlideEffectSets);
}
// Removes set n; the set before it becomes current, or the first when the
// first was removed. Nothing happens to the last set or outside the list.
void RemoveSlideSet(SlideShowConfig* config, int32_t n);

// The working copy of a file's step while the per-file dialog edits it: the
// file's own step with the flag 1, or the current set's first step with the
// flag 0; the flag sits in the step's last four bytes.
uint32_t OwnStepFlag(const SlideEffectStep& entry);
void SetOwnStepFlag(SlideEffectStep* entry, uint32_t flag);
SlideEffectStep OwnStepEntry(const SlideEffectStep* ownStep, const SlideEffectStep& setStep);

}  // namespace qx::picture
