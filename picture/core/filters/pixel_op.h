// The pixel operation runner every editing kernel of the picture program runs
// through: the output is cut into bands over d, each band runs on a thread
// started for this call, and the call returns when the last band has
// counted itself done (a counter under the runner's mutex, an auto-reset done
// event). One band operation runs at a time per runner: the document owns one
// and both of its callers (the interface thread and a batch worker) take turns.
//
// Kernels handle `count` indices from `first` out of 0..d - 1 (rows for the
// row kernels; columns for the column kernels, run with c and d swapped).
// Pixels are 32-bit B, G, R, A, rows top-down without padding.
#pragma once

#include <cstdint>

#include "picture/core/util/pixels.h"
#include "platform/sync.h"

namespace qx::picture {

// The kernel parameters a caller sets before a run: three ints and a double.
// A kernel that needs more than numbers finds it behind `shared`: tables
// built before the bands start and only read while they run, or a result
// the bands combine under their own synchronisation.
struct KernelParams {
  int32_t p1 = 0, p2 = 0, p3 = 0;
  double f = 0;
  void* shared = nullptr;
};

using PixelOpCallback = void (*)(const KernelParams& params, int32_t first, int32_t count, const uint32_t* source,
                                 uint32_t* destination, int32_t a, int32_t b, int32_t c, int32_t d);

inline constexpr int32_t kMaxPixelOpThreads = 32;

// One band of a run.
struct PixelOpBand {
  int32_t first = 0, count = 0;
};
// The split of d indices over n threads: n capped to 1..32; d / n indices a
// band, the last band takes the rest; one band with every index when d / n
// is 0 (d = 0 included). Fills bands[0..result - 1]; returns the band count.
int32_t SplitPixelOpBands(int32_t d, int32_t threads, PixelOpBand* bands);

class PixelOpRunner {
 public:
  PixelOpRunner() = default;
  PixelOpRunner(const PixelOpRunner&) = delete;
  PixelOpRunner& operator=(const PixelOpRunner&) = delete;

  // The parameters of the next run's kernel.
  KernelParams params;

  // Runs the kernel on min(GetSystemInfoCapped, 32) band threads.
  void RunPixelOp(const uint32_t* source, uint32_t* destination, int32_t a, int32_t b, int32_t c, int32_t d,
                  PixelOpCallback kernel);
  // The same on a given number of threads (capped to 1..32).
  void RunPixelOpOn(int32_t threads, const uint32_t* source, uint32_t* destination, int32_t a, int32_t b, int32_t c,
                    int32_t d, PixelOpCallback kernel);

  // A row kernel on a width x height picture: whole (a, b, c, d = W, H, W, H)
  // when region is null, else only inside the region clipped to the picture
  // (the kernel sees the rectangle as its picture; pixels it leaves alone
  // keep the destination's values). A region wholly outside changes nothing.
  // threads <= 0: the capped processor count. Returns false when a buffer
  // could not be allocated (nothing changed).
  bool RunKernelOnRegion(const uint32_t* source, uint32_t* destination, int32_t width, int32_t height,
                         const PixelRect* region, PixelOpCallback kernel, int32_t threads = 0);
  // A column kernel the same way: a, b, c, d = W, H, H, W (the bands split
  // the columns); the kernel writes every pixel of its columns.
  bool RunColumnKernelOnRegion(const uint32_t* source, uint32_t* destination, int32_t width, int32_t height,
                               const PixelRect* region, PixelOpCallback kernel, int32_t threads = 0);

  // The band thread's end: counts the band done and sets the done event
  // after the last. Public for the band threads.
  void BandDone();

 private:
  bool RunOnRegion(const uint32_t* source, uint32_t* destination, int32_t width, int32_t height,
                   const PixelRect* region, PixelOpCallback kernel, int32_t threads, bool columns);

  Mutex mutex_;
  Event done_{kAutoReset, false};
  int32_t remaining_ = 0;  // under mutex_
};

// min(GetSystemInfoCapped, 32).
int32_t PixelOpThreadCount();

}  // namespace qx::picture
