// CMovieFile: the QXV movie engine. One object is a writer or a reader at a
// time; what both sides share of the movie open in it (the file, the header
// tree with its stream layout, the picture's coding and size, the file mutex)
// is one record, MovieFileShared.
//
// Reading side, the engine's own: OpenRead loads the headers and every index
// (super and standard indexes across "AVIX" parts, or "idx1" with relative or
// absolute offsets), maps times to chunk indexes and back, and GetFrame
// decodes any frame into the caller's PictureFormat (fast forwards and one
// step back, from the previous key frame otherwise). Its playback part
// (Playback(), MovieFilePlayback) runs a thread that fills a CQue of
// GrabbedFrame records and a CRingBuffer of PCM, paced by the clock or by its
// consumers. Every count, size and offset taken from a file is checked
// against the chunk and the file before use.
//
// Writing side, the writer part (Writer(), MovieFileWriter): the container
// writer (header tree, data chunks with their OpenDML indexes, continuation
// parts, legacy index, double write buffer drained by a writer thread), the
// encoding pipeline on top of it (CreateQxv, WriteVideoFrame on the caller's
// thread or on encoder workers, WriteAudio, Close) and the live flush of a
// recording. MovieFileRepair (movie_repair.h) rebuilds an interrupted
// recording into a new file with an engine's writer.
//
// Threads of a reader: the owner's thread, the playback thread and up to 8
// Huffman decode workers; file reads go through the file mutex. The owner
// must not decode while its playback thread runs. A writer's threads and
// locks: MovieFileWriter.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "engine/media/qxv/movie_index.h"
#include "engine/media/qxv/qxv_format.h"
#include "engine/queue/que.h"
#include "platform/sync.h"
#include "platform/thread.h"

class CMovieFile;
class ChunkInterleave;
class CQue;
class CRingBuffer;
class CDctCodec;
class CHuffmanCoder;
struct QxAdpcmState;
struct RiffChunk;
struct GrabbedFrame;

// Parameters of OpenWrite.
struct MovieWriteParams {
  const char* fileName = nullptr;           // file to create (replaced when it exists)
  const RiffChunk* templateTree = nullptr;  // "avih", "strh", "strf" and "dmlh" copied from it, or null
  int32_t streamCount = 1;                  // 1 video, 2 video and audio
  int32_t audioFirst = 0;                   // 1: audio is stream 0 and video stream 1
  int32_t extensibleAudio = 0;              // 1: the audio "strf" is the 40-byte extensible format
  int32_t largeFrames = 0;                  // 1: write buffers of 64 MB instead of 16 MB
};

// Statistics the writer thread keeps of its disk writes.
struct MovieWriteStats {
  uint64_t totalBytes = 0;
  uint64_t totalMs = 0;  // time spent inside the disk writes
  uint32_t lastWriteBytes = 0;
  uint32_t lastIntervalMs = 0;  // time between the last two writes
  uint32_t peakBytesPerMs = 0;
};

// Sticky write errors (GetWriteError).
enum MovieWriteError : int32_t {
  kMovieWriteOk = 0,
  kMovieWriteIoFailed = -1,   // a seek or disk write failed; the file lacks data
  kMovieWriteIndexFull = -2,  // a super index has all its entries: start a new file
};

// Output PictureFormat of the reader (the DCT decoder's output codes): 0
// 32-bit bottom-up, 1 contiguous I420 (codec YUV) top-down, 2 contiguous YV12
// (standard YUV) top-down, 3 32-bit top-down, 4 NV12 top-down. The playback
// thread also takes kMovieAudioOnly (queue-paced mode).
inline constexpr int32_t kMovieAudioOnly = 255;

// The clock of the playback threads: the tick count in milliseconds and a
// sleep. Tests drive playback with their own.
struct MovieClock {
  uint32_t (*tick)(void* arg) = nullptr;
  void (*sleep)(void* arg, uint32_t ms) = nullptr;
  void* arg = nullptr;
};

// Host settings the engine reads when a movie is created: the thread limit
// (0 = none) and the cap of the encoder workers (8, or 16 in the picture
// program).
void SetMovieThreadLimit(uint32_t limit);
void SetMovieEncoderWorkerCap(int32_t cap);
// Threads for a processor count under the thread limit (at least 1), and the
// encoder workers under the cap as well.
uint32_t MovieThreadCount(uint32_t processors);
int32_t MovieEncoderThreads(uint32_t processors);

// What the reading side and the writer part of one movie engine share of the
// movie open in it: the file, the header tree with its stream layout, the
// picture's coding and size, and the file mutex. The engine holds it and
// reads through it; its writer part reaches it through the reference it is
// made with (the playback part reads through the reader's functions).
struct MovieFileShared {
  int fd = -1;
  // Held by every file read of a reader, and by a writer around its chunks,
  // its tree and its indexes.
  mutable qx::Mutex fileMutex;
  bool reading = false;  // open for reading (cleared under the file mutex)
  // The header tree and its nodes: "avih", "dmlh" and the "movi" of the
  // first part (a writer's: of the part it writes into).
  RiffChunk* tree = nullptr;
  RiffChunk* avih = nullptr;
  RiffChunk* dmlh = nullptr;
  RiffChunk* movi = nullptr;
  int32_t streams = 0;
  int32_t videoStream = -1;
  int32_t audioStream = -1;
  // The video's coding 0..8 (-1: not a QXV coding) and picture size, read
  // from the file or given to the encoder.
  int32_t codecType = -1;
  int32_t width = 0;
  int32_t height = 0;
};

