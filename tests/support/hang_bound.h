// Real-time waits for something that comes however slow or busy the machine
// is (a thread going to sleep on a manual clock, a delivery, a thread's
// end): bounded generously, so that only a hang runs them out.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <thread>

namespace qxtest {

constexpr uint32_t kHangMs = 60000;

// Looks every millisecond until done() holds; false when ms ran out first.
inline bool WaitUntil(const std::function<bool()>& done, uint32_t ms = kHangMs) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (!done()) {
    if (std::chrono::steady_clock::now() >= end) return done();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// Takes step() after step() until done() holds, however many a slow or busy
// machine needs; false only when ms of real time ran out first (a hang).
inline bool StepUntil(const std::function<void()>& step, const std::function<bool()>& done, uint32_t ms = kHangMs) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (!done()) {
    if (std::chrono::steady_clock::now() >= end) return done();
    step();
  }
  return true;
}

}  // namespace qxtest
