// Files and little-endian words of the mixer settings tests.
#pragma once

#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace mixertest {

// A path that cannot be opened gives an empty vector, not an error, so a missing file shows up
// only in the caller's size or content checks.
inline std::vector<uint8_t> ReadAll(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), {});
}
inline void WriteAll(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}
// memcpy lets o have any alignment; the caller must keep o + 4 within the vector.
inline int32_t At32(const std::vector<uint8_t>& b, size_t o) {
  int32_t v;
  std::memcpy(&v, b.data() + o, 4);
  return v;
}
inline void Set32(std::vector<uint8_t>& b, size_t o, int32_t v) {
  std::memcpy(b.data() + o, &v, 4);
}

}  // namespace mixertest
