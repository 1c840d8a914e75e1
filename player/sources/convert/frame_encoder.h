// QxvFrameEncoder: single pictures into QXV frame payloads, the payloads the
// movie engine writes into its chunks, without a movie around them. The
// coding is the engine's synchronous encoder (its choice of key, delta,
// intra and replacement key frames); this class adds the resize to the
// output size and the out record of the transcoders.
#pragma once

#include <cstdint>
#include <memory>

#include "engine/media/qxv/movie_file.h"

struct Planar420ScaleTable;

namespace qx::player {

// EncodeFrame's out record: {int32 key flag, int32 payload length, payload}.
struct EncodedFrameHeader {
  int32_t key;
  int32_t length;
};

class QxvFrameEncoder {
 public:
  QxvFrameEncoder();
  ~QxvFrameEncoder();  // Delete
  QxvFrameEncoder(const QxvFrameEncoder&) = delete;
  QxvFrameEncoder& operator=(const QxvFrameEncoder&) = delete;

  // Codec type 0..7, quality 0..100; outputHeight 0 keeps the source size,
  // else the width follows the source's aspect, truncated to an even
  // number; inputFormat 0 32-bit B, G, R, A pictures, 1 contiguous I420 in
  // codec YUV, else contiguous YV12 in standard YUV. 1, or 0 when the sizes or the coding are out
  // of range.
  int32_t Init(int32_t srcWidth, int32_t srcHeight, int32_t codecType, int32_t quality, int32_t outputHeight,
               int32_t inputFormat);
  // Frees the buffers and the codec's encoder state of Init.
  void Free();
  // Free, and the scale tables as well.
  void Delete();

  // Key frame, delta frame (-1 when a DCT+ encoder refuses the inter frame)
  // of a picture of the output size into payload (PayloadBytes() of room).
  // The slot is kept for the callers' form; the engine alternates its two
  // pictures itself.
  int32_t EncodeKeyFrame(const void* picture, uint8_t* payload, int32_t slot = -1);
  int32_t EncodeDeltaFrame(const void* picture, uint8_t* payload, int32_t slot = -1);
  // A picture of the source size: resized, then coded as a key frame when
  // wanted, else as the engine chooses. Writes the out record into out
  // (OutRecordBytes() of room); 1 when a key frame was written.
  int32_t EncodeFrame(const void* picture, int32_t keyWanted, uint8_t* out);

  int64_t PayloadBytes() const { return payloadBytes_; }
  int64_t OutRecordBytes() const { return payloadBytes_ + static_cast<int64_t>(sizeof(EncodedFrameHeader)); }
  int32_t Width() const { return width_; }
  int32_t Height() const { return height_; }
  int32_t Threads() const { return threads_; }

 private:
  int64_t PictureBytes(int32_t w, int32_t h) const;

  int32_t srcWidth_ = 0, srcHeight_ = 0;
  int32_t width_ = 0, height_ = 0;
  int32_t inputFormat_ = 0;
  int32_t codecType_ = -1;
  int32_t threads_ = 1;
  int64_t payloadBytes_ = 0;
  std::unique_ptr<CMovieFile> engine_;
  std::unique_ptr<uint8_t[]> scaled_;
  Planar420ScaleTable* planarScaleTable_ = nullptr;
};

}  // namespace qx::player
