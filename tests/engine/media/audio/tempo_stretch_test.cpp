// The time stretch: a tone and a two-tone chord sped up and slowed down keep
// their frequencies (to a few cents, read between the spectrum's bins) and
// their level, at the length the reads owe; and its output never falls
// further behind the length owed than the lag it states.
#include "engine/media/audio/tempo_stretch.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "tests/support/tone_measure.h"

namespace {

constexpr int kStretchRate = 44100;

// Tones (Hz and peak level a full scale of 1) on both channels of 16-bit
// stereo.
std::vector<int16_t> StereoTones(double seconds, const std::vector<std::pair<double, double>>& tones) {
  const auto frames = static_cast<size_t>(seconds * kStretchRate);
  std::vector<int16_t> s(frames * 2);
  for (size_t i = 0; i < frames; ++i) {
    double v = 0;
    for (const auto& [hz, level] : tones) v += level * std::sin(2 * M_PI * hz * static_cast<double>(i) / kStretchRate);
    s[2 * i] = s[2 * i + 1] = static_cast<int16_t>(std::lround(v * 32767));
  }
  return s;
}

// The input through a stretch in reads of `readFrames`, each owing its
// share of the input over the speed (the sum to the frame), then flushed.
std::vector<int16_t> Stretched(const std::vector<int16_t>& in, double speed, int32_t readFrames) {
  qx::audio::TempoStretch t;
  EXPECT_TRUE(t.Init(speed, 2, kStretchRate, 16));
  std::vector<uint8_t> out;
  const auto frames = static_cast<int64_t>(in.size() / 2);
  int64_t owed = 0;
  for (int64_t at = 0; at < frames; at += readFrames) {
    const int64_t n = std::min<int64_t>(readFrames, frames - at);
    const auto total = static_cast<int64_t>(std::floor(static_cast<double>(at + n) / speed));
    t.Put(reinterpret_cast<const uint8_t*>(in.data() + 2 * at), static_cast<int32_t>(n * 4),
          static_cast<int32_t>((total - owed) * 4), &out);
    owed = total;
  }
  t.Flush(&out);
  std::vector<int16_t> s(out.size() / 2);
  std::memcpy(s.data(), out.data(), s.size() * 2);
  return s;
}

TEST(TempoStretch, TonesKeepTheirPitchAndLevelAtTheLengthOwed) {
  struct Signal {
    const char* name;
    std::vector<std::pair<double, double>> tones;
  };
  const Signal signals[] = {{"660 Hz", {{660, 0.5}}}, {"chord 523.25 + 659.26 Hz", {{523.25, 0.3}, {659.26, 0.3}}}};
  for (const Signal& sig : signals) {
    const std::vector<int16_t> in = StereoTones(3.0, sig.tones);
    const std::vector<double> source = qxtest::ChannelOf(in.data(), in.size() / 2, 2, 0);
    const double sourceRms = qxtest::RmsOf(source, 0, source.size());
    for (const double speed : {0.5, 1.5, 2.0}) {
      SCOPED_TRACE(std::string(sig.name) + " at speed " + std::to_string(speed));
      const std::vector<int16_t> out = Stretched(in, speed, 4410);
      const size_t frames = out.size() / 2;
      EXPECT_EQ(frames, static_cast<size_t>(std::floor(3.0 * kStretchRate / speed)));
      std::vector<double> hz;
      for (const auto& tone : sig.tones) hz.push_back(tone.first);
      qxtest::ExpectTonesKept(out.data(), frames, 2, hz, sourceRms,
                              std::string(sig.name) + " x" + std::to_string(speed).substr(0, 3));
      const std::vector<double> left = qxtest::ChannelOf(out.data(), frames, 2, 0);
      const std::vector<double> right = qxtest::ChannelOf(out.data(), frames, 2, 1);
      EXPECT_EQ(left, right) << "both channels alike";
    }
  }
}

TEST(TempoStretch, TheOutputRunsBehindTheLengthOwedByNoMoreThanItsLag) {
  const std::vector<int16_t> in = StereoTones(4.0, {{523.25, 0.3}, {659.26, 0.3}});
  const auto frames = static_cast<int64_t>(in.size() / 2);
  for (const double speed : {0.25, 0.5, 0.75, 1.5, 2.0, 4.0, 32.0}) {
    SCOPED_TRACE("speed " + std::to_string(speed));
    qx::audio::TempoStretch t;
    ASSERT_TRUE(t.Init(speed, 2, kStretchRate, 16));
    const int64_t lag = t.LagFrames();
    std::vector<uint8_t> out;
    int64_t owed = 0, worst = 0;
    uint32_t seed = 7;
    for (int64_t at = 0; at < frames;) {
      seed = seed * 1103515245u + 12345u;
      // Reads from a frame to a quarter of a second, owing what the player
      // owes a block: its length over the speed, truncated.
      const int64_t n = std::min<int64_t>(1 + (seed >> 8) % 11025, frames - at);
      const auto share = static_cast<int64_t>(static_cast<double>(n) / speed);
      t.Put(reinterpret_cast<const uint8_t*>(in.data() + 2 * at), static_cast<int32_t>(n * 4),
            static_cast<int32_t>(share * 4), &out);
      at += n;
      owed += share;
      const int64_t behind = owed - static_cast<int64_t>(out.size() / 4);
      ASSERT_LE(behind, lag) << "after input frame " << at;
      worst = std::max(worst, behind);
    }
    EXPECT_GT(worst, 0) << "the stretch looks ahead";
    t.Flush(&out);
    EXPECT_EQ(static_cast<int64_t>(out.size() / 4), owed);
  }
}

}  // namespace
