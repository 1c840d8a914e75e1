#include "platform/time.h"

#include <atomic>
#include <cerrno>
#include <ctime>

#include "platform/thread.h"

namespace qx {

uint32_t TickCount() {
  timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  const uint64_t ms = static_cast<uint64_t>(t.tv_sec) * 1000u + static_cast<uint64_t>(t.tv_nsec) / 1000000u;
  return static_cast<uint32_t>(ms);
}

double MonotonicSeconds() {
  timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

void SleepMs(uint32_t ms) {
  timespec t{static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1000000L};
  while (nanosleep(&t, &t) != 0 && errno == EINTR) {
  }
}

struct PeriodicTimer::Impl {
  Thread thread;
  std::atomic<bool> stop{false};
  uint32_t periodMs = 1;
  std::function<void()> callback;

  static uint32_t Main(void* p) {
    auto* self = static_cast<Impl*>(p);
    timespec next;
    clock_gettime(CLOCK_MONOTONIC, &next);
    const long stepNs = static_cast<long>(self->periodMs) * 1000000L;
    while (!self->stop.load(std::memory_order_acquire)) {
      next.tv_nsec += stepNs;
      while (next.tv_nsec >= 1000000000L) {
        next.tv_nsec -= 1000000000L;
        next.tv_sec += 1;
      }
      while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &next, nullptr) == EINTR) {
      }
      if (self->stop.load(std::memory_order_acquire)) break;
      self->callback();
      // After a stall, go on from now rather than firing a burst of ticks.
      timespec now;
      clock_gettime(CLOCK_MONOTONIC, &now);
      const double behind = (now.tv_sec - next.tv_sec) + (now.tv_nsec - next.tv_nsec) * 1e-9;
      if (behind > self->periodMs * 1e-3) next = now;
    }
    return 0;
  }
};

PeriodicTimer::PeriodicTimer() : impl_(std::make_unique<Impl>()) {}

PeriodicTimer::~PeriodicTimer() {
  Stop();
}

bool PeriodicTimer::Start(uint32_t periodMs, std::function<void()> callback) {
  if (Running() || !callback) return false;
  impl_->periodMs = periodMs ? periodMs : 1;
  impl_->callback = std::move(callback);
  impl_->stop.store(false);
  return impl_->thread.Start(&Impl::Main, impl_.get(), ThreadPriority::Highest);
}

void PeriodicTimer::Stop() {
  if (!impl_->thread.Started()) return;
  impl_->stop.store(true, std::memory_order_release);
  impl_->thread.Wait(0xFFFFFFFFu);
}

bool PeriodicTimer::Running() const {
  return impl_->thread.Running();
}

}  // namespace qx
