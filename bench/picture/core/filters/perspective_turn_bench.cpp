// The 3D turn of a 6000 x 4000 picture of random colours and alpha on one
// thread (it has no bands), about either centre line by 30 degrees at
// strength 50, beside ImageMagick's perspective distortion of the same
// picture on one thread in the same process, its corners those of the turn
// about the vertical line.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "bench/picture/core/filters/magick_bench.h"
#include "picture/core/filters/perspective_turn.h"

namespace qx::picture::perspective_bench {
namespace {

constexpr int32_t kW = 6000, kH = 4000;
constexpr double kAngle = 30.0;
constexpr int32_t kStrength = 50;

std::vector<uint32_t> Random() {
  return magick_bench::RandomPixels(kW, kH, 29);
}

// ImageMagick's distortion: the picture's corners to those of the turned
// edges about the vertical line (the turn's own arithmetic).
std::string MagickDistortion() {
  const double pi = 3.141592, g = kAngle / 180 * pi, z = (1 - kStrength / 100.0) * kW;
  const int32_t f = kW / 2;
  const double xL = std::cos(pi - g) * f, zL = std::sin(pi - g) * f + f + z;
  const double xR = std::cos(-g) * f, zR = std::sin(-g) * f + f + z;
  const double zmin = std::min(zL, zR), sL = zmin / zL, sR = zmin / zR;
  const double pw = sR * xR - sL * xL, left = std::max(0, int32_t((kW - pw) * 0.5)), right = left + pw;
  const double hL = kH * sL, hR = kH * sR;
  char corners[512];
  std::snprintf(corners, sizeof corners, "0,0 %.3f,%.3f %d,0 %.3f,%.3f %d,%d %.3f,%.3f 0,%d %.3f,%.3f", left,
                kH / 2 - hL / 2, kW, right, kH / 2 - hR / 2, kW, kH, right, kH / 2 + hR / 2, kH, left, kH / 2 + hL / 2);
  return std::string("-virtual-pixel transparent -distort Perspective '") + corners + "'";
}

// Type 0 or 1; each run starts from the same picture.
void BM_TurnOurs(benchmark::State& state) {
  const int32_t type = int32_t(state.range(0));
  const std::vector<uint32_t> source = Random();
  for (auto _ : state) {
    state.PauseTiming();
    PixelBlock p(new uint8_t[source.size() * 4]);
    std::memcpy(p.get(), source.data(), source.size() * 4);
    state.ResumeTiming();
    if (!Apply3DRotation(p, kW, kH, type, kAngle, kStrength)) state.SkipWithError("no memory for the result");
    benchmark::DoNotOptimize(p.get());
    state.PauseTiming();
    p.reset();
    state.ResumeTiming();
  }
  state.SetLabel(type == kTurnAboutVertical ? "about the vertical line, 1 thread"
                                            : "about the horizontal line, 1 thread");
}
BENCHMARK(BM_TurnOurs)
    ->Arg(kTurnAboutVertical)
    ->Arg(kTurnAboutHorizontal)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

void BM_TurnImageMagick(benchmark::State& state) {
  static const std::string mpc = magick_bench::MpcCopy("qx_perspective_bench", Random(), kW, kH);
  static const std::string operation = MagickDistortion();
  static const char* const operations[] = {operation.c_str()};
  static const char* const names[] = {"the 3D turn"};
  static std::map<int32_t, std::map<int32_t, double>> cache;
  magick_bench::ReportMagickRow(state, mpc, operations, names, &cache);
}
BENCHMARK(BM_TurnImageMagick)->Args({0, 1})->Iterations(1)->Unit(benchmark::kMillisecond)->UseManualTime();

}  // namespace
}  // namespace qx::picture::perspective_bench
