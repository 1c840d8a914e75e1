// The player's view playing a movie into an offscreen 1280 x 720 video
// window on the manual clock, with the sound on the fake device playing on
// that clock. After each presented frame the clock moves one frame on, so
// decoding and drawing set the pace: every frame is shown and no time is
// spent waiting for a real clock.
//
//   QX_BENCH_MOVIE=<file> [QX_BENCH_FPS=30] bench_qx_player_ui
//
// Counters: presented_fps (frames presented per second of real time),
// cpu_per_media_s (process CPU seconds, user + system, per second of the
// movie played) and frames. Run by bench/player/ui/run_bench.sh.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <QApplication>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench/ui/bench_app.h"
#include "engine/media/sound/audio_sink.h"
#include "platform/manual_clock.h"
#include "platform/sync.h"
#include "player/sources/playback/playback_source.h"
#include "player/ui/view/player_view.h"
#include "ui/ui_thread.h"

using namespace qx::player;

namespace {

constexpr uint64_t kSoundSlackMs = 400;
// A frame still being made gets this long before the clock goes past its
// time (most come within it; stepping the clock sooner wakes every thread
// that sleeps on it for nothing).
constexpr int kPaceAfterMs = 15;

double ProcessCpuSeconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

void BM_ViewPlaysMovie(benchmark::State& state) {
  BenchApp();
  const char* movie = std::getenv("QX_BENCH_MOVIE");
  if (!movie || !*movie) {
    state.SkipWithError("QX_BENCH_MOVIE is not set");
    return;
  }
  const double fps = std::getenv("QX_BENCH_FPS") ? std::atof(std::getenv("QX_BENCH_FPS")) : 30.0;
  const uint64_t halfFrameMs = static_cast<uint64_t>(500.0 / fps);
  // When frame n is due, in clock milliseconds after the start.
  auto dueMs = [fps](uint64_t n) { return static_cast<uint64_t>(std::ceil(double(n) * 1000.0 / fps)); };
  for (auto _ : state) {
    qx::ManualClock clock;
    // Threads that wake on the clock and then block elsewhere (on a queue,
    // the decoder) are not waited for: the presented frames pace the clock.
    clock.SetSettleTime(1);
    CPlaybackSource playback;
    WorkerQueue worker;
    PlayerSettings settings;
    PlayerLiveSettings live;
    CQXVPlayerWView view;
    PlayerViewHost host;
    host.playback = &playback;
    host.worker = &worker;
    host.settings = &settings;
    host.live = &live;
    host.sinkFactory = [](const std::string&) {
      auto sink = std::make_unique<FakeAudioSink>(1.0);
      sink->UseProgramClock(true);
      return std::unique_ptr<AudioSink>(std::move(sink));
    };
    view.SetHost(host);
    view.CreateTopLevel("QXVPlayerW", qxui::Rect{0, 0, 1280, 720});
    view.Show(qxui::kSwShow);
    view.OnInitialUpdate();
    qxui::PumpEvents();
    // The video window gets 1280 x 720: the view grows by the bar and borders.
    // Move takes the outer rectangle (frame included, as the platform
    // reports it), so the size is corrected by what the client came out as.
    qxui::Rect outer{0, 0, 1280, 720};
    for (int pass = 0; pass < 4; ++pass) {
      const qxui::Size video = view.VideoWindow().ClientSize();
      if (video.cx == 1280 && video.cy == 720) break;
      outer.right += 1280 - video.cx;
      outer.bottom += 720 - video.cy;
      view.Move(outer);
      qxui::PumpEvents();
    }
    CLibItem item;
    item.SetPath(movie);
    if (playback.Open(&item) != 0) {
      state.SkipWithError("the movie does not open");
      return;
    }
    auto copy = std::make_unique<CLibItem>();
    copy->SetPath(movie);
    view.SetCurrentItem(std::move(copy));
    const double seconds = playback.GetDuration();
    const uint64_t total = static_cast<uint64_t>(seconds * fps + 0.5);
    // The view resized: the video window must be 1280 x 720.
    state.counters["video_w"] = view.VideoWindow().ClientSize().cx;
    state.counters["video_h"] = view.VideoWindow().ClientSize().cy;

    // With QX_BENCH_TRACE, the frame numbers of a counter clip (luma 16 + 4 n,
    // decoded grey (4 n) x 255 / 219) as presented, to see which are missing.
    const bool trace = std::getenv("QX_BENCH_TRACE") != nullptr;
    std::vector<int> shownNumbers;
    if (trace)
      view.onPresent = [&shownNumbers](const uint32_t* px, int32_t w, int32_t h) {
        const int grey = int((px[(h / 2) * w + w / 2] >> 8) & 0xFF);
        shownNumbers.push_back(int(std::lround(grey * 219.0 / 255.0 / 4.0)));
      };
    // The interface thread sleeps until the presenter has shown a frame, as a
    // real one would, rather than polling for it.
    qx::Event presentedEvent{qx::kAutoReset};
    view.onPresented = [&presentedEvent] { presentedEvent.Set(); };
    const double cpu0 = ProcessCpuSeconds();
    const auto t0 = std::chrono::steady_clock::now();
    const uint64_t start = qx::ClockMs();
    view.Play();
    uint64_t seen = 0;
    // When frame 0 is due: the reader counts its frames from the clock at
    // its own start, which may come some milliseconds of clock after Play;
    // the first presented frame tells.
    uint64_t base = start;
    uint64_t idleSteps = 0;
    auto lastSlackStep = std::chrono::steady_clock::now();
    double cpuAtLast = cpu0;
    auto idleSince = std::chrono::steady_clock::now();
    auto lastTrace = idleSince;
    // The interface thread moves the clock (window timers run here) one frame
    // per frame presented; if nothing comes for a while, it moves on a
    // millisecond at a time (see below).
    while (seen < total) {
      const uint64_t now = view.PresentedFrames();
      if (now > seen) {
        if (seen == 0) base = qx::ClockMs();
        seen = now;
        const uint64_t due = base + dueMs(seen);
        if (qx::ClockMs() < due) clock.Advance(due - qx::ClockMs());
        idleSince = std::chrono::steady_clock::now();
        cpuAtLast = ProcessCpuSeconds();
        // The clock is moved first and the frame painted after, while the
        // next one is made, as with a clock that runs on its own.
        qxui::PumpEvents();
      } else if (const auto idle = std::chrono::steady_clock::now() - idleSince;
                 (idle > std::chrono::milliseconds(2) && qx::ClockMs() < base + dueMs(seen)) ||
                 (idle > std::chrono::milliseconds(kPaceAfterMs) && qx::ClockMs() < base + dueMs(seen) + halfFrameMs &&
                  std::chrono::steady_clock::now() - lastSlackStep >= std::chrono::milliseconds(1)) ||
                 (idle > std::chrono::seconds(1) && qx::ClockMs() < base + dueMs(seen) + kSoundSlackMs &&
                  std::chrono::steady_clock::now() - lastSlackStep >= std::chrono::milliseconds(1)) ||
                 idle > std::chrono::seconds(5)) {
        // Nothing came: the clock goes to the next frame's time at once (it
        // is there already after a presented frame), then, after
        // kPaceAfterMs, on at real time up to half a frame past it, well
        // short of where a reader skips (one that reached a frame past it
        // cost a frame now and then; a clock allowed to race 400 ms past it
        // while the H.264 decoder started cost frames 1 to 13 of every run;
        // one raced a frame past it while each frame was decoded spent the
        // interface thread's time on millisecond steps). A demuxer may hold the next picture until the
        // sound before it has played, which the clock must reach: after a
        // second without a frame the clock goes on at real time up to the
        // sound's lead and buffers past the next frame's time. After five
        // seconds it goes on regardless (frames may then be skipped; the
        // frames counter tells).
        if (qx::ClockMs() >= base + dueMs(seen)) lastSlackStep = std::chrono::steady_clock::now();
        ++idleSteps;
        clock.Advance(1);
        qxui::PumpEvents();
      } else {
        qxui::PumpEvents();
        if (view.PresentedFrames() == seen) presentedEvent.Wait(1);
      }
      if (trace && std::chrono::steady_clock::now() - lastTrace > std::chrono::seconds(1)) {
        lastTrace = std::chrono::steady_clock::now();
        std::fprintf(stderr, "%llu frames, clock %llu, presenter %d, idle steps %llu\n", (unsigned long long)seen,
                     (unsigned long long)(qx::ClockMs() - start), int(view.PresenterRunning()),
                     (unsigned long long)idleSteps);
      }
      if (std::chrono::steady_clock::now() - t0 > std::chrono::seconds(600)) break;
      if (!view.PresenterRunning()) break;
      // The movie's end: the clock is past it and no frame came for a while.
      if (qx::ClockMs() >= base + dueMs(total) &&
          std::chrono::steady_clock::now() - idleSince > std::chrono::milliseconds(500))
        break;
    }
    if (trace) {
      std::fprintf(stderr, "presented:");
      for (int n : shownNumbers) std::fprintf(stderr, " %d", n);
      std::fprintf(stderr, "\n");
    }
    // Up to the last frame presented, not the wait after it.
    const double wall = std::chrono::duration<double>(idleSince - t0).count();
    const double cpu = cpuAtLast - cpu0;
    state.counters["frames"] = double(seen);
    state.counters["expected"] = double(total);
    state.counters["presented_fps"] = double(seen) / wall;
    state.counters["idle_steps"] = double(idleSteps);
    state.counters["cpu_per_media_s"] = cpu / (double(seen) / fps);
    state.SetIterationTime(wall);
    // Stop needs the clock to move for the backend to see it.
    std::atomic<bool> stopped{false};
    std::thread stopper([&] {
      view.Stop();
      stopped = true;
    });
    while (!stopped) {
      qxui::PumpEvents();
      clock.Advance(1);
    }
    stopper.join();
    view.Close();
    view.Destroy();
    qxui::PumpEvents();
  }
}
BENCHMARK(BM_ViewPlaysMovie)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

}  // namespace
