/*
 * Starts up to eight workers and feeds them jobs from a fixed set of records, one per worker. A
 * record goes from freeRecords to the queue of the worker it is tied to and comes back once that
 * worker has run the kernel, so popping a free record also finds a worker that has finished its
 * last band. RunBands and RunByteRange hold poolMutex from the first pop to the end of the
 * barrier, which keeps the jobs of two operations from mixing.
 */
#include "engine/pixel/band_pool.h"

#include <atomic>
#include <mutex>

#include "engine/queue/que.h"
#include "platform/sync.h"
#include "platform/system.h"
#include "platform/thread.h"

struct BandThreadPool::Impl {
  uint32_t threadLimit;
  uint32_t processors;
  std::mutex startLock;
  std::atomic<bool> started{false};
  qx::Mutex poolMutex;
  int32_t workers = 0;
  CQue freeRecords;
  CQue workerQueues[kMaxWorkers];
  BandJob records[kMaxWorkers] = {};
  qx::Thread threads[kMaxWorkers];
};

int32_t BandWorkerCountFor(uint32_t processors, uint32_t threadLimit) {
  uint32_t n = processors;
  if (threadLimit != 0 && threadLimit < n) n = threadLimit;
  if (n > static_cast<uint32_t>(BandThreadPool::kMaxWorkers)) n = BandThreadPool::kMaxWorkers;
  return n < 1 ? 1 : static_cast<int32_t>(n);
}

// Bands are even here so that two rows sharing a chroma row stay in one band. 1080 rows on 8
// workers give 135, rounded down to 134, so there are nine bands: eight of 134 rows and one of 8.
// For a table resize 134 is halved to 67, 33 and then 16.
int32_t BandRowsFor(int32_t rows, int32_t workers, int32_t type) {
  if (workers < 1) workers = 1;
  int32_t band = (rows / workers) & ~1;
  if (band < 2) band = 2;
  if (type == kBandTableResize)
    while (band > 32) band /= 2;
  return band;
}

int32_t ByteRangeChunk(int32_t length, int32_t workers, int32_t align) {
  // The mask needs align to be a power of two. 1000 bytes on 8 workers with align 16 are cut to
  // 992, then to 124 each, then to 112, which leaves 104 bytes to the caller.
  if (length <= 0 || workers < 1) return 0;
  const int32_t mask = ~(align - 1);
  return ((length & mask) / workers) & mask;
}

uint32_t BandWorkerThread(void* queue) {
  auto* own = static_cast<CQue*>(queue);
  for (;;) {
    auto* job = static_cast<BandJob*>(own->Pop(qx::kInfinite));
    // A null entry ends the thread; the destructor pushes one per worker.
    if (!job) return 0;
    if (job->type == kBandBarrier) {
      // The barrier record lives on the waiting caller's stack, so it goes to no return queue and
      // must not be touched after Set.
      job->event->Set();
      continue;
    }
    if (!RunBandKernel(*job)) {
      if (job->event) job->event->Set();
      return 0;
    }
    job->returnQueue->Push(job);
  }
}

BandThreadPool::BandThreadPool(uint32_t threadLimit, uint32_t processors) : impl_(new Impl) {
  impl_->threadLimit = threadLimit;
  impl_->processors = processors;
}

BandThreadPool::~BandThreadPool() {
  if (impl_->started.load()) {
    for (int32_t i = 0; i < impl_->workers; ++i) impl_->workerQueues[i].Push(nullptr);
    for (int32_t i = 0; i < impl_->workers; ++i) impl_->threads[i].Wait(qx::kInfinite);
  }
  delete impl_;
}

