// A stream helper process (streammem_helper) driven one line at a time, for
// the tests that put a stream server or client in a process of its own.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "common/streammem/stream_memory.h"
#include "platform/time.h"
#include "tests/support/child_process.h"

extern char** environ;

namespace qxtest {

inline constexpr int kHelperGuardMs = 20000;

// One helper process, asked one line at a time.
class StreamHelper {
 public:
  StreamHelper(const char* program, const std::string& prefix, const qx::StreamMemoryTimeouts& t) {
    int in[2], out[2];
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, in[0], 0);
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    const std::string args[] = {program,
                                prefix,
                                std::to_string(t.ackMs),
                                std::to_string(t.serverMutexMs),
                                std::to_string(t.clientMutexMs),
                                std::to_string(t.clientSliceMs)};
    char* argv[7];
    for (int i = 0; i < 6; ++i) argv[i] = const_cast<char*>(args[i].c_str());
    argv[6] = nullptr;
    if (posix_spawn(&pid_, program, &fa, nullptr, argv, environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&fa);
    close(in[0]);
    close(out[1]);
    in_ = in[1];
    out_ = out[0];
  }
  ~StreamHelper() {
    Kill();
    if (in_ >= 0) close(in_);
    if (out_ >= 0) close(out_);
  }

  void Send(const std::string& command) {
    const std::string line = command + "\n";
    if (write(in_, line.data(), line.size()) != static_cast<ssize_t>(line.size())) reply_ = "(dead)";
  }
  // The next answer line; "(timeout)" after the guard.
  std::string Read() {
    std::string line;
    switch (ReadLineFrom(out_, &buffer_, kHelperGuardMs, &line)) {
      case LineRead::kLine: return line;
      case LineRead::kTimedOut: return "(timeout)";
      default: return "(ended)";
    }
  }
  std::string Ask(const std::string& command) {
    Send(command);
    return Read();
  }
  void Kill() {
    if (pid_ <= 0) return;
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }
  // Lets the helper end on its own (closing what it holds).
  void Exit() {
    Send("exit");
    for (int guard = 0; pid_ > 0 && guard < kHelperGuardMs / 5; ++guard) {
      if (waitpid(pid_, nullptr, WNOHANG) == pid_)
        pid_ = -1;
      else
        qx::SleepMs(5);
    }
    Kill();
  }

 private:
  pid_t pid_ = -1;
  int in_ = -1;
  int out_ = -1;
  std::string buffer_;
  std::string reply_;
};

}  // namespace qxtest
