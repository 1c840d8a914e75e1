#include "ui/global_keys.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>

#include "ui/keys.h"

// Xlib last: its macros (None, Bool, Status ...) would clash with the names
// of the headers above. The file is compiled alone for the same reason.
#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>

namespace qxui {

namespace {

// ---- the key state override ----

// Bit 0: an override is in place; bit 1 Ctrl, bit 2 Shift.
std::atomic<int> g_override{0};

// ---- X11 ----

}  // namespace

uint32_t X11KeySymOfVk(int vk) {
  if (vk >= kVkF1 && vk <= kVkF1 + 23) return XK_F1 + (vk - kVkF1);
  if (vk >= kVkA && vk <= kVkA + 25) return XK_a + (vk - kVkA);
  if (vk >= kVk0 && vk <= kVk0 + 9) return XK_0 + (vk - kVk0);
  switch (vk) {
    case kVkEscape: return XK_Escape;
    case kVkSpace: return XK_space;
    case kVkReturn: return XK_Return;
    case kVkTab: return XK_Tab;
    case kVkBack: return XK_BackSpace;
    case kVkPause: return XK_Pause;
    case kVkSnapshot: return XK_Print;
    case kVkInsert: return XK_Insert;
    case kVkDelete: return XK_Delete;
    case kVkHome: return XK_Home;
    case kVkEnd: return XK_End;
    case kVkPrior: return XK_Prior;
    case kVkNext: return XK_Next;
    case kVkLeft: return XK_Left;
    case kVkRight: return XK_Right;
    case kVkUp: return XK_Up;
    case kVkDown: return XK_Down;
    case kVkShift: return XK_Shift_L;
    case kVkControl: return XK_Control_L;
    case kVkMenu: return XK_Alt_L;
    default: return NoSymbol;
  }
}

namespace {

// A key another client grabbed already is no reason to end the program: it
// is then simply not watched.
int IgnoreXError(Display*, XErrorEvent*) {
  return 0;
}

class X11KeySource : public GlobalKeySource {
 public:
  X11KeySource() {
    if (pipe2(wake_, O_CLOEXEC | O_NONBLOCK) != 0) wake_[0] = wake_[1] = -1;
  }
  ~X11KeySource() override {
    Close();
    for (int fd : wake_)
      if (fd >= 0) close(fd);
  }

  bool Open() override {
    if (display_) return true;
    display_ = XOpenDisplay(nullptr);
    if (!display_) return false;
    // Held keys repeat as presses only, without a release between them.
    Bool supported = False;
    XkbSetDetectableAutoRepeat(display_, True, &supported);
    root_ = DefaultRootWindow(display_);
    return true;
  }

  void Watch(const std::vector<int>& keys) override {
    if (!display_) return;
    for (const Grab& g : grabs_) XUngrabKey(display_, g.keycode, AnyModifier, root_);
    grabs_.clear();
    // A key another client grabbed already is refused by the server; the
    // handler is the process's, so it is ours only for these requests.
    XErrorHandler before = XSetErrorHandler(IgnoreXError);
    for (int vk : keys) {
      const KeySym sym = X11KeySymOfVk(vk);
      const KeyCode code = sym == NoSymbol ? 0 : XKeysymToKeycode(display_, sym);
      if (code == 0) continue;
      XGrabKey(display_, code, AnyModifier, root_, False, GrabModeAsync, GrabModeSync);
      grabs_.push_back({vk, code});
    }
    XSync(display_, False);
    XSetErrorHandler(before);
  }

  bool Next(GlobalKeyEvent* event) override {
    if (!display_) return false;
    while (true) {
      while (XPending(display_) > 0) {
        XEvent e;
        XNextEvent(display_, &e);
        if (e.type != KeyPress && e.type != KeyRelease) continue;
        const auto it =
            std::find_if(grabs_.begin(), grabs_.end(), [&](const Grab& g) { return g.keycode == e.xkey.keycode; });
        if (it == grabs_.end()) {
          // Not ours (a grab just dropped): let a frozen keyboard go.
          if (e.type == KeyPress) XAllowEvents(display_, ReplayKeyboard, e.xkey.time);
          continue;
        }
        event->vk = it->vk;
        event->down = e.type == KeyPress;
        event->alt = (e.xkey.state & Mod1Mask) != 0;
        event->ctrl = (e.xkey.state & ControlMask) != 0;
        event->shift = (e.xkey.state & ShiftMask) != 0;
        lastPress_ = e.type == KeyPress;
        lastTime_ = e.xkey.time;
        return true;
      }
      pollfd fds[2] = {{ConnectionNumber(display_), POLLIN, 0}, {wake_[0], POLLIN, 0}};
      if (poll(fds, wake_[0] >= 0 ? 2 : 1, -1) < 0) continue;
      if (fds[1].revents & POLLIN) {
        char buf[16];
        while (read(wake_[0], buf, sizeof buf) > 0) {
        }
        return false;
      }
      if (fds[0].revents & (POLLERR | POLLHUP)) return false;
    }
  }

