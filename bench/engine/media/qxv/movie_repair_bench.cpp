// Repairing an interrupted 1920 x 1080 recording with PCM sound: the movie
// of the test pictures is cut inside a frame chunk two thirds in (its
// indexes and final headers never written, as a killed recording leaves
// it), and MovieFileRepair scans it and copies every whole chunk into a new
// movie. One coding of each kind: raw block (QXV1), DCT (QXV2), raw RGB
// (QXV0). Counters: frames per second, MB/s of the repaired file and bytes
// per frame. QX_BENCH_READ_FRAMES sets the frame count (default 300).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdint>
#include <string>

#include "bench/engine/media/qxv/bench_movies.h"
#include "engine/media/qxv/movie_file.h"
#include "engine/media/qxv/movie_repair.h"
#include "platform/time.h"

namespace {

using namespace qxvbench;

// The cut copies by coding, made once a run.
BenchFiles g_cut;

const std::string& CutMovie(int codec) {
  std::string& path = g_cut.paths[codec];
  if (!path.empty()) return path;
  const std::string whole = WriteQxvBenchMovie("qxv-repair-whole-", codec, ReadFrameCount(300), 30);
  path = OutPath(("qxv-repair-cut-" + std::to_string(codec) + "-").c_str());
  const int64_t cut = FileSize(whole) * 2 / 3;
  if (link(whole.c_str(), path.c_str()) != 0 || truncate(path.c_str(), cut) != 0) path.clear();
  unlink(whole.c_str());
  return path;
}

void BM_QxvRepair(benchmark::State& state) {
  const int codec = int(state.range(0));
  const std::string& source = CutMovie(codec);
  if (source.empty()) {
    state.SkipWithError("the cut movie could not be made");
    return;
  }
  const std::string out = OutPath("qxv-repaired-");
  state.SetLabel(kCodingNames[codec]);
  for (auto _ : state) {
    unlink(out.c_str());
    CMovieFile engine;
    double t0 = qx::MonotonicSeconds();
    if (MovieFileRepair(engine).Repair(source.c_str(), out.c_str(), nullptr, nullptr) != 1) {
      state.SkipWithError("Repair failed");
      break;
    }
    double seconds = qx::MonotonicSeconds() - t0;
    state.SetIterationTime(seconds);
    CMovieFile check;
    const int frames = check.OpenRead(out.c_str(), 0) == 0 ? check.GetChunkCount(check.VideoStream()) : 0;
    Report(state, frames, seconds, FileSize(out));
  }
  unlink(out.c_str());
}
BENCHMARK(BM_QxvRepair)->Arg(0)->Arg(2)->Arg(1)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
