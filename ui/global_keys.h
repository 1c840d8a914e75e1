// The global key watch: keys of the desktop reported whatever program has
// the focus, each press answered by its watcher (swallowed, or let through to
// the focused program). The platform's form works on X11: it grabs the
// watched keys on the root window of its own display connection, with any
// modifiers and the keyboard frozen at each press until the answer (or
// replayed when no answer comes). Without an X display nothing is grabbed
// and nothing is reported. Tests drive the watchers with the fake source.
//
// A source is used by one thread (the watcher's), except Wake, which any
// thread may call.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <vector>

namespace qxui {

struct GlobalKeyEvent {
  int vk = 0;  // the virtual key (ui/keys.h)
  bool down = true;
  bool alt = false, ctrl = false, shift = false;  // held with it
};

class GlobalKeySource {
 public:
  virtual ~GlobalKeySource() = default;
  // Connects to the desktop; false when there is none (nothing is reported).
  virtual bool Open() = 0;
  // The keys to watch from now on (replacing the ones before; empty: none).
  virtual void Watch(const std::vector<int>& keys) = 0;
  // Waits for the next event of a watched key: true with *event; false when
  // woken (Wake) or closed.
  virtual bool Next(GlobalKeyEvent* event) = 0;
  // The answer to the event Next gave last: a press swallowed goes to nobody
  // (its release then comes to the watch too), a press let through reaches
  // the focused program with its release. Every event gets one answer.
  virtual void Answer(bool swallow) = 0;
  // Makes a waiting Next return false (any thread).
  virtual void Wake() = 0;
  virtual void Close() = 0;
};

// The platform's source: X11 on the display DISPLAY names.
std::unique_ptr<GlobalKeySource> MakeDesktopKeySource();
// The X11 key symbol of a virtual key (F1..F24, letters, digits, the
// modifiers and the editing and arrow keys); 0 for none.
uint32_t X11KeySymOfVk(int vk);

// A source whose events the test hands in; it records the keys watched and
// each answer. Thread-safe.
class FakeKeySource : public GlobalKeySource {
 public:
  explicit FakeKeySource(bool desktopPresent = true) : present_(desktopPresent) {}
  bool Open() override;
  void Watch(const std::vector<int>& keys) override;
  bool Next(GlobalKeyEvent* event) override;
  void Answer(bool swallow) override;
  void Wake() override;
  void Close() override;

  // The test's side.
  void Press(const GlobalKeyEvent& event);
  bool opened() const;
  std::vector<int> watched() const;
  struct Answered {
    GlobalKeyEvent event;
    bool swallowed;
  };
  std::vector<Answered> answers() const;

 private:
  mutable std::mutex m_;
  std::condition_variable cv_;
  bool present_;
  bool open_ = false, woken_ = false, closed_ = false;
  std::vector<int> watched_;
  std::deque<GlobalKeyEvent> pending_;
  GlobalKeyEvent last_;
  std::vector<Answered> answers_;
};

// While one lives (on any thread), IsKeyDown (ui/keys.h) answers Ctrl and
// Shift as given: the state of a key event reported from the desktop while
// its watcher handles it.
class KeyStateOverride {
 public:
  KeyStateOverride(bool ctrl, bool shift);
  ~KeyStateOverride();
  KeyStateOverride(const KeyStateOverride&) = delete;
  KeyStateOverride& operator=(const KeyStateOverride&) = delete;
};
// -1 when no override is in place, else 0 or 1 for vk Shift or Control.
int OverriddenKeyState(int vk);

}  // namespace qxui
