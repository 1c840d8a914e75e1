// Frame decoding of a reader: any video frame of a QXV movie into the
// caller's PictureFormat. Frames visited in order cost one delta each, one
// step back costs one subtraction (raw codings) or one reverse pass (DCT
// codings without motion), a repeated index costs a copy, and only random
// access pays a run from the previous key frame whose earlier frames skip
// every output conversion. Large Huffman payloads decode on up to eight
// workers through the payload's segment table.
#include <algorithm>
#include <cstring>

#include "engine/media/qxv/frame_decode.h"
#include "engine/media/qxv/movie_file.h"
#include "engine/media/qxv/movie_internal.h"
#include "engine/media/qxv/raw_coding.h"
#include "engine/pixel/blit.h"
#include "engine/pixel/colour.h"
#include "engine/queue/grabbed_frame.h"
#include "engine/queue/que.h"
#include "platform/system.h"

namespace {

// Below these sizes the hand-off to worker threads costs more than it saves.
constexpr int64_t kPixelsPerDctThread = 256 * 256;

bool IsDctPlus(int32_t t) {
  return t == kQxvDctPlus || t == kQxvDctPlus2;
}
bool IsPlanarFormat(int32_t f) {
  return f == 1 || f == 2 || f == 4;
}

}  // namespace

CMovieFile::Decoder::~Decoder() {
  for (uint8_t* p : {chunk, unpacked, reference, picture, full}) qx::AlignedFree(p);
}

// ---------------------------------------------------------------- set-up

int32_t CMovieFile::SetUpDecoding() {
  const int32_t w = shared_.width, h = shared_.height;
  if (w < 1 || h < 1 || w > CDctCodec::kMaxSide || h > CDctCodec::kMaxSide) return kMovieOpenBadFormat;
  if (IsBlockCodec(shared_.codecType) && ((w | h) & 1)) return kMovieOpenBadFormat;
  auto d = std::make_unique<Decoder>();
  d->outputBytes = int64_t(w) * h * 4;
  d->picture = AllocCoderBytes(d->outputBytes);
  if (IsDctCodec(shared_.codecType)) {
    // Small pictures decode faster on one thread than the hand-off to the
    // codec's workers costs.
    const int64_t threads =
        std::clamp<int64_t>(int64_t(w) * h / kPixelsPerDctThread, 1, MovieThreadCount(qx::ProcessorCount()));
    d->dct = std::make_unique<CDctCodec>();
    if (!d->dct->InitDecoder(w, h, static_cast<int32_t>(threads))) {
      return kMovieOpenNoMemory;
    }
    d->dct->outputFormat = static_cast<uint8_t>(outputFormat_);
    d->unpackBytes = d->dct->MaxFrameBytes() + 64;
    d->unpacked = AllocCoderBytes(d->unpackBytes + 64);
    if (!d->unpacked || !d->picture) return kMovieOpenNoMemory;
  } else {
    d->layoutBytes = QxvRawLayoutBytes(shared_.codecType, w, h);
    // A key frame unpacks to the layout, a delta to at most two words per
    // layout word.
    d->unpackBytes = MaxRunLengthBytes(d->layoutBytes);
    d->unpacked = AllocCoderBytes(d->unpackBytes + 64);
    d->reference = AllocCoderBytes(d->layoutBytes + 64);
    if (!d->unpacked || !d->reference || !d->picture) return kMovieOpenNoMemory;
  }
  d->chunkBytes = d->outputBytes + 102400;
  d->chunk = AllocCoderBytes(d->chunkBytes);
  if (!d->chunk) return kMovieOpenNoMemory;
  decoder_ = std::move(d);

  int32_t workers = decodeWorkersWanted_;
  const bool always = workers >= 0;
  if (workers != 0 && workers != 2 && workers != 4 && workers != 8) {
    uint32_t p = MovieThreadCount(qx::ProcessorCount());
    workers = p >= 8 ? 8 : p >= 4 ? 4 : p >= 2 ? 2 : 0;
  }
  decodeWorkerCount_ = decoder_->payloads.StartWorkers(workers, always);
  return kMovieOpenOk;
}

void CMovieFile::StopDecodeWorkers() {
  if (decoder_) decoder_->payloads.StopWorkers();
  decodeWorkerCount_ = 0;
}

