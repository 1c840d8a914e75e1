// Helpers shared by the GIF module's source files.
#pragma once

#include <cstdint>

#include "engine/gif/gif_codec.h"

namespace gif_detail {

// Exchanges bytes 0 and 2 of a pixel (display order <-> file order).
inline uint32_t SwapRB(uint32_t v) {
  return (v & 0xFF00FF00u) | ((v & 0xFFu) << 16) | ((v >> 16) & 0xFFu);
}

// Squared distance over bytes 0, 1 and 2.
inline int32_t Distance2(uint32_t a, uint32_t b) {
  const int32_t d0 = int32_t(a & 0xFF) - int32_t(b & 0xFF);
  const int32_t d1 = int32_t((a >> 8) & 0xFF) - int32_t((b >> 8) & 0xFF);
  const int32_t d2 = int32_t((a >> 16) & 0xFF) - int32_t((b >> 16) & 0xFF);
  return d0 * d0 + d1 * d1 + d2 * d2;
}

}  // namespace gif_detail
