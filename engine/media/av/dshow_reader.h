// CDShowReader: reads any movie or sound file the decode core opens and hands
// the pictures and sound to a video and an audio CSampleGrabberCB, which turn
// them into GrabbedFrame records in a CQue and PCM bytes in a CRingBuffer.
//
// In place of a filter graph there is one decode thread: it reads the file in
// order and calls the video callback with each picture (bottom-up BGR24 with
// 4-byte rows, YUY2 or I420: the first of these that the decoder delivers by
// itself, else BGR24 through a converter) and the audio callback with each
// block of PCM (many channels mixed down to 16-bit stereo). Paced by the
// clock, it delivers in real time (non-blocking callbacks drop what the
// consumer does not take); blocking callbacks, or a graph without a clock
// (ClearSyncSource), run it as fast as the consumers take the data.
//
// Every operation runs on the owner's thread; the callbacks run on the
// decode thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "engine/media/av/sample_grabber.h"
#include "engine/queue/media_format.h"
#include "engine/queue/playback_clock.h"
#include "engine/queue/que.h"
#include "platform/sync.h"
#include "platform/thread.h"

namespace qx::av {
class AvSource;
struct DecodedPicture;
struct DecodedSound;
}  // namespace qx::av

class CDShowReader {
 public:
  CDShowReader();
  ~CDShowReader();
  CDShowReader(const CDShowReader&) = delete;
  CDShowReader& operator=(const CDShowReader&) = delete;

  // start <= 0: no start offset; end < 0: the end of the file (reader time).
  // video and audio may be null. Returns bit 0 when video is connected, bit 1
  // for sound, 0 on failure. addDecompressor is accepted for the callers'
  // sake; the decoders need no extra stage here.
  int32_t Open(double start, double end, const char* path, CQue* video, CRingBuffer* audio, int32_t addDecompressor,
               int32_t outputFormat);
  // Sound only; 2 or 0.
  int32_t OpenAudio(double start, double end, const char* path, CRingBuffer* audio, int32_t blocking);
  // Starts delivery, or redirects it to other destinations when running.
  // outRate > 0 converts the sound (negative channels or bits: the source's).
  void Start(CQue* video, CRingBuffer* audio, int32_t outRate, int32_t outChannels, int32_t outBits, int32_t blocking);
  // The owner's stop: releases waiting callbacks, stops the decode thread,
  // clears running. Start continues from where it stopped.
  void Stop();
  void SetPause(int32_t pause);
  // Seconds in the reader's time (0 = the start offset). Leaves delivery stopped.
  void Seek(double seconds);
  // Seek, then decodes the first picture at or after that time for
  // GetCurrentFrame (the picture a paused graph shows after a seek) and
  // goes back to the position, so delivery starts there. 1, or 0 without a
  // picture.
  int32_t SeekPicture(double seconds);
  double GetPosition();
  double GetEndTime();
  double GetDuration();
  // The last decoded picture as 32-bit bottom-up pixels of the callback's
  // region (w x h of the crop, or the whole picture); out null only asks
  // whether there is one.
  int32_t GetCurrentFrame(uint32_t* out);
  int32_t GetAudioLevels(int32_t* left, int32_t* right);
  int32_t IsAtEnd();
  // The decode thread has delivered the file to its end (IsAtEnd answers
  // half a second early, as the system's reader does).
  bool StreamEnded() const { return endOfStream_.load() != 0; }
  // The sound has been delivered to its end (with the file's end, or ahead
  // of it by a delivery that follows a clock).
  bool SoundEnded() const { return soundEnded_.load() || StreamEnded(); }
  int32_t IsAudioDone();
  // The decoded sound's own channels and bits, before the down-mix.
  int32_t SourceChannels() const { return sourceChannels_; }
  int32_t SourceBits() const { return sourceBits_; }
  // Set (null: none) when the decode thread reaches the end of the file.
  void SetEndEvent(qx::Event* endEvent) { endEvent_.store(endEvent); }
  // Demuxing and decoding steps so far (qx::av::AvSource::Activity).
  uint64_t Activity() const;
  // Exact starts (off by default; set before Seek): after a seek the first
  // picture delivered is the first at or after the target time (within
  // kExactSlack), found by the pictures' own times rather than by summing
  // the steps between them, and the sound starts on the target's sample:
  // cut out of the block that holds it, or led by silence when the sound
  // begins later, so that the pictures and sound of a range start together.
  void SetExactStart(bool on) { exactStart_ = on; }
  static constexpr double kExactSlack = 0.002;

