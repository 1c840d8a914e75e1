// Opens arbitrary bytes as a media file through the FFmpeg reader core and
// reads it as the readers do: every picture and sound block in file order,
// then a seek to the middle and a few blocks of each stream, a peek, a skip
// to a key frame and a skip of early pictures. Each block handed out is read
// whole by the size it claims, and that size must be the one announced at
// the open: nothing may read or write out of bounds, leak or hang. The work
// is bounded: FFmpeg probes little, a file asking for large pictures is read
// for its sound only, and at most kMaxBlocks blocks are read in all.
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "engine/media/av/av_source.h"

namespace {

using qx::av::AvSource;
using qx::av::DecodedPicture;
using qx::av::DecodedSound;
using qx::av::PictureLayout;
using qx::av::ReadResult;
using qx::av::SourceInfo;
using qx::av::StreamKind;

constexpr int kMaxBlocks = 400;
// Keeps the reads of the blocks from being left out.
volatile uint32_t sink = 0;
constexpr int64_t kMaxPixels = 640 * 480;

// What a block must be, or the reader handed out a lie its callers trust.
void Expect(bool ok) {
  if (!ok) std::abort();
}

// Reads every byte a planar or packed picture claims, as a consumer would.
uint32_t Touch(const uint8_t* p, int32_t stride, int32_t rowBytes, int32_t rows) {
  uint32_t sum = 0;
  for (int32_t r = 0; r < rows; ++r)
    for (int32_t x = 0; x < rowBytes; ++x) sum += p[static_cast<int64_t>(r) * stride + x];
  return sum;
}

uint32_t CheckPicture(const DecodedPicture& p, const SourceInfo& info, bool packed) {
  Expect(p.width == info.width && p.height == info.height);
  Expect(p.plane[0] != nullptr);
  const int32_t w = p.width, h = p.height, cw = (w + 1) / 2, ch = (h + 1) / 2;
  switch (p.layout) {
    case PictureLayout::kI420:
    case PictureLayout::kYv12: {
      Expect(p.plane[1] && p.plane[2] && p.stride[0] >= w && p.stride[1] >= cw && p.stride[2] >= cw);
      if (packed) Expect(p.bytes == w * h + cw * ch * 2 && p.plane[1] == p.plane[0] + w * h);
      return Touch(p.plane[0], p.stride[0], w, h) + Touch(p.plane[1], p.stride[1], cw, ch) +
             Touch(p.plane[2], p.stride[2], cw, ch);
    }
    case PictureLayout::kYuy2:
      Expect(p.stride[0] >= w * 2);
      if (packed) Expect(p.bytes == w * 2 * h);
      return Touch(p.plane[0], p.stride[0], w * 2, h);
    case PictureLayout::kBgr24BottomUp:
      Expect(p.stride[0] == ((w * 3 + 3) & ~3) && p.bytes == p.stride[0] * h);
      return Touch(p.plane[0], p.stride[0], p.stride[0], h);
    case PictureLayout::kBgra:
      Expect(p.stride[0] >= w * 4);
      if (packed) Expect(p.bytes == w * 4 * h);
      return Touch(p.plane[0], p.stride[0], w * 4, h);
    default: Expect(false); return 0;
  }
}

uint32_t CheckSound(const DecodedSound& s, const SourceInfo& info) {
  Expect(s.frames > 0 && s.data != nullptr);
  Expect(static_cast<int64_t>(s.bytes) == static_cast<int64_t>(s.frames) * info.channels * info.bits / 8);
  return Touch(s.data, 0, s.bytes, 1);
}

// Reads in file order until the end or `limit` blocks; the blocks left.
int ReadInOrder(AvSource& source, bool packed, int limit, uint32_t* sum) {
  DecodedPicture picture;
  DecodedSound sound;
  StreamKind kind = qx::av::kNoStream;
  for (; limit > 0; --limit) {
    if (source.ReadNext(&kind, &picture, &sound) != qx::av::kReadOk) break;
    *sum +=
        kind == qx::av::kVideoStream ? CheckPicture(picture, source.Info(), packed) : CheckSound(sound, source.Info());
  }
  return limit;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const int fd = memfd_create("media", 0);
  if (fd < 0) return 0;
  if (write(fd, data, size) != static_cast<ssize_t>(size)) {
    close(fd);
    return 0;
  }
  const std::string path = "/proc/self/fd/" + std::to_string(fd);
  // Probing reads little; the file itself is the only input (a playlist
  // names no other).
  const std::vector<std::pair<std::string, std::string>> limits = {
      {"probesize", "65536"}, {"analyzeduration", "1000000"}, {"max_streams", "16"}, {"protocol_whitelist", "file"}};
  AvSource source;
  source.SetVideoDecoderThreads(1);
  if (source.Open(path.c_str(), nullptr, limits)) {
    const SourceInfo& info = source.Info();
    const bool video = info.hasVideo && static_cast<int64_t>(info.width) * info.height <= kMaxPixels;
    source.SelectStreams(video, info.hasAudio);
    // The layout and packing as the readers ask for them, chosen by the input.
    const auto layout = static_cast<PictureLayout>(1 + size % 5);
    const bool packed = (size / 5) % 2 == 0;
    source.SetPictureLayout(layout, packed);
    source.SetPictureSize(info.width, info.height);
    source.SetNativeMatrix(size % 7 == 0);
    uint32_t sum = 0;
    int left = ReadInOrder(source, packed, kMaxBlocks, &sum);

    const double middle = info.duration > 0 && info.duration < 1e6 ? info.duration / 2 : 0.1;
    if (source.Seek(middle)) {
      DecodedPicture picture;
      DecodedSound sound;
      for (int i = 0; i < 4 && left > 0; ++i, --left)
        if (source.ReadVideo(&picture) == qx::av::kReadOk) sum += CheckPicture(picture, info, packed);
      for (int i = 0; i < 4 && left > 0; ++i, --left)
        if (source.ReadAudio(&sound) == qx::av::kReadOk) sum += CheckSound(sound, info);
      const double next = source.PeekTime();
      source.SkipVideoToKeyFrame(next + 0.5);
      source.SkipPicturesBefore(middle + 0.05);
      left = ReadInOrder(source, packed, std::min(left, 16), &sum);
    }
    source.Seek(0);
    ReadInOrder(source, packed, std::min(left, 8), &sum);
    sink = sum;
  }
  source.Close();
  close(fd);
  return 0;
}
