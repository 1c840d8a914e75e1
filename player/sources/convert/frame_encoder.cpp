/*
 * Encodes single pictures with the movie engine's video encoder, scaling them first when the
 * output size differs from the source. Init fixes the sizes, codec and input format and must
 * succeed before any encoding; until then codecType_ is -1 and the encode calls return 0.
 * EncodeFrame scales and puts a header before the payload, while the key and delta calls pass the
 * picture straight to the engine.
 */
#include "player/sources/convert/frame_encoder.h"

#include <cstring>

#include "engine/media/qxv/qxv_format.h"
#include "engine/pixel/scale.h"
#include "platform/system.h"

namespace qx::player {

QxvFrameEncoder::QxvFrameEncoder() : engine_(std::make_unique<CMovieFile>()) {}

QxvFrameEncoder::~QxvFrameEncoder() {
  Delete();
}

// Planar chroma sides round up: 5 x 3 takes 15 + 2 * 3 * 2 = 27 bytes, the same picture in 32 bits
// 60.
int64_t QxvFrameEncoder::PictureBytes(int32_t w, int32_t h) const {
  if (inputFormat_ == 0) return int64_t(w) * h * 4;
  return int64_t(w) * h + 2 * int64_t((w + 1) / 2) * ((h + 1) / 2);
}

int32_t QxvFrameEncoder::Init(int32_t srcWidth, int32_t srcHeight, int32_t codecType, int32_t quality,
                              int32_t outputHeight, int32_t inputFormat) {
  Free();
  if (srcWidth < 2 || srcHeight < 2 || codecType < 0 || codecType >= kQxvRgba || outputHeight < 0) return 0;
  int32_t w = srcWidth, h = srcHeight;
  if (outputHeight > 0) {
    h = outputHeight;
    // The width follows the aspect ratio and is cut to even: 854 x 480 at height 240 gives 427,
    // then 426.
    w = static_cast<int32_t>(static_cast<double>(outputHeight) / srcHeight * srcWidth) & ~1;
    if (w < 2) return 0;
  }
  // The engine takes 32-bit pictures (0), contiguous I420 in codec YUV
  // (1, what the readers give a transcoder) or contiguous YV12 (3).
  const int32_t engineInput = inputFormat == 0 ? 0 : inputFormat == 1 ? 1 : 3;
  if (!engine_->Writer().InitEncoder(w, h, codecType, quality, engineInput, 1)) return 0;
  srcWidth_ = srcWidth;
  srcHeight_ = srcHeight;
  width_ = w;
  height_ = h;
  codecType_ = codecType;
  inputFormat_ = inputFormat;
  threads_ = static_cast<int32_t>(MovieThreadCount(qx::ProcessorCount()));
  payloadBytes_ = engine_->Writer().EncoderPayloadBytes();
  // Compares both sides, since the even width alone can force scaling: 855 x 480 at height 480
  // becomes 854 wide.
  if (w != srcWidth || h != srcHeight) scaled_.reset(new uint8_t[static_cast<size_t>(PictureBytes(w, h))]);
  return 1;
}

// Leaves the scale table alone, so a new Init can reuse it; Delete frees it.
void QxvFrameEncoder::Free() {
  engine_->Writer().FreeEncoder(1);
  scaled_.reset();
  codecType_ = -1;
  payloadBytes_ = 0;
}

void QxvFrameEncoder::Delete() {
  Free();
  FreePlanar420ScaleTable(&planarScaleTable_);
}

// The picture must already have the output size, and the payload gets no header.
int32_t QxvFrameEncoder::EncodeKeyFrame(const void* picture, uint8_t* payload, int32_t /*slot*/) {
  if (codecType_ < 0) return 0;
  int32_t key = 0;
  return engine_->Writer().EncodeVideoFrame(picture, 1, payload, &key);
}

int32_t QxvFrameEncoder::EncodeDeltaFrame(const void* picture, uint8_t* payload, int32_t /*slot*/) {
  if (codecType_ < 0) return 0;
  return engine_->Writer().EncodeDeltaFrame(picture, payload);
}

// Returns the key flag, not a length: 0 means a delta frame or a refused call, which leaves out
// untouched.
int32_t QxvFrameEncoder::EncodeFrame(const void* picture, int32_t keyWanted, uint8_t* out) {
  if (codecType_ < 0 || !picture) return 0;
  const void* input = picture;
  if (scaled_) {
    const auto* src = static_cast<const uint8_t*>(picture);
    if (inputFormat_ == 0) {
      ResizeRgb32(src, srcWidth_, srcHeight_, scaled_.get(), width_, height_);
    } else {
      // The shrink table is kept for its size pair; a pair it does not
      // take (a growth) goes through the general resize.
      if (BuildPlanar420ScaleTable(srcWidth_, srcHeight_, width_, height_, &planarScaleTable_))
        ResizePlanar420WithTable(src, scaled_.get(), planarScaleTable_);
      else
        ResizePlanar420(src, srcWidth_, srcHeight_, scaled_.get(), width_, height_);
    }
    input = scaled_.get();
  }
  int32_t key = 0;
  const int32_t length =
      engine_->Writer().EncodeVideoFrame(input, keyWanted ? 1 : 0, out + sizeof(EncodedFrameHeader), &key);
  // Records the key flag the engine reports, which is not taken from keyWanted.
  const EncodedFrameHeader header{key ? 1 : 0, length};
  std::memcpy(out, &header, sizeof header);
  return key ? 1 : 0;
}

}  // namespace qx::player
