// Conversions and scalers at 1280x720 and 1920x1080, and the 32-bit resize
// from 1920x1080 to 1280x720 and back. Every case runs as
//   ours/1      the banded operation on the calling thread (one worker's work),
//   ours/all    the same on the band pool with all its workers,
//   libyuv      the nearest libyuv function, single-threaded,
//   memcpy      a plain copy of the source bytes (the memory-bandwidth floor),
//   ratio       ours on one thread and libyuv in turn, printing ours / libyuv,
// each with a "min" line (the fastest repetition, the least disturbed on a
// shared machine) when run with --benchmark_repetitions,
// so that one run gives the whole comparison. Single-thread operations
// (YUY2, the 32-bit scalers) have no "all" line.
#include <benchmark/benchmark.h>
#include <libyuv.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "engine/pixel/band_pool.h"
#include "engine/pixel/colour.h"
#include "engine/pixel/kernels.h"
#include "engine/pixel/scale.h"

namespace {

using Bytes = std::vector<uint8_t>;

Bytes Random(size_t n) {
  std::mt19937 rng(1);
  Bytes b(n);
  for (auto& x : b) x = static_cast<uint8_t>(rng() % 200 + 28);
  return b;
}

struct Size {
  int w, h;
};

// One benchmark case: the work, and whether it is banded.
struct Case {
  std::string name;
  bool banded;
  size_t sourceBytes;
  std::function<void()> ours;
  std::function<void()> libyuv;
  bool memcpyLine = true;  // false: another case of the same sizes has it
};

void RunOurs(benchmark::State& state, const Case& c, bool all) {
  pixelrows::SetInlineBands(!all);
  if (all) StartBandThreadPool();
  for (auto _ : state) c.ours();
  pixelrows::SetInlineBands(false);
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(c.sourceBytes));
  if (all) state.counters["workers"] = GlobalBandPool().WorkerCount();
}

// The CPU time this thread has used: unlike the wall clock it leaves out the
// time the thread waited for a core, which a loaded machine adds to either
// side at random.
double ThreadSeconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// Ours on one thread and the anchor in turn within each iteration, so that
// both see the same machine: the time is ours, "ratio" is ours / anchor over
// the fastest of each (the least disturbed), "ratio_sum" over the totals, and
// "ratio_cpu" the median of the iterations' ratios of thread CPU time.
void RunSideBySide(benchmark::State& state, const Case& c) {
  using Clock = std::chrono::steady_clock;
  pixelrows::SetInlineBands(true);
  double oursSum = 0, anchorSum = 0, oursMin = 1e30, anchorMin = 1e30;
  std::vector<double> cpuRatios;
  for (auto _ : state) {
    const double c0 = ThreadSeconds();
    const auto t0 = Clock::now();
    c.ours();
    const auto t1 = Clock::now();
    const double c1 = ThreadSeconds();
    c.libyuv();
    const auto t2 = Clock::now();
    const double c2 = ThreadSeconds();
    const double ours = std::chrono::duration<double>(t1 - t0).count();
    const double anchor = std::chrono::duration<double>(t2 - t1).count();
    oursSum += ours;
    anchorSum += anchor;
    oursMin = std::min(oursMin, ours);
    anchorMin = std::min(anchorMin, anchor);
    if (c2 > c1) cpuRatios.push_back((c1 - c0) / (c2 - c1));
    state.SetIterationTime(ours);
  }
  pixelrows::SetInlineBands(false);
  if (anchorMin > 0) state.counters["ratio"] = oursMin / anchorMin;
  if (anchorSum > 0) state.counters["ratio_sum"] = oursSum / anchorSum;
  if (!cpuRatios.empty()) {
    std::nth_element(cpuRatios.begin(), cpuRatios.begin() + cpuRatios.size() / 2, cpuRatios.end());
    state.counters["ratio_cpu"] = cpuRatios[cpuRatios.size() / 2];
  }
}

// The fastest repetition: on a shared machine the least disturbed one.
double Fastest(const std::vector<double>& v) {
  return v.empty() ? 0.0 : *std::min_element(v.begin(), v.end());
}

