// The user-interface thread and how other threads reach it.
//
// Widgets belong to the thread that created the application (the interface
// thread). A worker never touches one: it posts a call (PostToUi), or makes a
// blocking call that returns an answer (CallOnUi). The interface thread in turn
// never blocks without processing events while it waits for a worker
// (WaitWhileProcessing and its forms), so a worker that asks a question while
// the interface waits for it gets its answer instead of a deadlock.
#pragma once

#include <cstdint>
#include <functional>

namespace qx {
class Event;
class Thread;
}  // namespace qx

namespace qxui {

// True on the interface thread (false when no application exists).
bool IsUiThread();

// Prepares the hand-over of calls from workers to the interface thread; called
// on that thread once the application exists (UiRuntime does it). Until then
// calls from workers travel as Qt's queued calls.
void InstallUiDispatcher();

// Queues fn to run on the interface thread and returns at once. False when no
// application exists (fn is dropped).
bool PostToUi(std::function<void()> fn);

// Runs fn on the interface thread and waits until it has run; on the interface
// thread itself fn runs at once. False when it could not run: no application,
// or the application went away before the call was taken.
bool CallOnUi(const std::function<void()>& fn);

// CallOnUi with a result; fallback when the call could not run.
template <class T>
T CallOnUiResult(const std::function<T()>& fn, T fallback) {
  T result = fallback;
  CallOnUi([&] { result = fn(); });
  return result;
}

// Waits until done() is true or timeoutMs passes (qx::kInfinite: no limit).
// On the interface thread events keep being processed meanwhile (input,
// paints, queued and blocking calls of workers); elsewhere it is a plain
// polling wait. Returns done()'s last answer.
bool WaitWhileProcessing(const std::function<bool()>& done, uint32_t timeoutMs);
// The same for a kernel event (taken like Event::Wait) and for a thread's end.
bool WaitForEvent(qx::Event& event, uint32_t timeoutMs);
bool WaitForThread(qx::Thread& thread, uint32_t timeoutMs);

// Processes the events that are pending now (interface thread only).
void PumpEvents();

}  // namespace qxui
