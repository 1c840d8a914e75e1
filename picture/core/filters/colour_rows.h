// Row primitives of the colour filters, in three builds with identical
// results: the plain per-pixel formulas (scalar), SSE2 and AVX2, chosen at run
// time from the processor's features. Each runs over n consecutive pixels
// (B, G, R, A, alpha kept) from source to destination; source may be the
// destination (in place). A run whose source differs from its destination
// writes large spans with streaming stores, so the destination's cache lines
// are not read first.
//
// The functions take the kernels' derived values (see colour_filters.h). In
// the SIMD builds they hold only within the ranges below; the scalar build
// takes any values, and the kernels use it outside those ranges.
#pragma once

#include <cstddef>
#include <cstdint>

namespace qx::picture {

struct ColourRowOps {
  // Each channel 255 - x.
  void (*invert)(const uint32_t* source, uint32_t* destination, size_t n);
  // White when R + G + B > limit, else black (any limit).
  void (*binarize)(const uint32_t* source, uint32_t* destination, size_t n, int32_t limit);
  // Each channel clamp((clamp(x - shift) - 127) * gain / 100 + 127);
  // shift -255..255, gain 0..255.
  void (*brightContrast)(const uint32_t* source, uint32_t* destination, size_t n, int32_t shift, int32_t gain);
  // R1 = (int)(R * redFactor), B1 = (int)(B * blueFactor) in double, G1 = G,
  // m = (R1 + G1 + B1) / 3, each channel clamp(m + (x1 - m) * gain / 100);
  // factors 0..4, gain -1000..1000.
  void (*tempSaturation)(const uint32_t* source, uint32_t* destination, size_t n, double redFactor, double blueFactor,
                         int32_t gain);
  // Every hue angle minus phase degrees, through RgbToHsv and HsvToRgb's
  // double steps (any phase).
  void (*hueShift)(const uint32_t* source, uint32_t* destination, size_t n, int32_t phase);
};

// AVX-512 (with byte permutes) is AVX2's rows with its own brightness and
// contrast row.
enum ColourRowLevel : int32_t {
  kColourRowsScalar = 0,
  kColourRowsSse2 = 1,
  kColourRowsAvx2 = 2,
  kColourRowsAvx512 = 3
};

// The best build this processor runs.
const ColourRowOps& ColourRows();
// A given build, or null when this processor cannot run it (for tests and
// benchmarks).
const ColourRowOps* ColourRowsOfLevel(int32_t level);

// Spans of at least this many pixels with a separate destination are
// written with streaming stores (well beyond the caches of one core).
inline constexpr size_t kColourStreamPixels = size_t(1) << 18;

}  // namespace qx::picture
