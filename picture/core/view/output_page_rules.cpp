#include "picture/core/view/output_page_rules.h"

#include <cstddef>

namespace qx::picture {

namespace {

// The item holding value in a list of values, else fallback; and back, the
// last value for an item outside the list.
template <size_t N>
struct ValueList {
  int32_t values[N];
  int ItemOf(int32_t value, int fallback) const {
    for (size_t i = 0; i < N; ++i)
      if (values[i] == value) return static_cast<int>(i);
    return fallback;
  }
  int32_t ValueOf(int item) const { return item >= 0 && static_cast<size_t>(item) < N ? values[item] : values[N - 1]; }
};

constexpr ValueList<6> kRates{{48000, 44100, 32000, 22050, 11025, 8000}};
constexpr ValueList<2> kAacRates{{48000, 44100}};
constexpr ValueList<2> kChannels{{2, 1}};
constexpr ValueList<4> kAacBitRates{{192000, 160000, 128000, 96000}};
constexpr ValueList<2> kWavBits{{16, 8}};

}  // namespace

QxvTypeView QxvTypeToView(int32_t type) {
  if (type < 0 || type > kQxvRgbaType) type = 6;
  QxvTypeView v;
  if (type == kQxvRgbaType) {
    v.item = kQxvRgbaItem;
    v.highCompression = 1;
    v.highEnabled = false;
  } else {
    v.item = type & 3;
    v.highCompression = type > 3 ? 1 : 0;
  }
  v.qualityEnabled = QxvQualityEnabled(v.item);
  return v;
}

int32_t QxvViewToType(int item, int highCompression) {
  if (item == kQxvRgbaItem) return kQxvRgbaType;
  return (item & 3) + (highCompression ? 4 : 0);
}

bool QxvQualityEnabled(int item) {
  return item == 2 || item == 3;
}

QxvCodingPreset QxvPresetOf(int item) {
  QxvCodingPreset p;
  if (item == 2) p.quality = 90;
  if (item == 3) {
    p.quality = 50;
    p.keyInterval = 90;
  }
  return p;
}

int OutputRateItem(int32_t rate) {
  return kRates.ItemOf(rate, 1);
}
int32_t OutputRateOfItem(int item) {
  return kRates.ValueOf(item);
}
int AacRateItem(int32_t rate) {
  return kAacRates.ItemOf(rate, 1);
}
int32_t AacRateOfItem(int item) {
  return kAacRates.ValueOf(item);
}
int ChannelsItem(int32_t channels) {
  return kChannels.ItemOf(channels, 1);
}
int32_t ChannelsOfItem(int item) {
  return kChannels.ValueOf(item);
}
int AacBitRateItem(int32_t bitRate) {
  return kAacBitRates.ItemOf(bitRate, 3);
}
int32_t AacBitRateOfItem(int item) {
  return kAacBitRates.ValueOf(item);
}

int QxvBitsItem(int32_t bits, int32_t adpcm) {
  if (bits == 8) return 1;
  if (bits == 16 && !adpcm) return 0;
  return 2;
}

void QxvBitsOfItem(int item, int32_t* bits, int32_t* adpcm) {
  *bits = item == 1 ? 8 : 16;
  *adpcm = item == 2 ? 1 : 0;
}

int WavBitsItem(int32_t bits) {
  return kWavBits.ItemOf(bits, 0);
}
int32_t WavBitsOfItem(int item) {
  return item == 1 ? 8 : 16;
}

WmaLimitEnabling WmaLimitEnablingOf(bool vbr, bool twoPass, bool limit) {
  WmaLimitEnabling e;
  e.limit = vbr && twoPass;
  e.limitValues = e.limit && limit;
  return e;
}

WmvVideoEnabling WmvVideoEnablingOf(int mode, bool limit) {
  WmvVideoEnabling e;
  e.quality = mode == 0;
  e.bitRate = mode != 0;
  e.limit = mode == 3;
  e.limitValues = e.limit && limit;
  return e;
}

}  // namespace qx::picture
