// The time stretch beside sox's tempo and ffmpeg's atempo in the same run,
// on the same 60 s 48 kHz 16-bit stereo WAV file (notes with overtones that
// change every quarter of a second, a different voice on each side, a little
// noise), at speeds 0.5, 1.5 and 2. Each side does the whole job: ours reads
// the file, stretches it in reads of 4096 frames (owing each read's length
// over the speed, as the cutter's export does) and writes the WAV; the
// anchors are timed as whole commands. Counter x_realtime = seconds of
// source per second of work. Pin the whole program to one idle core
// (taskset) so the anchors run where ours does; bench/engine/media/audio/
// run_stretch_bench.sh does that with repetitions.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include <unistd.h>

#include "engine/media/audio/tempo_stretch.h"
#include "engine/media/audio/wave.h"

namespace {

constexpr int kRate = 48000;
constexpr int kSeconds = 60;

std::string Scratch(const char* name) {
  return "/tmp/qx_stretch_bench_" + std::to_string(::getpid()) + name;
}

bool WriteWav(const std::string& path, const void* data, size_t bytes) {
  CWave w;
  w.SetFormat(2, kRate, 16);
  if (w.OpenWrite(path.c_str()) != 0) return false;
  bool ok = true;
  for (size_t at = 0; at < bytes && ok; at += 1 << 20) {
    const size_t n = std::min<size_t>(1 << 20, bytes - at);
    ok = w.WriteData(static_cast<const uint8_t*>(data) + at, static_cast<int>(n)) == static_cast<int>(n);
  }
  return w.Close() == 0 && ok;
}

const std::string& SourceFile() {
  static std::string path;
  if (!path.empty()) return path;
  const size_t frames = static_cast<size_t>(kRate) * kSeconds;
  std::vector<int16_t> pcm(frames * 2);
  std::mt19937 rng(11);
  std::normal_distribution<double> noise(0, 300);
  std::uniform_int_distribution<int> step(0, 14);
  double leftHz = 440, rightHz = 330, leftPhase = 0, rightPhase = 0;
  const size_t noteFrames = kRate / 4;
  for (size_t i = 0; i < frames; ++i) {
    if (i % noteFrames == 0) {
      leftHz = 220 * std::pow(2.0, step(rng) / 12.0);
      rightHz = 330 * std::pow(2.0, step(rng) / 12.0);
    }
    leftPhase += 2 * M_PI * leftHz / kRate;
    rightPhase += 2 * M_PI * rightHz / kRate;
    const double decay = std::exp(-3.0 * static_cast<double>(i % noteFrames) / kRate);
    const double l =
        decay * (7000 * std::sin(leftPhase) + 2500 * std::sin(2 * leftPhase) + 1200 * std::sin(3 * leftPhase));
    const double r = decay * (6000 * std::sin(rightPhase) + 3000 * std::sin(2 * rightPhase));
    pcm[2 * i] = static_cast<int16_t>(std::lround(l + noise(rng)));
    pcm[2 * i + 1] = static_cast<int16_t>(std::lround(r + noise(rng)));
  }
  path = Scratch("_in.wav");
  if (!WriteWav(path, pcm.data(), pcm.size() * 2)) {
    std::remove(path.c_str());
    path.clear();
    return path;
  }
  std::atexit([] {
    for (const char* f : {"_in.wav", "_ours.wav", "_sox.wav", "_ffmpeg.wav"}) std::remove(Scratch(f).c_str());
  });
  return path;
}

double SpeedOf(const benchmark::State& state) {
  return static_cast<double>(state.range(0)) / 100;
}

void AtTheSpeeds(benchmark::internal::Benchmark* b) {
  b->Arg(50)->Arg(150)->Arg(200)->ArgName("speed_pct")->Unit(benchmark::kMillisecond);
}

void Ours(benchmark::State& state) {
  const std::string& in = SourceFile();
  if (in.empty()) {
    state.SkipWithError("the source could not be written");
    return;
  }
  const double speed = SpeedOf(state);
  constexpr int kFrameBytes = 4, kReadFrames = 4096;
  for (auto _ : state) {
    FILE* f = std::fopen(in.c_str(), "rb");
    std::vector<uint8_t> pcm;
    if (f != nullptr) {
      std::fseek(f, 0, SEEK_END);
      const long size = std::ftell(f);
      std::fseek(f, kWavePcmHeaderBytes, SEEK_SET);
      pcm.resize(static_cast<size_t>(std::max(0L, size - kWavePcmHeaderBytes)));
      pcm.resize(std::fread(pcm.data(), 1, pcm.size(), f));
      std::fclose(f);
    }
    qx::audio::TempoStretch t;
    t.Init(speed, 2, kRate, 16);
    std::vector<uint8_t> out;
    out.reserve(static_cast<size_t>(static_cast<double>(pcm.size()) / speed) + 4096);
    const auto frames = static_cast<int64_t>(pcm.size() / kFrameBytes);
    int64_t owed = 0;
    for (int64_t at = 0; at < frames; at += kReadFrames) {
      const int64_t n = std::min<int64_t>(kReadFrames, frames - at);
      const auto total = static_cast<int64_t>(static_cast<double>(at + n) / speed);
      t.Put(pcm.data() + at * kFrameBytes, static_cast<int32_t>(n * kFrameBytes),
            static_cast<int32_t>((total - owed) * kFrameBytes), &out);
      owed = total;
    }
    t.Flush(&out);
    if (pcm.empty() || !WriteWav(Scratch("_ours.wav"), out.data(), out.size()))
      state.SkipWithError("the output failed");
  }
  state.counters["x_realtime"] = benchmark::Counter(kSeconds, benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(Ours)->Name("Stretch/Ours")->Apply(AtTheSpeeds)->UseRealTime();

// One outside command per iteration, its whole run timed.
void Command(benchmark::State& state, const std::string& cmd) {
  if (SourceFile().empty()) {
    state.SkipWithError("the source could not be written");
    return;
  }
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    if (std::system(cmd.c_str()) != 0) state.SkipWithError(("failed: " + cmd).c_str());
    state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
  }
  state.counters["x_realtime"] = benchmark::Counter(kSeconds, benchmark::Counter::kIsIterationInvariantRate);
}

void SoxTempo(benchmark::State& state) {
  Command(state, "sox '" + SourceFile() + "' '" + Scratch("_sox.wav") + "' tempo " + std::to_string(SpeedOf(state)));
}
BENCHMARK(SoxTempo)->Name("Stretch/SoxTempo")->Apply(AtTheSpeeds)->UseManualTime();

void FfmpegAtempo(benchmark::State& state) {
  Command(state, "ffmpeg -nostdin -v error -y -i '" + SourceFile() + "' -af atempo=" + std::to_string(SpeedOf(state)) +
                     " '" + Scratch("_ffmpeg.wav") + "'");
}
BENCHMARK(FfmpegAtempo)->Name("Stretch/FfmpegAtempo")->Apply(AtTheSpeeds)->UseManualTime();

}  // namespace
