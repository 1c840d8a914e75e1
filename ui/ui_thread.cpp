#include "ui/ui_thread.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QThread>
#include <QTimer>

#include <condition_variable>
#include <deque>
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

namespace {

// Calls handed to the interface thread wait in this queue under its own
// mutex. A zero-interval single-shot timer that lives on the interface thread
// drains it; workers start it through Qt's queued call by name, which carries
// nothing of ours. So everything a call holds passes from thread to thread
// through our mutex, where every observer (ThreadSanitizer included) sees the
// order, and not through Qt's event queue, whose locks it cannot see.
struct Dispatcher {
  std::mutex m;
  QCoreApplication* app = nullptr;  // whose interface thread the timer lives on
  QTimer* timer = nullptr;          // child of app: goes with it
  std::deque<std::function<void()>> calls;

  // Interface thread. A call that throws leaves the rest for the timer's
  // next round (the exception goes on to the application's guard).
  void Drain() {
    for (;;) {
      std::function<void()> fn;
      {
        std::lock_guard<std::mutex> lock(m);
        if (calls.empty()) return;
        fn = std::move(calls.front());
        calls.pop_front();
      }
      try {
        fn();
      } catch (...) {
        std::lock_guard<std::mutex> lock(m);
        if (!calls.empty() && timer) timer->start();
        throw;
      }
    }
  }
};

Dispatcher& TheDispatcher() {
  static Dispatcher* d = new Dispatcher();  // lives as long as the process
  return *d;
}

// Queues fn through the dispatcher when it serves the running application;
// false when it does not (not installed, or installed for another one).
bool Dispatch(QCoreApplication* app, std::function<void()>& fn) {
  Dispatcher& d = TheDispatcher();
  QTimer* timer;
  {
    std::lock_guard<std::mutex> lock(d.m);
    if (!d.timer || d.app != app) return false;
    d.calls.push_back(std::move(fn));
    timer = d.timer;
  }
  // The timer is destroyed only with the application, which outlives every
  // caller that may still post to it.
  return QMetaObject::invokeMethod(timer, "start", Qt::QueuedConnection);
}

}  // namespace

void InstallUiDispatcher() {
  QCoreApplication* app = QCoreApplication::instance();
  if (!app || !IsUiThread()) return;
  Dispatcher& d = TheDispatcher();
  std::lock_guard<std::mutex> lock(d.m);
  if (d.timer && d.app == app) return;
  auto* timer = new QTimer(app);
  timer->setSingleShot(true);
  timer->setInterval(0);
  QObject::connect(timer, &QTimer::timeout, timer, [] { TheDispatcher().Drain(); });
  // With the application go the calls it never took (their waiting callers
  // are released: see CallOnUi).
  QObject::connect(timer, &QObject::destroyed, [] {
    Dispatcher& dd = TheDispatcher();
    std::deque<std::function<void()>> dropped;
    {
      std::lock_guard<std::mutex> lock(dd.m);
      dd.timer = nullptr;
      dd.app = nullptr;
      dropped.swap(dd.calls);
    }
  });
  d.app = app;
  d.timer = timer;
}

bool PostToUi(std::function<void()> fn) {
  QCoreApplication* app = QCoreApplication::instance();
  if (!app || !fn) return false;
  if (IsUiThread()) InstallUiDispatcher();
  if (Dispatch(app, fn)) return true;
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
    std::function<void()> call = [&fn, guard] {
      fn();
      std::lock_guard<std::mutex> lock(guard->c->m);
      guard->c->ran = true;
    };
    if (!Dispatch(app, call) && !QMetaObject::invokeMethod(app, std::move(call), Qt::QueuedConnection)) return false;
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
