// The effect dialogs' conversions and the set operations: times shown in
// seconds and taken back keep their milliseconds, the mask list's entries,
// the buffers a set is edited in and the set list's removal rule.
#include "picture/core/list/slide_effects.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/text.h"

namespace qx::picture {
namespace {

// What an edit shows for a number and what typing it back gives.
int32_t ShownAndTakenBack(int32_t ms) {
  // The round trip goes through text, as in an edit: 1001 ms becomes 1.001, is printed as "1.001"
  // and must parse back to 1001. Fifteen significant digits are few enough to hide the binary
  // error of the division, and the way back has to round, since seconds times 1000 can land just
  // under the whole number.
  char text[64];
  std::snprintf(text, sizeof text, "%.15g", StepSecondsOfMs(ms));
  return StepMsOfSeconds(std::strtod(text, nullptr));
}

TEST(SlideEffectTimes, EveryShownValueKeepsItsMilliseconds) {
  int32_t changed = 0, firstChanged = 0;
  for (int32_t ms = 100; ms < 200000; ++ms) {
    // Mismatches are counted instead of asserted one by one, so a broken conversion gives one
    // message with the first bad value and not up to 199900 of them.
    if (ShownAndTakenBack(ms) == ms) continue;
    // The post-increment makes the test true for the first mismatch alone.
    if (!changed++) firstChanged = ms;
  }
  EXPECT_EQ(changed, 0) << "first: " << firstChanged;
  // Typed values: the nearest millisecond.
  EXPECT_EQ(StepMsOfSeconds(0.15), 150);
  EXPECT_EQ(StepMsOfSeconds(1.001), 1001);
  EXPECT_EQ(StepMsOfSeconds(0.7), 700);
  EXPECT_EQ(StepMsOfSeconds(kStepSecondsMin), 100);
  EXPECT_EQ(StepMsOfSeconds(kStepSecondsMax), 999999000);
  // 0.0001 s lies below what the dialogs accept.
  EXPECT_LT(0.0001, kStepSecondsMin);
}

TEST(SlideEffectMasks, EntryOfAStepAndStoringAnEntry) {
  // Entries are 1-based with 0 for no mask, so entry n is masks[n - 1]. The repeated name checks
  // that the search stops at its first match.
  const std::vector<std::string> masks = {"円", "star", "円"};
  SlideEffectStep s = DefaultSlideEffectStep();
  struct Case {
    int32_t on;
    const char* name;
    int entry;
  };
  const Case cases[] = {
      {1, "円", 1},     // the first equal name
      {1, "star", 2},   //
      {0, "star", 0},   // mask off
      {1, "Star", 0},   // exact comparison
      {1, "ghost", 0},  // not a mask
      {1, "", 0},       //
  };
  for (const Case& c : cases) {
    s.maskOn = c.on;
    WriteTextField(s.maskName, sizeof s.maskName, c.name);
    EXPECT_EQ(MaskEntryOfStep(s, masks), c.entry) << c.name << " on " << c.on;
  }
  // Storing "無し" of a step naming no mask: off, the name kept.
  s.maskOn = 1;
  WriteTextField(s.maskName, sizeof s.maskName, "ghost");
  // "ghost" gives entry 0, and storing 0 clears only the flag.
  StoreMaskEntry(MaskEntryOfStep(s, masks), masks, &s);
  EXPECT_EQ(s.maskOn, 0);
  EXPECT_STREQ(s.maskName, "ghost");
  StoreMaskEntry(2, masks, &s);
  EXPECT_EQ(s.maskOn, 1);
  EXPECT_STREQ(s.maskName, "star");
  StoreMaskEntry(4, masks, &s);  // beyond the list: none
  EXPECT_EQ(s.maskOn, 0);
}

TEST(SlideEffectSets, DraftsAndTheSetsTheyGive) {
  SlideEffectSet set;
  WriteTextField(set.name, sizeof set.name, "二段");
  set.randomOrder = 1;
  SlideEffectStep a = DefaultSlideEffectStep(), b = DefaultSlideEffectStep();
  a.displayMs = 1234;
  b.displayMs = 5678;
  set.steps = {a, b};

  // The draft has a slot for each possible step: slots 0 and 1 take the set's steps, and the ones
  // after them hold a filler whose times are 0, unlike the default step's 3000 ms.
  const SlideSetDraft changed = DraftOfSet(set);
  EXPECT_STREQ(changed.name, "二段");
  EXPECT_EQ(changed.count, 2);
  EXPECT_EQ(changed.randomOrder, 1);
  EXPECT_EQ(changed.steps[1].displayMs, 5678);
  const SlideEffectStep& filler = changed.steps[2];
  // Comparing the first and last filler slots byte for byte also covers fields not named below.
  EXPECT_EQ(std::memcmp(&filler, &changed.steps[127], sizeof filler), 0);
  EXPECT_EQ(filler.displayMs, 0);
  EXPECT_EQ(filler.transitionMs, 0);
  EXPECT_EQ(filler.zoomStart, 90);
  EXPECT_EQ(filler.zoomCenterX, 50);
  EXPECT_EQ(filler.panStartY, -50);
  EXPECT_EQ(filler.panEndX, 50);
  EXPECT_EQ(filler.transitionType, 0);
  EXPECT_EQ(filler.singleAction, 0);

  // Raising the count uncovers filler slots: the set made from the draft keeps steps 0 and 1 and
  // gains two with a display time of 0.
  SlideSetDraft grown = changed;
  grown.count = 4;
  const SlideEffectSet four = SetOfDraft(grown);
  ASSERT_EQ(four.stepCount(), 4);
  EXPECT_EQ(four.steps[0].displayMs, 1234);
  EXPECT_EQ(four.steps[3].displayMs, 0);
  EXPECT_STREQ(four.name, "二段");

  // Here the given step itself fills the draft to its last slot, so a set grown from it starts
  // with copies of that step.
  const SlideSetDraft fresh = NewSlideSetDraft(b);
  EXPECT_STREQ(fresh.name, "新しい効果");
  EXPECT_EQ(fresh.count, 1);
  EXPECT_EQ(fresh.randomOrder, 0);
  EXPECT_EQ(fresh.steps[127].displayMs, 5678);
}

TEST(SlideEffectSets, RemovingASetMakesTheOneBeforeItCurrent) {
  // Each set is named after its index, so the joined names show which sets are left and in what
  // order.
  auto three = [] {
    SlideShowConfig c = BuiltInSlideShow("/res");
    c.sets.resize(3, c.sets[0]);
    for (int i = 0; i < 3; ++i) WriteTextField(c.sets[i].name, sizeof c.sets[i].name, std::to_string(i));
    return c;
  };
  struct Case {
    int32_t removed, current;
    const char* left;
  };
  // Removing set 2 makes 1 current; removing set 0 has no set before it, so the current index
  // stays 0.
  for (const Case& k : {Case{0, 0, "12"}, Case{1, 0, "02"}, Case{2, 1, "01"}}) {
    SlideShowConfig c = three();
    RemoveSlideSet(&c, k.removed);
    std::string left;
    for (const SlideEffectSet& s : c.sets) left += s.name;
    EXPECT_EQ(left, k.left);
    EXPECT_EQ(c.currentSet, k.current);
  }
  // The last remaining set cannot be removed, so a configuration keeps at least one.
  SlideShowConfig one = BuiltInSlideShow("/res");
  RemoveSlideSet(&one, 0);
  EXPECT_EQ(one.sets.size(), 1u);
  // The list stops taking sets where the files stop reading them.
  one.sets.resize(kMaxSlideEffectSets - 1, one.sets[0]);
  EXPECT_TRUE(CanAddSlideSet(one));
  one.sets.push_back(one.sets[0]);
  EXPECT_FALSE(CanAddSlideSet(one));
  // The second 8 is the set count and the current set; each set then takes 260 bytes plus its
  // single step.
  EXPECT_EQ(SlideShowFileBytes(one).size(),
            8 + sizeof(SlideShowSettings) + 8 + kMaxSlideEffectSets * (260 + sizeof(SlideEffectStep)));
  SlideShowConfig back;
  // A full list must still parse, otherwise a user could save a file that cannot be loaded again.
  EXPECT_EQ(ParseSlideShowFile(SlideShowFileBytes(one), &back), 1);
}

TEST(SlideEffectEntries, TheFlagSitsInTheStepsLastFourBytes) {
  SlideEffectStep own = DefaultSlideEffectStep(), setStep = DefaultSlideEffectStep();
  own.displayMs = 4444;
  // With an own step the entry is a copy of it and the flag is 1; with a null pointer the entry is
  // a copy of the set's step and the flag is 0.
  const SlideEffectStep a = OwnStepEntry(&own, setStep);
  EXPECT_EQ(OwnStepFlag(a), 1u);
  EXPECT_EQ(a.displayMs, 4444);
  // The comparison stops at reserved320 because the flag is written there and makes the rest
  // differ.
  EXPECT_EQ(std::memcmp(&a, &own, offsetof(SlideEffectStep, reserved320)), 0);
  const SlideEffectStep b = OwnStepEntry(nullptr, setStep);
  EXPECT_EQ(OwnStepFlag(b), 0u);
  EXPECT_EQ(b.displayMs, 3000);
  uint8_t last[4];
  // Reading the raw bytes fixes the flag's place and its little-endian order: 1, 0, 0, 0.
  std::memcpy(last, reinterpret_cast<const uint8_t*>(&a) + 320, 4);
  EXPECT_EQ(last[0], 1);
  EXPECT_EQ(last[1] | last[2] | last[3], 0);
}

}  // namespace
}  // namespace qx::picture
