// Pixels for the filter kernels' tests: one from its levels, and pictures of
// random colours and alpha that are the same on every run.
#pragma once

#include <cstdint>
#include <vector>

namespace qx::picture::filter_test {

inline uint32_t Px(int32_t r, int32_t g, int32_t b, uint32_t alpha = 0xFF) {
  return alpha << 24 | uint32_t(r) << 16 | uint32_t(g) << 8 | uint32_t(b);
}

// Random B, G, R and A; with transparentShare, about that many in 16 have
// alpha 0.
inline std::vector<uint32_t> Noise(int32_t w, int32_t h, uint32_t seed, uint32_t transparentShare = 0) {
  std::vector<uint32_t> p(size_t(w) * size_t(h));
  for (uint32_t& v : p) {
    seed = seed * 1664525u + 1013904223u;
    v = seed ^ (seed >> 13);
    if ((seed >> 28) < transparentShare) v &= 0x00FFFFFFu;
  }
  return p;
}

}  // namespace qx::picture::filter_test
