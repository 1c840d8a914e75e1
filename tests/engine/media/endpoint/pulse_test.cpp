// The PulseAudio back-end against a private server of its own (no sound
// card): null sinks "Speakers" (48 kHz float 7.1) and "Out", and a remap
// source "Microphone". Needs pulseaudio, paplay, parec and sox; CI has them.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <mutex>

#include "engine/media/endpoint/dummy_sound.h"
#include "engine/media/endpoint/endpoints.h"
#include "engine/media/endpoint/wasapi_capture.h"
#include "platform/time.h"
#include "tests/engine/media/endpoint/endpoint_fixtures.h"
#include "tests/support/hang_bound.h"
#include "tests/support/test_support.h"

namespace {

// Starts a program with its arguments; its process id.
pid_t Spawn(const std::vector<std::string>& args) {
  const pid_t pid = fork();
  if (pid == 0) {
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execvp(argv[0], argv.data());
    _exit(127);
  }
  return pid;
}

// Waits until the server lists a stream of a kind (sink-inputs,
// source-outputs): the program has connected.
bool Connected(const std::string& kind) {
  return qxtest::WaitUntil([&] {
    std::string out;
    qxtest::RunCommand("pactl list short " + kind, &out);
    return !out.empty();
  });
}

class PulseServer : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* tool : {"pulseaudio", "pactl", "paplay", "parec", "sox"})
      if (!qxtest::HaveProgram(tool)) QX_SKIP_WITHOUT_TOOL(tool);
    char pattern[] = "/tmp/qxpulse-XXXXXX";  // short: a socket path has 108 bytes
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
    socket_ = dir_ + "/native";
    {
      std::ofstream pa(dir_ + "/server.pa");
      pa << "load-module module-native-protocol-unix socket=" << socket_ << " auth-anonymous=1\n"
         << "load-module module-null-sink sink_name=speakers rate=48000 format=float32le channels=8 "
            "channel_map=front-left,front-right,front-center,lfe,rear-left,rear-right,side-left,side-right "
            "sink_properties=device.description=Speakers\n"
         << "load-module module-null-sink sink_name=out sink_properties=device.description=Out\n"
         << "load-module module-remap-source source_name=mic master=out.monitor "
            "source_properties=device.description=Microphone\n"
         << "set-default-sink speakers\n";
    }
    mkdir((dir_ + "/run").c_str(), 0700);
    pid_ = fork();
    ASSERT_GE(pid_, 0);
    if (pid_ == 0) {
      setenv("HOME", dir_.c_str(), 1);
      setenv("XDG_RUNTIME_DIR", (dir_ + "/run").c_str(), 1);
      setenv("XDG_CONFIG_HOME", dir_.c_str(), 1);
      const std::string log = dir_ + "/server.log";
      if (FILE* f = std::freopen(log.c_str(), "w", stderr)) (void)f;
      const std::string script = dir_ + "/server.pa";
      execlp("pulseaudio", "pulseaudio", "-n", "--daemonize=no", "--exit-idle-time=-1", "--disable-shm=yes",
             "--use-pid-file=no", "--log-target=stderr", "-F", script.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    server_ = "unix:" + socket_;
    setenv("PULSE_SERVER", server_.c_str(), 1);
    // The socket appears once the server has loaded its modules.
    ASSERT_TRUE(qxtest::WaitUntil([&] {
      struct stat st;
      if (stat(socket_.c_str(), &st) != 0) {
        qx::SleepMs(5);
        return false;
      }
      return qxtest::RunCommand("pactl info >/dev/null 2>&1") == 0;
    })) << "the private server did not answer";
    qx::endpoint::ResetEndpoints();
    ASSERT_STREQ(qx::endpoint::Endpoints()->Name(), "pulse");
  }

  void TearDown() override {
    qx::endpoint::ResetEndpoints();
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    unsetenv("PULSE_SERVER");
    if (!dir_.empty()) qxtest::RunCommand("rm -rf '" + dir_ + "'");
  }

  // A tone played into a sink in the background while fn runs (paplay with
  // a short latency, which also keeps the null sink's monitor flowing).
  void WithTone(const std::string& sink, const std::function<void()>& fn) {
    const std::string tone = qxtest::MakeFixture(
        "endpoint", "tone_1k_48k.wav", "sox -n -r 48000 -c 2 -b 16 -t wav $OUT synth 8 sine 1000 gain -6.0206");
    const pid_t player = Spawn({"paplay", "--latency-msec=30", "-d", sink, tone});
    ASSERT_GE(player, 0);
    EXPECT_TRUE(Connected("sink-inputs"));
    fn();
    kill(player, SIGKILL);
    waitpid(player, nullptr, 0);
  }

  std::string dir_, socket_, server_;
  pid_t pid_ = -1;
};

struct Blocks {
  std::mutex m;
  std::vector<uint8_t> bytes;
  std::vector<int32_t> sizes;
  std::atomic<int> count{0};
};

void Collect(void* context, const uint8_t* block, int32_t bytes) {
  auto* b = static_cast<Blocks*>(context);
  std::lock_guard<std::mutex> lock(b->m);
  b->bytes.insert(b->bytes.end(), block, block + bytes);
  b->sizes.push_back(bytes);
  ++b->count;
}