// The writing part of a movie engine (CMovieFile::Writer()): the container
// writer (the header tree, the data chunks with their standard and super
// indexes, "AVIX" continuation parts, the legacy "idx1", and the double write
// buffer that its writer thread drains to the disk, with its sticky errors and
// statistics), the encoding pipeline on top of it (the encoder on the
// caller's thread or on encoder workers, whose frames are written strictly in
// frame order, and the sound), and the live flush of a recording. It writes
// the file and header tree of the movie open in the engine (MovieFileShared)
// under their file mutex; opening a movie for writing first closes whatever
// the engine has open.
//
// Threads: the caller's (WriteVideoFrame, WriteAudio, Close), up to
// kMaxEncoderWorkers encoder workers at below-normal priority, the writer
// thread, and a flush engine's flush thread. Lock order: encode mutex, then
// order mutex, then interleave mutex, then file mutex; the audio mutex, then
// the interleave mutex, then the file mutex.
class MovieFileWriter {
 public:
  static constexpr int32_t kMaxEncoderWorkers = 16;

  MovieFileWriter(CMovieFile& movie, MovieFileShared& shared);
  ~MovieFileWriter();  // frees the encoder
  MovieFileWriter(const MovieFileWriter&) = delete;
  MovieFileWriter& operator=(const MovieFileWriter&) = delete;

  // Creates a movie of codec type 0..8 and quality 0..100 for pictures of the
  // input PictureFormat (0 RGB32, 1 planar 4:2:0 (codec YUV) top-down, 2 NV12, 3 planar
  // 4:2:0, 4 RGB32 flipped); audioRate 0 makes a video-only movie. Returns 1,
  // or 0 when the arguments are out of range or the file or its headers
  // cannot be written.
  int32_t CreateQxv(const char* fileName, int32_t width, int32_t height, int32_t codecType, int32_t quality,
                    int32_t audioRate, int32_t channels, int32_t bits, int32_t qxAdpcm, int32_t inputFormat,
                    int32_t synchronous, double fps);
  // Caps the threads the next CreateQxv gives this movie's encoder (0, the
  // default: the host's thread limit alone). An owner that writes several
  // movies at once gives each its share of the processors; a share of one
  // encodes on the caller's thread.
  void SetEncoderThreadShare(uint32_t threads) { threadShare_ = threads; }
  // From now until Close the data chunks go into the file in the order of
  // their times (ChunkInterleave), not as the encoder workers finish and the
  // calls fall: the same pictures and sound make the same file. A chunk
  // whose turn has not come waits in memory for the other stream; Close
  // writes what waits. For a movie written whole (an export), not a
  // recording read while it is made. Call after CreateQxv; nothing for a
  // movie without sound.
  void InterleaveByTime();
  // Writes one frame (null: a repeat of the previous one). Returns 1 when it
  // is written as a key frame, else 0. The caller may reuse its buffer at once.
  int32_t WriteVideoFrame(const void* frame, int32_t key);
  // Writes one audio chunk: PCM as is, or one QX-ADPCM block of 16-bit PCM
  // (2^n sample frames; the last block of a sound may hold fewer and is
  // written as short as it is, an odd last mono sample with a silent one
  // after it). Returns WriteChunk's result.
  int32_t WriteAudio(const void* pcm, int32_t bytes);
  // Finishes and closes the movie being written: stops the encoder workers,
  // writes the legacy index, rewrites headers and indexes, stops the writer
  // thread. Returns 1, or 0 when some data could not be written. Harmless
  // when nothing is being written (a movie open for reading is the engine's
  // to close: CMovieFile::Close).
  int32_t Close();
  // Frees the encoder's buffers; the owner calls it after Close.
  void FreeEncoder(int32_t synchronous);

  // The encoder without the pipeline (also used by it).
  int32_t InitEncoder(int32_t width, int32_t height, int32_t codecType, int32_t quality, int32_t inputFormat,
                      int32_t synchronous);
  // Synchronous encoding into `out` (room for EncoderPayloadBytes()); the
  // payload size, or -1 from EncodeDeltaFrame when a DCT+ encoder demands a
  // key frame.
  int32_t EncodeKeyFrame(const void* picture, uint8_t* out);
  int32_t EncodeDeltaFrame(const void* picture, uint8_t* out);
  // One frame as the synchronous pipeline codes it: a key frame when key is
  // set or nothing precedes it, else a delta frame, or the intra frame of the
  // predicted raw codings, or the key frame that replaces a rejected DCT+
  // inter frame or (QXV6) a larger delta. The payload size; *wroteKey 1 when
  // the payload is a key frame.
  int32_t EncodeVideoFrame(const void* picture, int32_t key, uint8_t* out, int32_t* wroteKey);
  // Worst-case payload of one frame of the current encoder.
  int64_t EncoderPayloadBytes() const;

