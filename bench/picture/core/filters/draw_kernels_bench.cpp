// The draw palette's flood fill on a 6000 x 4000 picture whose white region
// is broken by scattered black pixels (about 3 in 100), filled from a
// corner, beside ImageMagick's floodfill of the same point on one thread
// (-fuzz 0, -bench run on an MPC copy).
#include <benchmark/benchmark.h>

#include <map>
#include <string>
#include <vector>

#include "bench/picture/core/filters/magick_bench.h"
#include "picture/core/filters/draw_kernels.h"

namespace qx::picture::draw_kernels_bench {
namespace {

constexpr int32_t kW = 6000, kH = 4000;

const std::vector<uint32_t>& Scattered() {
  static const std::vector<uint32_t> p = [] {
    std::vector<uint32_t> out(size_t(kW) * size_t(kH), 0xFFFFFFFFu);
    uint32_t s = 29;
    for (uint32_t& v : out) {
      s = s * 1664525u + 1013904223u;
      if ((s >> 24) < 8) v = 0xFF000000u;
    }
    out[0] = 0xFFFFFFFFu;
    return out;
  }();
  return p;
}

void BM_FloodFill(benchmark::State& state) {
  std::vector<uint32_t> pixels;
  int64_t filled = 0;
  for (auto _ : state) {
    state.PauseTiming();
    pixels = Scattered();
    state.ResumeTiming();
    filled = FillRegionOfColour(pixels.data(), kW, kH, size_t(kW), 0, 0, 0xC81E5A);
    benchmark::DoNotOptimize(pixels.data());
  }
  state.counters["filled"] = double(filled);
  state.SetLabel("6000 x 4000, scattered black, from the corner");
}
BENCHMARK(BM_FloodFill)->Unit(benchmark::kMillisecond)->UseRealTime();

const char* const kMagickOps[] = {"-fuzz 0 -fill '#c81e5a' -draw 'color 0,0 floodfill'"};
const char* const kNames[] = {"the flood fill"};

void BM_ImageMagickFloodFill(benchmark::State& state) {
  static const std::string mpc = magick_bench::MpcCopy("qx_draw_kernels_bench", Scattered(), kW, kH);
  static std::map<int32_t, std::map<int32_t, double>> cache;
  magick_bench::ReportMagickRow(state, mpc, kMagickOps, kNames, &cache);
}
BENCHMARK(BM_ImageMagickFloodFill)->Args({0, 1})->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);

}  // namespace
}  // namespace qx::picture::draw_kernels_bench
