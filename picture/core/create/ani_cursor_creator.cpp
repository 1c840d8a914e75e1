/*
 * Builds an animated cursor from chosen pictures and writes it to a file. Open turns each listed
 * frame into a cursor frame with its depth, hotspot and XOR map, and remembers the item and page
 * it came from at the same index. The step list is kept apart from the frames, so one frame can be
 * played several times with different times. Write copies the steps into the cursor, draws each
 * frame again from its remembered source and saves, so it relies on Open having run.
 */
#include "picture/core/create/ani_cursor_creator.h"

#include <algorithm>

namespace qx::picture {

// The fraction is cut off, not rounded: a time of 3 gives 49.8 and so 49 ms.
int32_t AniStepIntervalMs(int32_t time) {
  return int32_t(time * 16.6);
}

AniCursorCreator::AniCursorCreator(CreatorSource& s, int32_t c, int32_t nearest)
    : source(s), choice(c), noSmoothing(nearest) {}

void AniCursorCreator::Open() {
  cursor.Clear();
  frameSources.clear();
  steps.clear();
  // The shown animated cursor's steps are copied before any page is read:
  // reading another item may release it.
  std::vector<AniCursorStep> shownSteps;
  if (choice == kChoiceShownFile)
    if (const CAniCursor* shown = source.ShownAniCursor()) {
      // The shortest of the three lengths bounds the loop, and a negative stepCount counts as 0,
      // so neither array is read past its end.
      const size_t n = std::min({size_t(std::max(shown->stepCount, 0)), shown->sequence.size(), shown->rates.size()});
      for (size_t i = 0; i < n; ++i)
        shownSteps.push_back({int32_t(std::min<uint32_t>(shown->sequence[i], INT32_MAX)),
                              int32_t(std::min<uint32_t>(shown->rates[i], INT32_MAX))});
    }
  const bool fromShownAni = choice == kChoiceShownFile && source.ShownAniCursor() != nullptr;
  for (const ChoiceFrame& f : ListChoiceFrames(choice, source)) {
    CursorEditor editor;
    editor.TakeOver(source, f.item, f.page, true);
    int32_t depth = 32;
    if (choice == kChoiceShownFile) {
      const CreatorCursorPage page = source.CursorPage(f.item, f.page);
      if (page.kind == CreatorCursorPage::kAniCursorFile && page.depth > 0) depth = page.depth;
    }
    const int32_t i = cursor.AddFrame();
    cursor.SetFrameDepth(i, depth);
    cursor.SetFrameHotspot(i, editor.hotspotX, editor.hotspotY);
    cursor.SetFrameXorMap(i, editor.xorMap.data());
    frameSources.push_back(f);
  }
  if (fromShownAni) {
    // A step naming a frame that was not listed is dropped. With 2 frames, steps 0, 5, 1 become 0,
    // 1.
    for (const AniCursorStep& s : shownSteps)
      if (s.frame >= 0 && s.frame < cursor.frameCount) steps.push_back(s);
    if (steps.empty()) steps.push_back({0, 1});
  } else {
    for (int32_t i = 0; i < cursor.frameCount; ++i) steps.push_back({i, 1});
    // The list holds one step even without frames, which keeps the upper bound of the clamp in
    // DeleteStep at 0 or more.
    if (steps.empty()) steps.push_back({0, 1});
  }
}

int32_t AniCursorCreator::FrameDepth(int32_t frame) const {
  if (frame < 0 || frame >= cursor.frameCount) return 32;
  return cursor.frameTable[size_t(frame)]->images[0].depth;
}

int32_t AniCursorCreator::FrameHotspotX(int32_t frame) const {
  if (frame < 0 || frame >= cursor.frameCount) return 0;
  return cursor.frameTable[size_t(frame)]->images[0].hotspotX;
}

int32_t AniCursorCreator::FrameHotspotY(int32_t frame) const {
  if (frame < 0 || frame >= cursor.frameCount) return 0;
  return cursor.frameTable[size_t(frame)]->images[0].hotspotY;
}

CursorMap AniCursorCreator::FrameXorMap(int32_t frame) const {
  CursorMap map{};
  if (frame < 0 || frame >= cursor.frameCount) return map;
  const std::vector<uint8_t>& m = cursor.frameTable[size_t(frame)]->images[0].xorMap;
  // A map of another size is not copied, and the result stays all zero.
  if (m.size() == map.size()) std::copy(m.begin(), m.end(), map.begin());
  return map;
}

int32_t AniCursorCreator::AddStep(int32_t frame, int32_t time) {
  steps.push_back({frame, time});
  return int32_t(steps.size()) - 1;
}

// The last remaining step is never deleted. The result is the index to select next: deleting 2 of
// three steps gives 1, deleting 0 gives 0.
int32_t AniCursorCreator::DeleteStep(int32_t current) {
  if (steps.size() > 1 && current >= 0 && size_t(current) < steps.size()) steps.erase(steps.begin() + current);
  return std::clamp(current, 0, int32_t(steps.size()) - 1);
}

void AniCursorCreator::SetAllTimes(int32_t time) {
  for (AniCursorStep& s : steps) s.time = time;
}

AniCursorCreator::WriteResult AniCursorCreator::Write(const std::string& path, CreatorProgress& progress) {
  AniHeader& h = cursor.header;
  h = AniHeader{};
  h.headerSize = 36;
  h.frames = uint32_t(cursor.frameCount);
  h.steps = uint32_t(steps.size());
  h.width = 32;
  h.height = 32;
  h.bitCount = 0;
  h.planes = 1;
  h.displayRate = 1;
  h.flags = 1;
  cursor.stepCount = int32_t(steps.size());
  cursor.sequence.clear();
  cursor.rates.clear();
  for (const AniCursorStep& s : steps) {
    cursor.sequence.push_back(uint32_t(s.frame));
    cursor.rates.push_back(uint32_t(s.time));
  }
  const bool stepsShown = choice != kChoiceShownPicture;
  progress.SetRange(cursor.frameCount);
  for (int32_t j = 0; j < cursor.frameCount; ++j) {
    const ChoiceFrame& f = frameSources[size_t(j)];
    const std::vector<uint32_t> pixels =
        RenderCreatorImage(source, f.item, f.page, kCursorSide, kCursorSide, FrameDepth(j), noSmoothing);
    cursor.SetFramePixels(j, pixels.data());
    if (stepsShown) progress.SetPos(j + 1);
    // Checked after each frame, the last one included, so a stop seen here returns before Save is
    // called.
    if (progress.Stopped()) return kStopped;
  }
  return cursor.Save(path) == 0 ? kWritten : kWriteFailed;
}

}  // namespace qx::picture
