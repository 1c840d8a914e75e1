// CLibMovieReader: reads and plays a QXV movie whose bytes come from a
// library item (a local file, or a file on another player). It reads the
// header tree and the indexes through the item, reads single chunks on
// demand, decodes frames through its own CMediaHub, and runs two feeder
// threads that keep the view supplied with pictures (PresenterFrame
// records) and PCM in real time on the program clock (qx::ClockMs).
//
// Every read through the item takes the reader's lock. The feeders and the
// owner share the positions, the stop flags and the speed as atomics;
// frames move only through the free and output queues, sound only through
// the output ring. Every chunk size, count and offset taken from the file is
// checked before use: a frame that does not fit sets readError and is not
// shown.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "engine/media/qxv/movie_index.h"
#include "engine/media/qxv/qxv_format.h"
#include "engine/queue/playback_clock.h"
#include "platform/sync.h"
#include "platform/thread.h"
#include "player/sources/library/lib_item.h"
#include "player/sources/playback/media_hub.h"
#include "player/sources/playback/presenter_frame.h"

class CQue;
class CRingBuffer;
struct MovieInfo;
struct RiffChunk;

namespace qx::player {

// The header summary of a movie read through an item (the engine's
// MovieInfo), or null when it is no RIFF AVI movie or a header is missing.
// The caller frees it with FreeMovieInfo.
MovieInfo* ReadLibMovieInfo(const CLibItem* item);

class CLibMovieReader {
 public:
  // Results of Open beyond the movie engine's open results.
  static constexpr int32_t kOpenItemFailed = -1;
  // The audio feeder stays this far ahead of the clock (seconds of real
  // time: at a speed, that much more or less of the movie): more than
  // the sound output holds between its ring and the ear (two of its buffers
  // and what a device that holds its picture's clock keeps ahead,
  // CSoundEx::kHeldDeviceAheadMs), so that its ring always has sound
  // waiting for a busy machine's pauses.
  static constexpr double kAudioLead = 0.6;

  CLibMovieReader();
  ~CLibMovieReader();  // stops the feeders and closes
  CLibMovieReader(const CLibMovieReader&) = delete;
  CLibMovieReader& operator=(const CLibMovieReader&) = delete;

  // Opens a copy of the item: 0, -1 the item cannot be opened, -2 no RIFF
  // tree or neither "odml" nor "idx1", -3 no "avih", -4 a damaged stream
  // format, -5 no memory for the decoder, -6 an index cannot be read.
  // With a frame queue set, two new PresenterFrame records go into it.
  int32_t Open(const CLibItem* item);
  // Headers and formats only: -1, -2, -3 or 0; no index, no decoder.
  int32_t OpenHeader(const CLibItem* item);
  // Stops the feeders, frees everything and drains the frame queues (the
  // free queue's records and those still waiting in the output queue).
  // Nothing when closed already: a second Close (the destructor's after the
  // owner's) touches no queue, which its owner may have ended meanwhile.
  void Close();

  // The next video frame and audio chunk for a time; past the end, the last
  // frame and chunk.
  void Seek(double seconds);
  double GetDuration() const;
  // Peak levels in percent of the current audio chunk: 1, or 0 when it
  // cannot be read; without sound both are 0 and the result is 1.
  int32_t GetAudioLevels(int32_t* left, int32_t* right);
  // Decodes frame nextFrame (clamped to the last) into pixels (width x
  // height x 4, rows top-down) when convert is set, else only into the
  // reference: 1 decoded, 0 nothing new (an empty delta right after the
  // last decoded frame) or a failure (readError set).
  int32_t DecodeCurrentFrame(uint8_t* pixels, int32_t convert);
  int32_t GetChunkLocation(int32_t stream, int32_t index, int64_t* offset, uint32_t* size) const;
  // Reads bytes at an offset through the item under the lock; 1 when all
  // were read. readAhead: a video chunk (a peer's file prefetches on).
  int32_t ReadAt(int64_t offset, int32_t bytes, void* buffer, int32_t readAhead);
  int32_t TimeToIndex(int32_t stream, double seconds, int32_t backToKey, double* chunkTime) const;
  int32_t GetChunkCount(int32_t stream) const;
  int32_t FindVideoStream() const;
  int32_t FindAudioStream() const;

  // ---- live reading: a QXV file its writer still appends to ----
  // Opens the file as Open does (the "odml" headers without "movi", else
  // the whole tree and "idx1"; QX-ADPCM read as 16-bit PCM): 0, or Open's
  // negative results. The free queue is emptied, each record freed, and
  // gets two new records.
  int32_t OpenLiveRead(const char* path);
  // Installs a copy of the writer's header tree (CMovieFile::CopyLiveTree;
  // owned from now on) and rebuilds the indexes from its standard index
  // chunks as they stand in memory, under the lock. A super index entry
  // whose chunk the tree does not hold whole ends its stream at the entry
  // before. Called while the feeders are stopped or paused (both
  // acknowledgements set): they read the index without the lock.
  void ReloadLiveIndex(RiffChunk* tree);

  // The feeders: thread bodies that run until their stop flag is set and
  // clear it when they end. Start sets the output queue and ring, clears
  // the flags and starts both threads; Stop sets both flags and waits.
  // They are also the live feeders: while pauseRequest is set each one
  // sets its acknowledgement (videoPaused, audioPaused) and touches
  // nothing; once it is cleared each clears its acknowledgement and takes
  // its stream's chunk count again, so chunks indexed meanwhile play.
  void VideoFeeder();
  void AudioFeeder();
  // The feeders follow `clock` (the playback's, restarted by its owner with
  // play time 0 at the frame the reader stands at): while it is held for
  // the first heard sound the sound is read ahead and the first picture
  // goes up, the next ones wait; the picture keeps to it as it moves, and
  // the sound is never skipped to meet it. Without one they follow a clock
  // of their own, started by Start at `speed`, which the sound meets when
  // it falls behind or runs ahead.
  int32_t Start(CQue* output, CRingBuffer* ring, const qx::PlaybackClock* clock = nullptr);
  void Stop();

