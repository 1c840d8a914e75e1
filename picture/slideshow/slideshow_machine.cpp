// The stepping of a show: the order, the step assignment, the phases and
// their frames, when a frame is composed, the end; the live driver and the
// off-line outputs share it.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

#include "picture/core/util/resize.h"
#include "picture/slideshow/slideshow_engine.h"

namespace qx::picture {

namespace {

// Tells whether frames of a slide differ over its life. A zoom or pan that is switched on but
// starts and ends at the same values counts as still, so its frame need not be composed again.
bool Moves(const SlideEffectStep& s) {
  return (s.zoomOn && s.zoomStart != s.zoomEnd) || (s.panOn && (s.panStartX != s.panEndX || s.panStartY != s.panEndY));
}

}  // namespace

double SlideShowEngine::FrameRate(const SlideShowSettings& settings) {
  // NaN would pass through the clamp, so values that are not finite are sorted out first. The
  // result is at least 1, which keeps the divisions by it defined.
  return std::isfinite(settings.frameRate) ? std::clamp(settings.frameRate, 1.0, 999.0) : 30.0;
}

int32_t SlideShowEngine::Random() {
  // The unsigned product wraps modulo 2^32 by design. The result comes from the upper bits,
  // because the low bits of such a generator repeat after short cycles. From state 1 the first
  // result is 16838.
  randomState_ = randomState_ * 1103515245u + 12345u;
  return int32_t((randomState_ >> 16) & 0x7FFF);
}

SlideEffectStep SlideShowEngine::GetSlideStep(int32_t index) {
  SlideEffectStep step;
  if (host_.ItemOwnStep(index, &step)) return step;
  const SlideEffectSet* set = host_.CurrentSet();
  if (!set || set->steps.empty()) return DefaultSlideEffectStep();
  int32_t k = 0;
  // An index outside the list or the assignment falls back to the first assigned step.
  if (index >= 0 && index < host_.ItemCount() && size_t(index) < assignment.size())
    k = assignment[size_t(index)];
  else if (!assignment.empty())
    k = assignment[0];
  // The clamp covers an assignment built when the set had more steps than it has now.
  return set->steps[size_t(std::clamp<int32_t>(k, 0, int32_t(set->steps.size()) - 1))];
}

int32_t SlideShowEngine::PhaseFrames(int32_t ms, bool display) const {
  // Part frames are dropped: 1050 ms at 30 frames a second is 31.5, so 31 frames. A transition may
  // come to 0 frames and is then skipped by StepSlideShow.
  const double frames = std::trunc(double(ms) * FrameRate(host_.Settings()) / 1000.0);
  const int32_t n = int32_t(std::clamp(frames, 0.0, 2147483647.0));
  return display ? std::max(n, 1) : n;
}

int32_t SlideShowEngine::SlideStartTime() {
  const double period = 1000.0 / FrameRate(host_.Settings());
  double total = 0;
  const int32_t current = std::min(host_.CurrentItem(), host_.ItemCount());
  for (int32_t i = 0; i < current; ++i) {
    const SlideEffectStep s = GetSlideStep(i);
    const double sum = double(s.displayMs) + s.transitionMs;
    // An item without any time still takes one frame period, as a display has at least one frame.
    total += sum == 0 ? period : sum;
  }
  return int32_t(std::clamp(std::trunc(total), 0.0, 2147483647.0));
}

void SlideShowEngine::LoadSlideBackground() {
  const SlideShowSettings& settings = host_.Settings();
  if (background.empty()) return;
  if (settings.useBackground) {
    // The length is bounded by the array, so a path that fills it without a terminating zero is
    // not read past its end.
    const std::string path(settings.backgroundPath, strnlen(settings.backgroundPath, sizeof settings.backgroundPath));
    PictureRecord picture = LoadPixelsGdiplus(path);
    // The path is tried as it stands first, then under the resource folder; if neither gives a
    // picture that can be resized, the plain fill below is used.
    if (!picture.bytes) picture = LoadPixelsGdiplus(host_.SlideResourceFolder() + "/" + path);
    if (picture.bytes && picture.width > 0 && picture.height > 0 &&
        ResizePixels(reinterpret_cast<const uint32_t*>(picture.bytes.get()), picture.width, picture.height,
                     background.data(), width_, height_, host_.NearestResize()))
      return;
  }
  std::fill(background.begin(), background.end(), backgroundFill);
}

std::vector<int32_t> SlideShowEngine::EligibleItems() {
  std::vector<int32_t> items;
  const int32_t count = host_.ItemCount();
  for (int32_t i = 0; i < count; ++i)
    if (!options.selectedOnly || host_.ItemSelected(i)) items.push_back(i);
  return items;
}

bool SlideShowEngine::BuildSlideOrder(bool fromCurrentItem) {
  const std::vector<int32_t> eligible = EligibleItems();
  slideCount = int32_t(eligible.size());
  // The extra entry lets the read-ahead look one place past the last slide.
  order.assign(size_t(slideCount) + 1, 0);
  position = 0;
  if (slideCount == 0) return false;
  if (options.shuffle) {
    std::vector<bool> taken(eligible.size(), false);
    for (int32_t n = slideCount; n >= 1; --n) {
      // The draw is scaled to 0..n-1: 16838 with n = 5 gives 2. A draw of 32767 would give n
      // itself, hence the min, and the 64-bit product keeps long lists from overflowing.
      const int32_t k = std::min(int32_t(int64_t(Random()) * n / 32767), n - 1);
      int32_t seen = 0;
      // Finds the item numbered k among those not yet taken and puts it in the last free place, so
      // each item appears once.
      for (size_t e = 0; e < eligible.size(); ++e) {
        if (taken[e]) continue;
        if (seen++ == k) {
          taken[e] = true;
          order[size_t(n - 1)] = eligible[e];
          break;
        }
      }
    }
    return true;
  }
  std::copy(eligible.begin(), eligible.end(), order.begin());
  if (fromCurrentItem) {
    const int32_t current = host_.CurrentItem();
    if (!options.selectedOnly) {
      position = std::clamp(current, 0, slideCount - 1);
    } else {
      // Takes the first selected item at or after the current one: with items 2, 5 and 9 selected
      // and 6 current, the show starts at 9. With none left it starts at position 0.
      for (int32_t p = 0; p < slideCount; ++p)
        if (order[size_t(p)] >= current) {
          position = p;
          break;
        }
    }
  }
  return true;
}

void SlideShowEngine::BuildStepAssignment(uint32_t seed) {
  // Seeding again makes the steps depend on the seed alone and not on how many draws a shuffle
  // used before.
  SeedRandom(seed);
  const SlideEffectSet* set = host_.CurrentSet();
  const int32_t n = set && !set->steps.empty() ? int32_t(set->steps.size()) : 1;
  const bool random = set && set->randomOrder;
  const int32_t count = std::max(host_.ItemCount(), 0);
  assignment.assign(size_t(count), 0);
  // In fixed order the steps repeat through the list: three steps give 0, 1, 2, 0, 1 and so on.
  for (int32_t i = 0; i < count; ++i)
    assignment[size_t(i)] = random ? std::min(int32_t(int64_t(Random()) * n / 32767), n - 1) : i % n;
}

void SlideShowEngine::BeginFirstSlide() {
  msPerFrame = 1000.0 / FrameRate(host_.Settings());
  accumulator = 0;
  const SlideEffectStep first = GetSlideStep(order[size_t(position)]);
  // No slide came before, so the first one is timed as if its own transition had led into it.
  carriedInMs = first.transitionMs;
  phase = SlidePhase::kDisplay;
  frameNumber = 0;
  phaseFrames = PhaseFrames(first.displayMs, true);
  displayComposed = transitionComposed = readAheadIssued = false;
  FreeSlides();
}

bool SlideShowEngine::DisplayFrameDue() const {
  return !displayComposed || Moves(currentStep);
}

bool SlideShowEngine::TransitionFrameDue() const {
  // A transition between two still slides of type 0 without a mask is composed once and then held.
  return !transitionComposed || !displayComposed || Moves(currentStep) || Moves(nextStep) ||
         currentStep.transitionType != 0 || currentStep.maskOn;
}

SlideStepResult SlideShowEngine::StepSlideShow(uint32_t* frame, SlideStepHooks* hooks) {
  if (slideCount < 1) return SlideStepResult::kEnded;
  const int32_t next = position + 1 < slideCount ? position + 1 : 0;
  // The steps are read until the first display frame is composed and then kept, so display and
  // transition work from the same copies.
  if (phase == SlidePhase::kDisplay && !displayComposed) {
    currentStep = GetSlideStep(order[size_t(position)]);
    nextStep = GetSlideStep(order[size_t(next)]);
  }
  // When the last frame still waits to be drawn, this period composes nothing, but the frame
  // number below advances all the same: the show drops frames rather than running late.
  if (!hooks || hooks->BeginCompose()) {
    bool composed = false;
    if (phase == SlidePhase::kDisplay) {
      if (DisplayFrameDue()) {
        const bool first = !displayComposed;
        ComposeStillSlide(currentStep, frame);
        composed = true;
        if (first && hooks && !readAheadIssued) {
          hooks->PrefetchItem(order[size_t(position) + 1]);
          readAheadIssued = true;
        }
      }
    } else if (TransitionFrameDue()) {
      const bool first = !transitionComposed;
      transitions_.ComposeTransitionFrame(currentStep, nextStep, frame);
      composed = true;
      if (first && hooks) hooks->PrefetchItem(order[position + 2 <= slideCount ? size_t(position) + 2 : 0]);
    }
    if (composed && hooks) hooks->FrameComposed();
  }
  ++frameNumber;
  if (hooks) hooks->EndCompose();

  bool movedPast = false, changed = false;
  if (frameNumber >= phaseFrames) {
    bool advance = phase == SlidePhase::kTransition;
    if (phase == SlidePhase::kDisplay) {
      phase = SlidePhase::kTransition;
      frameNumber = 0;
      phaseFrames = PhaseFrames(currentStep.transitionMs, false);
      // The last display frame becomes the background for what follows, until a step asks for the
      // background to be reloaded.
      if (currentStep.keepResult) std::copy_n(frame, background.size(), background.begin());
      // A transition of 0 frames moves on in this same period. movedPast records it, since the
      // phase is set back to display below.
      advance = phaseFrames < 1;
      movedPast = advance;
    }
    if (advance) {
      if (nextStep.reloadBackground) LoadSlideBackground();
      carriedInMs = currentStep.transitionMs;
      ++position;
      phase = SlidePhase::kDisplay;
      frameNumber = 0;
      transitions_.maskName.clear();
      displayComposed = transitionComposed = readAheadIssued = false;
      FreeSlides();
      phaseFrames = PhaseFrames(nextStep.displayMs, true);
      changed = true;
    }
  }
  if (options.loop) {
    if (position >= slideCount) position = 0;
  } else if ((movedPast && position >= slideCount) ||
             (phase == SlidePhase::kTransition && position == slideCount - 1)) {
    position = slideCount - 1;
    return SlideStepResult::kEnded;
  }
  // Called after the wrap to 0, because the live driver looks up the slide at the position.
  if (changed && hooks) hooks->SlideChanged();
  return SlideStepResult::kRunning;
}

int32_t SlideShowEngine::SlideShowFrameCount() {
  const double rate = FrameRate(host_.Settings());
  const std::vector<int32_t> items = EligibleItems();
  double total = 0;
  for (size_t k = 0; k < items.size(); ++k) {
    const SlideEffectStep s = GetSlideStep(items[k]);
    const double sum = k + 1 == items.size() ? double(s.displayMs) : double(s.displayMs) + s.transitionMs;
    total += sum == 0 ? 1000.0 / rate : sum;
  }
  // The whole time is truncated once, while the stepping truncates each phase. Three slides of
  // 1050 ms without transitions count 94 frames here but step through 3 x 31 = 93.
  return int32_t(std::clamp(std::trunc(rate * total / 1000.0), 0.0, 2147483647.0));
}

bool SlideShowEngine::StartSlideShowOutput() {
  outputEnded = false;
  if (!AllocateFrameBuffers()) return false;
  try {
    outputFrame.assign(layerA.size(), 0);
  } catch (const std::bad_alloc&) {
    EndSlideShowOutput();
    return false;
  }
  // A shuffle here goes on from the generator state that the caller's step assignment left.
  if (!BuildSlideOrder(false)) {
    EndSlideShowOutput();
    return false;
  }
  BeginFirstSlide();
  // Set before the background is loaded, since LoadSlideBackground fills with it when there is no
  // picture.
  backgroundFill = keepTransparency ? 0u : 0xFF000000u;
  LoadSlideBackground();
  return true;
}

void SlideShowEngine::StepSlideShowOutput() {
  // After the end outputFrame keeps its last picture, which RunSimulatedClock hands on again if
  // its frame count is not yet reached.
  if (outputEnded) return;
  if (StepSlideShow(outputFrame.data(), nullptr) == SlideStepResult::kEnded) outputEnded = true;
}

void SlideShowEngine::EndSlideShowOutput() {
  FreeSlides();
  outputFrame = std::vector<uint32_t>();
  // Assigning empty vectors releases the memory, where clear would keep the capacity.
  layerA = layerB = background = maskBuffer = std::vector<uint32_t>();
  order.clear();
  assignment.clear();
}

}  // namespace qx::picture
