#include "ui/ui_thread.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QThread>
#include <QTimer>

#include <condition_variable>
#include <memory>
#include <mutex>

#include "platform/sync.h"
#include "platform/thread.h"
#include "platform/time.h"

namespace qxui {

namespace {

// Signalled when the last copy of the queued functor goes away: after it ran,
// or when Qt discards the event unrun (the application is being destroyed).
struct Completion {
  std::mutex m;
  std::condition_variable cv;
  bool finished = false;
  bool ran = false;
  void Finish() {
    std::lock_guard<std::mutex> lock(m);
    finished = true;
    cv.notify_all();
  }
};

struct CompletionGuard {
  explicit CompletionGuard(std::shared_ptr<Completion> c) : c(std::move(c)) {}
  ~CompletionGuard() { c->Finish(); }
  std::shared_ptr<Completion> c;
};

}  // namespace

bool IsUiThread() {
  QCoreApplication* app = QCoreApplication::instance();
  return app && QThread::currentThread() == app->thread();
}

bool PostToUi(std::function<void()> fn) {
  QCoreApplication* app = QCoreApplication::instance();
  if (!app || !fn) return false;
  return QMetaObject::invokeMethod(app, std::move(fn), Qt::QueuedConnection);
}

bool CallOnUi(const std::function<void()>& fn) {
  if (!fn) return false;
  if (IsUiThread()) {
    fn();
    return true;
  }
  QCoreApplication* app = QCoreApplication::instance();
  if (!app) return false;
  auto done = std::make_shared<Completion>();
  {
    auto guard = std::make_shared<CompletionGuard>(done);
    // fn is taken by reference: this thread waits below until every copy of
    // the functor (and so the guard) is gone.
    const bool queued = QMetaObject::invokeMethod(
        app,
        [&fn, guard] {
          fn();
          std::lock_guard<std::mutex> lock(guard->c->m);
          guard->c->ran = true;
        },
        Qt::QueuedConnection);
    if (!queued) return false;
  }
  std::unique_lock<std::mutex> lock(done->m);
  done->cv.wait(lock, [&] { return done->finished; });
  return done->ran;
}

bool WaitWhileProcessing(const std::function<bool()>& done, uint32_t timeoutMs) {
  if (done()) return true;
  if (timeoutMs == 0) return false;
  const uint32_t start = qx::TickCount();
  auto expired = [&] { return timeoutMs != qx::kInfinite && qx::TickCount() - start >= timeoutMs; };
  if (!IsUiThread()) {
    while (!done()) {
      if (expired()) return done();
      qx::SleepMs(1);
    }
    return true;
  }
  // A local loop that looks at the condition every 2 ms and otherwise
  // dispatches whatever arrives.
  QEventLoop loop;
  QTimer poll;
  bool result = false;
  QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
    if (done()) {
      result = true;
      loop.quit();
    } else if (expired()) {
      loop.quit();
    }
  });
  poll.start(2);
  loop.exec(QEventLoop::AllEvents);
  return result || done();
}

bool WaitForEvent(qx::Event& event, uint32_t timeoutMs) {
  if (!IsUiThread()) return event.Wait(timeoutMs);
  return WaitWhileProcessing([&] { return event.Wait(0); }, timeoutMs);
}

bool WaitForThread(qx::Thread& thread, uint32_t timeoutMs) {
  if (!IsUiThread()) return thread.Wait(timeoutMs);
  if (!WaitWhileProcessing([&] { return !thread.Running(); }, timeoutMs)) return false;
  return thread.Wait(qx::kInfinite);
}

void PumpEvents() {
  if (IsUiThread()) QCoreApplication::processEvents(QEventLoop::AllEvents);
}

}  // namespace qxui
