// The stepping of a show on a fake document of solid-colour slides: the
// frames of each phase, the end with and without loop, the order with
// shuffle and selection, the step assignment and own steps, the start
// time, when frames are composed, and the off-line engine's frame count and
// simulated clock.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <set>
#include <vector>

#include "picture/slideshow/slideshow_engine.h"
#include "slide_test_host.h"

namespace qx::picture {
namespace {

using slidetest::TestPicture;
using slidetest::TestSlideHost;

TestPicture Solid(uint32_t colour) {
  return TestPicture{16, 12, std::vector<uint32_t>(16 * 12, colour)};
}

SlideEffectStep Step(int32_t displayMs, int32_t transitionMs) {
  return slidetest::TimedStep(displayMs, transitionMs, 0);
}

// A host of n solid slides, one step in its set, at the frame rate.
void Fill(TestSlideHost& host, int32_t n, const SlideEffectStep& step, double rate) {
  static const uint32_t kColours[] = {0xFFFF0000u, 0xFF00FF00u, 0xFF0000FFu, 0xFFFFFF00u, 0xFF00FFFFu, 0xFFFF00FFu};
  host.items.clear();
  for (int32_t i = 0; i < n; ++i) host.items.push_back(Solid(kColours[i % 6]));
  host.set.steps = {step};
  host.settings.frameRate = rate;
  host.settings.useBackground = 0;
}

// One band thread: the frames here are tiny.
struct Engine : SlideShowEngine {
  explicit Engine(SlideHost& host) : SlideShowEngine(host) { threads = 1; }
};

// Counts what the live driver would be asked.
struct CountingHooks : SlideStepHooks {
  bool pending = false;
  int32_t composed = 0, changes = 0;
  std::vector<int32_t> prefetched;
  bool BeginCompose() override { return !pending; }
  void EndCompose() override {}
  void FrameComposed() override { ++composed; }
  void PrefetchItem(int32_t index) override { prefetched.push_back(index); }
  void SlideChanged() override { ++changes; }
};

// Starts a live-like show over the host: order from the current item.
void Start(SlideShowEngine& engine, uint32_t seed = 7) {
  ASSERT_TRUE(engine.AllocateFrameBuffers());
  engine.BuildStepAssignment(seed);
  engine.SeedRandom(seed);
  ASSERT_TRUE(engine.BuildSlideOrder(true));
  engine.BeginFirstSlide();
  engine.LoadSlideBackground();
}

TEST(SlideShowStepping, PhasesAndEndsStepByStep) {
  struct Case {
    const char* name;
    double rate;
    int32_t displayMs, transitionMs;
    bool loop;
    int32_t displayFrames, transitionFrames;
  };
  const Case cases[] = {
      {"29.97 fps", 29.97, 3000, 1000, false, 89, 29},
      {"transition below a period", 30, 100, 20, false, 3, 0},
      {"display below a period", 30, 10, 100, false, 1, 3},
      {"loop", 100, 100, 50, true, 10, 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestSlideHost host(32, 24);
    Fill(host, 3, Step(c.displayMs, c.transitionMs), c.rate);
    Engine engine(host);
    engine.options.loop = c.loop;
    Start(engine);
    std::vector<uint32_t> frame(32 * 24);
    CountingHooks hooks;
    EXPECT_EQ(engine.phaseFrames, c.displayFrames);
    // Slides 1 and 2 each show their display then their transition.
    for (int32_t slide = 0; slide < 2; ++slide) {
      for (int32_t f = 0; f < c.displayFrames; ++f) {
        EXPECT_EQ(engine.phase, SlidePhase::kDisplay);
        EXPECT_EQ(engine.order[size_t(engine.position)], slide);
        ASSERT_EQ(engine.StepSlideShow(frame.data(), &hooks), SlideStepResult::kRunning);
      }
      for (int32_t f = 0; f < c.transitionFrames; ++f) {
        EXPECT_EQ(engine.phase, SlidePhase::kTransition);
        // A stop here would leave the outgoing slide current.
        EXPECT_EQ(engine.order[size_t(engine.position)], slide);
        ASSERT_EQ(engine.StepSlideShow(frame.data(), &hooks), SlideStepResult::kRunning);
      }
    }
    EXPECT_EQ(engine.position, 2);
    for (int32_t f = 0; f + 1 < c.displayFrames; ++f)
      ASSERT_EQ(engine.StepSlideShow(frame.data(), &hooks), SlideStepResult::kRunning);
    if (!c.loop) {
      // The third display ends the show; its transition never plays.
      EXPECT_EQ(engine.StepSlideShow(frame.data(), &hooks), SlideStepResult::kEnded);
      EXPECT_EQ(engine.order[size_t(engine.position)], 2);
      continue;
    }
    for (int32_t f = 0; f < 1 + c.transitionFrames; ++f)
      ASSERT_EQ(engine.StepSlideShow(frame.data(), &hooks), SlideStepResult::kRunning);
    EXPECT_EQ(engine.position, 0);
    EXPECT_EQ(engine.phase, SlidePhase::kDisplay);
    // The transition after the last slide brought slide 1 back.
    engine.StepSlideShow(frame.data(), &hooks);
    EXPECT_EQ(frame[12 * 32 + 16], 0xFFFF0000u);
  }
}

TEST(SlideShowStepping, OrderAndSteps) {
  TestSlideHost host(32, 24);
  Fill(host, 6, Step(100, 100), 30);
  host.set.steps = {Step(100, 100), Step(200, 100), Step(300, 100)};
  Engine engine(host);
  engine.options.shuffle = true;
  Start(engine);
  // Steps follow the list index, not the place in the show.
  EXPECT_EQ(engine.assignment, (std::vector<int32_t>{0, 1, 2, 0, 1, 2}));
  for (int32_t i = 0; i < 6; ++i) EXPECT_EQ(engine.GetSlideStep(i).displayMs, 100 * (i % 3 + 1));
  // An own step wins over the set.
  host.ownSteps = {{4, Step(4321, 0)}};
  EXPECT_EQ(engine.GetSlideStep(4).displayMs, 4321);
  // A random set draws within its steps.
  host.set.randomOrder = 1;
  engine.BuildStepAssignment(99);
  for (int32_t k : engine.assignment) EXPECT_TRUE(k >= 0 && k < 3);

  // Shuffle with 2 of 5 selected places exactly those two, whatever the draws.
  Fill(host, 5, Step(100, 100), 30);
  host.ownSteps.clear();
  host.selected = {1, 3};
  engine.options.selectedOnly = true;
  for (uint32_t seed = 0; seed < 50; ++seed) {
    engine.SeedRandom(seed);
    ASSERT_TRUE(engine.BuildSlideOrder(true));
    ASSERT_EQ(engine.slideCount, 2);
    EXPECT_EQ((std::set<int32_t>{engine.order[0], engine.order[1]}), (std::set<int32_t>{1, 3}));
    EXPECT_EQ(engine.order[2], 0);
    EXPECT_EQ(engine.position, 0);
  }
  // Without shuffle the start is the first selected item at or after the
  // current one; nothing selected leaves nothing to show.
  engine.options.shuffle = false;
  host.current = 2;
  ASSERT_TRUE(engine.BuildSlideOrder(true));
  EXPECT_EQ(engine.order[size_t(engine.position)], 3);
  host.current = 4;
  ASSERT_TRUE(engine.BuildSlideOrder(true));
  EXPECT_EQ(engine.position, 0);
  host.selected.clear();
  EXPECT_FALSE(engine.BuildSlideOrder(true));
}

TEST(SlideShowStepping, StartTimeAndFrameCount) {
  TestSlideHost host(32, 24);
  Fill(host, 4, Step(2000, 500), 30);
  Engine engine(host);
  engine.BuildStepAssignment(1);
  host.current = 3;
  EXPECT_EQ(engine.SlideStartTime(), 7500);
  // A step of 0 ms counts one frame period.
  host.ownSteps = {{1, Step(0, 0)}};
  host.settings.frameRate = 8;
  EXPECT_EQ(engine.SlideStartTime(), 2500 + 125 + 2500);
  host.ownSteps.clear();

  Fill(host, 3, Step(3000, 1000), 10);
  EXPECT_EQ(engine.SlideShowFrameCount(), 110);
  // Selected files only: the selected ones in list order, the last one's
  // display alone.
  Fill(host, 3, Step(3000, 1000), 10);
  host.ownSteps = {{2, Step(1000, 1000)}};
  host.selected = {0, 2};
  engine.options.selectedOnly = true;
  EXPECT_EQ(engine.SlideShowFrameCount(), 40 + 10);
}

TEST(SlideShowStepping, ComposesOnlyWhenTheRulesAsk) {
  TestSlideHost host(32, 24);
  Fill(host, 3, Step(100, 100), 100);
  Engine engine(host);
  Start(engine);
  std::vector<uint32_t> frame(32 * 24);
  CountingHooks hooks;
  // A still slide is composed once, a still type-0 transition once.
  for (int32_t f = 0; f < 20; ++f) engine.StepSlideShow(frame.data(), &hooks);
  EXPECT_EQ(hooks.composed, 2);
  EXPECT_EQ(hooks.prefetched, (std::vector<int32_t>{1, 2}));
  EXPECT_EQ(hooks.changes, 1);

  // A zooming slide is composed every frame.
  SlideEffectStep zoom = Step(100, 100);
  zoom.zoomOn = 1;
  zoom.zoomStart = 100;
  zoom.zoomEnd = 150;
  Fill(host, 3, zoom, 100);
  Engine zooming(host);
  Start(zooming);
  CountingHooks counted;
  for (int32_t f = 0; f < 10; ++f) zooming.StepSlideShow(frame.data(), &counted);
  EXPECT_EQ(counted.composed, 10);

  // While a frame waits to be drawn nothing is composed, but the frame
  // numbers go on.
  CountingHooks blocked;
  blocked.pending = true;
  for (int32_t f = 0; f < 5; ++f) zooming.StepSlideShow(frame.data(), &blocked);
  EXPECT_EQ(blocked.composed, 0);
  EXPECT_EQ(zooming.phase, SlidePhase::kTransition);
  EXPECT_EQ(zooming.frameNumber, 5);
}

TEST(SlideShowOutput, SimulatedClockHandsOnEveryFrame) {
  struct Case {
    double rate;
    bool keepTransparency;
  };
  for (const Case& c : {Case{10, true}, Case{29.97, false}}) {
    SCOPED_TRACE(c.rate);
    TestSlideHost host(48, 24);
    Fill(host, 3, Step(3000, 1000), c.rate);
    Engine engine(host);
    engine.keepTransparency = c.keepTransparency;
    engine.BuildStepAssignment(3);
    const int32_t frames = engine.SlideShowFrameCount();
    ASSERT_TRUE(engine.StartSlideShowOutput());
    int32_t lastProgress = -1;
    uint32_t corner = 1;
    const int32_t handed = engine.RunSimulatedClock(frames, nullptr, [&](const uint32_t* frame, int32_t progress) {
      EXPECT_GE(progress, lastProgress);
      lastProgress = progress;
      corner = frame[0];
      return true;
    });
    EXPECT_EQ(handed, frames);
    EXPECT_LE(lastProgress, 65536);
    EXPECT_TRUE(engine.outputEnded);
    EXPECT_EQ(engine.order[size_t(engine.position)], 2);
    // Outside the slides: transparent when kept, else opaque black.
    EXPECT_EQ(corner, c.keepTransparency ? 0u : 0xFF000000u);
    engine.EndSlideShowOutput();
  }
  // 3 x 3000 + 2 x 1000 ms at 29.97 fps.
  TestSlideHost host(32, 24);
  Fill(host, 3, Step(3000, 1000), 29.97);
  Engine engine(host);
  EXPECT_EQ(engine.SlideShowFrameCount(), 329);

  // A stop and a refusal both end the run with what was handed on.
  std::atomic<bool> stop{false};
  engine.BuildStepAssignment(3);
  ASSERT_TRUE(engine.StartSlideShowOutput());
  int32_t seen = 0;
  EXPECT_EQ(engine.RunSimulatedClock(329, &stop,
                                     [&](const uint32_t*, int32_t) {
                                       if (++seen == 7) stop.store(true, std::memory_order_release);
                                       return true;
                                     }),
            7);
  EXPECT_EQ(engine.RunSimulatedClock(329, nullptr, [&](const uint32_t*, int32_t) { return false; }), 0);
}

}  // namespace
}  // namespace qx::picture