  void Answer(bool swallow) override {
    if (!display_ || !lastPress_) return;
    // The keyboard stays frozen from the press until this: swallowed, the
    // grab goes on to the release; let through, the press is delivered as if
    // nothing had grabbed it.
    XAllowEvents(display_, swallow ? AsyncKeyboard : ReplayKeyboard, lastTime_);
    XFlush(display_);
    lastPress_ = false;
  }

  void Wake() override {
    if (wake_[1] >= 0) {
      const char c = 1;
      [[maybe_unused]] const ssize_t n = write(wake_[1], &c, 1);
    }
  }

  void Close() override {
    if (!display_) return;
    if (lastPress_) Answer(false);
    for (const Grab& g : grabs_) XUngrabKey(display_, g.keycode, AnyModifier, root_);
    grabs_.clear();
    XCloseDisplay(display_);
    display_ = nullptr;
  }

 private:
  struct Grab {
    int vk;
    KeyCode keycode;
  };
  Display* display_ = nullptr;
  ::Window root_ = 0;
  std::vector<Grab> grabs_;
  bool lastPress_ = false;
  Time lastTime_ = CurrentTime;
  int wake_[2] = {-1, -1};
};

}  // namespace

std::unique_ptr<GlobalKeySource> MakeDesktopKeySource() {
  return std::make_unique<X11KeySource>();
}

// ---- the fake ----

bool FakeKeySource::Open() {
  std::lock_guard<std::mutex> lock(m_);
  open_ = present_;
  return open_;
}

void FakeKeySource::Watch(const std::vector<int>& keys) {
  std::lock_guard<std::mutex> lock(m_);
  watched_ = keys;
}

bool FakeKeySource::Next(GlobalKeyEvent* event) {
  std::unique_lock<std::mutex> lock(m_);
  cv_.wait(lock, [&] { return woken_ || closed_ || (open_ && !pending_.empty()); });
  if (woken_ || closed_) {
    woken_ = false;
    return false;
  }
  *event = last_ = pending_.front();
  pending_.pop_front();
  return true;
}

void FakeKeySource::Answer(bool swallow) {
  std::lock_guard<std::mutex> lock(m_);
  answers_.push_back({last_, swallow});
}

void FakeKeySource::Wake() {
  std::lock_guard<std::mutex> lock(m_);
  woken_ = true;
  cv_.notify_all();
}

void FakeKeySource::Close() {
  std::lock_guard<std::mutex> lock(m_);
  closed_ = true;
  open_ = false;
  cv_.notify_all();
}

void FakeKeySource::Press(const GlobalKeyEvent& event) {
  std::lock_guard<std::mutex> lock(m_);
  // Only the keys watched reach the watch, as with a grab.
  if (std::find(watched_.begin(), watched_.end(), event.vk) == watched_.end()) return;
  pending_.push_back(event);
  cv_.notify_all();
}

bool FakeKeySource::opened() const {
  std::lock_guard<std::mutex> lock(m_);
  return open_;
}

std::vector<int> FakeKeySource::watched() const {
  std::lock_guard<std::mutex> lock(m_);
  return watched_;
}

std::vector<FakeKeySource::Answered> FakeKeySource::answers() const {
  std::lock_guard<std::mutex> lock(m_);
  return answers_;
}

// ---- the override ----

KeyStateOverride::KeyStateOverride(bool ctrl, bool shift) {
  g_override.store(1 | (ctrl ? 2 : 0) | (shift ? 4 : 0));
}

KeyStateOverride::~KeyStateOverride() {
  g_override.store(0);
}

int OverriddenKeyState(int vk) {
  const int o = g_override.load();
  if (!(o & 1)) return -1;
  if (vk == kVkControl) return (o & 2) ? 1 : 0;
  if (vk == kVkShift) return (o & 4) ? 1 : 0;
  return -1;
}

}  // namespace qxui
