// The frames the stream tests publish: word 0 holds the frame's number and
// every other 32-bit word follows from it, so a frame that arrives torn or
// out of order shows.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace qxtest {

inline uint32_t PatternWord(uint32_t k, size_t i) {
  return (k * 2654435761u) ^ static_cast<uint32_t>(i * 40503u + 1);
}

inline void FillPattern(uint8_t* frame, size_t bytes, uint32_t k) {
  for (size_t i = 0; i < bytes / 4; ++i) {
    const uint32_t w = i == 0 ? k : PatternWord(k, i);
    std::memcpy(frame + i * 4, &w, 4);
  }
}

// True when the frame is whole; *k receives its number.
inline bool CheckPattern(const uint8_t* frame, size_t bytes, uint32_t* k) {
  std::memcpy(k, frame, 4);
  for (size_t i = 1; i < bytes / 4; ++i) {
    uint32_t w;
    std::memcpy(&w, frame + i * 4, 4);
    if (w != PatternWord(*k, i)) return false;
  }
  return true;
}

}  // namespace qxtest
