// CDctCodec: set-up and release, the quantiser table cache, the worker
// threads and the band jobs they run.
#include "engine/pixel/dct/dct_codec.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <new>

#include "engine/pixel/dct/dct_kernels.h"
#include "platform/system.h"

namespace {

struct WorkerStart {
  CDctCodec* codec;
  int32_t index;
};

// Every plane carries a header of one alignment unit before it that says how
// it was allocated. Large zero planes are mapped from the system, which
// hands out zeroed pages as they are first touched: an encoder of a big
// picture (tens of megabytes, one per segment of a split export) neither
// clears them once more nor faults in the pages it never uses.
constexpr size_t kHeader = 64;  // a multiple of every alignment asked here
constexpr size_t kMapFrom = size_t{1} << 20;
struct PlaneHeader {
  void* base;
  size_t mapped;  // bytes mapped from the system; 0: from the heap
};

template <class T>
T* AllocPlane(size_t bytes, size_t alignment, uint8_t fill) {
  if (alignment > kHeader || bytes > SIZE_MAX - 2 * kHeader - 4096) return nullptr;
  uint8_t* base = nullptr;
  size_t mapped = 0;
  if (fill == 0 && bytes >= kMapFrom) {
    mapped = kHeader + bytes;
    void* m = qx::MapZeroPages(mapped);
    if (!m) return nullptr;
    base = static_cast<uint8_t*>(m);
  } else {
    base = static_cast<uint8_t*>(qx::AlignedAlloc(kHeader + bytes, kHeader));
    if (!base) return nullptr;
    std::memset(base + kHeader, fill, bytes);
  }
  new (base) PlaneHeader{base, mapped};
  return reinterpret_cast<T*>(base + kHeader);
}

template <class T>
void FreeAligned(T*& p) {
  if (!p) return;
  const auto* h = reinterpret_cast<const PlaneHeader*>(reinterpret_cast<uint8_t*>(p) - kHeader);
  if (h->mapped)
    qx::UnmapPages(h->base, h->mapped);
  else
    qx::AlignedFree(h->base);
  p = nullptr;
}

}  // namespace

CDctCodec::CDctCodec() = default;

CDctCodec::~CDctCodec() {
  ReleaseEncoder(1);
  ReleaseDecoder();
}

void CDctCodec::SetQuality(int32_t q, int32_t mode) {
  q = std::clamp(q, 0, 100);
  mode = mode ? dct::kTableModeFlat : dct::kTableModeJpeg;
  quality = q;
  tables_.SetQuality(q, mode);
}

void CDctCodec::BandOf(int32_t planeRows, int32_t n, int32_t i, int32_t* first, int32_t* count) {
  const int32_t per = (planeRows / 8 / n) * 8;
  *first = i * per;
  *count = i == n - 1 ? planeRows - *first : per;
}

// ---------------------------------------------------------------- workers

// Starts n workers of one direction and sets its count. One worker (or a
// failure to start a second) means no thread at all: the calling thread does
// the work, as a single worker thread would only add a hand-over per job.
void CDctCodec::StartWorkers(bool encoder, int32_t n) {
  qx::Thread* threads = encoder ? encodeWorkers_ : decodeWorkers_;
  int32_t started = 0;
  for (int32_t i = 0; n > 1 && i < n; ++i) {
    auto* start = new (std::nothrow) WorkerStart{this, i};
    if (!start) break;
    if (!threads[i].Start(encoder ? DctEncodeWorker : DctDecodeWorker, start, qx::ThreadPriority::Normal)) {
      delete start;
      break;
    }
    ++started;
  }
  if (started == 1) {
    StopWorkers(encoder, 1);
    started = 0;
  }
  const int32_t count = std::max(started, 1);
  if (encoder) {
    encodeThreads = count;
    for (int32_t i = 0; i < kMaxThreads; ++i) {
      encodeJobs_[i] = DctJob{};
      encodeJobs_[i].type = kDctJobShare;
      encodeJobs_[i].replyQueue = &encodeReply_;
      encodeJobs_[i].worker = i;
      recordOut_[i] = false;
    }
  } else {
    decodeThreads = count;
    for (int32_t i = 0; i < kDecodeRecords; ++i) {
      decodeJobs_[i] = DctDecodeJob{};
      decodeJobs_[i].worker = i % count;
      decodeJobs_[i].replyQueue = &decodeReply_;
    }
  }
}

