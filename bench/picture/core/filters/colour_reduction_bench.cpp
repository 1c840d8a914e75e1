// Colour reduction and monotone on a 12-megapixel photo-like picture, on
// one quantiser thread and on all, each beside ImageMagick's -bench run of
// the same reduction on an MPC copy: 256 colours without dithering
// (+dither -colors 256), 16 colours with Floyd-Steinberg
// (-dither FloydSteinberg -colors 16) and the weighted grey
// (-grayscale Rec601Luma). The PSNR of each result against the picture is
// the counter psnr of both rows.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "bench/picture/core/filters/magick_bench.h"
#include "engine/gif/gif_codec.h"
#include "picture/core/filters/colour_reduction.h"

namespace qx::picture::colour_reduction_bench {
namespace {

constexpr int32_t kW = 4000, kH = 3000;

// Smooth colour fields with grain, as a photograph has: many distinct
// colours, most of them near their neighbours.
const std::vector<uint32_t>& Photo() {
  static const std::vector<uint32_t> p = [] {
    std::vector<uint32_t> out(size_t(kW) * size_t(kH));
    uint32_t s = 11;
    for (int32_t y = 0; y < kH; ++y)
      for (int32_t x = 0; x < kW; ++x) {
        s = s * 1664525u + 1013904223u;
        const int32_t grain = int32_t(s >> 28) - 8;
        const double fx = double(x) / kW, fy = double(y) / kH;
        const int32_t r = int32_t(128 + 100 * std::sin(6.0 * fx + 2.0 * fy)) + grain;
        const int32_t g = int32_t(120 + 90 * std::cos(4.0 * fy - 3.0 * fx)) + grain;
        const int32_t b = int32_t(110 + 80 * std::sin(5.0 * (fx + fy))) + grain;
        auto c = [](int32_t v) { return uint32_t(v < 0 ? 0 : v > 255 ? 255 : v); };
        out[size_t(y) * kW + x] = 0xFF000000u | c(r) << 16 | c(g) << 8 | c(b);
      }
    return out;
  }();
  return p;
}

double Psnr(const std::vector<uint32_t>& a, const std::vector<uint32_t>& b) {
  double sum = 0;
  for (size_t i = 0; i < a.size(); ++i)
    for (int shift : {0, 8, 16}) {
      const double d = double((a[i] >> shift) & 0xFF) - double((b[i] >> shift) & 0xFF);
      sum += d * d;
    }
  const double mse = sum / (3.0 * double(a.size()));
  return mse > 0 ? 10.0 * std::log10(255.0 * 255.0 / mse) : 99.0;
}

const char* const kMagickOps[] = {"+dither -colors 256", "-dither FloydSteinberg -colors 16", "-grayscale Rec601Luma"};
const char* const kNames[] = {"reduction to 256", "reduction to 16 dithered", "monotone 256"};

bool Run(int32_t op, std::vector<uint32_t>& pixels) {
  switch (op) {
    case 0: return ReduceColours(pixels.data(), kW, kH, ColourReduction{8, false, false, false});
    case 1: return ReduceColours(pixels.data(), kW, kH, ColourReduction{4, true, false, false});
    default: return MakeMonotone(pixels.data(), kW, kH, Monotone{8, false, false, false});
  }
}

// Ours: op, threads (1, or 0 for all).
void BM_ColourReduction(benchmark::State& state) {
  const int32_t op = int32_t(state.range(0));
  SetGifThreadLimit(state.range(1) > 0 ? uint32_t(state.range(1)) : 0);
  const int32_t threads = GifBandThreadCount();
  std::vector<uint32_t> pixels;
  for (auto _ : state) {
    state.PauseTiming();
    pixels = Photo();
    state.ResumeTiming();
    if (!Run(op, pixels)) state.SkipWithError("no memory");
    benchmark::DoNotOptimize(pixels.data());
  }
  SetGifThreadLimit(0);
  state.counters["psnr"] = Psnr(Photo(), pixels);
  state.SetLabel(std::string(kNames[op]) + ", " + std::to_string(threads) + " threads at most");
}
BENCHMARK(BM_ColourReduction)->ArgsProduct({{0, 1, 2}, {1, 0}})->Unit(benchmark::kMillisecond)->UseRealTime();

std::string MagickPicture() {
  static const std::string path = magick_bench::MpcCopy("qx_colour_reduction_bench", Photo(), kW, kH);
  return path;
}

// ImageMagick's result's PSNR against the picture, as its compare tells it.
double MagickPsnr(int32_t op) {
  static std::map<int32_t, double> cache;
  if (auto it = cache.find(op); it != cache.end()) return it->second;
  const std::string mpc = MagickPicture();
  const std::string out = mpc.substr(0, mpc.size() - 4) + "_out" + std::to_string(op) + ".png";
  double psnr = 0;
  if (std::system(("convert-im6.q16 '" + mpc + "' " + kMagickOps[op] + " '" + out + "'").c_str()) == 0)
    if (std::FILE* pipe =
            ::popen(("compare-im6.q16 -metric PSNR '" + mpc + "' '" + out + "' null: 2>&1").c_str(), "r")) {
      if (std::fscanf(pipe, "%lf", &psnr) != 1) psnr = 0;
      ::pclose(pipe);
    }
  return cache[op] = psnr;
}

void BM_ImageMagickReduction(benchmark::State& state) {
  static std::map<int32_t, std::map<int32_t, double>> cache;
  magick_bench::ReportMagickRow(state, MagickPicture(), kMagickOps, kNames, &cache);
  state.counters["psnr"] = MagickPsnr(int32_t(state.range(0)));
}
BENCHMARK(BM_ImageMagickReduction)
    ->ArgsProduct({{0, 1, 2}, {1, 0}})
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(1);

}  // namespace
}  // namespace qx::picture::colour_reduction_bench
