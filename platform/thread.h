// Threads of the suite on POSIX: start with a priority hint, wait for the end
// with a time-out, exit code.
#pragma once

#include <cstdint>
#include <memory>

namespace qx {

enum class ThreadPriority { Lowest, BelowNormal, Normal, AboveNormal, Highest };

using ThreadFunction = uint32_t (*)(void* arg);

// One started thread. The object may be destroyed while the thread still
// runs: the thread is then detached and keeps its own state alive.
class Thread {
 public:
  Thread();
  ~Thread();
  Thread(const Thread&) = delete;
  Thread& operator=(const Thread&) = delete;

  // Starts fn(arg). The priority is a hint: Linux lets an ordinary process
  // lower but not raise a thread's priority, and a refusal is ignored.
  // Returns false when the thread could not be created or one is running.
  bool Start(ThreadFunction fn, void* arg, ThreadPriority priority = ThreadPriority::Normal);

  // Waits for the thread to end (kInfinite: without limit). True when it has
  // ended; the thread is then joined.
  bool Wait(uint32_t timeoutMs);

  bool Started() const { return state_ != nullptr; }
  bool Running() const;
  // The thread function's result once Wait() returned true.
  uint32_t ExitCode() const;

  struct State;  // shared with the running thread

 private:
  std::shared_ptr<State> state_;
};

}  // namespace qx