void CDctCodec::StopWorkers(bool encoder, int32_t n) {
  CQue* queues = encoder ? encodeQueues : decodeQueues;
  qx::Thread* threads = encoder ? encodeWorkers_ : decodeWorkers_;
  // One worker at a time: the null record ends its loop, and the worker's last
  // action is to set workerEnded.
  for (int32_t i = 0; i < n; ++i) {
    workerEnded.store(0, std::memory_order_relaxed);
    queues[i].Push(nullptr);
    threads[i].Wait(qx::kInfinite);
  }
  // Records the workers handed back after the last frame step.
  (encoder ? encodeReply_ : decodeReply_).Clear();
}

namespace {

// A worker's loop: its own queue's records until a null one, each pushed to
// its reply queue when done; then the shut-down handshake.
template <class Job, class Run>
uint32_t WorkerLoop(void* start, CQue (CDctCodec::*queues)[CDctCodec::kMaxThreads], Run run) {
  const WorkerStart s = *static_cast<WorkerStart*>(start);
  delete static_cast<WorkerStart*>(start);
  CQue& own = (s.codec->*queues)[s.index];
  while (auto* job = static_cast<Job*>(own.Pop(qx::kInfinite))) {
    run(*s.codec, *job);
    job->replyQueue->Push(job);
  }
  s.codec->workerEnded.store(1, std::memory_order_release);
  return 0;
}

}  // namespace

uint32_t CDctCodec::DctEncodeWorker(void* start) {
  return WorkerLoop<DctJob>(start, &CDctCodec::encodeQueues, [](CDctCodec& c, DctJob& j) { c.RunEncodeJob(j); });
}

uint32_t CDctCodec::DctDecodeWorker(void* start) {
  return WorkerLoop<DctDecodeJob>(start, &CDctCodec::decodeQueues,
                                  [](CDctCodec& c, DctDecodeJob& j) { c.RunDecodeJob(j); });
}

void CDctCodec::RunEncodeJob(DctJob& job) {
  if (job.type == kDctJobShare) {
    RunShare();
  } else if (job.inter) {
    TransformInterBand(job);
  } else {
    TransformBand(job);
  }
}

// ---------------------------------------------------------------- shared work

namespace {

// The ticket word: generation (24 bits), chunk count and next chunk (20 bits each).
constexpr uint64_t kChunkMask = (1u << 20) - 1;

}  // namespace

// Runs one frame step: publishes it, calls the workers that are free, takes
// chunks itself and returns when every chunk is done. Workers still busy
// with an earlier step's record join in when they get to it.
void CDctCodec::Share(const ShareWork& work) {
  const int32_t total = chunks_;
  share_ = work;
  chunksDone_.store(0, std::memory_order_relaxed);
  shareGeneration_ = (shareGeneration_ + 1) & 0xFFFFFF;
  ticket_.store(static_cast<uint64_t>(shareGeneration_) << 40 | static_cast<uint64_t>(total) << 20,
                std::memory_order_release);
  if (encodeThreads > 1) {
    while (auto* back = static_cast<DctJob*>(encodeReply_.Pop(0))) recordOut_[back->worker] = false;
    for (int32_t i = 0; i < encodeThreads; ++i) {
      if (recordOut_[i]) continue;
      recordOut_[i] = true;
      encodeQueues[i].Push(&encodeJobs_[i]);
    }
  }
  RunShare();
  while (chunksDone_.load(std::memory_order_acquire) < total) shareFinished_.Wait(qx::kInfinite);
}

