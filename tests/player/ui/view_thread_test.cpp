// The view's threads: the worker drives playback while the interface thread
// paints (the presenter, Redraw and OnDraw meet under the draw mutex), and
// the stop handshakes end the presenter and the audio output whatever they
// were doing, and the control bar's values are written by the worker while
// the interface thread draws and drags. These cases also run under
// ThreadSanitizer.
#include <gtest/gtest.h>

#include <QtCore/Qt>
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "platform/manual_clock.h"
#include "tests/engine/media/av/av_fixtures.h"
#include "tests/player/ui/view_support.h"
#include "tests/support/hang_bound.h"
#include "tests/ui/support/inject.h"
#include "ui/ui_thread.h"

using namespace qx::player;
using playertest::PlayerRig;

namespace {

#define REQUIRE_MOVIE(var, name)                             \
  if (!avtest::HaveFfmpeg()) QX_SKIP_WITHOUT_TOOL("ffmpeg"); \
  const std::string var = playertest::Movie(name);           \
  ASSERT_FALSE(var.empty()) << "could not make " << name

// Waits (plain sleeps: the worker side) until done(), bounded only against
// a hang.
bool Poll(const std::function<bool()>& done) {
  return qxtest::WaitUntil(done);
}

}  // namespace

TEST(PlayerViewThreads, WorkerPlaysStopsSeeksAndClosesWhileTheInterfacePaints) {
  REQUIRE_MOVIE(path, "counter.mp4");
  for (int software : {0, 1}) {
    PlayerRig rig;
    rig.live.SoftwareDrawingActive = software;
    rig.live.VolumeTelop = 1;
    ASSERT_TRUE(rig.Open(path));
    std::atomic<bool> done{false};
    std::atomic<int> failures{0};
    std::thread worker([&] {
      CQXVPlayerWView& v = rig.view;
      v.Play();
      if (!Poll([&] { return v.PresentedFrames() >= 4; })) ++failures;
      v.Stop();
      if (v.PresenterRunning() || v.Audio().Running()) ++failures;
      v.Redraw(true);
      const uint64_t before = v.PresentedFrames();
      v.PlayFrom(0.5);
      if (!Poll([&] { return v.PresentedFrames() >= before + 4; })) ++failures;
      v.Stop();
      v.Redraw(false);
      v.Close();
      v.Redraw(false);
      done = true;
    });
    // The interface thread keeps painting the view meanwhile, for as long as
    // the worker's waits may take (its stops and close need this thread).
    rig.WaitFor(
        [&] {
          rig.view.OnDraw();
          return done.load();
        },
        3 * qxtest::kHangMs);
    worker.join();
    EXPECT_EQ(failures.load(), 0);
    EXPECT_FALSE(rig.view.PresenterRunning());
    EXPECT_FALSE(rig.view.HasCurrentItem());
  }
}

TEST(PlayerViewThreads, StopWhileThePresenterWaitsForItsFirstFrame) {
  REQUIRE_MOVIE(path, "counter.mp4");
  qx::ManualClock clock;
  PlayerRig rig;
  ASSERT_TRUE(rig.Open(path));
  // The test holds the playback object's two frame records, so nothing
  // reaches the presenter: it waits for its first frame.
  std::vector<void*> held;
  while (rig.playback.freeFrames.GetCount() > 0) held.push_back(rig.playback.freeFrames.Pop(0));
  ASSERT_EQ(held.size(), 2u);
  rig.view.Play();
  EXPECT_TRUE(rig.view.PresenterRunning());
  EXPECT_EQ(rig.view.PresentedFrames(), 0u);
  // The keep-next-frame wait gives up after its 100 ms and the presenter
  // still ends on the null record; the slot backend sees its stop when the
  // clock moves, so the clock goes on meanwhile.
  std::atomic<bool> stopped{false};
  std::thread worker([&] {
    rig.view.Stop();
    stopped = true;
  });
  // The interface thread answers the worker's timer calls meanwhile.
  qxui::WaitWhileProcessing(
      [&] {
        clock.Advance(1);
        return stopped.load();
      },
      qxtest::kHangMs);
  worker.join();
  EXPECT_FALSE(rig.view.PresenterRunning());
  EXPECT_FALSE(rig.view.Audio().Running());
  EXPECT_EQ(rig.view.State(), kViewStopped);
  EXPECT_EQ(rig.view.PresentedFrames(), 0u);
  for (void* f : held) rig.playback.freeFrames.Push(f);
}

TEST(PlayerViewThreads, BarValuesWrittenByTheWorkerWhileTheInterfaceDrawsAndDrags) {
  // The worker's side writes every value the bar shows and takes what the
  // bar posts; the interface thread paints the bar, hovers over the seek
  // bar and drags the knob and the volume with their timers running.
  PlayerRig rig;
  CWndControl& bar = rig.view.ControlBar();
  bar.duration = 60;
  std::atomic<bool> stop{false};
  std::atomic<int> taken{0};
  std::thread worker([&] {
    for (int i = 0; !stop.load(); ++i) {
      std::unique_ptr<WorkerCommand> c;
      while (rig.worker.TryTake(&c))
        if (c) ++taken;
      bar.SetPosition(i % 60);
      bar.playing = i & 1;
      bar.mute = (i >> 1) & 1;
      bar.speed = (i & 4) ? 2.0 : 1.0;
      bar.speedControlsShown = (i >> 3) & 1;
      if (i % 50 == 0) bar.SetTitle("title " + std::to_string(i));
      bar.MarkDirty();
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  });
  const qx::player::ControlBarMetrics& m = bar.Metrics();
  const int y = m.seekTop + m.seekThickness / 2;
  const int width = bar.ClientSize().cx;
  const int length = width - m.seekLeft - m.seekRightMargin;
  for (int round = 0; round < 3; ++round) {
    qxuitest::MouseMove(bar, QPoint(m.seekLeft + length / 3, y));
    rig.WaitFor([] { return false; }, 120);
    qxuitest::MousePress(bar, QPoint(m.seekLeft + length / 4, y));
    for (int k = 0; k < 5; ++k) {
      qxuitest::MouseMove(bar, QPoint(m.seekLeft + length * (k + 2) / 8, y), Qt::LeftButton);
      rig.WaitFor([] { return false; }, 110);
      bar.UpdateWindow();
    }
    qxuitest::MouseRelease(bar, QPoint(m.seekLeft + length * 6 / 8, y));
    const int vx = width - 10 - m.volumeWidth;
    qxuitest::MousePress(bar, QPoint(vx + m.volumeWidth / 4, m.volumeY + 1));
    qxuitest::MouseMove(bar, QPoint(vx + m.volumeWidth / 2, m.volumeY + 1), Qt::LeftButton);
    rig.WaitFor([] { return false; }, 110);
    qxuitest::MouseRelease(bar, QPoint(vx + m.volumeWidth / 2, m.volumeY + 1));
    bar.Invalidate();
    bar.UpdateWindow();
  }
  // Each press and release posts (the timers add more while the pauses
  // above let them run): the worker's side takes them, however late it runs.
  rig.WaitFor([&] { return taken.load() > 6; });
  stop = true;
  worker.join();
  EXPECT_EQ(bar.drag.load(), 0);
  EXPECT_GT(taken.load(), 6) << "the drags' seeks and volumes reached the worker's side";
}
