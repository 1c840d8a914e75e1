// Decoding of single QXV video payloads, for any reader that fetches the
// chunks itself: the movie engine's reader and the player's library reader
// both decode through these.
//
// A payload unpacks into the coding's data (stored, Huffman in one stream,
// or Huffman in eight segments that decode in parallel); the raw codings
// keep their current picture as a reference in the coding's layout (key
// frames replace it, run-length deltas add to it) and convert it to the
// output on demand; the DCT codings decode through a CDctCodec.
#pragma once

#include <cstdint>
#include <memory>

#include "engine/pixel/huffman/huffman_coder.h"
#include "platform/thread.h"

class CDctCodec;
class CQue;

// The bytes of run i of a segmented payload of `total` decoded bytes split
// among `workers` (2, 4 or 8): its first eighth-segment and its byte count
// (the last run takes the rest).
void HuffmanSegmentSpan(int64_t total, int32_t workers, int32_t worker, int32_t* firstSegment, int64_t* bytes);

// Workers that decode the segments of one payload in parallel: 0, 2, 4 or 8
// threads, each with its own queue. One payload at a time.
class HuffmanSegmentWorkers {
 public:
  static constexpr int32_t kMaxWorkers = 8;

  HuffmanSegmentWorkers();
  ~HuffmanSegmentWorkers();  // stops the workers
  HuffmanSegmentWorkers(const HuffmanSegmentWorkers&) = delete;
  HuffmanSegmentWorkers& operator=(const HuffmanSegmentWorkers&) = delete;

  // Starts `count` workers (0, 2, 4 or 8; others are taken as the next
  // lower one). A count that cannot be started fully serves as the largest
  // divisor of 8 that could. Returns the number running.
  int32_t Start(int32_t count);
  void Stop();
  int32_t Count() const { return count_; }

  // Decodes `decoded` bytes of an eight-segment payload on the workers: the
  // codes lie in the first payloadBytes bytes, the eight start bits at
  // `starts`. False when a segment does not decode within the payload.
  bool Decode(const CHuffmanCoder& coder, const uint8_t* payload, int64_t payloadBytes, const uint8_t* starts,
              uint8_t* out, int64_t decoded);

 private:
  struct Job;
  static uint32_t Entry(void* job);

  std::unique_ptr<Job[]> jobs_;
  std::unique_ptr<CQue> queues_[kMaxWorkers];
  qx::Thread threads_[kMaxWorkers];
  int32_t count_ = 0;
};

// Bytes of a raw coding's picture in its layout (2x2 blocks, RGB24 or
// 32-bit); 0 for a DCT coding or a size the coding cannot hold.
int64_t QxvRawLayoutBytes(int32_t codecType, int32_t width, int32_t height);

// Writes a 32-bit bottom-up picture in an output PictureFormat 0..4 (the
// movie engine's reader formats; 3 is 32-bit top-down).
void QxvOutputRgb32(const uint8_t* picture, int32_t width, int32_t height, int32_t outputFormat, uint8_t* destination);
// Converts a raw coding's reference picture to the output format. picture
// is a scratch 32-bit picture (width x height x 4 bytes); a nonzero
// backgroundPixel (0x00RRGGBB) flattens "QXV8" alpha over it. RGB24 codings
// give opaque pixels.
void QxvOutputRawPicture(int32_t codecType, const uint8_t* reference, int32_t width, int32_t height,
                         int32_t outputFormat, uint32_t backgroundPixel, uint8_t* picture, uint8_t* destination);
// Fills a picture of an output PictureFormat 0..4 with black: opaque black
// pixels, or Y 16 and chroma 128 in the planar formats (1, 2 and 4).
void QxvFillBlack(uint8_t* picture, int32_t outputFormat, int64_t width, int64_t height);
// Blends each pixel of a 32-bit picture over the background pixel
// 0x00RRGGBB by its alpha; alpha becomes 0xFF. source may be destination.
void FlattenRgb32Alpha(const uint8_t* source, int32_t width, int32_t height, uint32_t backgroundPixel,
                       uint8_t* destination);

// The payload decoding of one reader: its Huffman table and workers. Every
// size is checked against the payload and the buffers; a payload that does
// not fit gives 0 and changes nothing but the scratch buffer.
class QxvPayloadDecoder {
 public:
  QxvPayloadDecoder();
  ~QxvPayloadDecoder();

  // Starts the Huffman workers (as HuffmanSegmentWorkers::Start). With
  // always, every segmented payload decodes on them; otherwise those of less
  // than 64 KB decode on the calling thread.
  int32_t StartWorkers(int32_t count, bool always);
  void StopWorkers();
  int32_t Workers() const { return workers_.Count(); }

  // Unpacks a payload of a coding: a stored payload gives its data in place
  // (*data inside the payload), a Huffman payload decodes into out (at most
  // capacity bytes). 1, or 0 when the payload is malformed or too large.
  int32_t Unpack(int32_t codecType, const uint8_t* payload, int64_t size, uint8_t* out, int64_t capacity,
                 const uint8_t** data, int64_t* decoded);
  // A raw key frame into the reference (layoutBytes, QxvRawLayoutBytes),
  // prediction undone. 1, or 0 when the payload is not a whole picture.
  int32_t DecodeRawKey(int32_t codecType, const uint8_t* payload, int64_t size, uint8_t* reference,
                       int64_t layoutBytes);
  // A raw delta frame added to (or, with undo, taken off) the reference;
  // scratch (scratchBytes, at least MaxRunLengthBytes(layoutBytes)) takes
  // the unpacked words. 1, or 0 for malformed words (the reference may then
  // be partly changed).
  int32_t ApplyRawDelta(int32_t codecType, const uint8_t* payload, int64_t size, uint8_t* scratch, int64_t scratchBytes,
                        uint8_t* reference, int64_t layoutBytes, bool undo);
  // A DCT frame through the codec: into destination in the codec's output
  // format, or without destination only the codec's state (a DCT+ frame is
  // still rebuilt: the next inter frame predicts from it). scratch takes
  // the unpacked frame (CDctCodec::MaxFrameBytes() + 64 bytes).
  int32_t DecodeDct(CDctCodec* dct, int32_t codecType, const uint8_t* payload, int64_t size, uint8_t* scratch,
                    int64_t scratchBytes, uint8_t* destination, int32_t key, int32_t undo);

 private:
  CHuffmanCoder coder_;
  HuffmanSegmentWorkers workers_;
  bool always_ = false;
};
