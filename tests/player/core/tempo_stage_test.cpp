// The audio output thread's tempo stage by numbers (ProcessBlock, no
// thread): the speed changes between blocks keep every block's length at
// the speed and the tone's pitch; back at speed 1 what the stretch still
// held comes first.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "player/core/audio_output.h"
#include "tests/support/tone_measure.h"

namespace qx::player {
namespace {

TEST(AudioOutputTempo, SpeedChangesKeepTheBlockLengthsAndThePitch) {
  PlayerLiveSettings settings;
  AudioOutputThread out(&settings, [](const std::string&) { return std::make_unique<FakeAudioSink>(); });
  out.audioFormat = AudioRingFormat{16, 2, 44100};
  // Blocks of 0.1 s, or what the thread takes at most at the speed.
  const auto blockFrames = [&](double c) { return std::min(4410, out.MaxReadBytes(c) / 4); };
  struct Step {
    double speed;
    int blocks;
  } steps[] = {{2, 10}, {1.5, 10}, {0.5, 10}, {1, 10}, {0.25, 10}};
  int32_t at = 0;
  for (const Step& step : steps) {
    SCOPED_TRACE("speed " + std::to_string(step.speed));
    std::vector<int16_t> made;
    const int32_t frames = blockFrames(step.speed);
    for (int b = 0; b < step.blocks; ++b, at += frames) {
      std::vector<int16_t> in(static_cast<size_t>(frames) * 2);
      for (int32_t i = 0; i < frames; ++i)
        in[2 * i] = in[2 * i + 1] =
            static_cast<int16_t>(std::lround(8000 * std::sin(2 * M_PI * 660 * (at + i) / 44100)));
      int32_t n = 0;
      const uint8_t* p = out.ProcessBlock(reinterpret_cast<const uint8_t*>(in.data()), frames * 4, step.speed, &n);
      if (step.speed == 1 && b == 0)
        EXPECT_GT(n, frames * 4) << "the rest the stretch held, then the block";
      else
        EXPECT_EQ(n, static_cast<int32_t>(frames * 4 / step.speed) & ~3) << "block " << b;
      const size_t old = made.size();
      made.resize(old + static_cast<size_t>(n) / 2);
      std::memcpy(made.data() + old, p, static_cast<size_t>(n));
    }
    // The later half of the step: the tone at its pitch and level.
    const size_t total = made.size() / 2;
    const std::vector<double> left = qxtest::ChannelOf(made.data(), total, 2, 0);
    const size_t count = total / 2, from = total - count;
    const double peak = qxtest::StrongestHz(left, 44100, 640, 680, from, count);
    EXPECT_NEAR(qxtest::CentsOff(peak, 660), 0, 5) << peak << " Hz";
    EXPECT_NEAR(20 * std::log10(qxtest::RmsOf(left, from, count) / (8000 / std::sqrt(2.0))), 0, 0.2);
  }
}

}  // namespace
}  // namespace qx::player
