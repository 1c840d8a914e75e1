// CommandWorker: the player's command worker, the thread that carries out
// every WorkerCommand in posting order, and the queue the windows post to.
// What a record does is its handler's (the application's command table,
// which drives the view and whose window work runs on the interface thread);
// the worker owns the thread, the queue and the state the commands keep
// between them. The application holds one for the whole run.
//
// Threads: Start, End and Running on the owner's thread; the queue's
// posting from any thread; the handler and wasPlaying / savedPosition on the
// worker's thread (the owner reads them only while the worker waits at a
// barrier or has ended).
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>

#include "platform/thread.h"
#include "player/core/worker_command.h"

namespace qx::player {

class CommandWorker {
 public:
  using Handler = std::function<void(WorkerCommand&)>;
  // How the owner waits for the thread to end: the interface thread's wait
  // keeps answering the calls the worker makes on it meanwhile.
  using Join = std::function<void(qx::Thread&)>;

  CommandWorker() = default;
  // A worker still running ends here (a plain wait).
  ~CommandWorker();
  CommandWorker(const CommandWorker&) = delete;
  CommandWorker& operator=(const CommandWorker&) = delete;

  // Starts the thread at normal priority; each record goes to handler.
  // False when the thread cannot start.
  bool Start(Handler handler);
  // Ends the worker: the null record behind what is queued, then join.
  // Harmless when it never started or has ended.
  void End(const Join& join);
  bool Running() const { return thread_.Started() && !ended_.load(); }
  // Drops every queued record, each freed by what it owns and every
  // barrier among them released.
  int32_t Drain() { return queue.Discard(); }

  WorkerQueue queue;
  // The state of the open item between commands (worker thread): whether it
  // played when the library view hid it, and where (-1: not stopped there).
  int32_t wasPlaying = 0;
  double savedPosition = -1;

 private:
  static uint32_t Entry(void* self);
  void Run();

  Handler handler_;
  qx::Thread thread_;
  std::atomic<bool> ended_{false};
};

}  // namespace qx::player
