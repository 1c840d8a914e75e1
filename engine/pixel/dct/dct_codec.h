// CDctCodec: the QXV DCT video codec (variants "QXV2-DCT", "QXV2-DCT+",
// "QXV3-DCT", "QXV3-DCT+").
//
// One object serves one direction at a time, driven by one thread: an encoder
// (InitEncoder, SetQuality, EncodeKeyFrame / EncodeInterFrame then the
// writers, ReleaseEncoder) or a decoder (InitDecoder, outputFormat,
// DecodeFrame and friends, ReleaseDecoder). Pictures inside are planar 4:2:0
// in codec YUV, padded to multiples of 16; the heavy work is cut into bands of
// rows for up to eight worker threads per direction, each fed by its own CQue.
//
// Variant flags: bit 1 (2) selects the motion-compensated DCT+ coding, bit 0
// (1) the QXV3 bit-stream layout.
//
// Frame format (little-endian): int32 padded width (negated for DCT+), int32
// padded height (negated for QXV3), int32 quality, int32 lengths of the Y, U
// and V streams; for DCT+ inter frames the motion maps; then the three
// streams. Whether a frame is a key frame is told by the container.
//
// The decoder checks every frame against its own sizes and the frame's
// length before it changes anything: a damaged or hostile frame decodes to
// some picture or is refused (result 0), and no read or write leaves the
// frame, the planes or the coefficient arrays.
#pragma once

#include <atomic>
#include <cstdint>

#include "engine/pixel/dct/dct_tables.h"
#include "engine/queue/que.h"
#include "platform/thread.h"

// Picture codes of the encoder's input and the decoder's output. Rows,
// flavours and flips as in the pixel library's colour conversions.
struct PictureFormat {
  // Encoder input (inputFormat).
  static constexpr uint8_t kInRgb32 = 0;         // 32-bit, width x height
  static constexpr uint8_t kInI420 = 1;          // contiguous I420, codec YUV
  static constexpr uint8_t kInNv12 = 2;          // NV12, standard YUV
  static constexpr uint8_t kInYv12 = 3;          // contiguous YV12 (Y, V, U), standard YUV
  static constexpr uint8_t kInRgb32Flipped = 4;  // 32-bit, rows in the other order
  static constexpr uint8_t kInPlanes = 5;        // no picture: the input planes are coded as they stand
  // Decoder output (outputFormat).
  static constexpr uint8_t kOutRgb32 = 0;         // 32-bit, alpha 0
  static constexpr uint8_t kOutI420 = 1;          // contiguous I420, codec YUV, rows flipped
  static constexpr uint8_t kOutYv12 = 2;          // contiguous YV12, standard YUV, rows flipped
  static constexpr uint8_t kOutRgb32Flipped = 3;  // 32-bit, alpha 0, rows flipped
  static constexpr uint8_t kOutNv12 = 4;          // NV12, standard YUV
};

class CDctCodec;

// Encoder job record: a band of one plane to transform (type 0), or a
// call to take part in the frame's shared work (type 5): chunks of
// macroblock rows to search, to transform (and code) or to code, taken one by
// one by whichever thread is free. The records belong to the codec; a worker
// only borrows one until it pushes it to its reply queue.
struct DctJob {
  int32_t type;
  CQue* replyQueue;
  int32_t worker;            // fixed per record: the worker (and queue) that runs it
  int32_t inter;             // type 0: 0 intra coding, 1 motion-compensated
  int32_t plane;             // type 0: 0 Y, 1 U, 2 V
  const uint8_t* source;     // type 0: the encoder input plane
  int32_t firstRow;          // first pixel row of the band
  int32_t stride;            // row distance of the plane
  int32_t rows;              // pixel rows of the band (whole 8-row block rows are coded)
  int16_t* coefficients;     // type 0: the band's coefficients (plane array at firstRow * stride)
  const float* reciprocals;  // type 0: the plane's 64 quantiser reciprocals
};
inline constexpr int32_t kDctJobTransform = 0;
inline constexpr int32_t kDctJobShare = 5;

