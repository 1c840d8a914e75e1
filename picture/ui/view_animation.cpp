// The view's animation playback (view_animation.h).
#include "picture/ui/view_animation.h"

#include <algorithm>

#include "engine/gif/gif_codec.h"
#include "picture/core/cursor_steps.h"
#include "picture/ui/document.h"
#include "picture/ui/view.h"

namespace qx::picture {

bool ViewAnimation::Start() {
  if (playing_) {
    pacer_.RequestStop();
    return true;
  }
  // The show and the animation share the view's timed display.
  if (view_.SlideShowOpen()) return false;
  CDreampaintboxDoc* doc = view_.Doc();
  if (!doc || doc->Core().currentItem < 0 || doc->Core().currentItem >= doc->Core().itemCount) return false;
  FileListItem& item = doc->Core().items[doc->Core().currentItem];
  if (!item.picture) return false;
  std::vector<int32_t> delays;
  int32_t loops = 0, start = 0, width = 0, height = 0;
  CGifCodec* gif = item.picture->gif.get();
  CAniCursor* ani = item.picture->ani.get();
  if (gif && gif->frameCount >= 2) {
    // The frames are shown on the GIF's screen: a page shown without it is
    // shown again with it while the animation plays.
    ConfigBlock& c = doc->Core().Environment().Config();
    composeSwitchedOff_ = c.noGifScreenCompose != 0;
    if (composeSwitchedOff_) {
      c.noGifScreenCompose = 0;
      doc->Core().SetCurrentPage(item.currentPage);
    }
    width = gif->screenWidth;
    height = gif->screenHeight;
    for (int32_t i = 0; i < gif->frameCount; ++i)
      delays.push_back(GifDelayMs(gif->frames[static_cast<size_t>(i)]->delay));
    loops = std::max(0, gif->loopCount);
    start = std::clamp(item.currentPage, 0, gif->frameCount - 1);
    ani = nullptr;
  } else if (ani && AniFirstImage(*ani)) {
    // An animated cursor plays its steps until stopped; each step shows
    // its frame for its rate in 1/60 s.
    gif = nullptr;
    width = AniFirstImage(*ani)->width;
    height = AniFirstImage(*ani)->height;
    const int32_t steps = AniStepCount(*ani);
    for (int32_t k = 0; k < steps; ++k) delays.push_back(AniStepMs(*ani, k));
    for (int32_t k = steps - 1; k >= 0; --k)
      if (AniStepFrame(*ani, k) == item.currentPage) start = k;
  } else {
    return false;
  }
  if (width < 1 || height < 1 || delays.empty()) {
    RestoreGifComposeOption();
    return false;
  }
  const int32_t frameCount = static_cast<int32_t>(delays.size());
  if (!pacer_.Start(std::move(delays), loops, start, doc->Core().Environment().Config().animMinFrameMs)) {
    RestoreGifComposeOption();
    return false;
  }
  framePixels_.assign(static_cast<size_t>(width) * height, 0);
  frameWidth_ = width;
  frameHeight_ = height;
  gif_ = gif;
  ani_ = ani;
  framesComposed_ = 0;
  repaintPending_ = false;
  endPosted_ = false;
  playing_ = true;
  // The timer thread only counts ticks and posts: the frame is composed
  // and painted on the interface thread.
  const bool started = timer_.Start(1, [this] {
    if (endPosted_.load()) return;
    switch (pacer_.OnTick()) {
      case AnimationPacer::Tick::Show:
        if (!repaintPending_.exchange(true)) view_.PostCall([this] { ShowFrame(); });
        break;
      case AnimationPacer::Tick::Stop:
        endPosted_ = true;
        view_.PostMessage(kWmAnimationEnd);
        break;
      case AnimationPacer::Tick::Wait: break;
    }
  });
  if (!started) {
    playing_ = false;
    framePixels_.clear();
    gif_ = nullptr;
    RestoreGifComposeOption();
    return false;
  }
  // No files are taken in by dropping while it plays.
  view_.DragAcceptFiles(false);
  view_.UpdatePageBar(frameCount, start, 1);
  return true;
}

void ViewAnimation::ShowFrame() {
  repaintPending_ = false;
  if (!playing_ || (!gif_ && !ani_)) return;
  const int32_t frame = pacer_.FrameShown();
  int32_t alpha = 0;
  const bool shown = gif_ ? frame >= 0 && gif_->ComposeFrame(frame, framePixels_.data(), &alpha)
                          : CopyAniStep(*ani_, frame, frameWidth_, frameHeight_, &framePixels_, &alpha);
  if (shown) {
    frameAlpha_ = alpha != 0;
    ++framesComposed_;
    view_.UpdatePageBar(-1, frame, -1);
    view_.Invalidate();
  }
}

void ViewAnimation::RestoreGifComposeOption() {
  if (!composeSwitchedOff_) return;
  composeSwitchedOff_ = false;
  if (CDreampaintboxDoc* doc = view_.Doc()) doc->Core().Environment().Config().noGifScreenCompose = 1;
}

void ViewAnimation::End() {
  timer_.Stop();
  if (!playing_) return;
  playing_ = false;
  // A cursor's last step stands for its frame.
  int32_t last = pacer_.LastFrame();
  if (ani_) last = std::max(0, AniStepFrame(*ani_, last));
  gif_ = nullptr;
  ani_ = nullptr;
  framePixels_.clear();
  framePixels_.shrink_to_fit();
  RestoreGifComposeOption();
  view_.DragAcceptFiles(true);
  if (CDreampaintboxDoc* doc = view_.Doc()) doc->Core().SetCurrentPage(last);
  view_.Invalidate();
}

const uint32_t* ViewAnimation::FrameToPaint(int32_t width, int32_t height, bool* alpha) const {
  if (!playing_ || framesComposed_ <= 0 || frameWidth_ != width || frameHeight_ != height || framePixels_.empty())
    return nullptr;
  *alpha = frameAlpha_;
  return framePixels_.data();
}

}  // namespace qx::picture