void Register(const Case& c, const std::string& size) {
  const std::string base = c.name + "/" + size + "/";
  benchmark::RegisterBenchmark((base + "ours_1").c_str(), [c](benchmark::State& s) { RunOurs(s, c, false); })
      ->UseRealTime()
      ->ComputeStatistics("min", Fastest)
      ->Unit(benchmark::kMicrosecond);
  if (c.banded)
    benchmark::RegisterBenchmark((base + "ours_all").c_str(), [c](benchmark::State& s) { RunOurs(s, c, true); })
        ->UseRealTime()
        ->ComputeStatistics("min", Fastest)
        ->Unit(benchmark::kMicrosecond);
  if (c.libyuv)
    benchmark::RegisterBenchmark((base + "libyuv").c_str(),
                                 [c](benchmark::State& s) {
                                   for (auto _ : s) c.libyuv();
                                   s.SetBytesProcessed(s.iterations() * static_cast<int64_t>(c.sourceBytes));
                                 })
        ->UseRealTime()
        ->ComputeStatistics("min", Fastest)
        ->Unit(benchmark::kMicrosecond);
  if (c.libyuv)
    benchmark::RegisterBenchmark((base + "ratio").c_str(), [c](benchmark::State& s) { RunSideBySide(s, c); })
        ->UseManualTime()
        ->ComputeStatistics("min", Fastest)
        ->Unit(benchmark::kMicrosecond);
  if (!c.memcpyLine) return;
  benchmark::RegisterBenchmark((base + "memcpy").c_str(),
                               [n = c.sourceBytes](benchmark::State& s) {
                                 Bytes a = Random(n), b(n);
                                 for (auto _ : s) {
                                   memcpy(b.data(), a.data(), n);
                                   benchmark::DoNotOptimize(b.data());
                                 }
                                 s.SetBytesProcessed(s.iterations() * static_cast<int64_t>(n));
                               })
      ->UseRealTime()
      ->ComputeStatistics("min", Fastest)
      ->Unit(benchmark::kMicrosecond);
}

// Buffers shared by the cases of one size (kept alive for the process).
struct Buffers {
  int w, h;
  Bytes rgb32, rgb32b, rgb24, i420, i420b, nv12, yuy2, block;
  Bytes small, big;  // 2/3-size pictures for the scalers
  Planar420ScaleTable* table = nullptr;
};

