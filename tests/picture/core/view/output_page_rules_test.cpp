// The output pages' window-free rules: the QXV type shown as item and check
// and stored back, what a coding choice sets, the sound lists' fallbacks and
// the WMV and WMA enabling.
#include "picture/core/view/output_page_rules.h"

#include <gtest/gtest.h>

namespace qx::picture {
namespace {

// Types 0 to 3 are items 0 to 3, and 4 to 7 are the same items with high compression: 6 is item 2
// plus 4. Type 8 stands apart as item 4, with the check shown set but disabled. The quality is
// open for items 2 and 3.
TEST(EnvPageRules, QxvTypesShowAsItemAndCheckAndStoreBack) {
  const struct {
    int32_t type;
    int item, high;
    bool highEnabled, quality;
  } cases[] = {
      {0, 0, 0, true, false}, {1, 1, 0, true, false}, {2, 2, 0, true, true},
      {3, 3, 0, true, true},  {4, 0, 1, true, false}, {5, 1, 1, true, false},
      {6, 2, 1, true, true},  {7, 3, 1, true, true},  {8, 4, 1, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.type);
    const QxvTypeView v = QxvTypeToView(c.type);
    EXPECT_EQ(v.item, c.item);
    EXPECT_EQ(v.highCompression, c.high);
    EXPECT_EQ(v.highEnabled, c.highEnabled);
    EXPECT_EQ(v.qualityEnabled, c.quality);
    EXPECT_EQ(QxvViewToType(v.item, v.highCompression), c.type);
  }
  // RGBA stays 8 whatever the check says; a damaged value shows the default.
  EXPECT_EQ(QxvViewToType(4, 0), 8);
  // Item 2 with the check set is type 6, so that is the default these two values fall back to, one
  // above the range and one below it.
  EXPECT_EQ(QxvTypeToView(9).item, 2);
  EXPECT_EQ(QxvTypeToView(-1).highCompression, 1);
}

TEST(EnvPageRules, QxvCodingChoiceSetsKeyIntervalAndQuality) {
  const struct {
    int item, keyInterval, quality;
  } cases[] = {{0, 30, -1}, {1, 30, -1}, {2, 30, 90}, {3, 90, 50}, {4, 30, -1}};
  // The items with quality -1 are 0, 1 and 4, the same ones whose quality field is disabled in the
  // type table above.
  for (const auto& c : cases) {
    const QxvCodingPreset p = QxvPresetOf(c.item);
    EXPECT_EQ(p.keyInterval, c.keyInterval) << c.item;
    EXPECT_EQ(p.quality, c.quality) << c.item;
  }
}

TEST(EnvPageRules, SoundListsShowTheirFallbacks) {
  // A rate that is not in the list still has to select an item, and the fallback is a fixed one,
  // not the nearest: 96000 shows 44100 Hz.
  EXPECT_EQ(SampleRateItem(96000), 1) << "44100Hz";
  EXPECT_EQ(SampleRateItem(8000), 5);
  EXPECT_EQ(SampleRateOf(3), 22050);
  EXPECT_EQ(AacRateItem(32000), 1);
  EXPECT_EQ(AacRateItem(48000), 0);
  // The items run from two channels down to one, so 6 channels show as the single channel of item
  // 1.
  EXPECT_EQ(ChannelsItem(6), 1) << "1ch";
  EXPECT_EQ(ChannelsOf(0), 2);
  EXPECT_EQ(AacBitRateItem(64000), 3) << "96kbps";
  EXPECT_EQ(AacBitRateOf(1), 160000);
  EXPECT_EQ(WavBitsOf(1), 8);
  // QXV bits: 8 -> 8Bit, 16 -> 16Bit or ADPCM, anything else ADPCM.
  const struct {
    int32_t bits, adpcm;
    int item;
  } bits[] = {{8, 0, 1}, {8, 1, 1}, {16, 0, 0}, {16, 1, 2}, {24, 0, 2}};
  // The adpcm flag decides at 16 bits; 8 bits give item 1 with it or without it.
  for (const auto& b : bits) EXPECT_EQ(QxvBitsItem(b.bits, b.adpcm), b.item) << b.bits << "/" << b.adpcm;
  int32_t b = 0, a = 0;
  // The way back writes both values, since ADPCM is stored as 16 bits plus the flag.
  QxvBitsOf(2, &b, &a);
  EXPECT_EQ(b, 16);
  EXPECT_EQ(a, 1);
  // a still holds 1 from the call before, so the check below shows that the flag is written as 0
  // and not left alone.
  QxvBitsOf(1, &b, &a);
  EXPECT_EQ(b, 8);
  EXPECT_EQ(a, 0);
}

TEST(EnvPageRules, WmvAndWmaEnablingByModeAndSwitches) {
  const struct {
    int mode;
    bool limit;
    WmvVideoEnabling want;
  } video[] = {
      {0, true, {true, false, false, false}}, {1, true, {false, true, false, false}},
      {2, true, {false, true, false, false}}, {3, false, {false, true, true, false}},
      {3, true, {false, true, true, true}},
  };
  // Mode 0 opens the quality, the other modes the bit rate. The limit counts in mode 3 alone: in
  // modes 0 to 2 it is switched on and still opens nothing. Its values need both mode 3 and the
  // switch.
  for (const auto& v : video) {
    SCOPED_TRACE(testing::Message() << v.mode << " " << v.limit);
    const WmvVideoEnabling e = WmvVideoEnablingOf(v.mode, v.limit);
    EXPECT_EQ(e.quality, v.want.quality);
    EXPECT_EQ(e.bitRate, v.want.bitRate);
    EXPECT_EQ(e.limit, v.want.limit);
    EXPECT_EQ(e.limitValues, v.want.limitValues);
  }
  const struct {
    bool vbr, twoPass, limit, limitOn, valuesOn;
  } audio[] = {{false, false, true, false, false},
               {true, false, true, false, false},
               {false, true, true, false, false},
               {true, true, false, true, false},
               {true, true, true, true, true}};
  // The limit needs variable rate and two passes together. The first three rows have it switched
  // on while one of the two is absent, and neither the switch nor its values open.
  for (const auto& a : audio) {
    const WmaLimitEnabling e = WmaLimitEnablingOf(a.vbr, a.twoPass, a.limit);
    EXPECT_EQ(e.limit, a.limitOn) << a.vbr << a.twoPass << a.limit;
    EXPECT_EQ(e.limitValues, a.valuesOn) << a.vbr << a.twoPass << a.limit;
  }
}

}  // namespace
}  // namespace qx::picture
