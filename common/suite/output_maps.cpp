/*
 * Translates between list positions in the output dialogs and the values kept in settings, using
 * functions that share no mutable state. Sample rates and AAC bit rates go through two tables and
 * a pair of lookup templates, while the shorter lists are written out as comparisons. The two
 * directions of a pair agree on their fallback, so an unlisted value comes back from a round trip
 * as a listed one.
 */
#include "common/suite/output_maps.h"

#include <cstddef>

namespace qx {

namespace {

// The index is the list item, so the order must match kSampleRateItems: 22050 is at index 3 in
// both.
constexpr int32_t kSampleRates[] = {48000, 44100, 32000, 22050, 11025, 8000};
constexpr int32_t kAacBitRates[] = {192000, 160000, 128000, 96000};

// The item of value in a table of values, else fallback.
template <size_t N>
int ItemOf(const int32_t (&table)[N], int32_t value, int fallback) {
  for (size_t i = 0; i < N; ++i)
    if (table[i] == value) return static_cast<int>(i);
  return fallback;
}

template <size_t N>
int32_t ValueOf(const int32_t (&table)[N], int item, int32_t fallback) {
  return item >= 0 && static_cast<size_t>(item) < N ? table[item] : fallback;
}

}  // namespace

int SampleRateItem(int32_t rate) {
  return ItemOf(kSampleRates, rate, 1);
}
int32_t SampleRateOf(int item) {
  return ValueOf(kSampleRates, item, 44100);
}
int AacRateItem(int32_t rate) {
  return rate == 48000 ? 0 : 1;
}
int32_t AacRateOf(int item) {
  return item == 0 ? 48000 : 44100;
}
int ChannelsItem(int32_t channels) {
  return channels == 2 ? 0 : 1;
}
int32_t ChannelsOf(int item) {
  return item == 1 ? 1 : 2;
}
int AacBitRateItem(int32_t bitRate) {
  return ItemOf(kAacBitRates, bitRate, 3);
}
int32_t AacBitRateOf(int item) {
  return ValueOf(kAacBitRates, item, 96000);
}
int WavBitsItem(int32_t bits) {
  return bits == 8 ? 1 : 0;
}
int32_t WavBitsOf(int item) {
  return item == 1 ? 8 : 16;
}

int QxvBitsItem(int32_t bits, int32_t adpcm) {
  if (bits == 8) return 1;
  // An unlisted size such as 24 ends as item 2, which QxvBitsOf turns into 16 bits with the flag
  // set.
  if (bits == 16) return adpcm ? 2 : 0;
  return 2;
}

void QxvBitsOf(int item, int32_t* bits, int32_t* adpcm) {
  *bits = item == 1 ? 8 : 16;
  if (item >= 0 && item <= 2) *adpcm = item == 2 ? 1 : 0;
}

bool QxvQualityEnabled(int codecItem) {
  return codecItem == 2 || codecItem == 3;
}

void QxvCodecPreset(int codecItem, int* keyInterval, int* quality) {
  switch (codecItem) {
    case 2:
      *quality = 90;
      *keyInterval = 30;
      break;
    case 3:
      *quality = 50;
      *keyInterval = 90;
      break;
    default: *keyInterval = 30; break;
  }
}

int VolumeItem(int32_t normalize, int32_t autoLevel) {
  // A stored pair (1, 1) gives item 1, which VolumeOf writes back as (1, 0).
  return normalize ? 1 : autoLevel ? 2 : 0;
}

bool VolumeOf(int item, int32_t* normalize, int32_t* autoLevel) {
  if (item < 0 || item > 2) return false;
  *normalize = item == 1 ? 1 : 0;
  *autoLevel = item == 2 ? 1 : 0;
  return true;
}

WmaLimitEnabling WmaLimitEnablingOf(bool vbr, bool twoPass, bool limit) {
  WmaLimitEnabling e;
  // A tick left in limit has no effect alone: vbr true, twoPass false and limit true give both
  // fields false.
  e.limit = vbr && twoPass;
  e.limitValues = e.limit && limit;
  return e;
}

WmvVideoEnabling WmvVideoEnablingOf(int mode, bool limit) {
  WmvVideoEnabling e;
  e.quality = mode == 0;
  // Exactly one of quality and bitRate is set, as even an unlisted mode such as -1 counts as bit
  // rate.
  e.bitRate = mode != 0;
  e.limit = mode == 3;
  e.limitValues = e.limit && limit;
  return e;
}

}  // namespace qx
