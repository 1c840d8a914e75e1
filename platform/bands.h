// Work split into bands on threads started for one call: each band runs on
// a thread of its own (the first on the caller's), and the call returns when
// every band is done. For operations that must not wait for a shared pool
// (the pool runs one operation at a time) or that run on threads of their
// own choosing.
#pragma once

#include <cstdint>

namespace qx {

// Runs fn(context, band, first, count) over `total` items split into bands:
// each band has total / bands items, the last takes the rest, and one band
// takes everything when that quotient is 0. A band whose thread cannot be
// started runs on the caller's thread.
using BandFunction = void (*)(void* context, int32_t band, int64_t first, int64_t count);
void RunBands(int64_t total, int32_t bands, BandFunction fn, void* context);

}  // namespace qx
