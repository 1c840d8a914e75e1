// Frame decoding of a reader: any video frame of a QXV movie into the
// caller's PictureFormat. Frames visited in order cost one delta each, one
// step back costs one subtraction (raw codings) or one reverse pass (DCT
// codings without motion), a repeated index costs a copy, and only random
// access pays a run from the previous key frame whose earlier frames skip
// every output conversion. Large Huffman payloads decode on up to eight
// workers through the payload's segment table.
#include <algorithm>
#include <cstring>

#include "engine/queue/grabbed_frame.h"
#include "engine/queue/que.h"
#include "engine/media/qxv/movie_file.h"
#include "engine/media/qxv/movie_internal.h"
#include "engine/media/qxv/raw_coding.h"
#include "engine/pixel/blit.h"
#include "engine/pixel/colour.h"
#include "platform/system.h"

namespace {

// Below these sizes the hand-off to worker threads costs more than it saves.
constexpr int64_t kPixelsPerDctThread = 256 * 256;
constexpr int64_t kMinParallelBytes = 64 * 1024;

bool IsBlockCodec(int32_t t) {
  return t == kQxvBlock420 || t == kQxvBlock420Pred;
}
bool IsRgb24Codec(int32_t t) {
  return t == kQxvRgb24 || t == kQxvRgb24Pred;
}
bool IsDctPlus(int32_t t) {
  return t == kQxvDctPlus || t == kQxvDctPlus2;
}
bool IsPlanarFormat(int32_t f) {
  return f == 1 || f == 2 || f == 4;
}

// Black in the output format: opaque black pixels, or Y 16 and chroma 128.
void FillBlack(uint8_t* p, int32_t format, int64_t w, int64_t h) {
  if (IsPlanarFormat(format)) {
    memset(p, 16, static_cast<size_t>(w * h));
    memset(p + w * h, 128, static_cast<size_t>(2 * (w / 2) * (h / 2)));
    return;
  }
  const uint32_t black = 0xFF000000u;
  for (int64_t i = 0; i < w * h; ++i) memcpy(p + 4 * i, &black, 4);
}

void ReverseRows(const uint8_t* source, uint8_t* destination, int32_t w, int32_t h) {
  const size_t row = size_t(w) * 4;
  for (int32_t y = 0; y < h; ++y) memcpy(destination + row * y, source + row * (h - 1 - y), row);
}

void SetOpaque(uint8_t* p, int64_t pixels) {
  for (int64_t i = 0; i < pixels; ++i) p[4 * i + 3] = 0xFF;
}

}  // namespace

CMovieFile::Decoder::~Decoder() {
  for (uint8_t* p : {chunk, unpacked, reference, picture, full}) qx::AlignedFree(p);
}

void CMovieFile::DecodeWorkerSpan(int64_t total, int32_t workers, int32_t worker, int32_t* firstSegment,
                                  int64_t* bytes) {
  const int64_t s = total / 8;
  const int32_t per = 8 / workers;
  *firstSegment = worker * per;
  *bytes = worker == workers - 1 ? total - int64_t(*firstSegment) * s : per * s;
}

void CMovieFile::FlattenAlpha(const uint8_t* source, int32_t width, int32_t height, uint32_t backgroundPixel,
                              uint8_t* destination) {
  const uint32_t bg[3] = {backgroundPixel & 0xFF, backgroundPixel >> 8 & 0xFF, backgroundPixel >> 16 & 0xFF};
  const int64_t n = int64_t(width) * height;
  for (int64_t i = 0; i < n; ++i) {
    const uint8_t* s = source + 4 * i;
    uint8_t* d = destination + 4 * i;
    const uint32_t a = s[3];
    // trunc(c x a / 255 + b x (255 - a) / 255), exactly.
    for (int c = 0; c < 3; ++c) d[c] = static_cast<uint8_t>((s[c] * a + bg[c] * (255 - a)) / 255);
    d[3] = 0xFF;
  }
}

// ---------------------------------------------------------------- set-up

