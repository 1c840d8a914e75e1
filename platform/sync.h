// Kernel synchronisation objects of the suite on POSIX: a recursive mutex and
// auto-reset / manual-reset events with millisecond time-outs.
//
// An event is a state, not a pulse: Set() on an event nobody waits for stays
// signalled until a waiter takes it (auto-reset) or Reset() clears it. That is
// what makes the "reset, release the mutex, wait, retake" pattern free of lost
// wake-ups: a Set() that lands between the release and the wait is kept.
#pragma once

#include <pthread.h>
#include <cstdint>

namespace qx {

// Time-out value meaning "wait without limit".
inline constexpr uint32_t kInfinite = 0xFFFFFFFFu;

// Recursive mutex (a thread may take it again and releases it as often).
class Mutex {
 public:
  Mutex();
  ~Mutex();
  Mutex(const Mutex&) = delete;
  Mutex& operator=(const Mutex&) = delete;

  void Lock();
  void Unlock();
  // Takes the mutex within timeoutMs (kInfinite: no limit); false on time-out.
  bool Lock(uint32_t timeoutMs);

 private:
  pthread_mutex_t m_;
};

class MutexLock {
 public:
  explicit MutexLock(Mutex& m) : m_(m) { m_.Lock(); }
  ~MutexLock() { m_.Unlock(); }
  MutexLock(const MutexLock&) = delete;
  MutexLock& operator=(const MutexLock&) = delete;

 private:
  Mutex& m_;
};

inline constexpr bool kAutoReset = false;
inline constexpr bool kManualReset = true;

class Event {
 public:
  explicit Event(bool manualReset = kAutoReset, bool initiallySet = false);
  ~Event();
  Event(const Event&) = delete;
  Event& operator=(const Event&) = delete;

  void Set();
  void Reset();
  // Waits until the event is signalled or timeoutMs passes (0 polls,
  // kInfinite waits without limit). An auto-reset event is cleared by the
  // waiter that takes it. Returns true when signalled.
  bool Wait(uint32_t timeoutMs);

 private:
  pthread_mutex_t m_;
  pthread_cond_t cv_;
  bool manual_;
  bool set_;
  // Auto-reset events keep their waiters in arrival order; Set() releases
  // the first one.
  struct WaitNode {
    WaitNode* next = nullptr;
    bool released = false;
  };
  WaitNode* head_ = nullptr;
  WaitNode* tail_ = nullptr;
};

}  // namespace qx
