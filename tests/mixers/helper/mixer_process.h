// A mixer settings program run as a process from a copy in an installed
// tree of its own (<dir>/bin/<program>, the modules in <dir>/lib/qxsuite/),
// under its own home and names between processes: the "/I" and "/U" tests
// and the single-instance tests of both settings programs.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/platform/ipc_test_util.h"
#include "tests/support/hang_bound.h"
#include "tests/support/test_support.h"

namespace mixertest {

inline bool Exists(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

inline std::string ReadText(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), {});
}

inline bool Copy(const std::string& from, const std::string& to) {
  std::ifstream in(from, std::ios::binary);
  std::ofstream out(to, std::ios::binary);
  out << in.rdbuf();
  out.close();
  return in.good() && out.good() && chmod(to.c_str(), 0755) == 0;
}

class MixerProcess : public ::testing::Test {
 protected:
  // exe: the built program, copied as bin/<name>.
  MixerProcess(const std::string& tag, const std::string& exe, const std::string& name) : dir_(tag), name_(name) {
    bin_ = dir_.File("bin/");
    modules_ = dir_.File("lib/qxsuite/");
    data_ = dir_.File("home/.local/share");
    EXPECT_EQ(qxtest::RunCommand("mkdir -p '" + bin_ + "' '" + modules_ + "' '" + data_ + "' '" +
                                 dir_.File("home/.config") + "'"),
              0);
    EXPECT_TRUE(Copy(exe, bin_ + name));
    env_ = {"HOME=" + dir_.File("home"),
            "XDG_DATA_HOME=" + data_,
            "XDG_CONFIG_HOME=" + dir_.File("home/.config"),
            "XDG_RUNTIME_DIR=" + dir_.path(),
            "QT_QPA_PLATFORM=offscreen",
            "QX_IPC_NAME_PREFIX=" + ipc_.prefix(),
            "QX_STUB_LOG=" + dir_.File("stub.log"),
            "PATH=/usr/bin:/bin"};
  }

  pid_t Spawn(const std::vector<std::string>& args, const std::string& errFile = "/dev/null") {
    std::vector<std::string> all{bin_ + name_};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv, envp;
    for (std::string& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    for (std::string& e : env_) envp.push_back(e.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 2, errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    pid_t pid = -1;
    if (posix_spawn(&pid, argv[0], &fa, nullptr, argv.data(), envp.data()) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&fa);
    return pid;
  }
  // The exit code, or -1 when it did not end within the hang bound (it is
  // then killed).
  static int Wait(pid_t pid) {
    int status = 0;
    pid_t r = 0;
    qxtest::WaitUntil([&] { return (r = waitpid(pid, &status, WNOHANG)) != 0; });
    if (r != pid) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      return -1;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  int Run(const std::vector<std::string>& args, const std::string& errFile = "/dev/null") {
    const pid_t pid = Spawn(args, errFile);
    return pid > 0 ? Wait(pid) : -1;
  }

  qxtest::IpcNamespace ipc_;
  qxtest::ScratchDir dir_;
  std::string name_, bin_, modules_, data_;
  std::vector<std::string> env_;
};

}  // namespace mixertest
