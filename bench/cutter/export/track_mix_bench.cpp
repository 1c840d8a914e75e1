// The audio track mixer against sox: four 60 s tracks (two of 48 kHz, two of
// 44.1 kHz, stereo 16-bit WAV) at 0 s and volume 100, mixed to 44.1 kHz
// stereo 16-bit by CAudioTrackMixer into a consumer that takes the blocks as
// fast as they come and writes them to mix.raw. One iteration a process, so
// that run_track_mix_bench.sh times the whole run with hyperfine beside
// `sox -m` of the same files. The tracks are made by that script in
// QX_BENCH_DIR (track1.wav .. track4.wav).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "cutter/export/audio_track_mixer.h"
#include "engine/queue/que.h"

namespace qx::cutter {
namespace {

std::string Folder() {
  const char* dir = std::getenv("QX_BENCH_DIR");
  return dir && *dir ? dir : "/tmp/qx_cutter_track_bench";
}

void BM_TrackMix(benchmark::State& state) {
  for (auto _ : state) {
    CAudioTrackMixer m;
    for (int i = 1; i <= 4; ++i) m.AddTrack(Folder() + "/track" + std::to_string(i) + ".wav", -1);
    if (m.TotalLength() < 59) {
      state.SkipWithError("the tracks are missing: run run_track_mix_bench.sh");
      return;
    }
    CRingBuffer ring;
    ring.Allocate(1 << 20);
    ring.Reset();
    m.SetOutputRing(&ring);
    std::FILE* out = std::fopen((Folder() + "/mix.raw").c_str(), "wb");
    std::vector<uint8_t> buf(1 << 16);
    int64_t bytes = 0;
    m.Start(44100, 2, 16);
    for (;;) {
      const double position = m.Position();
      const int32_t n = ring.ReadAvailable(buf.data(), static_cast<int32_t>(buf.size()), 5);
      if (n > 0) {
        if (out) std::fwrite(buf.data(), 1, static_cast<size_t>(n), out);
        bytes += n;
        continue;
      }
      if (position >= m.TotalLength() - kMixTailSeconds && ring.GetUsed() == 0) break;
    }
    m.Stop();
    if (out) std::fclose(out);
    state.counters["seconds_mixed"] = static_cast<double>(bytes) / (44100.0 * 4);
  }
}
BENCHMARK(BM_TrackMix)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace qx::cutter
