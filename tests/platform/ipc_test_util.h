// A namespace of named objects for one test: every object the test (and the
// helper processes it hands the prefix to) creates lands under a prefix of
// its own in /dev/shm, so tests in parallel and a live stream of the user
// never meet; the destructor removes whatever is left, also after a failure.
#pragma once

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "platform/ipc.h"

namespace qxtest {

class IpcNamespace {
 public:
  IpcNamespace() {
    SweepDeadRuns();
    std::random_device rd;
    prefix_ = "qxt" + std::to_string(getpid()) + "-" + std::to_string(rd() % 100000) + "-";
    qx::SetIpcNamePrefix(prefix_);
  }
  ~IpcNamespace() {
    std::error_code ec;
    for (const std::string& name : Leftovers()) std::filesystem::remove("/dev/shm/" + prefix_ + name, ec);
    qx::SetIpcNamePrefix("");
  }
  IpcNamespace(const IpcNamespace&) = delete;
  IpcNamespace& operator=(const IpcNamespace&) = delete;

  const std::string& prefix() const { return prefix_; }

  // The objects of this namespace that exist now (file names after the
  // prefix, escaped).
  std::vector<std::string> Leftovers() const {
    std::vector<std::string> out;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator("/dev/shm", ec)) {
      const std::string n = e.path().filename().string();
      if (n.compare(0, prefix_.size(), prefix_) == 0) out.push_back(n.substr(prefix_.size()));
    }
    return out;
  }

 private:
  // Removes what runs that were killed before their clean-up left behind
  // (namespaces "qxt<pid>-" whose process is gone).
  static void SweepDeadRuns() {
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator("/dev/shm", ec)) {
      const std::string n = e.path().filename().string();
      if (n.compare(0, 3, "qxt") != 0) continue;
      const long pid = std::strtol(n.c_str() + 3, nullptr, 10);
      if (pid > 0 && kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH) std::filesystem::remove(e.path(), ec);
    }
  }

  std::string prefix_;
};

}  // namespace qxtest
