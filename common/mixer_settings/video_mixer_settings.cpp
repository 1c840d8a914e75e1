/*
 * Stores a video mixer configuration, a header and up to a fixed number of source records, in a
 * setup file and in a shared memory, and reads both back. The seven header values lie at 28..55 in
 * both forms, so one pair of helpers serves them, and the source records share one encoder and one
 * decoder. Whatever is read back is assembled in a local configuration and handed over after the
 * header and every source have passed their checks. The two preview settings travel in the file
 * but are not published. Publishing does nothing until Create has succeeded.
 */
#include "common/mixer_settings/video_mixer_settings.h"

#include <atomic>
#include <cstring>

#include "common/mixer_settings/record_words.h"
#include "platform/file.h"
#include "platform/known_folders.h"
#include "platform/text.h"

namespace qx {
namespace {

using namespace mixer_words;

// p is the start of the whole header, not of the values. The count is written as given, so callers
// limit it first.
void PutHeaderValues(uint8_t* p, const VideoMixerConfig& c) {
  Put32(p + 28, static_cast<uint32_t>(c.width));
  Put32(p + 32, static_cast<uint32_t>(c.height));
  Put32(p + 36, static_cast<uint32_t>(c.rate));
  Put32(p + 40, static_cast<uint32_t>(c.frontMostOnly));
  Put32(p + 44, static_cast<uint32_t>(c.mirror));
  Put32(p + 48, static_cast<uint32_t>(c.flip));
  Put32(p + 52, static_cast<uint32_t>(c.count));
}

// Header values 28..55 of the memory or the file into *c, with the checks.
bool GetHeaderValues(const uint8_t* p, VideoMixerConfig* c) {
  const int32_t width = Get32(p + 28), height = Get32(p + 32), rate = Get32(p + 36), count = Get32(p + 52);
  // Tested before anything is assigned, so a refused header leaves *c as it was. The count in
  // particular must be bounded here, because callers index the sources with it. The three flags
  // below are copied without a check.
  if (!MixerHeaderInRange(width, height, rate, count)) return false;
  c->width = width;
  c->height = height;
  c->rate = rate;
  c->frontMostOnly = Get32(p + 40);
  c->mirror = Get32(p + 44);
  c->flip = Get32(p + 48);
  c->count = count;
  return true;
}

}  // namespace

// Reads the units' bytes as they lie in memory, which gives the field's low-byte-first order on a
// little-endian host; EncodeMixerSource splits the units by shifting instead.
std::string MixerSourceName(const VideoMixerSource& source) {
  return ReadUtf16Field(reinterpret_cast<const uint8_t*>(source.name), kVideoMixerNameUnits);
}

void SetMixerSourceName(VideoMixerSource* source, const std::string& utf8) {
  uint8_t field[kVideoMixerNameUnits * 2];
  WriteUtf16Field(field, kVideoMixerNameUnits, utf8);
  std::memcpy(source->name, field, sizeof field);
}

// The limit counts UTF-16 units, not bytes: a kana takes three bytes in UTF-8 but one unit.
bool MixerSourceNameFits(const std::string& utf8) {
  return Utf16Length(utf8) <= kMixerSourceNameUnits;
}

// A count of 0 is valid: a configuration may have no sources.
bool MixerHeaderInRange(int32_t width, int32_t height, int32_t rate, int32_t count) {
  return InRange(width, kMixerMinSide, kMixerMaxSide) && InRange(height, kMixerMinSide, kMixerMaxSide) &&
         InRange(rate, kMixerMinRate, kMixerMaxRate) && InRange(count, 0, kVideoMixerMaxSources);
}

// Sizes, positions and the stream index are checked only where the chosen mode uses them. With
// sizeMode 4 a height of 0 passes, since only the width is tested; with sizeMode 6 the same height
// refuses the record. The x and y values matter only in positionMode 5.
bool MixerSourceInRange(const VideoMixerSource& s) {
  if (!InRange(s.kind, 0, 1) || !InRange(s.sizeMode, 0, 6) || !InRange(s.positionMode, 0, 5)) return false;
  if ((s.sizeMode == 4 || s.sizeMode == 6) && !InRange(s.width, 1, 9999)) return false;
  if ((s.sizeMode == 5 || s.sizeMode == 6) && !InRange(s.height, 1, 9999)) return false;
  if (s.positionMode == 5 && (!InRange(s.x, -9999, 9999) || !InRange(s.y, -9999, 9999))) return false;
  if (s.kind == kMixerSourceStream && !InRange(s.streamIndex, 0, 127)) return false;
  if (s.brightnessOn > 1 || s.translucencyOn > 1 || !InRange(s.contrastOn, 0, 1) || !InRange(s.temperatureOn, 0, 1) ||
      !InRange(s.saturationOn, 0, 1))
    return false;
  // These values must be in range even when their switch is off, so an unused contrast of 101
  // still refuses the record.
  return InRange(s.brightness, -100, 100) && s.translucency <= 100 && InRange(s.contrast, -100, 100) &&
         InRange(s.temperature, -100, 100) && InRange(s.saturation, -100, 100);
}

void EncodeMixerSource(const VideoMixerSource& s, uint8_t* out) {
  // Clears bytes 34..35 and 50..51, which lie between the fields and are not written below.
  std::memset(out, 0, kVideoMixerSourceBytes);
  // The order of this array is the stored layout: element i goes to offset 4 * i, so streamIndex,
  // the eighth, lands at 28.
  const int32_t ints[8] = {s.kind, s.sizeMode, s.positionMode, s.x, s.y, s.width, s.height, s.streamIndex};
  for (int i = 0; i < 8; ++i) Put32(out + 4 * i, static_cast<uint32_t>(ints[i]));
  out[32] = s.brightnessOn;
  out[33] = s.translucencyOn;
  Put32(out + 36, static_cast<uint32_t>(s.contrastOn));
  Put32(out + 40, static_cast<uint32_t>(s.temperatureOn));
  Put32(out + 44, static_cast<uint32_t>(s.saturationOn));
  // A negative brightness is kept in two's complement: -100 is stored as 156, and
  // DecodeMixerSource gets -100 back through int8_t.
  out[48] = static_cast<uint8_t>(s.brightness);
  out[49] = s.translucency;
  Put32(out + 52, static_cast<uint32_t>(s.contrast));
  Put32(out + 56, static_cast<uint32_t>(s.temperature));
  Put32(out + 60, static_cast<uint32_t>(s.saturation));
  for (int i = 0; i < kVideoMixerNameUnits; ++i) {
    out[64 + 2 * i] = static_cast<uint8_t>(s.name[i]);
    out[65 + 2 * i] = static_cast<uint8_t>(s.name[i] >> 8);
  }
}

// Unpacks without judging; callers follow it with MixerSourceInRange.
void DecodeMixerSource(const uint8_t* in, VideoMixerSource* s) {
  *s = VideoMixerSource{};
  s->kind = Get32(in);
  s->sizeMode = Get32(in + 4);
  s->positionMode = Get32(in + 8);
  s->x = Get32(in + 12);
  s->y = Get32(in + 16);
  s->width = Get32(in + 20);
  s->height = Get32(in + 24);
  s->streamIndex = Get32(in + 28);
  s->brightnessOn = in[32];
  s->translucencyOn = in[33];
  s->contrastOn = Get32(in + 36);
  s->temperatureOn = Get32(in + 40);
  s->saturationOn = Get32(in + 44);
  // Without the cast to a signed byte, negative values would come back as 128 or more and be
  // refused.
  s->brightness = static_cast<int8_t>(in[48]);
  s->translucency = in[49];
  s->contrast = Get32(in + 52);
  s->temperature = Get32(in + 56);
  s->saturation = Get32(in + 60);
  for (int i = 0; i < kVideoMixerNameUnits; ++i)
    s->name[i] = static_cast<char16_t>(in[64 + 2 * i] | in[65 + 2 * i] << 8);
  // Guarantees an end to a name whose stored field is full.
  s->name[kVideoMixerNameUnits - 1] = 0;
}

std::string VideoMixerSetupPath() {
  return DataHome() + "/Dreampaintbox/" + kVideoMixerFolderName + "/setup.bin";
}

std::vector<uint8_t> EncodeVideoMixerSetup(const VideoMixerConfig& c) {
  // A count out of range yields a file with a header and no sources, since a wrong count says
  // nothing about which records are valid.
  const int32_t n = InRange(c.count, 0, kVideoMixerMaxSources) ? c.count : 0;
  std::vector<uint8_t> out(kVideoMixerHeaderBytes + size_t(n) * kVideoMixerSourceBytes, 0);
  std::memcpy(out.data(), kVideoMixerSignature, 16);
  Put32(out.data() + 20, static_cast<uint32_t>(c.previewShown));
  Put32(out.data() + 24, static_cast<uint32_t>(c.previewSelectedOnly));
  // The configuration is const, so the corrected count goes into a copy; otherwise the header
  // could announce records that are not there.
  VideoMixerConfig header = c;
  header.count = n;
  PutHeaderValues(out.data(), header);
  for (int32_t i = 0; i < n; ++i)
    EncodeMixerSource(c.sources[i], out.data() + kVideoMixerHeaderBytes + size_t(i) * kVideoMixerSourceBytes);
  return out;
}

bool DecodeVideoMixerSetup(const uint8_t* data, size_t size, VideoMixerConfig* config) {
  *config = VideoMixerConfig{};
  // The length comes first, so that the signature and the header values are read within the data.
  if (size < kVideoMixerHeaderBytes || std::memcmp(data, kVideoMixerSignature, 16) != 0) return false;
  VideoMixerConfig c;
  c.previewShown = Get32(data + 20);
  c.previewSelectedOnly = Get32(data + 24);
  if (!GetHeaderValues(data, &c)) return false;
  // The count has passed the header check by now, so the product is small and cannot go negative.
  // Bytes past the last record are ignored.
  if (size < kVideoMixerHeaderBytes + size_t(c.count) * kVideoMixerSourceBytes) return false;
  for (int32_t i = 0; i < c.count; ++i) {
    DecodeMixerSource(data + kVideoMixerHeaderBytes + size_t(i) * kVideoMixerSourceBytes, &c.sources[i]);
    // A single bad source refuses the file, and the caller keeps the default configuration set at
    // the top.
    if (!MixerSourceInRange(c.sources[i])) return false;
  }
  *config = c;
  return true;
}

bool SaveVideoMixerSetup(const std::string& path, const VideoMixerConfig& config) {
  const size_t slash = path.rfind('/');
  // Skipped when the path names no folder, or only the root.
  if (slash != std::string::npos && slash > 0 && !MakeFolders(path.substr(0, slash))) return false;
  const std::vector<uint8_t> bytes = EncodeVideoMixerSetup(config);
  return ReplaceFile(path, bytes.data(), bytes.size());
}

bool LoadVideoMixerSetup(const std::string& path, VideoMixerConfig* config) {
  std::string bytes;
  // The largest file is 9400 bytes; what follows the N records is not read.
  if (!ReadFileHead(path, kVideoMixerMemoryBytes, &bytes)) {
    *config = VideoMixerConfig{};
    return false;
  }
  // The read may return fewer bytes than its limit; the decoder checks the length against the
  // stored count.
  return DecodeVideoMixerSetup(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), config);
}

