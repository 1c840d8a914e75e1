// The lossless cut of 60 s of 1920x1080 at 30 fps: two 40 s items, marks at
// 10 s and 70 s (both on key frames, one every 30 frames), for each
// container the cutter copies: QXV (made by QXVConv32 from ffmpeg's H.264,
// PCM sound), AVI (mpeg4, pcm_s16le) and WMV (wmv2, wmav2). Each run is timed
// from StartLosslessCut to the job's end. Beside it, the same cut starting
// between key frames (10.5 s: QXV and WMV encode the head anew, AVI writes
// lead-in frames). Counters: mib_s = output MiB per second, out_mib = the
// output's size. run_lossless_bench.sh times ffmpeg's stream copies of the
// same two ranges in the same run. The items are made in QX_BENCH_DIR when
// missing (one file per container, listed twice).
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "bench/cutter/export/bench_items.h"
#include "cutter/export/lossless_export.h"
#include "cutter/export/qxv_export.h"

namespace qx::cutter {
namespace {

constexpr double kItemSeconds = 40, kEnd = 70;

std::string Folder() {
  const char* dir = std::getenv("QX_BENCH_DIR");
  return dir && *dir ? dir : "/tmp/qx_cutter_export_bench";
}

bool Run(const std::string& cmd) {
  return std::system(cmd.c_str()) == 0;
}

// QXVConv32 of this build tree (beside the bench program's folder).
std::string Converter() {
  if (const char* c = std::getenv("QX_CONVERTER")) return c;
  char self[4096] = {};
  const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
  if (n <= 0) return "QXVConv32";
  return std::filesystem::path(self).parent_path().parent_path().parent_path() / "converter" / "QXVConv32";
}

// The item of a container, made when missing; empty when it cannot be made.
std::string Item(int kind) {
  const std::string dir = Folder();
  std::filesystem::create_directories(dir);
  const std::string name = kind == kKindQxv ? "ll.qxv" : kind == kKindWindowsMedia ? "ll.wmv" : "ll.avi";
  const std::string path = dir + "/" + name;
  if (std::filesystem::exists(path)) return path;
  const std::string src =
      "ffmpeg -nostdin -y -v error -f lavfi -i testsrc2=size=1920x1080:rate=30:duration=40 -f lavfi -i "
      "sine=frequency=440:sample_rate=48000:duration=40 -ac 2 -shortest ";
  const std::string part = path + ".part";
  bool ok = false;
  if (kind == kKindQxv) {
    const std::string h264 = dir + "/h264.mkv";
    // Built from a named string: GCC 12 at -O3 warns (-Wrestrict) on a
    // literal joined to the temporary that Converter() returns.
    const std::string converter = Converter();
    ok = (std::filesystem::exists(h264) ||
          Run(src + "-c:v libx264 -preset veryfast -g 30 -pix_fmt yuv420p -c:a pcm_s16le '" + h264 + "'")) &&
         Run("'" + converter + "' -y -vk 30 -as 16 -ar 48000 -i '" + h264 + "' '" + part + ".qxv' > /dev/null") &&
         Run("mv '" + part + ".qxv' '" + path + "'");
  } else if (kind == kKindWindowsMedia) {
    ok = Run(src + "-c:v wmv2 -g 30 -b:v 8M -c:a wmav2 -b:a 192k -f asf '" + part + "'") &&
         Run("mv '" + part + "' '" + path + "'");
  } else {
    ok = Run(src + "-c:v mpeg4 -g 30 -bf 0 -q:v 4 -c:a pcm_s16le -f avi '" + part + "'") &&
         Run("mv '" + part + "' '" + path + "'");
  }
  return ok ? path : std::string();
}

// range(0): the item kind; range(1): the start in tenths of a second.
void BM_LosslessCut(benchmark::State& state) {
  const int kind = static_cast<int>(state.range(0));
  const double start = static_cast<double>(state.range(1)) / 10;
  const std::string item = Item(kind);
  if (item.empty()) {
    state.SkipWithError("the item could not be made");
    return;
  }
  state.SetLabel(kind == kKindQxv ? "QXV" : kind == kKindWindowsMedia ? "WMV" : "AVI");
  const std::string out = Folder() + "/lossless-out" + std::filesystem::path(item).extension().string();
  double seconds = 0, bytes = 0;
  for (auto _ : state) {
    bench::EndWatch host;
    ExportJob job(&host);
    auto in = std::make_shared<LosslessInputs>();
    in->list.AddItem(bench::HdItem(item, kind, kItemSeconds));
    in->list.AddItem(bench::HdItem(item, kind, kItemSeconds));
    in->startMark = start;
    in->endMark = kEnd;
    in->path = out;
    in->workWmv = Folder() + "/Work.wmv";
    const auto t0 = std::chrono::steady_clock::now();
    if (StartLosslessCut(job, in) != 1) {
      state.SkipWithError("the cut did not start");
      return;
    }
    WaitExportThreads(job);
    seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    state.SetIterationTime(seconds);
    if (host.failed.load()) {
      state.SkipWithError("the cut failed");
      return;
    }
    bytes = static_cast<double>(std::filesystem::file_size(out));
    if (!std::getenv("QX_BENCH_KEEP")) std::filesystem::remove(out);
  }
  state.counters["out_mib"] = bytes / (1024.0 * 1024.0);
  state.counters["mib_s"] = seconds > 0 ? bytes / (1024.0 * 1024.0) / seconds : 0;
}
BENCHMARK(BM_LosslessCut)
    ->ArgNames({"kind", "start_ds"})
    ->Args({kKindQxv, 100})
    ->Args({kKindDirectShowAvi, 100})
    ->Args({kKindWindowsMedia, 100})
    ->Args({kKindQxv, 105})
    ->Args({kKindDirectShowAvi, 105})
    ->Args({kKindWindowsMedia, 105})
    ->Iterations(1)
    ->Repetitions(3)
    ->UseManualTime()
    ->Unit(benchmark::kSecond);

}  // namespace
}  // namespace qx::cutter
