// A capture run of 300 frames of a 1920 x 1080 H.264 movie into BMP files at
// 100 %, beside `ffmpeg -i in.mp4 -frames:v 300 out%03d.bmp`; and into JPEG
// at 50 % beside the same command with a half-size scale. The movie is made
// once by ffmpeg.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "picture/capture/capture_run.h"

namespace {

namespace fs = std::filesystem;
// The whole movie: 30 frames a second for 10 seconds gives 300. The ffmpeg command in RunFfmpeg
// spells out its own 300, which has to match.
constexpr int kFrames = 300;

// Makes the movie once and keeps its path for the process; an empty path means ffmpeg failed. The
// rename at the end keeps a half-written movie from being taken for a finished one by the next
// run.
std::string Movie() {
  static const std::string path = [] {
    const fs::path p = fs::temp_directory_path() / "qx_bench_capture_1080p.mp4";
    if (!fs::exists(p)) {
      const std::string tmp = p.string() + ".part.mp4";
      const std::string cmd =
          "ffmpeg -nostdin -loglevel error -y -f lavfi -i testsrc2=size=1920x1080:rate=30:duration=10 "
          "-c:v libx264 -preset veryfast -pix_fmt yuv420p \"" +
          tmp + "\" && mv \"" + tmp + "\" \"" + p.string() + "\"";
      if (std::system(cmd.c_str()) != 0) return std::string();
    }
    return p.string();
  }();
  return path;
}

// Empties the folder by deleting and recreating it, so each run writes new files rather than over
// old ones. Both callers do this with the timer paused, since deleting 300 pictures takes time of
// its own.
fs::path FreshFolder(const char* name) {
  const fs::path dir = fs::temp_directory_path() / name;
  fs::remove_all(dir);
  fs::create_directories(dir);
  return dir;
}

// Host that ignores the display calls and only hands out file names: Tmp0, Tmp1, Tmp2 and so on in
// its folder. The counter is atomic, so calls from different threads would still get different
// names.
class CountingHost : public qx::picture::MovieRunHost {
 public:
  explicit CountingHost(fs::path dir) : dir_(std::move(dir)) {}
  void ShowPosition(int64_t) override {}
  void RunEnded(int32_t) override {}
  void DrawNumberedFrame(const uint8_t*, int32_t, uint32_t) override {}
  std::string NewTempFilePath() override { return (dir_ / ("Tmp" + std::to_string(n_++))).string(); }

 private:
  fs::path dir_;
  std::atomic<int32_t> n_{0};
};

// Opens the reader once, outside the timing, and runs the same capture in each iteration. The
// scale is in percent, so 50 turns 1920 x 1080 into 960 x 540.
void RunCapture(benchmark::State& state, bool jpeg, double scale) {
  const std::string movie = Movie();
  if (movie.empty()) {
    state.SkipWithError("no ffmpeg to make the movie");
    return;
  }
  qx::picture::MovieCaptureReader reader;
  if (reader.Open(movie) != 1) {
    state.SkipWithError("the movie does not open");
    return;
  }
  qx::picture::MovieSaveSettings settings;
  settings.jpeg = jpeg;
  settings.scale = scale;
  for (auto _ : state) {
    state.PauseTiming();
    CountingHost host(FreshFolder("qx_bench_capture_out"));
    // The reader outlives the iterations and the previous run has moved it on, so it goes back to
    // the start before the next 300 frames.
    reader.Seek(0);
    std::atomic<int32_t> stop{0};
    state.ResumeTiming();
    const qx::picture::MovieRunResult r = qx::picture::RunMovieCapture(reader, 30, kFrames, settings, stop, host);
    // A run that saved fewer frames did less work, so its time must not stand as a result.
    if (r.saved != kFrames) state.SkipWithError("not every frame was saved");
  }
  state.SetItemsProcessed(state.iterations() * kFrames);
}

// The filter is joined directly to "-frames:v", so a filter that isn't empty has to end with a
// space. The extension decides which picture format ffmpeg writes.
void RunFfmpeg(benchmark::State& state, const char* filter, const char* extension) {
  const std::string movie = Movie();
  if (movie.empty()) {
    state.SkipWithError("no ffmpeg");
    return;
  }
  for (auto _ : state) {
    state.PauseTiming();
    const fs::path dir = FreshFolder("qx_bench_capture_ffmpeg");
    const std::string cmd = "ffmpeg -nostdin -loglevel error -y -i \"" + movie + "\" " + filter + "-frames:v 300 \"" +
                            (dir / "out%03d.").string() + extension + "\"";
    state.ResumeTiming();
    if (std::system(cmd.c_str()) != 0) state.SkipWithError("ffmpeg failed");
  }
  state.SetItemsProcessed(state.iterations() * kFrames);
}

void CaptureBmp100(benchmark::State& state) {
  RunCapture(state, false, 100);
}
void FfmpegBmp(benchmark::State& state) {
  RunFfmpeg(state, "", "bmp");
}
void CaptureJpeg50(benchmark::State& state) {
  RunCapture(state, true, 50);
}
void FfmpegJpegHalf(benchmark::State& state) {
  // Half the width, with -2 letting ffmpeg keep the proportions and round the height to an even
  // number: 960 x 540 here, the counterpart of scale 50.
  RunFfmpeg(state, "-vf scale=iw/2:-2 ", "jpg");
}

BENCHMARK(CaptureBmp100)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(FfmpegBmp)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(CaptureJpeg50)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(FfmpegJpegHalf)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace
