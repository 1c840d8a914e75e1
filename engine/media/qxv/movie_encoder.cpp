// Turning pictures into video payloads: conversion into a coding's internal
// layout, key and delta frames of the raw codings with the intra test, and
// the synchronous encoding path. The DCT codings are in movie_dct.cpp.
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "engine/media/qxv/movie_file.h"
#include "engine/media/qxv/movie_internal.h"
#include "engine/media/qxv/raw_coding.h"
#include "engine/pixel/colour.h"
#include "engine/pixel/delta.h"
#include "platform/system.h"

namespace {

// True for the codings whose key frames are left-predicted before packing and whose delta frames
// must compete with an intra frame of the same picture.
bool IsPredicted(int32_t t) {
  return t == kQxvBlock420Pred || t == kQxvRgb24Pred;
}
// The first-generation raw codings use the frequency form of the code table.
bool CanonicalFor(int32_t t) {
  return t != kQxvBlock420 && t != kQxvRgb24;
}
// Meaningful for the predicted codings alone; whatever is not block-coded gets 3, which matches
// the three bytes a pixel of the RGB24 layout.
int32_t PredictionDistance(int32_t t) {
  return t == kQxvBlock420Pred ? 6 : 3;
}
uint32_t KeyFlags(int32_t t) {
  return IsBlockCodec(t) ? kPayloadKey | kPayloadBlockLayout : kPayloadKey;
}
uint32_t DeltaFlags(int32_t t) {
  return IsBlockCodec(t) ? kPayloadBlockLayout : 0u;
}

}  // namespace

MovieFileWriter::WorkBuffers::~WorkBuffers() {
  for (uint8_t* p : {scratch, words, payload, payload2}) qx::AlignedFree(p);
}

// All four requests are made before the result is checked, so after a false return some buffers
// may exist; the destructor releases them. The two payload buffers have equal size because a delta
// and its intra rival are held side by side.
bool MovieFileWriter::WorkBuffers::Allocate(int64_t scratchBytes, int64_t wordBytes, int64_t payloadSize) {
  scratch = AllocCoderBytes(scratchBytes);
  words = AllocCoderBytes(wordBytes);
  payload = AllocCoderBytes(payloadSize);
  payload2 = AllocCoderBytes(payloadSize);
  payloadBytes = payloadSize;
  coder = std::make_unique<CHuffmanCoder>();
  return scratch && words && payload && payload2;
}

// Bytes of one converted raw picture, without row padding. Chroma sides round up: 5 x 3 in 4:2:0
// gives 15 + 2 * 3 * 2 = 27 bytes. The 64-bit locals keep the products from overflowing int.
// Codings without a raw layout give 0.
int64_t MovieFileWriter::LayoutBytes() const {
  const int64_t w = shared_.width, h = shared_.height;
  switch (shared_.codecType) {
    case kQxvBlock420:
    case kQxvBlock420Pred: return w * h + 2 * ((w + 1) / 2) * ((h + 1) / 2);
    case kQxvRgb24:
    case kQxvRgb24Pred: return w * h * 3;
    case kQxvRgba: return w * h * 4;
    default: return 0;
  }
}

// Key frames pack the layout itself and delta frames pack run-length words, so the raw bound is
// the larger of the two. The packing calls get this size as their capacity, whichever buffer they
// write to.
int64_t MovieFileWriter::EncoderPayloadBytes() const {
  // Raw: a delta frame's words reach twice the layout; DCT: the largest frame.
  int64_t data =
      IsDctCodec(shared_.codecType) ? DctFrameBytes() : std::max(MaxRunLengthBytes(LayoutBytes()), LayoutBytes());
  return data + 8 + kPayloadSlack;
}

bool MovieFileWriter::AllocWorkBuffers(WorkBuffers* work) const {
  if (IsDctCodec(shared_.codecType)) {
    int64_t frame = DctFrameBytes() + 64;
    return work->Allocate(frame, frame, EncoderPayloadBytes());
  }
  int64_t layout = LayoutBytes();
  // The scratch buffer takes a picture difference or a left prediction, both as long as the
  // layout; the word buffer takes the run-length form of a difference, which can be longer.
  return work->Allocate(layout + 64, MaxRunLengthBytes(layout) + 64, EncoderPayloadBytes());
}

