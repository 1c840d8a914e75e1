#include "engine/media/audio/auto_gain.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

TEST(AutoGain, PeakOfBothWidths) {
  const std::vector<int16_t> s16 = {0, -5, 300, -32768, 12};
  EXPECT_EQ(GetPeakLevel(s16.data(), 10, 16), 32768);
  EXPECT_EQ(GetPeakLevel(s16.data(), 4, 16), 5);
  EXPECT_EQ(GetPeakLevel(s16.data(), 3, 16), 0);  // the half sample -5 is left out
  const std::vector<uint8_t> s8 = {128, 130, 100, 255};
  EXPECT_EQ(GetPeakLevel(s8.data(), 3, 8), 28 * 256);
  EXPECT_EQ(GetPeakLevel(s8.data(), 4, 8), 127 * 256);
  EXPECT_EQ(GetPeakLevel(s8.data(), 4, 24), 0);
  EXPECT_EQ(GetPeakLevel(nullptr, 4, 16), 0);
}

TEST(AutoGain, RisesTenPercentABlockUpToTenAndNeverPastFullScale) {
  double gain = 1.0;
  std::vector<int16_t> quiet(64, 100);
  quiet[3] = -100;
  double want = 1.0;
  for (int block = 0; block < 40; ++block) {
    std::vector<int16_t> b = quiet;
    ApplyAutoGain(&gain, b.data(), static_cast<int32_t>(b.size() * 2), 16);
    want = std::min(want * 1.1, 10.0);
    EXPECT_DOUBLE_EQ(gain, want) << block;
    EXPECT_EQ(b[0], static_cast<int16_t>(100 * want));
    EXPECT_EQ(b[3], static_cast<int16_t>(-100 * want));
  }
  EXPECT_EQ(gain, 10.0);

  // A loud block brings the gain down at once so its peak stays at 32767.
  std::vector<int16_t> loud = {20000, -20000, 5};
  ApplyAutoGain(&gain, loud.data(), 6, 16);
  EXPECT_DOUBLE_EQ(gain, 32767.0 / 20000);
  EXPECT_EQ(loud[0], 32767);
  EXPECT_EQ(loud[1], -32767);
  std::vector<int16_t> full = {-32768, 32767};
  ApplyAutoGain(&gain, full.data(), 4, 16);
  EXPECT_LE(GetPeakLevel(full.data(), 4, 16), 32767);

  // Silence keeps the gain.
  std::vector<int16_t> silence(8, 0);
  const double before = gain;
  ApplyAutoGain(&gain, silence.data(), 16, 16);
  EXPECT_EQ(gain, before);
}

TEST(AutoGain, EightBitSoundAroundTheMiddle) {
  double gain = 1.0;
  std::vector<uint8_t> b = {128, 138, 118, 0x80};
  ApplyAutoGain(&gain, b.data(), 4, 8);
  EXPECT_DOUBLE_EQ(gain, 1.1);
  EXPECT_EQ(b, (std::vector<uint8_t>{128, 139, 117, 128}));
  gain = 10.0;
  std::vector<uint8_t> loud = {0, 255, 128};
  ApplyAutoGain(&gain, loud.data(), 3, 8);  // peak 128 x 256: c < 1
  EXPECT_EQ(loud[0], 1);                    // -128 x c truncates to -127
  EXPECT_EQ(loud[1], 254);
  EXPECT_EQ(loud[2], 128);
}

}  // namespace
