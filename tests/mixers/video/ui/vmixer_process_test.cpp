// The installed-style program as a process: "/I" and "/U" register the
// camera modules found in the suite's module folder of its tree (a copy of
// it, with the real camera module or a stand-in), and one copy runs at a
// time.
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

#include "common/mixer_settings/module_registration.h"
#include "common/mixer_settings/video_mixer_settings.h"
#include "engine/media/capture/devices.h"
#include "engine/media/dshow/device_registry.h"
#include "platform/ipc.h"
#include "tests/mixers/helper/mixer_process.h"
#include "tests/platform/ipc_test_util.h"
#include "tests/support/hang_bound.h"
#include "tests/support/test_support.h"

extern char** environ;

namespace qx::mixers {
namespace {

using mixertest::Copy;
using mixertest::Exists;

std::string ReadAll(const std::string& path) {
  return mixertest::ReadText(path);
}

// The program's folder, home and names between processes, and its runs.
class VMixerProcess : public mixertest::MixerProcess {
 protected:
  VMixerProcess() : MixerProcess("vmixer_process", QX_VMIXER_EXE, "QXVVMixer") {}

  // A running program has made its settings memory.
  static bool Publishing() {
    SharedMemory m;
    return m.Open(kVideoMixerMemoryName) && m.IsOwnerAlive();
  }
  std::string Devices() const { return data_ + "/Dreampaintbox/devices"; }
};

TEST_F(VMixerProcess, RegistersTheCameraAndUnregistersItWithTheSettings) {
  ASSERT_TRUE(Copy(QX_VCAM_MODULE, modules_ + "qxvvmixer64.ax"));
  // A module beside the program is not the installed one.
  ASSERT_TRUE(Copy(QX_STUB_MODULE, bin_ + "qxvvmixer32.ax"));
  ASSERT_EQ(Run({"/I"}), 0);
  EXPECT_FALSE(Exists(dir_.File("stub.log")));
  const std::vector<dshow::DeviceEntry> entries = dshow::ListDevices(dshow::CLSID_VideoInputDeviceCategory, Devices());
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].name, kMixerCameraName);
  EXPECT_EQ(entries[0].modulePath, modules_ + "qxvvmixer64.ax");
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
    EXPECT_NE(std::find(names.begin(), names.end(), kMixerCameraName), names.end());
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
  ASSERT_TRUE(Copy(QX_STUB_MODULE, modules_ + "qxvvmixer32.ax"));
  std::ofstream(modules_ + "qxvvmixer64.ax") << "not a module";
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
  // The kernel may let go of a killed process's lock on its memory a moment
  // after the process is reaped: until then the dead copy still reads as
  // publishing, and the next one would be told to end before it has begun.
  ASSERT_TRUE(qxtest::WaitUntil([] { return !Publishing(); }));
  const pid_t next = Spawn({});
  ASSERT_GT(next, 0);
  EXPECT_TRUE(qxtest::WaitUntil([] { return Publishing(); }));
  EXPECT_EQ(waitpid(next, &status, WNOHANG), 0);
  kill(next, SIGTERM);
  EXPECT_EQ(Wait(next), 0);
}

}  // namespace
}  // namespace qx::mixers
