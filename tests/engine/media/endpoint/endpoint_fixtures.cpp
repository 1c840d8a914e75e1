/*
 * Supplies the endpoint tests with sound data and with two ways to exercise the endpoint layer. On
 * the fake back-end, a capture runs on a manual clock and OnBlock gathers its blocks under a lock.
 * On PulseAudio, a fixture forks a private server in a temporary directory, points PULSE_SERVER at
 * it and resets the endpoint layer so that the process uses it. sox makes the tones and measures
 * recordings, and its printed statistics are parsed back into numbers.
 */
#include "tests/engine/media/endpoint/endpoint_fixtures.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <mutex>
#include <sstream>

#include "engine/media/audio/wave.h"
#include "engine/media/endpoint/wasapi_capture.h"
#include "platform/manual_clock.h"
#include "platform/time.h"
#include "tests/support/hang_bound.h"
#include "tests/support/test_support.h"

namespace qxtest {

// A file that cannot be opened reads as empty, the same as an empty file.
std::vector<uint8_t> ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::vector<uint8_t> SoxRaw(const std::string& name, const std::string& soxArgs) {
  if (!HaveProgram("sox")) return {};
  return ReadBytes(MakeFixture("endpoint", name, "sox " + soxArgs));
}

bool WriteWav16(const std::string& path, const std::vector<uint8_t>& pcm) {
  CWave wave;
  wave.SetFormat(2, 44100, 16);
  if (wave.OpenWrite(path.c_str()) != 0) return false;
  // Empty PCM skips the write, whose success is judged by a result above 0. Close comes first in
  // the return, so it runs even when the write failed.
  const bool written = pcm.empty() || wave.WriteData(pcm.data(), static_cast<int>(pcm.size())) > 0;
  return wave.Close() == 0 && written;
}

SoxStat StatOfChannel(const std::string& wav, int channel) {
  SoxStat s;
  std::string out;
  // sox prints its statistics on stderr, hence 2>&1. Channels count from 1 in remix.
  if (RunCommand("sox '" + wav + "' -n remix " + std::to_string(channel) + " stat 2>&1", &out) != 0) return s;
  std::istringstream lines(out);
  std::string line;
  int found = 0;
  while (std::getline(lines, line)) {
    const size_t colon = line.find(':');
    if (colon == std::string::npos) continue;
    const std::string key = line.substr(0, colon);
    const double v = std::atof(line.c_str() + colon + 1);
    if (key.rfind("RMS     amplitude", 0) == 0) s.rms = v, ++found;
    if (key.rfind("Maximum amplitude", 0) == 0) s.maximum = v, ++found;
    if (key.rfind("Rough   frequency", 0) == 0) s.frequency = v, ++found;
  }
  // Each of the three lines must have been seen once, so a partly understood report leaves ok
  // false.
  s.ok = found == 3;
  return s;
}

pid_t Spawn(const std::vector<std::string>& args) {
  const pid_t pid = fork();
  if (pid == 0) {
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execvp(argv[0], argv.data());
    // Reached only when execvp fails. _exit skips the exit handlers and stdio buffers copied from
    // the parent. The caller gets a valid pid even then, and has to reap it.
    _exit(127);
  }
  return pid;
}

bool Connected(const std::string& kind) {
  return WaitUntil([&] {
    std::string out;
    RunCommand("pactl list short " + kind, &out);
    return !out.empty();
  });
}

void PrivatePulseServer::SetUp() {
  for (const char* tool : {"pulseaudio", "pactl", "paplay", "parec", "sox"})
    if (!HaveProgram(tool)) QX_SKIP_WITHOUT_TOOL(tool);
  char pattern[] = "/tmp/qxpulse-XXXXXX";  // short: a socket path has 108 bytes
  ASSERT_NE(mkdtemp(pattern), nullptr);
  dir_ = pattern;
  socket_ = dir_ + "/native";
  {
    // The inner scope closes the script, so it is complete on disk before the server is forked.
    // Module order counts: the remap source needs out.monitor, which exists once the sink "out" is
    // loaded.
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
    // These settings change the child's environment alone; the test process keeps its own HOME.
    setenv("HOME", dir_.c_str(), 1);
    setenv("XDG_RUNTIME_DIR", (dir_ + "/run").c_str(), 1);
    setenv("XDG_CONFIG_HOME", dir_.c_str(), 1);
    const std::string log = dir_ + "/server.log";
    if (FILE* f = std::freopen(log.c_str(), "w", stderr)) (void)f;
    const std::string script = dir_ + "/server.pa";
    // Without daemonizing, pid_ stays the server itself, which TearDown can kill and reap. The
    // idle time of -1 keeps it running while no client is connected.
    execlp("pulseaudio", "pulseaudio", "-n", "--daemonize=no", "--exit-idle-time=-1", "--disable-shm=yes",
           "--use-pid-file=no", "--log-target=stderr", "-F", script.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  server_ = "unix:" + socket_;
  setenv("PULSE_SERVER", server_.c_str(), 1);
  // The socket appears once the server has loaded its modules.
  ASSERT_TRUE(WaitUntil([&] {
    struct stat st;
    // Until the socket exists, a cheap stat and a short sleep stand in for starting pactl each
    // time.
    if (stat(socket_.c_str(), &st) != 0) {
      qx::SleepMs(5);
      return false;
    }
    return RunCommand("pactl info >/dev/null 2>&1") == 0;
  })) << "the private server did not answer";
  qx::endpoint::ResetEndpoints();
  ASSERT_STREQ(qx::endpoint::Endpoints()->Name(), "pulse");
}

void PrivatePulseServer::TearDown() {
  qx::endpoint::ResetEndpoints();
  // pid_ is -1 after a skipped SetUp or when a test has killed the server itself. The guard
  // matters because kill with -1 signals every process the user may signal.
  if (pid_ > 0) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  unsetenv("PULSE_SERVER");
  if (!dir_.empty()) RunCommand("rm -rf '" + dir_ + "'");
}

void PrivatePulseServer::WithTone(const std::string& sink, const std::function<void()>& fn) {
  // A gain of -6.0206 dB halves the amplitude, so the sine peaks near 0.5. It lasts 8 seconds,
  // which bounds how long fn can hear it.
  const std::string tone = MakeFixture("endpoint", "tone_1k_48k.wav",
                                       "sox -n -r 48000 -c 2 -b 16 -t wav $OUT synth 8 sine 1000 gain -6.0206");
  const pid_t player = Spawn({"paplay", "--latency-msec=30", "-d", sink, tone});
  ASSERT_GE(player, 0);
  EXPECT_TRUE(Connected("sink-inputs"));
  fn();
  // A failed ASSERT inside fn only returns from fn, so the player is still stopped here. If it has
  // already ended, its pid stays reserved until waitpid.
  kill(player, SIGKILL);
  waitpid(player, nullptr, 0);
}

namespace {

struct Sink {
  std::mutex m;
  Captured* out;
};

void OnBlock(void* context, const uint8_t* block, int32_t bytes) {
  auto* sink = static_cast<Sink*>(context);
  std::lock_guard<std::mutex> lock(sink->m);
  sink->out->bytes.insert(sink->out->bytes.end(), block, block + bytes);
  sink->out->blockSizes.push_back(bytes);
}

}  // namespace

Captured CaptureOnManualClock(const std::string& name, uint64_t ms, int32_t blockBytes) {
  Captured c;
  Sink sink{{}, &c};
  qx::ManualClock clock;
  CWasapiCapture capture;
  capture.SetFragmentBytes(17640);  // the fake wakes the thread every 100 ms
  EXPECT_EQ(capture.Start(1, name, 2, 44100, 16, blockBytes, &sink, &OnBlock), 1);
  // The capture thread waits for its first fragment on the clock.
  EXPECT_TRUE(clock.WaitForSleepers(1, kHangMs));
  clock.Advance(ms);
  // Everything due by now arrives as whole blocks.
  const int64_t wanted = static_cast<int64_t>(ms) * 176400 / 1000 / blockBytes;
  EXPECT_TRUE(WaitUntil([&] { return capture.Blocks() >= wanted - 1; }));
  // OnBlock writes into the local c through sink, so the capture is stopped before c is completed
  // and returned.
  capture.Stop();
  c.filter = capture.HadFilter();
  c.converter = capture.HadConverter();
  c.mixDown = capture.HadMixDown();
  c.device = capture.DeviceFormat();
  return c;
}

}  // namespace qxtest
