// Frame composition on 1920x1080 BGRA frames beside FFmpeg's filters on the
// same raw frames, in the same run.
//
// Compose/Adjust4: brightness, contrast, saturation and colour temperature
// on one core; FFmpeg/EqTemperature: eq and colortemperature with one thread
// (-threads 1 -filter_threads 1). Compose/Hue beside FFmpeg/Hue; the noise
// filter (ranges 0..2, all workers) beside FFmpeg/Bilateral. FFmpeg's time is
// its run with the filters less its run with the null filter over the same
// frames, per frame; counter fps = frames per second.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <unistd.h>

#include "cutter/core/compose.h"

namespace {

// The raw file holds kFrames frames of 8,294,400 bytes, 99,532,800 in all. The size is also
// spelled out in the ffmpeg commands and must change with them.
constexpr int kW = 1920, kH = 1080, kFrames = 12;

const std::string& RawFile() {
  // The path doubles as the state: empty means not made yet or failed, so a call after a failure
  // runs ffmpeg again.
  static std::string path;
  if (!path.empty()) return path;
  path = "/tmp/qx_compose_bench_" + std::to_string(::getpid()) + ".raw";
  const std::string cmd = "ffmpeg -v error -nostdin -f lavfi -i testsrc2=size=1920x1080:rate=25 -frames:v " +
                          std::to_string(kFrames) + " -pix_fmt bgra -f rawvideo -y '" + path + "'";
  if (std::system(cmd.c_str()) != 0) path.clear();
  // Registered once, since later calls return early. The handler is registered after path was
  // constructed, so it runs before path is destroyed and may still ask for it.
  if (!path.empty()) std::atexit([] { std::remove(RawFile().c_str()); });
  return path;
}

std::vector<uint8_t> Frame() {
  std::vector<uint8_t> f(static_cast<size_t>(kW) * kH * 4);
  const std::string& raw = RawFile();
  if (!raw.empty()) {
    std::ifstream in(raw, std::ios::binary);
    // Just the first frame of the file is read; the remaining ones serve the ffmpeg runs.
    in.read(reinterpret_cast<char*>(f.data()), static_cast<std::streamsize>(f.size()));
  } else {
    // Without ffmpeg our side still gets a picture. 7680 is the bytes in a row, so the pattern
    // moves on by one per row: row 0 starts 0, 7, 14 and row 1 starts 1, 8, 15.
    for (size_t i = 0; i < f.size(); ++i) f[i] = static_cast<uint8_t>(i * 7 + i / 7680);
  }
  return f;
}

void Compose(benchmark::State& state, const qx::cutter::ComposeSettings& s) {
  const std::vector<uint8_t> source = Frame();
  std::vector<uint8_t> f = source;
  qx::cutter::FrameComposer c;
  for (auto _ : state) {
    state.PauseTiming();
    // The composer gets the working copy itself, so it is restored from the source before each
    // pass, with the clock stopped. Otherwise the adjustments would pile up from one iteration to
    // the next.
    f = source;
    state.ResumeTiming();
    c.ComposeFrame(f.data(), kW, kH, 0, 1.0, s, {});
    benchmark::DoNotOptimize(f.data());
  }
  state.counters["fps"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

void BM_Compose_Adjust4(benchmark::State& state) {
  qx::cutter::ComposeSettings s;
  for (int i : {qx::cutter::kBrightness, qx::cutter::kContrast, qx::cutter::kSaturation, qx::cutter::kTemperature}) {
    s.adjustOn[i] = 1;
    s.adjustValue[i] = 30;
  }
  Compose(state, s);
}

void BM_Compose_Hue(benchmark::State& state) {
  qx::cutter::ComposeSettings s;
  s.adjustOn[qx::cutter::kHue] = 1;
  s.adjustValue[qx::cutter::kHue] = 40;
  Compose(state, s);
}

void BM_Compose_Noise(benchmark::State& state) {
  qx::cutter::ComposeSettings s;
  s.noiseOn = 1;
  s.noiseRange = static_cast<int>(state.range(0));
  s.threadLimit = 16;
  Compose(state, s);
}

// Seconds of one ffmpeg run over the raw frames with the given filters.
double FfmpegSeconds(const std::string& filters, bool oneThread) {
  const std::string threads = oneThread ? " -threads 1 -filter_threads 1" : "";
  const std::string cmd = "ffmpeg -v error -nostdin" + threads + " -f rawvideo -pix_fmt bgra -s 1920x1080 -i '" +
                          RawFile() + "' -vf '" + filters + "' -f null -";
  // Wall time of the whole command, with the shell's and ffmpeg's start included. The caller
  // cancels that share by subtracting a run with the null filter.
  const auto t0 = std::chrono::steady_clock::now();
  const int rc = std::system(cmd.c_str());
  const auto t1 = std::chrono::steady_clock::now();
  return rc == 0 ? std::chrono::duration<double>(t1 - t0).count() : -1;
}

void Ffmpeg(benchmark::State& state, const std::string& filters, bool oneThread) {
  if (RawFile().empty()) {
    state.SkipWithError("ffmpeg missing");
    return;
  }
  for (auto _ : state) {
    const double with = FfmpegSeconds(filters, oneThread);
    const double without = FfmpegSeconds("null", oneThread);
    if (with < 0 || without < 0) {
      state.SkipWithError("ffmpeg failed");
      return;
    }
    // Noise can make the difference zero or negative, so it is held at a microsecond or more. With
    // 1.7 s against 0.5 s, 1.2 s over 12 frames gives 0.1 s per iteration.
    state.SetIterationTime(std::max(with - without, 1e-6) / kFrames);
  }
  // The iteration time is already per frame, so iterations per second are frames per second: 0.1 s
  // gives 10.
  state.counters["fps"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

void BM_FFmpeg_EqTemperature(benchmark::State& state) {
  Ffmpeg(state, "eq=brightness=0.3:contrast=1.3:saturation=1.3,colortemperature=temperature=7500", true);
}
void BM_FFmpeg_Hue(benchmark::State& state) {
  Ffmpeg(state, "hue=h=40", true);
}
void BM_FFmpeg_Bilateral(benchmark::State& state) {
  // False leaves ffmpeg to choose its own number of threads, since the noise filter it stands
  // beside is not held to one core either.
  Ffmpeg(state, "bilateral=sigmaS=1.5:sigmaR=0.1", false);
}

}  // namespace

BENCHMARK(BM_Compose_Adjust4)->Unit(benchmark::kMillisecond);
// UseManualTime reports the value given to SetIterationTime. Three iterations cost six ffmpeg
// runs, one with and one without the filters each time.
BENCHMARK(BM_FFmpeg_EqTemperature)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Compose_Hue)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FFmpeg_Hue)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
// The argument becomes noiseRange.
BENCHMARK(BM_Compose_Noise)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FFmpeg_Bilateral)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