// Takes chunks of the current step until none is left.
void CDctCodec::RunShare() {
  uint64_t t = ticket_.load(std::memory_order_acquire);
  for (;;) {
    const uint64_t next = t & kChunkMask, total = (t >> 20) & kChunkMask;
    if (next >= total) return;
    if (!ticket_.compare_exchange_weak(t, t + 1, std::memory_order_acquire, std::memory_order_acquire)) continue;
    RunChunk(static_cast<int32_t>(next));
    if (chunksDone_.fetch_add(1, std::memory_order_acq_rel) + 1 == static_cast<int32_t>(total)) shareFinished_.Set();
    t = ticket_.load(std::memory_order_acquire);
  }
}

// The band of one plane that chunk `chunk` covers, as a transform record.
DctJob CDctCodec::PlaneBand(int32_t plane, int32_t chunk) const {
  const int32_t mbRows = paddedHeight / 16;
  const int32_t firstMb = chunk * chunkRows_, endMb = std::min(mbRows, firstMb + chunkRows_);
  const int32_t span = plane ? 8 : 16;  // pixel rows per macroblock row
  DctJob band{};
  band.type = kDctJobTransform;
  band.inter = share_.inter;
  band.plane = plane;
  band.source = encIn_[plane];
  band.firstRow = firstMb * span;
  band.rows = (endMb - firstMb) * span;
  band.stride = plane ? paddedWidth / 2 : paddedWidth;
  const size_t planeStart = plane == 0   ? 0
                            : plane == 1 ? static_cast<size_t>(LumaSamples())
                                         : static_cast<size_t>(LumaSamples() + ChromaSamples());
  band.coefficients = share_.coefficients
                          ? share_.coefficients + planeStart + static_cast<size_t>(band.firstRow) * band.stride
                          : nullptr;
  band.reciprocals = plane ? share_.chromaRecip : share_.lumaRecip;
  return band;
}

void CDctCodec::RunChunk(int32_t chunk) {
  if (share_.kind == kShareSearch) {
    const int32_t endMb = std::min(paddedHeight / 16, (chunk + 1) * chunkRows_);
    for (int32_t row = chunk * chunkRows_; row < endMb; ++row)
      for (int32_t x = 0; x < paddedWidth; x += 16) SearchMotion(x, 16 * row);
    return;
  }
  for (int32_t p = 0; p < 3; ++p) {
    if (share_.kind == kShareTransform) {
      const DctJob band = PlaneBand(p, chunk);
      if (band.inter)
        TransformInterBand(band);
      else
        TransformBand(band);
    }
    if (share_.kind == kShareWrite || share_.write) WriteChunk(chunk, p, share_.kind == kShareTransform);
  }
}

// ---------------------------------------------------------------- encoder set-up

bool CDctCodec::SetSizes(int32_t w, int32_t h) {
  if (w < 1 || h < 1 || w > kMaxSide || h > kMaxSide) return false;
  width = w;
  height = h;
  paddedWidth = PadSize(w);
  paddedHeight = PadSize(h);
  return true;
}

