// The QXV export on one segment of two 20 s items of 1920x1080 30 fps H.264 +
// AAC joined by a 2 s cross dissolve (arg 1), and the same cut without the
// transition (arg 0). Each run is timed from StartEncodeCut to the job's
// end; counter fps = output frames per second. run_transition_bench.sh times
// ffmpeg's xfade and acrossfade of the same two files in the same run.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "bench/cutter/export/bench_items.h"
#include "cutter/export/qxv_export.h"
#include "platform/time.h"

namespace qx::cutter {
namespace {

constexpr double kItemSeconds = 20, kPeriod = 2;

std::string Folder() {
  const char* dir = std::getenv("QX_BENCH_DIR");
  return dir && *dir ? dir : "/tmp/qx_cutter_transition_bench";
}

// The item at path, made by ffmpeg when missing; empty when it cannot be made.
std::string Item(const std::string& name, const std::string& filter, int frequency) {
  const std::string path = Folder() + "/" + name;
  if (std::filesystem::exists(path)) return path;
  std::filesystem::create_directories(Folder());
  const std::string cmd =
      "ffmpeg -nostdin -y -v error -f lavfi -i testsrc2=size=1920x1080:rate=30:duration=20 -f lavfi -i "
      "sine=frequency=" +
      std::to_string(frequency) + ":sample_rate=48000:duration=20 -vf " + filter +
      " -c:v libx264 -preset veryfast -pix_fmt yuv420p -c:a aac -ac 2 -shortest '" + path + ".part.mp4' && mv '" +
      path + ".part.mp4' '" + path + "'";
  return std::system(cmd.c_str()) == 0 ? path : std::string();
}

void BM_TransitionExport(benchmark::State& state) {
  const bool transition = state.range(0) != 0;
  const std::string a = Item("a.mp4", "null", 440), b = Item("b.mp4", "negate", 660);
  if (a.empty() || b.empty()) {
    state.SkipWithError("ffmpeg could not make the items");
    return;
  }
  CutterSettings settings;
  settings.LoadDefaultSettings();
  settings.config2.qxvSplitOn = 0;
  const std::string out = Folder() + "/out.qxv";
  double seconds = 0, frames = 0;
  for (auto _ : state) {
    bench::EndWatch host;
    ExportJob job(&host);
    auto in = std::make_shared<ExportInputs>();
    in->list.AddItem(bench::HdItem(a, kKindDirectShow, kItemSeconds));
    in->list.AddItem(bench::HdItem(b, kKindDirectShow, kItemSeconds));
    if (transition && !in->list.InsertTransition({0, "", 0, kPeriod})) {
      state.SkipWithError("the list refused the transition");
      return;
    }
    in->settings = &settings;
    in->tempFolder = Folder() + "/";
    frames = in->list.Length() * 30;
    const auto t0 = std::chrono::steady_clock::now();
    if (StartEncodeCut(job, in, out, kExportQxv, -1, -1) != 1) {
      state.SkipWithError("the export did not start");
      return;
    }
    while (!host.ended.load()) qx::SleepMs(20);
    const auto t1 = std::chrono::steady_clock::now();
    WaitExportThreads(job);
    seconds = std::chrono::duration<double>(t1 - t0).count();
    state.SetIterationTime(seconds);
    if (!std::getenv("QX_BENCH_KEEP")) std::filesystem::remove(out);
  }
  state.counters["fps"] = seconds > 0 ? frames / seconds : 0;
}
BENCHMARK(BM_TransitionExport)->Arg(1)->Arg(0)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

}  // namespace
}  // namespace qx::cutter
