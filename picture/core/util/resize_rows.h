// The resampler's vector row kernels, shared by its SSE2 code and the AVX2
// build (resize_avx2.cpp, compiled for AVX2 and used only when the
// processor has it). Internal to resize.cpp.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace qx::picture {

// The horizontal taps laid out for 16-bit lanes: `n` weights per tap (even,
// at most the source width), each repeated for the four channels, the first
// pixel moved back where the taps would read past the row's end. A tap
// gives min(255, ((weighted sum mod 65536) x factor) >> 16 + plus).
struct AcrossTable {
  int32_t n = 0;
  bool ones = false;  // every weight is 1: the sums need no products
  std::vector<int32_t> from;
  std::vector<uint16_t> weights, factor, plus;  // n x 4, 4 and 4 per tap
  // Taps 0 .. lerpTaps - 1 of two pixels a, b weighed 256 - w and w (w below
  // 256), factor 256, plus 0: a + ((b - a) x w >> 8). lerp holds w x 128,
  // 4 per tap.
  int32_t lerpTaps = 0;
  std::vector<uint16_t> lerp;
  // Taps of four or more pixels whose weights are all 0 or 1 (but not all
  // 1): the same weights as masks, 0 or 0xFFFF.
  bool masks = false;
  std::vector<uint16_t> maskWeights;
};

// The table as the kernels read it: plain pointers, so that the AVX2 build
// instantiates no library templates the rest of the program could share.
struct AcrossView {
  int32_t n;
  const int32_t* from;
  const uint16_t *weights, *factor, *plus;
  int32_t lerpTaps;
  const uint16_t* lerp;
};

// Destination pixels 0 .. dw - 1 of one row from source row `s`.
using AcrossRowFn = void (*)(const AcrossView& table, const uint8_t* s, uint8_t* out, int32_t dw);

// One destination row of the vertical pass: the rows its tap takes, their
// weights (each repeated in 16 lanes), and the tap's factor and plus.
struct DownTap {
  const uint8_t* const* rows;
  int32_t count;
  const uint16_t* weights;
  bool ones;
  uint16_t factor, plus;
  // Non-zero: two rows a, b weighed 256 - lerp and lerp, factor 256, plus
  // 0, i.e. a + ((b - a) x lerp >> 8), which the kernels take in fewer steps.
  uint16_t lerp = 0;
};

// Writes bytes first .. of the row in steps of the kernel's width while a
// step fits below `bytes` and returns where it stopped; the caller finishes
// the rest.

bool HasAvx2();
AcrossRowFn PickAcrossRowAvx2(const AcrossTable& table);
// The kernel for a table with masks (n of four or more); it reads the masks
// where the view's weights are.
AcrossRowFn PickAcrossRowAvx2Masks(int32_t n);
size_t DownRowAvx2(const DownTap& tap, uint8_t* out, size_t first, size_t bytes);

}  // namespace qx::picture
