// What the sound recording tests share: the tone inputs and the sizes a WAV
// header gives.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>

#include "engine/media/endpoint/endpoints.h"

namespace qx::player {

// A render endpoint of the fake playing a looped tone: 48 kHz 16-bit stereo,
// whole periods of `hz` at about a quarter of full scale.
qx::endpoint::FakeEndpoint ToneEndpoint(const std::string& name, int hz);

// The synthetic tone: 1 kHz at 44100 Hz in 10 ms blocks, so that a second
// on the clock delivers exactly 100 of them.
inline constexpr const char* kToneGraph = "sine=f=1000:r=44100:samples_per_frame=441";

// The sizes a WAV header gives against the file's own.
struct WavSizes {
  int64_t fileBytes = 0, riffBytes = -1, dataBytes = -1;
};
WavSizes ReadWavSizes(const std::string& path);

// The inputs of the recording tests: the synthetic tone "Tone" (kToneGraph)
// and the fake's render endpoints "Speakers" (1 kHz, the default) and
// "Headphones" (500 Hz).
class AudioCapture : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
  std::shared_ptr<qx::endpoint::FakeEndpoints> fake_;
};

}  // namespace qx::player
