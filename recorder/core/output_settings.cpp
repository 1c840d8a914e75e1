/*
 * Carries the settings of the four output formats between the stored VidlogConfig and the values
 * the dialog controls hold. QXV and MP4 map stored rates and channels to list positions and back,
 * while WMV and AVI find the stored sound format again by its text. The functions keep no state of
 * their own: the caller owns the record, the value struct and, for AVI, the codec state block that
 * lies beside the record. The defaults functions change only the stored side, so a dialog has to
 * load again to show them.
 */
#include "recorder/core/output_settings.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "common/suite/output_maps.h"
#include "common/suite/suite.h"
#include "platform/text.h"

namespace qx::recorder {

// ---- QXV ------------------------------------------------------------------

QxvSetupValues LoadQxvSetup(const VidlogConfig& c) {
  QxvSetupValues v;
  // The stored codec number packs two controls: the low two bits are the coding, and 4 is added
  // for high compression. A stored 6 shows item 2 with the check on, and StoreQxvSetup makes 6 of
  // them again.
  v.codecItem = c.qxvCodec & 3;
  v.highCompression = c.qxvCodec > 3 ? 1 : 0;
  v.keyInterval = c.qxvKeyInterval;
  v.quality = c.qxvQuality;
  v.parallel = c.qxvNoParallel ? 0 : 1;
  // 44100 Hz stands for every rate the list does not have.
  v.rateItem = SampleRateItem(c.qxvAudioRate);
  v.channelsItem = ChannelsItem(c.qxvAudioChannels);
  v.bitsItem = QxvBitsItem(c.qxvAudioBits, c.qxvAudioAdpcm);
  return v;
}

void ApplyQxvCodecPreset(int codecItem, QxvSetupValues* v) {
  v->codecItem = codecItem;
  QxvCodecPreset(codecItem, &v->keyInterval, &v->quality);
}

void StoreQxvSetup(const QxvSetupValues& v, VidlogConfig* c) {
  c->qxvCodec = static_cast<int16_t>((v.codecItem & 3) + (v.highCompression ? 4 : 0));
  c->qxvKeyInterval = v.keyInterval;
  c->qxvQuality = static_cast<int16_t>(v.quality);
  c->qxvAudioRate = SampleRateOf(v.rateItem);
  c->qxvAudioChannels = ChannelsOf(v.channelsItem);
  int32_t bits = 16, adpcm = c->qxvAudioAdpcm;
  QxvBitsOf(v.bitsItem, &bits, &adpcm);  // no selection: the QX-ADPCM field stays
  c->qxvAudioBits = static_cast<int16_t>(bits);
  c->qxvAudioAdpcm = static_cast<int16_t>(adpcm);
  c->qxvNoParallel = v.parallel ? 0 : 1;
}

void SetQxvSetupDefaults(VidlogConfig* c) {
  SetQxvDefaults(c);
  // Set after the shared defaults, so parallel coding ends up on whatever they leave in this
  // field.
  c->qxvNoParallel = 0;
}

// ---- WMV ------------------------------------------------------------------

WmvSetupValues LoadWmvSetup(const VidlogConfig& c) {
  WmvSetupValues v;
  v.method = c.wmvMode;
  v.keyIntervalMs = c.wmvKeyIntervalMs;
  v.quality = c.wmvQuality;
  // The record holds bits per second and the edit whole kilobits. The division drops the
  // remainder: 1999500 shows as 1999 and is stored back as 1999000.
  v.bitRateKbps = c.wmvBitRate / 1000;
  v.vbr = c.wmvAudioVbr ? 1 : 0;
  v.advanced = c.wmvAdvancedProfile;
  const std::u16string stored = Utf8ToUtf16(c.wmvAudioFormatName.Get());
  const int32_t found = FindWmaFormat(v.vbr, 0, stored.c_str());
  // A stored text that matches no entry selects the first one. An empty list gives -1, which
  // StoreWmvSetup takes as no selection.
  v.formatItem = found >= 0 ? found : CountWmaFormats(v.vbr, 0) > 0 ? 0 : -1;
  return v;
}

bool WmvQualityEnabled(int method) {
  return method == 0;
}

bool WmvBitRateEnabled(int method) {
  return method != 0;
}

void StoreWmvSetup(const WmvSetupValues& v, VidlogConfig* c) {
  c->wmvMode = v.method;
  c->wmvQuality = v.quality;
  c->wmvBitRate = v.bitRateKbps * 1000;
  c->wmvKeyIntervalMs = v.keyIntervalMs;
  const std::vector<WmaFormatInfo> list = WmaFormatList(v.vbr);
  // The position counts within the list for this vbr value, so it must come from the same list.
  // With -1 or a position past the end, the stored rate, channels, bits, bit rate and name all
  // stay together as they were.
  if (v.formatItem >= 0 && static_cast<size_t>(v.formatItem) < list.size()) {
    const WmaFormatInfo& f = list[static_cast<size_t>(v.formatItem)];
    c->wmvAudioRate = f.sampleRate;
    c->wmvAudioChannels = f.channels;
    c->wmvAudioBits = f.bitsPerSample;
    c->wmvAudioBitRate = f.bitRate;
    // A stored text that names this entry in another form (the movie
    // programs' "(A/V)" text) is kept as it is.
    const std::u16string stored = Utf8ToUtf16(c->wmvAudioFormatName.Get());
    if (FindWmaFormat(v.vbr, 0, stored.c_str()) != v.formatItem) c->wmvAudioFormatName.Set(WmaDescription(f));
  }
  c->wmvAdvancedProfile = v.advanced;
  c->wmvAudioVbr = v.vbr;
}

void SetWmvSetupDefaults(VidlogConfig* c) {
  SetWmvDefaults(c);
}

// ---- MP4 ------------------------------------------------------------------

Mp4SetupValues LoadMp4Setup(const VidlogConfig& c) {
  Mp4SetupValues v;
  // Every profile is listed here; a value from a damaged file shows the first.
  v.profile = c.mp4Profile >= 0 && c.mp4Profile < 3 ? c.mp4Profile : 0;
  v.quality = c.mp4Quality;
  v.hardware = c.mp4HardwareEncode;
  v.noPadFrames = c.mp4NoPadFrames;
  v.rateItem = AacRateItem(c.mp4AudioRate);
  v.channelsItem = ChannelsItem(c.mp4AudioChannels);
  v.bitRateItem = AacBitRateItem(c.mp4AudioBitRate);
  return v;
}

void StoreMp4Setup(const Mp4SetupValues& v, VidlogConfig* c) {
  c->mp4Profile = v.profile;
  c->mp4Quality = v.quality;
  c->mp4HardwareEncode = v.hardware;
  c->mp4AudioRate = AacRateOf(v.rateItem);
  c->mp4AudioChannels = ChannelsOf(v.channelsItem);
  c->mp4AudioBitRate = AacBitRateOf(v.bitRateItem);
  c->mp4NoPadFrames = v.noPadFrames;
}

void SetMp4SetupDefaults(VidlogConfig* c) {
  SetMp4Defaults(c);
  // Written after the shared defaults, so this option is off whatever they do with it.
  c->mp4NoPadFrames = 0;
}

// ---- AVI ------------------------------------------------------------------

AviSetupState LoadAviSetup(const VidlogConfig& c, const std::vector<uint8_t>& codecState,
                           const std::vector<std::string>& hidden) {
  // The filter refers to the caller's hidden list instead of copying it, so that list has to
  // outlive every use of the filter.
  return LoadAviChoice(c.aviVideoCodec.Get(), c.aviAudioCodec.Get(), c.aviAudioFormat.Get(), c.aviQuality,
                       c.aviKeyInterval, codecState,
                       [&hidden](const std::string& name) { return IsHiddenCodec(hidden, name); });
}

void StoreAviSetup(const AviSetupState& s, VidlogConfig* c, std::vector<uint8_t>* codecState) {
  // The record keeps quality as a fraction of 1 and the slider works in hundredths: position 75 is
  // stored as 0.75.
  c->aviQuality = AviQualityToSlider(s.quality) / 100.0;
  c->aviKeyInterval = s.keyInterval;
  // Texts are stored, not list positions, because LoadAviSetup selects by text and positions shift
  // when entries are hidden.
  c->aviVideoCodec.Set(AviChoiceText(s.video, s.videoItem));
  c->aviAudioCodec.Set(AviChoiceText(s.audio, s.audioItem));
  c->aviAudioFormat.Set(AviChoiceText(s.formatTexts, s.formatItem));
  *codecState = s.codecState;
  c->aviCodecStateSize = static_cast<int32_t>(codecState->size());
  // The chosen format is also stored as numbers, since RecorderWriter::Start takes the AVI sound
  // rate, channels, bits and byte rate from these fields and does not look the text up.
  const AviMediaType t = AviChosenFormat(s);
  c->aviAudioRate = static_cast<int32_t>(t.samplesPerSec);
  c->aviAudioChannels = t.channels;
  c->aviAudioBits = t.bitsPerSample;
  c->aviAudioBytesPerSec = static_cast<int32_t>(t.avgBytesPerSec);
}

void SetAviSetupDefaults(VidlogConfig* c, std::vector<uint8_t>* codecState) {
  SetAviMjpegDefaults(c);
  // The state block is no part of the record, so resetting the record alone would leave the former
  // codec's state in use.
  codecState->clear();
}

}  // namespace qx::recorder
