#include "engine/media/avout/output_choices.h"

#include <algorithm>
#include <cstdio>
#include <iterator>

#include "platform/text.h"

namespace {

constexpr int32_t kMaxAudioFormats = 1024;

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

std::vector<AviMediaType> AviAudioFormatsOf(const std::string& name) {
  std::vector<AviMediaType> out;
  auto compressor = BindCompressorByName(CompressorKind::kAudio, name.c_str());
  if (!compressor) return out;
  std::vector<AviMediaType*> array(kMaxAudioFormats);
  const int32_t n = GetOutputMediaTypes(compressor.get(), array.data(), kMaxAudioFormats);
  for (int32_t i = 0; i < n; ++i) out.push_back(*array[static_cast<size_t>(i)]);
  FreeMediaTypeArray(n, array.data());
  return out;
}

std::string AviAudioFormatText(const AviMediaType& t) {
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
  auto compressor = BindCompressorByName(CompressorKind::kVideo, name.c_str());
  if (!compressor) return caps;  // "無圧縮", or no longer there
  const CompressorEntry* entry = GetCompressor(CompressorKind::kVideo, compressor->tableIndex);
  if (!entry) return caps;
  const bool takes = SetCompressorQuality(compressor.get(), entry->defaultQuality, entry->defaultKeyFrameRate) != 0;
  caps.quality = caps.keyFrames = takes;
  caps.defaultQuality = entry->defaultQuality;
  caps.defaultKeyFrameRate = entry->defaultKeyFrameRate;
  return caps;
}

std::vector<WmaFormatInfo> WmaFormatList(int32_t vbr, int32_t twoPass) {
  std::vector<WmaFormatInfo> list(CountWmaFormats(vbr, twoPass));
  if (!list.empty()) GetWmaFormatInfo(list.data(), vbr, twoPass);
  return list;
}

std::string WmaDescription(const WmaFormatInfo& f) {
  const auto* end = std::find(std::begin(f.description), std::end(f.description), u'\0');
  return qx::Utf16ToUtf8(std::u16string_view(f.description, static_cast<size_t>(end - f.description)));
}

int32_t WmaFormatChoice(int32_t vbr, int32_t twoPass, const std::string& storedDescription) {
  if (CountWmaFormats(vbr, twoPass) == 0) return -1;
  const std::u16string stored = qx::Utf8ToUtf16(storedDescription);
  const int32_t found = FindWmaFormat(vbr, twoPass, stored.c_str());
  return found >= 0 ? found : 0;
}
