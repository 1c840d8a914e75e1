// CMfReader: reads a movie or sound file through the decode core and hands
// it out in the suite's forms: pictures as GrabbedFrame records pushed into a
// CQue, sound as PCM of at most 2 channels and 16 bits written into a
// CRingBuffer. Three uses: probing a file, random access (Seek, GetFrame,
// ReadAudio), and real-time playback by its own thread (StartPlayback).
//
// Only video codings of a fixed list are taken (others open as sound only);
// seeking decodes forward from the key frame before the target; pictures are
// delivered as RGB32 (format 0) or planar 4:2:0 (format 1: Y, U, V in the
// codec flavour; format 2: Y, V, U in the standard flavour).
//
// Threads: every operation runs on the owner's thread, except that while the
// playback thread runs, Seek, DecodeVideoAt and ReadAudio belong to it. The
// owner may meanwhile call GetFrame, GetCurrentTime and, through the reader's
// playback part (Playback()), StartPlayback (to retarget) and StopPlayback,
// and set the pause flags.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "engine/queue/grabbed_frame.h"
#include "engine/queue/media_format.h"
#include "engine/queue/playback_clock.h"
#include "engine/queue/que.h"
#include "platform/sync.h"
#include "platform/thread.h"

namespace qx::av {
class AvSource;
struct DecodedPicture;
}  // namespace qx::av
struct WaveConvertInfo;
struct FirFilter;
class CWave;

// Decoder output kinds (the uncompressed layout the decoder delivers).
enum MfDecoderKind : int32_t { kMfKindNone = 0, kMfKindYv12 = 1, kMfKindYuy2 = 2, kMfKindRgb32 = 3 };
// End flags.
inline constexpr int32_t kMfVideoEnded = 1;
inline constexpr int32_t kMfAudioEnded = 2;

class CMfReader;

// The playback part of a reader (CMfReader::Playback()): starts, retargets
// and stops the reader's playback thread, which keeps the owner's frame
// queue and sound ring filled, and holds that thread and its loop, the
// queue and ring it fills, the sound format it converts to, the clock it
// paces on and what the owner and the thread tell each other while it
// runs. The reader decodes the pictures and the sound the loop hands on.
class MfReaderPlayback {
 public:
  explicit MfReaderPlayback(CMfReader& reader) : reader_(reader) {}
  MfReaderPlayback(const MfReaderPlayback&) = delete;
  MfReaderPlayback& operator=(const MfReaderPlayback&) = delete;

  // Negative rate, channels or bits: as the output audio format. lead <= 0: 1.0.
  void StartPlayback(CQue* frames, CRingBuffer* sound, int32_t rate, int32_t channels, int32_t bits, double lead);
  // Stops the playback thread; the reader is then sought back to where
  // playback stood, unless keepPlace is false (a reader about to close).
  int32_t StopPlayback(bool keepPlace = true);
  // 1 when the playback that runs has delivered all of its active streams.
  int32_t IsPlaybackDone();

  // Waiting instead of polling. endEvent (null: none) is set when a stream
  // ends (an end flag goes on). ConsumerEvent is the event the playback
  // thread waits on when the owner's queue or ring has no room: an owner
  // that sets it whenever it takes something (CQue::Watch, CRingBuffer::
  // Watch) says so with consumerWakes, and the thread then sleeps until
  // woken instead of looking again every millisecond.
  void SetEndEvent(qx::Event* endEvent) { endEvent_.store(endEvent); }
  qx::Event* ConsumerEvent() { return &wake_; }
  void SetConsumerWakes(bool on) { consumerWakes_.store(on); }
  // The FrameFormat of the frames playback queues.
  FrameFormat QueuedFormat() const;
  CQue* FrameQueue() const { return frameQueue_; }
  CRingBuffer* SoundRing() const { return soundRing_; }

  std::atomic<int32_t> paused{0};
  std::atomic<int32_t> pauseAcknowledge{0};
  // The clock the next real-time playback's picture follows, play time 0 at
  // the picture the reader stands at (the owner's playback clock: while it
  // is held for its first heard sound the sound is read ahead, the first
  // picture goes up and the next ones wait). Null: a clock of the
  // playback's own, from its start.
  std::atomic<const qx::PlaybackClock*> clock{nullptr};
  std::atomic<int32_t> running{0};

 private:
  friend class CMfReader;
  // Stops the playback thread, leaving the reader where the thread left it
  // (StopPlayback then seeks back to the clock; the reader's Close needs no
  // position). 1 when it was running.
  int32_t StopThread();
  // The thread's entry and loop; a nap of the loop (Idle); room for a
  // picture in the owner's queue, and a picture into it.
  static uint32_t ThreadStart(void* part);
  void Loop();
  void Idle(uint32_t ms);
  bool HasRoom();
  void Queue(GrabbedFrame* frame);