// Decoder job record: the inverse transform of a band of one plane, or
// (type 1) reading a whole plane's stream and then transforming the plane.
struct DctDecodeJob {
  int32_t worker;   // fixed per record
  uint8_t* output;  // the plane at the band's first row
  int32_t stride;
  int32_t rows;
  int16_t* coefficients;  // at the band's first sample
  uint8_t* changeFlags;   // at the band's first block; null: every block
  int32_t key;
  CQue* replyQueue;
  int32_t firstRow;
  int32_t plane;
  int32_t type;          // kDctDecodeTransform or kDctDecodePlane
  const uint8_t* frame;  // type 1: the frame and its checked layout
  const void* layout;
  int32_t useFlags;
  int32_t reverse;
  int32_t transform;  // type 1: transform after reading
  uint8_t* picture;   // luma bands: the 32-bit output picture to convert the band's rows into, or null
  int32_t converted;  // set by the worker when it converted them (the chroma planes were done)
};
inline constexpr int32_t kDctDecodeTransform = 0;
inline constexpr int32_t kDctDecodePlane = 1;

namespace dct {
class PlaneReader;
}

class CDctCodec {
 public:
  static constexpr int32_t kMaxThreads = 8;
  // Largest width or height the codec accepts (keeps every size in int32).
  static constexpr int32_t kMaxSide = 16384;

  CDctCodec();
  ~CDctCodec();
  CDctCodec(const CDctCodec&) = delete;
  CDctCodec& operator=(const CDctCodec&) = delete;

  // --- set-up. Both return 1, or 0 for a size outside 1..kMaxSide or when
  // memory runs out (the object is then released). `threads` workers (at
  // most 8) share each frame's work; with one, the calling thread does it all
  // and no worker thread is started.
  int32_t InitEncoder(int32_t width, int32_t height, int32_t threads, int32_t variant, int32_t inputFormat,
                      int32_t syncMode);
  // freeCoefficients: pass syncMode (in worker mode the buffers are the caller's).
  void ReleaseEncoder(int32_t freeCoefficients);
  int32_t InitDecoder(int32_t width, int32_t height, int32_t threads);
  void ReleaseDecoder();

  // --- tables
  // Sets `quality` and makes the tables of (quality 0..100, mode 0
  // JPEG-derived / 1 flat) active through the tables' two-slot cache.
  void SetQuality(int32_t quality, int32_t mode);
  const dct::CodecTables& Tables() const { return tables_; }

  // --- encoding (one thread, in frame order)
  // Returns the coefficient bytes 2 x (Y + 2C), 0 when not initialised.
  int32_t EncodeKeyFrame(const void* picture);
  // Same, or -1 when a DCT+ frame has a quarter or more intra macroblocks.
  int32_t EncodeInterFrame(const void* picture);
  int32_t EncodeKeyFrameBatched(const void* picture);
  int32_t EncodeInterFrameBatched(const void* picture);
  // Frame writers; return the frame size. The frame buffer must hold
  // MaxFrameBytes(); bytes of it beyond the frame may be overwritten, nothing
  // beyond MaxFrameBytes() is.
  int32_t WriteKeyFrame(uint8_t* frame);
  int32_t WriteKeyFrameFrom(const int16_t* coeffs, uint8_t* frame) const;
  int32_t WriteInterFrame(uint8_t* frame);
  int32_t WriteInterFrameFrom(const int16_t* current, const int16_t* previous, uint8_t* frame) const;
  int32_t RunMotionSearch();
  // Motion search of the macroblock at pixel (x, y); returns 1 when intra.
  int32_t SearchMotion(int32_t x, int32_t y);

  // --- decoding. `length` is the number of frame bytes available.
  // Returns pW x pH x 4, or 0 when the frame is refused.
  int32_t DecodeFrame(const uint8_t* frame, int32_t length, void* picture, int32_t isKey, int32_t reverse);
  // Reads a frame into the coefficients only; 1, or 0 when refused.
  int32_t ApplyFrameCoefficients(const uint8_t* frame, int32_t length, int32_t isKey);
  void OutputPicture(void* picture);
  // Read the header (and the motion maps); return the offset of the Y stream
  // or -1 when the frame is refused. The first also clears `incremental`.
  int32_t ParseFrameHeader(const uint8_t* frame, int32_t length, int32_t isKey);
  int32_t ParseFrameHeaderIncremental(const uint8_t* frame, int32_t length, int32_t isKey);
  void InverseTransformPlane(const DctDecodeJob& job, int32_t isKey, int32_t plane);