TEST_F(PulseServer, ListsSinksByDescriptionAndNoMonitorAsCaptureEndpoint) {
  CWasapiCapture endpoints;
  ASSERT_EQ(endpoints.CountEndpoints(1), 2);
  EXPECT_EQ(endpoints.GetEndpointName(1, 0), "Speakers");
  EXPECT_EQ(endpoints.GetEndpointName(1, 1), "Out");
  EXPECT_EQ(endpoints.GetEndpointName(1, 2), "");
  ASSERT_EQ(endpoints.CountEndpoints(0), 1);
  EXPECT_EQ(endpoints.GetEndpointName(0, 0), "Microphone");
  EXPECT_EQ(endpoints.IsRenderEndpoint("Out"), 1);
  EXPECT_EQ(endpoints.IsRenderEndpoint("Microphone"), 0);
  EXPECT_EQ(qx::endpoint::OutputDevices(), (std::vector<std::string>{"Speakers", "Out"}));
  EXPECT_EQ(FindWaveOutDevice("Out"), 1);

  // The test helper lists the same.
  const std::string tool = qxtest::BuildDir() + "/engine/media/endpoint/endpoint_tool";
  std::string out;
  ASSERT_EQ(qxtest::RunCommand("'" + tool + "' list capture", &out), 0);
  EXPECT_EQ(out, "Microphone\n");
}

TEST_F(PulseServer, ToneInSpeakersComesBackByNameAndByTheDefaultForm) {
  WithTone("speakers", [&] {
    for (const std::string name : {"Speakers", ""}) {
      SCOPED_TRACE(name.empty() ? "default" : name);
      Blocks b;
      CWasapiCapture capture;
      ASSERT_EQ(capture.Start(1, name, 2, 44100, 16, 16384, &b, &Collect), 1);
      ASSERT_TRUE(qxtest::WaitUntil([&] { return b.count.load() >= 5; }));
      capture.Stop();
      const qx::endpoint::EndpointFormat f = capture.DeviceFormat();
      EXPECT_EQ(f.rate, 48000);
      EXPECT_EQ(f.channels, 8);
      EXPECT_TRUE(f.isFloat);
      EXPECT_EQ(f.mask, 0x63Fu);
      std::lock_guard<std::mutex> lock(b.m);
      for (int32_t s : b.sizes) EXPECT_EQ(s, 16384);
      qxtest::ScratchDir dir("endpoint_pulse");
      ASSERT_TRUE(qxtest::WriteWav16(dir.File("loopback.wav"), b.bytes));
      const qxtest::SoxStat s = qxtest::StatOfChannel(dir.File("loopback.wav"), 1);
      ASSERT_TRUE(s.ok);
      EXPECT_NEAR(s.frequency, 1000.0, 20.0);
      EXPECT_GT(s.rms, 0.05);
      EXPECT_LT(s.maximum, 0.99);
    }
  });
}

TEST_F(PulseServer, SilentPlayerKeepsAnIdleSinksLoopbackDeliveringAndPlayIsHeard) {
  {
    CDummySound dummy;
    ASSERT_EQ(dummy.Start(FindWaveOutDevice("Out")), 1);
    Blocks b;
    CWasapiCapture capture;
    ASSERT_EQ(capture.Start(1, "Out", 2, 44100, 16, 16384, &b, &Collect), 1);
    ASSERT_TRUE(qxtest::WaitUntil([&] { return b.count.load() >= 4; }));
    capture.Stop();
    dummy.Stop();
    std::lock_guard<std::mutex> lock(b.m);
    for (uint8_t v : b.bytes) ASSERT_EQ(v, 0);
  }
  // What the helper plays to "Out" is heard on its monitor.
  const std::string tone = qxtest::MakeFixture(
      "endpoint", "tone_1k_44k_half.wav", "sox -n -r 44100 -c 2 -b 16 -t wav $OUT synth 0.5 sine 1000 gain -6.0206");
  qxtest::ScratchDir dir("endpoint_pulse_play");
  const std::string heard = dir.File("heard.wav");
  const pid_t rec = Spawn({"parec", "--latency-msec=20", "--file-format=wav", "-d", "out.monitor", heard});
  ASSERT_GE(rec, 0);
  ASSERT_TRUE(Connected("source-outputs"));
  const std::string tool = qxtest::BuildDir() + "/engine/media/endpoint/endpoint_tool";
  EXPECT_EQ(qxtest::RunCommand("'" + tool + "' play Out '" + tone + "'"), 0);
  kill(rec, SIGINT);
  waitpid(rec, nullptr, 0);
  const qxtest::SoxStat s = qxtest::StatOfChannel(heard, 1);
  ASSERT_TRUE(s.ok);
  EXPECT_GT(s.maximum, 0.4);
}

TEST_F(PulseServer, StopReturnsAfterTheServerIsKilled) {
  CDummySound dummy;
  ASSERT_EQ(dummy.Start(FindWaveOutDevice("Speakers")), 1);
  Blocks b;
  CWasapiCapture capture;
  ASSERT_EQ(capture.Start(1, "Speakers", 2, 44100, 16, 16384, &b, &Collect), 1);
  ASSERT_TRUE(qxtest::WaitUntil([&] { return b.count.load() >= 2; }));
  kill(pid_, SIGKILL);
  waitpid(pid_, nullptr, 0);
  pid_ = -1;
  capture.Stop();
  EXPECT_FALSE(capture.Running());
  dummy.Stop();
  EXPECT_FALSE(dummy.Playing());
  // Nothing more to list, and no capture starts.
  EXPECT_EQ(capture.CountEndpoints(1), 0);
  EXPECT_EQ(capture.Start(1, "Speakers", 2, 44100, 16, 16384, &b, &Collect), 0);
}

}  // namespace