int32_t CDctCodec::InitEncoder(int32_t w, int32_t h, int32_t threads, int32_t v, int32_t format, int32_t sync) {
  // One direction at a time: both share the motion arrays and coefficients.
  ReleaseDecoder();
  ReleaseEncoder(1);
  if (!SetSizes(w, h)) return 0;
  // One macroblock row per chunk of shared work.
  chunkRows_ = 1;
  chunks_ = paddedHeight / 16;
  segmentsOf_ = SegmentsOf{};
  inputFormat = static_cast<uint8_t>(std::clamp(format, 0, 255));
  syncMode = sync ? 1 : 0;
  variant = v & 3;
  const size_t y = static_cast<size_t>(LumaSamples());
  const size_t c = static_cast<size_t>(ChromaSamples());
  bool ok = true;
  for (int32_t p = 0; p < 3; ++p) {
    const size_t bytes = p ? c : y;
    // Margins that no conversion writes code as black: Y 0, U and V 128.
    encIn_[p] = AllocPlane<uint8_t>(bytes, 32, p ? 128 : 0);
    encRef_[p] = AllocPlane<uint8_t>(bytes, 32, 0);
    encRec_[p] = AllocPlane<uint8_t>(bytes, 32, 0);
    ok = ok && encIn_[p] && encRef_[p] && encRec_[p];
  }
  const size_t mb = static_cast<size_t>(Macroblocks());
  motionX = AllocPlane<int16_t>(mb * 2, 32, 0);
  motionY = AllocPlane<int16_t>(mb * 2, 32, 0);
  ok = ok && motionX && motionY;
  if (!(variant & 2)) {
    for (int32_t p = 0; p < 3; ++p) {
      cacheIn_[p] = AllocPlane<uint8_t>(p ? c : y, 32, 0);
      ok = ok && cacheIn_[p];
    }
    cacheCoef_ = AllocPlane<int16_t>(2 * (y + 2 * c), 32, 0);
    ok = ok && cacheCoef_;
  }
  cacheQuality_ = -1;
  cacheRest_ = 0;
  if (syncMode) {
    coefficients = AllocPlane<int16_t>(4 * (y + 2 * c), 32, 0);
    interCoefficients = AllocPlane<int16_t>(4 * (y + 2 * c), 32, 0);
    ownCoefficients_ = true;
    ok = ok && coefficients && interCoefficients;
    // With several workers the synchronous writers code the chunks in
    // parallel: room for two bytes per coefficient and every segment's tail.
    if (threads > 1) {
      segmentBuffer_ = AllocPlane<uint8_t>(2 * (y + 2 * c) + 16 * 3 * static_cast<size_t>(chunks_) + 16, 32, 0);
      segments_ = new (std::nothrow) Segment[3 * static_cast<size_t>(chunks_)]();
      ok = ok && segmentBuffer_ && segments_;
    }
  } else {
    coefficients = interCoefficients = nullptr;
  }
  interCount = 0;
  tables_.BuildValueCodes();
  if (ok) StartWorkers(true, std::clamp(threads, 1, kMaxThreads));
  if (!ok) {
    encoderReady_ = true;  // lets ReleaseEncoder free what was allocated
    ReleaseEncoder(1);
    return 0;
  }
  encoderReady_ = true;
  return 1;
}

void CDctCodec::FreeEncoderPlanes() {
  for (int32_t p = 0; p < 3; ++p) {
    FreeAligned(encIn_[p]);
    FreeAligned(encRef_[p]);
    FreeAligned(encRec_[p]);
  }
  FreeAligned(motionX);
  FreeAligned(motionY);
  FreeAligned(segmentBuffer_);
  delete[] segments_;
  segments_ = nullptr;
  segmentsOf_ = SegmentsOf{};
  for (auto& p : cacheIn_) FreeAligned(p);
  FreeAligned(cacheCoef_);
}

void CDctCodec::ReleaseEncoder(int32_t freeCoefficients) {
  if (!encoderReady_) return;
  if (encodeThreads > 1) StopWorkers(true, encodeThreads);
  encodeThreads = 0;
  FreeEncoderPlanes();
  // Buffers a caller set in worker mode are the caller's to free.
  if (freeCoefficients && ownCoefficients_) {
    FreeAligned(coefficients);
    FreeAligned(interCoefficients);
  }
  if (ownCoefficients_) coefficients = interCoefficients = nullptr;
  ownCoefficients_ = false;
  encoderReady_ = false;
}

// ---------------------------------------------------------------- decoder set-up

