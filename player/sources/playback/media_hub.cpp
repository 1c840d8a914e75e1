/*
 * Turns a coded QXV payload into 32-bit pixels along one of two routes. DCT codings need a decoder
 * set up beforehand for the picture size, while raw codings work on a reference picture that the
 * caller owns and passes in with every frame. Both routes share one scratch buffer and one set of
 * Huffman workers, which is why a hub cannot decode two frames at once. Deltas build on what the
 * previous frame left, so frames must arrive in order, hidden ones included.
 */
#include "player/sources/playback/media_hub.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "engine/media/av/dshow_reader.h"
#include "engine/media/av/mf_reader.h"
#include "engine/media/qxv/qxv_format.h"
#include "engine/media/qxv/raw_coding.h"
#include "engine/media/qxv/riff_chunk.h"
#include "engine/pixel/dct/dct_codec.h"
#include "platform/system.h"

namespace qx::player {

namespace {

// Raw decoding writes the 32-bit top-down output of the movie readers.
constexpr int32_t kOutputTopDown = 3;

// Masking wraps negatives to the top of the table: -5 & 0x3FF is 1019, which gives 0, while 300
// gives 255.
constexpr std::array<uint8_t, 1024> MakeClampTable() {
  std::array<uint8_t, 1024> t{};
  for (int32_t i = 0; i < 1024; ++i) t[size_t(i)] = i < 256 ? uint8_t(i) : i < 512 ? 255 : 0;
  return t;
}

alignas(64) constexpr std::array<uint8_t, 1024> kClampTable = MakeClampTable();

int32_t CodecOf(uint32_t fourcc) {
  return IsQxvCompression(fourcc) ? QxvCodecForReading(fourcc) : -1;
}

}  // namespace

const uint8_t* ClampTable() {
  return kClampTable.data();
}

// The smaller of the two numbers is rounded down to a supported count: 12 processors under a limit
// of 6 give 4 workers. A limit below 1 counts as 1 and gives none.
int32_t HuffmanWorkersFor(uint32_t processors, int32_t threadLimit) {
  const uint32_t p = std::min<uint32_t>(processors, uint32_t(std::max(threadLimit, 1)));
  return p >= 8 ? 8 : p >= 4 ? 4 : p >= 2 ? 2 : 0;
}

void CMediaHub::ReleaseDecoding() {
  payloads_.StopWorkers();
  ReleaseDctDecoder();
  qx::AlignedFree(scratch_);
  scratch_ = nullptr;
  scratchBytes_ = 0;
}

// A new limit does not touch a running decoder or running workers; it counts at the next setup.
void CMediaHub::SetThreadLimit(int32_t limit) {
  threadLimit_ = std::clamp(limit, 1, 16);
}

int32_t CMediaHub::InitDctDecoder(int32_t width, int32_t height) {
  ReleaseDctDecoder();
  auto dct = std::make_unique<CDctCodec>();
  const auto threads = static_cast<int32_t>(std::min<uint32_t>(qx::ProcessorCount(), uint32_t(threadLimit_)));
  if (!dct->InitDecoder(width, height, std::max(threads, 1))) return 0;
  dct->outputFormat = PictureFormat::kOutRgb32Flipped;
  // DecodeDctFrame passes the scratch on without growing it, so it must hold the largest frame
  // from here on. dct_ is set only after this succeeds, so a failed setup leaves no decoder.
  if (!EnsureScratch(int64_t(dct->MaxFrameBytes()) + 64)) return 0;
  dct_ = std::move(dct);
  dctWidth_ = width;
  dctHeight_ = height;
  return 1;
}

void CMediaHub::ReleaseDctDecoder() {
  if (dct_) dct_->ReleaseDecoder();
  dct_.reset();
  dctWidth_ = dctHeight_ = 0;
}

int32_t CMediaHub::StartHuffmanWorkers(int32_t count, bool always) {
  // Set even for a count of 0, so that an explicit choice of no workers is not overridden by the
  // first payload.
  workersReady_ = true;
  return payloads_.StartWorkers(count, always);
}

void CMediaHub::StartWorkersOnce() {
  if (!workersReady_) StartHuffmanWorkers(HuffmanWorkersFor(qx::ProcessorCount(), threadLimit_));
}

// Growing does not keep the old contents, and pointers into the scratch become invalid. On failure
// the old buffer stays usable.
bool CMediaHub::EnsureScratch(int64_t bytes) {
  if (bytes <= scratchBytes_) return true;
  uint8_t* bigger = static_cast<uint8_t*>(qx::AlignedAlloc(static_cast<size_t>(bytes) + 64, 64));
  if (!bigger) return false;
  qx::AlignedFree(scratch_);
  scratch_ = bigger;
  scratchBytes_ = bytes;
  return true;
}

int32_t CMediaHub::CanPlay(const std::string& path) {
  if (MovieInfo* info = ReadMovieInfo(path.c_str())) {
    const bool qxv = info->videoStream >= 0 && IsQxvCompression(info->videoFormat.biCompression);
    FreeMovieInfo(info);
    if (qxv) return 1;
  }
  CMfReader mf;
  if (mf.Probe(path.c_str()) & 1) return 1;
  CDShowReader dshow;
  const int32_t r = dshow.Open(0, -1, path.c_str(), nullptr, nullptr, 0, 0);
  dshow.ReleaseGraph();
  return r & 1 ? 1 : 0;
}

int64_t CMediaHub::RawReferenceBytes(uint32_t fourcc, int32_t width, int32_t height) {
  return QxvRawLayoutBytes(CodecOf(fourcc), width, height);
}

int64_t CMediaHub::MaxPayloadBytes(uint32_t fourcc, int32_t width, int32_t height) const {
  const int32_t codec = CodecOf(fourcc);
  if (IsDctCodec(codec)) {
    // Without a decoder of this size the bound is computed: a padded 640 x 480 gives 24 + 3600 + 4
    // + 921600 = 925228 bytes before the slack.
    const int64_t frame = dct_ && dctWidth_ == width && dctHeight_ == height
                              ? int64_t(dct_->MaxFrameBytes())
                              : 24 + 3 * (int64_t(CDctCodec::PadSize(width)) / 16) * (CDctCodec::PadSize(height) / 16) +
                                    4 + 3 * int64_t(CDctCodec::PadSize(width)) * CDctCodec::PadSize(height);
    return frame + 64 + kPayloadSlack;
  }
  const int64_t layout = QxvRawLayoutBytes(codec, width, height);
  return layout > 0 ? MaxRunLengthBytes(layout) + kPayloadSlack : 0;
}

int32_t CMediaHub::DecodeDctFrame(int32_t key, const uint8_t* payload, int64_t size, uint8_t* out, uint32_t fourcc) {
  const int32_t codec = CodecOf(fourcc);
  if (!dct_ || !IsDctCodec(codec)) return 0;
  StartWorkersOnce();
  return payloads_.DecodeDct(dct_.get(), codec, payload, size, scratch_, scratchBytes_, out, key != 0, 0);
}

int32_t CMediaHub::DecodeRawFrame(uint32_t fourcc, int32_t key, const uint8_t* payload, int64_t size,
                                  uint8_t* reference, uint8_t* out, int32_t width, int32_t height, int32_t convert) {
  const int32_t codec = CodecOf(fourcc);
  const int64_t layout = QxvRawLayoutBytes(codec, width, height);
  if (layout <= 0) return 0;
  StartWorkersOnce();
  if (key) {
    if (!payloads_.DecodeRawKey(codec, payload, size, reference, layout)) return 0;
  } else {
    if (!EnsureScratch(MaxRunLengthBytes(layout)) ||
        !payloads_.ApplyRawDelta(codec, payload, size, scratch_, scratchBytes_, reference, layout, false)) {
      return 0;
    }
  }
  // The reference is already updated here, so a frame that is not shown still serves the next
  // delta.
  if (!convert) return 1;
  uint8_t* picture = nullptr;
  if (IsRgb24Codec(codec)) {
    // The 32-bit picture on its way to the flipped output.
    if (!EnsureScratch(int64_t(width) * height * 4)) return 0;
    // The delta words in the scratch have been added by now, so it can be reused.
    picture = scratch_;
  }
  QxvOutputRawPicture(codec, reference, width, height, kOutputTopDown, 0, picture, out);
  if (codec == kQxvRgba && !key) FlattenRgb32Alpha(out, width, height, background, out);
  return 1;
}

bool ApplyRunDelta(const uint8_t* delta, int64_t deltaBytes, uint8_t* reference, int64_t referenceBytes) {
  return ApplyRunLengthWords(delta, deltaBytes, reference, referenceBytes, false);
}

}  // namespace qx::player