  // ---- Container writer ----

  // 0, -1 (file not created) or -2 (headers not written).
  int32_t OpenWrite(const MovieWriteParams& params);
  // Appends one data chunk with its index entries. Returns 1, or 0 when the
  // movie is not open for writing, a seek or write failed, or the indexes
  // are full (GetWriteError tells which).
  int32_t WriteChunk(int32_t stream, int32_t key, int32_t size, const void* payload);
  // WriteChunk with the payload taken from size bytes at offset of a movie
  // open for reading (a part being joined), copied by the kernel where the
  // file systems allow it. -1 (nothing written) when the source does not hold
  // those bytes.
  int32_t CopyChunk(int32_t stream, int32_t key, const CMovieFile& source, int64_t offset, int32_t size);
  int32_t FinishFile();
  // WriteChunk hands the write buffer to the writer thread after a chunk
  // once its first bytes have waited kDrainMs on the program clock; this is
  // the same hand-over for a writer that has nothing to write for a while
  // (a paused recording). Any thread; 1 when something was handed over.
  int32_t DrainWriteBuffer();
  static constexpr uint64_t kDrainMs = 500;
  // Hands the current buffer to the writer thread and waits until the disk
  // write is done; 1, or 0 when a write has failed.
  int32_t FlushWriteBuffer();

  // ---- Live flush of a recording ----
  //
  // A flush makes a movie that is still being recorded readable up to the
  // present: a second engine (the flush engine) opens the same file with
  // OpenWriteExisting, StartFlush on the recording engine hands it a copy of
  // the header tree once every chunk so far is on the disk, and the flush
  // thread closes the flush engine's writer side, which writes the legacy
  // index and the headers and indexes of that moment into the file. The
  // recording goes on behind it: it steps over the room the legacy index
  // takes at the end of "movi" (that room is a "JUNK" chunk once the
  // recording closes), so the two handles never write the same bytes. One
  // flush at a time: the next one starts after FlushBusy() has turned false.

  // Opens an existing movie for writing without truncating it (the write
  // buffers and the writer thread of OpenWrite), remembering the frame rate.
  // 1, or 0 when the file does not open.
  int32_t OpenWriteExisting(const char* path, double fps);
  // Deep copy of a header subtree: fourcc, list type, size, offset, data and
  // children (destination's own children and data are replaced).
  static void CopyChunkTree(const RiffChunk* source, RiffChunk* destination);
  // A copy of the header tree of the movie being written (its standard
  // indexes as they stand in memory), taken under the file mutex once every
  // chunk those indexes name is on the disk: what a reader that follows the
  // recording installs. Null when nothing is being written. The caller frees
  // it (or hands it on).
  RiffChunk* CopyLiveTree();
  // The recording engine's side: with its writers held, every frame handed
  // over is encoded and every chunk is on the disk; the flush engine's writer
  // (`flush`, open with OpenWriteExisting on the same file) takes a copy of
  // the header tree, and the flush thread starts on it. 1 when the flush
  // runs; 0 when either is not open for writing or the flush engine is busy
  // (nothing changes then).
  int32_t StartFlush(MovieFileWriter* flush);
  // The flush thread still writes.
  bool FlushBusy() const { return busy_.load(std::memory_order_acquire) != 0; }
  // Waits for the flush thread to end.
  void WaitFlush();
  // The flush's close result once FlushBusy() is false: 1 when it wrote all.
  int32_t FlushResult() const { return flushResult_.load(std::memory_order_acquire); }
  double Fps() const { return fps_; }

  bool IsWriting() const { return writing_.load(); }
  int32_t GetWriteError() const { return writeError_.load(std::memory_order_acquire); }
  MovieWriteStats GetWriteStats() const;
  // Lowers the "movi" size at which a continuation part begins (tests).
  void SetPartSizeLimit(uint32_t limit) { partLimit_ = limit; }
  // Size of each write buffer from the next OpenWrite on (tests; 0: 16 MB,
  // or 64 MB with the large-frames flag).
  void SetWriteBufferBytes(int64_t bytes) { bufferBytes_ = bytes; }
  int64_t WriteBufferBytes() const { return bufferSize_; }
  // Called by each encoder worker before it encodes a job (tests make
  // workers of uneven speed with it).
  using EncodeHook = void (*)(int32_t worker, int32_t sequence, void* arg);
  void SetEncodeHook(EncodeHook hook, void* arg) {
    encodeHook_ = hook;
    encodeHookArg_ = arg;
  }

 private:
  struct StreamState;
  struct EncoderJob;
  struct WorkBuffers;

  // ---- Container writer ----

