#include "picture/slideshow/slideshow_engine.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "picture/core/util/resize.h"

namespace qx::picture {

namespace {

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

double Ratio(double numerator, double denominator) {
  return denominator == 0 ? 0 : numerator / denominator;
}

}  // namespace

SlideShowEngine::SlideShowEngine(SlideHost& host) : host_(host) {}

int32_t SlideShowEngine::BandThreads() const {
  return threads > 0 ? std::min(threads, kMaxPixelOpThreads) : PixelOpThreadCount();
}

void SlideShowEngine::RunBands(PixelOpCallback kernel, const void* context, int32_t rows, int32_t threadsWanted) {
  if (rows < 1) return;
  runner_.params = KernelParams();
  runner_.params.shared = const_cast<void*>(context);  // read only by the passes
  runner_.RunPixelOpOn(threadsWanted, nullptr, nullptr, 0, 0, 0, rows, kernel);
}

bool SlideShowEngine::AllocateFrameBuffers() {
  const SlideShowSettings& settings = host_.Settings();
  width_ = std::clamp(settings.outputWidth, 1, 9999);
  height_ = std::clamp(settings.outputHeight, 1, 9999);
  const size_t n = size_t(width_) * size_t(height_);
  try {
    layerA.assign(n, 0);
    layerB.assign(n, 0);
    background.assign(n, 0xFF000000u);
    maskBuffer.assign(n, 0xFFFFFFFFu);
  } catch (const std::bad_alloc&) {
    layerA = layerB = background = maskBuffer = std::vector<uint32_t>();
    return false;
  }
  return true;
}

void SlideShowEngine::FreeSlides() {
  sides[0].Free();
  sides[1].Free();
  maskPicture.reset();
  maskName.clear();
}

double SlideShowEngine::DisplayProgress(int32_t f) const {
  const double total = double(carriedInMs) + currentStep.displayMs + currentStep.transitionMs;
  return Ratio(f * msPerFrame + carriedInMs, total);
}

double SlideShowEngine::OutgoingProgress(int32_t f) const {
  const double total = double(carriedInMs) + currentStep.displayMs + currentStep.transitionMs;
  return Ratio(f * msPerFrame + carriedInMs + currentStep.displayMs, total);
}

double SlideShowEngine::IncomingProgress(int32_t f) const {
  const double total = double(currentStep.transitionMs) + nextStep.displayMs + nextStep.transitionMs;
  return Ratio(f * msPerFrame, total);
}

int32_t SlideShowEngine::MaskFrameIndex(int32_t f, int32_t frames, int32_t maskFrames, bool singleAction) {
  if (frames <= 0 || maskFrames <= 0) return 0;
  const int64_t F = frames, N = maskFrames;
  int64_t index;
  if (singleAction)
    index = f * N / F;
  else if (f < F / 2)
    index = std::max<int64_t>(N - 2 * f * N / F - 1, 0);
  else
    index = (f - F / 2) * 2 * N / F;
  return int32_t(std::clamp<int64_t>(index, 0, N - 1));
}

void SlideShowEngine::LoadTransitionMask(const SlideEffectStep& step) {
  uint32_t* mask = maskBuffer.data();
  const size_t n = maskBuffer.size();
  if (!step.maskOn) {
    maskPicture.reset();
    maskName.clear();
    std::fill_n(mask, n, 0xFFFFFFFFu);
    return;
  }
  const std::string name(step.maskName, strnlen(step.maskName, sizeof step.maskName));
  if (name != maskName) {
    // Read once per transition: a file that cannot be opened is not tried
    // again until the name is cleared.
    maskPicture.reset();
    auto picture = std::make_unique<CGifCodec>();
    const std::string path = host_.SlideResourceFolder() + "/" + name + ".gif";
    if (picture->ReadFile(path.c_str()) == 0) maskPicture = std::move(picture);
    maskName = name;
  }
  // A file that holds no frame acts as no mask, and so does a logical
  // screen above the pixel cap.
  if (!maskPicture || maskPicture->frameCount <= 0 || maskPicture->screenWidth < 1 || maskPicture->screenHeight < 1 ||
      uint64_t(maskPicture->screenWidth) * uint64_t(maskPicture->screenHeight) > pixelCap) {
    std::fill_n(mask, n, 0xFFFFFFFFu);
    return;
  }
  const int32_t index = MaskFrameIndex(frameNumber, phaseFrames, maskPicture->frameCount, step.singleAction != 0);
  const int32_t sw = maskPicture->screenWidth, sh = maskPicture->screenHeight;
  std::unique_ptr<uint32_t[]> screen(new (std::nothrow) uint32_t[size_t(sw) * size_t(sh)]);
  int32_t hasAlpha = 0;
  bool composed = false;
  try {
    composed = screen && maskPicture->ComposeFrame(index, screen.get(), &hasAlpha);
  } catch (const std::bad_alloc&) {
    composed = false;
  }
  if (!composed || !ResizePixels(screen.get(), sw, sh, mask, width_, height_, host_.NearestResize()))
    std::fill_n(mask, n, 0xFFFFFFFFu);
}

void SlideShowEngine::RunOneLayerTransition(const TransitionArgs& args, const uint32_t* source, int32_t p,
                                            uint32_t* destination, OneLayerTransitionKernel kernel) {
  const OneLayerRun run{&args, source, p, destination, kernel};
  // The mosaic kernels make whole-frame pictures: one band.
  const bool mosaic = kernel == kOneLayerKernels[16];
  RunBands(OneLayerBand, &run, args.height, mosaic ? 1 : BandThreads());
}

void SlideShowEngine::RunTwoLayerTransition(const TransitionArgs& args, const uint32_t* a, const uint32_t* b, int32_t p,
                                            uint32_t* destination, TwoLayerTransitionKernel kernel) {
  const TwoLayerRun run{&args, a, b, p, destination, kernel};
  const bool mosaic = kernel == kTwoLayerKernels[16];
  RunBands(TwoLayerBand, &run, args.height, mosaic ? 1 : BandThreads());
}

void SlideShowEngine::ComposeTransitionFrame(const SlideEffectStep& current, const SlideEffectStep& next,
                                             uint32_t* frame) {
  const int32_t f = frameNumber, F = phaseFrames;
  const double outgoing = OutgoingProgress(f), incoming = IncomingProgress(f);
  LoadTransitionMask(current);
  auto indexAt = [&](int32_t pos) { return pos >= 0 && pos < int32_t(order.size()) ? order[size_t(pos)] : -1; };
  const int32_t indexA = indexAt(position);
  const int32_t indexB = indexAt(position >= slideCount - 1 ? 0 : position + 1);
  std::fill_n(frame, size_t(width_) * size_t(height_), 0u);

  const int32_t type = current.transitionType;
  const bool known = type >= 0 && type < kTransitionTypeCount;
  const TransitionArgs args{width_, height_, maskBuffer.data(), &host_};
  auto placeA = [&] {
    EnsureScaled(sides[0], current, indexA, outgoing);
    PlaceSlide(current, indexA, outgoing, sides[0].scaled, layerA.data());
  };
  auto placeB = [&] {
    EnsureScaled(sides[1], next, indexB, incoming);
    PlaceSlide(next, indexB, incoming, sides[1].scaled, layerB.data());
  };
  const int64_t q = F > 0 ? int64_t(f) * kTransitionOne / F : 0;
  if (current.singleAction) {
    placeA();
    placeB();
    const int32_t p = type == 0 ? 0 : int32_t(q);
    if (known) RunTwoLayerTransition(args, layerA.data(), layerB.data(), p, frame, kTwoLayerKernels[type]);
  } else {
    const bool firstHalf = 2 * int64_t(f) < F;
    if (firstHalf)
      placeA();
    else
      placeB();
    int32_t p = 0;
    if (type != 0) p = int32_t(firstHalf ? kTransitionOne - 2 * q : 2 * q - kTransitionOne);
    const uint32_t* source = firstHalf ? layerA.data() : layerB.data();
    if (known) RunOneLayerTransition(args, source, p, frame, kOneLayerKernels[type]);
  }
  FreeMovingScale(sides[0], current);
  FreeMovingScale(sides[1], next);
  FinishSlideFrame(frame);
  transitionComposed = true;
}

}  // namespace qx::picture
