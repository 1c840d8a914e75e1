// Access to a mapped stream memory (internal to the module). Another process
// may write it at any time, so the header is read and written in aligned
// 32-bit words, each one atomic, and only through these helpers; what is
// read is copied out and checked before use. The frame and audio areas are
// handed over by the request and acknowledge events instead.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "common/streammem/stream_memory.h"

namespace qx::streamwords {

inline uint32_t Load(const uint8_t* base, size_t offset) {
  auto* p = reinterpret_cast<uint32_t*>(const_cast<uint8_t*>(base) + offset);
  return std::atomic_ref<uint32_t>(*p).load(std::memory_order_relaxed);
}

inline void Store(uint8_t* base, size_t offset, uint32_t value) {
  auto* p = reinterpret_cast<uint32_t*>(base + offset);
  std::atomic_ref<uint32_t>(*p).store(value, std::memory_order_relaxed);
}

// Copies the whole header out of the memory.
inline void CopyHeader(const uint8_t* base, StreamMemory* out) {
  uint32_t words[kStreamHeaderBytes / 4];
  for (size_t i = 0; i < kStreamHeaderBytes / 4; ++i) words[i] = Load(base, i * 4);
  std::memcpy(out, words, sizeof words);
}

inline size_t SlotOffset(int slot) {
  return offsetof(StreamMemory, clientName) + static_cast<size_t>(slot) * kStreamNameUnits * 2;
}

inline std::string LoadName(const uint8_t* base, size_t offset) {
  uint32_t words[kStreamNameUnits / 2];
  for (size_t i = 0; i < kStreamNameUnits / 2; ++i) words[i] = Load(base, offset + i * 4);
  char16_t units[kStreamNameUnits];
  std::memcpy(units, words, sizeof units);
  return ReadStreamName(units);
}

inline void StoreName(uint8_t* base, size_t offset, const std::string& name) {
  char16_t units[kStreamNameUnits];
  WriteStreamName(units, name);
  uint32_t words[kStreamNameUnits / 2];
  std::memcpy(words, units, sizeof words);
  for (size_t i = 0; i < kStreamNameUnits / 2; ++i) Store(base, offset + i * 4, words[i]);
}

}  // namespace qx::streamwords
