#include "platform/thread.h"

#include <pthread.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "platform/sync.h"
#include "platform/time.h"

namespace qx {

struct Thread::State {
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

}  // namespace

static void* ThreadMain(void* p) {
  // The thread holds its own reference so the state outlives a destroyed owner.
  std::shared_ptr<Thread::State> self = std::move(*static_cast<std::shared_ptr<Thread::State>*>(p));
  delete static_cast<std::shared_ptr<Thread::State>*>(p);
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
  if (!state_->done.Wait(timeoutMs)) return false;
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
