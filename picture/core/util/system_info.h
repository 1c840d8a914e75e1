// The processor count the picture program's banded work sizes itself by:
// the machine's, lowered to the user's thread limit (the maxThreads
// setting) when that is smaller.
#pragma once

#include <cstdint>

namespace qx::picture {

struct SystemInfo {
  uint32_t numberOfProcessors = 1;
};

// The thread limit of the settings, set by the application at start and
// whenever the setting changes (any thread). Below 1: no limit.
void SetMaxThreadsSetting(int32_t maxThreads);
int32_t MaxThreadsSetting();

// The processors of the machine capped by the thread limit (at least 1).
void GetSystemInfoCapped(SystemInfo* info);
// The rule itself: processors, or maxThreads when that is smaller and at
// least 1.
uint32_t CapProcessorCount(uint32_t processors, int32_t maxThreads);

}  // namespace qx::picture
