// CPlaybackSource: plays one library item into the view. Decoded 32-bit
// pictures go as PresenterFrame records into the view's frame queue, PCM
// of 8 or 16 bits, mono or stereo, into its audio ring; it answers
// position, duration, levels and single pictures.
//
// Mode 0 plays a QXV movie through the library movie reader (its own
// feeders); mode 1 any other local movie through a media source slot of
// its hub, whose backend plays in real time on the program clock while two
// feeder threads of this object take frames and sound from the slot.
// Mode 2 plays a movie on another player: the peer opens it in a source of
// its own and transcodes it; here a requester and a receiver each for the
// picture and the sound ask for blocks through the library client, which
// leaves them in this object's receive rings, and decode them to the view,
// paced by the picture's media clock.
//
// Calling order: Open (or OpenForInfo), then any number of Seek, GetFrame,
// Start and Pause, then Close; Start only on a paused source and Close
// only on a paused one (callers pause first and serialise these among
// themselves). GetFrame, GetAudioLevels and GetPosition may come from
// other threads.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "engine/media/audio/qx_adpcm.h"
#include "engine/media/audio/wave.h"
#include "engine/queue/media_format.h"
#include "engine/queue/que.h"
#include "platform/thread.h"
#include "player/sources/library/lib_item.h"
#include "player/sources/playback/lib_movie_reader.h"
#include "player/sources/playback/media_hub.h"

namespace qx::player {

// Bits of CPlaybackSource::streamEnded.
inline constexpr int32_t kPictureEnded = 1;
inline constexpr int32_t kSoundEnded = 2;

class CPlaybackSource {
 public:
  // Microseconds per frame when the source gives none.
  static constexpr int32_t kDefaultFrameUs = 33366;
  // How far ahead of the clock the slot sound feeder stays, seconds x speed:
  // more than the sound output holds between its ring and the ear, as the
  // library reader's feeder does.
  static constexpr double kSoundLead = 0.4;
  // The receive rings of mode 2 and the room a request needs in them.
  static constexpr int32_t kRemoteVideoRingBytes = 0x300000;
  static constexpr int32_t kRemoteAudioRingBytes = 882000;
  static constexpr int32_t kRemoteVideoRoom = 1 << 20;
  static constexpr int32_t kRemoteAudioRoom = 176400;
  // A remote frame this much behind the clock is late (ms): three of four
  // late frames are dropped.
  static constexpr int64_t kRemoteLateMs = 60;

  // The settings a peer transcodes at (the player settings' Transcode*
  // fields); the owner sets them before Open.
  struct RemoteTranscode {
    int32_t format = 0;      // 752's coding; below 2 the sound comes coded
    int32_t resolution = 0;  // 752's height code
    int32_t frameRate = 0;   // 752's rate code
    int32_t qxvToo = 0;      // a peer's QXV movie is transcoded too (else read through the peer)
  };

  CPlaybackSource();
  ~CPlaybackSource();  // pauses and closes
  CPlaybackSource(const CPlaybackSource&) = delete;
  CPlaybackSource& operator=(const CPlaybackSource&) = delete;

  // 0 opened, paused at the start; -1 failed (nothing kept). A remote
  // item fails until the library client exists.
  int32_t Open(const CLibItem* item);
  // As Open, without frame records (single pictures and facts only).
  int32_t OpenForInfo(const CLibItem* item);
  // Starts the feeders into the view's queue and ring; 1. With startMs
  // (program clock, ms) a local movie's sound is read ahead at once and
  // its picture's clock starts then, where its playback can wait for it;
  // clockStartMs says when the clock does start.
  int32_t Start(CQue* frameQueue, CRingBuffer* audioRing, uint64_t startMs = 0);
  // Feeders stopped, position kept (unless keepPlace is false: the source
  // is about to close, and a reader is not sought back for it).
  void Pause(bool keepPlace = true);
  void Close();
  void Seek(double seconds);
  void SeekToKeyFrame(double seconds);
  // The picture at the position into pixels (width x height x 4, rows
  // top-down); 1, or 0 when there is none.
  int32_t GetFrame(uint32_t* pixels);
  int32_t GetAudioLevels(int32_t* left, int32_t* right);
  double GetPosition();
  double GetDuration();