  // The default header tree for the current stream layout, values copied
  // from the template when one is given.
  RiffChunk* BuildHeaderTree(const RiffChunk* templateTree, int32_t extensibleAudio);
  void ResetStreams();
  // A chunk whose payload is in memory, or (payload null, sourceFd not -1)
  // in a file at sourceOffset.
  int32_t PutChunk(int32_t stream, int32_t key, int32_t size, const void* payload, int sourceFd, int64_t sourceOffset);
  // The payload from the file after what is buffered; 1, or 0 (the source
  // could not be read: a write error, the file ending at chunkOffset).
  int32_t CopyPayload(int sourceFd, int64_t sourceOffset, uint32_t size, int64_t chunkOffset);
  RiffChunk* AddStdIndex(int32_t stream, RiffChunk* movi);
  int32_t WriteNodeAt(const RiffChunk* node, bool headerOnly);
  int32_t SeekTo(int64_t position);
  int32_t OpenPart();
  int32_t WriteLegacyIndex();
  int64_t LegacyIndexBytes() const;
  // FinishFile after a failed disk write (a full disk, a file size limit):
  // the movie ends with the last chunk wholly on the disk. The indexes and
  // totals are cut to it, the headers and index chunks rewritten where they
  // lie (no room is needed for them), no legacy index is added, and the file
  // is cut behind that chunk. 1 when the headers went out.
  int32_t FinishAfterFailure();
  void RewriteHeaders();
  // Writes a node or subtree at the write position; nodes without data are
  // skipped (their data is in the file already). 1 or 0.
  int32_t WriteChunkTree(const RiffChunk* node);
  void SetError(int32_t error);

  // ---- Write buffers and writer thread ----

  int32_t StartWriter(int64_t bufferBytes);
  void StopWriter();
  static uint32_t WriterThreadEntry(void* self);
  uint32_t WriterThread();
  // Buffers bytes for the writer thread (any length); 1. A buffer is handed
  // to the writer thread when it is full; WriteChunk also hands it over
  // after a chunk once its first bytes have waited kDrainMs on the program
  // clock, so that a recording that is cut off (a crash, a kill) has all
  // but its last moments on the disk, in whole chunks.
  int32_t WriteBytes(const void* bytes, int64_t count);
  // Puts count bytes into the write buffers: from memory, or (bytes null)
  // read from sourceFd at sourceOffset. 0 when the source could not be read.
  int32_t BufferBytes(const uint8_t* bytes, int sourceFd, int64_t sourceOffset, int64_t count);
  // That hand-over by time (callers hold the file mutex or write alone).
  int32_t DrainIfDue();
  // Pushes the current buffer (its event taken) to the writer thread and
  // goes on in the other one once the disk has taken that (its event taken).
  void HandOverCurrent();

  // ---- Live flush ----

  // Takes the recording's tree copy and its stream layout.
  void AdoptTree(RiffChunk* copy, const MovieFileWriter& source);
  // The flush thread: marks the copy's main header (the first reserved word,
  // offset 40 of "avih", set to 1), closes the writer side, clears busy.
  static uint32_t FlushThreadProc(void* writer);

  // ---- Encoding pipeline ----

  // A data chunk of the encoder: written, or held for its turn by time
  // (soundBytes: the PCM a sound chunk holds). 1, or 0 after a write error.
  int32_t PlaceChunk(bool video, int32_t key, int32_t size, const void* payload, int64_t soundBytes);
  // Under the interleave mutex: the held chunks whose turn has come (all of
  // them, in order, when `all`).
  void DrainInterleave(bool all);
  int32_t WriteVideoFrameSync(const void* picture, int32_t key);
  static uint32_t EncoderThreadEntry(void* job);
  uint32_t EncoderWorker(int32_t worker);
  // Threads of the encoder: the host's thread count under this movie's share.
  uint32_t EncoderThreads() const;
  bool EncoderThreadStart(int32_t workers);
  void StopPipeline();
  void WriteInOrder(int32_t sequence, int32_t worker, int32_t key, int32_t size, const uint8_t* payload);
  void QueueJob(uint8_t* converted, int32_t size, int32_t key);
  uint8_t* TakeConvertedBuffer();

  // ---- Encoder (raw codings) ----

  int32_t ConvertInput(const void* picture, uint8_t* destination);
  int32_t ConvertInputForDelta(const void* picture, uint8_t* destination);
  int32_t EncodeRawJob(EncoderJob* job, WorkBuffers* work, const uint8_t** payload, int32_t* key);
  int32_t EncodeRawKey(const uint8_t* layout, WorkBuffers* work, uint8_t* out);
  int32_t EncodeRawDelta(const uint8_t* current, const uint8_t* previous, WorkBuffers* work, uint8_t* out);
  int32_t TryIntraFrame(const uint8_t* layout, int32_t deltaSize, WorkBuffers* work, uint8_t* out);
  int32_t EncodeDeltaSync(const void* picture, uint8_t* out, int32_t* key);
  bool AllocWorkBuffers(WorkBuffers* work) const;
  int64_t LayoutBytes() const;

