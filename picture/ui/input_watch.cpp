/*
 * A hook thread takes key events from a global key source and asks a window on the interface
 * thread whether each one is to be swallowed. CInputWatch starts and ends that thread; requests
 * reach it through a queue, while the watched key is shared under its own mutex. Each round of the
 * thread handles the queued messages, brings the source's key list up to date, then waits for one
 * event and answers it. The key can be set only once the start has succeeded, because installing
 * the hook clears it.
 */
#include "picture/ui/input_watch.h"

#include <utility>

#include "ui/keys.h"
#include "ui/screens.h"
#include "ui/ui_thread.h"

namespace qx::picture {

// ---- the hook thread ---------------------------------------------------------------

CHookThread::CHookThread(std::shared_ptr<qxui::GlobalKeySource> source) : source_(std::move(source)) {}

// A thread that never started has nobody to read the message, so only a started one is told to
// end. The wait has no limit because the thread works on this object's members.
CHookThread::~CHookThread() {
  if (!thread_.Started()) return;
  PostThreadMessage(2);
  WaitForEnd(qx::kInfinite);
}

bool CHookThread::Start() {
  return source_ && thread_.Start(&CHookThread::Main, this);
}

uint32_t CHookThread::Main(void* self) {
  static_cast<CHookThread*>(self)->Run();
  return 0;
}

void CHookThread::PostThreadMessage(intptr_t wParam, const HookRequest& request) {
  {
    std::lock_guard<std::mutex> lock(queueMutex_);
    queue_.push_back({wParam, request});
  }
  // The thread sleeps in one of two places: on the condition while no hook is installed, inside
  // the source's Next once one is. Both are woken, since the caller can't know which applies.
  queueReady_.notify_all();
  source_->Wake();
}

bool CHookThread::WaitForEnd(uint32_t timeoutMs) {
  // On the interface thread the target's messages keep being answered, so a
  // hook thread in the middle of a send ends too.
  return qxui::IsUiThread() ? qxui::WaitForThread(thread_, timeoutMs) : thread_.Wait(timeoutMs);
}

// Count and key change together under the mutex, so the thread never pairs a new count with an old
// key. If the mutex can't be had in time the old watch stays. The wake makes the thread pass
// through Regrab, which hands the new key to the source.
void CHookThread::SetWatch(int count, int key) {
  if (!watchMutex_.Lock(kHookWaitMs)) return;
  watchCount_ = count;
  watchedKey_ = key;
  watchMutex_.Unlock();
  source_->Wake();
}

void CHookThread::Run() {
  while (true) {
    std::deque<Posted> posted;
    {
      std::unique_lock<std::mutex> lock(queueMutex_);
      // Without a hook there is nothing to wait for but messages.
      if (!installed_) queueReady_.wait(lock, [&] { return !queue_.empty(); });
      // The whole queue is taken in one go and worked through without the lock, so posting doesn't
      // wait for an Install in progress.
      posted.swap(queue_);
    }
    for (const Posted& p : posted) {
      if (p.wParam == 1) {
        Install(p.request);
      } else if (p.wParam == 2) {
        source_->Close();
        installed_ = false;
        return;
      }
    }
    if (!installed_) continue;
    Regrab();
    qxui::GlobalKeyEvent event;
    if (!source_->Next(&event)) continue;  // woken: messages or another key
    source_->Answer(OnKey(event));
  }
}

void CHookThread::Install(const HookRequest& request) {
  request_ = request;
  {
    qx::MutexLock lock(watchMutex_);
    watchCount_ = 0;
    watchedKey_ = 0;
  }
  stoppedFlag_ = false;
  grabbed_.clear();
  installed_ = source_->Open();
  // Signalled also when no hook could be installed: the watch then stays
  // silent.
  if (request_.installed) request_.installed->Set();
}

// Tells the source which keys to watch, but only when the list differs from the last one given.
// After SetWatch(1, 112) with no stop key the list is {112}; the next rounds find it equal and
// return early. Once the stop key was pressed the list is empty, which releases everything.
void CHookThread::Regrab() {
  std::vector<int> keys;
  int watched = 0;
  if (!stoppedFlag_) {
    if (request_.stopKey != kNoStopKey) keys.push_back(request_.stopKey);
    if (!watchMutex_.Lock(kHookWaitMs)) return;
    if (watchCount_ == 1 && watchedKey_ != 0) watched = watchedKey_;
    watchMutex_.Unlock();
    if (watched != 0) keys.push_back(watched);
  }
  if (keys == grabbed_) return;
  source_->Watch(keys);
  grabbed_ = keys;
  grabbedKey_.store(watched);
}

bool CHookThread::OnKey(const qxui::GlobalKeyEvent& event) {
  if (stoppedFlag_ || request_.mode != 1) return false;
  if (!watchMutex_.Lock(kHookWaitMs)) return false;
  const bool watched = watchCount_ == 1 && event.vk == watchedKey_;
  watchMutex_.Unlock();
  if (event.vk == request_.stopKey) {
    // The stop key is posted, not sent: no answer is needed, and it is swallowed in any case.
    qxui::PostMessageTo(request_.target, request_.message, event.vk, 0);
    stoppedFlag_ = true;
    if (request_.stopped) request_.stopped->store(1);
    return true;
  }
  if (!watched) return false;
  const intptr_t code =
      event.down ? (event.alt ? kHookSysKeyDown : kHookKeyDown) : (event.alt ? kHookSysKeyUp : kHookKeyUp);
  // The send, bounded: the keyboard is held until the answer, so a target
  // that does not answer within kHookWaitMs lets the key through.
  struct Pending {
    qx::Event done{qx::kManualReset};
    std::atomic<intptr_t> result{0};
  };
  // Owned jointly with the posted call: after a timeout this method is gone, yet the late call
  // still stores its answer in living memory. For the same reason the call copies its values and
  // doesn't use this.
  auto pending = std::make_shared<Pending>();
  const qxui::WindowHandle target = request_.target;
  const uint32_t message = request_.message;
  const int vk = event.vk;
  const bool ctrl = event.ctrl, shift = event.shift;
  if (!qxui::PostToUi([pending, target, message, vk, code, ctrl, shift] {
        intptr_t answer;
        {
          // The window handles the message later than the key event, so Ctrl and Shift are set to
          // their state at the event for the length of the send.
          qxui::KeyStateOverride keys(ctrl, shift);
          answer = qxui::SendMessageTo(target, message, vk, code);
        }
        pending->result.store(answer);
        pending->done.Set();
      })) {
    return false;
  }
  if (!pending->done.Wait(kHookWaitMs)) return false;
  return pending->result.load() != 0;
}

// ---- the watch -----------------------------------------------------------------------

CInputWatch::CInputWatch() {
  const std::vector<qxui::MonitorInfo> monitors = qxui::Monitors();
  if (!monitors.empty()) {
    screenWidth = monitors.front().rect.Width();
    screenHeight = monitors.front().rect.Height();
  }
  maker_ = [] { return std::shared_ptr<qxui::GlobalKeySource>(qxui::MakeDesktopKeySource()); };
}

CInputWatch::~CInputWatch() {
  StopHookThread();
  retired_.clear();
}

void CInputWatch::StartHookThread(qxui::Window* target, std::shared_ptr<std::atomic<int32_t>> stopFlag) {
  if (hookThread) return;
  if (stopFlag) stopFlag->store(0);
  auto thread = std::make_unique<CHookThread>(maker_ ? maker_() : nullptr);
  if (!thread->Start()) return;
  HookRequest request;
  request.installed = std::make_shared<qx::Event>();
  request.target = target ? target->Handle() : 0;
  request.message = kWmHotKey;
  request.stopKey = kNoStopKey;
  request.mode = 1;
  request.stopped = std::move(stopFlag);
  thread->PostThreadMessage(1, request);
  const bool installed = qxui::IsUiThread() ? qxui::WaitForEvent(*request.installed, kHookStartWaitMs)
                                            : request.installed->Wait(kHookStartWaitMs);
  // The event is shared with the thread, so a late signal after this wait gave up is harmless.
  if (!installed) {
    // A thread that did not report leaves the watch off; it ends when it
    // comes to its messages.
    thread->PostThreadMessage(2);
    // Destroying the thread here would wait for it without limit and block the starter; it is kept
    // until this object's destructor, which does wait.
    retired_.push_back(std::move(thread));
    return;
  }
  hookThread = std::move(thread);
}

void CInputWatch::SetHotKey(int code) {
  if (hookThread) hookThread->SetWatch(1, code);
}

void CInputWatch::StopHookThread() {
  if (!hookThread) return;
  hookThread->PostThreadMessage(2);
  hookThread->WaitForEnd(qx::kInfinite);
  hookThread.reset();
}

}  // namespace qx::picture
