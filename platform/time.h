// Clock, sleep and the periodic timer of the suite on POSIX, and the
// program clock that tests may replace.
#pragma once

#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>

namespace qx {

// ---- real time ------------------------------------------------------------------
//
// TickCount, MonotonicSeconds and SleepMs always follow the system: time-outs
// of waits and the engine's own pacing use them.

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
  // The program-clock form: paced by ClockSleep on deadlines of ClockMs, one
  // callback per period elapsed since this call, so that a manual clock
  // advanced by n periods runs the callback n times, even when it moves
  // before the timer's thread first runs. Late ticks are caught up.
  bool StartOnClock(uint32_t periodMs, std::function<void()> callback);
  // Stops and waits for the timer thread; the callback does not run after
  // Stop returns. Must not be called from the callback.
  void Stop();
  // From inside the callback: no callback runs after this one; the owner
  // joins the thread later with Stop.
  void StopFromCallback();
  bool Running() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// ---- the program clock ------------------------------------------------------------
//
// Program logic whose timing tests drive (status ticks, elapsed recording
// time, scheduled starts, date stamps, pacing sleeps of workers) reads time
// through ClockMs, ClockSleep and ClockLocalTime. They follow the system
// until a replacement is installed with SetClock; qx::ManualClock
// (platform/manual_clock.h) is the one tests use.

// A local date and time. month 1..12, dayOfWeek 0 (Sunday)..6.
struct LocalTime {
  int year = 1970;
  int month = 1;
  int day = 1;
  int dayOfWeek = 4;
  int hour = 0;
  int minute = 0;
  int second = 0;
  int milliseconds = 0;
  bool operator==(const LocalTime&) const = default;
};

class Clock {
 public:
  virtual ~Clock() = default;
  // Milliseconds since an arbitrary start; never wraps.
  virtual uint64_t Now() = 0;
  virtual void Sleep(uint32_t ms) = 0;
  // Sleeps until Now() reads t or more (at once when it does already).
  virtual void SleepUntil(uint64_t t) {
    const uint64_t now = Now();
    if (t > now) Sleep(static_cast<uint32_t>(std::min<uint64_t>(t - now, 0xFFFFFFFFu)));
  }
  virtual LocalTime Local() = 0;
  // The calling thread is about to end (qx::Thread tells the installed
  // clock as its function returns).
  virtual void ThreadEnding() {}
};

uint64_t ClockMs();
void ClockSleep(uint32_t ms);
// Sleeps until ClockMs() reads t or more: a thread that read the time, did
// its work and sleeps until the next millisecond of the time it read wakes
// at once when the clock has moved on meanwhile.
void ClockSleepUntil(uint64_t t);
LocalTime ClockLocalTime();

// Installs clock in place of the current one (null: the system clock again)
// and returns the one it replaced (null for the system clock). The caller
// keeps the clock alive while any thread may still read it.
Clock* SetClock(Clock* clock);
// The installed replacement; null while the system clock is in use.
Clock* CurrentClock();
// Tells the installed clock that the calling thread is about to end. A clock
// being replaced by SetClock waits until such a call into it has returned.
void NoteThreadEnding();

// Day arithmetic of the proleptic Gregorian calendar: days since 1970-01-01
// of a date, and the date (with its weekday) of such a day.
int64_t DaysFromCivil(int year, int month, int day);
LocalTime CivilFromMs(int64_t msSinceEpoch);
int64_t MsFromCivil(const LocalTime& t);

}  // namespace qx