  // ---- Encoder (DCT codings) ----

  bool DctStart(int32_t threads);
  void DctStop();
  int32_t DctConvert(const void* picture, uint8_t* coefficients, int32_t key);
  int32_t DctEncodeSync(const void* picture, int32_t key, WorkBuffers* work, uint8_t* out, int32_t* wroteKey);
  int32_t EncodeDctJob(EncoderJob* job, WorkBuffers* work, const uint8_t** payload, int32_t* key);
  int32_t PackDct(const uint8_t* frame, int32_t size, int32_t key, bool segmented, WorkBuffers* work, uint8_t* out);
  int64_t DctCoefficientBytes() const;
  int64_t DctFrameBytes() const;

  // The engine (whose Close ends whatever is open before a movie is opened
  // for writing) and the open movie the writer writes.
  CMovieFile& movie_;
  MovieFileShared& shared_;

  // ---- Container writer ----
  std::atomic<bool> writing_{false};
  int64_t writePos_ = 0;
  int32_t part_ = 0;  // 0 = the first RIFF part
  int32_t audioFirst_ = 0;
  uint32_t partLimit_ = kPartSizeLimit;
  std::unique_ptr<StreamState[]> streamState_;
  uint8_t* audioFormat_ = nullptr;  // copy of the audio "strf"
  uint32_t audioFormatSize_ = 0;
  std::atomic<int32_t> writeError_{kMovieWriteOk};
  std::atomic<int32_t> busy_{0};  // the flush thread runs on this writer
  std::atomic<int32_t> flushResult_{0};
  qx::Thread flushThread_;

  // Double write buffer and writer thread.
  int64_t bufferSize_ = 0;
  int64_t bufferBytes_ = 0;
  uint8_t* buffers_[2] = {nullptr, nullptr};
  int64_t fill_[2] = {0, 0};
  int32_t current_ = 0;
  std::unique_ptr<qx::Event> bufferFree_[2];
  uint64_t bufferSince_ = 0;  // program clock when the current buffer took its first bytes
  bool bufferWaiting_ = false;
  // The first failed disk write: the file offset its data reached; the
  // writer thread writes nothing more until FinishAfterFailure lets it.
  std::atomic<int64_t> diskEnd_{-1};
  std::atomic<bool> holdWrites_{false};
  std::unique_ptr<CQue> writerQueue_;
  qx::Thread writerThread_;
  std::atomic<bool> writerRunning_{false};
  mutable qx::Mutex statsMutex_;
  MovieWriteStats stats_;

  // ---- Encoder ----
  int32_t inputFormat_ = 0;
  int32_t quality_ = 0;
  int32_t synchronous_ = 1;
  uint32_t threadShare_ = 0;  // SetEncoderThreadShare
  double fps_ = 0;
  CDctCodec* dct_ = nullptr;                  // the DCT encoder (DctStart / DctStop)
  std::unique_ptr<WorkBuffers> syncWork_;     // synchronous mode
  uint8_t* convert_[2] = {nullptr, nullptr};  // synchronous conversion buffers
  int32_t previous_ = -1;                     // which of them holds the previous picture
  uint8_t* inputRgb_ = nullptr;               // 32-bit picture of a planar input on its way to RGB24
  int64_t convertedBytes_ = 0;                // size of one converted-frame buffer

  // Worker mode.
  int32_t workers_ = 0;
  std::unique_ptr<CQue> workerQueues_[kMaxEncoderWorkers];
  qx::Thread workerThreads_[kMaxEncoderWorkers];
  std::unique_ptr<qx::Event> workerEvents_[kMaxEncoderWorkers];
  std::unique_ptr<EncoderJob[]> jobs_;
  std::unique_ptr<WorkBuffers[]> workerWork_;
  std::unique_ptr<CQue> freeJobs_;
  // Converted-frame buffers, taken from here by WriteVideoFrame and given
  // back by the worker that wrote the frame after theirs: at most
  // workers + 2 exist, made as the pipeline first needs them.
  std::unique_ptr<CQue> freeConverted_;
  int32_t convertedMade_ = 0;
  uint8_t* lastConverted_ = nullptr;
  int32_t nextSequence_ = 0;
  int32_t nextToWrite_ = 0;  // under orderMutex_
  qx::Mutex orderMutex_;
  qx::Mutex encodeMutex_;
  qx::Mutex audioMutex_;
  qx::Event jobsBack_{qx::kAutoReset};  // set when a worker gives its job back
  EncodeHook encodeHook_ = nullptr;
  void* encodeHookArg_ = nullptr;

  // The order of the data chunks by time (InterleaveByTime), and the PCM
  // bytes a second of the sound given to WriteAudio.
  std::unique_ptr<ChunkInterleave> interleave_;
  qx::Mutex interleaveMutex_;
  int64_t soundInputBytesPerSecond_ = 0;

