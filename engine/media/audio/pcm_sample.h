// Reading, writing and saturating one integer PCM sample of 8, 16, 24 or 32
// bits. 8-bit samples are unsigned with 128 as zero; the others are signed
// little-endian, 24-bit ones sign-extended from bit 23. Shared by the
// converter, the effects and the readers that convert samples themselves.
#pragma once

#include <cstdint>

namespace qx::pcm {

inline bool ValidBits(int bits) {
  return bits == 8 || bits == 16 || bits == 24 || bits == 32;
}

template <int Bits>
inline int32_t Read(const uint8_t* p) {
  if constexpr (Bits == 8) {
    return static_cast<int32_t>(p[0]) - 128;
  } else if constexpr (Bits == 16) {
    return static_cast<int16_t>(static_cast<uint16_t>(p[0] | (p[1] << 8)));
  } else if constexpr (Bits == 24) {
    const uint32_t u =
        static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16);
    return static_cast<int32_t>(u << 8) >> 8;
  } else {
    return static_cast<int32_t>(static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
                                (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24));
  }
}

// Stores the low Bits of v (8-bit: v + 128, modulo 256).
template <int Bits>
inline void Write(uint8_t* p, int64_t v) {
  const uint32_t u = static_cast<uint32_t>(v);
  if constexpr (Bits == 8) {
    p[0] = static_cast<uint8_t>(u + 128);
  } else {
    p[0] = static_cast<uint8_t>(u);
    p[1] = static_cast<uint8_t>(u >> 8);
    if constexpr (Bits >= 24) p[2] = static_cast<uint8_t>(u >> 16);
    if constexpr (Bits == 32) p[3] = static_cast<uint8_t>(u >> 24);
  }
}

// The symmetric limit of a width: 127, 32767, 8388607, 2147483647.
template <int Bits>
inline constexpr int64_t kLimit = (int64_t{1} << (Bits - 1)) - 1;

template <int Bits>
inline int64_t Saturate(int64_t v) {
  return v > kLimit<Bits> ? kLimit<Bits> : (v < -kLimit<Bits> ? -kLimit<Bits> : v);
}

// Truncates toward zero and saturates; NaN gives 0.
template <int Bits>
inline int64_t Clamp(double v) {
  constexpr double lim = static_cast<double>(kLimit<Bits>);
  if (v >= lim) return kLimit<Bits>;
  if (v <= -lim) return -kLimit<Bits>;
  if (!(v == v)) return 0;
  return static_cast<int64_t>(v);
}

// Calls fn.template operator()<Bits>() for the runtime width; false for an
// unsupported width.
template <typename Fn>
inline bool ForBits(int bits, Fn&& fn) {
  switch (bits) {
    case 8: fn.template operator()<8>(); return true;
    case 16: fn.template operator()<16>(); return true;
    case 24: fn.template operator()<24>(); return true;
    case 32: fn.template operator()<32>(); return true;
    default: return false;
  }
}

}  // namespace qx::pcm
