// The neighbourhood filters' batch bodies on a 6000 x 4000 picture of random
// colours and alpha, on one band thread and on all, each beside ImageMagick
// run in the same process on the same picture (an MPC copy, so its reading
// costs nothing): blur 9 beside -blur 9x3, noise removal beside -statistic
// Median 3x3, sharpening 50 beside -morphology Convolve with the same 3 x 3
// weights (centre 4/3, neighbours -1/12), edge extraction beside -edge 1 and
// mosaic 16 beside -scale 6.25% -scale 1600%. ImageMagick's -bench runs every
// thread count from 1 up; its rows for one thread and for as many as ours
// are reported (seconds per run from its runs per second). Report only: the
// smoothing 3 x 3 and 7 x 7, which ImageMagick 6 has no counterpart for, and
// the 1920 x 1080 previews of blur, mosaic and smoothing, thread start
// included.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "bench/picture/core/filters/magick_bench.h"
#include "picture/core/filters/neighbourhood_filters.h"

namespace qx::picture::neighbourhood_bench {
namespace {

constexpr int32_t kW = 6000, kH = 4000;

std::vector<uint32_t> Random(int32_t w, int32_t h) {
  return magick_bench::RandomPixels(w, h, 7);
}

enum Filter { kBlur, kNoiseRemoval, kSharpen, kEdges, kMosaic, kSmoothing3, kSmoothing7 };
const char* const kNames[] = {"blur 9",    "noise removal", "sharpen 50",   "edges",
                              "mosaic 16", "smoothing 3x3", "smoothing 7x7"};
const char* const kMagickOps[] = {
    "-blur 9x3",
    "-statistic Median 3x3",
    "-morphology Convolve '3x3: -0.0833333,-0.0833333,-0.0833333,-0.0833333,1.3333333,-0.0833333,-0.0833333,"
    "-0.0833333,-0.0833333'",
    "-edge 1",
    "-scale 6.25% -scale 1600%",
};

void RunFilter(int32_t filter, PixelOpRunner& runner, BilateralTables& tables, std::vector<uint32_t>& p, int32_t w,
               int32_t h, int32_t threads) {
  switch (filter) {
    case kBlur: ApplyBlurPixels(runner, p.data(), w, h, 9, threads); break;
    case kNoiseRemoval: ApplyNoiseRemovalPixels(runner, p.data(), w, h, threads); break;
    case kSharpen: ApplySharpenPixels(runner, p.data(), w, h, 50, threads); break;
    case kEdges: ApplyEdgeExtractionPixels(runner, p.data(), w, h, threads); break;
    case kMosaic: ApplyMosaicPixels(runner, p.data(), w, h, 16, threads); break;
    case kSmoothing3: ApplyEdgePreservingSmoothingPixels(runner, tables, p.data(), w, h, 0, 75, 75, threads); break;
    case kSmoothing7: ApplyEdgePreservingSmoothingPixels(runner, tables, p.data(), w, h, 2, 75, 75, threads); break;
  }
}

// Threads: 1, or 0 for all (the runner's count).
void BM_Ours(benchmark::State& state) {
  const int32_t filter = int32_t(state.range(0)), threads = int32_t(state.range(1));
  std::vector<uint32_t> p = Random(kW, kH);
  PixelOpRunner runner;
  BilateralTables tables;
  for (auto _ : state) {
    RunFilter(filter, runner, tables, p, kW, kH, threads);
    benchmark::DoNotOptimize(p.data());
  }
  state.SetLabel(std::string(kNames[filter]) + ", " + std::to_string(threads > 0 ? threads : PixelOpThreadCount()) +
                 " threads");
}
BENCHMARK(BM_Ours)->ArgsProduct({{0, 1, 2, 3, 4, 5, 6}, {1, 0}})->Unit(benchmark::kMillisecond)->UseRealTime();

// The MPC copy of the picture, made once by ImageMagick from our bytes.
std::string MagickPicture() {
  static const std::string path = magick_bench::MpcCopy("qx_neighbourhood_bench", Random(kW, kH), kW, kH);
  return path;
}

// Seconds per run of an ImageMagick operation at each thread count, from
// one -bench run (cached per operation).
const std::map<int32_t, double>& MagickSeconds(int32_t op) {
  static std::map<int32_t, std::map<int32_t, double>> cache;
  auto found = cache.find(op);
  if (found == cache.end())
    found = cache.emplace(op, magick_bench::BenchSeconds(MagickPicture(), kMagickOps[op])).first;
  return found->second;
}

void BM_ImageMagick(benchmark::State& state) {
  const int32_t op = int32_t(state.range(0));
  const int32_t threads = state.range(1) > 0 ? int32_t(state.range(1)) : PixelOpThreadCount();
  const std::map<int32_t, double>& rows = MagickSeconds(op);
  const auto row = rows.find(threads);
  if (row == rows.end()) {
    state.SkipWithError("convert-im6.q16 -bench gave no row for this thread count");
    for (auto _ : state) {
    }
    return;
  }
  for (auto _ : state) state.SetIterationTime(row->second);
  state.SetLabel(std::string(kMagickOps[op]).substr(0, 24) + " beside " + kNames[op] + ", " + std::to_string(threads) +
                 " threads");
}
BENCHMARK(BM_ImageMagick)
    ->ArgsProduct({{0, 1, 2, 3, 4}, {1, 0}})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime();

// A 1920 x 1080 preview as the document runs it: blur and mosaic through a
// temporary picture (row pass, column pass), the smoothing 3 x 3 straight;
// all threads, started for each call.
void BM_NeighbourhoodPreviewHd(benchmark::State& state) {
  const int32_t filter = int32_t(state.range(0));
  const int32_t w = 1920, h = 1080;
  const std::vector<uint32_t> backup = Random(w, h);
  std::vector<uint32_t> edit(backup.size()), temporary(backup.size());
  PixelOpRunner runner;
  BilateralTables tables;
  for (auto _ : state) {
    if (filter == kSmoothing3) {
      tables.Prepare(0, 75, 75);
      runner.params.shared = &tables;
      runner.RunKernelOnRegion(backup.data(), edit.data(), w, h, nullptr, BilateralKernel);
    } else {
      runner.params.p1 = filter == kBlur ? 9 : 16;
      runner.RunKernelOnRegion(backup.data(), temporary.data(), w, h, nullptr,
                               filter == kBlur ? GaussRowKernel : MosaicRowKernel);
      runner.RunColumnKernelOnRegion(temporary.data(), edit.data(), w, h, nullptr,
                                     filter == kBlur ? GaussColumnKernel : MosaicColumnKernel);
    }
    benchmark::DoNotOptimize(edit.data());
  }
  state.SetLabel(std::string(kNames[filter]) + " preview 1920x1080");
}
BENCHMARK(BM_NeighbourhoodPreviewHd)
    ->Arg(kBlur)
    ->Arg(kMosaic)
    ->Arg(kSmoothing3)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
}  // namespace qx::picture::neighbourhood_bench
