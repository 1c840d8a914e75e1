#include "picture/core/view/frame_logic.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace qx::picture {
namespace {

TEST(FrameLogicTest, ToolBarSetByScale) {
  struct Case {
    double scale;
    int32_t bar, w, h;
  };
  const Case cases[] = {{1.0, 128, 16, 15},  {1.19, 128, 16, 15}, {1.25, 189, 20, 19}, {1.5, 190, 24, 22},
                        {1.75, 191, 28, 26}, {1.9, 192, 32, 30},  {3.0, 192, 32, 30}};
  for (const Case& c : cases) {
    const ToolBarSet s = ToolBarSetForScale(c.scale);
    EXPECT_EQ(s.standardBar, c.bar) << c.scale;
    EXPECT_EQ(s.buttonWidth, c.w) << c.scale;
    EXPECT_EQ(s.buttonHeight, c.h) << c.scale;
  }
  EXPECT_EQ(ToolBarSetForScale(1.5), (ToolBarSet{190, 194, 24, 22, 238, 243}));
}

TEST(FrameLogicTest, DockSideDerivation) {
  const BandRect frame{100, 100, 900, 700};
  struct Case {
    BandRect bar;
    int32_t side;
  };
  const Case cases[] = {
      {{104, 140, 500, 166}, kDockTop},     // wide, near the top
      {{104, 650, 500, 676}, kDockBottom},  // wide, near the bottom
      {{104, 140, 130, 500}, kDockLeft},    // tall, near the left
      {{870, 140, 896, 500}, kDockRight},   // tall, near the right
      {{480, 380, 520, 420}, kDockBottom},  // square in the middle: a tie is not the top
  };
  for (const Case& c : cases) EXPECT_EQ(DockSideOf(c.bar, frame), c.side) << c.bar.left << "," << c.bar.top;
  EXPECT_EQ(RelativeToFrame({104, 140, 500, 166}, frame), (BandRect{4, 40, -400, -534}));
}

TEST(FrameLogicTest, PendingSizeKeepsOnlyTheLastMoveOnce) {
  PendingThumbnailSize p;
  EXPECT_EQ(p.Pending(), -1);
  for (int32_t s : {40, 60, 80, 96}) p.Offer(s);
  EXPECT_EQ(p.Pending(), 96);
  p.Applied(96);
  EXPECT_EQ(p.Pending(), -1);
  p.Offer(96);  // the same position again: nothing to apply
  EXPECT_EQ(p.Pending(), -1);
  // A size that comes while the timer applies the last one stays pending.
  p.Offer(120);
  const int32_t applying = p.Pending();
  p.Offer(128);
  p.Applied(applying);
  EXPECT_EQ(p.Pending(), 128);
}

TEST(FrameLogicTest, PendingSizeAcrossThreads) {
  PendingThumbnailSize p;
  std::thread slider([&] {
    for (int32_t s = 16; s <= 256; ++s) p.Offer(s);
  });
  int32_t applied = -1;
  for (int i = 0; i < 1000; ++i) {
    const int32_t s = p.Pending();
    if (s >= 0) {
      applied = s;
      p.Applied(s);
    }
  }
  slider.join();
  const int32_t last = p.Pending();
  if (last >= 0) applied = last;
  EXPECT_EQ(applied, 256);
}

TEST(FrameLogicTest, StatusBlinkAlternatesAndClearsAfterNineTicks) {
  StatusBlink b;
  EXPECT_TRUE(b.Kick());
  std::vector<int32_t> icons;
  for (int i = 0; i < 10 && b.Running(); ++i) icons.push_back(b.Tick());
  EXPECT_EQ(icons, (std::vector<int32_t>{0, 1, 0, 1, 0, 1, 0, 1, -1}));
  // A thumbnail during the blink restarts the count without a new timer.
  EXPECT_TRUE(b.Kick());
  b.Tick();
  b.Tick();
  EXPECT_FALSE(b.Kick());
  int ticks = 0;
  while (b.Tick() >= 0) ++ticks;
  EXPECT_EQ(ticks, 8);
}

TEST(FrameLogicTest, SavedPlacementOnTheMonitorsAndTheOffMonitorFallback) {
  // A primary 1920x1080 at 0, 0 and a second 1280x1024 to its right.
  const std::vector<BandRect> monitors = {{1920, 0, 3200, 1024}, {0, 0, 1920, 1080}};
  struct Case {
    int32_t x, y, w, h;
    BandRect rect;
    int32_t offScreen;
  };
  const Case cases[] = {
      {100, 100, 800, 600, {100, 100, 900, 700}, 0},     // on the primary
      {2000, 50, 800, 600, {2000, 50, 2800, 650}, 1},    // on the second: kept, off the primary
      {1700, 100, 800, 600, {1700, 100, 2500, 700}, 1},  // centre across the edge
      {-700, 100, 800, 600, {-700, 100, 100, 700}, 1},   // right end on: kept; centre off
      {5000, 100, 800, 600, {0, 0, 800, 600}, 1},        // off every monitor: to 0, 0
      {100, -300, 800, 600, {0, 0, 800, 600}, 0},        // top above every monitor
  };
  for (const Case& c : cases) {
    const RestoredPlacement r = RestoreWindowPlacement(c.x, c.y, c.w, c.h, monitors);
    EXPECT_EQ(r.rect, c.rect) << c.x << "," << c.y;
    EXPECT_EQ(r.offScreen, c.offScreen) << c.x << "," << c.y;
  }
  EXPECT_EQ(RestoreWindowPlacement(5, 6, 7, 8, {}).rect, (BandRect{5, 6, 12, 14}));
}

TEST(FrameLogicTest, MinimumTrackSize) {
  EXPECT_EQ(MinimumTrackSize(true, 600, 500).width, 630);
  EXPECT_EQ(MinimumTrackSize(false, 600, 500).width, 64);
  EXPECT_EQ(MinimumTrackSize(false, 600, 500).height, 148);
}

}  // namespace
}  // namespace qx::picture
