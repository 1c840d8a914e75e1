/*
 * Forks and execs a program with its standard output on a pipe, reads that pipe by line and
 * collects the wait status. Running() polls with waitpid and sets reaped_; Signal(), Wait() and
 * the destructor ask it first, so a pid already reaped is not signalled. A failed pipe or fork
 * leaves pid_ negative and out_ at -1, which the methods test for.
 */
#include "tests/support/child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "tests/support/hang_bound.h"

namespace qxtest {

LineRead ReadLineFrom(int fd, std::string* buffer, int timeoutMs, std::string* line) {
  for (;;) {
    const size_t nl = buffer->find('\n');
    if (nl != std::string::npos) {
      *line = buffer->substr(0, nl);
      buffer->erase(0, nl + 1);
      return LineRead::kLine;
    }
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, timeoutMs) != 1) return LineRead::kTimedOut;
    char chunk[256];
    const ssize_t n = read(fd, chunk, sizeof chunk);
    if (n <= 0) return LineRead::kEnded;
    buffer->append(chunk, static_cast<size_t>(n));
  }
}

ChildProcess::ChildProcess(const std::vector<std::string>& args) {
  if (args.empty()) return;
  // Built before the fork, since allocating in the forked child of a threaded process can
  // deadlock.
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  int out[2];
  if (pipe2(out, O_CLOEXEC) != 0) return;
  pid_ = fork();
  if (pid_ == 0) {
    // Only calls a forked child of a threaded process may make.
    struct sigaction dfl = {};
    dfl.sa_handler = SIG_DFL;
    // Ignored signals and the blocked mask survive execv, so both are reset before it.
    for (int s = 1; s < NSIG; ++s) sigaction(s, &dfl, nullptr);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    const struct rlimit noCore = {0, 0};
    setrlimit(RLIMIT_CORE, &noCore);
    dup2(out[1], 1);
    execv(argv[0], argv.data());
    // Reached only when execv failed; _exit skips the exit handlers and stdio buffers copied from
    // the parent.
    _exit(127);
  }
  // With this copy of the write end open, the reader would not see the end of the stream after the
  // child exits.
  close(out[1]);
  if (pid_ < 0) {
    close(out[0]);
    return;
  }
  out_ = out[0];
}

ChildProcess::~ChildProcess() {
  if (Running()) {
    kill(pid_, SIGKILL);
    Wait();
  }
  if (out_ >= 0) close(out_);
}

bool ChildProcess::Running() {
  if (pid_ < 0 || reaped_) return false;
  if (waitpid(pid_, &status_, WNOHANG) == pid_) reaped_ = true;
  return !reaped_;
}

std::string ChildProcess::ReadLine() {
  std::string line;
  return out_ >= 0 && ReadLineFrom(out_, &buffer_, static_cast<int>(kHangMs), &line) == LineRead::kLine ? line
                                                                                                        : std::string();
}

bool ChildProcess::Signal(int signal) {
  return Running() && kill(pid_, signal) == 0;
}

int ChildProcess::Wait() {
  if (pid_ < 0) return -1;
  if (!WaitUntil([&] { return !Running(); })) {
    kill(pid_, SIGKILL);
    if (!reaped_ && waitpid(pid_, &status_, 0) == pid_) reaped_ = true;
  }
  return status_;
}

}  // namespace qxtest
