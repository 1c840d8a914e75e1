// The library list painting 2,000 entries into a 1920 x 1080 window,
// scrolled 32 pixels a paint (every paint through the window's render, as a
// repaint goes), beside the anchor of the same run: a fill of a buffer of
// that size and its copy to the window's canvas, the least any paint does.
//
//   bench_qx_player_ui --benchmark_filter=List
//
// Counters: paints_per_s, anchor_per_s and ratio (the paint's time over the
// anchor's).
#include <benchmark/benchmark.h>

#include <QApplication>

#include <chrono>
#include <cstdlib>
#include <vector>

#include "bench/ui/bench_app.h"
#include "player/ui/library/list_window.h"
#include "ui/canvas.h"

using namespace qx::player;

namespace {

void BM_ListPaints2000Entries(benchmark::State& state) {
  BenchApp();
  constexpr int kW = 1920, kH = 1080, kEntries = 2000;
  CWndList list;
  list.CreateTopLevel("list", qxui::Rect{0, 0, kW, kH});
  list.Show(qxui::kSwShow);
  std::vector<uint8_t> pixels(128 * 72 * 4);
  for (size_t i = 0; i < pixels.size(); i += 4) {
    pixels[i] = uint8_t(i / 4 % 128 * 2);
    pixels[i + 1] = uint8_t(i / 512);
    pixels[i + 2] = 200;
    pixels[i + 3] = 255;
  }
  {
    qx::MutexLock lock(list.listMutex);
    for (int i = 0; i < kEntries; ++i) {
      auto e = std::make_unique<CLibEntry>();
      e->item = std::make_unique<CLibItem>();
      e->item->SetPath("/lib/movie " + std::to_string(i) + ".mp4");
      e->name = "movie " + std::to_string(i) + ".mp4";
      e->movieKind = 2;
      e->thumbnail = std::make_unique<CThumbImage>();
      e->thumbnail->SetPixels(pixels.data(), 128, 72);
      list.model->entries.push_back(std::move(e));
    }
    list.Grid().Layout(kW, kH);
  }
  const int32_t maxScroll = list.Grid().MaxScroll();
  qxui::Canvas shown, back(kW, kH);
  list.Grab(&shown);  // the first paint sizes the buffers
  double paintSeconds = 0, anchorSeconds = 0;
  int64_t paints = 0;
  for (auto _ : state) {
    list.Grid().scroll = (list.Grid().scroll.load() + 32) % (maxScroll + 1);
    auto t0 = std::chrono::steady_clock::now();
    list.Grab(&shown);
    auto t1 = std::chrono::steady_clock::now();
    back.FillRect(0, 0, kW, kH, qxui::Rgb(64, 64, 192));
    shown.DrawCanvas(back, 0, 0);
    auto t2 = std::chrono::steady_clock::now();
    paintSeconds += std::chrono::duration<double>(t1 - t0).count();
    anchorSeconds += std::chrono::duration<double>(t2 - t1).count();
    ++paints;
    benchmark::DoNotOptimize(shown.Bits());
  }
  state.counters["paints_per_s"] = paintSeconds > 0 ? double(paints) / paintSeconds : 0;
  state.counters["anchor_per_s"] = anchorSeconds > 0 ? double(paints) / anchorSeconds : 0;
  state.counters["ratio"] = anchorSeconds > 0 ? paintSeconds / anchorSeconds : 0;
  list.Destroy();
}

}  // namespace

BENCHMARK(BM_ListPaints2000Entries)->Unit(benchmark::kMillisecond)->MinTime(2.0);
