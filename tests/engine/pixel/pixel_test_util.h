// Helpers shared by the pixel library tests: random pictures and running one
// operation under every row-primitive level.
#pragma once

#include <cstdint>
#include <functional>
#include <random>
#include <vector>

#include "engine/pixel/rows.h"

namespace pixeltest {

using Bytes = std::vector<uint8_t>;

inline Bytes Random(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  Bytes b(n);
  for (auto& x : b) x = static_cast<uint8_t>(rng());
  return b;
}

// A 32-bit picture whose every pixel is (b, g, r, a).
inline Bytes Solid(int w, int h, uint8_t b, uint8_t g, uint8_t r, uint8_t a = 255) {
  Bytes p(static_cast<size_t>(w) * h * 4);
  for (size_t i = 0; i < p.size(); i += 4) {
    p[i] = b;
    p[i + 1] = g;
    p[i + 2] = r;
    p[i + 3] = a;
  }
  return p;
}

// The levels this processor runs besides the scalar reference.
inline std::vector<int32_t> SimdLevels() {
  std::vector<int32_t> levels;
  for (int32_t l : {pixelrows::kLevelSse2, pixelrows::kLevelAvx2})
    if (pixelrows::RowsOfLevel(l)) levels.push_back(l);
  return levels;
}

// Runs fn under a forced level and restores the automatic choice.
inline Bytes AtLevel(int32_t level, const std::function<Bytes()>& fn) {
  pixelrows::ForceRowLevel(level);
  Bytes out = fn();
  pixelrows::ForceRowLevel(pixelrows::kLevelAuto);
  return out;
}

}  // namespace pixeltest
