// The library list's threads on the manual clock: the track's auto-repeat
// while the button stays down, the drag's scroll at the window's edge, the
// worker making thumbnails while the interface thread paints, and the busy
// overlay's animation beside a job and its abort button.
#include <gtest/gtest.h>

#include <thread>

#include "platform/manual_clock.h"
#include "player/ui/library/list_window.h"
#include "tests/player/ui/player_fixture.h"
#include "tests/support/hang_bound.h"
#include "tests/ui/support/inject.h"

namespace playertest {
namespace {

// A list of n entries without thumbnails in a 620 x 425 window.
struct ThreadRig {
  explicit ThreadRig(int n) {
    list.CreateTopLevel("list", qxui::Rect{20, 20, 640, 445});
    list.Show(qxui::kSwShow);
    qx::MutexLock lock(list.listMutex);
    for (int i = 0; i < n; ++i) {
      auto e = std::make_unique<CLibEntry>();
      e->item = std::make_unique<CLibItem>();
      e->item->SetPath("/lib/c" + std::to_string(i) + ".mp4");
      e->name = "c" + std::to_string(i) + ".mp4";
      e->movieKind = 2;
      list.model->entries.push_back(std::move(e));
    }
    list.Grid().Layout(620, 425);
  }
  ~ThreadRig() {
    list.StopThreads();
    list.Destroy();
  }
  // One period of a thread's sleep: wait until it sleeps, then move time.
  void Step(uint32_t ms) {
    ASSERT_TRUE(clock.WaitForSleepers(1, qxtest::kHangMs));
    clock.Advance(ms);
  }
  qx::ManualClock clock;
  CWndList list;
};

TEST(ListThreads, TheTrackRepeatsWhileTheButtonStaysDown) {
  ThreadRig rig(40);
  CWndList& list = rig.list;
  ASSERT_EQ(list.Grid().scrollBarShown.load(), 1);
  const QPoint below(615, 420);
  qxuitest::MousePress(list, below);
  ASSERT_EQ(list.Mouse().pressIndex.load(), kListHitTrackDown);
  ASSERT_EQ(list.Mouse().pageScrollRunning.load(), 1);
  rig.Step(200);  // the first pause
  EXPECT_EQ(list.Grid().scroll.load(), 0);
  rig.Step(50);
  EXPECT_TRUE(qxtest::WaitUntil([&] { return list.Grid().scroll.load() == 32; }));
  rig.Step(50);
  EXPECT_TRUE(qxtest::WaitUntil([&] { return list.Grid().scroll.load() == 64; }));
  // The release pages once more and stops the thread.
  qxuitest::MouseRelease(list, below);
  EXPECT_EQ(list.Grid().scroll.load(), 96);
  rig.Step(50);
  EXPECT_TRUE(qxtest::WaitUntil([&] { return list.Mouse().pageScrollRunning.load() == 0; }));
  EXPECT_EQ(list.Grid().scroll.load(), 96);
}

TEST(ListThreads, ADragScrollsAtTheWindowsEdge) {
  ThreadRig rig(40);
  CWndList& list = rig.list;
  const QPoint start(list.Grid().BoxLeft(0) + 64, list.Grid().BoxTop(0) + 64);
  qxuitest::MousePress(list, start);
  ASSERT_GE(list.Mouse().pressIndex.load(), 0);
  // Into the bottom band: a drag, and its thread waits half a second.
  qxuitest::MouseMove(list, QPoint(start.x(), 410), Qt::LeftButton);
  ASSERT_EQ(list.Mouse().dragging.load(), 1);
  ASSERT_EQ(list.Mouse().dragScrollRunning.load(), 1);
  rig.Step(500);
  EXPECT_TRUE(qxtest::WaitUntil([&] { return list.Grid().scroll.load() == 32; }));
  rig.Step(100);
  EXPECT_TRUE(qxtest::WaitUntil([&] { return list.Grid().scroll.load() == 64; }));
  // Out of the band: it stays.
  qxuitest::MouseMove(list, QPoint(start.x(), 200), Qt::LeftButton);
  rig.Step(100);
  rig.Step(100);
  EXPECT_EQ(list.Grid().scroll.load(), 64);
  // Dropped between the cells: only the drag ends.
  qxuitest::MouseRelease(list, QPoint(3, 200));
  rig.Step(100);
  EXPECT_TRUE(qxtest::WaitUntil([&] { return list.Mouse().dragScrollRunning.load() == 0; }));
  EXPECT_EQ(list.Mouse().dragging.load(), 0);
  qx::MutexLock lock(list.listMutex);
  EXPECT_EQ(list.model->entries[0]->name, "c0.mp4");
}

// The worker makes one thumbnail per request while the interface thread
// paints the list again and again.
TEST(ListThreads, ThumbnailsAreMadeWhileTheListPaints) {
  if (!avtest::HaveFfmpeg()) QX_SKIP_WITHOUT_TOOL("ffmpeg");
  qxtest::ScratchDir scratch("list_thumbnails");
  const std::string dir = scratch.File("clips");
  ASSERT_TRUE(MakeColourClips(dir, {{"a.mp4", "red"}, {"b.mp4", "navy"}}));
  Player p("player/library");
  PlayerSettings s = LibrarySettings(dir, 1);
  WriteConf(p.h, s);
  ASSERT_TRUE(p.Start());
  CWndList& list = p.View().List();
  ASSERT_TRUE(p.h.RunUntil([&] {
    list.Invalidate();
    qx::MutexLock lock(list.listMutex);
    for (const auto& e : list.model->entries)
      if (!e->thumbnail) return false;
    return list.model->Count() == 2;
  }));
  EXPECT_EQ(p.h.Close(), 0);
}

// Busy mode: a job on a worker thread shows its progress while the
// animation thread ticks on the clock and the interface thread paints; the
// overlay's button stops the job, whose end waits for the animation thread.
TEST(ListThreads, TheBusyOverlayAnimatesAndItsButtonStopsTheJob) {
  ThreadRig rig(6);
  CWndList& list = rig.list;
  std::atomic<int32_t> enabled{1};
  list.commandsEnabled = &enabled;
  std::atomic<int> stage{0};
  std::thread job([&] {
    list.EnterBusy(std::string(), true);
    list.EnterBusy("コピー中:「a.mp4」(3MB)", false);
    int32_t percent = 0;
    while (!list.Overlay().abortRequested.load()) {
      list.Overlay().progress.store(percent++ % 101);
      list.Invalidate();
      stage = 1;
    }
    list.LeaveBusy();
    stage = 2;
  });
  ASSERT_TRUE(qxtest::WaitUntil([&] { return stage.load() == 1; }));
  EXPECT_EQ(enabled.load(), 0);
  // Tick by tick: the counter follows the clock; the message is off at
  // every eighth tick.
  for (int64_t tick = 1; tick <= 9; ++tick) {
    ASSERT_TRUE(qxtest::WaitUntil([&] { return list.Overlay().animationCounter.load() == tick; }));
    list.Invalidate();
    list.UpdateWindow();
    {
      qx::MutexLock lock(list.listMutex);
      EXPECT_EQ(list.Overlay().DecideBusyOverlay(40).showMessage, tick % 8 != 0) << tick;
    }
    if (tick < 9) rig.Step(250);
  }
  // A second start while the thread runs starts no other thread.
  list.EnterBusy("コピー中:「b.mp4」(1MB)", false);
  EXPECT_EQ(list.Overlay().animationCounter.load(), 9);
  list.Invalidate();
  list.UpdateWindow();
  const QPoint button(list.Overlay().cancelLeft.load() + 4, list.Overlay().cancelTop.load() + 4);
  qxuitest::MouseMove(list, button);
  EXPECT_EQ(list.Cursor(), ListCursor::Hand);
  qxuitest::MouseClick(list, button);
  // LeaveBusy waits for the animation thread's next tick.
  ASSERT_TRUE(qxtest::WaitUntil([&] {
    if (rig.clock.WaitForSleepers(1, 0)) rig.clock.Advance(250);
    return stage.load() == 2;
  }));
  job.join();
  EXPECT_EQ(list.Overlay().busy.load(), 0);
  EXPECT_EQ(list.Overlay().animationRunning.load(), 0);
  EXPECT_EQ(enabled.load(), 1);
}

}  // namespace
}  // namespace playertest