  // Graph steps. BuildGraph opens the file and connects the video as the
  // given subtype when it can (kSubtypeRgb24, kSubtypeYuy2, kSubtypeI420).
  int32_t BuildGraph(const char* path, CQue* video, CRingBuffer* audio, int32_t addDecompressor, int32_t subtype);
  // Steps that only rearrange renderers in a filter graph; nothing renders
  // here, so they succeed without doing anything.
  int32_t ReplaceRenderer();
  int32_t AttachNullRenderers();
  // Removes the clock: delivery runs as fast as the consumers take it.
  void ClearSyncSource();
  // The clock a real-time delivery started next follows (null: its own,
  // from the first sample), play time 0 at the start (the exact start's
  // target, else the first picture); its owner's playback clock, held
  // until its sound is heard and moved as it plays. Following it, the sound
  // is read ahead of it by kSoundAhead (as a graph's sound renderer keeps
  // its buffer), and each picture is handed over when the clock reaches it.
  // Set before Start.
  std::atomic<const qx::PlaybackClock*> clock{nullptr};
  static constexpr double kSoundAhead = 0.9;
  // The delivery running now follows a clock.
  bool Following() const { return following_.load(); }
  void ReleaseGraph();

  // Threads of the video decoder (0: one per processor); set before the
  // graph is built. With 1 the picture conversions stay on the decoding
  // thread as well (SetBandsOnCallingThread).
  int32_t decoderThreads = 0;
  // Open decodes the file's first picture for the still shown before
  // playback (0: it does not; an export delivers from its own seek).
  int32_t firstPicture = 1;

  // --- Fields the owners read after Open ---
  double duration = -1;            // seconds with whole milliseconds; negative = unknown
  BitmapInfoHeader videoFormat{};  // all zero without video
  double framesPerSecond = 30;
  WaveFormatEx audioFormat{};  // channels at most 2
  int32_t sourceFourCC = 0;    // video compression of a RIFF AVI file, else 0
  int16_t sourceAudioTag = 0;  // audio format tag of a RIFF AVI file, else 0
  // A variable rate: the rate of the fastest stretch; 0 when constant.
  double fastestFramesPerSecond = 0;
  // File times of the first sound and the first picture, when the file has
  // both (the sound may start later or earlier than the picture).
  double audioStartTime = 0, videoStartTime = 0;
  std::unique_ptr<CSampleGrabberCB> videoCallback;
  std::unique_ptr<CSampleGrabberCB> audioCallback;
  double startOffset = 0;
  double endTime = -1;
  std::atomic<int32_t> running{0};
  int32_t hasVideo = 0;  // a video grabber is connected
  int32_t hasAudio = 0;  // an audio grabber is connected

 private:
  static uint32_t DecodeThread(void* reader);
  void DecodeLoop();
  // DecodeLoop's delivery that follows `clock`.
  void FollowLoop(const qx::PlaybackClock& clock);
  // Hands a block of decoded sound to the audio callback (false: it lies
  // before the exact start's target). *end gets the file time after it.
  bool DeliverSound(qx::av::DecodedSound& a, double* end);
  void DeliverPicture(qx::av::DecodedPicture& p);
  bool ConnectVideo(int32_t subtype);
  void StopThread();
  void Pace(double t);
  // The exact start's steps on the decode thread: false when the picture
  // comes before the target; the sound block cut to start on the target, or
  // the silence before it delivered first (false: the whole block lies
  // before the target).
  bool PictureReachesTarget(double t);
  bool SoundFromTarget(double* t, const uint8_t** pcm, int32_t* bytes);
  void ReadFirstPicture();
  void ProbeAudioRate();
  const uint8_t* MixDown(const uint8_t* pcm, int32_t bytes, int32_t* outBytes);

  std::unique_ptr<qx::av::AvSource> source_;
  qx::Thread thread_;
  std::atomic<int32_t> stop_{0};
  std::atomic<int32_t> endOfStream_{0};
  std::atomic<bool> soundEnded_{false};
  std::atomic<qx::Event*> endEvent_{nullptr};
  qx::Event stopWake_{qx::kAutoReset};  // ends a pacing wait when the thread is stopped
  std::atomic<double> position_{0};     // file time of the last delivered sample, or of a seek's landing
  std::atomic<bool> syncSource_{true};
  int32_t sourceChannels_ = 0;  // of the decoded sound before the down-mix
  int32_t sourceBits_ = 0;
  uint32_t channelMask_ = 0;
  // Pacing on a clock of its own: the file time at its play time 0
  // (negative: not started; the next sample starts it).
  qx::PlaybackClock paceClock_;
  double paceMediaTime_ = -1;
  double lastDue_ = -1;  // when the last paced sample was due (program clock seconds); negative: not paced
  bool exactStart_ = false;
  std::atomic<bool> following_{false};
  // The exact start's target (file time) for each stream; negative: reached.
  double pictureTarget_ = -1, soundTarget_ = -1;
  std::vector<uint8_t> silence_;

  qx::Mutex lastMutex_;            // guards the last picture and sound
  qx::ZeroPageBytes lastPicture_;  // packed buffer of the connected subtype
  int32_t lastPictureBytes_ = 0;
  std::vector<uint8_t> lastSound_;
  std::vector<uint8_t> mixed_;
  std::vector<uint32_t> whole_;  // work space of GetCurrentFrame
};