int32_t CDctCodec::InitDecoder(int32_t w, int32_t h, int32_t threads) {
  ReleaseEncoder(1);
  ReleaseDecoder();
  if (!SetSizes(w, h)) return 0;
  variant = 0;
  const size_t y = static_cast<size_t>(LumaSamples());
  const size_t c = static_cast<size_t>(ChromaSamples());
  const size_t mb = static_cast<size_t>(Macroblocks());
  bool ok = true;
  for (int32_t s = 0; s < 2; ++s)
    for (int32_t p = 0; p < 3; ++p) {
      dec_[s][p] = AllocPlane<uint8_t>((p ? c : y) + 16, 32, 0);
      ok = ok && dec_[s][p];
    }
  decCoefficients_ = AllocPlane<int16_t>(2 * (y + 2 * c), 32, 0);
  coefficients = decCoefficients_;
  motionX = AllocPlane<int16_t>(mb * 2, 32, 0);
  motionY = AllocPlane<int16_t>(mb * 2, 32, 0);
  changeFlags_[0] = AllocPlane<uint8_t>(y / 64, 32, 0);
  changeFlags_[1] = AllocPlane<uint8_t>(mb, 32, 0);
  changeFlags_[2] = AllocPlane<uint8_t>(mb, 32, 0);
  ok = ok && decCoefficients_ && motionX && motionY && changeFlags_[0] && changeFlags_[1] && changeFlags_[2];
  decCurrent_ = 0;
  residualClean_[0] = residualClean_[1] = residualClean_[2] = true;
  incremental = 0;
  outputFormat = 0;
  decoderReady_ = true;
  if (!ok) {
    ReleaseDecoder();
    return 0;
  }
  StartWorkers(false, std::clamp(threads, 1, kMaxThreads));
  return 1;
}

void CDctCodec::FreeDecoderBuffers() {
  for (int32_t s = 0; s < 2; ++s)
    for (int32_t p = 0; p < 3; ++p) FreeAligned(dec_[s][p]);
  if (coefficients == decCoefficients_) coefficients = nullptr;
  FreeAligned(decCoefficients_);
  FreeAligned(motionX);
  FreeAligned(motionY);
  for (auto& f : changeFlags_) FreeAligned(f);
}

void CDctCodec::ReleaseDecoder() {
  if (!decoderReady_) return;
  if (decodeThreads > 1) StopWorkers(false, decodeThreads);
  decodeThreads = 0;
  FreeDecoderBuffers();
  decoderReady_ = false;
}

// ---------------------------------------------------------------- encoder bands

// ---------------------------------------------------------------- block cache

namespace {

// Frames the cache rests after a frame in which nearly every block changed.
constexpr int32_t kCacheRest = 15;

}  // namespace

// Decides how this frame uses the block cache (plain variants): compare and
// fill when the cache holds coefficients of the current tables, only fill
// when it does not, nothing while it rests.
void CDctCodec::BeginBlockCache() {
  cacheMode_ = 0;
  changedBlocks_.store(0, std::memory_order_relaxed);
  if ((variant & 2) || !cacheCoef_) return;
  if (cacheRest_ > 0) {
    --cacheRest_;
    cacheQuality_ = -1;
    return;
  }
  cacheMode_ = cacheQuality_ == quality ? 2 : 1;
  cacheQuality_ = quality;
}

void CDctCodec::EndBlockCache() {
  if (cacheMode_ != 2) return;
  // Fewer than one block in 32 unchanged: the comparisons cost more than
  // they save; rest, then fill the cache again.
  const int64_t blocks = (LumaSamples() + 2 * ChromaSamples()) / 64;
  if (changedBlocks_.load(std::memory_order_relaxed) * 32 > blocks * 31) {
    cacheRest_ = kCacheRest;
    cacheQuality_ = -1;
  }
}