void BandThreadPool::Start() {
  // The acquire load pairs with the release store at the end: a caller that sees started set also
  // sees workers and the filled records without taking the lock.
  if (impl_->started.load(std::memory_order_acquire)) return;
  std::lock_guard<std::mutex> lock(impl_->startLock);
  if (impl_->started.load(std::memory_order_relaxed)) return;
  impl_->workers = BandWorkerCountFor(impl_->processors, impl_->threadLimit);
  impl_->freeRecords.Clear();
  for (int32_t i = 0; i < impl_->workers; ++i) {
    BandJob& r = impl_->records[i];
    r.returnQueue = &impl_->freeRecords;
    r.workerIndex = i;
    impl_->freeRecords.Push(&r);
    impl_->threads[i].Start(&BandWorkerThread, &impl_->workerQueues[i], qx::ThreadPriority::Normal);
  }
  impl_->started.store(true, std::memory_order_release);
}

int32_t BandThreadPool::WorkerCount() {
  Start();
  return impl_->workers;
}

namespace {

// Copies the operand fields of proto into a pool record, keeping the
// record's own bookkeeping fields.
void FillRecord(BandJob& r, const BandJob& proto) {
  // The assignment below overwrites the whole record, so the two fields that tie it to its worker
  // are saved first.
  CQue* ret = r.returnQueue;
  const int32_t index = r.workerIndex;
  r = proto;
  r.returnQueue = ret;
  r.workerIndex = index;
  r.event = nullptr;
}

// Every worker takes its queue in order, so a barrier record that a worker
// signals means every job handed to that worker before has finished. The
// barrier records go out to all workers first and are then awaited in turn,
// so the workers' wake-ups overlap instead of running one after another.
void Barrier(CQue* queues, int32_t workers) {
  qx::Event events[BandThreadPool::kMaxWorkers];
  BandJob barriers[BandThreadPool::kMaxWorkers];
  for (int32_t i = 0; i < workers; ++i) {
    barriers[i] = BandJob{};
    barriers[i].type = kBandBarrier;
    barriers[i].event = &events[i];
    queues[i].Push(&barriers[i]);
  }
  for (int32_t i = 0; i < workers; ++i) events[i].Wait(qx::kInfinite);
}

}  // namespace

void BandThreadPool::RunBands(const BandJob& proto, int32_t rows) {
  Start();
  qx::MutexLock lock(impl_->poolMutex);
  const int32_t band = BandRowsFor(rows, impl_->workers, proto.type);
  for (int32_t start = 0; start < rows; start += band) {
    // Blocks when no record is free, so with more bands than workers the next band goes to a
    // worker that has returned its record.
    auto* r = static_cast<BandJob*>(impl_->freeRecords.Pop(qx::kInfinite));
    FillRecord(*r, proto);
    r->first = start;
    r->last = start + band - 1 < rows ? start + band - 1 : rows - 1;
    r->count = r->last - start + 1;
    impl_->workerQueues[r->workerIndex].Push(r);
  }
  Barrier(impl_->workerQueues, impl_->workers);
}

int32_t BandThreadPool::RunByteRange(const BandJob& proto, int32_t length, int32_t align) {
  Start();
  qx::MutexLock lock(impl_->poolMutex);
  const int32_t chunk = ByteRangeChunk(length, impl_->workers, align);
  if (chunk > 0) {
    for (int32_t i = 0; i < impl_->workers; ++i) {
      auto* r = static_cast<BandJob*>(impl_->freeRecords.Pop(qx::kInfinite));
      FillRecord(*r, proto);
      // The offset comes from i, not from the record's worker, because the order in which records
      // come back is not fixed.
      r->first = i * chunk;
      r->sourceWidth = chunk;
      impl_->workerQueues[r->workerIndex].Push(r);
    }
  }
  Barrier(impl_->workerQueues, impl_->workers);
  return chunk * impl_->workers;
}

namespace {
std::atomic<uint32_t> g_threadLimit{0};
}

void SetBandThreadLimit(uint32_t limit) {
  g_threadLimit.store(limit);
}

BandThreadPool& GlobalBandPool() {
  // Built on first use with the limit the host set; intentionally never
  // destroyed, its workers wait on their queues until the process ends.
  static BandThreadPool* pool = new BandThreadPool(g_threadLimit.load(), qx::ProcessorCount());
  return *pool;
}

void StartBandThreadPool() {
  GlobalBandPool().Start();
}
