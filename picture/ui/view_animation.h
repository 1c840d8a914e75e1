// The view's animation playback: the current item's GIF frames (or an
// animated cursor's steps) played in the view, paced by a 1 ms timer thread
// that posts each frame due to the interface thread, which composes and
// paints it. A part the view holds (Animation()): the pacer's tick runs on
// the timer thread; the frame pixels, the codec and the flags belong to the
// interface thread, but for the two atomics the timer thread sets.
#pragma once

#include <atomic>
#include <cstdint>
#include <vector>

#include "picture/core/view/animation_pacer.h"
#include "platform/time.h"

class CGifCodec;

namespace qx::picture {

class CAniCursor;
class CDreampaintboxView;

class ViewAnimation {
 public:
  explicit ViewAnimation(CDreampaintboxView& view) : view_(view) {}
  ViewAnimation(const ViewAnimation&) = delete;
  ViewAnimation& operator=(const ViewAnimation&) = delete;

  // Starts playback; while one plays, asks it to stop instead. False when
  // the item has no frames (or a slide show holds the view).
  bool Start();
  void RequestStop() { pacer_.RequestStop(); }
  bool Playing() const { return playing_; }
  // The frames composed on the interface thread so far (tests).
  int32_t FramesComposed() const { return framesComposed_; }
  // Playback switched the GIF screen composition off (its end switches it
  // on again).
  bool ComposeSuspended() const { return composeSwitchedOff_; }
  // The frame to paint for a picture of the size (null while none of that
  // size was composed), and whether it has transparent pixels.
  const uint32_t* FrameToPaint(int32_t width, int32_t height, bool* alpha) const;
  // kWmAnimationEnd: the end posted by the timer thread.
  void End();
  // The timer ends (before the view goes).
  void StopTimer() { timer_.Stop(); }

 private:
  void ShowFrame();
  void RestoreGifComposeOption();

  CDreampaintboxView& view_;
  AnimationPacer pacer_;
  qx::PeriodicTimer timer_;
  std::atomic<bool> repaintPending_{false};
  std::atomic<bool> endPosted_{false};
  bool playing_ = false;
  ::CGifCodec* gif_ = nullptr;
  CAniCursor* ani_ = nullptr;  // an animated cursor's steps instead
  bool composeSwitchedOff_ = false;
  std::vector<uint32_t> framePixels_;
  int32_t frameWidth_ = 0;
  int32_t frameHeight_ = 0;
  bool frameAlpha_ = false;
  int32_t framesComposed_ = 0;
};

}  // namespace qx::picture
