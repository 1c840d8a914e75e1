// Helpers of the icon tests: pictures with known pixels, files by hand and
// the artefact folder.
#pragma once

#include <cstdint>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "platform/file.h"
#include "platform/known_folders.h"
#include "tests/support/test_support.h"

namespace qx::picture::testing {

inline void Put16(std::vector<uint8_t>* v, uint32_t x) {
  v->push_back(uint8_t(x));
  v->push_back(uint8_t(x >> 8));
}

inline void Put32(std::vector<uint8_t>* v, uint32_t x) {
  for (int i = 0; i < 4; ++i) v->push_back(uint8_t(x >> (8 * i)));
}

inline void WriteBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

inline std::vector<uint8_t> ReadBytes(const std::string& path) {
  std::string s;
  ReadFileHead(path, 1 << 26, &s);
  return std::vector<uint8_t>(s.begin(), s.end());
}

// build/test-artifacts/picture/icons/, made on first use.
inline std::string IconArtifacts() {
  const std::string folder = qxtest::BuildDir() + "/test-artifacts/picture/icons/";
  MakeFolders(folder);
  return folder;
}

}  // namespace qx::picture::testing
