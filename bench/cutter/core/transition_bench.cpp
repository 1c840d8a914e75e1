// The transition effects on two 1920x1080 pictures, one thread, beside
// FFmpeg's xfade on the same two raw inputs in the same run.
//
// Transition/<n>: ApplyTransitionEffect for effect n, the transition time
// running through the period over the iterations (as a transition plays).
// FFmpeg/<name>: xfade with the matching transition over kFrames frames that
// all lie inside the transition (-threads 1 -filter_threads 1, -f null). Its
// time is the run with xfade less the run that reads and converts the same
// two inputs to xfade's planar format without it, per frame. Matching pairs:
// 0 fade, 1 fadeblack, 2 fadewhite, 3 pixelize, 4..7 the wipes (4 wipeleft,
// 5 wiperight, 6 wipeup, 7 wipedown), 8..11 the slides (slideleft,
// slideright, slideup, slidedown), 14 circleopen, 15 circleclose. FFmpeg's
// times are processor times of its runs (ours are wall times on one thread,
// so run the bench on a quiet core). Counter fps = frames per second.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include <sys/resource.h>
#include <unistd.h>

#include "cutter/core/transition_effects.h"

namespace {

constexpr int kW = 1920, kH = 1080, kFrames = 24;

// Two raw BGRA inputs made by ffmpeg at start: the first frames of two
// different test pictures.
const std::string& RawFile(int which) {
  static std::string paths[2];
  std::string& path = paths[which];
  if (!path.empty()) return path;
  path = "/tmp/qx_transition_bench_" + std::to_string(::getpid()) + (which ? "_b.raw" : "_a.raw");
  const std::string source = which ? "testsrc=size=1920x1080:rate=25" : "testsrc2=size=1920x1080:rate=25";
  const std::string cmd = "ffmpeg -v error -nostdin -f lavfi -i " + source + " -frames:v " + std::to_string(kFrames) +
                          " -pix_fmt bgra -f rawvideo -y '" + path + "'";
  if (std::system(cmd.c_str()) != 0) path.clear();
  if (!path.empty() && which == 1)
    std::atexit([] {
      std::remove(RawFile(0).c_str());
      std::remove(RawFile(1).c_str());
    });
  return path;
}

std::vector<uint32_t> Picture(int which) {
  std::vector<uint32_t> p(static_cast<size_t>(kW) * kH);
  const std::string& raw = RawFile(which);
  if (!raw.empty()) {
    std::ifstream in(raw, std::ios::binary);
    in.read(reinterpret_cast<char*>(p.data()), static_cast<std::streamsize>(p.size() * 4));
  } else {
    for (size_t i = 0; i < p.size(); ++i) p[i] = 0xFF000000u | static_cast<uint32_t>(i * (which ? 77 : 13));
  }
  return p;
}

void BM_Transition(benchmark::State& state) {
  const int effect = static_cast<int>(state.range(0));
  const std::vector<uint32_t> a = Picture(0), b = Picture(1);
  std::vector<uint32_t> out(a.size());
  int k = 0;
  for (auto _ : state) {
    const double t = static_cast<double>(k % kFrames) / (kFrames - 1);
    qx::cutter::ApplyTransitionEffect(effect, nullptr, 1.0, t, kW, kH, a.data(), b.data(), out.data());
    benchmark::DoNotOptimize(out.data());
    ++k;
  }
  state.counters["fps"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

// Seconds of one ffmpeg run over both raw inputs, with xfade's transition or
// (empty) without xfade.
double FfmpegSeconds(const std::string& transition) {
  const std::string input = " -f rawvideo -pix_fmt bgra -s 1920x1080 -r 25 -i ";
  const double d = (kFrames - 1) / 25.0;
  char xfade[160];
  std::snprintf(xfade, sizeof xfade, "[a][b]xfade=transition=%s:duration=%.2f:offset=0", transition.c_str(), d);
  const std::string graph = transition.empty() ? "[0]format=gbrap[a];[1]format=gbrap,nullsink;[a]null"
                                               : "[0]format=gbrap[a];[1]format=gbrap[b];" + std::string(xfade);
  const std::string cmd = "ffmpeg -v error -nostdin -threads 1 -filter_threads 1 -filter_complex_threads 1" + input +
                          "'" + RawFile(0) + "'" + input + "'" + RawFile(1) + "' -filter_complex '" + graph +
                          "' -frames:v " + std::to_string(kFrames - 1) + " -f null -";
  // The processor time of the run (user and system, ffmpeg's one thread
  // and the shell), which other work on the machine does not stretch.
  rusage before{}, after{};
  getrusage(RUSAGE_CHILDREN, &before);
  const int rc = std::system(cmd.c_str());
  getrusage(RUSAGE_CHILDREN, &after);
  auto seconds = [](const rusage& r) {
    return static_cast<double>(r.ru_utime.tv_sec + r.ru_stime.tv_sec) +
           static_cast<double>(r.ru_utime.tv_usec + r.ru_stime.tv_usec) * 1e-6;
  };
  return rc == 0 ? seconds(after) - seconds(before) : -1;
}

void Xfade(benchmark::State& state, const std::string& transition) {
  if (RawFile(0).empty() || RawFile(1).empty()) {
    state.SkipWithError("ffmpeg missing");
    return;
  }
  for (auto _ : state) {
    const double with = FfmpegSeconds(transition);
    const double without = FfmpegSeconds("");
    if (with < 0 || without < 0) {
      state.SkipWithError("ffmpeg failed");
      return;
    }
    state.SetIterationTime(std::max(with - without, 1e-6) / (kFrames - 1));
  }
  state.counters["fps"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

#define QX_XFADE(name)                             \
  void BM_FFmpeg_##name(benchmark::State& state) { \
    Xfade(state, #name);                           \
  }
QX_XFADE(fade)
QX_XFADE(fadeblack)
QX_XFADE(fadewhite)
QX_XFADE(pixelize)
QX_XFADE(wipeleft)
QX_XFADE(wiperight)
QX_XFADE(wipeup)
QX_XFADE(wipedown)
QX_XFADE(slideleft)
QX_XFADE(slideright)
QX_XFADE(slideup)
QX_XFADE(slidedown)
QX_XFADE(circleopen)
QX_XFADE(circleclose)

}  // namespace

BENCHMARK(BM_Transition)->DenseRange(0, 21)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FFmpeg_fade)->UseManualTime()->Iterations(2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FFmpeg_fadeblack)->UseManualTime()->Iterations(2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FFmpeg_fadewhite)->UseManualTime()->Iterations(2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FFmpeg_pixelize)->UseManualTime()->Iterations(2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FFmpeg_wipeleft)->UseManualTime()->Iterations(2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FFmpeg_wiperight)->UseManualTime()->Iterations(2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FFmpeg_wipeup)->UseManualTime()->Iterations(2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FFmpeg_wipedown)->UseManualTime()->Iterations(2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FFmpeg_slideleft)->UseManualTime()->Iterations(2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FFmpeg_slideright)->UseManualTime()->Iterations(2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FFmpeg_slideup)->UseManualTime()->Iterations(2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FFmpeg_slidedown)->UseManualTime()->Iterations(2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FFmpeg_circleopen)->UseManualTime()->Iterations(2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FFmpeg_circleclose)->UseManualTime()->Iterations(2)->Unit(benchmark::kMillisecond);
