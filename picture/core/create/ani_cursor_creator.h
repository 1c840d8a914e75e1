// The animated cursor creator's data and writer, without windows: the 32 x
// 32 frames of the frame choice (depth, hotspot and XOR pixels each, pixels
// rendered only when written), the steps, and the writing under the
// progress dialog (the dialog, picture/create, runs it on a worker while it
// touches nothing of this).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "picture/core/create/ani_gif.h"
#include "picture/core/create/frame_choice.h"
#include "picture/core/create/icon_creator.h"
#include "picture/core/icon/ani_cursor.h"

namespace qx::picture {

struct AniCursorStep {
  int32_t frame = 0;
  int32_t time = 1;  // 1/60 s
  bool operator==(const AniCursorStep&) const = default;
};

// The test's timer interval for a step time: (int)(time x 16.6) ms.
int32_t AniStepIntervalMs(int32_t time);

class AniCursorCreator {
 public:
  enum WriteResult { kWritten, kStopped, kWriteFailed };

  AniCursorCreator(CreatorSource& source, int32_t choice, int32_t noSmoothing);

  // The frames of the choice with what each takes over from its page, and
  // the steps: a shown animated cursor's sequence with choice 1 (steps
  // naming a frame it lacks left out), else one step of 1 per frame.
  void Open();
  int32_t FrameCount() const { return cursor.frameCount; }
  int32_t FrameDepth(int32_t frame) const;
  int32_t FrameHotspotX(int32_t frame) const;
  int32_t FrameHotspotY(int32_t frame) const;
  // Frame's map (none held: all 0).
  CursorMap FrameXorMap(int32_t frame) const;

  // Appends a step; returns its index.
  int32_t AddStep(int32_t frame, int32_t time);
  // Removes step `current` when more than one is left; returns the step
  // current after it.
  int32_t DeleteStep(int32_t current);
  void SetAllTimes(int32_t time);

  // The header and sequence from the frames and steps, every frame rendered
  // at its depth, and the file written (a stop writes nothing; a failure
  // keeps an existing file).
  WriteResult Write(const std::string& path, CreatorProgress& progress);

  CreatorSource& source;
  int32_t choice;
  int32_t noSmoothing;
  CAniCursor cursor;
  std::vector<ChoiceFrame> frameSources;
  std::vector<AniCursorStep> steps;
};

}  // namespace qx::picture