// ---------------------------------------------------------------- payloads

int32_t CMovieFile::ReadChunk(int32_t n, uint32_t* sizeWord) {
  Decoder* d = decoder_.get();
  int64_t offset;
  uint32_t word;
  if (!GetChunkLocation(shared_.videoStream, n, &offset, &word)) return -1;
  if (sizeWord) *sizeWord = word;
  const int64_t size = word & ~kIndexDeltaBit;
  // No valid payload is larger than its decoded data with header, table and
  // segment starts.
  if (size > d->unpackBytes + kPayloadSlack || offset < 0 || offset > fileSize_ || size > fileSize_ - offset) {
    return -1;
  }
  if (size > d->chunkBytes) {
    uint8_t* bigger = AllocCoderBytes(size);
    if (!bigger) return -1;
    qx::AlignedFree(d->chunk);
    d->chunk = bigger;
    d->chunkBytes = size;
  }
  if (size && !ReadAt(offset, static_cast<int32_t>(size), d->chunk)) return -1;
  return static_cast<int32_t>(size);
}

bool CMovieFile::VideoChunkFits(int32_t n) const {
  const Decoder* d = decoder_.get();
  int64_t offset;
  uint32_t word;
  if (!d || !GetChunkLocation(shared_.videoStream, n, &offset, &word)) return false;
  const int64_t size = word & ~kIndexDeltaBit;
  return size <= d->unpackBytes + kPayloadSlack && offset >= 0 && offset <= fileSize_ && size <= fileSize_ - offset;
}

bool CMovieFile::ChunkFits(int32_t stream, int32_t n) const {
  int64_t offset;
  uint32_t word;
  if (!GetChunkLocation(stream, n, &offset, &word)) return false;
  const int64_t size = word & ~kIndexDeltaBit;
  if (offset < 0 || offset > fileSize_ || size > fileSize_ - offset) return false;
  return stream != shared_.videoStream || !decoder_ || VideoChunkFits(n);
}

int32_t CMovieFile::WholeVideoChunks() const {
  const int32_t count = GetChunkCount(shared_.videoStream);
  int32_t n = 0;
  while (n < count && VideoChunkFits(n)) ++n;
  return n;
}

// ---------------------------------------------------------------- output

void CMovieFile::OutputRaw(uint8_t* destination) {
  Decoder* d = decoder_.get();
  QxvOutputRawPicture(shared_.codecType, d->reference, shared_.width, shared_.height, outputFormat_, backgroundPixel_,
                      d->picture, destination);
}

void CMovieFile::OutputAgain(uint8_t* destination) {
  // The decoder's planes, or the reference, hold the last picture.
  Decoder* d = decoder_.get();
  if (d->dct) {
    d->dct->OutputPicture(destination);
  } else {
    OutputRaw(destination);
  }
}

// ---------------------------------------------------------------- frames

int32_t CMovieFile::ApplyRawDelta(const uint8_t* payload, int64_t size, bool undo) {
  Decoder* d = decoder_.get();
  return d->payloads.ApplyRawDelta(shared_.codecType, payload, size, d->unpacked, d->unpackBytes, d->reference,
                                   d->layoutBytes, undo);
}

// A DCT payload, unpacked and decoded as a key or delta frame, or undone.
int32_t CMovieFile::DecodeDctPayload(const uint8_t* payload, int64_t size, uint8_t* destination, int32_t key,
                                     int32_t undo) {
  Decoder* d = decoder_.get();
  return d->payloads.DecodeDct(d->dct.get(), shared_.codecType, payload, size, d->unpacked, d->unpackBytes, destination,
                               key, undo);
}

int32_t CMovieFile::DecodeKeyFrame(const uint8_t* payload, int64_t size, uint8_t* destination) {
  Decoder* d = decoder_.get();
  if (d->dct) return DecodeDctPayload(payload, size, destination, 1, 0);
  if (!d->payloads.DecodeRawKey(shared_.codecType, payload, size, d->reference, d->layoutBytes)) return 0;
  if (destination) OutputRaw(destination);
  return 1;
}

