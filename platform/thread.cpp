#include "platform/thread.h"

#include <pthread.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <thread>

#include "platform/manual_clock.h"
#include "platform/sync.h"
#include "platform/time.h"

namespace qx {

struct Thread::State {
  std::atomic<std::thread::id> id{};  // set by the thread as it starts
  ThreadFunction fn = nullptr;
  void* arg = nullptr;
  ThreadPriority priority = ThreadPriority::Normal;
  pthread_t handle{};
  Event done{kManualReset};
  uint32_t exitCode = 0;
  bool joined = false;
};

namespace {

// Applies a priority hint to the calling thread.
void SetCurrentThreadPriority(ThreadPriority priority) {
  int nice = 0;
  switch (priority) {
    case ThreadPriority::Lowest: nice = 10; break;
    case ThreadPriority::BelowNormal: nice = 5; break;
    case ThreadPriority::Normal: return;
    case ThreadPriority::AboveNormal: nice = -5; break;
    case ThreadPriority::Highest: nice = -10; break;
  }
  // Per-thread nice value; raising needs a privilege Linux may refuse.
  const pid_t tid = static_cast<pid_t>(syscall(SYS_gettid));
  (void)setpriority(PRIO_PROCESS, static_cast<id_t>(tid), nice);
}

// Waits for the thread's end. The thread that drives a manual clock would
// wait forever for a thread asleep on that clock, since nobody else moves
// its time (a stop from a window timer's handler): it moves the time to the
// sleeper's wake-up, as its own sleep would, until the thread has ended.
bool WaitForEnd(Thread::State& st, uint32_t timeoutMs) {
  ManualClock* clock = ManualClock::Active();
  if (!clock || !clock->MadeHere()) return st.done.Wait(timeoutMs);
  const uint32_t start = TickCount();
  for (;;) {
    uint32_t slice = 1;
    if (timeoutMs != kInfinite) {
      const uint32_t spent = TickCount() - start;
      if (spent >= timeoutMs) return st.done.Wait(0);
      slice = std::min<uint32_t>(slice, timeoutMs - spent);
    }
    if (st.done.Wait(slice)) return true;
    clock->WakeForJoin(st.id.load());
  }
}

}  // namespace

static void* ThreadMain(void* p) {
  // The thread holds its own reference so the state outlives a destroyed owner.
  std::shared_ptr<Thread::State> self = std::move(*static_cast<std::shared_ptr<Thread::State>*>(p));
  delete static_cast<std::shared_ptr<Thread::State>*>(p);
  self->id.store(std::this_thread::get_id());
  SetCurrentThreadPriority(self->priority);
  self->exitCode = self->fn(self->arg);
  // A manual clock that woke this thread stops waiting for it to sleep again.
  NoteThreadEnding();
  self->done.Set();
  return nullptr;
}

Thread::Thread() = default;

Thread::~Thread() {
  if (state_ && !state_->joined) pthread_detach(state_->handle);
}

bool Thread::Start(ThreadFunction fn, void* arg, ThreadPriority priority) {
  if (state_ && !state_->joined) return false;
  auto st = std::make_shared<State>();
  st->fn = fn;
  st->arg = arg;
  st->priority = priority;
  auto* ref = new std::shared_ptr<State>(st);
  if (pthread_create(&st->handle, nullptr, ThreadMain, ref) != 0) {
    delete ref;
    return false;
  }
  state_ = std::move(st);
  return true;
}

bool Thread::Wait(uint32_t timeoutMs) {
  if (!state_) return true;
  if (state_->joined) return true;
  if (!WaitForEnd(*state_, timeoutMs)) return false;
  pthread_join(state_->handle, nullptr);
  state_->joined = true;
  return true;
}

bool Thread::Running() const {
  return state_ && !state_->joined && !state_->done.Wait(0);
}

uint32_t Thread::ExitCode() const {
  return state_ ? state_->exitCode : 0;
}

}  // namespace qx
