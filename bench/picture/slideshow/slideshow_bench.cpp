// 30 fade frames (type 1, single action, no mask) of two 1920 x 1080 slides
// composed into memory by ComposeTransitionFrame, beside ffmpeg in the same
// run: the two pictures looped one second each in bgra into
// xfade=transition=fade:duration=1, written to the null muxer. With all
// threads against ffmpeg's own choice, and on one thread against
// -filter_threads 1. Each prints our frames per second, ffmpeg's and ours
// over ffmpeg's (ffmpeg's time includes its start and reading the raw
// pictures).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "picture/slideshow/slideshow_engine.h"
#include "tests/picture/slideshow/slide_test_host.h"

namespace qx::picture {
namespace {

constexpr int32_t kW = 1920, kH = 1080, kFrames = 30;

double Seconds(std::chrono::steady_clock::duration d) {
  return std::chrono::duration<double>(d).count();
}

// Our 30 frames; returns the seconds taken.
double Ours(int32_t threads) {
  slidetest::TestSlideHost host(kW, kH);
  host.items.push_back(slidetest::NoisePicture(kW, kH, 1));
  host.items.push_back(slidetest::NoisePicture(kW, kH, 2));
  host.runnerThreads = threads > 0 ? threads : PixelOpThreadCount();
  SlideShowEngine engine(host);
  engine.threads = threads;
  engine.AllocateFrameBuffers();
  engine.order = {0, 1, 0};
  engine.slideCount = 2;
  engine.msPerFrame = 1000.0 / 30;
  engine.phase = SlidePhase::kTransition;
  engine.phaseFrames = kFrames;
  engine.currentStep = engine.nextStep = DefaultSlideEffectStep();  // 1 s fade, single action
  std::vector<uint32_t> frame(size_t(kW) * kH);
  const auto start = std::chrono::steady_clock::now();
  for (int32_t f = 0; f < kFrames; ++f) {
    engine.frameNumber = f;
    engine.Transitions().ComposeTransitionFrame(engine.currentStep, engine.nextStep, frame.data());
    benchmark::DoNotOptimize(frame.data());
  }
  return Seconds(std::chrono::steady_clock::now() - start);
}

// The same fade by ffmpeg; seconds, or a negative value when it failed.
double Ffmpeg(bool oneThread) {
  const std::filesystem::path dir = std::filesystem::temp_directory_path() / "qx_slideshow_bench";
  std::filesystem::create_directories(dir);
  for (int i = 0; i < 2; ++i) {
    const std::vector<uint32_t> px = slidetest::NoisePixels(kW, kH, uint32_t(i + 1), true);
    std::ofstream(dir / (i ? "b.bgra" : "a.bgra"), std::ios::binary)
        .write(reinterpret_cast<const char*>(px.data()), std::streamsize(px.size() * 4));
  }
  const std::string input = "-f rawvideo -pix_fmt bgra -s " + std::to_string(kW) + "x" + std::to_string(kH) +
                            " -framerate 30 -stream_loop " + std::to_string(kFrames - 1) + " -t 1 -i ";
  const std::string command = "ffmpeg -v error -nostdin " + std::string(oneThread ? "-filter_threads 1 " : "") + input +
                              (dir / "a.bgra").string() + " " + input + (dir / "b.bgra").string() +
                              " -filter_complex '[0][1]xfade=transition=fade:duration=1:offset=0,format=bgra'"
                              " -f null - ";
  const auto start = std::chrono::steady_clock::now();
  const int status = std::system(command.c_str());
  const double seconds = Seconds(std::chrono::steady_clock::now() - start);
  std::filesystem::remove_all(dir);
  return status == 0 ? seconds : -1;
}

void Report(benchmark::State& state, const char* name, double ours, double ffmpeg) {
  state.counters["ours_fps"] = kFrames / ours;
  state.counters["ffmpeg_fps"] = kFrames / ffmpeg;
  state.counters["ratio"] = (kFrames / ours) / (kFrames / ffmpeg);
  std::printf("%s: ours %.1f frames/s, ffmpeg %.1f frames/s, ratio %.2f\n", name, kFrames / ours, kFrames / ffmpeg,
              ffmpeg / ours);
}

// Arg 0: all threads beside ffmpeg's own choice; 1: one thread beside
// -filter_threads 1.
void Fade(benchmark::State& state) {
  const bool one = state.range(0) == 1;
  for (auto _ : state) {
    const double ours = Ours(one ? 1 : 0), ffmpeg = Ffmpeg(one);
    if (ffmpeg < 0) {
      state.SkipWithError("ffmpeg failed");
      return;
    }
    Report(state, one ? "one thread" : "all threads", ours, ffmpeg);
  }
}

BENCHMARK(Fade)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

}  // namespace
}  // namespace qx::picture
