// CQue push/pop throughput and wake-up latency, CRingBuffer throughput.
#include <benchmark/benchmark.h>

#include <atomic>
#include <thread>
#include <vector>

#include "engine/queue/que.h"
#include "platform/time.h"

namespace {

void BM_QuePushPopSameThread(benchmark::State& state) {
  CQue q;
  for (auto _ : state) {
    q.Push(reinterpret_cast<void*>(1));
    benchmark::DoNotOptimize(q.Pop(0));
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_QuePushPopSameThread);

// One producer, one consumer on another thread: items per second.
void BM_QueProducerConsumer(benchmark::State& state) {
  CQue q;
  std::atomic<bool> stop{false};
  std::thread consumer([&] {
    while (!stop.load(std::memory_order_relaxed))
      while (q.Pop(1)) {
      }
  });
  for (auto _ : state) q.Push(reinterpret_cast<void*>(2));
  while (q.GetCount() > 0) std::this_thread::yield();
  stop = true;
  consumer.join();
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_QueProducerConsumer)->UseRealTime();

// Wake-up latency: a consumer blocked in Pop(INFINITE) answers through a
// second queue; one iteration is a full round trip (two wake-ups).
void BM_QueWakeUpRoundTrip(benchmark::State& state) {
  CQue ping, pong;
  std::thread echo([&] {
    for (;;) {
      void* v = ping.Pop(kWaitInfinite);
      pong.Push(v);
      if (v == nullptr) return;
    }
  });
  for (auto _ : state) {
    ping.Push(reinterpret_cast<void*>(3));
    benchmark::DoNotOptimize(pong.Pop(kWaitInfinite));
  }
  ping.Push(nullptr);
  pong.Pop(kWaitInfinite);
  echo.join();
  state.counters["us_per_wakeup"] =
      benchmark::Counter(2.0 * state.iterations(), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_QueWakeUpRoundTrip)->UseRealTime();

// Ring of one second of 44.1 kHz stereo; writer and reader on two threads
// move blocks of the given size.
void BM_RingStream(benchmark::State& state) {
  const int block = static_cast<int>(state.range(0));
  CRingBuffer ring;
  ring.Allocate(176400);
  ring.Reset();
  std::atomic<bool> stop{false};
  std::thread reader([&] {
    std::vector<uint8_t> buf(block);
    while (!stop.load(std::memory_order_relaxed)) ring.Read(buf.data(), block, 5);
  });
  std::vector<uint8_t> src(block, 0x5A);
  for (auto _ : state)
    while (ring.Write(src.data(), block, 5) == 0) {
    }
  stop = true;
  reader.join();
  state.SetBytesProcessed(state.iterations() * block);
}
BENCHMARK(BM_RingStream)->Arg(4096)->Arg(16384)->UseRealTime();

}  // namespace
