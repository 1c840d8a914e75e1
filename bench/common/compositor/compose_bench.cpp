// Layer composition on one core: a 1920x1080 canvas from a 1280x720 frame
// stream scaled to the whole canvas and a 50 % translucent 640x360 picture
// in its middle, beside FFmpeg's scale and overlay graph on the same raw
// frames in the same run (-threads 1 -filter_threads 1). FFmpeg's time is
// its run with the graph less its run with the null filter over the same
// frames, per frame, in processor time (the composition's CPU column is
// its processor time too); counter fps = frames per second of processor time.
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "common/compositor/layers.h"
#include "common/picture_io/picture_io.h"
#include "common/streammem/stream_memory.h"
#include "platform/ipc.h"
#include "platform/time.h"

namespace {

constexpr int kFrames = 24;

std::string Temp(const std::string& name) {
  return "/tmp/qx_vcam_bench_" + std::to_string(::getpid()) + "_" + name;
}

// The stream's frames (1280x720 BGRA) and the picture (640x360), made once.
bool MakeInputs() {
  static int made = -1;
  if (made >= 0) return made == 1;
  const std::string stream = "ffmpeg -v error -nostdin -f lavfi -i testsrc2=size=1280x720:rate=25 -frames:v " +
                             std::to_string(kFrames) + " -pix_fmt bgra -f rawvideo -y '" + Temp("stream.raw") + "'";
  const std::string picture =
      "ffmpeg -v error -nostdin -f lavfi -i mandelbrot=size=640x360 -frames:v 1 -y '" + Temp("picture.png") + "'";
  made = std::system(stream.c_str()) == 0 && std::system(picture.c_str()) == 0 ? 1 : 0;
  std::atexit([] {
    std::remove(Temp("stream.raw").c_str());
    std::remove(Temp("picture.png").c_str());
  });
  return made == 1;
}

void BM_Compose_StreamAndTranslucentPicture(benchmark::State& state) {
  if (!MakeInputs()) {
    state.SkipWithError("ffmpeg missing");
    return;
  }
  qx::SetIpcNamePrefix("qxbench" + std::to_string(::getpid()) + "-");
  std::vector<uint8_t> frame(1280 * 720 * 4);
  std::ifstream(Temp("stream.raw"), std::ios::binary)
      .read(reinterpret_cast<char*>(frame.data()), static_cast<std::streamsize>(frame.size()));
  qx::StreamMemoryServer server({}, "bench");
  if (server.Create(1280, 720, 25, 0) < 0) {
    state.SkipWithError("no stream memory");
    return;
  }
  qx::VideoMixerSource layers[2] = {};
  layers[0].kind = qx::kMixerSourceStream;
  layers[0].sizeMode = 0;  // fit: 1920x1080
  qx::SetMixerSourceName(&layers[0], "bench");
  layers[1].sizeMode = 3;  // its own size, in the middle
  layers[1].translucencyOn = 1;
  layers[1].translucency = 50;
  qx::SetMixerSourceName(&layers[1], Temp("picture.png"));
  qx::vcam::LayerCompositor c;
  c.SetCanvas(1920, 1080);
  c.InitLayers(layers, 2, 0);
  for (int i = 0; i < 50 && server.PublishVideo(frame.data()) < 1; ++i) qx::SleepMs(10);
  for (auto _ : state) {
    c.ComposeLayers();
    benchmark::DoNotOptimize(c.Canvas());
  }
  c.DestroyLayers();
  server.Close();
  state.counters["fps"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

// Processor time of the finished child processes (user and system): on a
// shared machine the processor time compares where the wall time does not.
double ChildrenCpuSeconds() {
  rusage u{};
  getrusage(RUSAGE_CHILDREN, &u);
  return u.ru_utime.tv_sec + u.ru_stime.tv_sec + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

double FfmpegSeconds(const std::string& graph, const std::string& map = "") {
  const std::string cmd =
      "ffmpeg -v error -nostdin -threads 1 -filter_threads 1 -f rawvideo -pix_fmt bgra -s 1280x720 -i '" +
      Temp("stream.raw") + "' -loop 1 -i '" + Temp("picture.png") + "' -filter_complex '" + graph + "'" +
      (map.empty() ? "" : " -map '" + map + "'") + " -frames:v " + std::to_string(kFrames) + " -f null -";
  const double t0 = ChildrenCpuSeconds();
  const int rc = std::system(cmd.c_str());
  const double t1 = ChildrenCpuSeconds();
  return rc == 0 ? t1 - t0 : -1;
}

void BM_FFmpeg_ScaleOverlay(benchmark::State& state) {
  if (!MakeInputs()) {
    state.SkipWithError("ffmpeg missing");
    return;
  }
  for (auto _ : state) {
    const double with = FfmpegSeconds(
        "[0:v]scale=1920:1080[b];[1:v]format=bgra,colorchannelmixer=aa=0.5[o];"
        "[b][o]overlay=(W-w)/2:(H-h)/2:format=auto");
    const double without = FfmpegSeconds("[0:v]null[v];[1:v]nullsink", "[v]");
    if (with < 0 || without < 0) {
      state.SkipWithError("ffmpeg failed");
      return;
    }
    state.SetIterationTime(std::max(with - without, 1e-6) / kFrames);
  }
  state.counters["fps"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

}  // namespace

BENCHMARK(BM_Compose_StreamAndTranslucentPicture)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FFmpeg_ScaleOverlay)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