  // Audio.
  int32_t adpcmChannels_ = 0;
  std::unique_ptr<QxAdpcmState> adpcm_;
  uint8_t* adpcmBlock_ = nullptr;
  int64_t adpcmBlockBytes_ = 0;  // capacity of adpcmBlock_
};

// The playback part of a movie open for reading: its playback thread, which
// decodes frames into the owner's CQue of GrabbedFrame records and sound into
// the owner's CRingBuffer from the reader's current positions, paced by the
// clock (real time) or by its consumers (queue-paced), and what the owner and
// the thread tell each other while it runs. It reads the movie through the
// reader's own functions (CMovieFile::Playback()).
class MovieFilePlayback {
 public:
  explicit MovieFilePlayback(CMovieFile& reader) : reader_(reader) {}
  MovieFilePlayback(const MovieFilePlayback&) = delete;
  MovieFilePlayback& operator=(const MovieFilePlayback&) = delete;

  // Starts the playback thread from the current position (real time: paced
  // by the clock, late frames dropped; otherwise queue-paced: every frame and
  // every sample). rate, channels, bits: the sound wanted in the ring in
  // queue-paced mode (-1 keeps the source's); delaySeconds > 0 plays the
  // sound later than the video. While playing, only retargets queue and ring.
  // Returns 1, or 0 when nothing is open.
  int32_t StartPlayback(CQue* frames, CRingBuffer* ring, int32_t realTime, int32_t outputFormat, int32_t rate,
                        int32_t channels, int32_t bits, int32_t delayOn, double delaySeconds);
  // Stops the thread and re-aligns sound and video at the video position.
  void StopPlayback();
  bool IsPlaying() const { return playing_.load(); }
  bool VideoEnded() const { return endVideo_.load(); }
  bool AudioEnded() const { return endAudio_.load(); }
  // 1 unless a stream the playback feeds has not reached its end.
  int32_t IsPlaybackDone() const;
  // Queue-paced mode: a paused thread does nothing until resumed.
  void SetPause(bool pause);
  // The clock of the next StartPlayback (null: the system's).
  void SetPlaybackClock(const MovieClock* clock);

 private:
  static uint32_t PlaybackThreadStart(void* self);
  static uint32_t ReadAheadThreadStart(void* self);
  void PlaybackLoop();
  void ReadAheadLoop();
  uint32_t Tick() const;
  // The tick widened to 64 bits for the loop's playback clock (the loop's
  // thread only).
  static uint64_t WideTick(void* self);
  uint32_t wideTick_ = 0;
  uint64_t wideHigh_ = 0;
  // The real-time loop's pause between passes; a stop ends it early.
  void Sleep(uint32_t ms);
  // The queue-paced loop's: until the owner takes a frame or sound, or
  // stops, pauses, resumes or retargets.
  void IdleUntilTaken();
  void WatchTargets(bool on);
  int32_t StartAudioDelay();
  GrabbedFrame* DecodeForQueue(int32_t index, bool keepFailed);
  bool WriteRing(const uint8_t* bytes, int32_t count, uint32_t pieceTimeoutMs, bool untilWritten);
  bool AudioPlayable() const;
  void PushFrame(GrabbedFrame* frame);
  int32_t QueuedFrames();  // -1 without a queue
  bool HasRing();
  int32_t RingUsed();
  // The bytes at the start of a sound chunk of `bytes` PCM bytes that lie
  // before the position (the reader's audio skip, taken once).
  int32_t DropAudioSkip(int32_t bytes);

  CMovieFile& reader_;
  qx::Thread thread_;
  qx::Mutex mutex_;  // queue and ring pointers, against retargeting
  CQue* frames_ = nullptr;
  CRingBuffer* ring_ = nullptr;
  // Set by stop, pause, resume and retargeting, and by the owner's takes from
  // the watched queue and ring (under the mutex): what the thread waits on.
  qx::Event wake_{qx::kAutoReset};
  TakeWatch watch_{&wake_};
  int32_t format_ = 0;  // output PictureFormat, or kMovieAudioOnly
  int32_t rate_ = -1, channels_ = -1, bits_ = -1;
  bool delayOn_ = false;
  double delay_ = 0;
  MovieClock clock_;
  std::atomic<bool> playing_{false};
  std::atomic<bool> stop_{false};
  std::atomic<bool> pause_{false};
  std::atomic<bool> endVideo_{false};
  std::atomic<bool> endAudio_{false};
};

class CMovieFile {
 public:
  CMovieFile();
  ~CMovieFile();  // closes a movie still open
  CMovieFile(const CMovieFile&) = delete;
  CMovieFile& operator=(const CMovieFile&) = delete;

  // Closes a movie open for reading, or finishes and closes a written one
  // (MovieFileWriter::Close). Returns 1, or 0 when some data could not be
  // written. Harmless when closed.
  int32_t Close();

  // The encoder, the container writer and the live flush of a movie being
  // written.
  MovieFileWriter& Writer() { return writer_; }
  const MovieFileWriter& Writer() const { return writer_; }