  CMfReader& reader_;
  qx::Thread thread_;
  std::atomic<CQue*> frameQueue_{nullptr};  // changed under targetMutex_
  std::atomic<CRingBuffer*> soundRing_{nullptr};
  qx::Mutex targetMutex_;  // held while the thread pushes or writes and while StartPlayback retargets
  // What the thread works by: the sound kept ahead (in blocks), a stop, the
  // sound the owner's ring takes.
  std::atomic<double> audioLead_{1.0};
  std::atomic<int32_t> stopRequest_{0};
  int32_t targetRate_ = 0, targetChannels_ = 0, targetBits_ = 0;
  std::atomic<qx::Event*> endEvent_{nullptr};
  std::atomic<bool> consumerWakes_{false};
  qx::Event wake_{qx::kAutoReset};  // the owner took something, or a stop
  qx::PlaybackClock ownClock_;      // the loop's, when it follows none
};

class CMfReader {
 public:
  static constexpr int32_t kDecodedRingBytes = 176400;

  CMfReader();
  ~CMfReader();
  CMfReader(const CMfReader&) = delete;
  CMfReader& operator=(const CMfReader&) = delete;

  // Bit 0: a video stream of a listed coding decodes; bit 1: a sound stream
  // decodes. 0 when the file does not open.
  int32_t Probe(const char* path);
  // start <= 0: from the beginning; end < 0: to the end (file time). frames
  // and sound may be null. syncToClock: playback paces frames by the
  // program clock (qx::ClockMs). flip: frames with their rows in the other order (RGB32 frames are
  // top-down without it). outputFormat: 0, 1 or 2. Returns bit 0 video, bit 1
  // sound; 0 when the file does not open.
  int32_t Open(double start, double end, const char* path, CQue* frames, CRingBuffer* sound, int32_t syncToClock,
               int32_t flip, int32_t outputFormat);
  // Open for a file whose picture does not decode: its sound with a
  // built-in 640 x 360 picture at 29.97 frames per second (FourCC "----")
  // that lasts as long as the sound. Same arguments and results as Open; a
  // file whose picture decodes opens as by Open, one without sound gives 0.
  int32_t OpenStill(double start, double end, const char* path, CQue* frames, CRingBuffer* sound, int32_t syncToClock,
                    int32_t flip, int32_t outputFormat);
  // Seconds per frame of the first video stream of a listed coding (its
  // average frame rate, else its real one); 0 when there is none.
  static double ProbeFrameDuration(const char* path);
  void Close();

  // Goes to start + t and decodes the picture there. 1, or 0 when the file
  // cannot be positioned there.
  int32_t Seek(double t);
  double GetDuration();
  double GetCurrentTime();
  int32_t DecodeVideoAt(double fileTime);
  // Decodes the next picture into dst (width x height x 4 bytes). 0 at the
  // end, the end time or on an error.
  int32_t DecodeNextVideo(void* dst);
  int32_t SkipVideoSample();
  // Copies the current picture (cropped when crop is on) into dst; 0 without video.
  int32_t GetFrame(uint32_t* dst);
  int32_t SeekAudio(double fileTime);

  // Sound. ReadAudio marks kMfAudioEnded when the source has no more; during
  // playback the mark waits until the last bytes are in the owner's ring, so
  // an owner that sees it with an empty ring has had all.
  int32_t ReadAudio(void* dst, int32_t bytes);
  int32_t GetAudioLevel(int32_t* left, int32_t* right);
  // The playback thread: its start, stop and the owner's flags.
  MfReaderPlayback& Playback() { return playback_; }
  // Demuxing and decoding steps so far (qx::av::AvSource::Activity).
  uint64_t Activity() const;

  // --- Fields the owners read or set ---
  // Threads of the video decoder (0: one per processor); set before Open.
  // With 1 the picture conversions stay on the reader's threads as well
  // (SetBandsOnCallingThread).
  int32_t decoderThreads = 0;
  // Crop: set by the owner, also while playing.
  std::atomic<int32_t> cropOn{0};
  std::atomic<int32_t> cropLeft{0}, cropTop{0}, cropRight{0}, cropBottom{0};  // inclusive, top-down coordinates
  int32_t decoderKind = kMfKindNone;
  double start = 0;  // seconds; playback and seeks are relative to it
  double end = -1;   // seconds in file time; negative: none
  std::atomic<int32_t> endFlags{0};
  WaveFormatEx outputAudioFormat{};          // what ReadAudio delivers
  WaveFormatExtensible nativeAudioFormat{};  // the decoder's format when extensible; tag 0 otherwise
  BitmapInfoHeader videoHeader{};            // size of the delivered frames
  int32_t audioCodecId = 0;
  uint32_t videoCodec = 0;  // FourCC of the compressed video
  int32_t nativeChannels = 0, nativeBits = 0;
  double framesPerSecond = 30;
  double frameDuration = 1.0 / 30;  // seconds
  int32_t frameDurationUs = 33333;  // microseconds
  // A variable rate: the rate of the fastest stretch; 0 when constant.
  double fastestFramesPerSecond = 0;
  // File times of the first sound and the first picture, when the file has
  // both (the sound may start later or earlier than the picture).
  double audioStartTime = 0, videoStartTime = 0;
  std::atomic<double> videoClock{0};  // file time of the last video sample read
  std::atomic<double> audioClock{0};  // file time of the last audio sample read
  int32_t syncToClock = 0;
  int32_t frameReady = 0;
  int32_t flip = 0;
  int32_t hasVideo = 0, hasAudio = 0;
  int32_t streamCount = 0;
  int32_t outputPictureFormat = 0;
  // Set before Open by an owner that seeks before it takes any picture (a
  // still at a time): Open then positions the source and the sound at the
  // start without decoding the picture there, which the seek would throw
  // away. The first picture comes with that Seek.
  int32_t seekBeforeFirstPicture = 0;
  BitmapInfoHeader decodedVideoHeader{};
  double fileDuration = 0;
  int32_t stillPicture = 0;  // the picture is the built-in still (OpenStill)
  int32_t positiveStride = 1;
  // Rows and columns of spare room each frame record playback queues has
  // beyond the picture (an owner that keeps records as picture buffers
  // of its own); 0: exactly the picture.
  int32_t recordMargin = 0;

