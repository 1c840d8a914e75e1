// The keyboard watch of the desktop capture tool: a hook thread that watches
// one hot key on the desktop while other programs have the focus and sends
// each press and release of it to the tool's window, whose answer decides
// whether the key reaches the focused program. The desktop's side is ui's
// global key source (X11); without a desktop the thread still starts and
// signals, and no key is ever reported.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/sync.h"
#include "platform/thread.h"
#include "ui/global_keys.h"
#include "ui/window.h"

namespace qx::picture {

// The message the target window gets: wParam the virtual key, lParam the
// event code below. Its answer: non-zero swallows the key.
inline constexpr uint32_t kWmHotKey = qxui::kWmApp + 17;
// The hook thread's message: wParam 1 starts the hook with a request, 2
// ends the thread.
inline constexpr uint32_t kWmHookThread = qxui::kWmApp;
// Event codes: key down, key up, and the same with Alt held.
inline constexpr intptr_t kHookKeyDown = 0x10000000;
inline constexpr intptr_t kHookKeyUp = 0x10000001;
inline constexpr intptr_t kHookSysKeyDown = 0x10000002;
inline constexpr intptr_t kHookSysKeyUp = 0x10000003;
// No stop key.
inline constexpr int kNoStopKey = 0xFFFF;
// The longest wait for the hook mutex and for the target's answer; the
// keyboard is held that long at most.
inline constexpr uint32_t kHookWaitMs = 1000;
// How long the starter waits for the thread to report the hook installed.
inline constexpr uint32_t kHookStartWaitMs = 5000;

class CHookThread;

// What the starter hands the thread (copied by the thread: a starter that
// stopped waiting leaves nothing behind that the thread could touch).
struct HookRequest {
  std::shared_ptr<qx::Event> installed;  // signalled once the hook is in place (or could not be)
  qxui::WindowHandle target = 0;
  uint32_t message = kWmHotKey;
  int stopKey = kNoStopKey;
  int mode = 1;
  std::shared_ptr<std::atomic<int32_t>> stopped;  // receives 1 when the stop key was pressed
};

class CHookThread {
 public:
  explicit CHookThread(std::shared_ptr<qxui::GlobalKeySource> source);
  // Ends the thread (as wParam 2) and waits for it.
  ~CHookThread();
  CHookThread(const CHookThread&) = delete;
  CHookThread& operator=(const CHookThread&) = delete;

  bool Start();
  // Posts a message to the thread: wParam 1 with the request, or 2.
  void PostThreadMessage(intptr_t wParam, const HookRequest& request = {});
  // Waits for the thread's end (interface thread: events keep being handled).
  bool WaitForEnd(uint32_t timeoutMs);

  // The watched key, changed under the mutex by the interface thread.
  void SetWatch(int count, int key);
  // The watched key once the source grabs it (0: none).
  int GrabbedKey() const { return grabbedKey_.load(); }

 private:
  struct Posted {
    intptr_t wParam;
    HookRequest request;
  };
  static uint32_t Main(void* self);
  void Run();
  void Install(const HookRequest& request);
  // One key event of the source; true to swallow it.
  bool OnKey(const qxui::GlobalKeyEvent& event);
  void Regrab();

  std::shared_ptr<qxui::GlobalKeySource> source_;
  qx::Thread thread_;
  std::mutex queueMutex_;
  std::condition_variable queueReady_;
  std::deque<Posted> queue_;

  // The hook's state (the hook thread's own, but the watch fields below).
  HookRequest request_;
  bool installed_ = false;
  bool stoppedFlag_ = false;
  std::vector<int> grabbed_;
  std::atomic<int> grabbedKey_{0};

  // Guards the watch count and key (taken with kHookWaitMs at most).
  mutable qx::Mutex watchMutex_;
  int watchCount_ = 0;
  int watchedKey_ = 0;
};

class CInputWatch {
 public:
  // The screen size of the primary monitor.
  CInputWatch();
  virtual ~CInputWatch();
  CInputWatch(const CInputWatch&) = delete;
  CInputWatch& operator=(const CInputWatch&) = delete;

  // The source each new hook thread watches (tests: a fake); the desktop's
  // by default.
  using SourceMaker = std::function<std::shared_ptr<qxui::GlobalKeySource>()>;
  void SetSourceMaker(SourceMaker maker) { maker_ = std::move(maker); }

  // Starts the hook thread for target (nothing when one runs); *stopFlag
  // is cleared and receives 1 when the stop key is pressed. Returns once the
  // thread reported its hook (kHookStartWaitMs at most: a thread that does
  // not report leaves the watch off).
  void StartHookThread(qxui::Window* target, std::shared_ptr<std::atomic<int32_t>> stopFlag);
  // Watches this key from now on (when the thread runs).
  void SetHotKey(int code);
  // Ends the hook thread.
  void StopHookThread();
  bool Running() const { return hookThread != nullptr; }

  int32_t screenWidth = 0, screenHeight = 0;
  std::unique_ptr<CHookThread> hookThread;

 private:
  SourceMaker maker_;
  std::vector<std::unique_ptr<CHookThread>> retired_;  // started, never reported
};

}  // namespace qx::picture
