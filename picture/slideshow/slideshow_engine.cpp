/*
 * Supplies what the composing of frames rests on: the frame buffers, the band runner for pixel
 * passes and the progress formulas that time zoom and pan. AllocateFrameBuffers comes first,
 * because it fixes the output size. The formulas read the timing fields that the stepping keeps.
 */
#include "picture/slideshow/slideshow_engine.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "picture/core/util/resize.h"

namespace qx::picture {

namespace {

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
  // The runner is reused from pass to pass, so its parameters start fresh each time.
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
    // Buffers already allocated are given back too, so a failure holds no memory.
    layerA = layerB = background = maskBuffer = std::vector<uint32_t>();
    return false;
  }
  return true;
}

void SlideShowEngine::FreeSlides() {
  sides[0].Free();
  sides[1].Free();
  transitions_.maskPicture.reset();
  transitions_.maskName.clear();
}

double SlideShowEngine::DisplayProgress(int32_t f) const {
  // A slide's life is transition in, display, transition out: with 1000, 3000 and 1000 ms the
  // display starts at 1000 / 5000 = 0.2.
  const double total = double(carriedInMs) + currentStep.displayMs + currentStep.transitionMs;
  return Ratio(f * msPerFrame + carriedInMs, total);
}

double SlideShowEngine::OutgoingProgress(int32_t f) const {
  const double total = double(carriedInMs) + currentStep.displayMs + currentStep.transitionMs;
  // With the same times the transition out starts at 4000 / 5000 = 0.8.
  return Ratio(f * msPerFrame + carriedInMs + currentStep.displayMs, total);
}

double SlideShowEngine::IncomingProgress(int32_t f) const {
  // This total equals the one DisplayProgress uses after the advance, so motion goes on without a
  // jump.
  const double total = double(currentStep.transitionMs) + nextStep.displayMs + nextStep.transitionMs;
  return Ratio(f * msPerFrame, total);
}

}  // namespace qx::picture