  // --- sizes
  int32_t PaddedWidth() const { return paddedWidth; }
  int32_t PaddedHeight() const { return paddedHeight; }
  int32_t LumaSamples() const { return paddedWidth * paddedHeight; }
  int32_t ChromaSamples() const { return (paddedWidth / 2) * (paddedHeight / 2); }
  int32_t Macroblocks() const { return (paddedWidth / 16) * (paddedHeight / 16); }
  // Bytes of a coefficient buffer with its tail (worker mode).
  int32_t CoefficientBufferBytes() const { return 2 * (LumaSamples() + 2 * ChromaSamples()) + 4 + 4 * Macroblocks(); }
  // Largest frame the writers produce.
  int32_t MaxFrameBytes() const { return 24 + 3 * Macroblocks() + 4 + 2 * (LumaSamples() + 2 * ChromaSamples()); }
  static int32_t PadSize(int32_t v) { return v % 16 == 0 ? v : (v / 16 + 1) * 16; }
  // First pixel row and row count of band i of n for a plane of `rows` rows
  // (chroma: planeRows = pH / 2); the last band takes the rest.
  static void BandOf(int32_t planeRows, int32_t n, int32_t i, int32_t* first, int32_t* count);

  // Planes for inspection: the encoder's input, reference (reconstruction of
  // the last frame, DCT+) and the decoder's current picture.
  const uint8_t* EncoderInputPlane(int32_t plane) const { return encIn_[plane]; }
  uint8_t* EncoderInputPlane(int32_t plane) { return encIn_[plane]; }
  const uint8_t* EncoderReferencePlane(int32_t plane) const { return encRef_[plane]; }
  const uint8_t* DecoderPlane(int32_t plane) const { return dec_[decCurrent_][plane]; }

  // --- fields the caller reads and writes
  int16_t* coefficients = nullptr;
  int16_t* interCoefficients = nullptr;
  int32_t forcedKeyFrame = 0;
  int32_t interCount = 0;
  int32_t variant = 0;
  int32_t quality = -1;
  int32_t qualitySetting = 75;
  int32_t width = 0;
  int32_t height = 0;
  int16_t* motionX = nullptr;
  int16_t* motionY = nullptr;
  int32_t encodeThreads = 0;
  int32_t decodeThreads = 0;
  int32_t incremental = 0;
  std::atomic<int32_t> workerEnded{0};
  std::atomic<int32_t> intraCount{0};
  uint8_t outputFormat = 0;
  uint8_t inputFormat = 0;
  int32_t syncMode = 1;
  int32_t lastHeader[6] = {};

 private:
  struct FrameLayout;
  int32_t paddedWidth = 0;
  int32_t paddedHeight = 0;

  dct::CodecTables tables_;

  // The workers of each direction, each fed by its own queue.
  CQue encodeQueues[kMaxThreads];
  CQue decodeQueues[kMaxThreads];
  // Thread entries; the start record {codec, worker index} is freed at once.
  static uint32_t DctEncodeWorker(void* start);
  static uint32_t DctDecodeWorker(void* start);

  // Encoder.
  uint8_t* encIn_[3] = {};
  uint8_t* encRef_[3] = {};
  uint8_t* encRec_[3] = {};
  qx::Thread encodeWorkers_[kMaxThreads];
  CQue encodeReply_;
  DctJob encodeJobs_[kMaxThreads] = {};
  bool recordOut_[kMaxThreads] = {};  // pushed to its worker and not back yet

  // The shared work of one frame step. Chunks of chunkRows_ macroblock rows
  // (all three planes) are claimed through ticket_ (generation, chunk count
  // and next chunk in one word), so a thread that comes late to a step finds
  // nothing left to do instead of holding it up, and the calling thread
  // works too. The step's fields are written before its ticket is published
  // and stay unchanged until every chunk is done.
  enum ShareKind : int32_t { kShareSearch, kShareTransform, kShareWrite };
  struct ShareWork {
    int32_t kind;
    int32_t inter;  // transform: motion-compensated
    bool write;     // transform: also code the chunk into its segments
    int16_t* coefficients;
    const int16_t* previous;  // coding plain inter frames: the previous frame
    const float* lumaRecip;
    const float* chromaRecip;
    int32_t scan;  // coding: dct::Scan
  };
  ShareWork share_{};
  int32_t chunkRows_ = 1;
  int32_t chunks_ = 0;
  uint32_t shareGeneration_ = 0;
  std::atomic<uint64_t> ticket_{0};
  std::atomic<int32_t> chunksDone_{0};
  qx::Event shareFinished_{qx::kAutoReset};

