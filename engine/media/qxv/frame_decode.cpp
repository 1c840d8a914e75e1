/*
 * Turns QXV frame payloads into pictures. Unpack checks a payload's header and yields its bytes,
 * either in place or Huffman-decoded, and the decoders above it apply them: DecodeRawKey fills a
 * reference picture, ApplyRawDelta changes it, and DecodeDct hands the bytes to the DCT codec.
 * QxvOutputRawPicture then converts a raw reference to the output format asked for and leaves the
 * reference as it was for later deltas. Large segmented payloads are shared among worker threads
 * once StartWorkers has started some; otherwise they decode on the calling thread.
 */
#include "engine/media/qxv/frame_decode.h"

#include <cstring>

#include "engine/media/qxv/qxv_format.h"
#include "engine/media/qxv/raw_coding.h"
#include "engine/pixel/colour.h"
#include "engine/pixel/dct/dct_codec.h"
#include "engine/queue/que.h"
#include "platform/sync.h"

namespace {

// Below this size the hand-off to worker threads costs more than it saves.
constexpr int64_t kMinParallelBytes = 64 * 1024;

template <typename T>
T LoadLe(const uint8_t* p) {
  T v;
  memcpy(&v, p, sizeof v);
  return v;
}

void ReverseRows(const uint8_t* source, uint8_t* destination, int32_t w, int32_t h) {
  const size_t row = size_t(w) * 4;
  for (int32_t y = 0; y < h; ++y) memcpy(destination + row * y, source + row * (h - 1 - y), row);
}

void SetOpaque(uint8_t* p, int64_t pixels) {
  for (int64_t i = 0; i < pixels; ++i) p[4 * i + 3] = 0xFF;
}

}  // namespace

void HuffmanSegmentSpan(int64_t total, int32_t workers, int32_t worker, int32_t* firstSegment, int64_t* bytes) {
  // With total 1003 and 4 workers, s is 125 and per is 2: workers 0 to 2 take 250 bytes each, and
  // worker 3 starts at segment 6 and takes 1003 - 750 = 253, remainder included.
  const int64_t s = total / 8;
  const int32_t per = 8 / workers;
  *firstSegment = worker * per;
  *bytes = worker == workers - 1 ? total - int64_t(*firstSegment) * s : per * s;
}

// ---------------------------------------------------------------- workers

// One job record per worker, reused: job i always goes to worker i.
struct HuffmanSegmentWorkers::Job {
  CQue* queue = nullptr;
  bool exit = false;
  const CHuffmanCoder* coder = nullptr;
  const uint8_t* data = nullptr;  // the payload
  int64_t size = 0;               // bytes of the payload the codes may touch
  int64_t startBit = 0;
  uint8_t* destination = nullptr;
  int64_t count = 0;
  bool ok = false;
  qx::Event done{qx::kAutoReset};
};

HuffmanSegmentWorkers::HuffmanSegmentWorkers() : jobs_(new Job[kMaxWorkers]) {}

HuffmanSegmentWorkers::~HuffmanSegmentWorkers() {
  Stop();
}

// Rounds count down to 8, 4, 2 or 0, so asking for 1 starts none. A thread that fails to start
// ends the loop, and those already running are kept. Returns the number running, which can be less
// than asked.
int32_t HuffmanSegmentWorkers::Start(int32_t count) {
  Stop();
  count = count >= 8 ? 8 : count >= 4 ? 4 : count >= 2 ? 2 : 0;
  for (int32_t i = 0; i < count; ++i) {
    queues_[i] = std::make_unique<CQue>();
    jobs_[i].queue = queues_[i].get();
    jobs_[i].exit = false;
    if (!threads_[i].Start(&HuffmanSegmentWorkers::Entry, &jobs_[i], qx::ThreadPriority::Normal)) {
      queues_[i].reset();
      break;
    }
    count_ = i + 1;
  }
  // Segment runs need 2, 4 or 8 workers; an odd count that could be started
  // serves as the next lower one.
  while (count_ != 0 && 8 % count_ != 0) {
    // Seven running workers drop to 6, 5 and then 4; a lone one stays, as 8 % 1 is 0. The thread
    // is joined before its queue goes, because it pops from that queue until it sees the exit job.
    int32_t i = --count_;
    jobs_[i].exit = true;
    queues_[i]->Push(&jobs_[i]);
    threads_[i].Wait(qx::kInfinite);
    queues_[i].reset();
  }
  return count_;
}

