/*
 * Moves heap records from posting threads to the worker through a queue of raw pointers. The typed
 * posts wrap a value in a record and release it into the queue, and the taking side puts the
 * popped pointer back under a unique_ptr. A null pointer in the queue is the end mark, so it must
 * not be confused with an empty queue.
 */
#include "player/core/worker_command.h"

namespace qx::player {

WorkerCommand::~WorkerCommand() {
  if (barrier) barrier->Set();
}

int32_t WorkerCommand::IntArgument(int32_t fallback) const {
  // No conversion takes place: a record holding the double 2.5, or no argument, gives the
  // fallback.
  const int32_t* v = std::get_if<int32_t>(&argument);
  return v ? *v : fallback;
}

double WorkerCommand::DoubleArgument(double fallback) const {
  const double* v = std::get_if<double>(&argument);
  return v ? *v : fallback;
}

WorkerQueue::~WorkerQueue() {
  std::unique_ptr<WorkerCommand> c;
  while (TryTake(&c)) c.reset();
}

void WorkerQueue::Post(std::unique_ptr<WorkerCommand> command) {
  // A null command is ignored, since queued it would end the worker.
  if (command) queue_.Push(command.release());
}

void WorkerQueue::Post(int32_t code) {
  Post(std::make_unique<WorkerCommand>(code));
}

void WorkerQueue::PostInt(int32_t code, int32_t value) {
  auto c = std::make_unique<WorkerCommand>(code);
  c->argument = value;
  Post(std::move(c));
}

void WorkerQueue::PostDouble(int32_t code, double value) {
  auto c = std::make_unique<WorkerCommand>(code);
  c->argument = value;
  Post(std::move(c));
}

void WorkerQueue::PostItem(int32_t code, std::unique_ptr<CLibItem> item) {
  auto c = std::make_unique<WorkerCommand>(code);
  c->argument = std::move(item);
  Post(std::move(c));
}

void WorkerQueue::PostItems(int32_t code, WorkerItemList items) {
  auto c = std::make_unique<WorkerCommand>(code);
  c->argument = std::move(items);
  Post(std::move(c));
}

void WorkerQueue::PostPair(int32_t code, WorkerIndexPair pair) {
  auto c = std::make_unique<WorkerCommand>(code);
  c->argument = pair;
  Post(std::move(c));
}

void WorkerQueue::PostSeekPair(double seconds) {
  PostDouble(kCmdSeek, seconds);
  PostDouble(kCmdSeekEnd, seconds);
}

void WorkerQueue::PostBarrier(qx::Event* done) {
  auto c = std::make_unique<WorkerCommand>(kCmdBarrier);
  c->barrier = done;
  Post(std::move(c));
}

void WorkerQueue::PostEnd() {
  queue_.Push(nullptr);
}

std::unique_ptr<WorkerCommand> WorkerQueue::Take() {
  return std::unique_ptr<WorkerCommand>(static_cast<WorkerCommand*>(queue_.Pop(qx::kInfinite)));
}

bool WorkerQueue::TryTake(std::unique_ptr<WorkerCommand>* out) {
  out->reset();
  // The count decides emptiness, because a null popped below is the end record and still returns
  // true.
  if (queue_.GetCount() <= 0) return false;
  out->reset(static_cast<WorkerCommand*>(queue_.Pop(0)));
  return true;
}

int32_t WorkerQueue::Discard() {
  int32_t dropped = 0;
  bool endSeen = false;
  std::unique_ptr<WorkerCommand> c;
  while (TryTake(&c)) {
    if (c)
      ++dropped;
    else
      endSeen = true;
    c.reset();
  }
  // Put back after the loop, as inside it TryTake would find it again and never run dry. Records
  // A, null, B return 2 and leave the null.
  if (endSeen) PostEnd();
  return dropped;
}

}  // namespace qx::player
