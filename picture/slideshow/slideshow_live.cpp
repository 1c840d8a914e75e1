/*
 * Runs a show on a 1 ms timer, gathering ticks into frame periods and letting the engine compose
 * into the caller's frame. Composing and drawing share that frame through two flags, one set by
 * each side. An end found on the timer thread is only posted; OnSlideShowEnd then stops the timer,
 * frees the engine's buffers and closes the show, and until it has run a new start is refused.
 */
#include "picture/slideshow/slideshow_live.h"

#include <cstring>

namespace qx::picture {

SlideShowLiveDriver::SlideShowLiveDriver(SlideHost& host) : host_(host), engine_(host) {}

SlideShowLiveDriver::~SlideShowLiveDriver() {
  timer_.Stop();
}

bool SlideShowLiveDriver::StartSlideShow(uint32_t* frame, const SlideShowOptions& options, uint32_t seed,
                                         SlideShowCallbacks callbacks, bool onClock) {
  if (Open() || !frame) return false;
  callbacks_ = std::move(callbacks);
  frame_ = frame;
  engine_.options = options;
  engine_.keepTransparency = false;
  engine_.backgroundFill = 0xFF000000u;
  engine_.SeedRandom(seed);
  if (!engine_.AllocateFrameBuffers()) return false;
  // The order is built before the steps and the first slide, because BeginFirstSlide reads the
  // order at the current position.
  if (!engine_.BuildSlideOrder(true)) {
    engine_.EndSlideShowOutput();
    return false;
  }
  engine_.BuildStepAssignment(seed);
  engine_.BeginFirstSlide();
  // A stop request left from an earlier show would end this one at its first frame period.
  stopRequested_.store(false, std::memory_order_release);
  composing_.store(false, std::memory_order_release);
  framePending_.store(false, std::memory_order_release);
  paintDeferred_.store(false, std::memory_order_release);
  engine_.LoadSlideBackground();

  music_ = false;
  const SlideShowSettings& settings = host_.Settings();
  if (settings.useMusic && callbacks_.startMusic) {
    const std::string path(settings.musicPath, strnlen(settings.musicPath, sizeof settings.musicPath));
    // The offset is the time of the items before the current one in list order, which has no
    // meaning for a shuffled show. It needs the step assignment built above.
    const int32_t offset = options.shuffle ? 0 : engine_.SlideStartTime();
    music_ =
        callbacks_.startMusic(path, offset) || callbacks_.startMusic(host_.SlideResourceFolder() + "/" + path, offset);
  }
  PublishShowing();
  open_.store(true, std::memory_order_release);
  running_.store(true, std::memory_order_release);
  // Set before the timer starts, because a tick that finds the flag clear returns at once.
  timerRunning_.store(true, std::memory_order_release);
  auto tick = [this] { SlideShowTimerProc(); };
  // If the timer cannot start, the show still counts as open and the result is true; the posted
  // end leads to the normal clean-up in OnSlideShowEnd.
  if (!(onClock ? timer_.StartOnClock(1, tick) : timer_.Start(1, tick))) {
    timerRunning_.store(false, std::memory_order_release);
    if (callbacks_.postEnd) callbacks_.postEnd();
  }
  return true;
}

void SlideShowLiveDriver::RequestSlideShowStop() {
  if (timerRunning_.load(std::memory_order_acquire)) stopRequested_.store(true, std::memory_order_release);
}

void SlideShowLiveDriver::EndFromTimer() {
  // This runs inside the timer's own callback, so joining the thread is left to OnSlideShowEnd.
  timer_.StopFromCallback();
  timerRunning_.store(false, std::memory_order_release);
  PublishShowing();
  if (callbacks_.postEnd) callbacks_.postEnd();
}

void SlideShowLiveDriver::SlideShowTimerProc() {
  if (!timerRunning_.load(std::memory_order_acquire)) return;
  engine_.accumulator += 1.0;
  if (engine_.accumulator < engine_.msPerFrame) return;
  // The remainder is kept so that the average rate holds: at 30 frames a second the period is
  // 33.33 ms, the first frame comes at tick 34 and 0.67 ms carries over.
  engine_.accumulator -= engine_.msPerFrame;
  if (stopRequested_.load(std::memory_order_acquire)) {
    EndFromTimer();
    return;
  }
  if (engine_.StepSlideShow(frame_, this) == SlideStepResult::kEnded) {
    EndFromTimer();
    return;
  }
  if (music_ && callbacks_.rewindMusicAtEnd) callbacks_.rewindMusicAtEnd();
}

int32_t SlideShowLiveDriver::OnSlideShowEnd() {
  if (!Open()) return -1;
  // The timer must be stopped before the engine's buffers are freed, since a tick may still be
  // composing from them.
  timer_.Stop();
  timerRunning_.store(false, std::memory_order_release);
  const int32_t shown = showingItem_.load(std::memory_order_acquire);
  engine_.EndSlideShowOutput();
  if (music_ && callbacks_.stopMusic) callbacks_.stopMusic();
  music_ = false;
  running_.store(false, std::memory_order_release);
  open_.store(false, std::memory_order_release);
  composing_.store(false, std::memory_order_release);
  framePending_.store(false, std::memory_order_release);
  return shown;
}

bool SlideShowLiveDriver::Showing(int32_t* itemIndex, int32_t* slideNumber) const {
  if (!Open()) return false;
  if (itemIndex) *itemIndex = showingItem_.load(std::memory_order_acquire);
  if (slideNumber) *slideNumber = showingNumber_.load(std::memory_order_acquire);
  return true;
}

void SlideShowLiveDriver::PublishShowing() {
  const int32_t p = engine_.position;
  // A position outside the order publishes item -1 and number 0 rather than reading past the
  // slides.
  const bool inOrder = p >= 0 && p < engine_.slideCount;
  showingItem_.store(inOrder ? engine_.order[size_t(p)] : -1, std::memory_order_release);
  showingNumber_.store(inOrder ? p : 0, std::memory_order_release);
}

// The two flags are sequentially consistent: a side sets its own, then
// reads the other's, so the timer and the drawing never hold the frame at
// once.
bool SlideShowLiveDriver::BeginCompose() {
  composing_.store(true);
  if (!framePending_.load()) return true;
  composing_.store(false);
  return false;
}

bool SlideShowLiveDriver::BeginPaint() {
  framePending_.store(true);
  if (!composing_.load()) return true;
  // The pending flag set here holds the timer off until a drawing clears
  // it: when the frame being composed does not come, the end of the period
  // asks for the drawing again.
  paintDeferred_.store(true);
  return false;
}

void SlideShowLiveDriver::EndCompose() {
  composing_.store(false);
  // The exchange takes the deferred request once, so one refused drawing asks for one redraw here.
  if (paintDeferred_.exchange(false) && callbacks_.invalidate) callbacks_.invalidate();
}

void SlideShowLiveDriver::FrameComposed() {
  // Pending is set before composing is cleared; in the other order the timer side would for a
  // moment show neither flag while a new frame waits.
  framePending_.store(true);
  composing_.store(false);
  if (callbacks_.invalidate) callbacks_.invalidate();
}

void SlideShowLiveDriver::PrefetchItem(int32_t index) {
  if (callbacks_.prefetch) callbacks_.prefetch(index);
}

void SlideShowLiveDriver::SlideChanged() {
  PublishShowing();
  if (callbacks_.slideChanged) callbacks_.slideChanged();
}

}  // namespace qx::picture
