// One mouse move of the draw palette's rectangle: the drawing bitmap cleared
// to the key colour, a filled rectangle with a 5-pixel pen drawn on it and
// the result taken into the picture, on 6000 x 4000 and 1920 x 1080, beside
// a memcpy of the picture (for reference only).
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "picture/core/filters/draw_kernels.h"
#include "ui/canvas.h"

namespace qx::picture::draw_move_bench {
namespace {

void BM_RectangleMoveStep(benchmark::State& state) {
  const int32_t w = int32_t(state.range(0)), h = int32_t(state.range(1));
  std::vector<uint32_t> backup(size_t(w) * size_t(h), 0x80402010u), picture = backup;
  qxui::Canvas bitmap(w, h);
  const uint32_t key = DrawKeyColour(0x000000, 0xFFFFFF);
  int32_t step = 0;
  for (auto _ : state) {
    bitmap.FillRect(0, 0, w, h, key);
    bitmap.SetPen(0x000000, 5);
    bitmap.SetBrush(0xFFFFFF);
    bitmap.Rectangle(w / 4, h / 4, w * 3 / 4 + (step++ & 7), h * 3 / 4);
    TakeDrawnPixels(picture.data(), reinterpret_cast<const uint32_t*>(bitmap.Bits()), size_t(bitmap.Stride()) / 4,
                    backup.data(), w, h, 0x0000FFu);
    benchmark::DoNotOptimize(picture.data());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(w) * h * 4);
}
BENCHMARK(BM_RectangleMoveStep)->Args({6000, 4000})->Args({1920, 1080})->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_PictureMemcpy(benchmark::State& state) {
  const size_t n = size_t(state.range(0)) * size_t(state.range(1));
  std::vector<uint32_t> from(n, 0x80402010u), to(n);
  for (auto _ : state) {
    std::memcpy(to.data(), from.data(), n * 4);
    benchmark::DoNotOptimize(to.data());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(n) * 4);
}
BENCHMARK(BM_PictureMemcpy)->Args({6000, 4000})->Args({1920, 1080})->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace qx::picture::draw_move_bench