void HuffmanSegmentWorkers::Stop() {
  // All workers get the exit job before the first is waited for, so they wind down together. A
  // second call finds count_ at 0 and does nothing.
  for (int32_t i = 0; i < count_; ++i) {
    jobs_[i].exit = true;
    queues_[i]->Push(&jobs_[i]);
  }
  for (int32_t i = 0; i < count_; ++i) {
    threads_[i].Wait(qx::kInfinite);
    queues_[i].reset();
  }
  count_ = 0;
}

uint32_t HuffmanSegmentWorkers::Entry(void* arg) {
  CQue* queue = static_cast<Job*>(arg)->queue;
  for (;;) {
    auto* job = static_cast<Job*>(queue->Pop(qx::kInfinite));
    if (!job) continue;
    if (job->exit) break;
    job->ok = job->coder->Decode(job->data, static_cast<size_t>(job->size), job->startBit, job->destination,
                                 static_cast<size_t>(job->count));
    job->done.Set();
  }
  return 0;
}

bool HuffmanSegmentWorkers::Decode(const CHuffmanCoder& coder, const uint8_t* payload, int64_t payloadBytes,
                                   const uint8_t* starts, uint8_t* out, int64_t decoded) {
  const int32_t workers = count_;
  if (workers == 0) return false;
  // Segments are bit-contiguous, so a worker decodes a run of neighbouring
  // segments from its first start.
  const int64_t s = decoded / 8;
  for (int32_t i = 0; i < workers; ++i) {
    int32_t first;
    int64_t bytes;
    HuffmanSegmentSpan(decoded, workers, i, &first, &bytes);
    Job& job = jobs_[i];
    job.exit = false;
    job.coder = &coder;
    job.data = payload;
    job.size = payloadBytes;
    // starts holds one 32-bit bit position per segment, counted from the payload's first byte.
    // With 4 workers, worker 1 reads entry 2, at byte 8.
    job.startBit = LoadLe<int32_t>(starts + 4 * first);
    job.destination = out + first * s;
    job.count = bytes;
    job.ok = false;
    queues_[i]->Push(&job);
  }
  bool ok = true;
  for (int32_t i = 0; i < workers; ++i) {
    // The other workers are waited for even after one fails: they still use the caller's coder,
    // payload and output, and an event left set would end the next call's wait too early.
    jobs_[i].done.Wait(qx::kInfinite);
    ok = ok && jobs_[i].ok;
  }
  return ok;
}

// ---------------------------------------------------------------- pictures

int64_t QxvRawLayoutBytes(int32_t codecType, int32_t w, int32_t h) {
  if (IsDctCodec(codecType) || codecType < 0 || codecType >= kQxvCodecTypes || w < 1 || h < 1) return 0;
  const int64_t wh = int64_t(w) * h;
  // A 4 x 2 picture needs 8 + 2 x 2 x 1 = 12 bytes; an odd side gives 0, the same answer as for
  // DCT and unknown types.
  if (IsBlockCodec(codecType)) return (w | h) & 1 ? 0 : wh + 2 * ((w + 1) / 2) * ((h + 1) / 2);
  return IsRgb24Codec(codecType) ? wh * 3 : wh * 4;
}

void QxvFillBlack(uint8_t* p, int32_t outputFormat, int64_t w, int64_t h) {
  if (outputFormat == 1 || outputFormat == 2 || outputFormat == 4) {
    memset(p, 16, static_cast<size_t>(w * h));
    memset(p + w * h, 128, static_cast<size_t>(2 * (w / 2) * (h / 2)));
    return;
  }
  const uint32_t black = 0xFF000000u;
  for (int64_t i = 0; i < w * h; ++i) memcpy(p + 4 * i, &black, 4);
}

