// A program clock that moves only when told (platform/time.h): tests install
// it to run a program's timers, its sleeping workers and its wall-clock
// readings in manual time.
//
// While it is installed, ClockMs and ClockLocalTime read it and ClockSleep
// parks the calling thread until Advance has moved the time past the
// sleeper's deadline. Advance moves time event by event in time order: at a
// sleeper's deadline it wakes the sleeper and waits (in real time, bounded by
// the settle time, which a busy machine stretches) until that thread sleeps
// on the clock again, so a worker that loops over a sleep runs once per
// period; at a timer's due time it
// calls the timer on the advancing thread. The interface layer keeps window
// timers here while a manual clock is installed (Window::SetTimer), so the
// advancing thread should be the interface thread.
//
// The thread that made the clock drives it: a ClockSleep on that thread moves
// the time forward itself (waking sleepers, not calling timers) instead of
// waiting for an Advance that could never come, and so does its wait for a
// thread's end (qx::Thread::Wait) while that thread sleeps on the clock (a
// stop from a window timer's handler). Waits that process events
// (qxui::WaitWhileProcessing) and every time-out keep real time.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <utility>
#include <vector>

#include "platform/time.h"

namespace qx {

// A span of real time that a busy machine stretches: it has passed once at
// least ms of real time went by and each thread of the program but the one
// that made it has had its time. A thread blocked now (on a lock, an event, a
// sleep) has had it once ms of real time went by apart from the time it
// waited for a core; a thread on a core or waiting for one has had it once it
// ran for ms since the start. So a thread kept from running (by other
// programs, or by more threads than cores) gets as much time to work as on an
// idle machine, and so does one that waits for it: a woken thread that waits
// for a helper holds the span no longer than the helper is runnable, however
// long the helper waits for a core; what it waits for outside the program
// counts as time given.
class LoadStretchedSpan {
 public:
  explicit LoadStretchedSpan(uint32_t ms);
  // Looks at the threads only once the span's real time is up.
  bool Passed();
  // When to look again at the earliest, as the waits known so far stretch it.
  std::chrono::steady_clock::time_point Due() const;

 public:
  struct Times {
    uint64_t run = 0, waited = 0;  // ns on a core and waiting for one
  };
  // A thread as one look saw it: its times and whether it was on a core or
  // waiting for one.
  struct Look {
    Times times;
    bool runnable = false;
  };

 private:
  // Whether every thread of a look has had its time; else when to look again.
  bool HadTheirTime(const std::map<long, Look>& look);

  uint32_t ms_;
  std::chrono::steady_clock::time_point start_;
  std::map<long, Times> atStart_;  // each thread's times at the start
  uint64_t stretch_ = 0;           // the longest wait for a core of a blocked thread, ns
  std::chrono::steady_clock::time_point lookAgainAt_{};
};

class ManualClock : public Clock {
 public:
  // Installs itself in place of the current clock, at startMs with the wall
  // clock at 2024-04-01 10:00:00.000 (a Monday).
  explicit ManualClock(uint64_t startMs = 10'000'000);
  // Puts back the clock it replaced and releases the threads still sleeping
  // on it. Workers that read the clock must have stopped before.
  ~ManualClock() override;
  ManualClock(const ManualClock&) = delete;
  ManualClock& operator=(const ManualClock&) = delete;

  // The installed manual clock, null when another clock is in use.
  static ManualClock* Active();

  uint64_t Now() override;
  void Sleep(uint32_t ms) override;
  void SleepUntil(uint64_t t) override;
  LocalTime Local() override;
  // A thread woken by Advance that ends instead of sleeping again is not
  // waited for any longer.
  void ThreadEnding() override;
  // Called by the thread that made the clock while it waits for thread t to
  // end: when t sleeps on the clock, moves the time to t's deadline as a
  // sleep of the calling thread would (waking the sleepers due by then,
  // calling no timers), since nobody else would wake it. False when t does
  // not sleep on the clock or another thread made it.
  bool WakeForJoin(std::thread::id t);
  // Whether the calling thread made the clock (and so drives it).
  bool MadeHere() const { return std::this_thread::get_id() == driver_; }

  // Moves the time forward by ms, calling due timers and waking due
  // sleepers in time order (at one time: sleepers first, then timers in the
  // order they were set). Called from a timer it only moves the time.
  void Advance(uint64_t ms);
  // Sets the local date and time that the wall clock shows now; it then
  // follows Advance.
  void SetWallClock(const LocalTime& t);

  // Timers by owner and id, called by Advance every periodMs (at least 1).
  // Setting a running one restarts it from now with the new period.
  void SetTimer(uint64_t owner, int id, uint32_t periodMs, std::function<void()> fire);
  void KillTimer(uint64_t owner, int id);
  void KillTimers(uint64_t owner);
  bool HasTimer(uint64_t owner, int id) const;
  // When a timer is next due; 0 when it does not exist.
  uint64_t DueTime(uint64_t owner, int id) const;

  // How long Advance waits for a woken sleeper to sleep again before it goes
  // on (default 200 ms): real time that each thread of the program gets apart
  // from the time it waits for a core, held while a thread is runnable and has
  // not run that long (LoadStretchedSpan), so a busy machine stretches it, up
  // to kHangMs.
  void SetSettleTime(uint32_t ms);
  static constexpr uint32_t kHangMs = 60000;
  // Threads sleeping on the clock now, and a real-time wait until at least
  // count of them sleep (false on time-out).
  size_t SleeperCount() const;
  bool WaitForSleepers(size_t count, uint32_t timeoutMs) const;

 private:
  struct Sleeper {
    uint64_t deadline;
    std::thread::id thread;
    bool woken = false;
    std::condition_variable* wake = nullptr;  // the sleeping thread's own
  };
  struct Timer {
    uint64_t due;
    uint32_t period;
    uint64_t order;
    std::function<void()> fire;
  };
  // Sleeps until the deadline that deadlineFrom gives for the time now,
  // read under the clock's lock (no sleep when it has passed).
  void SleepTo(const std::function<uint64_t(uint64_t)>& deadlineFrom);
  // Moves the time to target; with fireTimers false only sleepers are woken.
  void MoveTo(uint64_t target, bool fireTimers);
  // Wakes the due sleepers and waits until they are back or settled.
  void WakeDue(std::unique_lock<std::mutex>& lock);

  mutable std::mutex m_;
  mutable std::condition_variable cv_;
  uint64_t now_;
  int64_t wallBase_;  // wall clock (ms since 1970 in local time) at nowAtWallBase_
  uint64_t nowAtWallBase_;
  uint64_t nextSleeper_ = 0;
  std::map<uint64_t, Sleeper> sleepers_;     // by arrival
  std::multiset<std::thread::id> settling_;  // woken threads an Advance waits for
  std::set<std::thread::id> ended_;          // those of them that have ended
  std::map<std::pair<uint64_t, int>, Timer> timers_;
  uint64_t nextOrder_ = 0;
  uint32_t settleMs_ = 200;
  bool closing_ = false;
  int advancing_ = 0;
  std::thread::id driver_;
  Clock* previous_;
};

}  // namespace qx
