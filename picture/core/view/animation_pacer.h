// The pacing of animation playback in the view, without windows or timers:
// the frame delays of a GIF (delay x 10 ms) or an animated cursor's steps
// (rate x 1000 / 60 ms), each raised to the minimum frame delay, the loops
// left, and what each 1 ms tick does. The tick runs on the timer's thread;
// the interface thread only requests the stop and reads the frame shown.
#pragma once

#include <atomic>
#include <cstdint>
#include <vector>

namespace qx::picture {

// A GIF frame's delay in ms from its delay in 1/100 s.
inline int32_t GifDelayMs(int32_t hundredths) {
  return hundredths * 10;
}
// An animated cursor step's delay in ms from its rate in 1/60 s.
inline int32_t CursorStepMs(int32_t rate) {
  return rate * 1000 / 60;
}

class AnimationPacer {
 public:
  enum class Tick { Wait, Show, Stop };

  // delaysMs: one per frame (or step); loopCount 0 plays until stopped;
  // startFrame: the frame on screen when playback starts, whose delay is the
  // first wait. False when there are no frames or startFrame is outside.
  bool Start(std::vector<int32_t> delaysMs, int32_t loopCount, int32_t startFrame, int32_t minFrameMs);

  // One 1 ms tick: Stop when the stop was requested or no loops are left;
  // Wait while the present frame's time runs; Show when the next frame is
  // due (FrameShown() tells which, and the interface thread paints it).
  Tick OnTick();

  void RequestStop() { stop_.store(true, std::memory_order_relaxed); }
  // The frame last made due (-1 before the first); the page bar shows it.
  int32_t FrameShown() const { return shown_.load(std::memory_order_acquire); }
  // After the stop: the frame playback ends on (the one before the next
  // frame due, the last frame when the next would be the first).
  int32_t LastFrame() const;
  int32_t FrameCount() const { return static_cast<int32_t>(delays_.size()); }

 private:
  int32_t Delay(int32_t frame) const;

  std::vector<int32_t> delays_;
  int32_t minFrameMs_ = 0;
  int32_t loopsLeft_ = -1;  // -1 endless
  int32_t ticksToWait_ = 0;
  std::atomic<int32_t> current_{0};
  std::atomic<int32_t> shown_{-1};
  std::atomic<bool> stop_{false};
};

}  // namespace qx::picture
