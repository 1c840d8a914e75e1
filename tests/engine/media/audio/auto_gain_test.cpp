// The automatic gain and the peak level of PCM blocks.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "engine/media/audio/auto_gain.h"

namespace {

std::vector<int16_t> Block16(int16_t peak) {
  // The negative sample has half the magnitude, so the positive one sets the gain.
  return {0, peak, static_cast<int16_t>(-peak / 2), 1};
}

TEST(AutoGain, PeakLevels) {
  std::vector<int16_t> b = {3, -32768, 100};
  // The magnitude of -32768 is one more than int16_t can hold.
  EXPECT_EQ(GetPeakLevel(b.data(), 6, 16), 32768);
  std::vector<uint8_t> silent(64, 128);
  EXPECT_EQ(GetPeakLevel(silent.data(), 64, 8), 0);
  std::vector<uint8_t> loud = {128, 0, 200};
  // 8-bit levels are reported on the 16-bit scale: byte 0 lies 128 below the middle, giving 32768.
  EXPECT_EQ(GetPeakLevel(loud.data(), 3, 8), 128 * 256);
  EXPECT_EQ(GetPeakLevel(b.data(), 6, 24), 0);
}

TEST(AutoGain, RisesByAtMostTenPercentAndFallsAtOnce) {
  AutoGainState s;
  s.factor = 1.0;
  std::vector<int16_t> quiet = Block16(1000);  // room for 32.767 times
  ApplyAutoGain(&s, quiet.data(), 8, 16);
  EXPECT_DOUBLE_EQ(s.factor, 1.1);
  EXPECT_EQ(quiet[1], 1100);
  // Ten is passed on the 24th round, as 1.1^25 is about 10.8; the block alone would allow 32.767.
  // Each round needs a fresh block because the gain is applied in place.
  for (int i = 0; i < 40; ++i) {
    std::vector<int16_t> q = Block16(1000);
    ApplyAutoGain(&s, q.data(), 8, 16);
  }
  EXPECT_DOUBLE_EQ(s.factor, 10.0);  // held at 10
  std::vector<int16_t> loud = Block16(16384);
  ApplyAutoGain(&s, loud.data(), 8, 16);
  EXPECT_NEAR(s.factor, 32767.0 / 16384, 1e-12);  // falls at once to what fits
  EXPECT_EQ(loud[1], 32767);
  std::vector<uint8_t> silent(32, 128);
  const double before = s.factor;
  ApplyAutoGain(&s, silent.data(), 32, 8);
  EXPECT_EQ(s.factor, before);  // a silent block leaves the factor
}

TEST(AutoGain, FixedGainHoldsTheRange) {
  std::vector<int16_t> b = {20000, -20000, 3};
  ApplyGainFactor(b.data(), 6, 16, 2.0);
  // 40000 is limited symmetrically, to 32767 and -32767.
  EXPECT_EQ(b, (std::vector<int16_t>{32767, -32767, 6}));
  std::vector<uint8_t> e = {128, 200, 20};
  ApplyGainFactor(e.data(), 3, 8, 3.0);
  // Gain acts around 128: 200 is +72, tripled to 216 and held at +127, and 20 is -108, held at
  // -127.
  EXPECT_EQ(e, (std::vector<uint8_t>{128, 255, 1}));
}

}  // namespace