void AddCases(Size s) {
  auto* b = new Buffers();
  b->w = s.w;
  b->h = s.h;
  const int w = s.w, h = s.h;
  const size_t n = static_cast<size_t>(w) * h;
  b->rgb32 = Random(n * 4);
  b->rgb32b = Bytes(n * 4);
  b->rgb24 = Bytes(n * 3);
  b->i420 = Random(n * 3 / 2);
  b->i420b = Bytes(n * 3 / 2);
  b->nv12 = Random(n * 3 / 2);
  b->yuy2 = Random(n * 2);
  b->block = Random(n * 3 / 2);
  const int sw = (w * 2 / 3) & ~1, sh = (h * 2 / 3) & ~1;  // the 2/3 size
  b->small = Bytes(static_cast<size_t>(sw) * sh * 4);
  b->big = Random(n * 4);
  BuildPlanar420ScaleTable(w, h, sw, sh, &b->table);
  uint8_t* y = b->i420.data();
  uint8_t* u = y + n;
  uint8_t* v = u + n / 4;
  uint8_t* oy = b->i420b.data();
  uint8_t* ou = oy + n;
  uint8_t* ov = ou + n / 4;
  const std::string size = std::to_string(w) + "x" + std::to_string(h);
  const std::vector<Case> cases = {
      {"Rgb32ToPlanar420", true, n * 4, [=] { ConvertRgb32ToPlanar420(b->rgb32.data(), w, h, b->i420b.data(), 0); },
       [=] { libyuv::ARGBToI420(b->rgb32.data(), w * 4, oy, w, ou, w / 2, ov, w / 2, w, h); }},
      {"Planar420ToRgb32", true, n * 3 / 2,
       [=] { ConvertPlanar420ToRgb32Banded(y, u, v, b->rgb32b.data(), w, h, w, h, 0); },
       [=] { libyuv::I420ToARGB(y, w, u, w / 2, v, w / 2, b->rgb32b.data(), w * 4, w, h); }},
      {"Rgb32ToBlock420", true, n * 4, [=] { ConvertRgb32ToBlock420(b->rgb32.data(), w, h, b->i420b.data(), 0); },
       [=] { libyuv::ARGBToI420(b->rgb32.data(), w * 4, oy, w, ou, w / 2, ov, w / 2, w, h); }},
      {"Block420ToRgb32", true, n * 3 / 2, [=] { ConvertBlock420ToRgb32(b->block.data(), b->rgb32b.data(), w, h, 0); },
       [=] { libyuv::I420ToARGB(y, w, u, w / 2, v, w / 2, b->rgb32b.data(), w * 4, w, h); }},
      // The exchanges reverse the rows: libyuv does the same by a negative height.
      {"Nv12ToPlanar420", true, n * 3 / 2, [=] { ConvertNv12ToPlanar420(b->nv12.data(), oy, ou, ov, w, h, w, h); },
       [=] { libyuv::NV12ToI420(b->nv12.data(), w, b->nv12.data() + n, w, oy, w, ou, w / 2, ov, w / 2, w, -h); }},
      {"Planar420ToNv12", true, n * 3 / 2, [=] { ConvertPlanar420ToNv12(y, u, v, b->i420b.data(), w, h, w, h); },
       [=] { libyuv::I420ToNV12(y, w, u, w / 2, v, w / 2, b->i420b.data(), w, b->i420b.data() + n, w, w, -h); }},
      // The exchanges do colour arithmetic per pixel (the two flavours differ):
      // beside them, the nearest libyuv work of the same class.
      {"Nv12ToPlanar420VsNv12ToArgb", true, n * 3 / 2,
       [=] { ConvertNv12ToPlanar420(b->nv12.data(), oy, ou, ov, w, h, w, h); },
       [=] { libyuv::NV12ToARGB(b->nv12.data(), w, b->nv12.data() + n, w, b->rgb32b.data(), w * 4, w, -h); }, false},
      // The same exchange done the only way libyuv can: through 32-bit pixels.
      {"Nv12ToPlanar420VsArgbRoundTrip", true, n * 3 / 2,
       [=] { ConvertNv12ToPlanar420(b->nv12.data(), oy, ou, ov, w, h, w, h); },
       [=] {
         libyuv::NV12ToARGB(b->nv12.data(), w, b->nv12.data() + n, w, b->rgb32b.data(), w * 4, w, -h);
         libyuv::ARGBToI420(b->rgb32b.data(), w * 4, oy, w, ou, w / 2, ov, w / 2, w, h);
       },
       false},
      {"Planar420ToNv12VsArgbRoundTrip", true, n * 3 / 2,
       [=] { ConvertPlanar420ToNv12(y, u, v, b->i420b.data(), w, h, w, h); },
       [=] {
         libyuv::I420ToARGB(y, w, u, w / 2, v, w / 2, b->rgb32b.data(), w * 4, w, -h);
         libyuv::ARGBToNV12(b->rgb32b.data(), w * 4, b->i420b.data(), w, b->i420b.data() + n, w, w, h);
       },
       false},
      {"CopyPlanar420", false, n * 3 / 2, [=] { CopyPlanar420(y, u, v, b->i420b.data(), w, w, h, 1); },
       [=] { libyuv::I420Copy(y, w, u, w / 2, v, w / 2, oy, w, ou, w / 2, ov, w / 2, w, -h); }, false},
      {"PadPlanar420", false, n * 3 / 2, [=] { PadPlanar420(oy, ou, ov, b->i420.data(), w, h, w, h); },
       [=] { libyuv::I420Copy(y, w, u, w / 2, v, w / 2, oy, w, ou, w / 2, ov, w / 2, w, -h); }, false},
      {"Planar420Planes", true, n * 3 / 2, [=] { ConvertPlanar420Planes(y, u, v, oy, ou, ov, w, h, w, h, 0); },
       nullptr},
      {"Yuy2ToRgb32", false, n * 2, [=] { ConvertYuy2ToRgb32(b->yuy2.data(), b->rgb32b.data(), w, h, 0); },
       [=] { libyuv::YUY2ToARGB(b->yuy2.data(), w * 2, b->rgb32b.data(), w * 4, w, h); }},
      {"Rgb32ToRgb24", true, n * 4, [=] { ConvertRgb32ToRgb24(b->rgb32.data(), w, h, b->rgb24.data(), 0); },
       [=] { libyuv::ARGBToRGB24(b->rgb32.data(), w * 4, b->rgb24.data(), w * 3, w, h); }},
      {"ResizeRgb32Halve", false, n * 4, [=] { ResizeRgb32(b->big.data(), w, h, b->rgb32b.data(), w / 2, h / 2); },
       [=] {
         libyuv::ARGBScale(b->big.data(), w * 4, w, h, b->rgb32b.data(), w * 2, w / 2, h / 2, libyuv::kFilterBox);
       }},
      {"ResizeRgb32Enlarge", false, static_cast<size_t>(sw) * sh * 4,
       [=] { ResizeRgb32(b->big.data(), sw, sh, b->rgb32b.data(), w, h); },
       [=] {
         libyuv::ARGBScale(b->big.data(), sw * 4, sw, sh, b->rgb32b.data(), w * 4, w, h, libyuv::kFilterBilinear);
       }},
      {"ResizeRgb32Area", false, n * 4, [=] { ResizeRgb32(b->big.data(), w, h, b->small.data(), sw, sh); },
       [=] { libyuv::ARGBScale(b->big.data(), w * 4, w, h, b->small.data(), sw * 4, sw, sh, libyuv::kFilterBox); }},
      {"ResizePlanar420WithTable", true, n * 3 / 2,
       [=] { ResizePlanar420WithTable(b->i420.data(), b->i420b.data(), b->table); },
       [=] {
         libyuv::I420Scale(y, w, u, w / 2, v, w / 2, w, h, oy, sw, ou, sw / 2, ov, sw / 2, sw, sh,
                           libyuv::kFilterBilinear);
       }},
  };
  for (const Case& c : cases) Register(c, size);
}

