// The picture program's resampler beside libyuv's ARGBScale (box filter to
// reduce, bilinear to enlarge) at equal sizes: ours on one thread and on
// every thread the machine has (up to 32), libyuv on one.
#include <benchmark/benchmark.h>
#include <libyuv.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "picture/core/util/resize.h"
#include "platform/system.h"

namespace {

// Registers three timed runs for each size pair, all scaling the same generated picture: our
// resampler on one thread, our resampler on many, and libyuv. Registration happens while the
// program's globals are initialised, so the runs exist before main starts. Each run fills its
// source and allocates its destination ahead of the timed loop, which leaves only the scaling
// measured.
struct Size {
  int sw, sh, dw, dh;
};

const Size kSizes[] = {{6000, 4000, 1500, 1000}, {4000, 3000, 256, 192}, {1920, 1080, 3840, 2160}};

std::vector<uint32_t> Picture(int w, int h) {
  std::vector<uint32_t> p(size_t(w) * h);
  // The fixed seed gives both resamplers identical pixels at a given size.
  std::mt19937 rng(7);
  // Smooth content with some noise, as photographs have.
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      p[size_t(y) * w + x] =
          0xFF000000u | (uint32_t((x * 255) / w) << 16) | (uint32_t((y * 255) / h) << 8) | (rng() & 0x3F);
  return p;
}

void Ours(benchmark::State& state, Size s, int threads) {
  const std::vector<uint32_t> src = Picture(s.sw, s.sh);
  std::vector<uint32_t> dst(size_t(s.dw) * s.dh);
  for (auto _ : state) {
    qx::picture::ResizePixelsOn(threads, src.data(), s.sw, s.sh, dst.data(), s.dw, s.dh, 0);
    benchmark::DoNotOptimize(dst.data());
  }
  // Items are destination pixels: 6000 x 4000 to 1500 x 1000 counts 1.5 million per iteration,
  // whatever the source size.
  state.SetItemsProcessed(int64_t(state.iterations()) * s.dw * s.dh);
}

void Libyuv(benchmark::State& state, Size s) {
  const std::vector<uint32_t> src = Picture(s.sw, s.sh);
  std::vector<uint32_t> dst(size_t(s.dw) * s.dh);
  // The width alone decides: 4000 to 256 takes the box filter, 1920 to 3840 the bilinear one.
  const libyuv::FilterMode mode = s.dw < s.sw ? libyuv::kFilterBox : libyuv::kFilterBilinear;
  for (auto _ : state) {
    // Strides are in bytes, four per pixel, so a 6000-pixel row is 24000.
    libyuv::ARGBScale(reinterpret_cast<const uint8_t*>(src.data()), s.sw * 4, s.sw, s.sh,
                      reinterpret_cast<uint8_t*>(dst.data()), s.dw * 4, s.dw, s.dh, mode);
    benchmark::DoNotOptimize(dst.data());
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * s.dw * s.dh);
}

int Register() {
  const int all = int(std::min<uint32_t>(qx::ProcessorCount(), qx::picture::kMaxResizeThreads));
  for (const Size& s : kSizes) {
    const std::string name = "Resize/" + std::to_string(s.sw) + "x" + std::to_string(s.sh) + "->" +
                             std::to_string(s.dw) + "x" + std::to_string(s.dh) + "/";
    benchmark::RegisterBenchmark((name + "ours_1_thread").c_str(), Ours, s, 1)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
    // Wall time matters here: the default CPU time covers the calling thread and would miss work
    // done on others.
    benchmark::RegisterBenchmark((name + "ours_" + std::to_string(all) + "_threads").c_str(), Ours, s, all)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
    benchmark::RegisterBenchmark((name + "libyuv_1_thread").c_str(), Libyuv, s)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
  }
  return 0;
}

const int registered = Register();

}  // namespace
