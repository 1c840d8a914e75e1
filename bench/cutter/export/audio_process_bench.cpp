// The sound file processing's output beside sox in the same run: a 60 s
// 44.1 kHz stereo WAV written as WAV at speed 1.5 with pitch correction and
// "エコー" (ProcessedWav), and sox's tempo 1.5 with its echo over the same
// file (Sox/TempoEcho, the whole command timed). Counter x_realtime = seconds
// of source per second of work.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <unistd.h>

#include "cutter/export/audio_file_source.h"
#include "cutter/export/audio_process_stream.h"

namespace {

// The sox command below makes 60 seconds as well; both have to change together, or x_realtime
// would be wrong.
constexpr double kSeconds = 60;

std::string Scratch(const char* name) {
  return "/tmp/qx_audio_process_bench_" + std::to_string(::getpid()) + name;
}

const std::string& SourceFile() {
  static std::string path;
  if (!path.empty()) return path;
  path = Scratch("_in.wav");
  // -n means no input file, and -D turns dithering off, so no random noise enters the 16-bit
  // samples.
  const std::string cmd =
      "sox -D -n -r 44100 -c 2 -b 16 '" + path + "' synth 60 sine 440 synth 60 sine mix 1000 vol 0.4 2>/dev/null";
  if (std::system(cmd.c_str()) != 0) path.clear();
  // Reached once the source exists; the handler removes it and both outputs at exit.
  if (!path.empty())
    std::atexit([] {
      std::remove(SourceFile().c_str());
      std::remove(Scratch("_out.wav").c_str());
      std::remove(Scratch("_sox.wav").c_str());
    });
  return path;
}

void ProcessedWav(benchmark::State& state) {
  const std::string& in = SourceFile();
  if (in.empty()) {
    state.SkipWithError("sox could not make the source");
    return;
  }
  qx::cutter::AudioProcessParams p;
  p.speed = 1.5;
  qx::cutter::ApplyEffectPreset(p, qx::cutter::kEffectEcho);
  p.effect = qx::cutter::kEffectEcho;
  qx::cutter::AudioOutputFormat f;
  f.kind = qx::cutter::kAudioOutputWav;
  // Stays 0 for the whole benchmark, so no stop is requested here.
  std::atomic<int32_t> stop{0};
  for (auto _ : state) {
    // Stream and source are fresh in each iteration, so their setup and teardown count as work.
    qx::cutter::AudioProcessStream stream;
    qx::cutter::CAudioFileSource source;
    bool failed = false;
    const qx::cutter::AudioOutputResult r = qx::cutter::WriteProcessedFile(
        stream, source, in, p, kSeconds, Scratch("_out.wav"), f, nullptr, stop, nullptr, &failed);
    if (!r.finished || failed) state.SkipWithError("the output failed");
  }
  // This kind of counter multiplies by the iterations before dividing by the time: 10 iterations
  // in 5 s give 60 * 10 / 5 = 120.
  state.counters["x_realtime"] = benchmark::Counter(kSeconds, benchmark::Counter::kIsIterationInvariantRate);
}
// Wall time, to match sox, which runs in another process and is timed by the clock.
BENCHMARK(ProcessedWav)->Unit(benchmark::kMillisecond)->UseRealTime();

void SoxTempoEcho(benchmark::State& state) {
  const std::string& in = SourceFile();
  if (in.empty()) {
    state.SkipWithError("sox could not make the source");
    return;
  }
  // The tempo equals p.speed above, so both sides shorten 60 s of sound to about 40 s.
  const std::string cmd = "sox '" + in + "' '" + Scratch("_sox.wav") + "' tempo 1.5 echo 0.8 0.5 200 0.5";
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    if (std::system(cmd.c_str()) != 0) state.SkipWithError("sox failed");
    // std::system returns when sox has exited, so the time covers starting it, reading, processing
    // and writing.
    state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
  }
  state.counters["x_realtime"] = benchmark::Counter(kSeconds, benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(SoxTempoEcho)->Name("Sox/TempoEcho")->Unit(benchmark::kMillisecond)->UseManualTime();

}  // namespace
