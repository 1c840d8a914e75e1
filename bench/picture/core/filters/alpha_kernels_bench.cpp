// The transparency layer's bodies on a 6000 x 4000 picture of random colours
// and alpha, on one band thread and on all, each beside ImageMagick run in
// the same process on the same picture: half transparency 50 beside
// -channel A -evaluate multiply 0.5, opaque beside -background '#336699'
// -alpha remove. ImageMagick's rows for one thread and for as many as ours
// are reported.
#include <benchmark/benchmark.h>

#include <map>
#include <string>
#include <vector>

#include "bench/picture/core/filters/magick_bench.h"
#include "picture/core/filters/alpha_kernels.h"

namespace qx::picture::alpha_bench {
namespace {

constexpr int32_t kW = 6000, kH = 4000;
const char* const kNames[] = {"half transparency 50", "opaque"};
const char* const kMagickOps[] = {"-channel A -evaluate multiply 0.5", "-background '#336699' -alpha remove"};

std::vector<uint32_t> Random(int32_t w, int32_t h) {
  return magick_bench::RandomPixels(w, h, 11);
}

// Threads: 1, or 0 for all (the runner's count). Each run starts from the
// same picture (opaque would otherwise leave nothing to blend).
void BM_AlphaOurs(benchmark::State& state) {
  const int32_t op = int32_t(state.range(0)), threads = int32_t(state.range(1));
  const std::vector<uint32_t> source = Random(kW, kH);
  std::vector<uint32_t> p = source;
  PixelOpRunner runner;
  for (auto _ : state) {
    state.PauseTiming();
    p = source;
    state.ResumeTiming();
    if (op == 0)
      ApplyHalfTransparentPixels(runner, p.data(), kW, kH, 50, threads);
    else
      ApplyOpaquePixels(runner, p.data(), kW, kH, 0x336699, threads);
    benchmark::DoNotOptimize(p.data());
  }
  state.SetLabel(std::string(kNames[op]) + ", " + std::to_string(threads > 0 ? threads : PixelOpThreadCount()) +
                 " threads");
}
BENCHMARK(BM_AlphaOurs)->ArgsProduct({{0, 1}, {1, 0}})->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_AlphaImageMagick(benchmark::State& state) {
  static const std::string mpc = magick_bench::MpcCopy("qx_alpha_bench", Random(kW, kH), kW, kH);
  static std::map<int32_t, std::map<int32_t, double>> cache;
  magick_bench::ReportMagickRow(state, mpc, kMagickOps, kNames, &cache);
}
BENCHMARK(BM_AlphaImageMagick)
    ->ArgsProduct({{0, 1}, {1, 0}})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime();

}  // namespace
}  // namespace qx::picture::alpha_bench
