/*
 * Builds one frame between two slides by placing them into the engine's layers and running a
 * kernel over them in bands. The mask buffer is filled first, then the slide or slides needed are
 * scaled and placed, and the kernel writes the frame from them according to a progress value. Only
 * after that are short-lived scaled slides released and the frame laid over the background. The
 * decoded mask picture is kept between frames under its name, while its frame is chosen and
 * resized anew each time.
 */
#include "picture/slideshow/slide_transitions.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "picture/core/util/resize.h"
#include "picture/slideshow/slideshow_engine.h"

namespace qx::picture {

namespace {

// Carries a kernel's arguments through the runner's single shared pointer. It lives on the
// spawner's stack, so it must not be used once RunBands has returned.
struct OneLayerRun {
  const TransitionArgs* args;
  const uint32_t* source;
  int32_t p;
  uint32_t* destination;
  OneLayerTransitionKernel kernel;
};
struct TwoLayerRun {
  const TransitionArgs* args;
  const uint32_t *a, *b;
  int32_t p;
  uint32_t* destination;
  TwoLayerTransitionKernel kernel;
};

// Adapts the runner's callback to the kernel's signature; the runner's own buffers are ignored in
// favour of those in the run record.
void OneLayerBand(const KernelParams& params, int32_t first, int32_t count, const uint32_t*, uint32_t*, int32_t,
                  int32_t, int32_t, int32_t) {
  const OneLayerRun& r = *static_cast<const OneLayerRun*>(params.shared);
  r.kernel(*r.args, first, count, r.source, r.p, r.destination);
}
void TwoLayerBand(const KernelParams& params, int32_t first, int32_t count, const uint32_t*, uint32_t*, int32_t,
                  int32_t, int32_t, int32_t) {
  const TwoLayerRun& r = *static_cast<const TwoLayerRun*>(params.shared);
  r.kernel(*r.args, first, count, r.a, r.b, r.p, r.destination);
}

}  // namespace

// Single action plays the mask once forwards: frame 5 of 20 with 10 mask frames gives 5 x 10 / 20
// = 2. Double action plays it backwards in the first half and forwards in the second.
int32_t SlideTransitions::MaskFrameIndex(int32_t f, int32_t frames, int32_t maskFrames, bool singleAction) {
  if (frames <= 0 || maskFrames <= 0) return 0;
  const int64_t F = frames, N = maskFrames;
  int64_t index;
  // Double action with the same 20 and 10: frame 0 gives 9, frame 5 gives 10 - 5 - 1 = 4, frame 10
  // gives 0 and frame 19 gives 9.
  if (singleAction)
    index = f * N / F;
  else if (f < F / 2)
    index = std::max<int64_t>(N - 2 * f * N / F - 1, 0);
  else
    index = (f - F / 2) * 2 * N / F;
  // Holds the last mask frame if f reaches the frame count: 20 of 20 would give 10, one past the
  // end.
  return int32_t(std::clamp<int64_t>(index, 0, N - 1));
}

void SlideTransitions::LoadTransitionMask(const SlideEffectStep& step) {
  uint32_t* mask = engine_.maskBuffer.data();
  const size_t n = engine_.maskBuffer.size();
  // Clearing the name as well makes a later step with the same mask read its file again.
  if (!step.maskOn) {
    maskPicture.reset();
    maskName.clear();
    std::fill_n(mask, n, 0xFFFFFFFFu);
    return;
  }
  // The length is bounded by the array, since a name that fills it has no terminator.
  const std::string name(step.maskName, strnlen(step.maskName, sizeof step.maskName));
  if (name != maskName) {
    // Read once per transition: a file that cannot be opened is not tried
    // again until the name is cleared.
    maskPicture.reset();
    auto picture = std::make_unique<CGifCodec>();
    const std::string path = engine_.host_.SlideResourceFolder() + "/" + name + ".gif";
    if (picture->ReadFile(path.c_str()) == 0) maskPicture = std::move(picture);
    maskName = name;
  }
  // A file that holds no frame acts as no mask, and so does a logical
  // screen above the pixel cap.
  if (!maskPicture || maskPicture->frameCount <= 0 || maskPicture->screenWidth < 1 || maskPicture->screenHeight < 1 ||
      uint64_t(maskPicture->screenWidth) * uint64_t(maskPicture->screenHeight) > engine_.pixelCap) {
    std::fill_n(mask, n, 0xFFFFFFFFu);
    return;
  }
  const int32_t index =
      MaskFrameIndex(engine_.frameNumber, engine_.phaseFrames, maskPicture->frameCount, step.singleAction != 0);
  const int32_t sw = maskPicture->screenWidth, sh = maskPicture->screenHeight;
  std::unique_ptr<uint32_t[]> screen(new (std::nothrow) uint32_t[size_t(sw) * size_t(sh)]);
  int32_t hasAlpha = 0;
  bool composed = false;
  // Running out of memory while composing must not end the show; the frame is then made without a
  // mask.
  try {
    composed = screen && maskPicture->ComposeFrame(index, screen.get(), &hasAlpha);
  } catch (const std::bad_alloc&) {
    composed = false;
  }
  // The screen is stretched to the frame size, because kernels index the mask like the frame. If
  // composing or resizing fails, the whole buffer is overwritten, so no partial mask remains.
  if (!composed ||
      !ResizePixels(screen.get(), sw, sh, mask, engine_.width_, engine_.height_, engine_.host_.NearestResize()))
    std::fill_n(mask, n, 0xFFFFFFFFu);
}

void SlideTransitions::RunOneLayerTransition(const TransitionArgs& args, const uint32_t* source, int32_t p,
                                             uint32_t* destination, OneLayerTransitionKernel kernel) {
  const OneLayerRun run{&args, source, p, destination, kernel};
  // The mosaic kernels make whole-frame pictures: one band.
  const bool mosaic = kernel == kOneLayerKernels[16];
  engine_.RunBands(OneLayerBand, &run, args.height, mosaic ? 1 : engine_.BandThreads());
}

void SlideTransitions::RunTwoLayerTransition(const TransitionArgs& args, const uint32_t* a, const uint32_t* b,
                                             int32_t p, uint32_t* destination, TwoLayerTransitionKernel kernel) {
  const TwoLayerRun run{&args, a, b, p, destination, kernel};
  const bool mosaic = kernel == kTwoLayerKernels[16];
  engine_.RunBands(TwoLayerBand, &run, args.height, mosaic ? 1 : engine_.BandThreads());
}

// Needs the engine's position, frame number and phase length set beforehand. Single action blends
// both slides throughout; double action shows the outgoing slide in the first half and the
// incoming one in the second.
void SlideTransitions::ComposeTransitionFrame(const SlideEffectStep& current, const SlideEffectStep& next,
                                              uint32_t* frame) {
  SlideShowEngine& e = engine_;
  const int32_t f = e.frameNumber, F = e.phaseFrames;
  const double outgoing = e.OutgoingProgress(f), incoming = e.IncomingProgress(f);
  LoadTransitionMask(current);
  auto indexAt = [&](int32_t pos) { return pos >= 0 && pos < int32_t(e.order.size()) ? e.order[size_t(pos)] : -1; };
  const int32_t indexA = indexAt(e.position);
  // After the last slide the show wraps round to the first.
  const int32_t indexB = indexAt(e.position >= e.slideCount - 1 ? 0 : e.position + 1);
  // With an unknown type no kernel runs, and the cleared frame then becomes plain background in
  // FinishSlideFrame.
  std::fill_n(frame, size_t(e.width_) * size_t(e.height_), 0u);

  const int32_t type = current.transitionType;
  const bool known = type >= 0 && type < kTransitionTypeCount;
  const TransitionArgs args{e.width_, e.height_, e.maskBuffer.data(), &e.host_};
  auto placeA = [&] {
    e.EnsureScaled(e.sides[0], current, indexA, outgoing);
    e.PlaceSlide(current, indexA, outgoing, e.sides[0].scaled, e.layerA.data());
  };
  auto placeB = [&] {
    // The incoming slide is placed with its own step and progress, not with those of the current
    // step.
    e.EnsureScaled(e.sides[1], next, indexB, incoming);
    e.PlaceSlide(next, indexB, incoming, e.sides[1].scaled, e.layerB.data());
  };
  // Multiplied in 64 bits, since f x 65536 passes 32 bits from frame 32768 on. Example: frame 15
  // of 60 gives 16384.
  const int64_t q = F > 0 ? int64_t(f) * kTransitionOne / F : 0;
  if (current.singleAction) {
    placeA();
    placeB();
    const int32_t p = type == 0 ? 0 : int32_t(q);
    if (known) RunTwoLayerTransition(args, e.layerA.data(), e.layerB.data(), p, frame, kTwoLayerKernels[type]);
  } else {
    const bool firstHalf = 2 * int64_t(f) < F;
    if (firstHalf)
      placeA();
    else
      placeB();
    int32_t p = 0;
    // Falls to 0 at the middle and rises again. With 60 frames, frame 0 gives 65536, frame 15
    // gives 32768, frame 30 gives 0 and frame 45 gives 32768.
    if (type != 0) p = int32_t(firstHalf ? kTransitionOne - 2 * q : 2 * q - kTransitionOne);
    const uint32_t* source = firstHalf ? e.layerA.data() : e.layerB.data();
    if (known) RunOneLayerTransition(args, source, p, frame, kOneLayerKernels[type]);
  }
  // The layers hold copies by now, so the scaled slides are no longer needed for this frame.
  e.FreeMovingScale(e.sides[0], current);
  e.FreeMovingScale(e.sides[1], next);
  e.FinishSlideFrame(frame);
  e.transitionComposed = true;
}

}  // namespace qx::picture