 private:
  friend class MfReaderPlayback;
  // The owner's ask for the picture the playback thread converts next.
  std::atomic<int32_t> frameRequest{0};

  bool OpenSource(const char* path);
  void ConvertPicture(const qx::av::DecodedPicture& p, uint8_t* dst, bool playbackPath);
  // publish: the picture's time becomes the video clock (a seek decoding
  // forward to its target publishes only the picture it stops at).
  // markEnd: the end of the pictures sets the end flag (the ahead thread
  // leaves that to the playback thread, which has frames still to push).
  int32_t ReadVideoSample(qx::av::DecodedPicture* p, bool publish = true, bool markEnd = true);
  int32_t NextPicture(qx::av::DecodedPicture* p);
  // serveRequest: a waiting frameRequest is served with this picture.
  void DeliverPicture(int32_t got, const qx::av::DecodedPicture& p, uint8_t* dst, bool serveRequest = true);
  int32_t ConvertAudioSample(const uint8_t* data, int32_t bytes);
  void StoreCurrentFrame(const uint8_t* src);
  size_t FrameBytes() const;
  // A record for one queued frame, with the owner's spare room.
  GrabbedFrame* AllocFrameRecord() const;
  // The next picture for playback's queue (its time from the start, cropped
  // when the crop is on); null at the end (marked) or when none came. The
  // video clock becomes a picture's time when it is handed on or skipped.
  GrabbedFrame* TakeFrame();
  int32_t WriteDecodedRing(const uint8_t* data, int32_t bytes, int32_t request);
  // ReadAudio without the end mark: *atEnd says whether a 0 came from the
  // end of the sound (or the end time).
  int32_t ReadAudioBlock(void* dst, int32_t bytes, bool* atEnd);
  void CatchUpVideo(double fileTime);
  void MarkEnded(int32_t flag);
  void WaitFrameServed();
  // Pictures decoded and converted ahead of the clock on a thread of their
  // own while playback paces on the clock (mf_reader_ahead.cpp): the pacing
  // thread only pushes them when due, and the decoding goes on meanwhile.
  bool UsesAhead() const { return syncToClock && !stillPicture && hasVideo && !aheadBroken_; }
  void StartAhead();
  void StopAhead();
  void AheadLoop();
  static uint32_t AheadThreadStart(void* reader);
  // The next picture made ahead (its time in file time), or null: *atEnd
  // tells the end of the pictures from a stop or pause.
  GrabbedFrame* TakeAhead(bool* atEnd);

  std::unique_ptr<qx::av::AvSource> source_;
  CRingBuffer decodedRing_;
  qx::Mutex frameMutex_;  // guards currentFrame_
  std::vector<uint8_t> currentFrame_;
  std::vector<uint8_t> scratch_;    // 32-bit step of the two-step conversions
  std::vector<uint8_t> lastAudio_;  // the last decoded sound sample after conversion
  int32_t lastAudioBytes_ = 0;
  std::atomic<int32_t> levelLeft_{0}, levelRight_{0};  // peaks of the last sample, percent
  MfReaderPlayback playback_{*this};
  qx::Event frameServed_{qx::kAutoReset};  // a frameRequest was served
  qx::Mutex sourceMutex_;                  // the decode core, shared by the playback and ahead threads
  qx::Thread aheadThread_;
  CQue ahead_;                           // pictures made ahead, oldest first
  qx::Event aheadRoom_{qx::kAutoReset};  // a picture made ahead was taken, or a stop
  std::atomic<int32_t> aheadStop_{0};
  bool aheadOn_ = false;      // the ahead thread runs (the playback thread's own)
  bool aheadBroken_ = false;  // it could not be started
};
