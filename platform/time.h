// Clock, sleep and the periodic timer of the suite on POSIX.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

namespace qx {

// Milliseconds since an arbitrary start, wrapping at 2^32 like the tick count
// the engine's pacing loops compare (use unsigned differences).
uint32_t TickCount();

// Monotonic time in seconds, for measuring.
double MonotonicSeconds();

void SleepMs(uint32_t ms);

// A periodic timer thread of millisecond resolution in place of the
// multimedia timer: the callback runs on the timer's own thread every
// periodMs, on absolute deadlines so the rate does not drift. A late tick is
// not repeated: after a stall the timer continues from the current time.
class PeriodicTimer {
 public:
  PeriodicTimer();
  ~PeriodicTimer();  // stops the timer
  PeriodicTimer(const PeriodicTimer&) = delete;
  PeriodicTimer& operator=(const PeriodicTimer&) = delete;

  bool Start(uint32_t periodMs, std::function<void()> callback);
  // Stops and waits for the timer thread; the callback does not run after
  // Stop returns. Must not be called from the callback.
  void Stop();
  bool Running() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace qx