// The plain transform of a band through the block cache: unchanged blocks
// copy their cached coefficients, runs of changed blocks go to the kernel
// and into the cache.
void CDctCodec::TransformBandCached(const DctJob& job) {
  const dct::DctKernelSet& k = dct::Kernels();
  const int32_t stride = job.stride;
  const int32_t blocks = stride / 8;
  const bool compare = cacheMode_ == 2;
  const size_t planeStart = job.plane == 0   ? 0
                            : job.plane == 1 ? static_cast<size_t>(LumaSamples())
                                             : static_cast<size_t>(LumaSamples() + ChromaSamples());
  const int16_t* table = job.plane ? tables_.Active().chromaNatural : tables_.Active().lumaNatural;
  int64_t changed = 0;
  for (int32_t r = 0; r + 8 <= job.rows; r += 8) {
    const size_t at = static_cast<size_t>(job.firstRow + r) * stride;
    const uint8_t* src = job.source + at;
    uint8_t* kept = cacheIn_[job.plane] + at;
    int16_t* out = job.coefficients + static_cast<size_t>(r) * stride;
    int16_t* cached = cacheCoef_ + planeStart + at;
    int32_t runStart = -1;
    for (int32_t b = 0; b <= blocks; ++b) {
      const bool same = b < blocks && compare && dct::Sad8x8(src + 8 * b, kept + 8 * b, stride) == 0;
      if (runStart >= 0 && (b == blocks || same)) {
        const int32_t n = b - runStart;
        k.forwardDctQuantize(tables_.Basis(), src + 8 * runStart, stride, n, job.reciprocals, out + 64 * runStart);
        dct::ChooseDcLevels(tables_.Basis(), src + 8 * runStart, stride, n, true, table[0], out + 64 * runStart);
        std::memcpy(cached + 64 * runStart, out + 64 * runStart, static_cast<size_t>(n) * 128);
        for (int32_t row = 0; row < 8; ++row)
          std::memcpy(kept + 8 * runStart + row * stride, src + 8 * runStart + row * stride,
                      static_cast<size_t>(n) * 8);
        changed += n;
        runStart = -1;
      }
      if (same)
        std::memcpy(out + 64 * b, cached + 64 * b, 128);
      else if (b < blocks && runStart < 0)
        runStart = b;
    }
  }
  changedBlocks_.fetch_add(changed, std::memory_order_relaxed);
}

void CDctCodec::TransformBand(const DctJob& job) {
  if (cacheMode_ && !(variant & 2)) {
    TransformBandCached(job);
    return;
  }
  const dct::DctKernelSet& k = dct::Kernels();
  const int32_t stride = job.stride;
  const int32_t blocks = stride / 8;
  const bool plus = variant & 2;
  const int16_t* table = job.plane ? tables_.Active().chromaNatural : tables_.Active().lumaNatural;
  for (int32_t r = 0; r + 8 <= job.rows; r += 8) {
    const int32_t y = job.firstRow + r;
    const uint8_t* src = job.source + static_cast<size_t>(y) * stride;
    int16_t* out = job.coefficients + static_cast<size_t>(r) * stride;
    if (!plus) {
      k.forwardDctQuantize(tables_.Basis(), src, stride, blocks, job.reciprocals, out);
      dct::ChooseDcLevels(tables_.Basis(), src, stride, blocks, true, table[0], out);
    } else {
      // DCT+ key frames also rebuild the reference the next frame predicts from.
      k.forwardDctQuantizePlus(tables_.Basis(), src, stride, blocks, job.reciprocals, out);
      dct::ChooseDcLevels(tables_.Basis(), src, stride, blocks, false, table[0], out);
      k.reconstructBlock(tables_.Basis(), out, table, blocks, encRef_[job.plane] + static_cast<size_t>(y) * stride,
                         stride);
    }
  }
}