int32_t MovieFileWriter::InitEncoder(int32_t width, int32_t height, int32_t codecType, int32_t quality,
                                     int32_t inputFormat, int32_t synchronous) {
  // Comes before the range check, so a call rejected for its arguments still leaves the previous
  // encoder freed. Quality, in contrast, is clamped and never causes a rejection.
  FreeEncoder(synchronous_);
  if (width < 1 || height < 1 || codecType < 0 || codecType >= kQxvCodecTypes || inputFormat < 0 || inputFormat > 4) {
    return 0;
  }
  shared_.width = width;
  shared_.height = height;
  shared_.codecType = codecType;
  quality_ = std::clamp(quality, 0, 100);
  inputFormat_ = inputFormat;
  synchronous_ = synchronous ? 1 : 0;
  previous_ = -1;
  // One converted frame: the raw layout (with room for the conversions'
  // margins), or the DCT coefficients with their tail.
  convertedBytes_ = IsDctCodec(codecType)
                        ? DctCoefficientBytes()
                        : std::max<int64_t>(LayoutBytes() + 8, (int64_t(width) + 4) * (height + 4) * 4);
  if (IsDctCodec(codecType) && !DctStart(static_cast<int32_t>(EncoderThreads()))) return 0;
  // This leaves the RGB24 codings with input format 3, the one combination ConvertInput takes
  // through an intermediate 32-bit picture.
  if (!IsDctCodec(codecType) && !IsBlockCodec(codecType) && codecType != kQxvRgba && inputFormat == 3) {
    inputRgb_ = AllocCoderBytes(int64_t(width) * height * 4);
    if (!inputRgb_) {
      FreeEncoder(synchronous_);
      return 0;
    }
  }
  if (synchronous_) {
    syncWork_ = std::make_unique<WorkBuffers>();
    if (!AllocWorkBuffers(syncWork_.get())) {
      FreeEncoder(1);
      return 0;
    }
    // A DCT coding is handed the caller's picture directly in synchronous mode. The raw codings
    // need two buffers, one for the current picture and one for the picture it is compared with.
    if (!IsDctCodec(codecType)) {
      convert_[0] = AllocCoderBytes(convertedBytes_);
      convert_[1] = AllocCoderBytes(convertedBytes_);
      if (!convert_[0] || !convert_[1]) {
        FreeEncoder(1);
        return 0;
      }
    }
  }
  return 1;
}

// The argument is ignored. Pointers are cleared as they are freed, so repeated calls are harmless,
// and InitEncoder relies on that. The ADPCM block buffer goes too, although it belongs to the
// sound.
void MovieFileWriter::FreeEncoder(int32_t /*synchronous*/) {
  syncWork_.reset();
  for (auto& c : convert_) {
    qx::AlignedFree(c);
    c = nullptr;
  }
  qx::AlignedFree(inputRgb_);
  inputRgb_ = nullptr;
  // The conversion buffers are gone, so no delta may refer to them; the next raw frame has to be a
  // key frame.
  previous_ = -1;
  DctStop();
  free(adpcmBlock_);
  adpcmBlock_ = nullptr;
  adpcmBlockBytes_ = 0;
}

// Returns the layout size for raw codings and DctConvert's result for DCT codings. The destination
// needs convertedBytes_, which can exceed the layout.
int32_t MovieFileWriter::ConvertInput(const void* picture, uint8_t* destination) {
  if (IsDctCodec(shared_.codecType)) return DctConvert(picture, destination, 1);
  const auto* src = static_cast<const uint8_t*>(picture);
  const int32_t w = shared_.width, h = shared_.height;
  if (shared_.codecType == kQxvRgba) {
    // The input format plays no part for this coding: the picture is copied as it stands and must
    // hold width * height * 4 bytes.
    memcpy(destination, src, static_cast<size_t>(LayoutBytes()));
    return static_cast<int32_t>(LayoutBytes());
  }
  if (IsBlockCodec(shared_.codecType)) {
    switch (inputFormat_) {
      case 0: ConvertRgb32ToBlock420(src, w, h, destination, 0); break;
      case 1: ConvertFlippedPlanar420ToBlock420(src, w, h, destination); break;
      case 2: ConvertNv12ToBlock420(src, w, h, destination); break;
      case 3: ConvertPlanar420ToBlock420(src, w, h, destination); break;
      // InitEncoder admits formats 0 to 4, so this is format 4, which differs from format 0 in the
      // last argument.
      default: ConvertRgb32ToBlock420(src, w, h, destination, 1); break;
    }
    return static_cast<int32_t>(LayoutBytes());
  }
  switch (inputFormat_) {
    case 0: ConvertRgb32ToRgb24(src, w, h, destination, 0); break;
    case 1: ConvertPlanar420ToRgb24(src, w, h, destination); break;
    // The chroma plane is taken to start right after width * height luma bytes, so the picture
    // must be contiguous.
    case 2: ConvertNv12ToRgb24(src, src + int64_t(w) * h, destination, w, h); break;
    case 3: {
      // Contiguous YV12 (Y, V, U) of top-down rows: decode into 32-bit
      // bottom-up rows, then keep three bytes a pixel without row padding.
      uint8_t* rgb = inputRgb_;  // made by InitEncoder
      const uint8_t* y = src;
      const uint8_t* v = y + int64_t(w) * h;
      // V comes before U in this input. At 640 x 480, V starts at byte 307200 and U at 384000,
      // each plane being 76800 bytes.
      const uint8_t* u = v + int64_t(w / 2) * (h / 2);
      Planar420ToRgb32(y, u, v, rgb, w, h, w, h, 1);
      ConvertRgb32ToRgb24(rgb, w, h, destination, 0);
      break;
    }
    default: ConvertRgb32ToRgb24(src, w, h, destination, 1); break;
  }
  return static_cast<int32_t>(LayoutBytes());
}

