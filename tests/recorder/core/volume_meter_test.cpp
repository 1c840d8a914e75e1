// The volume window's arithmetic: factor items, slider and stored level,
// the gain text, the meter's levels and automatic gain display on
// synthetic blocks, and the bar geometry.
#include "recorder/core/volume_meter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace qx::recorder {
namespace {

TEST(VolumeMeterTables, FactorsSliderAndText) {
  const double factors[] = {1, 2, 4, 8, 16};
  for (int i = 0; i < kFactorItemCount; ++i) {
    EXPECT_EQ(FactorOfItem(i), factors[i]);
    EXPECT_EQ(ItemOfFactor(factors[i]), i);
  }
  EXPECT_STREQ(FactorItemText(2), "4倍");
  EXPECT_EQ(FactorOfItem(-1), 1);
  EXPECT_EQ(FactorOfItem(5), 1);
  // Any other factor shows as "16倍".
  EXPECT_EQ(ItemOfFactor(3), 4);
  EXPECT_EQ(ItemOfFactor(10), 4);

  // "4倍" with the slider halfway: 200 %.
  EXPECT_EQ(GainPercentText(4 * VolumeOfSlider(500)), "200%");
  EXPECT_EQ(GainPercentText(1), "100%");
  EXPECT_EQ(GainPercentText(kMaxAutoGain), "1000%");
  EXPECT_EQ(GainPercentText(32767.0 / 3277), "999%");
  EXPECT_EQ(VolumeOfSlider(0), 1.0);
  EXPECT_EQ(VolumeOfSlider(1000), 0.0);
  EXPECT_EQ(SliderOfAutoGain(kMaxAutoGain), 0);
  EXPECT_EQ(SliderOfAutoGain(5), 500);
  EXPECT_EQ(SliderOfAutoGain(1), 900);

  // Every slider position comes back from its volume, its stored level and
  // its percentage, also where the thousandths are not exact in binary.
  for (int pos = 0; pos <= kVolumeSliderMax; ++pos) {
    const double v = VolumeOfSlider(pos);
    ASSERT_EQ(SliderOfVolume(v), pos);
    ASSERT_EQ(StoredLevelOfVolume(v), 1000 - pos + 1);
    ASSERT_EQ(SliderOfVolume(VolumeOfStoredLevel(StoredLevelOfVolume(v))), pos);
    if ((1000 - pos) % 10 == 0) {
      ASSERT_EQ(GainPercentText(v), std::to_string((1000 - pos) / 10) + "%") << pos;
    }
  }
  // Config.bin: 0 is full volume, values outside 1..1001 are held to it.
  EXPECT_EQ(VolumeOfStoredLevel(0), 1.0);
  EXPECT_EQ(VolumeOfStoredLevel(501), 0.5);
  EXPECT_EQ(VolumeOfStoredLevel(5000), 1.0);
  EXPECT_EQ(VolumeOfStoredLevel(-7), 0.0);
}

// Interleaved stereo blocks of 8820 frames with the given peaks.
std::vector<int16_t> MeterBlock(int16_t left, int16_t right) {
  std::vector<int16_t> b(2 * 8820, 0);
  for (size_t i = 0; i < b.size(); i += 2) {
    b[i] = static_cast<int16_t>(i % 4 == 0 ? left : -left);
    b[i + 1] = static_cast<int16_t>(i % 8 == 0 ? right : 0);
  }
  return b;
}

TEST(VolumeMeterLevels, FollowPeakFactorAndVolume) {
  VolumeMeter m;
  m.factor = 4;
  m.volume = 0.5;
  auto b = MeterBlock(3277, 1000);
  m.OnBlock(b.data(), 8820);
  EXPECT_NEAR(m.left, 3277 * 2.0 / 32767, 1e-12);
  EXPECT_NEAR(m.right, 1000 * 2.0 / 32767, 1e-12);
  // The most negative sample counts as 32768.
  b = MeterBlock(-32768, 0);
  m.factor = 1;
  m.volume = 1;
  m.OnBlock(b.data(), 8820);
  EXPECT_GT(m.left, 1.0);
  EXPECT_EQ(m.right, 0);
  m.ClearLevels();
  EXPECT_EQ(m.left, 0);
}

TEST(VolumeMeterLevels, AutoGainFallsAtOnceHoldsInSilenceRisesTenPercent) {
  VolumeMeter m;
  m.autoGainOn = true;
  m.factor = 16;  // not used while the automatic gain runs
  // A quiet input leaves 10.
  auto quiet = MeterBlock(1000, 500);
  m.OnBlock(quiet.data(), 8820);
  EXPECT_EQ(m.autoGain, 10);
  EXPECT_NEAR(m.left, 1000 * 10.0 / 32767, 1e-12);
  // A loud block brings it down at once to what keeps its peak at full
  // scale; the louder channel decides.
  auto loud = MeterBlock(8000, 16384);
  m.OnBlock(loud.data(), 8820);
  EXPECT_DOUBLE_EQ(m.autoGain, 32767.0 / 16384);
  EXPECT_NEAR(m.right, 1.0, 1e-12);
  EXPECT_EQ(m.ShownGain(), m.autoGain);
  // Silence holds it.
  auto silence = MeterBlock(0, 0);
  for (int i = 0; i < 5; ++i) m.OnBlock(silence.data(), 8820);
  EXPECT_DOUBLE_EQ(m.autoGain, 32767.0 / 16384);
  EXPECT_EQ(m.left, 0);
  // A quiet input raises it by 10 % a block, up to 10.
  double expected = 32767.0 / 16384;
  for (int i = 0; i < 30; ++i) {
    m.OnBlock(quiet.data(), 8820);
    expected = std::min(expected * 1.1, 10.0);
    ASSERT_NEAR(m.autoGain, expected, 1e-9) << i;
  }
  EXPECT_EQ(m.autoGain, 10);
  // Off: factor x volume again.
  m.autoGainOn = false;
  m.volume = 0.25;
  EXPECT_EQ(m.ShownGain(), 4);
}

TEST(VolumeMeterGeometry, ResourceSizeAndTwice) {
  struct Row {
    int w, h;
    int barW, barH, leftX, rightX, top;
  };
  const Row rows[] = {
      {119, 239, 20, 145, 15, 35, 55},
      {238, 478, 40, 290, 30, 70, 110},
      {180, 300, 30, 182, 22, 52, 69},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.w);
    const MeterGeometry g = MeterGeometry::For(r.w, r.h);
    EXPECT_EQ(g.barWidth, r.barW);
    EXPECT_EQ(g.barHeight, r.barH);
    EXPECT_EQ(g.leftX, r.leftX);
    EXPECT_EQ(g.rightX, r.rightX);
    EXPECT_EQ(g.top, r.top);
    // Full scale: (barHeight - 4) high from 2 above the bottom; above 1
    // is held to the bar.
    for (double level : {1.0, 3.0}) {
      const MeterGeometry::Fill f = g.BarFill(level);
      EXPECT_EQ(f.x, 2);
      EXPECT_EQ(f.width, r.barW - 4);
      EXPECT_EQ(f.height, r.barH - 4);
      EXPECT_EQ(f.y, 2);
    }
    EXPECT_EQ(g.BarFill(0.5).height, (r.barH - 4) / 2);
    EXPECT_EQ(g.BarFill(0.5).y + g.BarFill(0.5).height, r.barH - 2);
    EXPECT_EQ(g.BarFill(-1).height, 0);
    EXPECT_EQ(g.BarFill(std::nan("")).height, 0);
    EXPECT_TRUE(g.InMeter(r.leftX + 1, r.top + 1));
    EXPECT_TRUE(g.InMeter(r.leftX + 2 * r.barW - 1, r.top + r.barH - 1));
    EXPECT_FALSE(g.InMeter(r.leftX + 2 * r.barW + 1, r.top));
    EXPECT_FALSE(g.InMeter(r.leftX, r.top - 2));
  }
  // An empty client draws nothing.
  EXPECT_EQ(MeterGeometry::For(0, 0).barWidth, 0);
  EXPECT_EQ(MeterGeometry::For(0, 0).BarFill(1).height, 0);
}

}  // namespace
}  // namespace qx::recorder
