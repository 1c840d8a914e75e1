// The library's copy beside the system's tools in the same run: CopyItems
// through a scripted host on a 1 GiB file beside `dd bs=1M` of the same file,
// and 2,000 small files (4 KiB .. 64 KiB) beside `cp -r`. Each iteration runs
// both, in turns first, from the page cache into a fresh target in the same
// folder.
//
//   bench_qx_player_rules --benchmark_filter=Copy
//   QX_COPY_BENCH_DIR=/some/disk bench_qx_player_rules   (default: $TMPDIR or /tmp)
//
// Counters: ours_MBps, anchor_MBps and ratio (our rate over the anchor's;
// at least 0.9 for the large file).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "player/core/rules/file_ops.h"

using namespace qx::player;
namespace fs = std::filesystem;

namespace {

// Answers nothing and never aborts.
struct QuietHost : FileOpHost {
  void EnterBusy(const std::string&, bool) override {}
  void LeaveBusy() override {}
  void SetProgress(int32_t) override {}
  bool AbortRequested() override { return false; }
  void RequestAbort() override {}
  void Message(const std::string&) override {}
  bool AskYesNo(const std::string&) override { return true; }
  int32_t AskOverwrite(const std::string&) override { return kOverwriteAll; }
  bool WarnWithTick(const std::string&) override { return true; }
  qx::Mutex& ListMutex() override { return mutex; }
  CLibFolder& Folder() override { return folder; }
  qx::Mutex mutex;
  CLibFolder folder;
};

std::string BenchRoot() {
  const char* dir = std::getenv("QX_COPY_BENCH_DIR");
  if (!dir) dir = std::getenv("TMPDIR");
  std::string pattern = std::string(dir ? dir : "/tmp") + "/qx_copy_bench_XXXXXX";
  return mkdtemp(pattern.data()) ? pattern : std::string();
}

void WriteBytes(const std::string& path, size_t size, unsigned seed) {
  std::vector<uint8_t> block(1 << 20);
  for (size_t i = 0; i < block.size(); ++i) block[i] = uint8_t((i * 2654435761u + seed) >> 13);
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  for (size_t done = 0; done < size;) {
    const size_t n = std::min(block.size(), size - done);
    if (write(fd, block.data(), n) != ssize_t(n)) break;
    done += n;
  }
  close(fd);
}

double Seconds(const std::function<void()>& fn) {
  const auto t0 = std::chrono::steady_clock::now();
  fn();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// Runs ours and the anchor command once per iteration into fresh targets.
void RunBeside(benchmark::State& state, const std::string& root, double bytes, const std::vector<std::string>& sources,
               const std::string& anchor) {
  QuietHost host;
  LibraryFileOps ops(host);
  double ours = 0, theirs = 0;
  int runs = 0;
  for (auto _ : state) {
    const std::string mine = root + "/ours", dd = root + "/anchor";
    fs::remove_all(mine);
    fs::remove_all(dd);
    fs::create_directories(mine);
    std::vector<std::unique_ptr<CLibItem>> items;
    std::vector<CLibItem*> raw;
    for (const std::string& s : sources) {
      items.push_back(std::make_unique<CLibItem>());
      items.back()->SetPath(s);
      raw.push_back(items.back().get());
    }
    CLibItem destination;
    destination.SetPath(mine);
    const std::string title = ops.Prepare(kCmdPasteCopy, raw, &destination);
    // Whoever goes second meets the first one's write-back: the order
    // alternates.
    auto runOurs = [&] { ours += Seconds([&] { ops.CopyItems(title, raw, destination, {}, 0); }); };
    auto runAnchor = [&] {
      theirs += Seconds([&] {
        if (std::system(anchor.c_str()) != 0) state.SkipWithError("the anchor failed");
      });
    };
    if (runs % 2 == 0) {
      runOurs();
      runAnchor();
    } else {
      runAnchor();
      runOurs();
    }
    ++runs;
  }
  state.counters["ours_MBps"] = bytes * runs / ours / 1e6;
  state.counters["anchor_MBps"] = bytes * runs / theirs / 1e6;
  state.counters["ratio"] = theirs / ours;
}

void BM_CopyLargeFileBesideDd(benchmark::State& state) {
  const std::string root = BenchRoot();
  const size_t size = size_t(1) << 30;
  const std::string source = root + "/large.bin";
  WriteBytes(source, size, 7);
  RunBeside(
      state, root, double(size), {source},
      "mkdir -p '" + root + "/anchor' && dd if='" + source + "' of='" + root + "/anchor/large.bin' bs=1M status=none");
  fs::remove_all(root);
}
BENCHMARK(BM_CopyLargeFileBesideDd)->Iterations(4)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Copy2000SmallFilesBesideCp(benchmark::State& state) {
  const std::string root = BenchRoot();
  const std::string tree = root + "/small";
  fs::create_directories(tree);
  double bytes = 0;
  for (int i = 0; i < 2000; ++i) {
    const size_t size = 4096 + size_t(i * 7919 % 61440);
    WriteBytes(tree + "/f" + std::to_string(i) + ".bin", size, unsigned(i));
    bytes += double(size);
  }
  RunBeside(state, root, bytes, {tree}, "cp -r '" + tree + "' '" + root + "/anchor'");
  fs::remove_all(root);
}
BENCHMARK(BM_Copy2000SmallFilesBesideCp)->Iterations(4)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
