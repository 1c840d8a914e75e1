// One second of music-like 16-bit stereo sound for the sound benchmarks:
// two tones on the left, one on the right, and a little noise.
#pragma once

#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

inline std::vector<int16_t> BenchSecondOfSound(int rate) {
  std::vector<int16_t> v(static_cast<size_t>(rate) * 2);
  std::mt19937 rng(4);
  std::normal_distribution<double> noise(0, 400);
  for (int i = 0; i < rate; ++i) {
    const double t = static_cast<double>(i) / rate;
    v[2 * i] =
        static_cast<int16_t>(8000 * std::sin(2 * M_PI * 440 * t) + 3000 * std::sin(2 * M_PI * 5000 * t) + noise(rng));
    v[2 * i + 1] = static_cast<int16_t>(9000 * std::sin(2 * M_PI * 660 * t) + noise(rng));
  }
  return v;
}