int32_t CMovieFile::DecodeDeltaFrame(const uint8_t* payload, int64_t size, uint8_t* destination) {
  if (decoder_->dct) return DecodeDctPayload(payload, size, destination, 0, 0);
  if (!ApplyRawDelta(payload, size, false)) return 0;
  if (destination) OutputRaw(destination);
  return 1;
}

int32_t CMovieFile::UndoDeltaFrame(const uint8_t* payload, int64_t size, uint8_t* destination) {
  if (decoder_->dct) return DecodeDctPayload(payload, size, destination, 0, 1);
  if (!ApplyRawDelta(payload, size, true)) return 0;
  OutputRaw(destination);
  return 1;
}

int32_t CMovieFile::DecodeChunkAt(int32_t n, bool output, uint8_t* destination) {
  uint32_t word;
  int32_t size = ReadChunk(n, &word);
  if (size < 0) return 0;
  uint8_t* out = output ? destination : nullptr;
  const uint8_t* payload = decoder_->chunk;
  return word & kIndexDeltaBit ? DecodeDeltaFrame(payload, size, out) : DecodeKeyFrame(payload, size, out);
}

int32_t CMovieFile::DecodeFrom(int32_t key, int32_t a, uint8_t* destination) {
  // The last chunk up to a that carries a picture: empty chunks repeat.
  int32_t target = a;
  uint32_t word = 0;
  while (target > key && GetChunkLocation(shared_.videoStream, target, nullptr, &word) && word == kIndexDeltaBit)
    --target;
  for (int32_t j = key; j <= target; ++j) {
    if (!GetChunkLocation(shared_.videoStream, j, nullptr, &word)) return 0;
    if (j > key && word == kIndexDeltaBit) continue;
    if (!DecodeChunkAt(j, j == target, destination)) return 0;
  }
  return 1;
}

int32_t CMovieFile::DecodeFrame(void* destination) {
  Decoder* d = decoder_.get();
  auto* dst = static_cast<uint8_t*>(destination);
  if (!d || !dst || shared_.videoStream < 0) return 0;
  const int32_t count = GetChunkCount(shared_.videoStream);
  if (count <= 0) return 0;
  if (IsPlanarFormat(outputFormat_) && ((shared_.width | shared_.height) & 1)) return 0;
  int32_t a = VideoIndex();
  if (a < 0 || a >= count) a = count - 1;
  const int32_t last = d->last;
  if (a == last && !decodeEveryFrame_) {
    OutputAgain(dst);
    return 1;
  }
  uint32_t word;
  if (!GetChunkLocation(shared_.videoStream, a, nullptr, &word)) return 0;
  // From here on a failure leaves the reference undefined: the next frame
  // then decodes from its key frame.
  d->last = -1;
  bool ok = false;
  if (!(word & kIndexDeltaBit)) {
    ok = DecodeChunkAt(a, true, dst);
  } else if (last >= 0 && a == last + 1) {
    if (word == kIndexDeltaBit) {
      OutputAgain(dst);
      ok = true;
    } else {
      ok = DecodeChunkAt(a, true, dst);
    }
  } else {
    bool done = false;
    uint32_t next = 0;
    if (last >= 0 && last == a + 1 && !IsDctPlus(shared_.codecType) &&
        GetChunkLocation(shared_.videoStream, a + 1, nullptr, &next) && (next & kIndexDeltaBit)) {
      // One step back: the picture of a is that of a + 1 without its delta.
      done = true;
      if (next == kIndexDeltaBit) {
        OutputAgain(dst);
        ok = true;
      } else {
        int32_t size = ReadChunk(a + 1, nullptr);
        ok = size >= 0 && UndoDeltaFrame(d->chunk, size, dst);
      }
    }
    if (!done) {
      int32_t key = a;
      while (key > 0 && GetChunkLocation(shared_.videoStream, key, nullptr, &word) && (word & kIndexDeltaBit)) --key;
      GetChunkLocation(shared_.videoStream, key, nullptr, &word);
      // A stream that does not begin with a key frame has nothing to decode
      // from.
      ok = !(word & kIndexDeltaBit) && DecodeFrom(key, a, dst);
    }
  }
  if (!ok) return 0;
  d->last = a;
  return 1;
}

int32_t CMovieFile::LastDecodedIndex() const {
  return decoder_ ? decoder_->last : -1;
}

// ---------------------------------------------------------------- output format and trimming

