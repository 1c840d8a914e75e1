// Sequential decoding of 1920 x 1080 QXV1, QXV2, QXV3, QXV6 and QXV7 movies
// through the library reader (CLibMovieReader::DecodeCurrentFrame through a
// local item, 32-bit top-down output), beside the movie engine's GetFrame
// on the same files in the same output, and ffmpeg's own decoding of the
// same pictures coded as mjpeg (ffmpeg has no QXV decoder):
// "ffmpeg -i f -f null -", timed by its -benchmark real time.
// QX_BENCH_READ_FRAMES sets the frame count (default 90).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "bench/engine/media/qxv/bench_movies.h"
#include "engine/media/qxv/movie_file.h"
#include "engine/queue/que.h"
#include "platform/time.h"
#include "player/sources/library/lib_item.h"
#include "player/sources/playback/lib_movie_reader.h"
#include "player/sources/playback/presenter_frame.h"

namespace {

using namespace qxvbench;

int ReadFrames() {
  return ReadFrameCount(90);
}

// The movie of a coding, written once per run (encoder workers, a key frame
// every 30 frames) and removed at exit; -1 is the mjpeg AVI.
struct Movies : BenchFiles {
  const std::string& Get(int codec) {
    auto it = paths.find(codec);
    if (it != paths.end()) return it->second;
    return paths[codec] = WriteQxvBenchMovie("player-read-" + std::to_string(codec) + "-", codec, ReadFrames(), 30);
  }
  // The same pictures as mjpeg at quantiser 2 in AVI, made by ffmpeg.
  const std::string& Mjpeg() {
    auto it = paths.find(-1);
    if (it != paths.end()) return it->second;
    std::string path = OutPath("player-mjpeg-") + ".avi";
    const std::string command = "ffmpeg -v error -y -f rawvideo -pix_fmt bgra -s " + std::to_string(kW) + "x" +
                                std::to_string(kH) + " -r " + std::to_string(kFps) +
                                " -i - -vf vflip -c:v mjpeg -q:v 2 '" + path + "'";
    if (FILE* p = popen(command.c_str(), "w")) {
      for (int i = 0; i < ReadFrames(); ++i) {
        const auto& pic = Frames()[size_t(i) % kDistinct];
        fwrite(pic.data(), 1, pic.size(), p);
      }
      pclose(p);
    }
    return paths[-1] = path;
  }
};
Movies g_movies;

const int kCodings[] = {0, 2, 3, 6, 7};

void BM_LibReaderDecode(benchmark::State& state) {
  const int codec = int(state.range(0));
  const std::string& path = g_movies.Get(codec);
  state.SetLabel(kCodingNames[codec]);
  qx::player::CLibItem item;
  item.SetPath(path);
  for (auto _ : state) {
    CQue free;
    qx::player::CLibMovieReader reader;
    reader.frameQueue = &free;
    if (reader.Open(&item) != 0) {
      state.SkipWithError("Open failed");
      break;
    }
    std::vector<uint8_t> out(size_t(kW) * kH * 4);
    const int frames = reader.frameCount;
    double t0 = qx::MonotonicSeconds();
    for (int i = 0; i < frames; ++i) {
      reader.nextFrame = i;
      reader.DecodeCurrentFrame(out.data(), 1);
    }
    double seconds = qx::MonotonicSeconds() - t0;
    state.SetIterationTime(seconds);
    Report(state, frames, seconds, FileSize(path));
    reader.Close();
  }
}

void BM_EngineGetFrame(benchmark::State& state) {
  const int codec = int(state.range(0));
  const std::string& path = g_movies.Get(codec);
  state.SetLabel(kCodingNames[codec]);
  std::vector<uint8_t> out(size_t(kW) * kH * 4);
  for (auto _ : state) {
    CMovieFile m;
    if (m.OpenRead(path.c_str(), 3) != 0) {
      state.SkipWithError("OpenRead failed");
      break;
    }
    const int frames = m.GetChunkCount(m.VideoStream());
    double t0 = qx::MonotonicSeconds();
    for (int i = 0; i < frames; ++i) {
      m.SetVideoIndex(i);
      m.GetFrame(out.data());
    }
    double seconds = qx::MonotonicSeconds() - t0;
    state.SetIterationTime(seconds);
    Report(state, frames, seconds, FileSize(path));
  }
}

void BM_FfmpegMjpegNull(benchmark::State& state) {
  const std::string& path = g_movies.Mjpeg();
  state.SetLabel("ffmpeg -i mjpeg.avi -f null -");
  for (auto _ : state) {
    std::string out;
    const std::string command = "ffmpeg -nostdin -benchmark -i '" + path + "' -an -f null - 2>&1";
    if (FILE* p = popen(command.c_str(), "r")) {
      char line[512];
      while (fgets(line, sizeof line, p)) out += line;
      pclose(p);
    }
    const size_t at = out.find("rtime=");
    if (at == std::string::npos) {
      state.SkipWithError("ffmpeg gave no benchmark line");
      break;
    }
    const double seconds = std::atof(out.c_str() + at + 6);
    state.SetIterationTime(seconds);
    Report(state, ReadFrames(), seconds, FileSize(path));
  }
}

}  // namespace

BENCHMARK(BM_LibReaderDecode)
    ->Apply([](benchmark::internal::Benchmark* b) {
      for (int c : kCodings) b->Arg(c);
    })
    ->Iterations(2)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EngineGetFrame)
    ->Apply([](benchmark::internal::Benchmark* b) {
      for (int c : kCodings) b->Arg(c);
    })
    ->Iterations(2)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FfmpegMjpegNull)->Iterations(2)->UseManualTime()->Unit(benchmark::kMillisecond);