  // ---- Reader: opening, indexes and time ----

  // Opens a movie for reading. start: seconds from the file start where
  // positions count from (below 0 means 0); length: seconds to play (0 or
  // below: to the end of the file); outputFormat 0..4; background: a
  // COLORREF over which "QXV8" alpha is flattened (0 keeps alpha). Returns a
  // MovieOpenResult. A movie whose video is not a QXV coding opens for its
  // indexes and sound; GetFrame then fails.
  int32_t OpenRead(double start, double length, const char* fileName, int32_t outputFormat, uint32_t background);
  int32_t OpenRead(const char* fileName, int32_t outputFormat = 0) {
    return OpenRead(0, -1, fileName, outputFormat, 0);
  }
  // Reads size bytes at offset under the file mutex; 1 when all were read.
  int32_t ReadAt(int64_t offset, int32_t size, void* buffer);
  // The file of a movie open for reading, for a writer that copies its
  // chunks (MovieFileWriter::CopyChunk); -1 when none is open for reading.
  int ReadFd() const;
  int32_t GetChunkCount(int32_t stream) const;
  // Chunks inside the play length (all of them without one).
  int32_t GetPlayableCount(int32_t stream);
  // Data offset and size word (bit 31: video delta frame; a repeat frame is
  // 0x80000000) of chunk n; 1, or 0 past the end of the stream.
  int32_t GetChunkLocation(int32_t stream, int32_t n, int64_t* offset, uint32_t* size) const;
  // Whether video chunk n lies inside the file and is no larger than a
  // payload of the movie's coding and size can be (reading only): an index
  // entry to trust before its bytes are read or room is made for them.
  bool VideoChunkFits(int32_t n) const;
  // Whether chunk n of a stream lies inside the file, and a video chunk of a
  // movie opened with its decoder also fits VideoChunkFits.
  bool ChunkFits(int32_t stream, int32_t n) const;
  // The video chunks before the first that does not fit (a file cut short
  // keeps an index that names chunks past its end).
  int32_t WholeVideoChunks() const;
  // Chunk of the stream at t seconds from the file start (video: moved back
  // to the key frame at or before it when backToKey); its start time goes
  // to *chunkStart. -1 past the end of the stream.
  int32_t TimeToIndex(double t, int32_t stream, int32_t backToKey, double* chunkStart) const;
  // The same with times counted from the start offset.
  int32_t LocateTime(double t, int32_t stream, int32_t backToKey, double* chunkStart) const;
  // Positions video and audio at t seconds after the start offset; 1, or 0
  // when t lies past the end of the video.
  int32_t Seek(double t);
  double GetDuration() const;
  double GetFileDuration() const;
  double GetCurrentTime() const;
  // Peak levels in percent of the current audio chunk; 1, or 0 when it
  // cannot be read. Without sound both are 0 and the result is 1.
  int32_t GetAudioLevel(int32_t* left, int32_t* right);
  int32_t FindVideoStream() const;
  int32_t FindAudioStream() const;

  bool IsReading() const { return shared_.reading; }
  bool IsOpenDml() const { return openDml_; }
  int32_t StreamCount() const { return shared_.streams; }
  int32_t Width() const { return shared_.width; }
  int32_t Height() const { return shared_.height; }
  // Codec type 0..8 of the video, -1 when it is not a QXV coding.
  int32_t CodecType() const { return shared_.codecType; }
  uint32_t MicroSecPerFrame() const { return usPerFrame_; }
  // The video format as stored, and the audio format as decoded (QX-ADPCM
  // reads as 16-bit PCM); null without that stream.
  const BitmapInfoHeader* VideoFormat() const;
  const WaveFormatEx* AudioFormat() const;
  bool IsQxAdpcm() const { return qxAdpcm_; }
  // Current positions (the playback thread advances them).
  int32_t VideoIndex() const { return videoIndex_.load(std::memory_order_relaxed); }
  void SetVideoIndex(int32_t n) { videoIndex_.store(n, std::memory_order_relaxed); }
  int32_t AudioIndex() const { return audioIndex_.load(std::memory_order_relaxed); }
  void SetAudioIndex(int32_t n) { audioIndex_ = n; }
  // Seconds of the current audio chunk that lie before the position.
  double AudioSkip() const { return audioSkip_.load(std::memory_order_relaxed); }
  // The same, taken once: whoever reads the chunk next drops those seconds.
  double TakeAudioSkip();
  // Puts the audio position at `position` seconds from the file start: the
  // chunk holding it and the skip into it (past the end of the sound: the
  // chunk count, no skip).
  void AlignAudioTo(double position);
  // Start time of video chunk `index` in seconds from the file start.
  double VideoTimeOf(int32_t index) const;
  // Reads audio chunk n as PCM of AudioFormat() into pcm (raw holds a
  // QX-ADPCM block on its way); the PCM bytes, or -1.
  int32_t ReadAudioChunk(int32_t n, std::vector<uint8_t>* raw, std::vector<uint8_t>* pcm);
  // The start offset of OpenRead in seconds: where positions count from.
  double StartOffset() const { return start_; }
  // Huffman decode workers of the next OpenRead: 0, 2, 4 or 8, or -1 for the
  // count by processors (1 -> 0, 2..3 -> 2, 4..7 -> 4, 8 or more -> 8). By
  // processors, payloads of less than 64 KB decode on the calling thread; a
  // count set here is used for every segmented payload.
  void SetDecodeWorkers(int32_t workers) { decodeWorkersWanted_ = workers; }
  // The next OpenRead reads headers and indexes only, without making a
  // decoder (GetFrame then fails): for copying chunks.
  void SetIndexOnly(bool on) { indexOnly_ = on; }
  int32_t DecodeWorkers() const { return decodeWorkerCount_; }

