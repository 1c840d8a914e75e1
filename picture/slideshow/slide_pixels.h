// The per-pixel operations the slide passes and the transition kernels
// share.
#pragma once

#include <cstdint>

namespace qx::picture::slide {

// n / 255 for 0 <= n <= 255 x 255.
inline uint32_t Div255(uint32_t n) {
  return (n * 0x8081u) >> 23;
}

// BlendArgb for weights of 0 or more whose sum is at most 255 (no channel
// can pass 255): each byte (a x wa + b x wb) / 255.
inline uint32_t BlendWeighted(uint32_t a, uint32_t b, uint32_t wa, uint32_t wb) {
  uint32_t out = 0;
  for (int shift = 0; shift < 32; shift += 8)
    out |= Div255(((a >> shift) & 0xFF) * wa + ((b >> shift) & 0xFF) * wb) << shift;
  return out;
}

// The masked copy: the source pixel with its alpha a replaced by
// trunc(m x k / 2^24), k = trunc(a x 2^24 / 255); 0 for a source of alpha 0.
inline uint32_t MaskedAlpha(uint32_t alpha, uint32_t m) {
  const uint64_t k = (uint64_t(alpha) << 24) / 255;
  return uint32_t((uint64_t(m) * k) >> 24);
}
struct MaskedAlphaTable {
  uint8_t alpha[256][256];  // [m][a]
  MaskedAlphaTable() {
    for (uint32_t m = 0; m < 256; ++m)
      for (uint32_t a = 0; a < 256; ++a) alpha[m][a] = uint8_t(MaskedAlpha(a, m));
  }
};
inline const MaskedAlphaTable& MaskedAlphas() {
  static const MaskedAlphaTable table;
  return table;
}
inline uint32_t MaskedCopy(uint32_t s, uint32_t m, const MaskedAlphaTable& t) {
  const uint32_t a = s >> 24;
  if (a == 0) return 0;
  return (s & 0xFFFFFFu) | (uint32_t(t.alpha[m][a]) << 24);
}

// The weighted blend of the fade kinds: both weights rescaled to a sum of
// 255 when they pass it; 0 where neither pixel has alpha.
inline uint32_t WeightedBlend(uint32_t a, uint32_t b, uint32_t wa, uint32_t wb) {
  if ((a >> 24) == 0 && (b >> 24) == 0) return 0;
  const uint32_t sum = wa + wb;
  if (sum > 255) {
    const uint32_t sa = wa * 255 / sum, sb = wb * 255 / sum;
    wa = sa;
    wb = sb;
  }
  return BlendWeighted(a, b, wa, wb);
}

}  // namespace qx::picture::slide
