// The slide show written as an MP4 movie: five 1920 x 1080 slides, 1 s
// display and 1 s fade at 30 frames per second (270 frames), through the
// movie export (the off-line engine into the MP4 writer), beside ffmpeg in
// the same run: the same five pictures in bgra, each looped for its time on
// screen, chained by xfade=transition=fade into libx264 with the writer's
// preset, profile and bit rate. Encoding dominates both. Prints the seconds
// of each and ours over ffmpeg's.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "engine/media/avout/mf_writer.h"
#include "picture/slideshow/slideshow_movie.h"
#include "tests/picture/core/create/movie_writer_test_util.h"
#include "tests/picture/slideshow/slide_test_host.h"

namespace qx::picture {
namespace {

namespace fs = std::filesystem;

constexpr int32_t kW = 1920, kH = 1080, kSlides = 5;
constexpr double kFps = 30;

double Seconds(std::chrono::steady_clock::duration d) {
  return std::chrono::duration<double>(d).count();
}

// Pictures a coder has some work with: a gradient of its own colours under
// a pattern of blocks.
std::vector<uint32_t> SlidePixels(int32_t seed) {
  std::vector<uint32_t> px(size_t(kW) * kH);
  for (int32_t y = 0; y < kH; ++y)
    for (int32_t x = 0; x < kW; ++x) {
      const uint32_t block = ((x / 64 + y / 48 + seed) % 3) * 30;
      const uint32_t b = (x * 200 / kW + block + seed * 40) & 0xFF, g = (y * 200 / kH + seed * 70) & 0xFF,
                     r = ((x + y) * 120 / (kW + kH) + block + seed * 20) & 0xFF;
      px[size_t(y) * kW + x] = 0xFF000000u | r << 16 | g << 8 | b;
    }
  return px;
}

MovieOutputSettings Settings() {
  MovieOutputSettings s;
  return s;
}

// Our movie; seconds, or a negative value when it failed.
double Ours(const std::string& path) {
  slidetest::TestSlideHost host(kW, kH);
  for (int32_t i = 0; i < kSlides; ++i) host.items.push_back({kW, kH, SlidePixels(i)});
  host.runnerThreads = PixelOpThreadCount();
  host.set.steps = {slidetest::TimedStep(1000, 1000, 0)};
  host.settings.frameRate = kFps;
  host.settings.useBackground = 0;
  SlideMovieRequest r;
  r.format = MovieFormat::kMp4;
  r.path = path;
  r.settings = Settings();
  movietest::TestProgress progress;
  const auto start = std::chrono::steady_clock::now();
  SlideMovieRun run(host, r, progress);
  const MovieWriteResult result = run.Run();
  const double seconds = Seconds(std::chrono::steady_clock::now() - start);
  return result == MovieWriteResult::kWritten && run.MovieFrames() == 270 ? seconds : -1;
}

// ffmpeg's movie of the same pictures; seconds, or a negative value when
// it failed.
double Ffmpeg(const fs::path& dir) {
  const MovieOutputSettings s = Settings();
  std::string inputs, chain;
  for (int32_t i = 0; i < kSlides; ++i) {
    const std::vector<uint32_t> px = SlidePixels(i);
    const fs::path file = dir / ("s" + std::to_string(i) + ".bgra");
    std::ofstream(file, std::ios::binary)
        .write(reinterpret_cast<const char*>(px.data()), std::streamsize(px.size() * 4));
    // On screen: the fade in, the display, the fade out (the first and the
    // last slide one fade less).
    const int32_t seconds = 1 + (i > 0) + (i < kSlides - 1);
    inputs += "-f rawvideo -pix_fmt bgra -s " + std::to_string(kW) + "x" + std::to_string(kH) +
              " -framerate 30 -stream_loop " + std::to_string(seconds * 30 - 1) + " -t " + std::to_string(seconds) +
              " -i " + file.string() + " ";
  }
  std::string last = "[0]";
  for (int32_t i = 1; i < kSlides; ++i) {
    const std::string out = i == kSlides - 1 ? "[v]" : "[x" + std::to_string(i) + "]";
    chain += last + "[" + std::to_string(i) + "]xfade=transition=fade:duration=1:offset=" + std::to_string(2 * i - 1) +
             out + (i == kSlides - 1 ? "" : ";");
    last = out;
  }
  // The MP4 writer's bit rate for its quality (CMfWriter::VideoBitRate).
  const int64_t bitRate = int64_t((s.mp4Quality * 0.00175 + 0.05) * kW * kH * kFps);
  const std::string command = "ffmpeg -v error -nostdin -y " + inputs + "-filter_complex '" + chain +
                              "' -map '[v]' -c:v libx264 -preset " + MfH264Preset(s.mp4Hardware) +
                              " -profile:v baseline -b:v " + std::to_string(bitRate) + " -pix_fmt yuv420p " +
                              (dir / "ffmpeg.mp4").string();
  const auto start = std::chrono::steady_clock::now();
  const int status = std::system(command.c_str());
  return status == 0 ? Seconds(std::chrono::steady_clock::now() - start) : -1;
}

void SlideShowMp4(benchmark::State& state) {
  const fs::path dir = fs::temp_directory_path() / "qx_slide_movie_bench";
  fs::create_directories(dir);
  for (auto _ : state) {
    const double ours = Ours((dir / "ours.mp4").string()), ffmpeg = Ffmpeg(dir);
    if (ours < 0 || ffmpeg < 0) {
      state.SkipWithError(ours < 0 ? "the export failed" : "ffmpeg failed");
      break;
    }
    state.counters["ours_s"] = ours;
    state.counters["ffmpeg_s"] = ffmpeg;
    state.counters["ratio"] = ours / ffmpeg;
    std::printf("slide-show MP4, 270 frames of 1920 x 1080: ours %.2f s, ffmpeg %.2f s, ratio %.2f\n", ours, ffmpeg,
                ours / ffmpeg);
  }
  fs::remove_all(dir);
}

BENCHMARK(SlideShowMp4)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

}  // namespace
}  // namespace qx::picture
