// Band pool: the cost of one banded operation (dispatch, band jobs, barrier)
// with 1, 2, 4 and 8 workers, and the byte-wise difference on a full frame.
#include <benchmark/benchmark.h>

#include <vector>

#include "engine/pixel/band_pool.h"
#include "engine/pixel/delta.h"
#include "platform/system.h"

namespace {

// An empty-band probe over 16 rows: measures the pool's overhead alone.
void BM_PoolOverhead(benchmark::State& state) {
  BandThreadPool pool(static_cast<uint32_t>(state.range(0)), 64);
  std::vector<int32_t> a(16), b(16);
  BandJob job{};
  job.type = kBandProbe;
  job.destination = reinterpret_cast<uint8_t*>(a.data());
  job.planeY = reinterpret_cast<uint8_t*>(b.data());
  pool.Start();
  for (auto _ : state) pool.RunBands(job, 16);
  state.counters["workers"] = pool.WorkerCount();
}
BENCHMARK(BM_PoolOverhead)->Arg(1)->Arg(2)->Arg(4)->Arg(8)->UseRealTime();

void BM_SubtractPicture1080p(benchmark::State& state) {
  const int n = 1920 * 1080 * 4;
  std::vector<uint8_t> a(n, 3), b(n, 1), d(n);
  for (auto _ : state) SubtractPicture(a.data(), b.data(), d.data(), n);
  state.SetBytesProcessed(state.iterations() * int64_t(n));
}
BENCHMARK(BM_SubtractPicture1080p)->UseRealTime();

}  // namespace
