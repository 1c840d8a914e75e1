// The executable Dreampaintbox run as users run it: two copies at once under
// one HOME, each with its own temporary folder, ended by SIGTERM.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/hang_bound.h"
#include "tests/support/test_support.h"

// Starts two copies of the executable under one HOME and checks that each keeps its own temporary
// folder, that SIGTERM removes only the folder of the copy it ends, and that the settings files
// left behind have fixed sizes. Each copy is held by an object that spawns it with a controlled
// environment and owns its pid until the process is reaped. The test sees the copies only through
// files and exit codes, so it polls for both folders before it ends either copy.
extern char** environ;

namespace {

bool Exists(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

// A missing file gives -1, which can't be mistaken for an empty one.
off_t SizeOf(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 ? st.st_size : -1;
}

// Time is counted in sleeps, so what done() itself takes comes on top. With ms = 50 it looks at 0,
// 20 and 40, then once more after the last sleep.
bool WaitFor(const std::function<bool()>& done, int ms) {
  for (int waited = 0; waited < ms; waited += 20) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return done();
}

class Program {
 public:
  explicit Program(const std::string& home) {
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
      const std::string v = *e;
      // Inherited values are dropped so that the ones added below don't appear twice.
      if (v.rfind("HOME=", 0) == 0 || v.rfind("XDG_", 0) == 0 || v.rfind("QT_QPA_PLATFORM=", 0) == 0) continue;
      env.push_back(v);
    }
    env.push_back("HOME=" + home);
    env.push_back("XDG_CONFIG_HOME=" + home + "/.config");
    env.push_back("XDG_RUNTIME_DIR=" + home + "/runtime");
    env.push_back("QT_QPA_PLATFORM=offscreen");
    std::vector<char*> envp;
    // The pointers refer into env's strings, so env must not grow after this.
    for (std::string& v : env) envp.push_back(v.data());
    envp.push_back(nullptr);
    char* argv[] = {const_cast<char*>(DREAMPAINTBOX_PROGRAM), nullptr};
    // A pid of -1 makes the destructor do nothing; kill(-1) would signal every process it may.
    if (posix_spawn(&pid_, DREAMPAINTBOX_PROGRAM, nullptr, nullptr, argv, envp.data()) != 0) pid_ = -1;
  }
  ~Program() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }
  pid_t Pid() const { return pid_; }
  // SIGTERM, then the exit code (-1 when it did not end by itself in time).
  int Terminate() {
    kill(pid_, SIGTERM);
    int status = 0;
    const bool ended = WaitFor([&] { return waitpid(pid_, &status, WNOHANG) == pid_; }, qxtest::kHangMs);
    if (!ended) return -1;
    // Already reaped: the destructor must not signal a number the system may have given to another
    // process.
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

 private:
  pid_t pid_ = -1;
};

TEST(DreampaintboxProgram, TwoCopiesKeepTheirOwnTemporaryFolders) {
  qxtest::ScratchDir home("dreampaintbox_home");
  ASSERT_EQ(mkdir((home.path() + "/runtime").c_str(), 0700), 0);
  const std::string settings = home.path() + "/Documents/Dreampaintbox/";
  Program a(home.path());
  ASSERT_GT(a.Pid(), 0);
  Program b(home.path());
  ASSERT_GT(b.Pid(), 0);
  auto tempOf = [&](pid_t pid) {
    char name[32];
    // The folder name carries the pid in hexadecimal: 4660 gives "Tmp1234/".
    std::snprintf(name, sizeof name, "Tmp%x/", static_cast<unsigned>(pid));
    return settings + name;
  };
  const std::string tempA = tempOf(a.Pid()), tempB = tempOf(b.Pid());
  ASSERT_TRUE(WaitFor([&] { return Exists(tempA) && Exists(tempB); }, qxtest::kHangMs));
  std::ofstream(tempA + "Tmp0.png") << "a";
  std::ofstream(tempB + "Tmp0.png") << "b";

  EXPECT_EQ(a.Terminate(), 0);
  EXPECT_FALSE(Exists(tempA));
  EXPECT_TRUE(Exists(tempB + "Tmp0.png"));
  EXPECT_EQ(SizeOf(settings + "QXConfig.bin"), 11880);
  EXPECT_EQ(SizeOf(settings + "QXConfig1.bin"), 1848);
  EXPECT_EQ(SizeOf(settings + "QXSShow.bin"), 8 + 552 + 8 + 260 + 324);

  EXPECT_EQ(b.Terminate(), 0);
  EXPECT_FALSE(Exists(tempB));
}

}  // namespace
