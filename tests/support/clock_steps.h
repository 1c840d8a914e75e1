// Stepping a manual clock for threads that pace on it.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <thread>

#include "platform/manual_clock.h"
#include "tests/support/hang_bound.h"

namespace qxtest {

// Runs a call that waits for threads sleeping on the manual clock (a stop,
// a pause) while this thread keeps moving the clock. With started given, the
// clock stands until started() holds (the call has done what must come
// before the time moves on, such as asking a feeder to stop), however long
// the call's thread waits for a core.
inline void WhileAdvancing(qx::ManualClock& clock, const std::function<void()>& call,
                           const std::function<bool()>& started = {}) {
  std::atomic<bool> done{false};
  std::thread t([&] {
    call();
    done = true;
  });
  if (started) WaitUntil([&] { return done.load() || started(); });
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
