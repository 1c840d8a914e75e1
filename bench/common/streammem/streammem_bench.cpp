// Frame streams at 1920x1080: a publish to 1 and to 4 client processes
// against the floor of one plain memcpy of the 8,294,400-byte frame,
// measured in the same run. A publish returns when every client has copied
// the frame and acknowledged, so its time is the latency from the publish to
// the last client's finished copy (median and 99th percentile reported).
// The protocol copies twice (into the memory, out of it), so 2x the floor is
// the least possible.
#include <benchmark/benchmark.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "common/streammem/stream_memory.h"
#include "platform/ipc.h"
#include "platform/time.h"

namespace {

constexpr int kW = 1920, kH = 1080;
constexpr size_t kFrameBytes = size_t(kW) * kH * 4;

void SetPrefix() {
  static const bool done = [] {
    qx::SetIpcNamePrefix("qxbench" + std::to_string(getpid()) + "-");
    return true;
  }();
  (void)done;
}

double Percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<size_t>(p * static_cast<double>(v.size() - 1) + 0.5))];
}

// Median of a few copies of one frame between two warm buffers, in seconds.
double MemcpyFloor(std::vector<uint8_t>& from, std::vector<uint8_t>& to) {
  std::vector<double> t;
  for (int i = 0; i < 31; ++i) {
    const double t0 = qx::MonotonicSeconds();
    std::memcpy(to.data(), from.data(), kFrameBytes);
    benchmark::ClobberMemory();
    t.push_back(qx::MonotonicSeconds() - t0);
  }
  return Percentile(t, 0.5);
}

void BM_MemcpyFloor(benchmark::State& state) {
  std::vector<uint8_t> from(kFrameBytes, 1), to(kFrameBytes, 2);
  for (auto _ : state) {
    std::memcpy(to.data(), from.data(), kFrameBytes);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kFrameBytes));
}
BENCHMARK(BM_MemcpyFloor)->UseRealTime();

// A client process: joins stream n and answers until the stream ends.
[[noreturn]] void ClientProcess(int n) {
  qx::Mutex frameMutex;
  {
    qx::StreamMemoryClient client(frameMutex);
    for (int tries = 0; tries < 5000 && !client.Connect(n); ++tries) qx::SleepMs(1);
    while (client.Connected()) qx::SleepMs(10);
  }
  _exit(0);
}

void BM_PublishFullHd(benchmark::State& state) {
  SetPrefix();
  const int clients = static_cast<int>(state.range(0));
  const bool repeat = state.range(1) != 0;  // the hand-shake alone: repeats are not copied
  qx::StreamMemoryServer server;
  const int n = server.Create(kW, kH, 30, qx::kStreamAudioBlockBytes);
  if (n < 0) {
    state.SkipWithError("no stream memory");
    return;
  }
  std::vector<pid_t> children;
  for (int i = 0; i < clients; ++i) {
    const pid_t pid = fork();
    if (pid == 0) ClientProcess(n);
    children.push_back(pid);
  }
  std::vector<uint8_t> frame(kFrameBytes, 0x40), scratch(kFrameBytes, 0);
  // Until every client has joined.
  for (int tries = 0; tries < 5000 && server.PublishVideo(frame.data()) < clients; ++tries) qx::SleepMs(1);

  const double floor = MemcpyFloor(frame, scratch);
  std::vector<double> times;
  int short_ = 0;
  for (auto _ : state) {
    frame[times.size() % kFrameBytes] ^= 1;
    const double t0 = qx::MonotonicSeconds();
    const int acked = server.PublishVideo(repeat ? nullptr : frame.data());
    times.push_back(qx::MonotonicSeconds() - t0);
    if (acked != clients) ++short_;
  }
  server.Close();
  for (pid_t pid : children) waitpid(pid, nullptr, 0);
  if (short_) state.SkipWithError("a client missed a frame");

  const double median = Percentile(times, 0.5);
  state.counters["median_ms"] = median * 1e3;
  state.counters["p99_ms"] = Percentile(times, 0.99) * 1e3;
  state.counters["fps"] = median > 0 ? 1.0 / median : 0;
  state.counters["floor_ms"] = floor * 1e3;
  state.counters["x_floor"] = floor > 0 ? median / floor : 0;
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kFrameBytes));
}
BENCHMARK(BM_PublishFullHd)
    ->Args({1, 0})
    ->Args({4, 0})
    ->Args({1, 1})
    ->Args({4, 1})
    ->ArgNames({"clients", "repeat"})
    ->Iterations(300)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
