// A real X server for the tests of the desktop key watch: Xvfb started on a
// display of its own, and a client of the test on it with a small window
// that has the keyboard focus, keys typed through XTest and the key events
// the window received.
#pragma once

#include <memory>
#include <string>
#include <vector>

namespace qxuitest {

// Xvfb on a free display ("-displayfd"); display() is empty when it could
// not be started. Killed and waited for at the end.
class XvfbServer {
 public:
  XvfbServer();
  ~XvfbServer();
  XvfbServer(const XvfbServer&) = delete;
  XvfbServer& operator=(const XvfbServer&) = delete;
  const std::string& display() const { return display_; }

 private:
  int pid_ = -1;
  std::string display_;
};

class X11TestClient {
 public:
  explicit X11TestClient(const std::string& display);
  ~X11TestClient();
  X11TestClient(const X11TestClient&) = delete;
  X11TestClient& operator=(const X11TestClient&) = delete;

  // Connected, with the window mapped and focused.
  bool Ready() const;
  // A key pressed or released through XTest (as the keyboard would).
  void Key(int vk, bool down);

  struct Received {
    int vk;  // the virtual key of the key symbol (0 for another key)
    bool down;
    bool synthetic;  // sent by a client, not by the server's keyboard
  };
  // Waits (real time, from below only: timeoutMs bounds a hang) until the
  // window gets a press or release of vk that it had not received before
  // the call; false on time-out.
  bool WaitFor(int vk, bool down, unsigned timeoutMs);
  // Everything the window received so far.
  const std::vector<Received>& received() const { return received_; }

 private:
  void Drain();
  struct Impl;
  std::unique_ptr<Impl> d_;
  std::vector<Received> received_;
};

}  // namespace qxuitest
