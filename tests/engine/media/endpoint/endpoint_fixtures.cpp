#include "tests/engine/media/endpoint/endpoint_fixtures.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <mutex>
#include <sstream>

#include "engine/media/audio/wave.h"
#include "engine/media/endpoint/wasapi_capture.h"
#include "platform/manual_clock.h"
#include "tests/support/hang_bound.h"
#include "tests/support/test_support.h"

namespace qxtest {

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
  const bool written = pcm.empty() || wave.WriteData(pcm.data(), static_cast<int>(pcm.size())) > 0;
  return wave.Close() == 0 && written;
}

SoxStat StatOfChannel(const std::string& wav, int channel) {
  SoxStat s;
  std::string out;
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
  s.ok = found == 3;
  return s;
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
  capture.Stop();
  c.filter = capture.HadFilter();
  c.converter = capture.HadConverter();
  c.mixDown = capture.HadMixDown();
  c.device = capture.DeviceFormat();
  return c;
}

}  // namespace qxtest