// The converter's fitting sizes, 1080p to 720p and back: ResizeRgb32 on the
// calling thread beside its banded form with one worker and with all.
void AddResizeCases(Size from, Size to) {
  const int sw = from.w, sh = from.h, w = to.w, h = to.h;
  auto* source = new Bytes(Random(static_cast<size_t>(sw) * sh * 4));
  auto* destination = new Bytes(static_cast<size_t>(w) * h * 4);
  const size_t bytes = source->size();
  const libyuv::FilterMode filter = w < sw ? libyuv::kFilterBox : libyuv::kFilterBilinear;
  const std::string size =
      std::to_string(sw) + "x" + std::to_string(sh) + "to" + std::to_string(w) + "x" + std::to_string(h);
  Register({"ResizeRgb32", false, bytes, [=] { ResizeRgb32(source->data(), sw, sh, destination->data(), w, h); },
            [=] { libyuv::ARGBScale(source->data(), sw * 4, sw, sh, destination->data(), w * 4, w, h, filter); }},
           size);
  Register({"ResizeRgb32Banded", true, bytes,
            [=] { ResizeRgb32Banded(source->data(), sw, sh, destination->data(), w, h); }, nullptr, false},
           size);
}

[[maybe_unused]] const bool registered = [] {
  // QX_BENCH_WORKERS=n limits the pool of the "all" lines to n workers.
  if (const char* n = getenv("QX_BENCH_WORKERS")) SetBandThreadLimit(static_cast<uint32_t>(atoi(n)));
  AddCases({1280, 720});
  AddCases({1920, 1080});
  AddResizeCases({1920, 1080}, {1280, 720});
  AddResizeCases({1280, 720}, {1920, 1080});
  return true;
}();

}  // namespace
