// Decoding throughput of the two movie readers against FFmpeg's own: a 60 s
// 1920 x 1080 H.264 file decoded into RGB32 GrabbedFrame records (frames per
// second), beside "ffmpeg -i f.mp4 -pix_fmt bgra -f null -" on the same file.
//
// The file is made once with ffmpeg (libx264) and kept in the temporary
// folder; set QX_AV_BENCH_FILE to use another one.
//
// Each reader runs twice: with the C library's default allocator settings,
// and (argument 1) with freed memory kept in the process (a 512 MB trim
// threshold, blocks up to 32 MB from the heap). Frame records are 8 MB
// blocks; the frame allocator recycles a few freed ones, and beyond those the
// C library by default gives such memory back to the system, so that a new
// record faults its pages in again. The second runs show what a host that
// keeps its memory gets; they come last because the setting stays.
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "engine/media/av/dshow_reader.h"
#include "engine/media/av/mf_reader.h"
#include "engine/queue/grabbed_frame.h"
#include "platform/time.h"

namespace {

const std::string& BenchFile() {
  static const std::string path = [] {
    if (const char* p = std::getenv("QX_AV_BENCH_FILE")) return std::string(p);
    const auto dir = std::filesystem::temp_directory_path() / "qx-av-bench";
    std::filesystem::create_directories(dir);
    const std::string file = (dir / "h264-1080p-60s.mp4").string();
    if (!std::filesystem::exists(file)) {
      const std::string tmp = file + ".part.mp4";
      const std::string cmd =
          "ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=s=1920x1080:r=30:d=60 -c:v libx264 -preset veryfast "
          "-pix_fmt yuv420p -g 60 '" +
          tmp + "' && mv '" + tmp + "' '" + file + "'";
      if (std::system(cmd.c_str()) != 0) return std::string();
    }
    return file;
  }();
  return path;
}

constexpr int kFrames = 1800;

void KeepFreedMemory(benchmark::State& state) {
  if (state.range(0) == 0) return;
  mallopt(M_MMAP_THRESHOLD, 32 << 20);
  mallopt(M_TRIM_THRESHOLD, 512 << 20);
}

void Report(benchmark::State& state, int frames, double seconds) {
  state.SetIterationTime(seconds);
  state.counters["frames"] = frames;
  state.counters["fps"] = frames / seconds;
}

// Takes and frees frames until the reader says it is done; returns the count.
template <typename Done>
int Drain(CQue& queue, Done done) {
  int frames = 0;
  for (;;) {
    if (auto* f = static_cast<GrabbedFrame*>(queue.Pop(100))) {
      FreeGrabbedFrame(f);
      ++frames;
    } else if (done()) {
      return frames;
    }
  }
}

void BM_FfmpegDecodeToBgra(benchmark::State& state) {
  if (BenchFile().empty()) return state.SkipWithError("no benchmark file");
  for (auto _ : state) {
    const double t0 = qx::MonotonicSeconds();
    const std::string cmd = "ffmpeg -nostdin -v error -i '" + BenchFile() + "' -pix_fmt bgra -f null -";
    if (std::system(cmd.c_str()) != 0) return state.SkipWithError("ffmpeg failed");
    Report(state, kFrames, qx::MonotonicSeconds() - t0);
  }
}

void BM_MfReaderToRgb32(benchmark::State& state) {
  if (BenchFile().empty()) return state.SkipWithError("no benchmark file");
  KeepFreedMemory(state);
  for (auto _ : state) {
    CMfReader reader;
    CQue queue;
    const double t0 = qx::MonotonicSeconds();
    if (reader.Open(-1, -1, BenchFile().c_str(), &queue, nullptr, 0, 0, 0) != 1) return state.SkipWithError("open");
    reader.Playback().StartPlayback(&queue, nullptr, -1, -1, -1, 1.0);
    const int frames = Drain(queue, [&] { return reader.Playback().IsPlaybackDone() != 0; });
    reader.Playback().StopPlayback();
    Report(state, frames, qx::MonotonicSeconds() - t0);
  }
}

void BM_DShowReaderToRgb32(benchmark::State& state) {
  if (BenchFile().empty()) return state.SkipWithError("no benchmark file");
  KeepFreedMemory(state);
  for (auto _ : state) {
    CDShowReader reader;
    CQue queue;
    const double t0 = qx::MonotonicSeconds();
    if (reader.Open(-1, -1, BenchFile().c_str(), &queue, nullptr, 0, 0) != 1) return state.SkipWithError("open");
    reader.ClearSyncSource();
    reader.Start(&queue, nullptr, -1, -1, -1, 1);
    const int frames = Drain(queue, [&] { return reader.IsAtEnd() != 0; });
    reader.Stop();
    Report(state, frames, qx::MonotonicSeconds() - t0);
  }
}

}  // namespace

BENCHMARK(BM_FfmpegDecodeToBgra)->UseManualTime()->Iterations(2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MfReaderToRgb32)->Arg(0)->UseManualTime()->Iterations(2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DShowReaderToRgb32)->Arg(0)->UseManualTime()->Iterations(2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MfReaderToRgb32)->Arg(1)->UseManualTime()->Iterations(2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DShowReaderToRgb32)->Arg(1)->UseManualTime()->Iterations(2)->Unit(benchmark::kMillisecond);
