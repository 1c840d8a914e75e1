// Shared by the endpoint tests: sound fixtures made with sox, captures on the
// fake back-end driven by a manual clock, and sox's measure of a capture.
#pragma once

#include <gtest/gtest.h>
#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "engine/media/endpoint/endpoints.h"

namespace qxtest {

std::vector<uint8_t> ReadBytes(const std::string& path);

// A raw PCM fixture made by sox (sox's arguments that write $OUT); empty
// when sox failed or is missing.
std::vector<uint8_t> SoxRaw(const std::string& name, const std::string& soxArgs);

// Writes 44100 Hz 16-bit stereo PCM as a WAV file.
bool WriteWav16(const std::string& path, const std::vector<uint8_t>& pcm);

// sox's stat of one channel of a WAV file.
struct SoxStat {
  double rms = 0, maximum = 0, frequency = 0;
  bool ok = false;
};
SoxStat StatOfChannel(const std::string& wav, int channel);

// What a capture on the fake delivered.
struct Captured {
  std::vector<uint8_t> bytes;
  std::vector<int32_t> blockSizes;
  bool filter = false, converter = false, mixDown = false;
  qx::endpoint::EndpointFormat device;
};

// Captures `ms` of program time of the render endpoint `name` of the fake
// (set up by the caller) as 44100 Hz 16-bit stereo blocks of blockBytes.
Captured CaptureOnManualClock(const std::string& name, uint64_t ms, int32_t blockBytes = 16384);

// Starts a program with its arguments; its process id.
pid_t Spawn(const std::vector<std::string>& args);
// Waits until the server lists a stream of a kind (sink-inputs,
// source-outputs): the program has connected.
bool Connected(const std::string& kind);

// A private PulseAudio server of the test's own (no sound card), which the
// process's endpoint layer then uses: null sinks "Speakers" (48 kHz float
// 7.1, the default) and "Out", and a remap source "Microphone" of Out's
// monitor. Needs pulseaudio, pactl, paplay, parec and sox (skipped without
// them, failed in CI).
class PrivatePulseServer : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
  // A tone played into a sink in the background while fn runs (paplay with
  // a short latency, which also keeps the null sink's monitor flowing).
  void WithTone(const std::string& sink, const std::function<void()>& fn);

  std::string dir_, socket_, server_;
  pid_t pid_ = -1;
};

}  // namespace qxtest
