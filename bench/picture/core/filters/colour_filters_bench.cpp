// The colour filters on a 24-megapixel picture on all band threads and on
// one, beside a single-threaded copy of the same buffer; and a preview of a
// 1920 x 1080 picture (thread start included). Compare with ImageMagick's
// `convert -bench` runs of -negate, -brightness-contrast, -modulate and
// -threshold on an MPC copy (see the build report).
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "picture/core/filters/colour_filters.h"

namespace qx::picture {
namespace {

constexpr int32_t kBenchW = 6000, kBenchH = 4000;

std::vector<uint32_t>& BenchPicture(int32_t w, int32_t h) {
  static std::vector<uint32_t> p;
  if (p.size() != size_t(w) * size_t(h)) {
    p.resize(size_t(w) * size_t(h));
    uint32_t s = 1;
    for (uint32_t& v : p) {
      s = s * 1664525u + 1013904223u;
      v = s;
    }
  }
  return p;
}

struct BenchFilter {
  PixelOpCallback kernel;
  int32_t p1, p2;
};
const BenchFilter kBenchFilters[] = {
    {InvertKernel, 0, 0},    {BrightContrastKernel, 20, 30}, {TempSaturationKernel, 30, 20},
    {HueShiftKernel, 40, 0}, {BinarizeKernel, 128, 0},
};

void BM_ColourFilter(benchmark::State& state) {
  const BenchFilter& f = kBenchFilters[state.range(0)];
  const int32_t threads = int32_t(state.range(1));
  std::vector<uint32_t> in = BenchPicture(kBenchW, kBenchH);
  std::vector<uint32_t> out(in.size());
  PixelOpRunner runner;
  runner.params.p1 = f.p1;
  runner.params.p2 = f.p2;
  for (auto _ : state) {
    if (threads > 0)
      runner.RunPixelOpOn(threads, in.data(), out.data(), kBenchW, kBenchH, kBenchW, kBenchH, f.kernel);
    else
      runner.RunPixelOp(in.data(), out.data(), kBenchW, kBenchH, kBenchW, kBenchH, f.kernel);
    benchmark::DoNotOptimize(out.data());
  }
}
// Filter: 0 invert, 1 brightness/contrast, 2 temperature/saturation, 3 hue,
// 4 binarise; threads: 1, or 0 for all (GetSystemInfoCapped).
BENCHMARK(BM_ColourFilter)->ArgsProduct({{0, 1, 2, 3, 4}, {1, 0}})->Unit(benchmark::kMillisecond)->UseRealTime();

// The batch bodies' case: the picture filtered in place on all threads
// (invert, brightness/contrast, binarise; the cost does not depend on the
// levels, which change from one pass to the next).
void BM_ColourFilterInPlace(benchmark::State& state) {
  const BenchFilter& f = kBenchFilters[state.range(0)];
  std::vector<uint32_t> pixels = BenchPicture(kBenchW, kBenchH);
  PixelOpRunner runner;
  runner.params.p1 = f.p1;
  runner.params.p2 = f.p2;
  for (auto _ : state) {
    runner.RunPixelOp(pixels.data(), pixels.data(), kBenchW, kBenchH, kBenchW, kBenchH, f.kernel);
    benchmark::DoNotOptimize(pixels.data());
  }
}
BENCHMARK(BM_ColourFilterInPlace)->Arg(0)->Arg(1)->Arg(4)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_CopySameBuffer(benchmark::State& state) {
  std::vector<uint32_t> in = BenchPicture(kBenchW, kBenchH);
  std::vector<uint32_t> out(in.size());
  for (auto _ : state) {
    std::memcpy(out.data(), in.data(), in.size() * 4);
    benchmark::DoNotOptimize(out.data());
  }
}
BENCHMARK(BM_CopySameBuffer)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_PreviewHd(benchmark::State& state) {
  const BenchFilter& f = kBenchFilters[state.range(0)];
  // Random colours, as the big picture's (regenerated at this size).
  std::vector<uint32_t> in = BenchPicture(1920, 1080);
  std::vector<uint32_t> out(in.size());
  PixelOpRunner runner;
  runner.params.p1 = f.p1;
  runner.params.p2 = f.p2;
  for (auto _ : state) {
    runner.RunKernelOnRegion(in.data(), out.data(), 1920, 1080, nullptr, f.kernel);
    benchmark::DoNotOptimize(out.data());
  }
}
BENCHMARK(BM_PreviewHd)->DenseRange(0, 4)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace qx::picture
