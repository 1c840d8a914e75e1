/*
 * Translates output-format options between the stored settings records and the plain numbers,
 * items and texts that dialog controls hold. For each format a Load function builds a fresh value
 * struct from const settings, and a Store function writes an edited struct back into the caller's
 * settings, so edits take effect only once they are stored. Defaults go straight into the
 * settings, and a Load afterwards gives the values to show. QXV, AVI and WMV are spread over both
 * config and config2, WMA and WAV use config alone, and M4A and MP4 use config2 alone. Small
 * shared helpers carry the volume pair, the frame boxes and the Windows Media sound group.
 */
#include "cutter/core/output_settings.h"

#include <memory>
#include <type_traits>

#include "common/suite/suite.h"
#include "engine/media/avout/avi_graph_writer.h"
#include "platform/file.h"
#include "platform/text.h"

namespace qx::cutter {

namespace {

// The volume pair of a combo item; false (the pair unchanged) for no item.
bool StoreVolume(int item, Live<int32_t>* normalize, Live<int32_t>* autoLevel) {
  // The lookup fills locals, so the two settings are assigned together and only after it has
  // succeeded. Callers here ignore the result: an unknown item simply keeps the stored pair.
  int32_t n = 0, a = 0;
  if (!VolumeOf(item, &n, &a)) return false;
  *normalize = n;
  *autoLevel = a;
  return true;
}

// M4A and MP4: any item other than 0 and 1 is the automatic level.
void StoreAacVolume(int item, Live<int32_t>* normalize, Live<int32_t>* autoLevel) {
  // An item of -1 therefore becomes 2 and overwrites the stored pair, where a direct StoreVolume
  // call may keep it.
  StoreVolume(item == 0 || item == 1 ? item : 2, normalize, autoLevel);
}

// The numbers are loaded even when their switches are off, so the edits still have something to
// show. The initializer is positional and must follow the member order of OutputFrame.
OutputFrame LoadFrame(int32_t sizeOn, int32_t width, int32_t height, int32_t rateOn, double frameRate) {
  return OutputFrame{sizeOn, width, height, rateOn, frameRate};
}

// Writes all five values whatever the two switches say, so a size typed before unticking its box
// is kept for next time. AVI does not use this helper because it stores by another rule.
void StoreFrame(const OutputFrame& f, Live<int32_t>& sizeOn, Live<int32_t>& width, Live<int32_t>& height,
                Live<int32_t>& rateOn, Live<double>& frameRate) {
  sizeOn = f.sizeOn;
  width = f.width;
  height = f.height;
  rateOn = f.rateOn;
  frameRate = f.frameRate;
}

}  // namespace

int ShownSplitCount(int stored) {
  // A stored 0 or 9 shows as 2, while 8 stays 8. Only the shown value is corrected; the record
  // keeps its number until a Store function runs.
  return stored >= 2 && stored <= 8 ? stored : 2;
}

// ---- QXV ------------------------------------------------------------------

QxvSetupValues LoadQxvSetup(const CutterSettings& s) {
  const CutterConfig& c = s.config;
  QxvSetupValues v;
  const int codec = c.qxvCodec;
  // The codec number packs two controls: 6 gives item 2 with high compression on, and 1 gives item
  // 1 with it off.
  v.codecItem = codec & 3;
  v.highCompression = codec >= 4 ? 1 : 0;
  v.keyInterval = c.qxvKeyInterval;
  v.quality = c.qxvQuality;
  v.rateItem = SampleRateItem(c.qxvAudioRate);
  v.channelsItem = ChannelsItem(c.qxvAudioChannels);
  // One combo item stands for two stored fields, the bit depth and the ADPCM switch; QxvBitsOf
  // splits it again when storing.
  v.bitsItem = QxvBitsItem(c.qxvAudioBits, c.qxvAdpcm);
  v.volumeItem = VolumeItem(c.qxvNormalize, c.qxvAutoLevel);
  v.frame = LoadFrame(c.qxvSizeOn, c.qxvWidth, c.qxvHeight, c.qxvRateOn, c.qxvFrameRate);
  v.splitOn = s.config2.qxvSplitOn != 0 ? 1 : 0;
  v.splitCount = ShownSplitCount(s.config2.qxvSplitCount);
  // The record keeps the negative of this switch, so it is inverted here and again in
  // StoreQxvSetup.
  v.highlyParallel = s.config2.parallelOff ? 0 : 1;
  return v;
}

// Overwrites any key interval and quality entered so far, but only in the dialog's values; the
// settings change when StoreQxvSetup runs.
void ApplyQxvCodecChange(int codecItem, QxvSetupValues* v) {
  v->codecItem = codecItem;
  QxvCodecPreset(codecItem, &v->keyInterval, &v->quality);
}

void StoreQxvSetup(const QxvSetupValues& v, CutterSettings* s) {
  CutterConfig& c = s->config;
  // Item 2 with high compression gives 2 + 4 = 6. The mask keeps the result within 0..7 whatever
  // the item is.
  c.qxvCodec = static_cast<int16_t>((v.codecItem & 3) + (v.highCompression ? 4 : 0));
  c.qxvKeyInterval = v.keyInterval;
  c.qxvQuality = static_cast<int16_t>(v.quality);
  c.qxvAudioRate = SampleRateOf(v.rateItem);
  c.qxvAudioChannels = ChannelsOf(v.channelsItem);
  // The locals are int32_t because QxvBitsOf writes through pointers and the record's fields are
  // narrower. Their starting values, 16 bits and the stored ADPCM switch, are what gets stored for
  // anything the call leaves untouched.
  int32_t bits = 16, adpcm = c.qxvAdpcm;
  QxvBitsOf(v.bitsItem, &bits, &adpcm);
  c.qxvAudioBits = static_cast<int16_t>(bits);
  c.qxvAdpcm = static_cast<int16_t>(adpcm);
  StoreVolume(v.volumeItem, &c.qxvNormalize, &c.qxvAutoLevel);
  StoreFrame(v.frame, c.qxvSizeOn, c.qxvWidth, c.qxvHeight, c.qxvRateOn, c.qxvFrameRate);
  s->config2.qxvSplitOn = v.splitOn ? 1 : 0;
  s->config2.qxvSplitCount = static_cast<uint8_t>(v.splitCount);
  s->config2.parallelOff = v.highlyParallel ? 0 : 1;
}

void SetQxvSetupDefaults(CutterSettings* s) {
  SetQxvDefaults(s->config, s->config2);
}

// ---- AVI ------------------------------------------------------------------

AviSetupValues LoadAviSetup(const CutterSettings& s, const std::vector<std::string>& hidden) {
  const CutterConfig& c = s.config;
  AviSetupValues v;
  // The callback refers to the hidden list instead of copying it, so it is valid only as long as
  // the caller's vector lives.
  v.choice = LoadAviChoice(c.aviVideoCompressor, c.aviAudioCompressor, c.aviAudioFormat, c.aviQuality, c.aviKeyInterval,
                           s.codecState, [&hidden](const std::string& name) { return IsHiddenCodec(hidden, name); });
  v.volumeItem = VolumeItem(c.aviNormalize, c.aviAutoLevel);
  v.frame = LoadFrame(c.aviSizeOn, c.aviWidth, c.aviHeight, c.aviRateOn, c.aviFrameRate);
  v.splitOn = s.config2.aviSplitOn != 0 ? 1 : 0;
  v.splitCount = ShownSplitCount(s.config2.aviSplitCount);
  return v;
}

void StoreAviSetup(const AviSetupValues& v, CutterSettings* s) {
  CutterConfig& c = s->config;
  const AviChoice& a = v.choice;
  c.aviSizeOn = v.frame.sizeOn;
  // With the box unticked, a typed 640 x 480 is dropped and the record keeps its earlier size; the
  // frame rate below follows the same rule.
  if (v.frame.sizeOn) {
    c.aviWidth = v.frame.width;
    c.aviHeight = v.frame.height;
  }
  c.aviRateOn = v.frame.rateOn;
  if (v.frame.rateOn) c.aviFrameRate = v.frame.frameRate;
  // The settings hold the quality as a fraction: slider position 75 is stored as 0.75.
  c.aviQuality = AviQualityToSlider(a.quality) * 0.01;
  c.aviKeyInterval = a.keyInterval;
  StoreVolume(v.volumeItem, &c.aviNormalize, &c.aviAutoLevel);
  s->config2.aviSplitOn = v.splitOn ? 1 : 0;
  s->config2.aviSplitCount = static_cast<uint8_t>(v.splitCount);
  // Texts are stored, not item numbers, because LoadAviSetup builds the lists anew without the
  // hidden compressors and an item number could then point to another entry.
  c.aviVideoCompressor = AviChoiceText(a.video, a.videoItem);
  c.aviAudioCompressor = AviChoiceText(a.audio, a.audioItem);
  c.aviAudioFormat = AviChoiceText(a.formatTexts, a.formatItem);
  // The numeric sound fields come from the same choice as the format text above, so the text and
  // the numbers in the record describe one format.
  const AviMediaType t = AviChosenFormat(a);
  c.aviAudioRate = static_cast<int32_t>(t.samplesPerSec);
  c.aviAudioChannels = t.channels;
  c.aviAudioBits = t.bitsPerSample;
  c.aviAudioBytesPerSecond = static_cast<int32_t>(t.avgBytesPerSec);
  s->codecState = a.codecState;
}

void SetAviSetupDefaults(CutterSettings* s) {
  SetAviDefaults(s->config, s->config2);
  // The state block lies outside the two records passed above, so it is cleared separately;
  // otherwise the next load would combine the old block with the default compressor names.
  s->codecState.clear();
}

bool TestAviVideoCompressor(const std::string& name, const std::string& path, int width, int height) {
  std::unique_ptr<AviCompressor> compressor;
  // For the "no compressor" name the pointer stays null and BuildGraph receives null. A named
  // compressor that cannot be bound ends the test here, before the path is touched.
  if (!IsNoVideoCompressor(name.c_str())) {
    compressor = BindCompressorByName(AviCodecKind::kVideo, name.c_str());
    if (!compressor) return false;
  }
  bool ok = false;
  {
    // The inner block destroys the writer before the file is removed, so nothing the writer holds
    // can stand in the way of the removal.
    CAviGraphWriter writer;
    // Counted in units of 100 ns: 10,000,000 / 30 = 333,333.
    writer.frameDuration = 333333;  // 30 frames per second
    writer.width = width;
    writer.height = height;
    if (writer.OpenVideoSource()) ok = writer.BuildGraph(path.c_str(), compressor.get()) != 0;
    writer.CloseUnstarted();
  }
  // Runs whether or not the graph was built, so the path must not name a file that is to be kept.
  RemoveRegularFile(path);
  return ok;
}

// ---- WMV and WMA ----------------------------------------------------------

int WmaFormatItem(int vbr, int twoPass, const std::string& description) {
  // The empty list is handled first because the fallback to item 0 below would otherwise name an
  // entry that does not exist.
  if (CountWmaFormats(vbr, twoPass) == 0) return -1;
  const std::u16string text = Utf8ToUtf16(description);
  const int32_t found = FindWmaFormat(vbr, twoPass, text.c_str());
  return found >= 0 ? found : 0;
}

namespace {

// The fields of a record's Windows Media sound (const for loading).
template <class Int, class Text>
struct WmaSoundFields {
  // The members are references, so assigning through them changes the settings record itself, even
  // through a const WmaSoundFields. The struct must not outlive that record.
  Int &rate, &channels, &bits, &bitRate, &vbr, &twoPass, &peakOn, &peakBitRate, &window;
  Text& description;
};

// The double parentheses in decltype make it see an expression, so the constness of c carries
// over: a const record gives read-only references. With single parentheses the declared member
// type would be used and const records would not bind.
template <class C>
auto WmvSound(C& c) {
  using Fields = WmaSoundFields<std::remove_reference_t<decltype((c.wmvAudioRate))>,
                                std::remove_reference_t<decltype((c.wmvAudioDescription))>>;
  // Nine references of one type are bound by position, so the compiler cannot notice two that are
  // swapped; keep the order of WmaSoundFields.
  return Fields{c.wmvAudioRate,         c.wmvAudioChannels,   c.wmvAudioBits,   c.wmvAudioBitRate,
                c.wmvAudioVbr,          c.wmvAudioTwoPass,    c.wmvAudioPeakOn, c.wmvAudioPeakBitRate,
                c.wmvAudioBufferWindow, c.wmvAudioDescription};
}

// Gives the WMA fields the same shape as WmvSound, so one load and one store template serve both
// formats.
template <class C>
auto WmaSound(C& c) {
  using Fields = WmaSoundFields<std::remove_reference_t<decltype((c.wmaRate))>,
                                std::remove_reference_t<decltype((c.wmaDescription))>>;
  return Fields{c.wmaRate,    c.wmaChannels, c.wmaBits,        c.wmaBitRate,      c.wmaVbr,
                c.wmaTwoPass, c.wmaPeakOn,   c.wmaPeakBitRate, c.wmaBufferWindow, c.wmaDescription};
}

template <class Fields>
WmaSoundValues LoadWmaSound(const Fields& f) {
  WmaSoundValues v;
  v.vbr = f.vbr;
  v.twoPass = f.twoPass;
  // The item is an index into the list chosen by these two switches, so both have to be read
  // first.
  v.formatItem = WmaFormatItem(v.vbr, v.twoPass, f.description);
  v.peakOn = f.peakOn;
  // Whole kilobits only: a stored 128,500 shows as 128 and goes back as 128,000.
  v.peakKbps = f.peakBitRate / 1000;
  v.window = f.window;
  return v;
}

// The selected entry's four numbers and text (none selected, or no list:
// the stored format stays), the switches and the peak limit.
template <class Fields>
void StoreWmaSound(const WmaSoundValues& v, const Fields& f) {
  // The list is rebuilt from the dialog's switches, not the stored ones. The item must therefore
  // have been picked under the same two switches, or it would index another list.
  const std::vector<WmaFormatInfo> list = WmaFormatList(v.vbr, v.twoPass);
  if (v.formatItem >= 0 && static_cast<size_t>(v.formatItem) < list.size()) {
    const WmaFormatInfo& format = list[static_cast<size_t>(v.formatItem)];
    f.rate = format.sampleRate;
    f.channels = format.channels;
    f.bits = format.bitsPerSample;
    f.bitRate = format.bitRate;
    f.description = WmaDescription(format);  // the record keeps at most 255 units of it
  }
  f.vbr = v.vbr;
  f.twoPass = v.twoPass;
  f.peakOn = v.peakOn;
  f.peakBitRate = v.peakKbps * 1000;
  f.window = v.window;
}

}  // namespace

WmvSetupValues LoadWmvSetup(const CutterSettings& s) {
  const CutterConfig& c = s.config;
  WmvSetupValues v;
  v.method = c.wmvMethod;
  v.keyInterval = c.wmvKeyInterval;
  v.quality = c.wmvQuality;
  v.bitRateKbps = c.wmvBitRate / 1000;
  v.peakOn = c.wmvPeakOn;
  v.peakKbps = c.wmvPeakBitRate / 1000;
  v.window = c.wmvBufferWindow;
  // c is const here, so the sound fields are read-only; in StoreWmvSetup the same helper yields
  // writable ones.
  v.sound = LoadWmaSound(WmvSound(c));
  v.volumeItem = VolumeItem(c.wmvNormalize, c.wmvAutoLevel);
  v.frame = LoadFrame(c.wmvSizeOn, c.wmvWidth, c.wmvHeight, c.wmvRateOn, c.wmvFrameRate);
  v.splitOn = s.config2.wmvSplitOn != 0 ? 1 : 0;
  v.splitCount = ShownSplitCount(s.config2.wmvSplitCount);
  v.compatibleCut = c.wmvCompatibleCut;
  v.advanced = c.wmvAdvanced;
  return v;
}

void StoreWmvSetup(const WmvSetupValues& v, CutterSettings* s) {
  CutterConfig& c = s->config;
  c.wmvMethod = v.method;
  c.wmvQuality = v.quality;
  c.wmvBitRate = v.bitRateKbps * 1000;
  c.wmvKeyInterval = v.keyInterval;
  StoreWmaSound(v.sound, WmvSound(c));
  StoreFrame(v.frame, c.wmvSizeOn, c.wmvWidth, c.wmvHeight, c.wmvRateOn, c.wmvFrameRate);
  c.wmvAdvanced = v.advanced;
  c.wmvPeakOn = v.peakOn;
  c.wmvPeakBitRate = v.peakKbps * 1000;
  c.wmvBufferWindow = v.window;
  c.wmvCompatibleCut = v.compatibleCut;
  StoreVolume(v.volumeItem, &c.wmvNormalize, &c.wmvAutoLevel);
  s->config2.wmvSplitOn = v.splitOn ? 1 : 0;
  s->config2.wmvSplitCount = static_cast<uint8_t>(v.splitCount);
}

void SetWmvSetupDefaults(CutterSettings* s) {
  SetWmvDefaults(s->config, s->config2);
}

WmaSetupValues LoadWmaSetup(const CutterSettings& s) {
  const CutterConfig& c = s.config;
  return WmaSetupValues{LoadWmaSound(WmaSound(c)), VolumeItem(c.wmaNormalize, c.wmaAutoLevel)};
}

void StoreWmaSetup(const WmaSetupValues& v, CutterSettings* s) {
  CutterConfig& c = s->config;
  StoreWmaSound(v.sound, WmaSound(c));
  StoreVolume(v.volumeItem, &c.wmaNormalize, &c.wmaAutoLevel);
}

void SetWmaSetupDefaults(CutterSettings* s) {
  SetWmaDefaults(s->config);
}

// The result is a snapshot: compute it again after a change of the method or of the peak, size,
// frame rate or split switches.
WmvEnabling WmvEnablingOf(const WmvSetupValues& v) {
  WmvEnabling e;
  const WmvVideoEnabling video = WmvVideoEnablingOf(v.method, v.peakOn != 0);
  e.quality = video.quality;
  e.bitRate = video.bitRate;
  e.peakBox = video.limit;
  e.peakFields = video.limitValues;
  e.size = v.frame.sizeOn != 0;
  e.rate = v.frame.rateOn != 0;
  e.splitCount = v.splitOn != 0;
  return e;
}

bool WmaPeakBoxEnabled(const WmaSoundValues& v) {
  return WmaLimitEnablingOf(v.vbr != 0, v.twoPass != 0, v.peakOn != 0).limit;
}

bool WmaPeakFieldsEnabled(const WmaSoundValues& v) {
  return WmaLimitEnablingOf(v.vbr != 0, v.twoPass != 0, v.peakOn != 0).limitValues;
}

// ---- WAV, M4A, MP4 --------------------------------------------------------

WavSetupValues LoadWavSetup(const CutterSettings& s) {
  const CutterConfig& c = s.config;
  return WavSetupValues{SampleRateItem(c.wavRate), ChannelsItem(c.wavChannels), c.wavBits == 16 ? 0 : 1,
                        VolumeItem(c.wavNormalize, c.wavAutoLevel)};
}

void StoreWavSetup(const WavSetupValues& v, CutterSettings* s) {
  CutterConfig& c = s->config;
  c.wavRate = SampleRateOf(v.rateItem);
  c.wavChannels = ChannelsOf(v.channelsItem);
  // Loading and storing fall back differently: a stored depth other than 16 shows as item 1,
  // whereas an item other than 1, including -1, stores 16.
  c.wavBits = v.bitsItem == 1 ? 8 : 16;
  StoreVolume(v.volumeItem, &c.wavNormalize, &c.wavAutoLevel);
}

void SetWavSetupDefaults(CutterSettings* s) {
  SetWavDefaults(s->config);
}

M4aSetupValues LoadM4aSetup(const CutterSettings& s) {
  const CutterConfig2& c = s.config2;
  return M4aSetupValues{AacRateItem(c.m4aRate), ChannelsItem(c.m4aChannels), AacBitRateItem(c.m4aBitRate),
                        VolumeItem(c.m4aNormalize, c.m4aAutoLevel)};
}

void StoreM4aSetup(const M4aSetupValues& v, CutterSettings* s) {
  CutterConfig2& c = s->config2;
  c.m4aRate = AacRateOf(v.rateItem);
  c.m4aChannels = ChannelsOf(v.channelsItem);
  c.m4aBitRate = AacBitRateOf(v.bitsItem);
  StoreAacVolume(v.volumeItem, &c.m4aNormalize, &c.m4aAutoLevel);
}

void SetM4aSetupDefaults(CutterSettings* s) {
  SetM4aDefaults(s->config2);
}

Mp4SetupValues LoadMp4Setup(const CutterSettings& s) {
  const CutterConfig2& c = s.config2;
  Mp4SetupValues v;
  // All three profiles are listed here; a value of none of them selects none.
  const int profile = c.mp4Profile;
  // A stored 5 becomes -1 here, and StoreMp4Setup then leaves the 5 in place unless the user picks
  // a profile.
  v.profile = profile >= 0 && profile <= 2 ? profile : -1;
  v.quality = c.mp4Quality;
  v.hardware = c.mp4Hardware;
  v.rateItem = AacRateItem(c.mp4AudioRate);
  v.channelsItem = ChannelsItem(c.mp4AudioChannels);
  v.bitRateItem = AacBitRateItem(c.mp4AudioBitRate);
  v.volumeItem = VolumeItem(c.mp4Normalize, c.mp4AutoLevel);
  v.frame = LoadFrame(c.mp4SizeOn, c.mp4Width, c.mp4Height, c.mp4RateOn, c.mp4FrameRate);
  return v;
}

void StoreMp4Setup(const Mp4SetupValues& v, CutterSettings* s) {
  CutterConfig2& c = s->config2;
  if (v.profile >= 0) c.mp4Profile = v.profile;  // no selection keeps the stored profile
  c.mp4Quality = v.quality;
  c.mp4Hardware = v.hardware;
  c.mp4AudioRate = AacRateOf(v.rateItem);
  c.mp4AudioChannels = ChannelsOf(v.channelsItem);
  c.mp4AudioBitRate = AacBitRateOf(v.bitRateItem);
  StoreAacVolume(v.volumeItem, &c.mp4Normalize, &c.mp4AutoLevel);
  StoreFrame(v.frame, c.mp4SizeOn, c.mp4Width, c.mp4Height, c.mp4RateOn, c.mp4FrameRate);
}

void SetMp4SetupDefaults(CutterSettings* s) {
  SetMp4Defaults(s->config2);
}

}  // namespace qx::cutter
