/*
 * Reads and sleeps on the system's clocks, lets a program replace them with its own Clock,
 * converts between civil dates and milliseconds, and runs periodic callbacks. The Clock functions
 * consult g_clock at each call and fall back to the system when it is null; TickCount,
 * MonotonicSeconds and SleepMs bypass it. PeriodicTimer runs one thread over its Impl, either on
 * the monotonic system clock or on the program clock, and a stop flag ends the loop. Stop must
 * join that thread before the timer can be started again.
 */
#include "platform/time.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <ctime>
#include <mutex>

#include "platform/thread.h"

namespace qx {

uint32_t TickCount() {
  timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  const uint64_t ms = static_cast<uint64_t>(t.tv_sec) * 1000u + static_cast<uint64_t>(t.tv_nsec) / 1000000u;
  // Wraps to 0 after 2^32 ms, about 49.7 days. Take differences in uint32_t, which stay right
  // across one wrap: 5 - 0xFFFFFFFB is 10.
  return static_cast<uint32_t>(ms);
}

double MonotonicSeconds() {
  timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

void SleepMs(uint32_t ms) {
  timespec t{static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1000000L};
  // nanosleep writes the time left back into t, so a signal does not lengthen or shorten the total
  // sleep.
  while (nanosleep(&t, &t) != 0 && errno == EINTR) {
  }
}

// ---- the program clock ------------------------------------------------------------

namespace {

// Null means the system clock. The pointer is not owned here.
std::atomic<Clock*> g_clock{nullptr};

uint64_t SystemNowMs() {
  timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<uint64_t>(t.tv_sec) * 1000u + static_cast<uint64_t>(t.tv_nsec) / 1000000u;
}

LocalTime SystemLocalTime() {
  timespec t;
  clock_gettime(CLOCK_REALTIME, &t);
  const time_t secs = t.tv_sec;
  tm parts{};
  LocalTime out;
  // When the conversion fails, the caller gets a default-constructed LocalTime.
  if (!localtime_r(&secs, &parts)) return out;
  out.year = parts.tm_year + 1900;
  out.month = parts.tm_mon + 1;
  out.day = parts.tm_mday;
  out.dayOfWeek = parts.tm_wday;
  out.hour = parts.tm_hour;
  out.minute = parts.tm_min;
  out.second = std::min(parts.tm_sec, 59);  // a leap second reads as :59
  out.milliseconds = static_cast<int>(t.tv_nsec / 1000000);
  return out;
}

}  // namespace

uint64_t ClockMs() {
  Clock* c = g_clock.load(std::memory_order_acquire);
  return c ? c->Now() : SystemNowMs();
}

void ClockSleep(uint32_t ms) {
  Clock* c = g_clock.load(std::memory_order_acquire);
  if (c)
    c->Sleep(ms);
  else
    SleepMs(ms);
}

void ClockSleepUntil(uint64_t t) {
  Clock* c = g_clock.load(std::memory_order_acquire);
  if (c) {
    c->SleepUntil(t);
    return;
  }
  const uint64_t now = SystemNowMs();
  // The span is capped at what SleepMs can take, so a wait for a more distant time returns early;
  // a caller that needs the exact time checks ClockMs again, as ClockMain does.
  if (t > now) SleepMs(static_cast<uint32_t>(std::min<uint64_t>(t - now, 0xFFFFFFFFu)));
}

LocalTime ClockLocalTime() {
  Clock* c = g_clock.load(std::memory_order_acquire);
  return c ? c->Local() : SystemLocalTime();
}

// Held while a thread's end is told to the clock, and while the clock is
// replaced: a replaced clock (about to be destroyed) is never told.
static std::mutex& ThreadEndMutex() {
  static std::mutex m;
  return m;
}

Clock* SetClock(Clock* clock) {
  std::lock_guard<std::mutex> lock(ThreadEndMutex());
  // Returns the previous clock so that the caller can restore or destroy it. The mutex covers
  // ThreadEnding alone; Now, Sleep, SleepUntil and Local are called without it.
  return g_clock.exchange(clock, std::memory_order_acq_rel);
}

void NoteThreadEnding() {
  // Spares the lock when no clock is set. The pointer is loaded again under the lock because
  // SetClock may have replaced it meanwhile; ThreadEnding must not call SetClock, which takes the
  // same mutex.
  if (!g_clock.load(std::memory_order_acquire)) return;
  std::lock_guard<std::mutex> lock(ThreadEndMutex());
  if (Clock* c = g_clock.load(std::memory_order_acquire)) c->ThreadEnding();
}

Clock* CurrentClock() {
  return g_clock.load(std::memory_order_acquire);
}

// Howard Hinnant's civil-date algorithms.
int64_t DaysFromCivil(int year, int month, int day) {
  // The year is counted from March, so that a leap day falls at its end: January and February
  // belong to the year before. For 1970-01-01, y = 1969, era = 4, yoe = 369, mp = 10, doy = 306
  // and doe = 135080; 4 * 146097 + 135080 - 719468 is 0.
  const int64_t y = static_cast<int64_t>(year) - (month <= 2 ? 1 : 0);
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const int64_t yoe = y - era * 400;
  const int64_t mp = (month + 9) % 12;
  const int64_t doy = (153 * mp + 2) / 5 + day - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

LocalTime CivilFromMs(int64_t ms) {
  int64_t days = ms / 86400000;
  int64_t rest = ms % 86400000;
  // Division truncates toward zero, so times before 1970 need a borrow: ms = -1 gives rest =
  // 86399999 and days = -1, the last millisecond of 1969-12-31.
  if (rest < 0) {
    rest += 86400000;
    --days;
  }
  LocalTime t;
  // Adding 11 keeps the sum positive for a negative remainder and puts day 0 at 4, with Sunday as
  // 0; day -1 gives 10 % 7 = 3, Wednesday.
  t.dayOfWeek = static_cast<int>(((days % 7) + 11) % 7);  // 1970-01-01 was a Thursday
  // Undoes DaysFromCivil step by step. Day 0 gives doe = 135080, yoe = 369, doy = 306 and mp = 10,
  // hence January 1; the year gets its 1 back for January and February.
  const int64_t z = days + 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const int64_t doe = z - era * 146097;
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  t.day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  t.month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  t.year = static_cast<int>(yoe + era * 400 + (t.month <= 2 ? 1 : 0));
  t.hour = static_cast<int>(rest / 3600000);
  t.minute = static_cast<int>(rest / 60000 % 60);
  t.second = static_cast<int>(rest / 1000 % 60);
  t.milliseconds = static_cast<int>(rest % 1000);
  return t;
}

int64_t MsFromCivil(const LocalTime& t) {
  // The day of the week is ignored and the fields are not range-checked; the 64-bit operands keep
  // the products from overflowing int.
  return DaysFromCivil(t.year, t.month, t.day) * 86400000 +
         ((static_cast<int64_t>(t.hour) * 60 + t.minute) * 60 + t.second) * 1000 + t.milliseconds;
}

// ---- periodic timer -------------------------------------------------------------------

struct PeriodicTimer::Impl {
  Thread thread;
  std::atomic<bool> stop{false};
  uint32_t periodMs = 1;
  // The program clock's time of the start, read by the caller: periods count
  // from the start, not from whenever the thread first runs.
  uint64_t startMs = 0;
  std::function<void()> callback;

  static uint32_t Main(void* p) {
    auto* self = static_cast<Impl*>(p);
    timespec next;
    clock_gettime(CLOCK_MONOTONIC, &next);
    const long stepNs = static_cast<long>(self->periodMs) * 1000000L;
    while (!self->stop.load(std::memory_order_acquire)) {
      // Deadlines are absolute and advance by the period, so the time spent in the callback does
      // not add up as drift.
      next.tv_nsec += stepNs;
      while (next.tv_nsec >= 1000000000L) {
        next.tv_nsec -= 1000000000L;
        next.tv_sec += 1;
      }
      while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &next, nullptr) == EINTR) {
      }
      // Stop may have been called during the sleep; the callback is then not run once more.
      if (self->stop.load(std::memory_order_acquire)) break;
      self->callback();
      // After a stall, go on from now rather than firing a burst of ticks.
      timespec now;
      clock_gettime(CLOCK_MONOTONIC, &now);
      const double behind = (now.tv_sec - next.tv_sec) + (now.tv_nsec - next.tv_nsec) * 1e-9;
      // With a 10 ms period, a callback ending 6 ms late keeps the schedule; one ending 35 ms late
      // moves the next tick to 10 ms from now.
      if (behind > self->periodMs * 1e-3) next = now;
    }
    return 0;
  }

  static uint32_t ClockMain(void* p) {
    auto* self = static_cast<Impl*>(p);
    uint64_t next = self->startMs;
    while (!self->stop.load(std::memory_order_acquire)) {
      next += self->periodMs;
      // Until the time, not for a span from a time read before: a clock
      // moved on between the read and the sleep would be slept past.
      ClockSleepUntil(next);
      if (self->stop.load(std::memory_order_acquire)) break;
      // A sleep cut short (a manual clock advanced by less) waits again.
      if (ClockMs() < next) {
        // Takes back the step so that the next round waits for the same deadline. Unlike Main,
        // this loop drops no periods: from a start at 1000 with period 10, a clock jumping to 1035
        // brings the calls for 1010, 1020 and 1030 in a row.
        next -= self->periodMs;
        continue;
      }
      self->callback();
    }
    return 0;
  }
};

PeriodicTimer::PeriodicTimer() : impl_(std::make_unique<Impl>()) {}

PeriodicTimer::~PeriodicTimer() {
  // The thread uses Impl through a raw pointer, so it must be joined before impl_ is freed.
  Stop();
}

bool PeriodicTimer::Start(uint32_t periodMs, std::function<void()> callback) {
  if (Running() || !callback) return false;
  // A zero period would leave the deadline standing still, so it becomes 1 ms.
  impl_->periodMs = periodMs ? periodMs : 1;
  impl_->callback = std::move(callback);
  // Cleared before the thread starts, or a flag left by an earlier Stop would end the new run at
  // once.
  impl_->stop.store(false);
  return impl_->thread.Start(&Impl::Main, impl_.get(), ThreadPriority::Highest);
}

bool PeriodicTimer::StartOnClock(uint32_t periodMs, std::function<void()> callback) {
  if (Running() || !callback) return false;
  impl_->periodMs = periodMs ? periodMs : 1;
  impl_->startMs = ClockMs();
  impl_->callback = std::move(callback);
  impl_->stop.store(false);
  return impl_->thread.Start(&Impl::ClockMain, impl_.get(), ThreadPriority::Highest);
}

void PeriodicTimer::StopFromCallback() {
  // Only sets the flag: joining here would make the timer's thread wait for itself. Stop is still
  // needed before another start, since Thread::Start refuses a thread not yet joined.
  impl_->stop.store(true, std::memory_order_release);
}

void PeriodicTimer::Stop() {
  if (!impl_->thread.Started()) return;
  impl_->stop.store(true, std::memory_order_release);
  // The flag does not interrupt a sleep, so on the system clock this can take the rest of the
  // period plus a running callback. Repeated calls return at once, the thread being joined
  // already.
  impl_->thread.Wait(0xFFFFFFFFu);
}

bool PeriodicTimer::Running() const {
  return impl_->thread.Running();
}

}  // namespace qx
