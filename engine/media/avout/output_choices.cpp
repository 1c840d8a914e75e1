/*
 * Builds the lists and selections behind the AVI and WMA output settings. LoadAviChoice fills the
 * lists, looks up the stored texts in them by exact match and runs SelectAviVideo and
 * SelectAviAudio, which refresh what depends on the chosen compressor. A dialog's AVI state sits
 * in the caller's AviChoice, so a change of compressor goes through the matching Select function
 * rather than a bare change of the index.
 */
#include "engine/media/avout/output_choices.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "platform/text.h"

namespace {

constexpr int32_t kMaxAudioFormats = 1024;

// A text that is not in the list selects entry 0. An empty list also gives 0, which is then no
// valid index, so LoadAviChoice tests the sound and format lists for emptiness first.
int IndexOf(const std::vector<std::string>& list, const std::string& text) {
  const auto it = std::find(list.begin(), list.end(), text);
  return it == list.end() ? 0 : static_cast<int>(it - list.begin());
}

}  // namespace

std::vector<std::string> AviVideoChoices(const HiddenCodecTest& hidden) {
  std::vector<std::string> list{kNoVideoCompressorName};
  for (int32_t i = 0; i < CountCompressors(CompressorKind::kVideo); ++i) {
    const CompressorEntry& e = *GetCompressor(CompressorKind::kVideo, i);
    if (HasCompressorEncoder(e) && !(hidden && hidden(e.name))) list.push_back(e.name);
  }
  return list;
}

std::vector<std::string> AviAudioChoices(const HiddenCodecTest& hidden) {
  std::vector<std::string> list;
  for (int32_t i = 0; i < CountCompressors(CompressorKind::kAudio); ++i) {
    const CompressorEntry& e = *GetCompressor(CompressorKind::kAudio, i);
    if (hidden && hidden(e.name)) continue;
    auto compressor = BindCompressorByName(CompressorKind::kAudio, e.name);
    if (compressor && CountOutputMediaTypes(compressor.get()) > 0) list.push_back(e.name);
  }
  return list;
}

std::string AviAudioFormatText(const AviMediaType& t) {
  // Bytes / 125 equals bytes x 8 / 1000, rounded down: 176400 bytes per second show as 1411 kbps.
  // LoadAviChoice compares the finished text with the stored one, so another rounding or wording
  // would send stored formats back to the first entry.
  const int kbps = static_cast<int>((t.avgBytesPerSec & 0x1FFFFFFFu) / 125);
  char text[96];
  if (t.bitsPerSample)
    std::snprintf(text, sizeof text, "%dHz %dCh %dBits %dkbps", static_cast<int>(t.samplesPerSec), t.channels,
                  t.bitsPerSample, kbps);
  else
    std::snprintf(text, sizeof text, "%dHz %dCh %dkbps", static_cast<int>(t.samplesPerSec), t.channels, kbps);
  return text;
}

AviVideoCapabilities QueryAviVideoCapabilities(const std::string& name) {
  AviVideoCapabilities caps;
  auto compressor = BindCompressorByName(AviCodecKind::kVideo, name.c_str());
  if (!compressor) return caps;  // "無圧縮", or no longer there
  const CompressorEntry* entry = GetCompressor(AviCodecKind::kVideo, compressor->tableIndex);
  if (!entry) return caps;
  // The answer comes from trying the entry's own defaults on a bound compressor. The defaults are
  // filled in even when it refuses, so callers check the flags before using them.
  const bool takes = SetCompressorQuality(compressor.get(), entry->defaultQuality, entry->defaultKeyFrameRate) != 0;
  caps.quality = caps.keyFrames = takes;
  caps.defaultQuality = entry->defaultQuality;
  caps.defaultKeyFrameRate = entry->defaultKeyFrameRate;
  return caps;
}

std::vector<AviMediaType> AviAudioFormats(const std::string& name) {
  std::vector<AviMediaType> out;
  auto compressor = BindCompressorByName(AviCodecKind::kAudio, name.c_str());
  if (!compressor) return out;
  std::vector<AviMediaType*> array(kMaxAudioFormats);
  const int32_t n = GetOutputMediaTypes(compressor.get(), array.data(), kMaxAudioFormats);
  // The entries are copied out before FreeMediaTypeArray gets the array they came in.
  for (int32_t i = 0; i < n; ++i) out.push_back(*array[static_cast<size_t>(i)]);
  FreeMediaTypeArray(n, array.data());
  return out;
}

