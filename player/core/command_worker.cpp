/*
 * Runs queued records one at a time on a single thread until Take yields null, which End posts
 * behind the work already queued.
 */
#include "player/core/command_worker.h"

#include <memory>
#include <utility>

namespace qx::player {

CommandWorker::~CommandWorker() {
  End([](qx::Thread& t) { t.Wait(qx::kInfinite); });
}

bool CommandWorker::Start(Handler handler) {
  handler_ = std::move(handler);
  // Cleared before the thread starts, so a worker that ends at once is not marked as running
  // again.
  ended_ = false;
  return thread_.Start(&CommandWorker::Entry, this, qx::ThreadPriority::Normal);
}

void CommandWorker::End(const Join& join) {
  if (!Running()) return;
  queue.PostEnd();
  join(thread_);
}

uint32_t CommandWorker::Entry(void* self) {
  static_cast<CommandWorker*>(self)->Run();
  return 0;
}

void CommandWorker::Run() {
  for (;;) {
    std::unique_ptr<WorkerCommand> command = queue.Take();
    if (!command) break;
    handler_(*command);
    // The record goes here with what it owns; a barrier is released.
  }
  ended_ = true;
}

}  // namespace qx::player
