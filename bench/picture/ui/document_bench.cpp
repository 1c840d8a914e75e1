// The picture document's edit and spill paths on a 6000 x 4000 picture
// (96 MB of 32-bit pixels):
// - an edit as a tool makes it with lazy writes (PushUndo of the state
//   before, then CommitCurrentImage), timed as its caller sees it while the
//   writer's queue has room, beside a memcpy of the same bytes;
// - a spill round trip (UnloadItem of an edited item, then LoadItem) with
//   direct writes, beside write() and read() of the same bytes.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "picture/ui/document.h"
#include "platform/file.h"

namespace {

using namespace qx::picture;

constexpr int32_t kW = 6000, kH = 4000;
constexpr size_t kBytes = size_t(kW) * kH * 4;

// A folder of this run's files, removed at exit.
struct BenchFolder {
  std::string path;
  BenchFolder() {
    char name[] = "/tmp/qx_document_bench_XXXXXX";
    if (mkdtemp(name)) path = name;
  }
  ~BenchFolder() {
    if (!path.empty()) std::filesystem::remove_all(path);
  }
};

const std::string& Folder() {
  static const BenchFolder folder;
  return folder.path;
}

class BenchEnvironment : public DocumentEnvironment {
 public:
  explicit BenchEnvironment(int32_t lazyWrite) {
    std::vector<uint8_t> tail;
    SetDefaultSettings(SettingsEnvironment{1920, 1080, Folder() + "/"}, &config, &config1, &tail);
    config.lazyWrite = lazyWrite;
  }
  ConfigBlock& Config() override { return config; }
  int32_t NewTempNumber() override { return tmp_++; }
  std::string SpillFile(int32_t n) const override { return Folder() + "/Tmp" + std::to_string(n) + ".tmp"; }
  int32_t NewUndoNumber() override { return bin_++; }
  std::string UndoFile(int32_t n) const override { return Folder() + "/Bin" + std::to_string(n) + ".bin"; }
  std::string AppTitle() const override { return "bench"; }
  ConfigBlock config{};
  ConfigBlock1 config1{};

 private:
  std::atomic<int32_t> tmp_{0}, bin_{0};
};

// A document with one 6000 x 4000 item, resident and edited.
std::unique_ptr<CDreampaintboxDoc> EditedDocument(BenchEnvironment* env) {
  auto doc = std::make_unique<CDreampaintboxDoc>(env);
  doc->Core().List().AppendItem(Folder() + "/none.png", 0);
  // The edit buffer is allocated as the document allocates the pages it
  // hands out (GetPagePixels).
  doc->Core().edit.bytes = NewPixelBuffer(kBytes);
  doc->Core().edit.width = kW;
  doc->Core().edit.height = kH;
  for (size_t i = 0; i < kBytes; ++i) doc->Core().edit.bytes[i] = uint8_t(i * 31);
  doc->Core().CommitCurrentImage();
  // The first round faults the document's buffers in; the timed ones do not.
  doc->Core().Undo().PushUndo(0, doc->Core().edit.pixels(), kW, kH);
  doc->Core().Undo().RawStore().WaitIdle();
  return doc;
}

void BM_EditPushAndCommitLazy(benchmark::State& state) {
  BenchEnvironment env(1);
  auto doc = EditedDocument(&env);
  for (auto _ : state) {
    doc->Core().Undo().PushUndo(0, doc->Core().edit.pixels(), kW, kH);
    doc->Core().CommitCurrentImage();
    state.PauseTiming();
    doc->Core().Undo().RawStore().WaitIdle();  // the queue has room again
    state.ResumeTiming();
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kBytes));
}
BENCHMARK(BM_EditPushAndCommitLazy)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(8);

// The same edit with the writer held, so that its write of the previous
// step does not share the memory bandwidth and the two cores with the
// caller: the caller's own part, its two copies.
void BM_EditPushAndCommitLazy_WriterHeld(benchmark::State& state) {
  BenchEnvironment env(1);
  auto doc = EditedDocument(&env);
  for (auto _ : state) {
    state.PauseTiming();
    doc->Core().Undo().RawStore().HoldWriter(true);
    state.ResumeTiming();
    doc->Core().Undo().PushUndo(0, doc->Core().edit.pixels(), kW, kH);
    doc->Core().CommitCurrentImage();
    state.PauseTiming();
    doc->Core().Undo().RawStore().HoldWriter(false);
    doc->Core().Undo().RawStore().WaitIdle();
    state.ResumeTiming();
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kBytes));
}
BENCHMARK(BM_EditPushAndCommitLazy_WriterHeld)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(8);

// Undo of the edit and redo of it with lazy writes: each reads a step into
// a new picture buffer (undo also records the current state), then commits.
void BM_UndoThenRedoLazy(benchmark::State& state) {
  BenchEnvironment env(1);
  auto doc = EditedDocument(&env);
  for (auto _ : state) {
    if (!doc->Core().Undo().UndoCurrentItem() || !doc->Core().Undo().RedoCurrentItem())
      state.SkipWithError("undo or redo failed");
    state.PauseTiming();
    doc->Core().Undo().RawStore().WaitIdle();
    state.ResumeTiming();
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kBytes) * 2);
}
BENCHMARK(BM_UndoThenRedoLazy)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(8);

// Buffers of the same kind as the document's (huge pages where the kernel
// gives them), written once so that no page faults are timed.
std::unique_ptr<uint8_t[]> Buffer(uint8_t value) {
  std::unique_ptr<uint8_t[]> b = NewPixelBuffer(kBytes);
  std::memset(b.get(), value, kBytes);
  return b;
}

void BM_Memcpy96MB(benchmark::State& state) {
  const auto a = Buffer(1), b = Buffer(2);
  for (auto _ : state) {
    std::memcpy(b.get(), a.get(), kBytes);
    benchmark::DoNotOptimize(b.get());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kBytes));
}
BENCHMARK(BM_Memcpy96MB)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(8);

void BM_SpillRoundTrip(benchmark::State& state) {
  BenchEnvironment env(0);
  auto doc = EditedDocument(&env);
  for (auto _ : state) {
    state.PauseTiming();
    doc->Core().CommitCurrentImage();  // edited again
    state.ResumeTiming();
    doc->Core().UnloadItem(0);
    doc->Core().LoadItem(0);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kBytes) * 2);
}
BENCHMARK(BM_SpillRoundTrip)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(8);

void BM_PlainWriteRead96MB(benchmark::State& state) {
  const auto a = Buffer(1), b = Buffer(2);
  const std::string path = Folder() + "/plain.raw";
  for (auto _ : state) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    qx::WriteFull(fd, a.get(), kBytes);
    ::close(fd);
    fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    qx::ReadFull(fd, b.get(), kBytes);
    ::close(fd);
    benchmark::DoNotOptimize(b.get());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kBytes) * 2);
}
BENCHMARK(BM_PlainWriteRead96MB)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(8);

}  // namespace
