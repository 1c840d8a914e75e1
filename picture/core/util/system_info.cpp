/*
 * Keeps a process-wide thread limit and applies it afresh at each query, so a changed setting
 * counts from the next call.
 */
#include "picture/core/util/system_info.h"

#include <atomic>

#include "platform/system.h"

namespace qx::picture {

namespace {
std::atomic<int32_t> g_maxThreads{0};
}  // namespace

void SetMaxThreadsSetting(int32_t maxThreads) {
  g_maxThreads.store(maxThreads, std::memory_order_relaxed);
}

int32_t MaxThreadsSetting() {
  return g_maxThreads.load(std::memory_order_relaxed);
}

uint32_t CapProcessorCount(uint32_t processors, int32_t maxThreads) {
  if (processors < 1) processors = 1;
  // The limit can only lower the count: with 8 processors, 4 gives 4, while 16, 0 or -1 gives 8.
  if (maxThreads >= 1 && static_cast<uint32_t>(maxThreads) < processors) return static_cast<uint32_t>(maxThreads);
  return processors;
}

void GetSystemInfoCapped(SystemInfo* info) {
  info->numberOfProcessors = CapProcessorCount(ProcessorCount(), MaxThreadsSetting());
}

}  // namespace qx::picture