// Raw codings convert alike for key and delta frames because their difference is taken afterwards,
// between two converted layouts. The DCT conversion is told which kind of frame it prepares.
int32_t MovieFileWriter::ConvertInputForDelta(const void* picture, uint8_t* destination) {
  if (IsDctCodec(shared_.codecType)) return DctConvert(picture, destination, 0);
  return ConvertInput(picture, destination);
}

// The prediction is written to scratch and the layout stays untouched, since the next delta frame
// still needs it as its reference.
int32_t MovieFileWriter::EncodeRawKey(const uint8_t* layout, WorkBuffers* work, uint8_t* out) {
  const auto length = static_cast<int32_t>(LayoutBytes());
  const uint8_t* data = layout;
  if (IsPredicted(shared_.codecType)) {
    LeftPredict(layout, length, PredictionDistance(shared_.codecType), work->scratch);
    data = work->scratch;
  }
  // The capacity passed is that of the work buffers, even when out belongs to the caller, so out
  // must have room for EncoderPayloadBytes().
  return PackSegmentsPayload(data, length, KeyFlags(shared_.codecType), true, CanonicalFor(shared_.codecType), false,
                             work->coder.get(), work->table, out, work->payloadBytes);
}

// Runs in three stages: the difference goes to scratch, its run-length words to the word buffer,
// and the packed words to out. Whatever scratch held before is lost.
int32_t MovieFileWriter::EncodeRawDelta(const uint8_t* current, const uint8_t* previous, WorkBuffers* work,
                                        uint8_t* out) {
  const int64_t length = LayoutBytes();
  SubtractPicture(current, previous, work->scratch, static_cast<int32_t>(length));
  int64_t n = BuildRunLengthWords(work->scratch, length, work->words);
  return PackSegmentsPayload(work->words, static_cast<int32_t>(n), DeltaFlags(shared_.codecType), true,
                             CanonicalFor(shared_.codecType), false, work->coder.get(), work->table, out,
                             work->payloadBytes);
}

// Returns 0 when the delta beats the estimate, which saves packing a frame that would probably
// lose. It overwrites scratch, so the delta must be fully packed before this is called.
int32_t MovieFileWriter::TryIntraFrame(const uint8_t* layout, int32_t deltaSize, WorkBuffers* work, uint8_t* out) {
  const auto length = static_cast<int32_t>(LayoutBytes());
  LeftPredict(layout, length, PredictionDistance(shared_.codecType), work->scratch);
  int64_t estimate = EstimateHuffmanBytes(work->scratch, length, work->coder.get(), work->table);
  // With an estimate of 9500 bytes, a delta of 9000 ends here, while one of 9500 or more goes on
  // to real packing.
  if (deltaSize < estimate) return 0;
  return PackSegmentsPayload(work->scratch, length, KeyFlags(shared_.codecType), true, true, true, work->coder.get(),
                             work->table, out, work->payloadBytes);
}

// The returned payload points into the work buffers, so it must be written out before the same
// buffers encode another job. The intra frame is packed into payload2 so that the delta survives
// if it wins.
int32_t MovieFileWriter::EncodeRawJob(EncoderJob* job, WorkBuffers* work, const uint8_t** payload, int32_t* key) {
  *payload = work->payload;
  if (job->key) {
    *key = 1;
    return EncodeRawKey(job->converted, work, work->payload);
  }
  *key = 0;
  int32_t size = EncodeRawDelta(job->converted, job->previous, work, work->payload);
  if (IsPredicted(shared_.codecType)) {
    // The intra frame replaces the delta unless the delta is smaller.
    int32_t intra = TryIntraFrame(job->converted, size, work, work->payload2);
    // The estimate is not the final word: a delta of 10000 against an estimate of 9900 is still
    // kept if the packed intra frame takes 10050. A tie goes to the intra frame, which gives a key
    // frame at no extra size.
    if (intra > 0 && intra <= size) {
      *payload = work->payload2;
      *key = 1;
      return intra;
    }
  }
  return size;
}

