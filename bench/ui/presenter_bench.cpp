// Cost of one presented frame: the copy into the video surface (with the
// flip of bottom-up rows) and, separately, the interface thread's paint.
#include <benchmark/benchmark.h>

#include <QApplication>

#include <cstdlib>
#include <memory>
#include <vector>

#include "ui/d2d_presenter.h"
#include "ui/ui_thread.h"
#include "ui/window.h"

namespace {

// Built on the first call and reused by later ones, since Qt allows one QApplication at a time.
// QApplication keeps references to argc and argv, so both are static instead of locals of the
// lambda.
QApplication* App() {
  static std::unique_ptr<QApplication> app = [] {
    // The final 0 keeps a platform already set in the environment.
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    static int argc = 1;
    static char name[] = "bench";
    static char* argv[] = {name, nullptr};
    return std::make_unique<QApplication>(argc, argv);
  }();
  return app.get();
}

// Times Present alone: the window is never shown, and events are pumped only after the timed loop.
void BM_Present(benchmark::State& state) {
  App();
  const int w = static_cast<int>(state.range(0)), h = static_cast<int>(state.range(1));
  qxui::Window win;
  win.CreateTopLevel("video", qxui::Rect{0, 0, 1280, 720});
  qxui::CD2DPresenter p;
  p.Init(qxui::SurfaceRenderFactory());
  p.CreateTarget(&win, w, h);
  // The cast makes the whole product size_t; 640 x 480 x 4 gives 1,228,800 bytes a frame.
  std::vector<uint8_t> frame(static_cast<size_t>(w) * h * 4, 0x80);
  for (auto _ : state) p.Present(frame.data(), w, h);
  qxui::PumpEvents();
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(frame.size()));
}
BENCHMARK(BM_Present)->Args({640, 480})->Args({1920, 1080})->Unit(benchmark::kMicrosecond);

// Here the window is shown and UpdateWindow runs inside the loop, so each iteration pays for both
// copy and paint.
void BM_PresentAndPaint(benchmark::State& state) {
  App();
  const int w = static_cast<int>(state.range(0)), h = static_cast<int>(state.range(1));
  qxui::Window win;
  win.CreateTopLevel("video", qxui::Rect{0, 0, 1280, 720});
  win.Show(qxui::kSwShow);
  qxui::CD2DPresenter p;
  p.Init(qxui::SurfaceRenderFactory());
  p.CreateTarget(&win, w, h);
  std::vector<uint8_t> frame(static_cast<size_t>(w) * h * 4, 0x80);
  for (auto _ : state) {
    p.Present(frame.data(), w, h);
    win.UpdateWindow();  // the paint that shows it, scaled into 1280 x 720
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(frame.size()));
}
BENCHMARK(BM_PresentAndPaint)->Args({640, 480})->Args({1920, 1080})->Unit(benchmark::kMicrosecond);

}  // namespace
