// A show played in the view: the stepping of SlideShowEngine driven by a
// 1 ms periodic timer, composing on the timer's thread into the document's
// picture buffer. The window side (the view) passes its callbacks, draws
// between BeginPaint and EndPaint, and ends the show on the interface thread
// with OnSlideShowEnd when the posted end comes.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>

#include "picture/slideshow/slideshow_engine.h"
#include "platform/time.h"

namespace qx::picture {

// What the driver asks of the window side. Every call but startMusic and
// stopMusic comes from the timer thread.
struct SlideShowCallbacks {
  // Redraw the whole view without erasing.
  std::function<void()> invalidate;
  // Post the end message (WM_APP+0x16) to the view.
  std::function<void()> postEnd;
  // Read ahead list item index.
  std::function<void(int32_t)> prefetch;
  // The current slide changed (the title shows it).
  std::function<void()> slideChanged;
  // Background music: start at the offset (false when it cannot), restart
  // at its end, stop. Unset: a silent show.
  std::function<bool(const std::string& path, int32_t offsetMs)> startMusic;
  std::function<void()> rewindMusicAtEnd;
  std::function<void()> stopMusic;
};

class SlideShowLiveDriver : private SlideStepHooks {
 public:
  explicit SlideShowLiveDriver(SlideHost& host);
  ~SlideShowLiveDriver() override;

  // Starts a show composing into frame (the output size of the host's
  // settings): the order from the host's current item, the steps, the first
  // slide, the background, the music, then the timer (the program-clock
  // form when onClock). False, with nothing running, when there is no slide
  // or the buffers cannot be allocated.
  bool StartSlideShow(uint32_t* frame, const SlideShowOptions& options, uint32_t seed, SlideShowCallbacks callbacks,
                      bool onClock);
  // Asks a running show to end at its next frame period.
  void RequestSlideShowStop();
  // One millisecond of the timer (timer thread).
  void SlideShowTimerProc();
  // The end on the interface thread: joins the timer, frees the show, stops
  // the music; the list index of the slide shown, -1 when no show was open.
  int32_t OnSlideShowEnd();

  // Set from the start to the end message; the open flag until the end
  // handler ran.
  bool Running() const { return running_.load(std::memory_order_acquire); }
  bool Open() const { return open_.load(std::memory_order_acquire); }
  // The list index of the slide shown and its place in the order (from 0).
  bool Showing(int32_t* itemIndex, int32_t* slideNumber) const;

  // The drawing: false while a frame is being composed (draw nothing; the
  // composed frame is drawn when it asks, and a period that composed
  // nothing asks for the drawing again); else draw the frame, then
  // EndPaint clears the frame pending flag. The pending flag holds the
  // timer off while the frame is drawn.
  bool BeginPaint();
  void EndPaint() { framePending_.store(false); }

  SlideShowEngine& Engine() { return engine_; }

 private:
  bool BeginCompose() override;
  void EndCompose() override;
  void FrameComposed() override;
  void PrefetchItem(int32_t index) override;
  void SlideChanged() override;
  void PublishShowing();
  void EndFromTimer();

  SlideHost& host_;
  SlideShowEngine engine_;
  SlideShowCallbacks callbacks_;
  PeriodicTimer timer_;
  uint32_t* frame_ = nullptr;
  bool music_ = false;
  std::atomic<bool> composing_{false}, framePending_{false}, stopRequested_{false}, paintDeferred_{false};
  std::atomic<bool> running_{false}, open_{false}, timerRunning_{false};
  // The slide shown, published by the timer thread for the title.
  std::atomic<int32_t> showingItem_{-1}, showingNumber_{0};
};

}  // namespace qx::picture