  // ---- Reader: frame decoding ----

  // Decodes the current video frame into destination (width x height x 4
  // bytes whatever the format; with trimming on, only the window). 1, or 0
  // when the frame cannot be located, read or decoded.
  int32_t GetFrame(void* destination);
  // Whether GetFrame can decode: the video is a QXV coding, opened with its
  // decoder.
  bool CanDecode() const { return decoder_ != nullptr; }
  // The output PictureFormat 0..4 of GetFrame.
  int32_t SetOutputFormat(int32_t format);
  int32_t OutputFormat() const { return outputFormat_; }
  // Trimming window in top-down pixel coordinates, inclusive; it may reach
  // past the picture (those pixels are black). 0 when the window is empty
  // or too large.
  int32_t SetTrimming(int32_t on, int32_t left, int32_t top, int32_t right, int32_t bottom);
  // Size of GetFrame's output picture (the window with trimming on).
  int32_t OutputWidth() const;
  int32_t OutputHeight() const;
  // A repeated index is decoded again instead of reusing the last picture.
  void SetDecodeEveryFrame(bool on) { decodeEveryFrame_ = on; }
  // Index of the last decoded frame (-1 none).
  int32_t LastDecodedIndex() const;

  // The playback thread of a movie open for reading.
  MovieFilePlayback& Playback() { return playback_; }
  const MovieFilePlayback& Playback() const { return playback_; }

  RiffChunk* GetTree() const { return shared_.tree; }
  int32_t VideoStream() const { return shared_.videoStream; }
  int32_t AudioStream() const { return shared_.audioStream; }

 private:
  struct Decoder;

  // Reader helpers.
  int32_t OpenReadFile(double start, double length, const char* fileName, int32_t outputFormat, uint32_t background);
  void CloseRead();
  int32_t SetUpDecoding();

  // Decoding helpers.
  int32_t DecodeFrame(void* destination);
  int32_t ReadChunk(int32_t n, uint32_t* sizeWord);
  int32_t DecodeKeyFrame(const uint8_t* payload, int64_t size, uint8_t* destination);
  int32_t DecodeDeltaFrame(const uint8_t* payload, int64_t size, uint8_t* destination);
  int32_t UndoDeltaFrame(const uint8_t* payload, int64_t size, uint8_t* destination);
  int32_t DecodeDctPayload(const uint8_t* payload, int64_t size, uint8_t* destination, int32_t key, int32_t undo);
  int32_t ApplyRawDelta(const uint8_t* payload, int64_t size, bool undo);
  void OutputRaw(uint8_t* destination);
  void OutputAgain(uint8_t* destination);
  int32_t DecodeChunkAt(int32_t n, bool output, uint8_t* destination);
  int32_t DecodeFrom(int32_t key, int32_t a, uint8_t* destination);
  void TrimWindow(const uint8_t* full, uint8_t* destination) const;
  void StopDecodeWorkers();

  // What the reading code and the parts share of the open movie.
  MovieFileShared shared_;

  // ---- reader state ----
  bool openDml_ = false;
  int64_t fileSize_ = 0;
  double start_ = 0;
  double length_ = -1;
  uint32_t usPerFrame_ = 0;
  uint32_t backgroundPixel_ = 0;  // 0x00RRGGBB, 0 keeps alpha
  int32_t outputFormat_ = 0;
  bool qxAdpcm_ = false;
  bool decodeEveryFrame_ = false;
  MovieIndex index_;                            // every stream's chunks
  std::unique_ptr<uint8_t[]> videoFormat_;      // BitmapInfoHeader
  std::unique_ptr<uint8_t[]> readAudioFormat_;  // WaveFormatExtensible, as decoded
  std::atomic<int32_t> videoIndex_{0};
  std::atomic<int32_t> audioIndex_{0};
  std::atomic<double> audioSkip_{0};
  std::unique_ptr<Decoder> decoder_;
  int32_t decodeWorkersWanted_ = -1;
  bool indexOnly_ = false;
  int32_t decodeWorkerCount_ = 0;

  // The parts, which reach the open movie and the reader through the
  // references they are made with.
  MovieFileWriter writer_{*this, shared_};
  MovieFilePlayback playback_{*this};
};
