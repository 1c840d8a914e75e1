// The installed-style program as a process: "/I" and "/U" register the
// camera modules found beside the executable (a copy of it, with the real
// camera module or a stand-in), and one copy runs at a time.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/media/capture/devices.h"
#include "engine/media/dshow/device_registry.h"
#include "mixers/settings/video_mixer_settings.h"
#include "platform/ipc.h"
#include "tests/platform/ipc_test_util.h"
#include "tests/support/hang_bound.h"
#include "tests/support/test_support.h"
#include "vcam/capture_source.h"

extern char** environ;

namespace qx::mixers {
namespace {

bool Exists(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

std::string ReadAll(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), {});
}

bool Copy(const std::string& from, const std::string& to) {
  std::ifstream in(from, std::ios::binary);
  std::ofstream out(to, std::ios::binary);
  out << in.rdbuf();
  out.close();
  return in.good() && out.good() && chmod(to.c_str(), 0755) == 0;
}

// The program's folder, home and names between processes, and its runs.
class VMixerProcess : public ::testing::Test {
 protected:
  VMixerProcess() : dir_("vmixer_process") {
    bin_ = dir_.File("bin/");
    data_ = dir_.File("home/.local/share");
    EXPECT_EQ(qxtest::RunCommand("mkdir -p '" + bin_ + "' '" + data_ + "' '" + dir_.File("home/.config") + "'"), 0);
    EXPECT_TRUE(Copy(QX_VMIXER_EXE, bin_ + "QXVVMixer"));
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
    std::vector<std::string> all{bin_ + "QXVVMixer"};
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
  // A running program has made its settings memory.
  static bool Publishing() {
    SharedMemory m;
    return m.Open(kVideoMixerMemoryName) && m.IsOwnerAlive();
  }
  std::string Devices() const { return data_ + "/Dreampaintbox/devices"; }

  qxtest::IpcNamespace ipc_;
  qxtest::ScratchDir dir_;
  std::string bin_, data_;
  std::vector<std::string> env_;
};

TEST_F(VMixerProcess, RegistersTheCameraAndUnregistersItWithTheSettings) {
  ASSERT_TRUE(Copy(QX_VCAM_MODULE, bin_ + "qxvvmixer64.ax"));
  ASSERT_EQ(Run({"/I"}), 0);
  const std::vector<dshow::DeviceEntry> entries = dshow::ListDevices(dshow::CLSID_VideoInputDeviceCategory, Devices());
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].name, vcam::kCameraFriendlyNameUtf8);
  EXPECT_EQ(entries[0].modulePath, bin_ + "qxvvmixer64.ax");
  {
    // The capture layer lists it among the cameras.
    const char* saved = std::getenv("XDG_DATA_HOME");
    const std::string keep = saved ? saved : "";
    setenv("XDG_DATA_HOME", data_.c_str(), 1);
    const std::vector<std::string> names = GetDeviceNames(DeviceCategory::kVideoInput);
    if (saved)
      setenv("XDG_DATA_HOME", keep.c_str(), 1);
    else
      unsetenv("XDG_DATA_HOME");
    EXPECT_NE(std::find(names.begin(), names.end(), vcam::kCameraFriendlyNameUtf8), names.end());
  }

  const std::string setup = data_ + "/Dreampaintbox/QXVVideoMixer/setup.bin";
  VideoMixerConfig c;
  c.width = 320;
  ASSERT_TRUE(SaveVideoMixerSetup(setup, c));
  ASSERT_EQ(Run({"/U"}), 0);
  EXPECT_TRUE(dshow::ListDevices(dshow::CLSID_VideoInputDeviceCategory, Devices()).empty());
  EXPECT_FALSE(Exists(setup));
  EXPECT_FALSE(Exists(data_ + "/Dreampaintbox/QXVVideoMixer"));
}

TEST_F(VMixerProcess, RegistersEachModuleItCanLoadOnce) {
  // Only the 32-bit name is there (a module this process can load), and a
  // 64-bit one that is no module at all.
  ASSERT_TRUE(Copy(QX_STUB_MODULE, bin_ + "qxvvmixer32.ax"));
  std::ofstream(bin_ + "qxvvmixer64.ax") << "not a module";
  const std::string err = dir_.File("err.txt");
  ASSERT_EQ(Run({"/I"}, err), 0);
  EXPECT_EQ(ReadAll(dir_.File("stub.log")), "register\n");
  EXPECT_NE(ReadAll(err).find("qxvvmixer64.ax"), std::string::npos);
  ASSERT_EQ(Run({"/U"}), 0);
  EXPECT_EQ(ReadAll(dir_.File("stub.log")), "register\nunregister\n");
  // Anything but exactly one switch runs the dialog, not the registration.
  ASSERT_FALSE(Publishing());
}

TEST_F(VMixerProcess, OneCopyRunsAndADeadOnesEventIsTakenOver) {
  const pid_t first = Spawn({});
  ASSERT_GT(first, 0);
  ASSERT_TRUE(qxtest::WaitUntil([] { return Publishing(); }));
  // A second start signals the first and ends; the first runs on.
  EXPECT_EQ(Run({}), 0);
  int status = 0;
  EXPECT_EQ(waitpid(first, &status, WNOHANG), 0);
  EXPECT_TRUE(Publishing());

  // Killed outright: the next start runs.
  kill(first, SIGKILL);
  waitpid(first, &status, 0);
  const pid_t next = Spawn({});
  ASSERT_GT(next, 0);
  EXPECT_TRUE(qxtest::WaitUntil([] { return Publishing(); }));
  EXPECT_EQ(waitpid(next, &status, WNOHANG), 0);
  kill(next, SIGTERM);
  EXPECT_EQ(Wait(next), 0);
}

}  // namespace
}  // namespace qx::mixers
