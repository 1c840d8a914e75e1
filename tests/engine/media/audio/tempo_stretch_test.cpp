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

// Movies mostly carry 48 kHz, and a sound file may be mono, 8-bit or at a
// rate where the search takes every other candidate (96 kHz) or is short
// (8 kHz): a 660 Hz tone keeps its pitch and level there too.
TEST(TempoStretch, AToneKeepsItsPitchAndLevelAtOtherRatesAndWidths) {
  const struct { int rate, channels, bits; } formats[] = {{48000, 2, 16}, {96000, 2, 16}, {22050, 1, 8}, {8000, 1, 16}};
  for (const auto& f : formats) {
    const auto frames = static_cast<size_t>(3 * f.rate);
    std::vector<int16_t> in(frames * static_cast<size_t>(f.channels));
    for (size_t i = 0; i < frames; ++i)
      for (int c = 0; c < f.channels; ++c)
        in[i * static_cast<size_t>(f.channels) + static_cast<size_t>(c)] =
            static_cast<int16_t>(std::lround(0.5 * 32767 * std::sin(2 * M_PI * 660 * static_cast<double>(i) / f.rate)));
    const std::vector<double> source = qxtest::ChannelOf(in.data(), frames, f.channels, 0);
    const double sourceRms = qxtest::RmsOf(source, 0, frames);
    // 8-bit samples are the upper byte, offset by 128.
    std::vector<uint8_t> bytes;
    for (const int16_t v : in) {
      if (f.bits == 8) {
        bytes.push_back(static_cast<uint8_t>((v >> 8) + 128));
      } else {
        bytes.push_back(static_cast<uint8_t>(v & 0xFF));
        bytes.push_back(static_cast<uint8_t>((v >> 8) & 0xFF));
      }
    }
    const int frameBytes = f.channels * f.bits / 8;
    for (const double speed : {0.5, 2.0}) {
      const std::string what = std::to_string(f.rate) + " Hz " + std::to_string(f.channels) + " ch " +
                               std::to_string(f.bits) + " bit x" + std::to_string(speed).substr(0, 3);
      SCOPED_TRACE(what);
      qx::audio::TempoStretch t;
      ASSERT_TRUE(t.Init(speed, f.channels, f.rate, f.bits));
      std::vector<uint8_t> out;
      const int64_t readFrames = f.rate / 10;
      int64_t owed = 0;
      for (int64_t at = 0; at < static_cast<int64_t>(frames); at += readFrames) {
        const int64_t n = std::min<int64_t>(readFrames, static_cast<int64_t>(frames) - at);
        const auto total = static_cast<int64_t>(std::floor(static_cast<double>(at + n) / speed));
        t.Put(bytes.data() + at * frameBytes, static_cast<int32_t>(n * frameBytes),
              static_cast<int32_t>((total - owed) * frameBytes), &out);
        owed = total;
      }
      t.Flush(&out);
      ASSERT_EQ(out.size() / static_cast<size_t>(frameBytes), static_cast<size_t>(owed));
      std::vector<int16_t> made(out.size() * 8 / static_cast<size_t>(f.bits));
      for (size_t i = 0; i < made.size(); ++i)
        made[i] = f.bits == 8 ? static_cast<int16_t>((out[i] - 128) * 256)
                              : static_cast<int16_t>(out[2 * i] | (out[2 * i + 1] << 8));
      qxtest::ExpectTonesKept(made.data(), static_cast<size_t>(owed), f.channels, {660}, sourceRms, what, f.rate);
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
