// The geometry tools' bodies on a 6000 x 4000 picture of random colours and
// alpha, on one thread and on all, each beside ImageMagick run in the same
// process on the same picture: the flip beside -flop, the quarter turn
// beside -rotate 90, the 30-degree turn beside -rotate 30, the canvas beside
// -extent, and the reduction to a third (the exact-average resampler) beside
// -scale 33.333%. ImageMagick's rows for one thread and for as many as ours
// are reported.
#include <benchmark/benchmark.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "bench/picture/core/filters/magick_bench.h"
#include "picture/core/filters/geometry_kernels.h"

namespace qx::picture::geometry_bench {
namespace {

constexpr int32_t kW = 6000, kH = 4000;
const char* const kNames[] = {"flip", "quarter turn", "30-degree turn", "canvas", "a third"};
const char* const kMagickOps[] = {"-flop", "-rotate 90", "-background none -rotate 30",
                                  "-background none -gravity center -extent 6400x4400", "-scale 33.333%"};

std::vector<uint32_t> Random(int32_t w, int32_t h) {
  return magick_bench::RandomPixels(w, h, 23);
}

bool RunOp(int32_t op, PixelOpRunner& runner, PixelBlock& p, int32_t& w, int32_t& h, int32_t threads) {
  switch (op) {
    case 0: return FlipPixelsHorizontal(runner, p, w, h, threads);
    case 1: return RotatePixelsRight(runner, p, w, h, threads);
    case 2: return ApplyAngleRotation(runner, p, w, h, 30.0f, threads);
    case 3: {
      CanvasParams c;
      c.width = 6400;
      c.height = 4400;
      c.transparent = true;
      c.centre = true;
      return ApplyCanvas(runner, p, w, h, c, threads);
    }
    default: return ApplyResize(runner, p, w, h, kW / 3, kH / 3, false, threads);
  }
}

// Threads: 1, or 0 for all (the runner's count). Each run starts from the
// same picture.
void BM_GeometryOurs(benchmark::State& state) {
  const int32_t op = int32_t(state.range(0)), threads = int32_t(state.range(1));
  const std::vector<uint32_t> source = Random(kW, kH);
  PixelOpRunner runner;
  for (auto _ : state) {
    state.PauseTiming();
    PixelBlock p(new uint8_t[source.size() * 4]);
    std::memcpy(p.get(), source.data(), source.size() * 4);
    int32_t w = kW, h = kH;
    state.ResumeTiming();
    if (!RunOp(op, runner, p, w, h, threads)) state.SkipWithError("no memory for the result");
    benchmark::DoNotOptimize(p.get());
    state.PauseTiming();
    p.reset();
    state.ResumeTiming();
  }
  state.SetLabel(std::string(kNames[op]) + ", " + std::to_string(threads > 0 ? threads : PixelOpThreadCount()) +
                 " threads");
}
BENCHMARK(BM_GeometryOurs)->ArgsProduct({{0, 1, 2, 3, 4}, {1, 0}})->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_GeometryImageMagick(benchmark::State& state) {
  static const std::string mpc = magick_bench::MpcCopy("qx_geometry_bench", Random(kW, kH), kW, kH);
  static std::map<int32_t, std::map<int32_t, double>> cache;
  magick_bench::ReportMagickRow(state, mpc, kMagickOps, kNames, &cache);
}
BENCHMARK(BM_GeometryImageMagick)
    ->ArgsProduct({{0, 1, 2, 3, 4}, {1, 0}})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime();

}  // namespace
}  // namespace qx::picture::geometry_bench
