/*
 * Runs consecutive slices of a range in parallel. RunBands fills one Band record per slice and
 * passes its address to BandThread; the records vector is sized once and outlives the threads,
 * because every started one is waited for before the return.
 */
#include "platform/bands.h"

#include <algorithm>
#include <vector>

#include "platform/sync.h"
#include "platform/thread.h"

namespace qx {

namespace {
struct Band {
  BandFunction fn;
  void* context;
  int32_t index;
  int64_t first, count;
};
uint32_t BandThread(void* arg) {
  auto* b = static_cast<Band*>(arg);
  b->fn(b->context, b->index, b->first, b->count);
  return 0;
}
}  // namespace

void RunBands(int64_t total, int32_t bands, BandFunction fn, void* context) {
  if (total <= 0) return;
  bands = std::max(bands, 1);
  int64_t per = total / bands;
  if (per == 0) {
    bands = 1;
    per = total;
  }
  std::vector<Band> records(static_cast<size_t>(bands));
  std::vector<Thread> threads(static_cast<size_t>(bands));
  // 10 items in 3 bands start at 0, 3 and 6 with counts 3, 3 and 4.
  for (int32_t i = 0; i < bands; ++i) records[i] = {fn, context, i, i * per, i == bands - 1 ? total - i * per : per};
  // Band 0 runs on the calling thread; a band whose thread cannot start too.
  for (int32_t i = 1; i < bands; ++i)
    if (!threads[i].Start(BandThread, &records[i])) BandThread(&records[i]);
  BandThread(&records[0]);
  for (int32_t i = 1; i < bands; ++i)
    if (threads[i].Started()) threads[i].Wait(kInfinite);
}

}  // namespace qx