void CDctCodec::TransformInterBand(const DctJob& job) {
  const dct::DctKernelSet& k = dct::Kernels();
  const int32_t stride = job.stride;
  const int32_t mbPerRow = paddedWidth / 16;
  const bool luma = job.plane == 0;
  // Luma: the two blocks of a macroblock row share a vector; chroma: one
  // block per macroblock with the vector halved (toward zero).
  const int32_t span = luma ? 16 : 8;
  const int32_t blocks = luma ? 2 : 1;
  const int32_t limit = luma ? -32 : -16;
  const int16_t* table = luma ? tables_.Active().lumaNatural : tables_.Active().chromaNatural;
  const uint8_t* ref = encRef_[job.plane];
  uint8_t* rec = encRec_[job.plane];
  const uint32_t skipSad = zeroResidualSad_[luma ? 0 : 1];
  for (int32_t r = 0; r + 8 <= job.rows; r += 8) {
    const int32_t y = job.firstRow + r;
    const int32_t mbRow = luma ? y / 16 : y / 8;
    int16_t* out = job.coefficients + static_cast<size_t>(r) * stride;
    for (int32_t x = 0, m = 0; x < stride; x += span, ++m) {
      const int32_t mb = mbRow * mbPerRow + m;
      const int32_t vx = luma ? motionX[mb] : motionX[mb] / 2;
      const int32_t vy = luma ? motionY[mb] : motionY[mb] / 2;
      const size_t at = static_cast<size_t>(y) * stride + x;
      int16_t* o = out + 64 * blocks * m;
      if (vx < limit) {
        k.forwardDctQuantizeIntra(tables_.Basis(), job.source + at, stride, blocks, job.reciprocals, o);
        dct::ChooseDcLevels(tables_.Basis(), job.source + at, stride, blocks, false, table[0], o);
        k.reconstructBlock(tables_.Basis(), o, table, blocks, rec + at, stride);
      } else {
        const uint8_t* pred = ref + static_cast<size_t>(y + vy) * stride + (x + vx);
        const uint8_t* cur = job.source + at;
        // Blocks whose residual cannot survive quantisation are zeros without
        // the transform (see ZeroResidualSad); zero blocks, however they
        // came, reconstruct as the prediction without the inverse transform.
        uint32_t sad[2];
        if (luma)
          dct::Sad8x8Pair(cur, pred, stride, &sad[0], &sad[1]);
        else
          sad[0] = dct::Sad8x8(cur, pred, stride);
        bool zero[2];
        for (int32_t i = 0; i < blocks;) {
          int32_t n = 1;
          if (sad[i] <= skipSad) {
            std::memset(o + 64 * i, 0, 128);
            zero[i] = true;
          } else {
            // Neighbours that both need the transform go through the kernel together.
            n = i + 1 < blocks && sad[i + 1] > skipSad ? 2 : 1;
            k.forwardDctQuantizeResidual(tables_.Basis(), cur + 8 * i, pred + 8 * i, stride, n, job.reciprocals,
                                         o + 64 * i);
            dct::ChooseResidualDcLevels(tables_.Basis(), cur + 8 * i, pred + 8 * i, stride, n, table[0], o + 64 * i);
            for (int32_t j = i; j < i + n; ++j) zero[j] = o[64 * j] == 0 && dct::AcIsZero(o + 64 * j);
          }
          i += n;
        }
        // A residual of its DC alone adds one value to the prediction.
        bool dcOnly[2];
        for (int32_t i = 0; i < blocks; ++i) dcOnly[i] = !zero[i] && dct::AcIsZero(o + 64 * i);
        for (int32_t i = 0; i < blocks;) {
          int32_t n = 1;
          if (zero[i]) {
            for (int32_t row = 0; row < 8; ++row)
              std::memcpy(rec + at + 8 * i + static_cast<size_t>(row) * stride, pred + 8 * i + row * stride, 8);
          } else if (dcOnly[i]) {
            const auto dc = static_cast<int16_t>(o[64 * i] * table[0]);
            dct::AddDcOnly(pred + 8 * i, rec + at + 8 * i, stride, dct::DcOnlyValue(tables_.Basis(), dc, 0));
          } else {
            n = i + 1 < blocks && !zero[i + 1] && !dcOnly[i + 1] ? 2 : 1;
            k.reconstructPredicted(tables_.Basis(), o + 64 * i, table, n, pred + 8 * i, rec + at + 8 * i, stride);
          }
          i += n;
        }
      }
    }
  }
}

// ---------------------------------------------------------------- decoder bands

