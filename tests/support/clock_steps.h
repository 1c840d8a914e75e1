// Stepping a manual clock for threads that pace on it.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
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

// Gives the threads that work in real time between the clock's steps (a
// sound feeder, a presenter) the time to do what the time so far gives them:
// until done() holds, or for ms of real time that a busy machine stretches
// (qx::LoadStretchedSpan: the time each thread waits for a core is not
// counted, and a runnable thread holds it until it has run ms), calling between()
// at each look (taking what they hand over).
inline void Settle(uint32_t ms, const std::function<bool()>& done, const std::function<void()>& between = {}) {
  if (done()) return;
  qx::LoadStretchedSpan span(ms);
  while (!done() && !span.Passed()) {
    std::this_thread::sleep_for(std::chrono::microseconds(200));
    if (between) between();
  }
}

}  // namespace qxtest
