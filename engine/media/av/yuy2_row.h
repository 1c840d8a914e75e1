// Packed 4:2:2 rows (Y0 U Y1 V): a row of w pixels is 2w bytes, so an odd
// width's last pixel is Y and U alone.
#pragma once

#include <cstdint>

namespace qx::av {

// The V of pixel x's pair in a row of w pixels: the last pixel of an odd
// width takes that of the pair before it (a row of one pixel: 128).
inline uint8_t Yuy2PairV(const uint8_t* row, int32_t w, int32_t x) {
  const int32_t pair = (x & ~1) * 2;
  if (pair + 3 < 2 * w) return row[pair + 3];
  return pair >= 4 ? row[pair - 1] : 128;
}

}  // namespace qx::av