int32_t CMovieFile::SetUpDecoding() {
  const int32_t w = width_, h = height_;
  if (w < 1 || h < 1 || w > CDctCodec::kMaxSide || h > CDctCodec::kMaxSide) return kMovieOpenBadFormat;
  if (IsBlockCodec(codecType_) && ((w | h) & 1)) return kMovieOpenBadFormat;
  auto d = std::make_unique<Decoder>();
  d->outputBytes = int64_t(w) * h * 4;
  d->picture = AllocCoderBytes(d->outputBytes);
  if (IsDctCodec(codecType_)) {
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
    const int64_t wh = int64_t(w) * h;
    d->layoutBytes = IsBlockCodec(codecType_)   ? wh + 2 * ((w + 1) / 2) * ((h + 1) / 2)
                     : IsRgb24Codec(codecType_) ? wh * 3
                                                : wh * 4;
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
  forceParallel_ = workers >= 0;
  if (workers != 0 && workers != 2 && workers != 4 && workers != 8) {
    uint32_t p = MovieThreadCount(qx::ProcessorCount());
    workers = p >= 8 ? 8 : p >= 4 ? 4 : p >= 2 ? 2 : 0;
  }
  StartDecodeWorkers(workers);
  return kMovieOpenOk;
}

void CMovieFile::StartDecodeWorkers(int32_t count) {
  Decoder* d = decoder_.get();
  d->jobs.reset(new DecodeJob[kMaxDecodeWorkers]);
  decodeWorkerCount_ = 0;
  for (int32_t i = 0; i < count; ++i) {
    d->jobs[i].owner = this;
    d->jobs[i].worker = i;
    d->queues[i] = std::make_unique<CQue>();
    if (!d->threads[i].Start(&CMovieFile::DecodeWorkerEntry, &d->jobs[i], qx::ThreadPriority::Normal)) {
      d->queues[i].reset();
      break;
    }
    decodeWorkerCount_ = i + 1;
  }
  // Segment runs need 2, 4 or 8 workers; an odd count that could be started
  // serves as the next lower one.
  while (decodeWorkerCount_ != 0 && 8 % decodeWorkerCount_ != 0) {
    int32_t i = --decodeWorkerCount_;
    d->jobs[i].exit = true;
    d->queues[i]->Push(&d->jobs[i]);
    d->threads[i].Wait(qx::kInfinite);
    d->queues[i].reset();
  }
}

void CMovieFile::StopDecodeWorkers() {
  Decoder* d = decoder_.get();
  if (!d) return;
  for (int32_t i = 0; i < decodeWorkerCount_; ++i) {
    d->jobs[i].exit = true;
    d->queues[i]->Push(&d->jobs[i]);
  }
  for (int32_t i = 0; i < decodeWorkerCount_; ++i) {
    d->threads[i].Wait(qx::kInfinite);
    d->queues[i].reset();
  }
  decodeWorkerCount_ = 0;
}

uint32_t CMovieFile::DecodeWorkerEntry(void* job) {
  auto* j = static_cast<DecodeJob*>(job);
  return j->owner->DecodeWorkerThread(j->worker);
}

uint32_t CMovieFile::DecodeWorkerThread(int32_t worker) {
  Decoder* d = decoder_.get();
  CQue* queue = d->queues[worker].get();
  for (;;) {
    auto* job = static_cast<DecodeJob*>(queue->Pop(qx::kInfinite));
    if (!job) continue;
    if (job->exit) break;
    job->ok = d->coder.Decode(job->data, static_cast<size_t>(job->size), job->startBit, job->destination,
                              static_cast<size_t>(job->count));
    job->done.Set();
  }
  return 0;
}

// ---------------------------------------------------------------- payloads

int32_t CMovieFile::HuffmanDecodeParallel(const uint8_t* payload, int64_t payloadSize, int64_t tableBit,
                                          uint8_t* destination, int64_t decoded, bool segmented) {
  Decoder* d = decoder_.get();
  const int32_t workers = decodeWorkerCount_;
  if (!segmented || workers == 0 || (decoded < kMinParallelBytes && !forceParallel_)) {
    return d->coder.Decode(payload, static_cast<size_t>(payloadSize), tableBit, destination,
                           static_cast<size_t>(decoded))
               ? 1
               : 0;
  }
  // Eight start bits follow the codes; segments are bit-contiguous, so a
  // worker decodes a run of neighbouring segments from its first start.
  const uint8_t* starts = payload + payloadSize;
  const int64_t s = decoded / 8;
  for (int32_t i = 0; i < workers; ++i) {
    int32_t first;
    int64_t bytes;
    DecodeWorkerSpan(decoded, workers, i, &first, &bytes);
    DecodeJob& job = d->jobs[i];
    job.exit = false;
    job.data = payload;
    job.size = payloadSize;
    job.startBit = LoadLe<int32_t>(starts + 4 * first);
    job.destination = destination + first * s;
    job.count = bytes;
    job.ok = false;
    d->queues[i]->Push(&job);
  }
  bool ok = true;
  for (int32_t i = 0; i < workers; ++i) {
    d->jobs[i].done.Wait(qx::kInfinite);
    ok = ok && d->jobs[i].ok;
  }
  return ok ? 1 : 0;
}

int32_t CMovieFile::Unpack(const uint8_t* payload, int64_t size, uint8_t* out, int64_t capacity, const uint8_t** data,
                           int64_t* decoded) {
  if (size < 8) return 0;
  const int32_t coder = LoadLe<int32_t>(payload);
  const uint32_t word = LoadLe<uint32_t>(payload + 4);
  const int64_t length = word & kPayloadLengthMask;
  const bool raw = !IsDctCodec(codecType_);
  const bool huffman = raw ? (word & kPayloadHuffman) != 0 : coder != kCoderStored;
  if (!huffman) {
    if (8 + length > size) return 0;
    *data = payload + 8;
    *decoded = length;
    return 1;
  }
  if (coder != kCoderHuffman1 && coder != kCoderHuffman8) return 0;
  const bool segmented = coder == kCoderHuffman8;
  const int64_t codeBytes = 8 + length;
  if (size < 12 || codeBytes < 12 || codeBytes > size || (segmented && codeBytes + kSegmentTableBytes > size)) {
    return 0;
  }
  const int64_t count = LoadLe<uint32_t>(payload + 8);
  if (count > capacity) return 0;
  // The first-generation raw codings store the frequency form of the table.
  const bool canonical = codecType_ != kQxvBlock420 && codecType_ != kQxvRgb24;
  int64_t bit = 96;
  CHuffmanCoder& c = decoder_->coder;
  if (!(canonical ? c.ReadCanonicalTable(payload, static_cast<size_t>(codeBytes), &bit)
                  : c.ReadTable(payload, static_cast<size_t>(codeBytes), &bit))) {
    return 0;
  }
  if (!HuffmanDecodeParallel(payload, codeBytes, bit, out, count, segmented)) return 0;
  *data = out;
  *decoded = count;
  return 1;
}

int32_t CMovieFile::ReadChunk(int32_t n, uint32_t* sizeWord) {
  Decoder* d = decoder_.get();
  int64_t offset;
  uint32_t word;
  if (!GetChunkLocation(videoStream_, n, &offset, &word)) return -1;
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

// ---------------------------------------------------------------- output

void CMovieFile::OutputRgb32(const uint8_t* picture, uint8_t* destination) {
  const int32_t w = width_, h = height_;
  const int64_t wh = int64_t(w) * h;
  switch (outputFormat_) {
    case 0:
      if (picture != destination) memcpy(destination, picture, static_cast<size_t>(wh * 4));
      break;
    case 1: ConvertRgb32ToPlanar420(picture, w, h, destination, 1); break;
    case 2: Rgb32ToPlanar420(picture, w, h, destination, destination + wh, destination + wh + wh / 4, 1); break;
    case 3: ReverseRows(picture, destination, w, h); break;
    default: ConvertRgb32ToNv12(picture, w, h, destination, destination + wh); break;
  }
}

void CMovieFile::OutputRaw(uint8_t* destination) {
  Decoder* d = decoder_.get();
  const int32_t w = width_, h = height_;
  const int64_t wh = int64_t(w) * h;
  const uint8_t* ref = d->reference;
  if (IsBlockCodec(codecType_)) {
    switch (outputFormat_) {
      case 0: ConvertBlock420ToRgb32(ref, destination, w, h, 0); break;
      case 1: SplitBlock420(ref, destination, destination + wh, destination + wh + wh / 4, w, h); break;
      case 2: ConvertBlock420ToPlanar420(ref, destination, destination + wh, destination + wh + wh / 4, w, h); break;
      case 3: ConvertBlock420ToRgb32(ref, destination, w, h, 1); break;
      default: ConvertBlock420ToNv12(ref, destination, destination + wh, w, h); break;
    }
  } else if (IsRgb24Codec(codecType_)) {
    uint8_t* wide = outputFormat_ == 0 ? destination : d->picture;
    ConvertRgb24ToRgb32(ref, w, h, wide, 0);
    SetOpaque(wide, wh);
    OutputRgb32(wide, destination);
  } else {
    const uint8_t* picture = ref;
    if (backgroundPixel_) {
      FlattenAlpha(ref, w, h, backgroundPixel_, d->picture);
      picture = d->picture;
    }
    OutputRgb32(picture, destination);
  }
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
  const uint8_t* words;
  int64_t count;
  if (!Unpack(payload, size, d->unpacked, d->unpackBytes, &words, &count)) return 0;
  return ApplyRunLengthWords(words, count, d->reference, d->layoutBytes, undo) ? 1 : 0;
}

// A DCT payload, unpacked and decoded as a key or delta frame, or undone.
// Without output only the coefficients are applied, but a DCT+ frame is
// still rebuilt in full: the next inter frame predicts from its pixels.
int32_t CMovieFile::DecodeDctPayload(const uint8_t* payload, int64_t size, uint8_t* destination, int32_t key,
                                     int32_t undo) {
  Decoder* d = decoder_.get();
  const uint8_t* frame;
  int64_t length;
  if (!Unpack(payload, size, d->unpacked, d->unpackBytes, &frame, &length)) return 0;
  auto n = static_cast<int32_t>(length);
  if (destination || undo || IsDctPlus(codecType_))
    return d->dct->DecodeFrame(frame, n, destination, key, undo) ? 1 : 0;
  return d->dct->ApplyFrameCoefficients(frame, n, key);
}

int32_t CMovieFile::DecodeKeyFrame(const uint8_t* payload, int64_t size, uint8_t* destination) {
  Decoder* d = decoder_.get();
  if (d->dct) return DecodeDctPayload(payload, size, destination, 1, 0);
  const uint8_t* data;
  int64_t length;
  if (!Unpack(payload, size, d->reference, d->layoutBytes, &data, &length) || length != d->layoutBytes) return 0;
  if (data != d->reference) memcpy(d->reference, data, static_cast<size_t>(length));
  if (codecType_ == kQxvBlock420Pred) LeftUnpredict(d->reference, static_cast<int32_t>(length), 6);
  if (codecType_ == kQxvRgb24Pred) LeftUnpredict(d->reference, static_cast<int32_t>(length), 3);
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
  while (target > key && GetChunkLocation(videoStream_, target, nullptr, &word) && word == kIndexDeltaBit) --target;
  for (int32_t j = key; j <= target; ++j) {
    if (!GetChunkLocation(videoStream_, j, nullptr, &word)) return 0;
    if (j > key && word == kIndexDeltaBit) continue;
    if (!DecodeChunkAt(j, j == target, destination)) return 0;
  }
  return 1;
}

int32_t CMovieFile::DecodeFrame(void* destination) {
  Decoder* d = decoder_.get();
  auto* dst = static_cast<uint8_t*>(destination);
  if (!d || !dst || videoStream_ < 0) return 0;
  const int32_t count = GetChunkCount(videoStream_);
  if (count <= 0) return 0;
  if (IsPlanarFormat(outputFormat_) && ((width_ | height_) & 1)) return 0;
  int32_t a = VideoIndex();
  if (a < 0 || a >= count) a = count - 1;
  const int32_t last = d->last;
  if (a == last && !decodeEveryFrame_) {
    OutputAgain(dst);
    return 1;
  }
  uint32_t word;
  if (!GetChunkLocation(videoStream_, a, nullptr, &word)) return 0;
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
    if (last >= 0 && last == a + 1 && !IsDctPlus(codecType_) && GetChunkLocation(videoStream_, a + 1, nullptr, &next) &&
        (next & kIndexDeltaBit)) {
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
      while (key > 0 && GetChunkLocation(videoStream_, key, nullptr, &word) && (word & kIndexDeltaBit)) --key;
      GetChunkLocation(videoStream_, key, nullptr, &word);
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
  if (format < 0 || format > 4 || playing_.load()) return 0;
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
  if (left < 0 || top < 0 || left >= width_ || top >= height_ || w < 1 || h < 1 || w > CDctCodec::kMaxSide ||
      h > CDctCodec::kMaxSide) {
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
  if (!decoder_) return width_;
  qx::MutexLock lock(decoder_->trimMutex);
  return decoder_->trim ? decoder_->right - decoder_->left + 1 : width_;
}

int32_t CMovieFile::OutputHeight() const {
  if (!decoder_) return height_;
  qx::MutexLock lock(decoder_->trimMutex);
  return decoder_->trim ? decoder_->bottom - decoder_->top + 1 : height_;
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
  const int32_t w = width_, h = height_;
  const int32_t ww = right - left + 1, wh = bottom - top + 1;
  FillBlack(destination, outputFormat_, ww, wh);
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

GrabbedFrame* CMovieFile::DecodeForQueue(int32_t index, bool keepFailed) {
  const int32_t w = OutputWidth(), h = OutputHeight();
  const int64_t bytes = int64_t(w) * h * 4;
  GrabbedFrame* frame = AllocGrabbedFrame(w, h, static_cast<size_t>(bytes));
  if (!frame) return nullptr;
  frame->time = double(index) * usPerFrame_ * 1e-6 - start_;
  if (GetFrame(frame->Pixels())) {
    frame->size = static_cast<int32_t>(bytes);
    return frame;
  }
  if (!keepFailed) {
    FreeGrabbedFrame(frame);
    return nullptr;
  }
  // A frame that cannot be decoded goes out black and flagged by its byte
  // count 0, so that no consumer shows undefined pixels.
  FillBlack(frame->Pixels(), outputFormat_, w, h);
  frame->size = 0;
  return frame;
}
