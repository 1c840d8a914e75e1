// The slide show's passes on 1, 3, 8 and 32 band threads give the same
// bytes: display frames that zoom, pan, smooth and are framed, windows of
// slides above the pixel cap, transition frames, and every transition
// kernel in both actions through a mask. Small frames, so the
// ThreadSanitizer pass runs them too; every pass starts its band threads
// afresh, so the cases are few.
#include <gtest/gtest.h>

#include <vector>

#include "picture/slideshow/slideshow_engine.h"
#include "slide_test_host.h"

namespace qx::picture {
namespace {

using slidetest::NoisePicture;
using slidetest::NoisePixels;
using slidetest::TestSlideHost;

constexpr int32_t kThreadsW = 61, kThreadsH = 37;
#if defined(__SANITIZE_THREAD__)
// ThreadSanitizer makes starting a thread slow, and every pass starts its
// own: two counts there, enough for the passes to meet.
constexpr int32_t kThreadCounts[] = {1, 4};
#else
constexpr int32_t kThreadCounts[] = {1, 3, 8, 32};
#endif

SlideEffectStep Moving(int type, bool single) {
  SlideEffectStep s = DefaultSlideEffectStep();
  s.zoomOn = 1;
  s.zoomStart = 90;
  s.zoomEnd = 160;
  s.zoomCenterX = 40;
  s.zoomCenterY = 60;
  s.panOn = 1;
  s.panStartX = -10;
  s.panEndX = 15;
  s.panEndY = 7;
  s.transitionType = type;
  s.singleAction = single;
  return s;
}

// Every frame the cases compose, on the given number of threads.
std::vector<std::vector<uint32_t>> ComposeAll(int32_t threads) {
  TestSlideHost host(kThreadsW, kThreadsH);
  host.runnerThreads = threads;
  host.settings.useFrame = 1;
  host.settings.frameWidth = 2;
  host.items.push_back(NoisePicture(53, 41, 1, false));
  host.items.push_back(NoisePicture(70, 30, 2, false));
  SlideShowEngine engine(host);
  engine.threads = threads;
  EXPECT_TRUE(engine.AllocateFrameBuffers());
  engine.background = NoisePixels(kThreadsW, kThreadsH, 3, true);
  engine.order = {0, 1, 0};
  engine.slideCount = 2;
  engine.msPerFrame = 40;
  engine.carriedInMs = 500;
  std::vector<std::vector<uint32_t>> frames;
  std::vector<uint32_t> frame(size_t(kThreadsW) * kThreadsH);

  // Display frames, kept transparency or not, whole and as windows.
  for (uint64_t cap : {uint64_t(1) << 40, uint64_t(200)}) {
    engine.pixelCap = cap;
    for (bool keep : {false, true}) {
      engine.keepTransparency = keep;
      engine.currentStep = engine.nextStep = Moving(1, true);
      engine.phase = SlidePhase::kDisplay;
      engine.frameNumber = 13;
      engine.FreeSlides();
      engine.ComposeStillSlide(engine.currentStep, frame.data());
      frames.push_back(frame);
    }
  }
  engine.pixelCap = kLoadPixelCap;
  engine.keepTransparency = false;

  // Transitions of each kind of kernel, both actions, both halves (every
  // kernel runs alone on the layers below).
  struct Frame {
    int type;
    bool single;
    int32_t f;
  };
  const Frame transitions[] = {{1, true, 6},   {1, false, 6}, {1, false, 13}, {5, false, 6},
                               {12, true, 13}, {16, true, 6}, {16, false, 13}};
  engine.phase = SlidePhase::kTransition;
  engine.phaseFrames = 20;
  for (const Frame& t : transitions) {
    engine.currentStep = engine.nextStep = Moving(t.type, t.single);
    engine.frameNumber = t.f;
    engine.Transitions().ComposeTransitionFrame(engine.currentStep, engine.nextStep, frame.data());
    frames.push_back(frame);
  }

  // The kernels through a mask of noise.
  const std::vector<uint32_t> a = NoisePixels(kThreadsW, kThreadsH, 4, false),
                              b = NoisePixels(kThreadsW, kThreadsH, 5, false);
  const std::vector<uint32_t> mask = NoisePixels(kThreadsW, kThreadsH, 6, true);
  const TransitionArgs args{kThreadsW, kThreadsH, mask.data(), &host};
  for (int type = 0; type < kTransitionTypeCount; ++type) {
    engine.Transitions().RunTwoLayerTransition(args, a.data(), b.data(), 23456, frame.data(),
                                               SlideTransitions::kTwoLayerKernels[type]);
    frames.push_back(frame);
    engine.Transitions().RunOneLayerTransition(args, a.data(), 45678, frame.data(),
                                               SlideTransitions::kOneLayerKernels[type]);
    frames.push_back(frame);
  }
  return frames;
}

TEST(SlideShowThreads, SameBytesOnAnyNumberOfThreads) {
  const std::vector<std::vector<uint32_t>> want = ComposeAll(1);
  for (int32_t threads : kThreadCounts) {
    if (threads == 1) continue;
    SCOPED_TRACE(threads);
    const std::vector<std::vector<uint32_t>> got = ComposeAll(threads);
    ASSERT_EQ(got.size(), want.size());
    for (size_t i = 0; i < got.size(); ++i) EXPECT_EQ(got[i], want[i]) << "frame " << i;
  }
}

}  // namespace
}  // namespace qx::picture
