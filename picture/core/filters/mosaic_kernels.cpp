#include "picture/core/filters/mosaic_kernels.h"

#include <algorithm>
#include <vector>

namespace qx::picture {

namespace {

inline uint32_t WithColour(uint32_t pixel, uint32_t colour) {
  return (pixel & 0xFF000000u) | colour;
}

}  // namespace

void MosaicRowKernel(const KernelParams& params, int32_t first, int32_t count, const uint32_t* source,
                     uint32_t* destination, int32_t a, int32_t, int32_t, int32_t) {
  const int32_t width = a;
  // A block as wide as the row or wider is the whole row.
  const int32_t n = std::clamp(params.p1, 1, std::max(width, 1));
  for (int32_t y = first; y < first + count; ++y) {
    const uint32_t* in = source + size_t(y) * size_t(width);
    uint32_t* out = destination + size_t(y) * size_t(width);
    for (int32_t x0 = 0; x0 < width; x0 += n) {
      const int32_t x1 = std::min(width, x0 + n);
      uint32_t sb = 0, sg = 0, sr = 0, c = 0;
      for (int32_t x = x0; x < x1; ++x) {
        const uint32_t p = in[x];
        if (!(p >> 24)) continue;
        sb += p & 0xFF;
        sg += (p >> 8) & 0xFF;
        sr += (p >> 16) & 0xFF;
        ++c;
      }
      if (c == 0) {
        if (out != in) std::copy(in + x0, in + x1, out + x0);
        continue;
      }
      const uint32_t colour = (sr / c) << 16 | (sg / c) << 8 | (sb / c);
      for (int32_t x = x0; x < x1; ++x) out[x] = WithColour(in[x], colour);
    }
  }
}

void MosaicColumnKernel(const KernelParams& params, int32_t first, int32_t count, const uint32_t* source,
                        uint32_t* destination, int32_t a, int32_t b, int32_t, int32_t) {
  const int32_t width = a, height = b;
  const int32_t n = std::clamp(params.p1, 1, std::max(height, 1));
  if (count < 1) return;
  // The band's columns are summed a whole line at a time (so the picture is
  // walked along its rows), one running sum per column.
  std::vector<uint32_t> sums(size_t(count) * 4);
  for (int32_t y0 = 0; y0 < height; y0 += n) {
    const int32_t y1 = std::min(height, y0 + n);
    std::fill(sums.begin(), sums.end(), 0u);
    for (int32_t y = y0; y < y1; ++y) {
      const uint32_t* in = source + size_t(y) * size_t(width) + size_t(first);
      uint32_t* s = sums.data();
      for (int32_t i = 0; i < count; ++i, s += 4) {
        const uint32_t p = in[i];
        if (!(p >> 24)) continue;
        s[0] += p & 0xFF;
        s[1] += (p >> 8) & 0xFF;
        s[2] += (p >> 16) & 0xFF;
        ++s[3];
      }
    }
    // The colour of each column's block in place of its sums (the count
    // stays as the mark of a block that keeps its pixels).
    uint32_t* s = sums.data();
    for (int32_t i = 0; i < count; ++i, s += 4)
      if (s[3]) s[0] = (s[2] / s[3]) << 16 | (s[1] / s[3]) << 8 | (s[0] / s[3]);
    for (int32_t y = y0; y < y1; ++y) {
      const uint32_t* in = source + size_t(y) * size_t(width) + size_t(first);
      uint32_t* out = destination + size_t(y) * size_t(width) + size_t(first);
      s = sums.data();
      for (int32_t i = 0; i < count; ++i, s += 4) out[i] = s[3] ? WithColour(in[i], s[0]) : in[i];
    }
  }
}

}  // namespace qx::picture
