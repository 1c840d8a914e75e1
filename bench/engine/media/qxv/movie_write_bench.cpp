// Writing 1920 x 1080 test video with PCM sound through CreateQxv /
// WriteVideoFrame / WriteAudio for every coding, on the caller's thread and
// with all encoder workers; beside it FFmpeg's mjpeg encoder with the avi
// muxer on the same frames. Counters: frames per second, MB/s written and
// bytes per frame. QX_BENCH_FRAMES sets the frame count (default 300).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <sys/stat.h>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench/engine/media/qxv/bench_movies.h"
#include "engine/media/qxv/movie_file.h"
#include "platform/time.h"

namespace {

using namespace qxvbench;

void BM_QxvWrite(benchmark::State& state) {
  const int codec = int(state.range(0));
  const int sync = int(state.range(1));
  const int frames = FrameCount();
  const auto& pictures = Frames();
  std::vector<uint8_t> pcm(kPcmPerFrame, 0);
  for (size_t i = 0; i < pcm.size(); ++i) pcm[i] = uint8_t(i * 37);
  std::string path = OutPath("qxv-bench-");
  state.SetLabel(std::string(kCodingNames[codec]) + (sync ? " sync" : " workers"));
  for (auto _ : state) {
    CMovieFile movie;
    double t0 = qx::MonotonicSeconds();
    if (!movie.Writer().CreateQxv(path.c_str(), kW, kH, codec, 85, 44100, 2, 16, 0, 0, sync, kFps)) {
      state.SkipWithError("CreateQxv failed");
      return;
    }
    for (int i = 0; i < frames; ++i) {
      movie.Writer().WriteVideoFrame(pictures[size_t(i) % kDistinct].data(), i % 30 == 0);
      movie.Writer().WriteAudio(pcm.data(), int32_t(pcm.size()));
    }
    movie.Close();
    double seconds = qx::MonotonicSeconds() - t0;
    movie.Writer().FreeEncoder(sync);
    state.SetIterationTime(seconds);
    Report(state, frames, seconds, FileSize(path));
  }
  unlink(path.c_str());
}
BENCHMARK(BM_QxvWrite)
    ->ArgsProduct({{0, 1, 2, 3, 4, 5, 6, 7, 8}, {1, 0}})
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

#ifdef QX_BENCH_FFMPEG
// FFmpeg's mjpeg encoder and avi muxer on the same pictures.
void BM_FfmpegMjpegAvi(benchmark::State& state) {
  const int frames = FrameCount();
  std::string path = OutPath("mjpeg-bench-") + ".avi";
  state.SetLabel("mjpeg q2 in AVI, threads auto");
  for (auto _ : state) {
    double t0 = qx::MonotonicSeconds();
    std::string error = WriteMjpegAvi(path, frames);
    if (!error.empty()) {
      state.SkipWithError(error.c_str());
      return;
    }
    double seconds = qx::MonotonicSeconds() - t0;
    state.SetIterationTime(seconds);
    Report(state, frames, seconds, FileSize(path));
  }
  unlink(path.c_str());
}
BENCHMARK(BM_FfmpegMjpegAvi)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
#endif

}  // namespace
