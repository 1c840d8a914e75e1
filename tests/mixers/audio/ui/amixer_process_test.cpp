// The installed-style program as a process: "/I" and "/U" register the
// audio mixer modules found in the suite's module folder of its tree (a copy
// of it with a stand-in module), and one copy runs at a time.
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "common/mixer_settings/audio_mixer_settings.h"
#include "platform/ipc.h"
#include "tests/mixers/helper/mixer_process.h"

namespace {

class AMixerProcess : public mixertest::MixerProcess {
 protected:
  AMixerProcess() : MixerProcess("amixer_process", QX_AMIXER_EXE, "QXVAMixer") {
    // No sound server: a fake with no endpoints.
    std::ofstream(dir_.File("endpoints.txt")) << "# none\n";
    env_.push_back("QX_AUDIO_ENDPOINTS=" + dir_.File("endpoints.txt"));
  }
  static bool Publishing() {
    qx::SharedMemory m;
    return m.Open(qx::kAudioMixerMemoryName) && m.IsOwnerAlive();
  }
};

TEST_F(AMixerProcess, RegistersTheModulesItFindsAndUnregistersThemWithTheSettings) {
  // Only the 64-bit name is there.
  ASSERT_TRUE(mixertest::Copy(QX_STUB_MODULE, modules_ + "qxvamixer64.ax"));
  ASSERT_EQ(Run({"/I"}), 0);
  EXPECT_EQ(mixertest::ReadText(dir_.File("stub.log")), "register\n");
  const std::string setup = data_ + "/Dreampaintbox/QXVAudioMixer/setup.bin";
  ASSERT_TRUE(qx::SaveAudioMixerSetup(setup, qx::AudioMixerSetup{}));
  ASSERT_EQ(Run({"/U"}), 0);
  EXPECT_EQ(mixertest::ReadText(dir_.File("stub.log")), "register\nunregister\n");
  EXPECT_FALSE(mixertest::Exists(setup));
  EXPECT_FALSE(mixertest::Exists(data_ + "/Dreampaintbox/QXVAudioMixer"));
  EXPECT_FALSE(Publishing()) << "a switch runs no dialog";
}

TEST_F(AMixerProcess, ASecondStartEndsAndTheFirstRunsOn) {
  const pid_t first = Spawn({});
  ASSERT_GT(first, 0);
  ASSERT_TRUE(qxtest::WaitUntil([] { return Publishing(); }));
  EXPECT_EQ(Run({}), 0);
  int status = 0;
  EXPECT_EQ(waitpid(first, &status, WNOHANG), 0);
  EXPECT_TRUE(Publishing());
  kill(first, SIGTERM);
  EXPECT_EQ(Wait(first), 0);
  EXPECT_FALSE(Publishing());
}

}  // namespace
