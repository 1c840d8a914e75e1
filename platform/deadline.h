// Absolute deadlines for the timed waits of the POSIX calls.
#pragma once

#include <cstdint>
#include <ctime>

namespace qx {

// The time timeoutMs from now on the given clock.
inline timespec DeadlineAfter(clockid_t clock, uint32_t timeoutMs) {
  timespec t;
  clock_gettime(clock, &t);
  t.tv_sec += timeoutMs / 1000;
  t.tv_nsec += static_cast<long>(timeoutMs % 1000) * 1000000L;
  if (t.tv_nsec >= 1000000000L) {
    t.tv_sec += 1;
    t.tv_nsec -= 1000000000L;
  }
  return t;
}

}  // namespace qx
