// The DCT codings of the writer part (MovieFileWriter): CDctCodec transforms and
// quantises on the caller's thread (its own workers split the planes), the
// frame writers and the packing run on the encoding thread (synchronous) or
// on the movie's encoder workers.
#include <memory>

#include "engine/media/qxv/movie_file.h"
#include "engine/media/qxv/movie_internal.h"
#include "engine/media/qxv/raw_coding.h"
#include "engine/pixel/dct/dct_codec.h"

namespace {

// Codec variant of each DCT codec type: bit 1 DCT+, bit 0 second layout.
int32_t VariantFor(int32_t codecType) {
  switch (codecType) {
    case kQxvDct: return 0;
    case kQxvDctPlus: return 2;
    case kQxvDct2: return 1;
    default: return 3;
  }
}

// Stored up to this many bytes of DCT frame, packed above (worker mode).
int32_t StoreLimit(int32_t codecType) {
  return codecType == kQxvDct2 ? 256 : 2048;
}

struct Padded {
  int64_t y, c, mb;
  Padded(int32_t w, int32_t h) {
    int64_t pw = CDctCodec::PadSize(w), ph = CDctCodec::PadSize(h);
    y = pw * ph;
    c = (pw / 2) * (ph / 2);
    mb = (pw / 16) * (ph / 16);
  }
};

}  // namespace

int64_t MovieFileWriter::DctCoefficientBytes() const {
  Padded p(shared_.width, shared_.height);
  // The coefficients, then the quality and the two motion maps.
  return 2 * (p.y + 2 * p.c) + 4 + 4 * p.mb + 64;
}

int64_t MovieFileWriter::DctFrameBytes() const {
  Padded p(shared_.width, shared_.height);
  return 24 + 3 * p.mb + 4 + 2 * (p.y + 2 * p.c) + 8;
}

bool MovieFileWriter::DctStart(int32_t threads) {
  DctStop();
  auto codec = std::make_unique<CDctCodec>();
  if (!codec->InitEncoder(shared_.width, shared_.height, threads, VariantFor(shared_.codecType), inputFormat_,
                          synchronous_))
    return false;
  codec->qualitySetting = quality_;
  codec->SetQuality(quality_, 0);
  dct_ = codec.release();
  return true;
}

void MovieFileWriter::DctStop() {
  if (!dct_) return;
  if (!synchronous_) {
    // In worker mode the coefficient buffers are the jobs'.
    dct_->coefficients = nullptr;
    dct_->interCoefficients = nullptr;
  }
  dct_->ReleaseEncoder(synchronous_);
  delete dct_;
  dct_ = nullptr;
}

int32_t MovieFileWriter::DctConvert(const void* picture, uint8_t* coefficients, int32_t key) {
  auto* coeffs = reinterpret_cast<int16_t*>(coefficients);
  if (key) {
    dct_->interCount = 0;
    dct_->coefficients = coeffs;
    int32_t n = dct_->EncodeKeyFrame(picture);
    dct_->coefficients = nullptr;
    return n > 0 ? 1 : 0;
  }
  dct_->interCoefficients = coeffs;
  int32_t n = dct_->EncodeInterFrame(picture);
  dct_->interCoefficients = nullptr;
  return n < 0 ? -1 : (n > 0 ? 1 : 0);
}

int32_t MovieFileWriter::PackDct(const uint8_t* frame, int32_t size, int32_t key, bool segmented, WorkBuffers* work,
                                 uint8_t* out) {
  const uint32_t flags = key ? kPayloadKey : 0u;
  if (shared_.codecType == kQxvDct || shared_.codecType == kQxvDctPlus) return StorePayload(frame, size, flags, out);
  if (!segmented) return PackBlock(frame, size, out, key, work->coder.get(), work->table, work->payloadBytes);
  if (size <= StoreLimit(shared_.codecType)) return StorePayload(frame, size, flags, out);
  return PackSegmentsPayload(frame, size, flags, false, true, false, work->coder.get(), work->table, out,
                             work->payloadBytes);
}

int32_t MovieFileWriter::DctEncodeSync(const void* picture, int32_t key, WorkBuffers* work, uint8_t* out,
                                       int32_t* wroteKey) {
  uint8_t* frame = work->scratch;
  if (key) {
    // 2: the key frame that replaces a rejected DCT+ inter frame.
    dct_->interCount = 0;
    dct_->forcedKeyFrame = key == 2 ? 1 : 0;
    dct_->EncodeKeyFrame(picture);
    dct_->forcedKeyFrame = 0;
    int32_t size = dct_->WriteKeyFrame(frame);
    previous_ = 0;
    *wroteKey = 1;
    return PackDct(frame, size, 1, false, work, out);
  }
  if (previous_ < 0) return -1;  // no frame to form the inter frame from
  if (dct_->EncodeInterFrame(picture) < 0) return -1;
  int32_t size = dct_->WriteInterFrame(frame);
  if (shared_.codecType == kQxvDct2 && int64_t(size) >= int64_t(shared_.width) * shared_.height / 10) {
    // After WriteInterFrame the encoder holds this picture's coefficients:
    // its key version may be the smaller one.
    int32_t keySize = dct_->WriteKeyFrame(work->words);
    if (keySize < size) {
      *wroteKey = 1;
      return PackDct(work->words, keySize, 1, false, work, out);
    }
  }
  *wroteKey = 0;
  return PackDct(frame, size, 0, false, work, out);
}

int32_t MovieFileWriter::EncodeDctJob(EncoderJob* job, WorkBuffers* work, const uint8_t** payload, int32_t* key) {
  const auto* current = reinterpret_cast<const int16_t*>(job->converted);
  const uint8_t* frame = work->scratch;
  int32_t size;
  *key = job->key;
  if (job->key) {
    size = dct_->WriteKeyFrameFrom(current, work->scratch);
  } else {
    size = dct_->WriteInterFrameFrom(current, reinterpret_cast<const int16_t*>(job->previous), work->scratch);
    if (shared_.codecType == kQxvDct2 && int64_t(size) >= int64_t(shared_.width) * shared_.height / 10) {
      int32_t keySize = dct_->WriteKeyFrameFrom(current, work->words);
      if (keySize < size) {
        frame = work->words;
        size = keySize;
        *key = 1;
      }
    }
  }
  *payload = work->payload;
  return PackDct(frame, size, *key, true, work, work->payload);
}
