/*
 * Cuts a kernel's index range into bands, runs each band on its own thread and blocks the caller
 * until the last has finished. Both region calls end in RunOnRegion, which clips and packs a
 * region if one is given and hands the work to RunPixelOpOn to split, start and wait. The job
 * records and thread objects live on that call's stack, so it must not return while a band is
 * still running. The runner's band counter, done event and params are shared by the bands of a
 * run.
 */
#include "picture/core/filters/pixel_op.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>

#include "picture/core/util/system_info.h"
#include "platform/thread.h"

namespace qx::picture {

namespace {

struct PixelOpJob {
  const uint32_t* source;
  uint32_t* destination;
  int32_t a, b, c, d;
  int32_t first, count;
  PixelOpCallback kernel;
  const KernelParams* params;
  PixelOpRunner* runner;
};

// The kernel finishes before BandDone is called, since a count of zero tells the caller that the
// destination is complete. A band run inline by the caller comes through here too and is counted
// the same way.
uint32_t PixelOpThread(void* arg) {
  auto* job = static_cast<PixelOpJob*>(arg);
  job->kernel(*job->params, job->first, job->count, job->source, job->destination, job->a, job->b, job->c, job->d);
  job->runner->BandDone();
  return 0;
}

// Copies the rectangle (inside the picture) of a W-wide picture into a
// packed rw x rh block, or back.
void CopyRectOut(const uint32_t* picture, int32_t width, const PixelRect& r, uint32_t* block) {
  // The rectangle's right and bottom edges are inclusive: left 2 and right 5 make 4 pixels a row.
  const int32_t rw = r.right - r.left + 1;
  for (int32_t y = r.top; y <= r.bottom; ++y)
    std::memcpy(block + size_t(y - r.top) * size_t(rw), picture + size_t(y) * size_t(width) + size_t(r.left),
                size_t(rw) * 4);
}
void CopyRectIn(const uint32_t* block, uint32_t* picture, int32_t width, const PixelRect& r) {
  const int32_t rw = r.right - r.left + 1;
  for (int32_t y = r.top; y <= r.bottom; ++y)
    std::memcpy(picture + size_t(y) * size_t(width) + size_t(r.left), block + size_t(y - r.top) * size_t(rw),
                size_t(rw) * 4);
}

}  // namespace

int32_t SplitPixelOpBands(int32_t d, int32_t threads, PixelOpBand* bands) {
  int32_t n = std::clamp(threads, 1, kMaxPixelOpThreads);
  d = std::max(d, 0);
  // With d = 10 and 4 threads, per is 2 and the bands start at 0, 2, 4 and 6, the last with 10 - 3
  // * 2 = 4 indices. With d = 3 and 8 threads, per is 0 and one band takes the 3 indices.
  const int32_t per = d / n;
  if (per < 1) {
    bands[0] = {0, d};
    return 1;
  }
  for (int32_t i = 0; i < n; ++i) bands[i] = {i * per, per};
  bands[n - 1].count = d - (n - 1) * per;
  return n;
}

int32_t PixelOpThreadCount() {
  SystemInfo info;
  GetSystemInfoCapped(&info);
  return int32_t(std::min<uint32_t>(info.numberOfProcessors, kMaxPixelOpThreads));
}

void PixelOpRunner::BandDone() {
  // The decrement and the test happen under one lock, so exactly one band sees zero and sets the
  // event.
  bool last;
  {
    MutexLock lock(mutex_);
    last = --remaining_ == 0;
  }
  if (last) done_.Set();
}

void PixelOpRunner::RunPixelOp(const uint32_t* source, uint32_t* destination, int32_t a, int32_t b, int32_t c,
                               int32_t d, PixelOpCallback kernel) {
  RunPixelOpOn(PixelOpThreadCount(), source, destination, a, b, c, d, kernel);
}

void PixelOpRunner::RunPixelOpOn(int32_t threads, const uint32_t* source, uint32_t* destination, int32_t a, int32_t b,
                                 int32_t c, int32_t d, PixelOpCallback kernel) {
  PixelOpBand bands[kMaxPixelOpThreads];
  const int32_t n = SplitPixelOpBands(d, threads, bands);
  PixelOpJob jobs[kMaxPixelOpThreads];
  Thread workers[kMaxPixelOpThreads];
  {
    // The count must be in place before the first thread starts, or a quick band would count down
    // from a stale value.
    MutexLock lock(mutex_);
    remaining_ = n;
  }
  for (int32_t i = 0; i < n; ++i) {
    jobs[i] = {source, destination, a, b, c, d, bands[i].first, bands[i].count, kernel, &params, this};
    // A band whose thread cannot be started runs here.
    if (!workers[i].Start(PixelOpThread, &jobs[i])) PixelOpThread(&jobs[i]);
  }
  // If bands ran inline, the event may be set already; it stays set until this wait takes it, and
  // the auto-reset leaves it clear for the next run.
  done_.Wait(kInfinite);
  // The last band sets the event from inside BandDone, so its thread can still be on the way out
  // here. Joining the threads keeps the jobs and the runner valid until they have ended.
  for (int32_t i = 0; i < n; ++i)
    if (workers[i].Started()) workers[i].Wait(kInfinite);
}

bool PixelOpRunner::RunOnRegion(const uint32_t* source, uint32_t* destination, int32_t width, int32_t height,
                                const PixelRect* region, PixelOpCallback kernel, int32_t threads, bool columns) {
  if (threads <= 0) threads = PixelOpThreadCount();
  // No picture means nothing to do, which counts as success; false is kept for a failed
  // allocation.
  if (!source || !destination || width < 1 || height < 1) return true;
  if (!region) {
    if (columns)
      RunPixelOpOn(threads, source, destination, width, height, height, width, kernel);
    else
      RunPixelOpOn(threads, source, destination, width, height, width, height, kernel);
    return true;
  }
  // A region from left -5 to right 12 on a 10-wide picture becomes 0..9, so rw is 10. The caller's
  // rectangle is not changed.
  PixelRect r = *region;
  r.left = std::max(r.left, 0);
  r.top = std::max(r.top, 0);
  r.right = std::min(r.right, width - 1);
  r.bottom = std::min(r.bottom, height - 1);
  if (r.left > r.right || r.top > r.bottom) return true;
  const int32_t rw = r.right - r.left + 1, rh = r.bottom - r.top + 1;
  const size_t pixels = size_t(rw) * size_t(rh);
  std::unique_ptr<uint32_t[]> in(new (std::nothrow) uint32_t[pixels]);
  std::unique_ptr<uint32_t[]> out(new (std::nothrow) uint32_t[pixels]);
  if (!in || !out) return false;
  CopyRectOut(source, width, r, in.get());
  // Filled for column kernels too, so a pixel a kernel skips keeps its value.
  CopyRectOut(destination, width, r, out.get());
  if (columns)
    RunPixelOpOn(threads, in.get(), out.get(), rw, rh, rh, rw, kernel);
  else
    RunPixelOpOn(threads, in.get(), out.get(), rw, rh, rw, rh, kernel);
  CopyRectIn(out.get(), destination, width, r);
  return true;
}

bool PixelOpRunner::RunKernelOnRegion(const uint32_t* source, uint32_t* destination, int32_t width, int32_t height,
                                      const PixelRect* region, PixelOpCallback kernel, int32_t threads) {
  return RunOnRegion(source, destination, width, height, region, kernel, threads, false);
}

bool PixelOpRunner::RunColumnKernelOnRegion(const uint32_t* source, uint32_t* destination, int32_t width,
                                            int32_t height, const PixelRect* region, PixelOpCallback kernel,
                                            int32_t threads) {
  return RunOnRegion(source, destination, width, height, region, kernel, threads, true);
}

}  // namespace qx::picture