  // The decoders' thread limit (1..16, from the settings' EncodeFlags).
  void SetThreadLimit(int32_t limit) { hub.SetThreadLimit(limit); }
  int32_t Width() const { return width_; }
  int32_t Height() const { return height_; }
  uint32_t VideoFourCC() const { return fourcc_; }
  const BitmapInfoHeader* VideoFormat() const { return videoFormat ? &videoFormatCopy_ : nullptr; }
  // The sound as read (QX-ADPCM as 16-bit PCM); null without sound. The
  // feeder delivers sound of more than 16 bits or two channels as 16-bit
  // mono or stereo (SoundNarrower::Delivered).
  const WaveFormatEx* AudioFormat() const;

  // Called by the video feeder before each frame it decodes, with the
  // frame's index and whether it is shown (tests slow decoding with it).
  using DecodeHook = void (*)(void* arg, int32_t frame, int32_t convert);
  void SetDecodeHook(DecodeHook hook, void* arg) {
    decodeHook_ = hook;
    decodeHookArg_ = arg;
  }
  // Called by the audio feeder as it begins, before it looks where the play
  // starts (tests let the video feeder run first with it).
  using StartHook = void (*)(void* arg);
  void SetAudioStartHook(StartHook hook, void* arg) {
    audioStartHook_ = hook;
    audioStartHookArg_ = arg;
  }

  // ---- the reader's state ----
  qx::Mutex lock;  // every read through the item
  CMediaHub hub;
  std::unique_ptr<CLibItem> item;  // the copy being read
  int32_t isOpen = 0;
  std::atomic<int32_t> nextFrame{0};
  std::atomic<int32_t> nextAudioChunk{0};
  int32_t frameCount = 0;
  int32_t audioChunkCount = 0;
  int32_t frameDurationUs = 0;
  int32_t videoStream = -1;
  int32_t audioStream = -1;
  std::atomic<double> speed{1.0};
  std::atomic<int32_t> readError{0};
  std::atomic<double> position{0};
  int32_t isOpenDml = 0;
  int32_t streamCount = 0;
  int32_t repairMark = 0;  // the first reserved word of "avih" is 1
  std::atomic<int32_t> audioStop{0};
  std::atomic<int32_t> videoStop{0};
  std::atomic<int32_t> running{0};
  std::atomic<int32_t> pauseRequest{0};
  std::atomic<int32_t> videoPaused{0};
  std::atomic<int32_t> audioPaused{0};
  int32_t lastDecoded = -1;
  CQue* frameQueue = nullptr;         // the owner's free PresenterFrame queue
  CQue* outputQueue = nullptr;        // the view's frame queue
  CRingBuffer* outputRing = nullptr;  // the view's audio ring
  RiffChunk* tree = nullptr;
  bool videoFormat = false;  // the video stream has a format (VideoFormat())

 private:
  int32_t OpenItem(const CLibItem* source, bool descend);
  int32_t ReadFormats();
  int32_t SetUpDecoding();
  // Reads and decodes video chunk n; out null keeps the output untouched.
  int32_t DecodeChunk(int32_t n, bool key, uint8_t* out);
  // Reads audio chunk n into buffer as PCM; its bytes, or -1.
  int64_t ReadAudioPcm(int32_t n, std::unique_ptr<uint8_t[]>* chunk, int64_t* chunkBytes,
                       std::unique_ptr<uint8_t[]>* pcm, int64_t* pcmBytes);
  bool IsDct() const { return IsDctCodec(codec_); }
  PresenterFrame* TakeFreeFrame();
  // The last key frame after `from` at or before `due`, found before the
  // first key frame beyond it; -1 when none.
  int32_t KeyFrameUpTo(int32_t from, int64_t due) const;
  static uint32_t VideoEntry(void* self);
  static uint32_t AudioEntry(void* self);
  // The frame at play time 0: the one Start found, else (a feeder run by
  // hand) the one the reader stands at.
  int32_t PlayStartFrame() const;

  std::atomic<int32_t> playStart_{-1};  // set by Start, -1 once stopped
  MovieIndex index_;
  BitmapInfoHeader videoFormatCopy_{};
  uint8_t audioFormat_[40] = {};
  bool hasAudioFormat_ = false;
  bool qxAdpcm_ = false;
  uint32_t totalFrames_ = 0;
  uint32_t fourcc_ = 0;
  int32_t codec_ = -1;
  int32_t width_ = 0, height_ = 0;
  int64_t maxPayload_ = 0;
  uint8_t* chunkBuffer_ = nullptr;  // the chunk read, grown up to maxPayload_
  int64_t chunkBytes_ = 0;
  uint8_t* workBuffer_ = nullptr;  // raw codings: the reference picture
  qx::Thread videoThread_, audioThread_;
  // The clock the feeders follow: the owner's, or their own.
  qx::PlaybackClock ownClock_;
  const qx::PlaybackClock* clock_ = &ownClock_;
  DecodeHook decodeHook_ = nullptr;
  void* decodeHookArg_ = nullptr;
  StartHook audioStartHook_ = nullptr;
  void* audioStartHookArg_ = nullptr;
};

}  // namespace qx::player
