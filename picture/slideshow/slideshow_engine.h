// The picture program's slide-show engine without a window: the state of
// one show (order, phase, steps, the two slides of a transition, the frame
// buffers, the transition mask) and the composition of its frames. A slide
// is scaled to fit the output at the zoom of the moment, framed, placed by
// its zoom centre and pan with sub-pixel smoothing into a frame-size layer
// (transparent where the slide is absent); a display frame is one layer
// over the background, a transition frame two layers through one of the 17
// transitions, single or double action, with or without a GIF mask.
//
// Frames are W x H 32-bit pixels (B, G, R, A bytes, rows top-down), W and H
// the output size of the host's settings. The passes split their rows into
// bands with SplitPixelOpBands on the engine's own runner, one thread a band
// started for the pass; no result depends on the number of threads. One
// thread at a time composes (the show's timer thread or a file output's
// worker).
#pragma once

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/gif/gif_codec.h"
#include "picture/core/codec/picture_load.h"
#include "picture/core/filters/pixel_op.h"
#include "picture/core/list/slideshow_file.h"
#include "picture/slideshow/slide_host.h"
#include "picture/slideshow/slide_transitions.h"

namespace qx::picture {

// A scaled slide. width x height is the whole scaled slide (frame
// included), exactWidth x exactHeight the unrounded scale of the picture
// (frame excluded). pixels hold the window of windowWidth x windowHeight
// pixels from (windowX, windowY) of the whole: the whole itself, unless the
// whole is above the engine's pixel cap; then the window holds exactly the
// pixels the placement can reach at this progress (windowed is set).
struct ScaledSlide {
  std::unique_ptr<uint32_t[]> pixels;
  int32_t width = 0, height = 0;
  double exactWidth = 0, exactHeight = 0;
  int32_t windowX = 0, windowY = 0, windowWidth = 0, windowHeight = 0;
  bool windowed = false;
};

// One side of a transition (A outgoing, B incoming): page 0 of its list
// item, fetched when first needed and kept for the slide's life, and its
// scaled form.
struct SlideSide {
  PictureRecord source;
  bool fetched = false;
  ScaledSlide scaled;
  void Free() {
    source = PictureRecord();
    fetched = false;
    scaled = ScaledSlide();
  }
};

enum class SlidePhase : int32_t { kDisplay = 0, kTransition = 1 };

// The menu's show options the start reads.
struct SlideShowOptions {
  bool loop = false, shuffle = false, selectedOnly = false;
};

// What a frame period asks of the live driver; the off-line outputs pass
// none (every frame the rules ask for is composed, nothing is read ahead).
class SlideStepHooks {
 public:
  virtual ~SlideStepHooks() = default;
  // Sets the composing flag unless a composed frame still waits to be
  // drawn (then false, and nothing is composed this period).
  virtual bool BeginCompose() = 0;
  // Clears the composing flag.
  virtual void EndCompose() = 0;
  // A frame was composed: mark it pending and have it drawn.
  virtual void FrameComposed() = 0;
  // Read ahead list item index.
  virtual void PrefetchItem(int32_t index) = 0;
  // The current slide changed.
  virtual void SlideChanged() = 0;
};

enum class SlideStepResult : int32_t { kRunning = 0, kEnded = 1 };

class SlideShowEngine {
 public:
  explicit SlideShowEngine(SlideHost& host);
  SlideShowEngine(const SlideShowEngine&) = delete;
  SlideShowEngine& operator=(const SlideShowEngine&) = delete;

  // ---- the show's state ----
  // Milliseconds per frame (1000 / frame rate) and the timer's accumulator.
  double msPerFrame = 0, accumulator = 0;
  // The slide order (list indices, one extra entry 0 after the last), the
  // slide count and the position in the order; the step index of every
  // list item.
  std::vector<int32_t> order;
  int32_t slideCount = 0, position = 0;
  std::vector<int32_t> assignment;
  // The phase, the frame number within it and the frames it has.
  SlidePhase phase = SlidePhase::kDisplay;
  int32_t frameNumber = 0, phaseFrames = 0;
  // The transition time (ms) that led into the current slide.
  int32_t carriedInMs = 0;
  // Working copies of the current slide's and the next slide's steps.
  SlideEffectStep currentStep{}, nextStep{};
  // The two slides of a transition; a display frame uses side A.
  SlideSide sides[2];
  // Frame-size buffers: the placed slides, the background, the mask.
  std::vector<uint32_t> layerA, layerB, background, maskBuffer;
  bool displayComposed = false, transitionComposed = false, readAheadIssued = false;
  // Composed frames keep their transparency (outputs that store alpha).
  bool keepTransparency = false;

  // ---- the stepping ----
  SlideShowOptions options;
  // The off-line outputs' end flag and frame buffer.
  bool outputEnded = false;
  std::vector<uint32_t> outputFrame;

