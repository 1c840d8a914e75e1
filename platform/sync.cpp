/*
 * Builds a recursive mutex with a timed lock, and events, on pthread primitives. A manual-reset
 * event is a flag that its waiters watch, while an auto-reset event hands each Set to the first
 * queued waiter, or keeps it in the flag when the queue is empty. Both kinds share one condition
 * variable, so woken threads recheck their own condition under m_.
 */
#include "platform/sync.h"

#include <cerrno>
#include <ctime>

#include "platform/deadline.h"

namespace qx {

Mutex::Mutex() {
  pthread_mutexattr_t a;
  pthread_mutexattr_init(&a);
  pthread_mutexattr_settype(&a, PTHREAD_MUTEX_RECURSIVE);
  pthread_mutex_init(&m_, &a);
  pthread_mutexattr_destroy(&a);
}

Mutex::~Mutex() {
  pthread_mutex_destroy(&m_);
}

void Mutex::Lock() {
  pthread_mutex_lock(&m_);
}

void Mutex::Unlock() {
  pthread_mutex_unlock(&m_);
}

bool Mutex::Lock(uint32_t timeoutMs) {
  if (timeoutMs == kInfinite) {
    Lock();
    return true;
  }
  // A free mutex is taken without working out a deadline.
  if (pthread_mutex_trylock(&m_) == 0) return true;
  // pthread_mutex_timedlock measures CLOCK_REALTIME.
  const timespec t = DeadlineAfter(CLOCK_REALTIME, timeoutMs);
  return pthread_mutex_timedlock(&m_, &t) == 0;
}

Event::Event(bool manualReset, bool initiallySet) : manual_(manualReset), set_(initiallySet) {
  pthread_mutex_init(&m_, nullptr);
  pthread_condattr_t a;
  pthread_condattr_init(&a);
  // This clock has to match the one Wait uses for its deadline; changes to the wall clock then do
  // not stretch or cut a wait.
  pthread_condattr_setclock(&a, CLOCK_MONOTONIC);
  pthread_cond_init(&cv_, &a);
  pthread_condattr_destroy(&a);
}

Event::~Event() {
  pthread_cond_destroy(&cv_);
  pthread_mutex_destroy(&m_);
}

void Event::Set() {
  pthread_mutex_lock(&m_);
  if (manual_) {
    set_ = true;
    pthread_cond_broadcast(&cv_);
  } else if (head_) {
    // Release the longest waiter directly, as the kernel does: the signal is
    // that thread's now, and neither a later Reset() nor another thread that
    // starts waiting can take it away.
    WaitNode* w = head_;
    head_ = w->next;
    if (!head_) tail_ = nullptr;
    w->released = true;
    // Waiters share cv_, so waking just one could pick a thread whose node is not released, and
    // the right one would sleep on.
    pthread_cond_broadcast(&cv_);
  } else {
    // Repeated calls with nobody waiting leave one signal, not a count.
    set_ = true;
  }
  pthread_mutex_unlock(&m_);
}

void Event::Reset() {
  pthread_mutex_lock(&m_);
  set_ = false;
  pthread_mutex_unlock(&m_);
}

bool Event::Wait(uint32_t timeoutMs) {
  pthread_mutex_lock(&m_);
  bool got = false;
  if (set_) {
    got = true;
    if (!manual_) set_ = false;
  } else if (timeoutMs != 0) {
    // The node lives on this thread's stack, so it must be out of the queue before Wait returns:
    // Set unlinks it on release, the code below after a time-out.
    WaitNode self;
    if (!manual_) {
      if (tail_)
        tail_->next = &self;
      else
        head_ = &self;
      tail_ = &self;
    }
    // Computed once, so early wake-ups do not extend the wait; unused when there is no limit.
    const timespec deadline = DeadlineAfter(CLOCK_MONOTONIC, timeoutMs == kInfinite ? 0 : timeoutMs);
    for (;;) {
      if (manual_ ? set_ : self.released) {
        got = true;
        break;
      }
      int rc = 0;
      if (timeoutMs == kInfinite)
        pthread_cond_wait(&cv_, &m_);
      else
        rc = pthread_cond_timedwait(&cv_, &m_, &deadline);
      if (rc == ETIMEDOUT) {
        // A Set can land just as the time runs out; without this recheck its signal would be lost.
        got = manual_ ? set_ : self.released;
        break;
      }
    }
    if (!manual_ && !self.released) {
      // Timed out: leave the line of waiters.
      WaitNode** link = &head_;
      WaitNode* prev = nullptr;
      while (*link && *link != &self) {
        prev = *link;
        link = &(*link)->next;
      }
      if (*link) {
        *link = self.next;
        // If the last of A, B, C leaves, the tail moves back to B; a lone waiter leaves it null.
        if (tail_ == &self) tail_ = prev;
      }
    }
  }
  pthread_mutex_unlock(&m_);
  return got;
}

}  // namespace qx