void SelectAviAudio(AviChoice* s, int item) {
  s->audioItem = item;
  s->formats.clear();
  s->formatTexts.clear();
  // An item outside the list, such as -1 for no sound compressor, leaves both lists empty and
  // formatItem at -1. The texts follow the order of the formats, so one index serves both.
  if (item >= 0 && static_cast<size_t>(item) < s->audio.size()) s->formats = AviAudioFormats(s->audio[item]);
  for (const AviMediaType& t : s->formats) s->formatTexts.push_back(AviAudioFormatText(t));
  s->formatItem = s->formats.empty() ? -1 : 0;
}

void SelectAviVideo(AviChoice* s, int item) {
  s->videoItem = item;
  s->codecState.clear();
  s->caps = item >= 0 && static_cast<size_t>(item) < s->video.size() ? QueryAviVideoCapabilities(s->video[item])
                                                                     : AviVideoCapabilities{};
  if (s->caps.quality) s->quality = s->caps.defaultQuality;
  if (s->caps.keyFrames) s->keyInterval = s->caps.defaultKeyFrameRate;
}

AviChoice LoadAviChoice(const std::string& videoName, const std::string& audioName, const std::string& formatText,
                        double quality, int32_t keyInterval, const std::vector<uint8_t>& codecState,
                        const HiddenCodecTest& hidden) {
  AviChoice s;
  s.video = AviVideoChoices(hidden);
  s.audio = AviAudioChoices(hidden);
  // SelectAviVideo may overwrite the quality and key interval and clears the state block, so it
  // has to run before the stored values are assigned below.
  SelectAviVideo(&s, IndexOf(s.video, videoName));
  SelectAviAudio(&s, s.audio.empty() ? -1 : IndexOf(s.audio, audioName));
  if (!s.formats.empty()) s.formatItem = IndexOf(s.formatTexts, formatText);
  // The stored values win over the compressor's defaults, and the stored
  // state block is the dialog's until another compressor is chosen.
  s.quality = quality;
  s.keyInterval = keyInterval;
  s.codecState = codecState;
  return s;
}

int AviQualityToSlider(double quality) {
  return static_cast<int>(std::lround(std::clamp(quality, 0.0, 1.0) * 100));
}

std::string AviChoiceText(const std::vector<std::string>& list, int item) {
  return item >= 0 && static_cast<size_t>(item) < list.size() ? list[static_cast<size_t>(item)] : std::string();
}

AviMediaType AviChosenFormat(const AviChoice& s) {
  if (s.formats.empty()) return AviMediaType{};  // 44100 Hz, 2 channels, 16 bits, 176400 bytes/s
  // An index out of range is pulled back: with 3 formats, 7 picks the last and -1 the first. The
  // empty case has to be handled before this, since std::clamp needs an upper bound not below the
  // lower one.
  return s.formats[static_cast<size_t>(std::clamp<int>(s.formatItem, 0, static_cast<int>(s.formats.size()) - 1))];
}

std::vector<WmaFormatInfo> WmaFormatList(int vbr, int twoPass) {
  std::vector<WmaFormatInfo> list(CountWmaFormats(vbr, twoPass));
  if (!list.empty()) GetWmaFormatInfo(list.data(), vbr, twoPass);
  return list;
}

std::string WmaDescription(const WmaFormatInfo& f) {
  // The search ends at the array's end, so a description that fills the array without a terminator
  // is taken whole.
  const auto* end = std::find(std::begin(f.description), std::end(f.description), u'\0');
  return qx::Utf16ToUtf8(std::u16string_view(f.description, static_cast<size_t>(end - f.description)));
}

int32_t WmaFormatChoice(int32_t vbr, int32_t twoPass, const std::string& storedDescription) {
  // Tested first so that the fallback to entry 0 below names an existing format.
  if (CountWmaFormats(vbr, twoPass) == 0) return -1;
  const std::u16string stored = qx::Utf8ToUtf16(storedDescription);
  const int32_t found = FindWmaFormat(vbr, twoPass, stored.c_str());
  return found >= 0 ? found : 0;
}
