// The view's threads: the worker drives playback while the interface thread
// paints (the presenter, Redraw and OnDraw meet under the draw mutex), and
// the stop handshakes end the presenter and the audio output whatever they
// were doing. These cases also run under ThreadSanitizer.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "platform/manual_clock.h"
#include "tests/engine/media/av/av_fixtures.h"
#include "tests/player/ui/view_support.h"
#include "ui/ui_thread.h"

using namespace qx::player;
using playertest::PlayerRig;

namespace {

#define REQUIRE_MOVIE(var, name)                             \
  if (!avtest::HaveFfmpeg()) QX_SKIP_WITHOUT_TOOL("ffmpeg"); \
  const std::string var = playertest::Movie(name);           \
  ASSERT_FALSE(var.empty()) << "could not make " << name

// Waits (plain sleeps: the worker side) until done() or about 5 s passed.
bool Poll(const std::function<bool()>& done) {
  for (int i = 0; i < 500 && !done(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  return done();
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
    // The interface thread keeps painting the view meanwhile.
    rig.WaitFor(
        [&] {
          rig.view.OnDraw();
          return done.load();
        },
        20000);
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
      20000);
  worker.join();
  EXPECT_FALSE(rig.view.PresenterRunning());
  EXPECT_FALSE(rig.view.Audio().Running());
  EXPECT_EQ(rig.view.State(), kViewStopped);
  EXPECT_EQ(rig.view.PresentedFrames(), 0u);
  for (void* f : held) rig.playback.freeFrames.Push(f);
}
