/*
 * Starts a private Xvfb process and talks to it as an ordinary Xlib client. The server's
 * constructor blocks until the display number arrives through a pipe, and the client's constructor
 * blocks until its window is mapped and focused. After that, typed keys go out through XTest and
 * come back as window events, which are collected in one growing list that the waits search. Check
 * Ready() before sending or awaiting keys, and destroy the client before its server, because Xlib
 * by default ends the process when the connection is lost.
 */
#include "tests/ui/support/x11_client.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>

#include "ui/global_keys.h"
#include "ui/keys.h"

// Xlib last: its macros clash with the names above.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace qxuitest {

// Every failure leaves display_ empty. When exec fails the child exits, the pipe closes and the
// read ends without a digit; pid_ is set all the same, so the destructor still reaps the child.
XvfbServer::XvfbServer() {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return;
  const pid_t pid = fork();
  if (pid == 0) {
    // The child: the pipe's write end stays open across exec for -displayfd.
    fcntl(fds[1], F_SETFD, 0);
    const std::string fd = std::to_string(fds[1]);
    const int null = open("/dev/null", O_WRONLY);
    if (null >= 0) {
      dup2(null, 1);
      dup2(null, 2);
    }
    execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "640x480x24", "-nolisten", "tcp",
           static_cast<char*>(nullptr));
    // _exit skips the exit handlers and stream buffers that fork copied from the test process.
    _exit(127);
  }
  // The parent's copy of the write end must go before the read loop, or a server that dies early
  // would never produce end of file.
  close(fds[1]);
  if (pid < 0) {
    close(fds[0]);
    return;
  }
  pid_ = pid;
  // The server writes its display number once it accepts clients.
  std::string number;
  char c;
  while (read(fds[0], &c, 1) == 1 && c != '\n') number += c;
  close(fds[0]);
  if (!number.empty()) display_ = ":" + number;
}

XvfbServer::~XvfbServer() {
  // Needed for more than tidiness: kill() with -1 would signal every process the user may signal.
  if (pid_ <= 0) return;
  kill(pid_, SIGTERM);
  int status = 0;
  waitpid(pid_, &status, 0);
}

struct X11TestClient::Impl {
  Display* display = nullptr;
  ::Window window = 0;
  bool ready = false;
};

X11TestClient::X11TestClient(const std::string& display) : d_(std::make_unique<Impl>()) {
  d_->display = XOpenDisplay(display.c_str());
  if (!d_->display) return;
  Display* dpy = d_->display;
  d_->window = XCreateSimpleWindow(dpy, DefaultRootWindow(dpy), 10, 10, 120, 80, 0, 0, 0xffffff);
  // Selected before mapping, since a MapNotify sent earlier would be missed and the loop below
  // would wait forever.
  XSelectInput(dpy, d_->window, KeyPressMask | KeyReleaseMask | StructureNotifyMask | FocusChangeMask);
  XMapWindow(dpy, d_->window);
  XEvent e;
  do {
    XNextEvent(dpy, &e);
  } while (e.type != MapNotify);
  // X refuses the focus for a window that is not viewable, hence the wait for MapNotify first.
  XSetInputFocus(dpy, d_->window, RevertToParent, CurrentTime);
  do {
    XNextEvent(dpy, &e);
  } while (e.type != FocusIn);
  d_->ready = true;
}

X11TestClient::~X11TestClient() {
  if (d_->display) XCloseDisplay(d_->display);
}

bool X11TestClient::Ready() const {
  return d_->ready;
}

void X11TestClient::Key(int vk, bool down) {
  const KeyCode code = XKeysymToKeycode(d_->display, qxui::X11KeySymOfVk(vk));
  XTestFakeKeyEvent(d_->display, code, down ? True : False, CurrentTime);
  // Xlib buffers requests, and this one has no reply to force it out.
  XFlush(d_->display);
}

void X11TestClient::Drain() {
  Display* dpy = d_->display;
  while (XPending(dpy) > 0) {
    XEvent e;
    XNextEvent(dpy, &e);
    if (e.type != KeyPress && e.type != KeyRelease) continue;
    // Index 0 is the symbol without modifiers, so a held Shift does not change which key is
    // recognised.
    const KeySym sym = XLookupKeysym(&e.xkey, 0);
    int vk = 0;
    // Only F12, A, Control and Shift are recognised. Any other key is stored as 0, so waiting for
    // one times out until it is added here.
    for (const int candidate : {qxui::kVkF1 + 11, static_cast<int>(qxui::kVkA), static_cast<int>(qxui::kVkControl),
                                static_cast<int>(qxui::kVkShift)})
      if (qxui::X11KeySymOfVk(candidate) == sym) vk = candidate;
    received_.push_back({vk, e.type == KeyPress, e.xkey.send_event != 0});
  }
}

bool X11TestClient::WaitFor(int vk, bool down, unsigned timeoutMs) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  size_t seen = received_.size();  // what came before the call counted already
  while (true) {
    // Xlib may already have read events into its own queue, where poll() on the socket cannot see
    // them, so the queue is emptied before each poll.
    Drain();
    for (; seen < received_.size(); ++seen)
      if (received_[seen].vk == vk && received_[seen].down == down) return true;
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
    if (left <= 0) return false;
    pollfd fd{ConnectionNumber(d_->display), POLLIN, 0};
    poll(&fd, 1, static_cast<int>(std::min<long long>(left, 100)));
  }
}

}  // namespace qxuitest
