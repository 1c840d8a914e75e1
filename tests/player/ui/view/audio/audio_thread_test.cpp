// The player's audio output thread: the chain of a block by numbers, and
// the thread between the audio ring and the fake device.
#include "player/ui/view/audio/audio_output.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace qx::player {
namespace {

struct Chain {
  PlayerLiveSettings settings;
  AudioOutputThread out{&settings, [](const std::string&) { return std::make_unique<FakeAudioSink>(); }};
};

std::vector<uint8_t> Tone(int32_t frames, int32_t channels) {
  std::vector<uint8_t> pcm(static_cast<size_t>(frames * channels * 2));
  for (int32_t i = 0; i < frames * channels; ++i) {
    const auto s = static_cast<int16_t>((i * 37) % 2000 - 1000);
    std::memcpy(pcm.data() + i * 2, &s, 2);
  }
  return pcm;
}

TEST(AudioOutputThread, OutputLengthsAtEverySpeed) {
  const struct {
    double speed;
    int32_t want;  // from 4096 bytes of 16-bit stereo
  } cases[] = {{0.25, 16384}, {0.5, 8192}, {0.75, 5460}, {1.0, 4096}, {1.25, 3276}, {2, 2048}, {4, 1024}, {32, 128}};
  for (const auto& c : cases) {
    Chain chain;
    const std::vector<uint8_t> in = Tone(1024, 2);
    int32_t n = 0;
    chain.out.ProcessBlock(in.data(), 4096, c.speed, &n);
    EXPECT_EQ(n, c.want) << c.speed;
  }
}

}  // namespace
}  // namespace qx::player
