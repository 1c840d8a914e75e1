// Small file and byte helpers of the picture core's tests.
#pragma once

#include <cstring>
#include <fstream>
#include <string>

#include "platform/file.h"

namespace qx::picture::testing {

template <class T>
T At(const void* block, size_t offset) {
  T v;
  std::memcpy(&v, static_cast<const char*>(block) + offset, sizeof v);
  return v;
}

template <class T>
void PutAt(std::string* bytes, size_t offset, T v) {
  std::memcpy(bytes->data() + offset, &v, sizeof v);
}

inline void WriteBytes(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

// The file's bytes (up to 16 MiB); empty when it does not open.
inline std::string ReadBytes(const std::string& path) {
  std::string bytes;
  ReadFileHead(path, 1 << 24, &bytes);
  return bytes;
}

}  // namespace qx::picture::testing