// ---------------------------------------------------------------- the writer

bool VideoMixerPublisher::Create() {
  // The header values need no starting state: readers copy nothing while the counter is 0, and the
  // first Publish fills them in.
  return writer_.Create();
}

void VideoMixerPublisher::Publish(const VideoMixerConfig& config) {
  // With a view present BeginPublish cannot return null, so its result is used below without
  // another test.
  if (!writer_.View()) return;
  const int32_t n = InRange(config.count, 0, kVideoMixerMaxSources) ? config.count : 0;
  uint8_t values[28];
  VideoMixerConfig header = config;
  header.count = n;
  uint8_t head[kVideoMixerHeaderBytes] = {};
  PutHeaderValues(head, header);
  // PutHeaderValues works with offsets from the header's start, so it fills a scratch header, and
  // only bytes 28..55 are taken from it. The signature and the other bytes below 28 in the memory
  // are thus never overwritten here.
  std::memcpy(values, head + 28, sizeof values);
  uint8_t* view = writer_.BeginPublish();
  StoreBytes(view, 28, values, sizeof values);
  uint8_t record[kVideoMixerSourceBytes];
  // Only the first n records are written; later slots keep what an earlier publication left, and
  // readers stop at the count.
  for (int32_t i = 0; i < n; ++i) {
    EncodeMixerSource(config.sources[i], record);
    StoreBytes(view, kVideoMixerHeaderBytes + size_t(i) * kVideoMixerSourceBytes, record, sizeof record);
  }
  writer_.EndPublish();
}

// ---------------------------------------------------------------- the reader

bool VideoMixerReader::Poll(VideoMixerConfig* pending) {
  if (!reader_.PollCopy(&copy_)) return false;
  // A whole publication: taken when it is in range.
  VideoMixerConfig c = *pending;
  // c began as a copy of *pending, so the preview settings, which a publication does not carry,
  // keep the caller's values.
  if (!GetHeaderValues(copy_.data(), &c)) return false;
  for (int32_t i = 0; i < c.count; ++i) {
    DecodeMixerSource(copy_.data() + kVideoMixerHeaderBytes + size_t(i) * kVideoMixerSourceBytes, &c.sources[i]);
    // Leaves *pending untouched. PollCopy has already noted this counter, so the same publication
    // is not examined again while the view stays open.
    if (!MixerSourceInRange(c.sources[i])) return false;
  }
  *pending = c;
  return true;
}

}  // namespace qx
