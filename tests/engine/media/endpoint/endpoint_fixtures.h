// Shared by the endpoint tests: sound fixtures made with sox, captures on the
// fake back-end driven by a manual clock, and sox's measure of a capture.
#pragma once

#include <cstdint>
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

}  // namespace qxtest
