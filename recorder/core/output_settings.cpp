#include "recorder/core/output_settings.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "common/suite/suite.h"
#include "platform/text.h"

namespace qx::recorder {

namespace {

// The item of value in a table of values, else fallback.
template <size_t N>
int ItemOf(const int32_t (&table)[N], int32_t value, int fallback) {
  for (size_t i = 0; i < N; ++i)
    if (table[i] == value) return static_cast<int>(i);
  return fallback;
}

template <size_t N>
int32_t ValueOf(const int32_t (&table)[N], int item) {
  return item >= 0 && static_cast<size_t>(item) < N ? table[item] : table[N - 1];
}

constexpr int32_t kQxvRates[] = {48000, 44100, 32000, 22050, 11025, 8000};
constexpr int32_t kMp4Rates[] = {48000, 44100};
constexpr int32_t kMp4BitRates[] = {192000, 160000, 128000, 96000};

// Combo 1030 of every dialog: 2 channels first.
int ChannelsItem(int32_t channels) {
  return channels == 2 ? 0 : 1;
}
int32_t ChannelsOf(int item) {
  return item == 0 ? 2 : 1;
}

}  // namespace

// ---- QXV ------------------------------------------------------------------

QxvSetupValues LoadQxvSetup(const VidlogConfig& c) {
  QxvSetupValues v;
  v.codecItem = c.qxvCodec & 3;
  v.highCompression = c.qxvCodec > 3 ? 1 : 0;
  v.keyInterval = c.qxvKeyInterval;
  v.quality = c.qxvQuality;
  v.parallel = c.qxvNoParallel ? 0 : 1;
  // 44100 Hz stands for every rate the list does not have.
  v.rateItem = ItemOf(kQxvRates, c.qxvAudioRate, 1);
  v.channelsItem = ChannelsItem(c.qxvAudioChannels);
  if (c.qxvAudioBits == 8)
    v.bitsItem = 1;
  else if (c.qxvAudioBits == 16)
    v.bitsItem = c.qxvAudioAdpcm ? 2 : 0;
  else
    v.bitsItem = 2;
  return v;
}

bool QxvQualityEnabled(int codecItem) {
  return codecItem == 2 || codecItem == 3;
}

void ApplyQxvCodecPreset(int codecItem, QxvSetupValues* v) {
  v->codecItem = codecItem;
  switch (codecItem) {
    case 2:
      v->quality = 90;
      v->keyInterval = 30;
      break;
    case 3:
      v->quality = 50;
      v->keyInterval = 90;
      break;
    default: v->keyInterval = 30; break;
  }
}

void StoreQxvSetup(const QxvSetupValues& v, VidlogConfig* c) {
  c->qxvCodec = static_cast<int16_t>((v.codecItem & 3) + (v.highCompression ? 4 : 0));
  c->qxvKeyInterval = v.keyInterval;
  c->qxvQuality = static_cast<int16_t>(v.quality);
  c->qxvAudioRate = ValueOf(kQxvRates, v.rateItem);
  c->qxvAudioChannels = ChannelsOf(v.channelsItem);
  switch (v.bitsItem) {
    case 0:
      c->qxvAudioBits = 16;
      c->qxvAudioAdpcm = 0;
      break;
    case 1:
      c->qxvAudioBits = 8;
      c->qxvAudioAdpcm = 0;
      break;
    case 2:
      c->qxvAudioBits = 16;
      c->qxvAudioAdpcm = 1;
      break;
    default: c->qxvAudioBits = 16; break;  // no selection: the QX-ADPCM field stays
  }
  c->qxvNoParallel = v.parallel ? 0 : 1;
}

void SetQxvSetupDefaults(VidlogConfig* c) {
  SetQxvDefaults(c);
  c->qxvNoParallel = 0;
}

// ---- WMV ------------------------------------------------------------------

WmvSetupValues LoadWmvSetup(const VidlogConfig& c) {
  WmvSetupValues v;
  v.method = c.wmvMode;
  v.keyIntervalMs = c.wmvKeyIntervalMs;
  v.quality = c.wmvQuality;
  v.bitRateKbps = c.wmvBitRate / 1000;
  v.vbr = c.wmvAudioVbr ? 1 : 0;
  v.advanced = c.wmvAdvancedProfile;
  v.formatItem = WmaFormatChoice(v.vbr, 0, c.wmvAudioFormatName.Get());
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
  v.rateItem = c.mp4AudioRate == 48000 ? 0 : 1;
  v.channelsItem = ChannelsItem(c.mp4AudioChannels);
  v.bitRateItem = ItemOf(kMp4BitRates, c.mp4AudioBitRate, 3);
  return v;
}

void StoreMp4Setup(const Mp4SetupValues& v, VidlogConfig* c) {
  c->mp4Profile = v.profile;
  c->mp4Quality = v.quality;
  c->mp4HardwareEncode = v.hardware;
  c->mp4AudioRate = ValueOf(kMp4Rates, v.rateItem);
  c->mp4AudioChannels = ChannelsOf(v.channelsItem);
  c->mp4AudioBitRate = ValueOf(kMp4BitRates, v.bitRateItem);
  c->mp4NoPadFrames = v.noPadFrames;
}

void SetMp4SetupDefaults(VidlogConfig* c) {
  SetMp4Defaults(c);
  c->mp4NoPadFrames = 0;
}

// ---- AVI ------------------------------------------------------------------

namespace {

int IndexOf(const std::vector<std::string>& list, const std::string& text) {
  const auto it = std::find(list.begin(), list.end(), text);
  return it == list.end() ? 0 : static_cast<int>(it - list.begin());
}

}  // namespace

void SelectAviAudio(AviSetupState* s, int item) {
  s->audioItem = item;
  s->formats.clear();
  s->formatTexts.clear();
  if (item >= 0 && static_cast<size_t>(item) < s->audio.size()) s->formats = AviAudioFormatsOf(s->audio[item]);
  for (const AviMediaType& t : s->formats) s->formatTexts.push_back(AviAudioFormatText(t));
  s->formatItem = s->formats.empty() ? -1 : 0;
}

void SelectAviVideo(AviSetupState* s, int item) {
  s->videoItem = item;
  s->codecState.clear();
  s->caps = item >= 0 && static_cast<size_t>(item) < s->video.size() ? QueryAviVideoCapabilities(s->video[item])
                                                                     : AviVideoCapabilities{};
  if (s->caps.quality) s->quality = s->caps.defaultQuality;
  if (s->caps.keyFrames) s->keyInterval = s->caps.defaultKeyFrameRate;
}

AviSetupState LoadAviSetup(const VidlogConfig& c, const std::vector<uint8_t>& codecState,
                           const std::vector<std::string>& hidden) {
  AviSetupState s;
  const HiddenCodecTest isHidden = [&hidden](const std::string& name) { return IsHiddenCodec(hidden, name); };
  s.video = AviVideoChoices(isHidden);
  s.audio = AviAudioChoices(isHidden);
  SelectAviVideo(&s, IndexOf(s.video, c.aviVideoCodec.Get()));
  SelectAviAudio(&s, s.audio.empty() ? -1 : IndexOf(s.audio, c.aviAudioCodec.Get()));
  if (!s.formats.empty()) s.formatItem = IndexOf(s.formatTexts, c.aviAudioFormat.Get());
  // The stored values win over the compressor's defaults, and the stored
  // state block is the dialog's until another compressor is chosen.
  s.quality = c.aviQuality;
  s.keyInterval = c.aviKeyInterval;
  s.codecState = codecState;
  return s;
}

int AviQualityToSlider(double quality) {
  return static_cast<int>(std::lround(std::clamp(quality, 0.0, 1.0) * 100));
}

void StoreAviSetup(const AviSetupState& s, VidlogConfig* c, std::vector<uint8_t>* codecState) {
  auto text = [](const std::vector<std::string>& list, int item) {
    return item >= 0 && static_cast<size_t>(item) < list.size() ? list[static_cast<size_t>(item)] : std::string();
  };
  c->aviQuality = AviQualityToSlider(s.quality) / 100.0;
  c->aviKeyInterval = s.keyInterval;
  c->aviVideoCodec.Set(text(s.video, s.videoItem));
  c->aviAudioCodec.Set(text(s.audio, s.audioItem));
  c->aviAudioFormat.Set(text(s.formatTexts, s.formatItem));
  *codecState = s.codecState;
  c->aviCodecStateSize = static_cast<int32_t>(codecState->size());
  if (!s.formats.empty()) {
    const AviMediaType& t = s.formats[static_cast<size_t>(std::clamp<int>(s.formatItem, 0, s.formats.size() - 1))];
    c->aviAudioRate = static_cast<int32_t>(t.samplesPerSec);
    c->aviAudioChannels = t.channels;
    c->aviAudioBits = t.bitsPerSample;
    c->aviAudioBytesPerSec = static_cast<int32_t>(t.avgBytesPerSec);
  } else {
    c->aviAudioRate = 44100;
    c->aviAudioChannels = 2;
    c->aviAudioBits = 16;
    c->aviAudioBytesPerSec = 176400;
  }
}

void SetAviSetupDefaults(VidlogConfig* c, std::vector<uint8_t>* codecState) {
  SetAviMjpegDefaults(c);
  codecState->clear();
}

}  // namespace qx::recorder
