/*
 * Counts ticks down to the next frame and steps through the delay list, wrapping at its end until
 * the loops run out. Start must not overlap OnTick, since the delays and counters are plain
 * members; only the stop flag and frame numbers are atomic.
 */
#include "picture/core/view/animation_pacer.h"

#include <algorithm>
#include <utility>

namespace qx::picture {

bool AnimationPacer::Start(std::vector<int32_t> delaysMs, int32_t loopCount, int32_t startFrame, int32_t minFrameMs) {
  if (delaysMs.empty() || startFrame < 0 || startFrame >= static_cast<int32_t>(delaysMs.size())) return false;
  delays_ = std::move(delaysMs);
  minFrameMs_ = std::max(0, minFrameMs);
  // Endless play is -1, which the countdown never touches, so it cannot reach the 0 that stops.
  loopsLeft_ = loopCount > 0 ? loopCount : -1;
  current_.store(startFrame, std::memory_order_relaxed);
  shown_.store(-1, std::memory_order_release);
  stop_.store(false, std::memory_order_relaxed);
  ticksToWait_ = Delay(startFrame);
  return true;
}

int32_t AnimationPacer::Delay(int32_t frame) const {
  return std::max(delays_[static_cast<size_t>(frame)], minFrameMs_);
}

AnimationPacer::Tick AnimationPacer::OnTick() {
  if (stop_.load(std::memory_order_relaxed) || loopsLeft_ == 0 || delays_.empty()) return Tick::Stop;
  if (ticksToWait_ > 0) {
    --ticksToWait_;
    return Tick::Wait;
  }
  int32_t frame = current_.load(std::memory_order_relaxed);
  ticksToWait_ = Delay(frame);
  shown_.store(frame, std::memory_order_release);
  if (++frame >= static_cast<int32_t>(delays_.size())) {
    frame = 0;
    // When this reaches 0 the last frame is still shown; the next tick returns Stop.
    if (loopsLeft_ > 0) --loopsLeft_;
  }
  current_.store(frame, std::memory_order_relaxed);
  return Tick::Show;
}

int32_t AnimationPacer::LastFrame() const {
  const int32_t current = current_.load(std::memory_order_relaxed);
  return current > 0 ? current - 1 : FrameCount() - 1;
}

}  // namespace qx::picture
