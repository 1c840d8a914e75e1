// The lists of the programs' output settings dialogs and the maps between
// their items and the values the settings keep, with the rules of which WMV
// and WMA controls take part. A stored value a list does not have shows as
// the item named for it (44100 Hz, one channel, ...) and is stored as that
// item's value.
#pragma once

#include <cstdint>

namespace qx {

inline constexpr const char* kQxvCodecItems[] = {"動画圧縮 (YV12)", "可逆圧縮 (RGB)", "非可逆圧縮 (DCT)",
                                                 "視聴用圧縮 (DCT+)"};
inline constexpr const char* kSampleRateItems[] = {"48000Hz", "44100Hz", "32000Hz", "22050Hz", "11025Hz", "8000Hz"};
inline constexpr const char* kChannelItems[] = {"2ch", "1ch"};
inline constexpr const char* kQxvBitsItems[] = {"16Bit", "8Bit", "ADPCM"};
inline constexpr const char* kWavBitsItems[] = {"16Bit", "8Bit"};
inline constexpr const char* kMp4ProfileItems[] = {"Baseline", "Main", "High"};
inline constexpr const char* kAacRateItems[] = {"48000Hz", "44100Hz"};
inline constexpr const char* kAacBitRateItems[] = {"192kbps", "160kbps", "128kbps", "96kbps"};
inline constexpr const char* kVolumeItems[] = {"無変更", "正規化", "自動調整"};
inline constexpr const char* kWmvModeItems[] = {"1PASS-品質指定", "1PASS-ビットレート指定", "2PASS-固定ビットレート",
                                                "2PASS-可変ビットレート"};

// kSampleRateItems: any other rate is item 1, any other item 44100.
int SampleRateItem(int32_t rate);
int32_t SampleRateOf(int item);
// kAacRateItems: 48000 is item 0, anything else item 1 (44100).
int AacRateItem(int32_t rate);
int32_t AacRateOf(int item);
// kChannelItems: 2 is item 0, anything else "1ch"; item 1 is 1 channel,
// anything else 2.
int ChannelsItem(int32_t channels);
int32_t ChannelsOf(int item);
// kAacBitRateItems: any other rate is item 3, any other item 96000.
int AacBitRateItem(int32_t bitRate);
int32_t AacBitRateOf(int item);
// kWavBitsItems: 8 bits is item 1, any other size item 0 (16 bits); item 1
// is 8 bits, any other item 16.
int WavBitsItem(int32_t bits);
int32_t WavBitsOf(int item);

// kQxvBitsItems: 8 bits "8Bit", 16 bits "ADPCM" with the QX-ADPCM flag and
// "16Bit" without, anything else "ADPCM". Back: 16 bits, 8 bits, 16 bits
// with the flag; no selection keeps the flag and gives 16 bits.
int QxvBitsItem(int32_t bits, int32_t adpcm);
void QxvBitsOf(int item, int32_t* bits, int32_t* adpcm);
// The quality of a QXV coding is set for the DCT codings only.
bool QxvQualityEnabled(int codecItem);
// A newly chosen QXV coding's key-frame interval and quality: DCT 30 and 90,
// DCT+ 90 and 50, the others key interval 30 with the quality kept.
void QxvCodecPreset(int codecItem, int* keyInterval, int* quality);

// kVolumeItems over a (normalise, auto level) pair: normalise wins.
int VolumeItem(int32_t normalize, int32_t autoLevel);
// Item 0 (0, 0), 1 (1, 0), 2 (0, 1); false for any other item, leaving the
// pair alone.
bool VolumeOf(int item, int32_t* normalize, int32_t* autoLevel);

// The WMA sound's peak limit: its check only with variable bit rate and two
// passes both ticked, its bit rate and window when it is checked as well.
struct WmaLimitEnabling {
  bool limit = false;
  bool limitValues = false;
};
WmaLimitEnabling WmaLimitEnablingOf(bool vbr, bool twoPass, bool limit);

// The WMV video by kWmvModeItems' mode: 0 the quality; 1 and 2 the bit rate;
// 3 the bit rate and the limit check, its bit rate and window while it is
// checked.
struct WmvVideoEnabling {
  bool quality = false;
  bool bitRate = false;
  bool limit = false;
  bool limitValues = false;
};
WmvVideoEnabling WmvVideoEnablingOf(int mode, bool limit);

}  // namespace qx