int32_t MovieFileWriter::EncodeKeyFrame(const void* picture, uint8_t* out) {
  if (!syncWork_ || !picture) return 0;
  if (IsDctCodec(shared_.codecType)) {
    int32_t wroteKey = 1;
    return DctEncodeSync(picture, 1, syncWork_.get(), out, &wroteKey);
  }
  // Convert into the buffer that does not hold the previous picture; the
  // next delta frame then compares with this one.
  int32_t current = previous_ == 0 ? 1 : 0;
  ConvertInput(picture, convert_[current]);
  previous_ = current;
  return EncodeRawKey(convert_[current], syncWork_.get(), out);
}

// Callers have already checked the picture and the work buffers. A negative result asks for a key
// frame instead; for raw codings without a previous picture, out is then untouched.
int32_t MovieFileWriter::EncodeDeltaSync(const void* picture, uint8_t* out, int32_t* key) {
  *key = 0;
  if (IsDctCodec(shared_.codecType)) return DctEncodeSync(picture, 0, syncWork_.get(), out, key);
  if (previous_ < 0) return -1;  // nothing to compare with
  // Switches between 0 and 1, which is valid because the check above has ruled out -1.
  int32_t current = previous_ ^ 1;
  ConvertInputForDelta(picture, convert_[current]);
  int32_t size = EncodeRawDelta(convert_[current], convert_[previous_], syncWork_.get(), out);
  // Moves on before the intra test because both candidates code this same picture; whichever is
  // kept, the next delta compares with it.
  previous_ = current;
  if (IsPredicted(shared_.codecType)) {
    WorkBuffers* work = syncWork_.get();
    int32_t intra = TryIntraFrame(convert_[current], size, work, work->payload2);
    if (intra > 0 && intra <= size) {
      // The caller expects the payload in its own buffer, so the winner is copied, unlike in
      // EncodeRawJob, which returns a pointer.
      memcpy(out, work->payload2, static_cast<size_t>(intra));
      *key = 1;
      return intra;
    }
  }
  return size;
}

// Drops the key flag, although a predicted coding may have produced an intra frame here;
// EncodeVideoFrame reports it.
int32_t MovieFileWriter::EncodeDeltaFrame(const void* picture, uint8_t* out) {
  if (!syncWork_ || !picture) return 0;
  int32_t key;
  return EncodeDeltaSync(picture, out, &key);
}

int32_t MovieFileWriter::EncodeVideoFrame(const void* picture, int32_t key, uint8_t* out, int32_t* wroteKey) {
  *wroteKey = 0;
  if (!syncWork_ || !picture) return 0;
  // Must be read before the delta attempt, which can change previous_.
  const bool hadPrevious = previous_ >= 0;
  // A requested key frame uses the same negative value as a failed delta, so both take the branch
  // below. A first raw picture sent with key 0 also gets there: the delta returns -1 and
  // EncodeKeyFrame stores the picture in buffer 0.
  int32_t size = key ? -1 : EncodeDeltaSync(picture, out, wroteKey);
  if (size < 0) {
    // A key frame was asked for, there is no previous picture to form a
    // delta from, or the DCT+ encoder rejected the inter frame (its
    // replacement key frame takes the lower replacement quality).
    if (!key && hadPrevious && IsDctCodec(shared_.codecType)) {
      size = DctEncodeSync(picture, 2, syncWork_.get(), out, wroteKey);
    } else {
      size = EncodeKeyFrame(picture, out);
    }
    *wroteKey = 1;
  }
  return size;
}

int32_t MovieFileWriter::WriteVideoFrameSync(const void* picture, int32_t key) {
  if (!picture) {
    // A repeat is an empty chunk that is not a key frame. The encoder state is left alone, so the
    // next delta still compares with the last real picture.
    PlaceChunk(true, 0, 0, nullptr, 0);
    return 0;
  }
  if (!syncWork_) return 0;
  // Encoding straight into payload is possible because a rival intra frame is built in payload2,
  // so the two never overlap.
  uint8_t* out = syncWork_->payload;
  int32_t wroteKey = 0;
  const int32_t size = EncodeVideoFrame(picture, key, out, &wroteKey);
  PlaceChunk(true, wroteKey, size, out, 0);
  // Tells whether the frame was coded as a key frame, not whether the chunk reached the file.
  return wroteKey;
}
