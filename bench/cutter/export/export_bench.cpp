// The QXV export of a 60 s cut of 1920x1080 30 fps H.264 + AAC: two 40 s
// items, marks at 10 s and 70 s, default settings, on 1, 4 and 8 segments,
// from items with the encoder's default key frame spacing (250 frames) and,
// BM_QxvExportShortGop, with a key frame every second as cameras make them
// (a segment decodes from the key frame before its start: with long gaps
// that is seconds of pictures more per segment);
// the WMV (one pass at 2000 kbps), AVI (MJPEG and PCM) and MP4 (default
// settings) exports of the same cut, WMV and AVI on 1 and 4 segments.
// Each run is timed from StartEncodeCut to the job's end. Counters: fps =
// output frames per second, cpu_s = processor time of the whole process
// over the run, peak_mib = the largest private memory seen (sampled every
// 50 ms), complete = 0 when the job stopped early. run_bench.sh times
// ffmpeg's exports of the same ranges in the same run. With QX_BENCH_KEEP
// set the last output stays in QX_BENCH_DIR as out.<extension>.
#include <benchmark/benchmark.h>

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "bench/cutter/export/bench_items.h"
#include "cutter/export/qxv_export.h"
#include "platform/system.h"
#include "platform/time.h"

namespace qx::cutter {
namespace {

constexpr double kItemSeconds = 40, kStart = 10, kEnd = 70;
constexpr int kFps = 30;

std::string Folder() {
  const char* dir = std::getenv("QX_BENCH_DIR");
  return dir && *dir ? dir : "/tmp/qx_cutter_export_bench";
}

// The item at path, made by ffmpeg when missing (keyint > 0: a key frame
// every keyint frames); empty when it cannot be made.
std::string Item(const std::string& name, int frequency, int keyint = 0) {
  const std::string path = Folder() + "/" + name;
  if (std::filesystem::exists(path)) return path;
  std::filesystem::create_directories(Folder());
  const std::string cmd =
      "ffmpeg -nostdin -y -v error -f lavfi -i testsrc2=size=1920x1080:rate=30:duration=40 -f lavfi -i "
      "sine=frequency=" +
      std::to_string(frequency) + ":sample_rate=48000:duration=40 -c:v libx264 -preset veryfast " +
      (keyint > 0 ? "-g " + std::to_string(keyint) + " " : std::string()) +
      "-pix_fmt yuv420p -c:a aac -ac 2 -shortest '" + path + ".part.mp4' && mv '" + path + ".part.mp4' '" + path + "'";
  return std::system(cmd.c_str()) == 0 ? path : std::string();
}

CutItemInfo Info(const std::string& path) {
  return bench::HdItem(path, kKindDirectShow, kItemSeconds);
}

using bench::EndWatch;

double CpuSeconds() {
  rusage u{};
  ::getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// One export of the cut per iteration: type, segments and the settings.
// Resident pages not shared with a file, from /proc/self/statm: the peak
// memory figure, read cheaply. The private bytes of smaps_rollup walk every
// page table, and 20 reads a second of them took a tenth of the CPU of the
// export they watched.
uint64_t ResidentUnsharedBytes() {
  FILE* f = std::fopen("/proc/self/statm", "r");
  if (!f) return 0;
  unsigned long long size = 0, resident = 0, shared = 0;
  const int n = std::fscanf(f, "%llu %llu %llu", &size, &resident, &shared);
  std::fclose(f);
  if (n != 3 || shared > resident) return 0;
  return (resident - shared) * static_cast<uint64_t>(sysconf(_SC_PAGESIZE));
}

void RunExport(benchmark::State& state, int type, const CutterSettings& settings, const char* extension,
               int keyint = 0) {
  const std::string prefix = keyint > 0 ? "g" + std::to_string(keyint) + "_" : std::string();
  const std::string a = Item(prefix + "a.mp4", 440, keyint), b = Item(prefix + "b.mp4", 660, keyint);
  if (a.empty() || b.empty()) {
    state.SkipWithError("ffmpeg could not make the items");
    return;
  }
  const std::string out = Folder() + "/out." + extension;
  double cpu = 0, peak = 0, seconds = 0, complete = 0;
  for (auto _ : state) {
    EndWatch host;
    ExportJob job(&host);
    auto in = std::make_shared<ExportInputs>();
    in->list.AddItem(Info(a));
    in->list.AddItem(Info(b));
    in->settings = &settings;
    in->tempFolder = Folder() + "/";
    const double cpu0 = CpuSeconds();
    const auto t0 = std::chrono::steady_clock::now();
    if (StartEncodeCut(job, in, out, type, kStart, kEnd) != 1) {
      state.SkipWithError("the export did not start");
      return;
    }
    uint64_t most = 0;
    while (!host.ended.load()) {
      most = std::max(most, ResidentUnsharedBytes());
      qx::SleepMs(50);
    }
    const auto t1 = std::chrono::steady_clock::now();
    WaitExportThreads(job);
    // 0 when the job stopped early (the memory guard, a failure).
    complete = job.abort.load() || host.failed.load() ? 0 : 1;
    seconds = std::chrono::duration<double>(t1 - t0).count();
    state.SetIterationTime(seconds);
    cpu = CpuSeconds() - cpu0;
    peak = static_cast<double>(most) / (1024.0 * 1024.0);
    if (!std::getenv("QX_BENCH_KEEP")) std::filesystem::remove(out);
  }
  const double frames = (kEnd - kStart) * kFps;
  state.counters["fps"] = seconds > 0 ? frames / seconds : 0;
  state.counters["cpu_s"] = cpu;
  state.counters["peak_mib"] = peak;
  state.counters["complete"] = complete;
}

void QxvExport(benchmark::State& state, int keyint) {
  const int n = static_cast<int>(state.range(0));
  CutterSettings settings;
  settings.LoadDefaultSettings();
  settings.config2.qxvSplitOn = n > 1;
  settings.config2.qxvSplitCount = static_cast<uint8_t>(n > 1 ? n : 2);
  RunExport(state, kExportQxv, settings, "qxv", keyint);
}
void BM_QxvExport(benchmark::State& state) {
  QxvExport(state, 0);
}
void BM_QxvExportShortGop(benchmark::State& state) {
  QxvExport(state, kFps);
}
BENCHMARK(BM_QxvExport)->Arg(1)->Arg(4)->Arg(8)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
BENCHMARK(BM_QxvExportShortGop)->Arg(1)->Arg(8)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

// Arguments: the export type (1 WMV, 2 AVI, 3 MP4) and the segments;
// repetitions as run_bench.sh asks.
void BM_FormatExport(benchmark::State& state) {
  const int type = static_cast<int>(state.range(0)), n = static_cast<int>(state.range(1));
  CutterSettings settings;
  settings.LoadDefaultSettings();
  settings.config.wmvMethod = 1;  // one pass at the bit rate (2000 kbps)
  settings.config2.wmvSplitOn = settings.config2.aviSplitOn = n > 1;
  settings.config2.wmvSplitCount = settings.config2.aviSplitCount = static_cast<uint8_t>(n > 1 ? n : 2);
  RunExport(state, type, settings, type == kExportWmv ? "wmv" : type == kExportAvi ? "avi" : "mp4");
}
BENCHMARK(BM_FormatExport)
    ->Args({kExportWmv, 1})
    ->Args({kExportWmv, 4})
    ->Args({kExportAvi, 1})
    ->Args({kExportAvi, 4})
    ->Args({kExportMp4, 1})
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kSecond);

}  // namespace
}  // namespace qx::cutter
