// A program started in a process of its own for a test that ends it by a
// signal: every signal at its default action and unblocked (whatever the
// test runner's), no core files, standard output read line by line through
// a pipe, standard error left to the test's log.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace qxtest {

// The next line a descriptor gives, without its end; what comes after it
// stays in *buffer for the next call. kEnded at the end of the stream (or a
// failed read), kTimedOut when nothing came for timeoutMs.
enum class LineRead { kLine, kEnded, kTimedOut };
LineRead ReadLineFrom(int fd, std::string* buffer, int timeoutMs, std::string* line);

class ChildProcess {
 public:
  // args[0] is the program's path. Pid() is -1 when it could not be started.
  explicit ChildProcess(const std::vector<std::string>& args);
  // One still running is killed and reaped.
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  pid_t Pid() const { return pid_; }
  // True until its end has been seen (without waiting for it).
  bool Running();
  // The next line of its standard output, without the line end; empty at
  // its end, or when kHangMs passed without one.
  std::string ReadLine();
  bool Signal(int signal);
  // Waits for its end (at most kHangMs, then kills it); the wait status.
  int Wait();

 private:
  pid_t pid_ = -1;
  int out_ = -1;
  bool reaped_ = false;
  int status_ = 0;
  std::string buffer_;
};

}  // namespace qxtest
