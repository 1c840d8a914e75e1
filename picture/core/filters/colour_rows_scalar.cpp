// The colour filters' row primitives: the scalar build (the per-pixel
// formulas) and the choice of build for this processor.
#include <atomic>

#include "picture/core/filters/colour_pixel.h"
#include "picture/core/filters/colour_rows.h"

namespace qx::picture {

// The extern matters: a const object at namespace scope has internal linkage without it, and these
// two tables are defined in other source files.
extern const ColourRowOps kColourSse2Rows;
extern const ColourRowOps kColourAvx2Rows;
void BrightContrastRowAvx512(const uint32_t* source, uint32_t* destination, size_t n, int32_t shift, int32_t gain);

namespace {

// Each pixel is read before its own slot is written, so source may equal destination here and in
// the four rows below.
void InvertRowScalar(const uint32_t* source, uint32_t* destination, size_t n) {
  for (size_t i = 0; i < n; ++i) destination[i] = InvertPixel(source[i]);
}

void BinarizeRowScalar(const uint32_t* source, uint32_t* destination, size_t n, int32_t limit) {
  for (size_t i = 0; i < n; ++i) destination[i] = BinarizePixel(source[i], limit);
}

void BrightContrastRowScalar(const uint32_t* source, uint32_t* destination, size_t n, int32_t shift, int32_t gain) {
  for (size_t i = 0; i < n; ++i) destination[i] = BrightContrastPixel(source[i], shift, gain);
}

void TempSaturationRowScalar(const uint32_t* source, uint32_t* destination, size_t n, double redFactor,
                             double blueFactor, int32_t gain) {
  for (size_t i = 0; i < n; ++i) destination[i] = TempSaturationPixel(source[i], redFactor, blueFactor, gain);
}

void HueShiftRowScalar(const uint32_t* source, uint32_t* destination, size_t n, int32_t phase) {
  for (size_t i = 0; i < n; ++i) destination[i] = HueShiftPixel(source[i], phase);
}

// The initialisers go by position, so their order must match the fields of ColourRowOps.
const ColourRowOps kColourScalarRows = {InvertRowScalar, BinarizeRowScalar, BrightContrastRowScalar,
                                        TempSaturationRowScalar, HueShiftRowScalar};

// BrightContrastRowAvx512 needs all three: VBMI for the byte permutes, BW for the byte masks and
// blends, F for the rest.
bool HasAvx512Permutes() {
  return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
         __builtin_cpu_supports("avx512vbmi");
}

// Copies the AVX2 table on the first call and replaces one entry. The caller must have checked for
// AVX2 as well, since the other entries still run AVX2 code.
const ColourRowOps* Avx512Rows() {
  static const ColourRowOps rows = [] {
    ColourRowOps ops = kColourAvx2Rows;
    ops.brightContrast = BrightContrastRowAvx512;
    return ops;
  }();
  return &rows;
}

const ColourRowOps* BestColourRows() {
  if (__builtin_cpu_supports("avx2") && HasAvx512Permutes()) return Avx512Rows();
  if (__builtin_cpu_supports("avx2")) return &kColourAvx2Rows;
  // No test is needed for the last choice, as x86-64 implies SSE2. The scalar table is reached
  // only through ColourRowsOfLevel.
  return &kColourSse2Rows;
}

}  // namespace

// The processor is examined on the first call only; later calls reuse the stored pointer.
const ColourRowOps& ColourRows() {
  static const ColourRowOps* const best = BestColourRows();
  return *best;
}

// Returns null for an unknown level or one this processor can't run, so callers must test the
// result before using a row.
const ColourRowOps* ColourRowsOfLevel(int32_t level) {
  switch (level) {
    case kColourRowsScalar: return &kColourScalarRows;
    case kColourRowsSse2: return &kColourSse2Rows;
    case kColourRowsAvx2: return __builtin_cpu_supports("avx2") ? &kColourAvx2Rows : nullptr;
    case kColourRowsAvx512: return __builtin_cpu_supports("avx2") && HasAvx512Permutes() ? Avx512Rows() : nullptr;
    default: return nullptr;
  }
}

}  // namespace qx::picture
