// Numbers of a test tool's command line.
#pragma once

#include <cstdint>
#include <cstdlib>

namespace tooltest {

// A whole number of the command line in [low, high]; false otherwise.
inline bool ParseInt(const char* text, long low, long high, int32_t* out) {
  char* end = nullptr;
  const long v = std::strtol(text, &end, 10);
  if (end == text || *end != '\0' || v < low || v > high) return false;
  *out = static_cast<int32_t>(v);
  return true;
}

// A number of the command line in [low, high] (not NaN); false otherwise.
inline bool ParseDouble(const char* text, double low, double high, double* out) {
  char* end = nullptr;
  const double v = std::strtod(text, &end);
  if (end == text || *end != '\0' || !(v >= low && v <= high)) return false;
  *out = v;
  return true;
}

}  // namespace tooltest