  // The 15-bit generator (0..32767).
  void SeedRandom(uint32_t seed) { randomState_ = seed; }
  int32_t Random();
  // The step of list item index: its own, else the current set's by the
  // assignment.
  SlideEffectStep GetSlideStep(int32_t index);
  // Milliseconds from the start of the list to the host's current item.
  int32_t SlideStartTime();
  // Frames of a phase of ms milliseconds (at least 1 for a display).
  int32_t PhaseFrames(int32_t ms, bool display) const;
  // Fills the background buffer: the settings' picture resized to the
  // output, else backgroundFill.
  void LoadSlideBackground();
  uint32_t backgroundFill = 0xFF000000u;
  // The start's slide order (live: from the host's current item; off-line:
  // from 0); false when there is no slide to show.
  bool BuildSlideOrder(bool fromCurrentItem);
  // One step index per list item, after seeding the generator.
  void BuildStepAssignment(uint32_t seed);
  // The first slide's timing and cleared flags.
  void BeginFirstSlide();
  // One frame period (steps 2 to 6), composing into frame; hooks null for
  // the off-line outputs.
  SlideStepResult StepSlideShow(uint32_t* frame, SlideStepHooks* hooks);
  // Whether the display and transition frames must be composed now.
  bool DisplayFrameDue() const;
  bool TransitionFrameDue() const;

  // ---- the off-line engine ----
  // The settings' frame rate as the show runs it (1..999, 30 when unset).
  static double FrameRate(const SlideShowSettings& settings);
  // Frames of the whole show: display + transition of each slide, the last
  // one's display alone.
  int32_t SlideShowFrameCount();
  // Order from position 0, first slide, buffers and background; the caller
  // builds the step assignment first. False when there is nothing to show
  // or the buffers cannot be allocated.
  bool StartSlideShowOutput();
  // One frame period into outputFrame; nothing once the show has ended.
  void StepSlideShowOutput();
  void EndSlideShowOutput();
  // The simulated clock: one millisecond an iteration until frames frames
  // have been handed on or *stop is set; handOn gets the frame and the
  // progress 0..65536 and returns false to end the run. Returns the frames
  // handed on.
  template <class HandOn>
  int32_t RunSimulatedClock(int32_t frames, const std::atomic<bool>* stop, HandOn&& handOn) {
    const double p = msPerFrame;
    const double m = std::max(1.0, std::trunc(double(frames) * p));
    int32_t handed = 0;
    for (int64_t iteration = 1; handed < frames && !(stop && stop->load(std::memory_order_acquire)); ++iteration) {
      accumulator += 1.0;
      if (accumulator < p) continue;
      StepSlideShowOutput();
      const int32_t progress = int32_t(std::min(65536.0, std::trunc(double(iteration) / m * 65536.0)));
      if (!handOn(static_cast<const uint32_t*>(outputFrame.data()), progress)) break;
      ++handed;
      accumulator -= p;
    }
    return handed;
  }

  // Band threads of the passes: 0 = min(GetSystemInfoCapped, 32).
  int32_t threads = 0;
  // Whole scaled slides above this many pixels are scaled as the window
  // the frame can reach.
  uint64_t pixelCap = kLoadPixelCap;

  // The output size of the settings.
  int32_t Width() const { return width_; }
  int32_t Height() const { return height_; }
  // Takes the output size from the host's settings and allocates the four
  // frame buffers (slides cleared, background opaque black, mask all 0xFF).
  // False when they cannot be allocated.
  bool AllocateFrameBuffers();
  // Frees every slide's pixels, the mask picture and its name.
  void FreeSlides();

  // The progress of a slide over its life (0..1; 0 for a 0 denominator):
  // the current slide in the display phase, the outgoing and the incoming
  // slide in the transition phase, frame f of the phase.
  double DisplayProgress(int32_t f) const;
  double OutgoingProgress(int32_t f) const;
  double IncomingProgress(int32_t f) const;

  // ---- placement ----
  // Scales page 0 of list item index (source, sw x sh) at the progress into
  // *out. False for an index not below the item count, a missing source or
  // a failed allocation (*out then holds no pixels).
  bool ScaleSlide(const SlideEffectStep& step, int32_t index, double progress, const uint32_t* source,
                  int32_t sourceWidth, int32_t sourceHeight, ScaledSlide* out);
  // Fills the frame-size destination with the slide placed at the progress;
  // opaque black for an index not below the item count or a slide without
  // pixels.
  void PlaceSlide(const SlideEffectStep& step, int32_t index, double progress, const ScaledSlide& scaled,
                  uint32_t* destination);
  // A display-phase frame of the slide at the current position.
  void ComposeStillSlide(const SlideEffectStep& step, uint32_t* frame);
  // Lays the frame over the background, in place.
  void FinishSlideFrame(uint32_t* frame);

  // ---- transitions (slide_transitions.h) ----
  SlideTransitions& Transitions() { return transitions_; }

 private:
  friend class SlideTransitions;
  // Fetches side's source (list item index) and scales it when absent.
  void EnsureScaled(SlideSide& side, const SlideEffectStep& step, int32_t index, double progress);
  // The origin of the scaled slide's top-left on the output (ox, oy).
  void SlideOrigin(const SlideEffectStep& step, double progress, int32_t w, int32_t h, double ew, double eh, double* ox,
                   double* oy) const;
  // The scaled pixels of a slide are kept for its life unless its step
  // zooms (or it was scaled as a window, which moves with pan and zoom).
  static void FreeMovingScale(SlideSide& side, const SlideEffectStep& step);
  int32_t BandThreads() const;
  // Rows of a pass split into bands on the engine's runner.
  void RunBands(PixelOpCallback kernel, const void* context, int32_t rows, int32_t threadsWanted);

  // The eligible items in list order (all, or the selected ones).
  std::vector<int32_t> EligibleItems();

  SlideHost& host_;
  PixelOpRunner runner_;
  SlideTransitions transitions_{*this};
  uint32_t randomState_ = 1;
  int32_t width_ = 0, height_ = 0;
};

}  // namespace qx::picture