  // Thread bodies of mode 1.
  void SlotVideoFeeder();
  void SlotAudioFeeder();
  // Thread bodies of mode 2.
  void RemoteVideoRequester();
  void RemoteVideoReceiver();
  void RemoteAudioRequester();
  void RemoteAudioReceiver();

  bool IsOpen() const { return item != nullptr; }

  CLibMovieReader reader;
  CMediaHub hub;
  CQue freeFrames;           // the PresenterFrame records of this object
  double savedPosition = 0;  // the position at the last Close of mode 1 or 2
  int32_t hasVideo = 0, hasAudio = 0;
  int32_t isLocalQxv = 0;
  int32_t isWindowsMedia = 0;
  // The sound as delivered (tag: the source's format tag) and the picture
  // (biCompression: the source's FourCC, "----" for the still picture).
  std::unique_ptr<WaveFormatEx> audioFormat;
  std::unique_ptr<BitmapInfoHeader> videoFormat;
  std::atomic<double> speed{1.0};
  std::unique_ptr<CLibItem> item;  // the open item's copy; null when closed
  int32_t mode = 0;
  int32_t sourceKey = -1;
  int32_t frameDurationUs = kDefaultFrameUs;
  // Set by a feeder when the source fails (nothing comes, or the slot is
  // gone); a stream that reaches its end sets its bit of streamEnded
  // instead. Start clears both.
  std::atomic<int32_t> ended{0};
  std::atomic<int32_t> streamEnded{0};
  CQue* frameQueue = nullptr;
  CRingBuffer* audioRing = nullptr;
  // Program-clock time (ms) at which the last Start's clock starts (the
  // owner's thread).
  uint64_t clockStartMs = 0;
  std::atomic<int32_t> videoFeederRunning{0};
  std::atomic<int32_t> audioFeederRunning{0};

  // ---- mode 2 ----
  RemoteTranscode transcode;
  std::atomic<double> remoteDuration{0};
  std::atomic<double> remotePosition{0};  // media time of the last frame handed on
  std::atomic<double> remoteClock{0};     // that time counted from the first frame received
  int32_t transcodeChoice = -1;           // 752's answer: 1 DCT, 0 DCT+; -1 none
  QxAdpcmState adpcmState = kQxAdpcmInitialState;
  std::atomic<int32_t> remoteVideoRequesterRunning{0}, remoteAudioRequesterRunning{0};
  std::atomic<int32_t> stopRemoteVideo{0}, stopRemoteAudio{0};
  std::atomic<int32_t> remoteVideoReceiverRunning{0}, remoteAudioReceiverRunning{0};
  std::atomic<int32_t> audioStarving{0};
  // Frames and shown frames the video receiver decoded (tests and reports).
  std::atomic<int64_t> remoteFramesDecoded{0}, remoteFramesShown{0}, remoteFramesBroken{0};
  CRingBuffer remoteVideoRing;
  CRingBuffer remoteAudioRing;

 private:
  int32_t OpenItem(const CLibItem* item, bool forInfo);
  void AddFrameRecords();
  void FreeFrameRecords();
  static uint32_t VideoEntry(void* self);
  static uint32_t AudioEntry(void* self);
  int32_t OpenRemote(const CLibItem* source, bool forInfo);
  // The FourCC the peer's frames are coded in.
  uint32_t RemoteFourCC() const;
  static uint32_t VideoRequesterEntry(void* self);
  static uint32_t VideoReceiverEntry(void* self);
  static uint32_t AudioRequesterEntry(void* self);
  static uint32_t AudioReceiverEntry(void* self);

  // The slot's sound as it comes (the view gets it narrowed to 16-bit
  // mono or stereo when it has more bits or channels).
  WaveFormatEx sourceSound_{};
  // Seconds of the sound's place against the picture at the start of a
  // playback: silence first when positive, sound dropped when negative.
  double soundLead_ = 0;
  qx::Thread videoThread_, audioThread_;
  qx::Thread videoRequester_, audioRequester_, videoReceiver_, audioReceiver_;
  // Set by the video requester when the peer has no more frames.
  std::atomic<int32_t> remoteVideoDone_{0};
};

}  // namespace qx::player
