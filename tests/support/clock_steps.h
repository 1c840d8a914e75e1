// Stepping a manual clock for threads that pace on it.
#pragma once

#include <atomic>
#include <functional>
#include <thread>

#include "platform/manual_clock.h"

namespace qxtest {

// Runs a call that waits for threads sleeping on the manual clock (a stop,
// a pause) while this thread keeps moving the clock.
inline void WhileAdvancing(qx::ManualClock& clock, const std::function<void()>& call) {
  std::atomic<bool> done{false};
  std::thread t([&] {
    call();
    done = true;
  });
  while (!done.load()) clock.Advance(1);
  t.join();
}

}  // namespace qxtest