  // Segments of the streams coded in parallel (synchronous mode with
  // workers): one per chunk of every plane, joined into the planes' streams
  // by the writers. segmentsOf_ tells which coefficients they code.
  struct Segment {
    uint8_t* bits;
    int64_t bitCount;
    int64_t leading;
    int64_t trailing;
    bool anyValue;
  };
  Segment* segments_ = nullptr;
  struct SegmentsOf {
    bool valid;
    const int16_t* current;
    const int16_t* previous;
    int32_t scan;
  };
  SegmentsOf segmentsOf_{};
  // Per frame: the largest luma and chroma residual SAD that quantises to
  // all zeros (DCT+ inter frames).
  uint32_t zeroResidualSad_[2] = {};
  // Plain variants: the input planes as last transformed and their
  // coefficients, so that blocks whose samples did not change since the last
  // frame take their coefficients from here instead of the transform. When
  // nearly every block changes the cache rests for a while (see
  // BeginBlockCache).
  uint8_t* cacheIn_[3] = {};
  int16_t* cacheCoef_ = nullptr;
  int32_t cacheQuality_ = -1;  // quality of the cached coefficients; -1: nothing cached
  int32_t cacheRest_ = 0;      // frames left without the cache
  int32_t cacheMode_ = 0;      // this frame: 0 unused, 1 filled, 2 compared and filled
  std::atomic<int64_t> changedBlocks_{0};
  uint8_t* segmentBuffer_ = nullptr;

  // Decoder.
  uint8_t* dec_[2][3] = {};
  int32_t decCurrent_ = 0;
  int16_t* decCoefficients_ = nullptr;
  uint8_t* changeFlags_[3] = {};
  bool residualClean_[3] = {};
  qx::Thread decodeWorkers_[kMaxThreads];
  CQue decodeReply_;
  // Several records per worker, so that reading a plane never waits for a
  // free record while the workers transform.
  static constexpr int32_t kDecodeRecords = 3 * kMaxThreads;
  DctDecodeJob decodeJobs_[kDecodeRecords] = {};
  std::atomic<int32_t> chromaDone_{0};  // chroma planes read and transformed in this frame
  bool decoderReady_ = false;
  bool encoderReady_ = false;
  bool ownCoefficients_ = false;

  bool SetSizes(int32_t w, int32_t h);
  void StartWorkers(bool encoder, int32_t n);
  void StopWorkers(bool encoder, int32_t n);
  void RunEncodeJob(DctJob& job);
  void Share(const ShareWork& work);
  void RunShare();
  void RunChunk(int32_t chunk);
  DctJob PlaneBand(int32_t plane, int32_t chunk) const;
  void TransformBand(const DctJob& job);
  void TransformBandCached(const DctJob& job);
  void BeginBlockCache();
  void EndBlockCache();
  void TransformInterBand(const DctJob& job);
  void WriteChunk(int32_t chunk, int32_t plane, bool fresh);

  // Encoding steps.
  int32_t ChooseKeyQuality() const;
  void ChooseInterQuality(int32_t* q, int32_t* mode);
  void ConvertInput(const void* picture);
  void OneColumnChroma(const uint8_t* picture, bool flip);
  int32_t EncodeFrame(const void* picture, bool key);
  void PostTransformBands(int16_t* coef, int32_t inter, const float* lumaRecip, const float* chromaRecip);
  void StoreTail(int16_t* coef, bool withMotion) const;
  int64_t WriteHeader(int32_t q, const int16_t* mx, const int16_t* my, uint8_t* frame) const;
  int32_t WriteSerial(const int16_t* cur, const int16_t* prev, int32_t q, const int16_t* mx, const int16_t* my,
                      uint8_t* frame) const;
  int32_t WriteParallel(const int16_t* cur, const int16_t* prev, int32_t q, const int16_t* mx, const int16_t* my,
                        uint8_t* frame);
  bool ParallelWrites() const { return segments_ && encodeThreads > 1; }

  // Decoding steps.
  bool ParseHeader(const uint8_t* frame, int32_t length, int32_t isKey, FrameLayout* layout);
  void DecodeStreams(const uint8_t* frame, const FrameLayout& layout, bool transform, bool useFlags, int32_t reverse,
                     uint8_t* picture);
  bool RowsOutput() const;
  void OutputRows(uint8_t* picture, int32_t first, int32_t end) const;
  dct::PlaneReader StartPlane(const uint8_t* frame, const FrameLayout& layout, int32_t plane, bool useFlags,
                              int32_t reverse);
  void DecodeWholePlane(const uint8_t* frame, const FrameLayout& layout, int32_t plane, bool useFlags, int32_t reverse,
                        bool transform);
  DctDecodeJob WholePlaneJob(const FrameLayout& layout, int32_t plane, bool useFlags);
  void RunDecodeJob(DctDecodeJob& job);
  void OutputPlanes(void* picture);
  void FreeEncoderPlanes();
  void FreeDecoderBuffers();
};