int32_t CMovieFile::SetOutputFormat(int32_t format) {
  if (format < 0 || format > 4 || playback_.IsPlaying()) return 0;
  outputFormat_ = format;
  if (decoder_ && decoder_->dct) decoder_->dct->outputFormat = static_cast<uint8_t>(format);
  return 1;
}

int32_t CMovieFile::SetTrimming(int32_t on, int32_t left, int32_t top, int32_t right, int32_t bottom) {
  if (!decoder_) return 0;
  Decoder* d = decoder_.get();
  qx::MutexLock lock(d->trimMutex);
  if (!on) {
    d->trim = false;
    return 1;
  }
  const int64_t w = int64_t(right) - left + 1, h = int64_t(bottom) - top + 1;
  if (left < 0 || top < 0 || left >= shared_.width || top >= shared_.height || w < 1 || h < 1 ||
      w > CDctCodec::kMaxSide || h > CDctCodec::kMaxSide) {
    return 0;
  }
  if (!d->full && !(d->full = AllocCoderBytes(d->outputBytes))) return 0;
  d->trim = true;
  d->left = left;
  d->top = top;
  d->right = right;
  d->bottom = bottom;
  return 1;
}

int32_t CMovieFile::OutputWidth() const {
  if (!decoder_) return shared_.width;
  qx::MutexLock lock(decoder_->trimMutex);
  return decoder_->trim ? decoder_->right - decoder_->left + 1 : shared_.width;
}

int32_t CMovieFile::OutputHeight() const {
  if (!decoder_) return shared_.height;
  qx::MutexLock lock(decoder_->trimMutex);
  return decoder_->trim ? decoder_->bottom - decoder_->top + 1 : shared_.height;
}

void CMovieFile::TrimWindow(const uint8_t* full, uint8_t* destination) const {
  const Decoder* d = decoder_.get();
  int32_t left, top, right, bottom;
  {
    qx::MutexLock lock(d->trimMutex);
    left = d->left;
    top = d->top;
    right = d->right;
    bottom = d->bottom;
  }
  const int32_t w = shared_.width, h = shared_.height;
  const int32_t ww = right - left + 1, wh = bottom - top + 1;
  QxvFillBlack(destination, outputFormat_, ww, wh);
  switch (outputFormat_) {
    case 0:
    case 3: {
      // The stored rows are bottom-up in format 0 and top-down in format 3;
      // columns past the picture stay opaque black.
      const int32_t cols = std::min(ww, w - left);
      for (int32_t j = 0; j < wh; ++j) {
        int32_t sy = outputFormat_ == 0 ? h - 1 - bottom + j : top + j;
        if (sy < 0 || sy >= h) continue;
        memcpy(destination + size_t(j) * ww * 4, full + (size_t(sy) * w + left) * 4, size_t(cols) * 4);
      }
      break;
    }
    case 1:
    case 2: CropPlanar420(full, w, h, destination, left, top, ww, wh); break;
    default: {
      // NV12: the luma and the chroma pairs, the corner rounded to even.
      const int32_t x = left & ~1, y = top & ~1;
      const int32_t cols = std::min(ww, w - x), rows = std::min(wh, h - y);
      for (int32_t j = 0; j < rows; ++j) {
        memcpy(destination + size_t(j) * ww, full + size_t(y + j) * w + x, size_t(cols));
      }
      const uint8_t* pairs = full + size_t(w) * h;
      uint8_t* out = destination + size_t(ww) * wh;
      for (int32_t j = 0; j < std::min(wh / 2, (h - y) / 2); ++j) {
        memcpy(out + size_t(j) * (ww / 2) * 2, pairs + size_t(y / 2 + j) * w + x,
               size_t(std::min(ww / 2, cols / 2)) * 2);
      }
      break;
    }
  }
}

int32_t CMovieFile::GetFrame(void* destination) {
  Decoder* d = decoder_.get();
  if (!d || !destination) return 0;
  bool trim;
  {
    qx::MutexLock lock(d->trimMutex);
    trim = d->trim;
  }
  if (!trim) return DecodeFrame(destination);
  if (!DecodeFrame(d->full)) return 0;
  TrimWindow(d->full, static_cast<uint8_t*>(destination));
  return 1;
}
