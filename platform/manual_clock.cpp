#include "platform/manual_clock.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <map>

namespace qx {

namespace {

// Reads /proc/self/task/<id>/<file> into buf as a string: false where the
// thread has ended or the file says nothing.
template <size_t N>
bool ReadTaskFile(long tid, const char* file, char (&buf)[N]) {
  char path[64];
  std::snprintf(path, sizeof path, "/proc/self/task/%ld/%s", tid, file);
  const int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const ssize_t n = read(fd, buf, N - 1);
  close(fd);
  if (n <= 0) return false;
  buf[n] = 0;
  return true;
}

// One thread's times from its schedstat (time run and time waited on a run
// queue, ns; a wait is added once it has ended): false where the thread has
// ended or the system does not keep them.
bool ReadCoreTimes(long tid, LoadStretchedSpan::Times* times) {
  char buf[96];
  if (!ReadTaskFile(tid, "schedstat", buf)) return false;
  unsigned long long run = 0, waited = 0;
  if (std::sscanf(buf, "%llu %llu", &run, &waited) != 2) return false;
  *times = {run, waited};
  return true;
}

// Whether a thread is on a core or waiting for one now (its state in its
// stat).
bool Runnable(long tid) {
  char buf[512];
  if (!ReadTaskFile(tid, "stat", buf)) return false;
  // "id (name) state ...": the name may hold spaces and parentheses.
  const char* close = std::strrchr(buf, ')');
  return close && close[1] == ' ' && close[2] == 'R';
}

// Every thread of the program but the calling one, by id; with its state
// when asked.
std::map<long, LoadStretchedSpan::Look> LookAtThreads(bool states) {
  std::map<long, LoadStretchedSpan::Look> threads;
  const long self = syscall(SYS_gettid);
  DIR* dir = opendir("/proc/self/task");
  if (!dir) return threads;
  while (const dirent* e = readdir(dir)) {
    const long tid = std::strtol(e->d_name, nullptr, 10);
    if (tid <= 0 || tid == self) continue;
    LoadStretchedSpan::Look look;
    if (!ReadCoreTimes(tid, &look.times)) continue;  // ended meanwhile
    if (states) look.runnable = Runnable(tid);
    threads[tid] = look;
  }
  closedir(dir);
  return threads;
}

}  // namespace

LoadStretchedSpan::LoadStretchedSpan(uint32_t ms) : ms_(ms), start_(std::chrono::steady_clock::now()) {
  for (const auto& [tid, look] : LookAtThreads(false)) atStart_[tid] = look.times;
}

std::chrono::steady_clock::time_point LoadStretchedSpan::Due() const {
  const auto due = start_ + std::chrono::milliseconds(ms_) + std::chrono::nanoseconds(stretch_);
  return std::max(due, lookAgainAt_);
}

bool LoadStretchedSpan::HadTheirTime(const std::map<long, Look>& look) {
  const auto at = std::chrono::steady_clock::now();
  const uint64_t elapsed = std::chrono::duration_cast<std::chrono::nanoseconds>(at - start_).count();
  const uint64_t span = uint64_t(ms_) * 1000000;
  bool busy = false;
  uint64_t stretch = 0;
  for (const auto& [tid, l] : look) {
    // A thread started since the start: all its times.
    const auto it = atStart_.find(tid);
    const Times before = it == atStart_.end() ? Times{} : it->second;
    if (l.runnable) {
      // Working, or kept from it: not done until it has had the span on a
      // core. Its wait for a core now is counted nowhere yet, and a thread
      // blocked meanwhile may be waiting for it.
      if (l.times.run - std::min(before.run, l.times.run) < span) busy = true;
    } else {
      const uint64_t waited = l.times.waited - std::min(before.waited, l.times.waited);
      if (elapsed < span + waited) stretch = std::max(stretch, waited);
    }
  }
  stretch_ = std::max(stretch_, stretch);
  if (busy) lookAgainAt_ = at + std::chrono::milliseconds(5);
  return !busy && at >= Due();
}

bool LoadStretchedSpan::Passed() {
  if (std::chrono::steady_clock::now() < Due()) return false;
  // The threads are read one after another: one seen blocked may have been
  // woken since by one read after it, which then blocked. A second reading
  // right after finds the woken one on a core or waiting for one.
  return HadTheirTime(LookAtThreads(true)) && HadTheirTime(LookAtThreads(true));
}

ManualClock::ManualClock(uint64_t startMs)
    : now_(startMs),
      wallBase_(MsFromCivil(LocalTime{2024, 4, 1, 1, 10, 0, 0, 0})),
      nowAtWallBase_(startMs),
      driver_(std::this_thread::get_id()),
      previous_(SetClock(this)) {}

ManualClock::~ManualClock() {
  if (CurrentClock() == this) SetClock(previous_);
  std::unique_lock<std::mutex> lock(m_);
  closing_ = true;
  for (auto& [key, s] : sleepers_) s.wake->notify_one();
  cv_.notify_all();
  cv_.wait(lock, [&] { return sleepers_.empty(); });
}

ManualClock* ManualClock::Active() {
  return dynamic_cast<ManualClock*>(CurrentClock());
}

uint64_t ManualClock::Now() {
  std::lock_guard<std::mutex> lock(m_);
  return now_;
}

LocalTime ManualClock::Local() {
  std::lock_guard<std::mutex> lock(m_);
  return CivilFromMs(wallBase_ + static_cast<int64_t>(now_ - nowAtWallBase_));
}

void ManualClock::SetWallClock(const LocalTime& t) {
  std::lock_guard<std::mutex> lock(m_);
  wallBase_ = MsFromCivil(t);
  nowAtWallBase_ = now_;
}

void ManualClock::Sleep(uint32_t ms) {
  if (ms == 0) {
    std::this_thread::yield();
    return;
  }
  SleepTo([ms](uint64_t now) { return now + ms; });
}

void ManualClock::SleepUntil(uint64_t t) {
  SleepTo([t](uint64_t) { return t; });
}

void ManualClock::SleepTo(const std::function<uint64_t(uint64_t)>& deadlineFrom) {
  if (std::this_thread::get_id() == driver_) {
    // Nobody else would move the time for the driving thread.
    uint64_t target;
    {
      std::lock_guard<std::mutex> lock(m_);
      target = deadlineFrom(now_);
    }
    MoveTo(target, false);
    return;
  }
  std::unique_lock<std::mutex> lock(m_);
  const uint64_t deadline = deadlineFrom(now_);
  if (closing_ || deadline <= now_) return;
  const uint64_t key = nextSleeper_++;
  // Each sleeper waits on its own condition, so a wake-up or another
  // thread's coming and going does not wake every sleeper to look.
  std::condition_variable wake;
  Sleeper& me = sleepers_.emplace(key, Sleeper{deadline, std::this_thread::get_id(), false, &wake}).first->second;
  cv_.notify_all();  // WaitForSleepers and a settling Advance look for this
  wake.wait(lock, [&] { return closing_ || me.woken; });
  sleepers_.erase(key);
  cv_.notify_all();
}

bool ManualClock::WakeForJoin(std::thread::id t) {
  if (std::this_thread::get_id() != driver_) return false;
  uint64_t deadline = 0;
  {
    std::lock_guard<std::mutex> lock(m_);
    if (closing_) return false;
    bool asleep = false;
    for (const auto& [key, s] : sleepers_)
      if (s.thread == t && !s.woken) {
        deadline = s.deadline;
        asleep = true;
      }
    if (!asleep) return false;
  }
  MoveTo(deadline, false);
  return true;
}

void ManualClock::Advance(uint64_t ms) {
  uint64_t target;
  bool nested;
  {
    std::lock_guard<std::mutex> lock(m_);
    target = now_ + ms;
    nested = advancing_ > 0;
  }
  MoveTo(target, !nested);
}

void ManualClock::WakeDue(std::unique_lock<std::mutex>& lock) {
  std::vector<uint64_t> keys;
  std::vector<std::thread::id> threads;
  for (auto& [key, s] : sleepers_) {
    if (!s.woken && s.deadline <= now_) {
      s.woken = true;
      s.wake->notify_one();
      keys.push_back(key);
      threads.push_back(s.thread);
      settling_.insert(s.thread);
    }
  }
  if (keys.empty()) return;
  // Every woken thread leaves its sleep before the time moves on...
  cv_.wait(lock, [&] {
    if (closing_) return true;
    for (uint64_t k : keys)
      if (sleepers_.count(k)) return false;
    return true;
  });
  // ...and gets the settle time to finish its round and sleep again (a
  // thread that ends instead counts as back). The settle time is what each
  // thread of the program gets apart from the time it waits for a core, and
  // it holds while one of them is runnable and has not run that long, so a
  // busy machine stretches it: a woken thread, or the helpers it waits for,
  // kept from running have the same time to work as on an idle one.
  auto back = [&] {
    if (closing_) return true;
    for (std::thread::id t : threads) {
      bool home = ended_.count(t) > 0;
      for (const auto& [key, s] : sleepers_)
        if (s.thread == t && !s.woken) home = true;
      if (!home) return false;
    }
    return true;
  };
  // Most threads are back at once: the span (which reads every thread's
  // waits) starts only for those that are not, a millisecond late.
  const uint32_t first = std::min<uint32_t>(settleMs_, 1);
  if (!cv_.wait_for(lock, std::chrono::milliseconds(first), back)) {
    lock.unlock();
    LoadStretchedSpan span(settleMs_ - first);
    lock.lock();
    const auto hangEnd = std::chrono::steady_clock::now() + std::chrono::milliseconds(kHangMs);
    while (!cv_.wait_until(lock, std::min(span.Due(), hangEnd), back)) {
      lock.unlock();
      const bool passed = span.Passed();
      lock.lock();
      if (passed || back()) break;
      if (std::chrono::steady_clock::now() >= hangEnd) {
        std::fprintf(stderr, "ManualClock: threads woken at %llu ms kept from running for %u ms; moving on\n",
                     static_cast<unsigned long long>(now_), kHangMs);
        break;
      }
    }
  }
  for (std::thread::id t : threads) {
    settling_.erase(settling_.find(t));
    if (!settling_.count(t)) ended_.erase(t);
  }
}

void ManualClock::ThreadEnding() {
  std::lock_guard<std::mutex> lock(m_);
  const std::thread::id self = std::this_thread::get_id();
  if (!settling_.count(self)) return;
  ended_.insert(self);
  cv_.notify_all();
}

void ManualClock::MoveTo(uint64_t target, bool fireTimers) {
  constexpr uint64_t kNever = std::numeric_limits<uint64_t>::max();
  std::unique_lock<std::mutex> lock(m_);
  ++advancing_;
  for (;;) {
    uint64_t sleeperTime = kNever;
    for (const auto& [key, s] : sleepers_)
      if (!s.woken && s.deadline < sleeperTime) sleeperTime = s.deadline;
    Timer* next = nullptr;
    if (fireTimers)
      for (auto& [key, t] : timers_)
        if (!next || t.due < next->due || (t.due == next->due && t.order < next->order)) next = &t;
    const uint64_t timerTime = next ? next->due : kNever;
    const uint64_t t = std::min(sleeperTime, timerTime);
    if (t > target) break;
    if (t > now_) now_ = t;
    if (sleeperTime <= timerTime) {
      WakeDue(lock);
      continue;
    }
    // The timer's next turn is set before it runs, so its handler may kill
    // or restart it.
    uint64_t due = next->due + next->period;
    while (due <= now_) due += next->period;
    next->due = due;
    next->order = nextOrder_++;
    std::function<void()> fire = next->fire;
    lock.unlock();
    if (fire) fire();
    lock.lock();
  }
  if (target > now_) now_ = target;
  --advancing_;
}

void ManualClock::SetTimer(uint64_t owner, int id, uint32_t periodMs, std::function<void()> fire) {
  std::lock_guard<std::mutex> lock(m_);
  const uint32_t period = periodMs ? periodMs : 1;
  timers_[{owner, id}] = Timer{now_ + period, period, nextOrder_++, std::move(fire)};
}

void ManualClock::KillTimer(uint64_t owner, int id) {
  std::lock_guard<std::mutex> lock(m_);
  timers_.erase({owner, id});
}

void ManualClock::KillTimers(uint64_t owner) {
  std::lock_guard<std::mutex> lock(m_);
  for (auto it = timers_.lower_bound({owner, std::numeric_limits<int>::min()});
       it != timers_.end() && it->first.first == owner;)
    it = timers_.erase(it);
}

bool ManualClock::HasTimer(uint64_t owner, int id) const {
  std::lock_guard<std::mutex> lock(m_);
  return timers_.count({owner, id}) != 0;
}

uint64_t ManualClock::DueTime(uint64_t owner, int id) const {
  std::lock_guard<std::mutex> lock(m_);
  auto it = timers_.find({owner, id});
  return it == timers_.end() ? 0 : it->second.due;
}

void ManualClock::SetSettleTime(uint32_t ms) {
  std::lock_guard<std::mutex> lock(m_);
  settleMs_ = ms;
}

size_t ManualClock::SleeperCount() const {
  std::lock_guard<std::mutex> lock(m_);
  size_t n = 0;
  for (const auto& [key, s] : sleepers_)
    if (!s.woken) ++n;
  return n;
}

bool ManualClock::WaitForSleepers(size_t count, uint32_t timeoutMs) const {
  std::unique_lock<std::mutex> lock(m_);
  return cv_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] {
    size_t n = 0;
    for (const auto& [key, s] : sleepers_)
      if (!s.woken) ++n;
    return n >= count;
  });
}

}  // namespace qx
