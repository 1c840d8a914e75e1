#include "platform/system.h"

#include <sched.h>
#include <unistd.h>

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

uint64_t ParsePrivateBytes(const char* text, size_t length) {
  uint64_t kb = 0;
  size_t i = 0;
  while (i < length) {
    size_t end = i;
    while (end < length && text[end] != '\n') ++end;
    const char* line = text + i;
    const size_t n = end - i;
    for (const char* key : {"Private_Clean:", "Private_Dirty:", "Swap:"}) {
      const size_t k = std::strlen(key);
      if (n > k && std::memcmp(line, key, k) == 0) {
        uint64_t v = 0;
        size_t j = k;
        while (j < n && line[j] == ' ') ++j;
        while (j < n && line[j] >= '0' && line[j] <= '9' && v < (uint64_t{1} << 50)) v = v * 10 + (line[j++] - '0');
        kb += v;
      }
    }
    i = end + 1;
  }
  return kb * 1024;
}

uint64_t ProcessPrivateBytes() {
  FILE* f = std::fopen("/proc/self/smaps_rollup", "re");
  if (!f) return 0;
  char text[4096];
  const size_t n = std::fread(text, 1, sizeof text, f);
  std::fclose(f);
  return ParsePrivateBytes(text, n);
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

}  // namespace qx