void FlattenRgb32Alpha(const uint8_t* source, int32_t width, int32_t height, uint32_t backgroundPixel,
                       uint8_t* destination) {
  // The background's top byte is ignored. A colour of 200 at alpha 128 over a background of 100
  // gives (25600 + 12700) / 255 = 150.2, stored as 150.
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

void QxvOutputRgb32(const uint8_t* picture, int32_t w, int32_t h, int32_t outputFormat, uint8_t* destination) {
  const int64_t wh = int64_t(w) * h;
  switch (outputFormat) {
    case 0:
      if (picture != destination) memcpy(destination, picture, static_cast<size_t>(wh * 4));
      break;
    case 1: ConvertRgb32ToPlanar420(picture, w, h, destination, 1); break;
    case 2: Rgb32ToPlanar420(picture, w, h, destination, destination + wh, destination + wh + wh / 4, 1); break;
    case 3: ReverseRows(picture, destination, w, h); break;
    default: ConvertRgb32ToNv12(picture, w, h, destination, destination + wh); break;
  }
}

void QxvOutputRawPicture(int32_t codecType, const uint8_t* ref, int32_t w, int32_t h, int32_t outputFormat,
                         uint32_t backgroundPixel, uint8_t* picture, uint8_t* destination) {
  const int64_t wh = int64_t(w) * h;
  if (IsBlockCodec(codecType)) {
    switch (outputFormat) {
      case 0: ConvertBlock420ToRgb32(ref, destination, w, h, 0); break;
      case 1: SplitBlock420(ref, destination, destination + wh, destination + wh + wh / 4, w, h); break;
      case 2: ConvertBlock420ToPlanar420(ref, destination, destination + wh, destination + wh + wh / 4, w, h); break;
      case 3: ConvertBlock420ToRgb32(ref, destination, w, h, 1); break;
      default: ConvertBlock420ToNv12(ref, destination, destination + wh, w, h); break;
    }
  } else if (IsRgb24Codec(codecType)) {
    // For output 0 the widening goes straight into destination, and QxvOutputRgb32 then has
    // nothing to copy; the other formats need picture as a buffer of w x h x 4 bytes.
    uint8_t* wide = outputFormat == 0 ? destination : picture;
    ConvertRgb24ToRgb32(ref, w, h, wide, 0);
    SetOpaque(wide, wh);
    QxvOutputRgb32(wide, w, h, outputFormat, destination);
  } else {
    const uint8_t* source = ref;
    // A background of 0 means none, and alpha passes through. Flattening onto black therefore
    // needs a nonzero value such as 0xFF000000. The result goes to picture because later deltas
    // build on ref.
    if (backgroundPixel) {
      FlattenRgb32Alpha(ref, w, h, backgroundPixel, picture);
      source = picture;
    }
    QxvOutputRgb32(source, w, h, outputFormat, destination);
  }
}

// ---------------------------------------------------------------- payloads

QxvPayloadDecoder::QxvPayloadDecoder() = default;
QxvPayloadDecoder::~QxvPayloadDecoder() = default;

int32_t QxvPayloadDecoder::StartWorkers(int32_t count, bool always) {
  always_ = always;
  return workers_.Start(count);
}

void QxvPayloadDecoder::StopWorkers() {
  workers_.Stop();
}

// Returns 1 with *data and *decoded set, or 0 for a payload it refuses. A stored payload is not
// copied: *data points into payload, is valid only as long as that is, and is not held against
// capacity. A Huffman payload is decoded into out, which must have room for capacity bytes.
int32_t QxvPayloadDecoder::Unpack(int32_t codecType, const uint8_t* payload, int64_t size, uint8_t* out,
                                  int64_t capacity, const uint8_t** data, int64_t* decoded) {
  if (size < 8) return 0;
  const int32_t coder = LoadLe<int32_t>(payload);
  const uint32_t word = LoadLe<uint32_t>(payload + 4);
  const int64_t length = word & kPayloadLengthMask;
  const bool raw = !IsDctCodec(codecType);
  // Raw codecs mark Huffman coding by a flag in the length word, DCT codecs by the coder field.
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
  // codeBytes covers the 12 header bytes, the code table and the codes. The segment table lies
  // behind them and is not counted in length, so its room is checked separately.
  if (size < 12 || codeBytes < 12 || codeBytes > size || (segmented && codeBytes + kSegmentTableBytes > size)) {
    return 0;
  }
  const int64_t count = LoadLe<uint32_t>(payload + 8);
  if (count > capacity) return 0;
  // The first-generation raw codings store the frequency form of the table.
  const bool canonical = codecType != kQxvBlock420 && codecType != kQxvRgb24;
  // 96 bits are the 12 header bytes; reading the table moves bit on to the first code, where the
  // single-threaded decode starts.
  int64_t bit = 96;
  if (!(canonical ? coder_.ReadCanonicalTable(payload, static_cast<size_t>(codeBytes), &bit)
                  : coder_.ReadTable(payload, static_cast<size_t>(codeBytes), &bit))) {
    return 0;
  }
  const bool parallel = segmented && workers_.Count() != 0 && (always_ || count >= kMinParallelBytes);
  const bool ok = parallel
                      ? workers_.Decode(coder_, payload, codeBytes, payload + codeBytes, out, count)
                      : coder_.Decode(payload, static_cast<size_t>(codeBytes), bit, out, static_cast<size_t>(count));
  if (!ok) return 0;
  *data = out;
  *decoded = count;
  return 1;
}

int32_t QxvPayloadDecoder::DecodeRawKey(int32_t codecType, const uint8_t* payload, int64_t size, uint8_t* reference,
                                        int64_t layoutBytes) {
  const uint8_t* data;
  int64_t length;
  // Huffman codes decode straight into reference, so after a return of 0 its old picture may be
  // gone.
  if (!Unpack(codecType, payload, size, reference, layoutBytes, &data, &length) || length != layoutBytes) return 0;
  if (data != reference) memcpy(reference, data, static_cast<size_t>(length));
  // The last argument is the size of one unit: 6 bytes for 2 x 2 pixels in the 4:2:0 layout, 3 for
  // one RGB24 pixel.
  if (codecType == kQxvBlock420Pred) LeftUnpredict(reference, static_cast<int32_t>(length), 6);
  if (codecType == kQxvRgb24Pred) LeftUnpredict(reference, static_cast<int32_t>(length), 3);
  return 1;
}

int32_t QxvPayloadDecoder::ApplyRawDelta(int32_t codecType, const uint8_t* payload, int64_t size, uint8_t* scratch,
                                         int64_t scratchBytes, uint8_t* reference, int64_t layoutBytes, bool undo) {
  const uint8_t* words;
  int64_t count;
  // count is the length of the run-length words, not of the picture, so it is not compared with
  // layoutBytes as a key frame's is.
  if (!Unpack(codecType, payload, size, scratch, scratchBytes, &words, &count)) return 0;
  return ApplyRunLengthWords(words, count, reference, layoutBytes, undo) ? 1 : 0;
}

int32_t QxvPayloadDecoder::DecodeDct(CDctCodec* dct, int32_t codecType, const uint8_t* payload, int64_t size,
                                     uint8_t* scratch, int64_t scratchBytes, uint8_t* destination, int32_t key,
                                     int32_t undo) {
  const uint8_t* frame;
  int64_t length;
  if (!Unpack(codecType, payload, size, scratch, scratchBytes, &frame, &length) || length > INT32_MAX) return 0;
  auto n = static_cast<int32_t>(length);
  const bool plus = codecType == kQxvDctPlus || codecType == kQxvDctPlus2;
  // With no destination, no undo and no Plus codec, the frame is only applied to the codec's
  // coefficients and no picture is written. That call's result is returned as it is, not reduced
  // to 0 or 1.
  if (destination || undo || plus) return dct->DecodeFrame(frame, n, destination, key, undo) ? 1 : 0;
  return dct->ApplyFrameCoefficients(frame, n, key);
}
