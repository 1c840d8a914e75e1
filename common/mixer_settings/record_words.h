// Little-endian fields of the mixer settings records, and the shared
// memories' words: the mapped memory is read and written in aligned 32-bit
// words, each one atomic, since another process may write it at any time.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace qx::mixer_words {

inline void Put32(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
  p[2] = static_cast<uint8_t>(v >> 16);
  p[3] = static_cast<uint8_t>(v >> 24);
}
inline int32_t Get32(const uint8_t* p) {
  return static_cast<int32_t>(uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24);
}

inline std::atomic_ref<uint32_t> Word(uint8_t* base, size_t offset) {
  return std::atomic_ref<uint32_t>(*reinterpret_cast<uint32_t*>(base + offset));
}
// n is a multiple of 4; offset is 4-aligned.
inline void StoreBytes(uint8_t* base, size_t offset, const uint8_t* bytes, size_t n) {
  for (size_t i = 0; i < n; i += 4) {
    uint32_t w;
    std::memcpy(&w, bytes + i, 4);
    Word(base, offset + i).store(w, std::memory_order_relaxed);
  }
}
inline void LoadBytes(uint8_t* base, size_t offset, uint8_t* bytes, size_t n) {
  for (size_t i = 0; i < n; i += 4) {
    const uint32_t w = Word(base, offset + i).load(std::memory_order_relaxed);
    std::memcpy(bytes + i, &w, 4);
  }
}

inline bool InRange(int32_t v, int32_t lo, int32_t hi) {
  return v >= lo && v <= hi;
}

}  // namespace qx::mixer_words
