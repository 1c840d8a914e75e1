#include "platform/system.h"

#include <sched.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

namespace qx {

uint32_t ProcessorCount() {
  cpu_set_t set;
  if (sched_getaffinity(0, sizeof set, &set) == 0) {
    const int n = CPU_COUNT(&set);
    if (n > 0) return static_cast<uint32_t>(n);
  }
  const long n = sysconf(_SC_NPROCESSORS_ONLN);
  return n > 0 ? static_cast<uint32_t>(n) : 1u;
}

namespace {

// The sum of the kB values of the lines that start with one of the keys
// ("Key:   123 kB") in a /proc text of the given length.
uint64_t SumKbFields(const char* text, size_t length, std::initializer_list<const char*> keys) {
  uint64_t kb = 0;
  size_t i = 0;
  while (i < length) {
    size_t end = i;
    while (end < length && text[end] != '\n') ++end;
    const char* line = text + i;
    const size_t n = end - i;
    for (const char* key : keys) {
      const size_t k = std::strlen(key);
      if (n > k && std::memcmp(line, key, k) == 0) {
        uint64_t v = 0;
        size_t j = k;
        while (j < n && (line[j] == ' ' || line[j] == '\t')) ++j;
        while (j < n && line[j] >= '0' && line[j] <= '9' && v < (uint64_t{1} << 50)) v = v * 10 + (line[j++] - '0');
        kb += v;
      }
    }
    i = end + 1;
  }
  return kb * 1024;
}

// The text of a small /proc or /sys file; empty when it cannot be read.
size_t ReadSmallFile(const char* path, char* text, size_t size) {
  FILE* f = std::fopen(path, "re");
  if (!f) return 0;
  const size_t n = std::fread(text, 1, size, f);
  std::fclose(f);
  return n;
}

// A decimal number filling the text (a trailing newline allowed).
bool ReadDecimal(const char* text, size_t length, uint64_t* value) {
  while (length > 0 && (text[length - 1] == '\n' || text[length - 1] == ' ')) --length;
  if (length == 0 || length > 19) return false;
  uint64_t v = 0;
  for (size_t i = 0; i < length; ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
    v = v * 10 + static_cast<uint64_t>(text[i] - '0');
  }
  *value = v;
  return true;
}

}  // namespace

uint64_t ParsePrivateBytes(const char* text, size_t length) {
  // An smaps_rollup file has the first three, a status file the last two.
  return SumKbFields(text, length, {"Private_Clean:", "Private_Dirty:", "Swap:", "RssAnon:", "VmSwap:"});
}

uint64_t ProcessPrivateBytes() {
  // The status counters cost the same at any size; smaps_rollup walks every
  // page of the process, holding its memory map against page faults, which
  // the export jobs' memory guard felt when it read it every 100 ms.
  char text[8192];
  return ParsePrivateBytes(text, ReadSmallFile("/proc/self/status", text, sizeof text));
}

uint64_t ParseAvailableBytes(const char* text, size_t length) {
  return SumKbFields(text, length, {"MemAvailable:"});
}

uint64_t ParseGroupRoom(const char* maxText, size_t maxLength, const char* currentText, size_t currentLength) {
  uint64_t limit = 0, current = 0;
  if (!ReadDecimal(maxText, maxLength, &limit) || !ReadDecimal(currentText, currentLength, &current)) return UINT64_MAX;
  return limit > current ? limit - current : 0;
}

uint64_t AvailableMemoryBytes() {
  char text[8192];
  const uint64_t machine = ParseAvailableBytes(text, ReadSmallFile("/proc/meminfo", text, sizeof text));
  char maxText[32], currentText[32];
  const size_t maxLength = ReadSmallFile("/sys/fs/cgroup/memory.max", maxText, sizeof maxText);
  const size_t currentLength = ReadSmallFile("/sys/fs/cgroup/memory.current", currentText, sizeof currentText);
  const uint64_t group = ParseGroupRoom(maxText, maxLength, currentText, currentLength);
  return machine < group ? machine : group;
}

void* AlignedAlloc(size_t size, size_t alignment) {
  if (alignment < sizeof(void*)) alignment = sizeof(void*);
  void* p = nullptr;
  if (posix_memalign(&p, alignment, size ? size : 1) != 0) return nullptr;
  return p;
}

void AlignedFree(void* p) {
  std::free(p);
}

namespace {

constexpr size_t kHugePage = size_t{2} << 20;

// What MapZeroPages maps for `size` bytes: large sizes whole huge pages.
size_t MappedLength(size_t size) {
  return size >= kHugePage && size <= SIZE_MAX - kHugePage ? (size + kHugePage - 1) & ~(kHugePage - 1) : size;
}

}  // namespace

void* MapZeroPages(size_t size) {
  if (size == 0) return nullptr;
  const size_t length = MappedLength(size);
  if (length == size && size < kHugePage) {
    void* p = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    return p == MAP_FAILED ? nullptr : p;
  }
  // A huge page more than asked, the ends cut off so that the block starts
  // on a huge page boundary and is backed by huge pages where the kernel
  // allows: each first touch of 4 KiB costs far more than its clearing.
  if (length > SIZE_MAX - kHugePage) return nullptr;
  void* m = mmap(nullptr, length + kHugePage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (m == MAP_FAILED) return nullptr;
  const uintptr_t base = reinterpret_cast<uintptr_t>(m);
  const uintptr_t start = (base + kHugePage - 1) & ~(kHugePage - 1);
  if (start > base) munmap(m, start - base);
  if (base + kHugePage > start) munmap(reinterpret_cast<void*>(start + length), base + kHugePage - start);
  madvise(reinterpret_cast<void*>(start), length, MADV_HUGEPAGE);
  return reinterpret_cast<void*>(start);
}

void UnmapPages(void* p, size_t size) {
  if (p) munmap(p, MappedLength(size));
}

void AdviseLargeBuffer(void* buffer, size_t bytes) {
  constexpr uintptr_t kHuge = uintptr_t{2} << 20;
  if (!buffer || bytes < 4 * kHuge) return;
  const uintptr_t start = (reinterpret_cast<uintptr_t>(buffer) + kHuge - 1) & ~(kHuge - 1);
  const uintptr_t end = (reinterpret_cast<uintptr_t>(buffer) + bytes) & ~(kHuge - 1);
  if (end > start) madvise(reinterpret_cast<void*>(start), end - start, MADV_HUGEPAGE);
}

}  // namespace qx