void CDctCodec::InverseTransformPlane(const DctDecodeJob& job, int32_t isKey, int32_t plane) {
  const dct::DctKernelSet& k = dct::Kernels();
  const int32_t stride = job.stride;
  const int32_t blocksPerRow = stride / 8;
  const int32_t planeHeight = plane ? paddedHeight / 2 : paddedHeight;
  const bool plus = variant & 2;
  for (int32_t r = 0; r + 8 <= job.rows; r += 8) {
    int16_t* coef = job.coefficients + static_cast<size_t>(r) * stride;
    uint8_t* out = job.output + static_cast<size_t>(r) * stride;
    uint8_t* flags = job.changeFlags ? job.changeFlags + static_cast<size_t>(r / 8) * blocksPerRow : nullptr;
    if (!plus || isKey) {
      // Plain variants: the blocks that changed (all without flags); DCT+
      // key frames: every block, without the level shift. Blocks with no AC
      // coefficient are filled with their one value; the others go to the
      // kernel in runs of neighbours.
      const auto inverse = plus ? k.inverseDctIntra : k.inverseDctBlock;
      const int32_t bias = plus ? 0 : 128 << 20;
      int32_t runStart = -1;
      for (int32_t b = 0; b <= blocksPerRow; ++b) {
        const bool end = b == blocksPerRow || (flags && !plus && !flags[b]);
        const bool dcOnly = !end && dct::AcIsZero(coef + 64 * b);
        if (runStart >= 0 && (end || dcOnly)) {
          inverse(tables_.Basis(), coef + 64 * runStart, b - runStart, out + 8 * runStart, stride);
          runStart = -1;
        }
        if (dcOnly) {
          const uint8_t v = dct::DcOnlySample(tables_.Basis(), coef[64 * b], bias);
          for (int32_t row = 0; row < 8; ++row) std::memset(out + row * stride + 8 * b, v, 8);
        } else if (!end && runStart < 0) {
          runStart = b;
        }
      }
      continue;
    }
    // DCT+ inter frame: intra blocks, predicted blocks with a residual, and
    // plain copies of the prediction. Prediction positions are kept inside
    // the reference plane whatever vectors a damaged frame carries.
    const bool luma = plane == 0;
    const int32_t y = job.firstRow + r;
    const int32_t mbRow = luma ? y / 16 : y / 8;
    const int32_t span = luma ? 16 : 8;
    const int32_t blocks = luma ? 2 : 1;
    const int32_t limit = luma ? -32 : -16;
    const uint8_t* ref = dec_[decCurrent_ ^ 1][plane];
    const int32_t mbPerRow = paddedWidth / 16;
    for (int32_t x = 0, m = 0; x < stride; x += span, ++m) {
      const int32_t mb = mbRow * mbPerRow + m;
      const int32_t vx = luma ? motionX[mb] : motionX[mb] / 2;
      const int32_t vy = luma ? motionY[mb] : motionY[mb] / 2;
      int16_t* c = coef + 64 * blocks * m;
      // Without flags every block counts as changed (a zero residual adds nothing).
      const uint8_t* f = flags ? flags + blocks * m : nullptr;
      const bool changed = !f || f[0] || (blocks == 2 && f[1]);
      if (vx < limit) {
        k.inverseDctIntra(tables_.Basis(), c, blocks, out + x, stride);
      } else {
        const int32_t px = std::clamp(x + vx, 0, stride - span);
        const int32_t py = std::clamp(y + vy, 0, planeHeight - 8);
        const uint8_t* pred = ref + static_cast<size_t>(py) * stride + px;
        if (changed) {
          // Blocks whose residual is a DC alone (or nothing) add one value.
          for (int32_t i = 0; i < blocks;) {
            int32_t n = 1;
            if (dct::AcIsZero(c + 64 * i)) {
              dct::AddDcOnly(pred + 8 * i, out + x + 8 * i, stride, dct::DcOnlyValue(tables_.Basis(), c[64 * i], 0));
            } else {
              n = i + 1 < blocks && !dct::AcIsZero(c + 64 * (i + 1)) ? 2 : 1;
              k.inverseDctAdd(tables_.Basis(), c + 64 * i, n, pred + 8 * i, out + x + 8 * i, stride);
            }
            i += n;
          }
        } else {
          // Fixed-size copies, so that they stay inline.
          for (int32_t row = 0; row < 8; ++row) {
            if (luma)
              std::memcpy(out + row * stride + x, pred + row * stride, 16);
            else
              std::memcpy(out + row * stride + x, pred + row * stride, 8);
          }
        }
      }
      // The residual array is cleared block by block for the next frame.
      if (changed) std::memset(c, 0, 128 * blocks);
    }
  }
}
