/*
 * Sets up the sound the recording tests capture and reads back the sizes a WAV header claims.
 * SetUp registers a synthetic tone input and two fake render endpoints, which a test then opens by
 * name; TearDown removes both, so that they do not leak into later tests. The header reader needs
 * none of this and works on any path.
 */
#include "tests/player/sources/capture_support.h"

#include <cmath>
#include <vector>

#include "engine/media/capture/devices.h"
#include "tests/engine/media/endpoint/endpoint_fixtures.h"
#include "tests/support/test_support.h"

namespace qx::player {

qx::endpoint::FakeEndpoint ToneEndpoint(const std::string& name, int hz) {
  qx::endpoint::FakeEndpoint e;
  e.flow = qx::endpoint::FakeFlow::kRender;
  e.name = name;
  e.format.rate = 48000;
  const int frames = 4800;  // 0.1 s: whole periods of 500 Hz and 1 kHz
  for (int i = 0; i < frames; ++i) {
    const auto v = static_cast<int16_t>(std::lround(8000 * std::sin(2 * M_PI * hz * i / 48000.0)));
    const auto lo = static_cast<uint8_t>(v), hi = static_cast<uint8_t>(v >> 8);
    e.pcm.insert(e.pcm.end(), {lo, hi, lo, hi});
  }
  return e;
}

WavSizes ReadWavSizes(const std::string& path) {
  WavSizes w;
  const std::vector<uint8_t> b = qxtest::ReadBytes(path);
  w.fileBytes = static_cast<int64_t>(b.size());
  // A file too short for a header keeps both header sizes at -1, which matches no real size.
  if (b.size() < 44) return w;
  auto u32 = [&](size_t at) {
    return int64_t(b[at]) | int64_t(b[at + 1]) << 8 | int64_t(b[at + 2]) << 16 | int64_t(b[at + 3]) << 24;
  };
  w.riffBytes = u32(4);
  w.dataBytes = u32(40);
  return w;
}

void AudioCapture::SetUp() {
  for (const char* tool : {"sox", "soxi", "ffprobe", "ffmpeg"}) {
    if (!qxtest::HaveProgram(tool)) QX_SKIP_WITHOUT_TOOL(tool);
  }
  AddSyntheticDevice(DeviceCategory::kAudioInput, "Tone", "lavfi", kToneGraph);
  fake_ = qx::endpoint::UseFakeEndpoints({ToneEndpoint("Speakers", 1000), ToneEndpoint("Headphones", 500)});
}

void AudioCapture::TearDown() {
  ClearSyntheticDevices();
  qx::endpoint::ResetEndpoints();
}

}  // namespace qx::player
