// The output-format settings' Loading, Storing, Defaults and enabling rules
// as tables over the settings record, without windows.
#include "recorder/core/output_settings.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace qx::recorder {
namespace {

// The upgrade rules run on top of the plain defaults, so the tests start from a record those rules
// have already been through.
VidlogConfig Defaults() {
  VidlogConfig c;
  LoadConfigDefaults(&c, "/d");
  ApplyUpgradeRules(&c);
  return c;
}

// Compares raw bytes, so a store that leaves different bytes anywhere in the record fails, even
// where the values read the same.
bool Same(const VidlogConfig& a, const VidlogConfig& b) {
  return std::memcmp(&a, &b, sizeof a) == 0;
}

// ---- QXV

TEST(QxvSetup, CodecItemBoxAndQualityEnabling) {
  // The stored codec number is the item plus 4 when the high compression box is set: 6 is item 2
  // with the box, 2 is item 2 without it. Quality depends on the item alone and is open for items
  // 2 and 3.
  struct Row {
    int16_t codec;
    int item, high;
    bool quality;
  } rows[] = {{0, 0, 0, false}, {1, 1, 0, false}, {2, 2, 0, true}, {3, 3, 0, true},
              {4, 0, 1, false}, {5, 1, 1, false}, {6, 2, 1, true}, {7, 3, 1, true}};
  for (const Row& r : rows) {
    VidlogConfig c = Defaults();
    c.qxvCodec = r.codec;
    const QxvSetupValues v = LoadQxvSetup(c);
    EXPECT_EQ(v.codecItem, r.item) << r.codec;
    EXPECT_EQ(v.highCompression, r.high) << r.codec;
    EXPECT_EQ(QxvQualityEnabled(v.codecItem), r.quality) << r.codec;
    // Stored into a new record, so the codec number has to come from the dialog values and not
    // from what c already held.
    VidlogConfig back = Defaults();
    StoreQxvSetup(v, &back);
    EXPECT_EQ(back.qxvCodec, r.codec);
  }
  // Codec 5 is item 1 with the box set, so the text shown is that of item 1.
  EXPECT_STREQ(kQxvCodecItems[LoadQxvSetup([] {
                                VidlogConfig c = Defaults();
                                c.qxvCodec = 5;
                                return c;
                              }())
                                  .codecItem],
               "可逆圧縮 (RGB)");
}

TEST(QxvSetup, RatesChannelsAndBits) {
  // Rates outside the list, here 96000 and 0, select item 1. Storing then writes the rate of that
  // item, so such a record changes to 44100 by being loaded and stored.
  const std::pair<int32_t, int> rates[] = {{48000, 0}, {44100, 1}, {32000, 2}, {22050, 3},
                                           {11025, 4}, {8000, 5},  {96000, 1}, {0, 1}};
  for (const auto& [rate, item] : rates) {
    VidlogConfig c = Defaults();
    c.qxvAudioRate = rate;
    const QxvSetupValues v = LoadQxvSetup(c);
    EXPECT_EQ(v.rateItem, item) << rate;
    StoreQxvSetup(v, &c);
    EXPECT_EQ(c.qxvAudioRate, rate == 96000 || rate == 0 ? 44100 : rate);
  }
  // With 8 bits the ADPCM flag is ignored on loading and cleared on storing. With 16 bits the flag
  // decides between items 0 and 2. The other sizes, 4 and 24, select item 2 even with the flag at
  // 0 and are stored as 16 bits with the flag at 1.
  struct Bits {
    int16_t bits, adpcm;
    int item;
    int16_t storedBits, storedAdpcm;
  } bits[] = {{8, 0, 1, 8, 0},   {8, 1, 1, 8, 0},  {16, 0, 0, 16, 0},
              {16, 1, 2, 16, 1}, {4, 0, 2, 16, 1}, {24, 0, 2, 16, 1}};
  for (const Bits& b : bits) {
    VidlogConfig c = Defaults();
    c.qxvAudioBits = b.bits;
    c.qxvAudioAdpcm = b.adpcm;
    const QxvSetupValues v = LoadQxvSetup(c);
    EXPECT_EQ(v.bitsItem, b.item) << b.bits;
    StoreQxvSetup(v, &c);
    EXPECT_EQ(c.qxvAudioBits, b.storedBits) << b.bits;
    EXPECT_EQ(c.qxvAudioAdpcm, b.storedAdpcm) << b.bits;
  }
  // No bits selection: 16 bits, the QX-ADPCM field as it was.
  for (int16_t adpcm : {0, 1}) {
    VidlogConfig c = Defaults();
    // Starts at 8 bits so that the 16 expected below must have been written by the store.
    c.qxvAudioBits = 8;
    c.qxvAudioAdpcm = adpcm;
    QxvSetupValues v = LoadQxvSetup(c);
    v.bitsItem = -1;
    StoreQxvSetup(v, &c);
    EXPECT_EQ(c.qxvAudioBits, 16);
    EXPECT_EQ(c.qxvAudioAdpcm, adpcm);
  }
  VidlogConfig c = Defaults();
  // Only exactly 2 channels select item 0. Both 6 and 0 select item 1 and are stored as 1 channel.
  for (int32_t ch : {2, 1, 6, 0}) {
    c.qxvAudioChannels = ch;
    QxvSetupValues v = LoadQxvSetup(c);
    EXPECT_EQ(v.channelsItem, ch == 2 ? 0 : 1);
    StoreQxvSetup(v, &c);
    EXPECT_EQ(c.qxvAudioChannels, ch == 2 ? 2 : 1);
  }
}

TEST(QxvSetup, PresetsParallelAndDefaults) {
  // The starting values 500 and 17 belong to no preset, so they show what a preset leaves alone:
  // each item sets the key interval, but items 0 and 1 keep the quality at 17.
  struct Preset {
    int item, key, quality;
  } presets[] = {{0, 30, 17}, {1, 30, 17}, {2, 30, 90}, {3, 90, 50}};
  for (const Preset& p : presets) {
    QxvSetupValues v;
    v.keyInterval = 500;
    v.quality = 17;
    ApplyQxvCodecPreset(p.item, &v);
    EXPECT_EQ(v.codecItem, p.item);
    EXPECT_EQ(v.keyInterval, p.key) << p.item;
    EXPECT_EQ(v.quality, p.quality) << p.item;
  }
  VidlogConfig c = Defaults();
  // The record holds the opposite of the dialog's box: 1 here means the box is off.
  c.qxvNoParallel = 1;
  EXPECT_EQ(LoadQxvSetup(c).parallel, 0);
  c.qxvCodec = 1;
  c.qxvQuality = 3;
  c.qxvKeyInterval = 9999;
  c.qxvAudioRate = 8000;
  SetQxvSetupDefaults(&c);
  const QxvSetupValues d = LoadQxvSetup(c);
  // Codec 6 is item 2 plus 4 for high compression, which the two checks below confirm from the
  // dialog's side.
  EXPECT_EQ(c.qxvCodec, 6);
  EXPECT_EQ(d.codecItem, 2);
  EXPECT_EQ(d.highCompression, 1);
  EXPECT_EQ(d.quality, 90);
  EXPECT_EQ(d.keyInterval, 30);
  EXPECT_EQ(d.rateItem, 1);
  EXPECT_EQ(d.channelsItem, 0);
  EXPECT_EQ(d.bitsItem, 0);
  EXPECT_EQ(d.parallel, 1);
}

// ---- WMV

TEST(WmvSetup, MethodKbpsAndFormatChoice) {
  // Method 0 opens the quality field and method 1 the bit rate field, never both for these two.
  EXPECT_TRUE(WmvQualityEnabled(0));
  EXPECT_FALSE(WmvBitRateEnabled(0));
  EXPECT_FALSE(WmvQualityEnabled(1));
  EXPECT_TRUE(WmvBitRateEnabled(1));

  VidlogConfig c = Defaults();
  // The record counts bits per second and the dialog whole kilobits; the division cuts off, so
  // 1234567 shows as 1234 and not 1235.
  c.wmvBitRate = 1234567;
  WmvSetupValues v = LoadWmvSetup(c);
  EXPECT_EQ(v.bitRateKbps, 1234);
  v.bitRateKbps = 999999;
  StoreWmvSetup(v, &c);
  EXPECT_EQ(c.wmvBitRate, 999999000);

  const std::vector<WmaFormatInfo> cbr = WmaFormatList(0), vbr = WmaFormatList(1);
  ASSERT_GT(cbr.size(), 2u);
  ASSERT_GT(vbr.size(), 2u);
  // An exact description selects its entry; an unknown one the first.
  struct Row {
    int vbr;
    std::string text;
    int item;
  } rows[] = {{0, WmaDescription(cbr[2]), 2},
              {1, WmaDescription(vbr[3]), 3},
              {0, "no such format", 0},
              {1, WmaDescription(cbr[2]), 0},  // a CBR text in the VBR list
              {0, "", 0}};
  for (const Row& r : rows) {
    VidlogConfig k = Defaults();
    k.wmvAudioVbr = r.vbr;
    k.wmvAudioFormatName.Set(r.text);
    EXPECT_EQ(LoadWmvSetup(k).formatItem, r.item) << r.text;
  }
  // The VBR switch with another list: the entry stored is that list's.
  VidlogConfig k = Defaults();
  WmvSetupValues w = LoadWmvSetup(k);
  // The item number means nothing without the list it indexes: after this switch, item 1 is looked
  // up among the VBR formats, although the values were loaded with the CBR list.
  w.vbr = 1;
  w.formatItem = 1;
  StoreWmvSetup(w, &k);
  EXPECT_EQ(k.wmvAudioVbr, 1);
  EXPECT_EQ(k.wmvAudioFormatName.Get(), WmaDescription(vbr[1]));
  // The text and the figures must come from the same entry, otherwise the record would name one
  // format and describe another.
  EXPECT_EQ(k.wmvAudioBitRate, vbr[1].bitRate);
  EXPECT_EQ(k.wmvAudioRate, vbr[1].sampleRate);
  EXPECT_EQ(k.wmvAudioChannels, vbr[1].channels);
  EXPECT_EQ(k.wmvAudioBits, 16);
  // No format: the stored one stays.
  VidlogConfig n = Defaults();
  // Neither this rate nor the text below belongs to a listed format, so a store that fell back to
  // some entry would be noticed.
  n.wmvAudioRate = 12345;
  n.wmvAudioFormatName.Set("kept");
  WmvSetupValues none = LoadWmvSetup(n);
  none.formatItem = -1;
  StoreWmvSetup(none, &n);
  EXPECT_EQ(n.wmvAudioRate, 12345);
  EXPECT_EQ(n.wmvAudioFormatName.Get(), "kept");
}

// ---- MP4

TEST(Mp4Setup, RatesBitRatesAndProfile) {
  // A rate other than 48000 selects item 1, so 32000 is stored as 44100.
  const std::pair<int32_t, int> rates[] = {{48000, 0}, {44100, 1}, {32000, 1}};
  for (const auto& [rate, item] : rates) {
    VidlogConfig c = Defaults();
    c.mp4AudioRate = rate;
    const Mp4SetupValues v = LoadMp4Setup(c);
    EXPECT_EQ(v.rateItem, item);
    StoreMp4Setup(v, &c);
    EXPECT_EQ(c.mp4AudioRate, item == 0 ? 48000 : 44100);
  }
  // Bit rates outside the list select the last item: 64000 and 0 both load as item 3 and are
  // stored as 96000.
  const std::pair<int32_t, int> bitRates[] = {{192000, 0}, {160000, 1}, {128000, 2}, {96000, 3}, {64000, 3}, {0, 3}};
  for (const auto& [rate, item] : bitRates) {
    VidlogConfig c = Defaults();
    c.mp4AudioBitRate = rate;
    const Mp4SetupValues v = LoadMp4Setup(c);
    EXPECT_EQ(v.bitRateItem, item) << rate;
    StoreMp4Setup(v, &c);
    EXPECT_EQ(c.mp4AudioBitRate, rate == 64000 || rate == 0 ? 96000 : rate);
  }
  // Profiles 0 to 2 load as they are; 7 and -1, past either end, load as 0.
  for (int32_t profile : {0, 1, 2, 7, -1}) {
    VidlogConfig c = Defaults();
    c.mp4Profile = profile;
    EXPECT_EQ(LoadMp4Setup(c).profile, profile >= 0 && profile <= 2 ? profile : 0);
  }
  VidlogConfig c = Defaults();
  // These fields are moved off their defaults first, so the checks after the reset prove that it
  // wrote them.
  c.mp4Profile = 2;
  c.mp4HardwareEncode = 0;
  c.mp4NoPadFrames = 1;
  c.mp4AudioRate = 44100;
  SetMp4SetupDefaults(&c);
  const Mp4SetupValues d = LoadMp4Setup(c);
  EXPECT_EQ(d.profile, 0);
  EXPECT_EQ(d.quality, 90);
  EXPECT_EQ(d.hardware, 1);
  EXPECT_EQ(d.noPadFrames, 0);
  EXPECT_EQ(d.rateItem, 0);
  EXPECT_EQ(d.channelsItem, 0);
  EXPECT_EQ(d.bitRateItem, 0);
}

// ---- AVI

TEST(AviSetup, ListsHiddenEntriesAndFormatTexts) {
  const VidlogConfig c = Defaults();
  // Loading with an empty hidden list gives the full lists that the shortened ones are measured
  // against.
  const AviSetupState all = LoadAviSetup(c, {}, {});
  ASSERT_FALSE(all.video.empty());
  EXPECT_EQ(all.video[0], "無圧縮");
  EXPECT_NE(std::find(all.video.begin(), all.video.end(), "MPEG-4 Video Compressor"), all.video.end());
  // Part of a name is enough to hide an entry: "MPEG-4" takes out "MPEG-4 Video Compressor". The
  // sizes, each smaller by one, show that nothing else went with it.
  const AviSetupState hidden = LoadAviSetup(c, {}, {"MPEG-4", "ADPCM"});
  EXPECT_EQ(hidden.video.size(), all.video.size() - 1);
  EXPECT_EQ(std::find(hidden.video.begin(), hidden.video.end(), "MPEG-4 Video Compressor"), hidden.video.end());
  EXPECT_EQ(std::find(hidden.audio.begin(), hidden.audio.end(), "ADPCM Compressor"), hidden.audio.end());
  EXPECT_EQ(hidden.audio.size(), all.audio.size() - 1);

  // The kbps figure is bytes per second times 8, divided by 1000 and cut off: 176400 gives 1411200
  // bits and so 1411. In the last row 44359 is left once the top bits are gone, which gives 354. A
  // sample size of 0 drops the "Bits" part from the text.
  struct Text {
    AviMediaType type;
    const char* text;
  } texts[] = {
      {{1, 2, 44100, 176400, 4, 16}, "44100Hz 2Ch 16Bits 1411kbps"},
      {{1, 1, 22050, 22050, 1, 8}, "22050Hz 1Ch 8Bits 176kbps"},
      {{0x55, 2, 48000, 40000, 1, 0}, "48000Hz 2Ch 320kbps"},
      {{2, 2, 44100, 0xE0000000u | 44359u, 2048, 4}, "44100Hz 2Ch 4Bits 354kbps"},  // top three bits cleared
  };
  for (const Text& t : texts) EXPECT_EQ(AviAudioFormatText(t.type), t.text);
}

TEST(AviSetup, StoredNamesFormatsQualityAndState) {
  VidlogConfig c = Defaults();
  c.aviVideoCodec.Set("Removed Compressor");
  c.aviAudioCodec.Set("ADPCM Compressor");
  c.aviAudioFormat.Set("22050Hz 1Ch 4Bits 11kbps");  // not among its formats
  c.aviQuality = 0.3;
  c.aviKeyInterval = 300;
  const std::vector<uint8_t> block = {1, 2, 3, 4, 5};
  AviSetupState s = LoadAviSetup(c, block, {});
  EXPECT_EQ(s.videoItem, 0);  // no longer listed: the first
  EXPECT_EQ(s.audio[static_cast<size_t>(s.audioItem)], "ADPCM Compressor");
  EXPECT_EQ(s.formatItem, 0);
  EXPECT_FALSE(s.caps.quality || s.caps.keyFrames || s.caps.configure);  // "無圧縮"
  // The stored figures and the state block are loaded even though the entry selected in place of
  // the missing one uses none of them.
  EXPECT_EQ(s.quality, 0.3);
  EXPECT_EQ(s.keyInterval, 300);
  EXPECT_EQ(s.codecState, block);

  // Stored quality and key interval win over a compressor's defaults; 300
  // goes round as 300; the state block is kept as it came.
  c.aviVideoCodec.Set("MPEG-4 Video Compressor");
  s = LoadAviSetup(c, block, {});
  EXPECT_TRUE(s.caps.quality && s.caps.keyFrames);
  EXPECT_FALSE(s.caps.configure);
  EXPECT_EQ(s.keyInterval, 300);
  std::vector<uint8_t> state;
  StoreAviSetup(s, &c, &state);
  EXPECT_EQ(c.aviKeyInterval, 300);
  EXPECT_EQ(c.aviQuality, 0.3);
  EXPECT_EQ(state, block);
  // The size in the record must match the length of the block handed back beside it, here 5 bytes.
  EXPECT_EQ(c.aviCodecStateSize, 5);
  EXPECT_EQ(LoadAviSetup(c, state, {}).keyInterval, 300);

  // Another video entry: its defaults, the state dropped.
  const int lossless =
      static_cast<int>(std::find(s.video.begin(), s.video.end(), "FFV1 Lossless Compressor") - s.video.begin());
  const int mjpeg = static_cast<int>(std::find(s.video.begin(), s.video.end(), "MJPEG Compressor") - s.video.begin());
  SelectAviVideo(&s, lossless);
  EXPECT_FALSE(s.caps.quality || s.caps.keyFrames);
  EXPECT_EQ(s.keyInterval, 300);
  EXPECT_TRUE(s.codecState.empty());
  // Picking an entry by hand puts the compressor's own 0.75 and 15 in place of the 0.3 and 300 in
  // use so far, whereas loading a record keeps the stored figures.
  SelectAviVideo(&s, mjpeg);
  EXPECT_TRUE(s.caps.quality && s.caps.keyFrames);
  EXPECT_EQ(s.quality, 0.75);
  EXPECT_EQ(s.keyInterval, 15);
  StoreAviSetup(s, &c, &state);
  EXPECT_TRUE(state.empty());
  EXPECT_EQ(c.aviCodecStateSize, 0);
  EXPECT_EQ(c.aviVideoCodec.Get(), "MJPEG Compressor");
  EXPECT_EQ(c.aviQuality, 0.75);

  // Another sound entry lists its formats with the first selected; without
  // formats OK stores 44100 Hz, 2 channels, 16 bits, 176400 bytes/s.
  SelectAviAudio(&s, 0);
  EXPECT_EQ(s.formatItem, 0);
  EXPECT_EQ(s.formatTexts.size(), s.formats.size());
  // The formats and their texts are parallel lists, so they are emptied together, and -1 stands
  // for no selection.
  s.formats.clear();
  s.formatTexts.clear();
  s.formatItem = -1;
  // A rate unlike the fallback, so that the 44100 below can only come from the store.
  c.aviAudioRate = 8000;
  StoreAviSetup(s, &c, &state);
  EXPECT_EQ(c.aviAudioRate, 44100);
  EXPECT_EQ(c.aviAudioChannels, 2);
  EXPECT_EQ(c.aviAudioBits, 16);
  // This is 44100 samples times 2 channels times 2 bytes. The format text stays empty because no
  // entry was selected.
  EXPECT_EQ(c.aviAudioBytesPerSec, 176400);
  EXPECT_EQ(c.aviAudioFormat.Get(), "");
}

// The defaults of every dialog select their own entries and OK stores the
// record unchanged: the WMA entry of 44100 Hz, 2 channels, 160 kbps for the
// stored "(A/V)" text, and the AVI sound entry "PCM" with its format.
TEST(OutputSetup, DefaultsSelectTheirEntriesAndOkStoresThemUnchanged) {
  const VidlogConfig d = Defaults();

  const WmvSetupValues w = LoadWmvSetup(d);
  const std::vector<WmaFormatInfo> list = WmaFormatList(d.wmvAudioVbr);
  // Without a selection the item would be -1, and the cast below would turn that into a huge
  // index, so the test stops here first.
  ASSERT_GE(w.formatItem, 0);
  const WmaFormatInfo& f = list[static_cast<size_t>(w.formatItem)];
  EXPECT_EQ(f.sampleRate, 44100);
  EXPECT_EQ(f.channels, 2);
  EXPECT_EQ(f.bitRate, 160000);
  // The entry's own text has no "(A/V)", although the stored one does, so the selection cannot
  // rest on equal texts alone.
  EXPECT_EQ(WmaDescription(f), "160 kbps, 44 kHz, stereo CBR");

  const AviSetupState a = LoadAviSetup(d, {}, {});
  EXPECT_EQ(a.video[static_cast<size_t>(a.videoItem)], "MJPEG Compressor");
  EXPECT_EQ(a.audio[static_cast<size_t>(a.audioItem)], "PCM");
  EXPECT_EQ(a.formatTexts[static_cast<size_t>(a.formatItem)], "44100Hz 2Ch 16Bits 1411kbps");

  // All four dialogs store into this one copy, so a store that touches a field of another dialog
  // also breaks the comparison.
  VidlogConfig c = d;
  std::vector<uint8_t> state;
  StoreWmvSetup(w, &c);
  StoreAviSetup(a, &c, &state);
  StoreQxvSetup(LoadQxvSetup(d), &c);
  StoreMp4Setup(LoadMp4Setup(d), &c);
  EXPECT_TRUE(Same(c, d));
  // Storing must keep the record's own wording; writing the description of the selected entry
  // would lose the "(A/V)".
  EXPECT_EQ(c.wmvAudioFormatName.Get(), "160 kbps, 44 kHz, stereo (A/V) CBR");

  // The defaults buttons give the same blocks.
  VidlogConfig b = d;
  // At least one field of each dialog is spoiled, and the state block is filled, so leaving out
  // any of the four resets below would make the comparison fail.
  b.qxvCodec = 1;
  b.wmvMode = 1;
  b.wmvAudioFormatName.Set("x");
  b.mp4Profile = 2;
  b.aviVideoCodec.Set("x");
  b.aviCodecStateSize = 3;
  state = {1, 2, 3};
  SetQxvSetupDefaults(&b);
  SetWmvSetupDefaults(&b);
  SetMp4SetupDefaults(&b);
  SetAviSetupDefaults(&b, &state);
  EXPECT_TRUE(Same(b, d));
  EXPECT_TRUE(state.empty());
}

}  // namespace
}  // namespace qx::recorder
