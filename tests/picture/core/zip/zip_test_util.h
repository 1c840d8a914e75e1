// Zips for the tests: written byte by byte, for foreign and hostile
// archives (the raw name bytes, the UTF-8 flag, the system and mode of each
// entry and the size it claims exactly as given; stored entries), and read
// back with Info-ZIP's unzip.
#pragma once

#include <zlib.h>

#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

#include "tests/support/test_support.h"

namespace qxtest {

struct RawZipEntry {
  std::string name;  // raw bytes
  std::string data;
  bool utf8 = false;
  int mode = -1;       // unix mode; -1 a DOS entry
  int64_t claim = -1;  // declared size; -1 the data's
};

inline void PutLe(std::string* out, uint64_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) out->push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

inline std::string RawZipBytes(const std::vector<RawZipEntry>& entries) {
  std::string body, central;
  for (const RawZipEntry& e : entries) {
    const uint32_t crc = static_cast<uint32_t>(
        crc32(0, reinterpret_cast<const Bytef*>(e.data.data()), static_cast<uInt>(e.data.size())));
    const uint64_t size = e.claim < 0 ? e.data.size() : static_cast<uint64_t>(e.claim);
    const bool zip64 = size >= 0xFFFFFFFFu;
    const uint32_t small = zip64 ? 0xFFFFFFFFu : static_cast<uint32_t>(size);
    const uint16_t flags = e.utf8 ? 0x800 : 0;
    const uint64_t offset = body.size();
    PutLe(&body, 0x04034B50, 4);
    PutLe(&body, 20, 2);
    PutLe(&body, flags, 2);
    PutLe(&body, 0, 2);  // stored
    PutLe(&body, 0, 4);  // time, date
    PutLe(&body, crc, 4);
    PutLe(&body, small, 4);
    PutLe(&body, small, 4);
    PutLe(&body, e.name.size(), 2);
    PutLe(&body, 0, 2);
    body += e.name + e.data;
    std::string extra;
    if (zip64) {
      PutLe(&extra, 1, 2);
      PutLe(&extra, 16, 2);
      PutLe(&extra, size, 8);
      PutLe(&extra, size, 8);
    }
    PutLe(&central, 0x02014B50, 4);
    PutLe(&central, ((e.mode >= 0 ? 3 : 0) << 8) | 20, 2);
    PutLe(&central, zip64 ? 45 : 20, 2);
    PutLe(&central, flags, 2);
    PutLe(&central, 0, 2);
    PutLe(&central, 0, 4);
    PutLe(&central, crc, 4);
    PutLe(&central, small, 4);
    PutLe(&central, small, 4);
    PutLe(&central, e.name.size(), 2);
    PutLe(&central, extra.size(), 2);
    PutLe(&central, 0, 2);  // comment
    PutLe(&central, 0, 2);  // disk
    PutLe(&central, 0, 2);  // internal attributes
    PutLe(&central, e.mode >= 0 ? static_cast<uint32_t>(e.mode) << 16 : 0, 4);
    PutLe(&central, offset, 4);
    central += e.name + extra;
  }
  std::string out = body + central;
  PutLe(&out, 0x06054B50, 4);
  PutLe(&out, 0, 4);
  PutLe(&out, entries.size(), 2);
  PutLe(&out, entries.size(), 2);
  PutLe(&out, central.size(), 4);
  PutLe(&out, body.size(), 4);
  PutLe(&out, 0, 2);
  return out;
}

inline bool MakeRawZip(const std::string& path, const std::vector<RawZipEntry>& entries) {
  std::ofstream out(path, std::ios::binary);
  out << RawZipBytes(entries);
  return static_cast<bool>(out);
}

// Bytes that do not compress (a fixed xorshift sequence).
inline std::string Noise(size_t n) {
  std::string out(n, 0);
  uint32_t x = 2463534242u;
  for (char& c : out) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    c = static_cast<char>(x);
  }
  return out;
}

// An entry's bytes as unzip -p gives them ("" when it is missing).
inline std::string Unzipped(const std::string& zip, const std::string& name) {
  std::string out;
  RunCommand("unzip -p '" + zip + "' '" + name + "' 2>/dev/null", &out);
  return out;
}

// unzip -t passes.
inline bool UnzipTests(const std::string& zip) {
  return RunCommand("unzip -tq '" + zip + "' >/dev/null") == 0;
}

// The CRC unzip lists for an entry ("" when it is missing).
inline std::string UnzipCrc(const std::string& zip, const std::string& name) {
  std::string listing;
  RunCommand("unzip -v '" + zip + "' 2>/dev/null", &listing);
  const std::string tail = " " + name + "\n";
  const size_t at = listing.find(tail);
  if (at == std::string::npos) return {};
  const size_t start = listing.rfind('\n', at) + 1;
  std::string line = listing.substr(start, at - start);
  while (!line.empty() && line.back() == ' ') line.pop_back();
  const size_t space = line.find_last_of(' ');
  return space == std::string::npos ? std::string() : line.substr(space + 1);
}

}  // namespace qxtest
