// The sound-only export of the QXV export's 60 s cut (two 40 s items of
// 1920x1080 30 fps H.264 + AAC, marks at 10 s and 70 s) as WAV, M4A and WMA
// in one pass. One iteration a process, so that run_sound_export_bench.sh
// times whole runs with hyperfine beside ffmpeg's extraction of the same
// ranges into the same formats. The script makes the items in QX_BENCH_DIR.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "bench/cutter/export/bench_items.h"
#include "cutter/export/audio_export.h"
#include "cutter/export/audio_output.h"
#include "cutter/export/qxv_export.h"

namespace qx::cutter {
namespace {

std::string Folder() {
  const char* dir = std::getenv("QX_BENCH_DIR");
  return dir && *dir ? dir : "/tmp/qx_cutter_sound_bench";
}

// state.range(0): the output kind (WMA, WAV, M4A).
void BM_SoundExport(benchmark::State& state) {
  const std::string a = Folder() + "/a.mp4", b = Folder() + "/b.mp4";
  if (!std::filesystem::exists(a) || !std::filesystem::exists(b)) {
    state.SkipWithError("the items are missing: run run_sound_export_bench.sh");
    return;
  }
  const int kind = static_cast<int>(state.range(0));
  CutterSettings settings;
  settings.LoadDefaultSettings();
  // As the anchors: 44.1 kHz stereo 16-bit WAV, AAC at 192 kb/s, WMA at
  // 160 kb/s in one pass.
  settings.config.wavRate = 44100;
  settings.config.wavChannels = 2;
  settings.config.wavBits = 16;
  settings.config.wavNormalize = 0;
  settings.config.wmaTwoPass = 0;
  settings.config.wmaNormalize = 0;
  settings.config2.m4aBitRate = 192000;
  settings.config2.m4aNormalize = 0;
  for (auto _ : state) {
    bench::EndWatch host;
    ExportJob job(&host);
    auto in = std::make_shared<ExportInputs>();
    in->list.AddItem(bench::HdItem(a, kKindDirectShow, 40));
    in->list.AddItem(bench::HdItem(b, kKindDirectShow, 40));
    in->settings = &settings;
    StartAudioExport(job, in, Folder() + "/sound." + AudioOutputExtension(kind), kind, 10, 70);
    WaitExportThreads(job);
    state.counters["failed"] = host.failed ? 1 : 0;
  }
}
BENCHMARK(BM_SoundExport)
    ->Arg(kAudioOutputWav)
    ->Arg(kAudioOutputM4a)
    ->Arg(kAudioOutputWma)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
}  // namespace qx::cutter
