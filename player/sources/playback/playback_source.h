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
// its own and transcodes it; its part PeerPlayback (Peer()) asks for the
// picture and the sound and decodes them to the view.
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
#include "engine/queue/playback_clock.h"
#include "engine/queue/que.h"
#include "platform/thread.h"
#include "player/sources/library/lib_item.h"
#include "player/sources/playback/lib_movie_reader.h"
#include "player/sources/playback/media_hub.h"
#include "player/sources/playback/peer_playback.h"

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
  static constexpr double kSoundLead = 0.6;
  CPlaybackSource();
  ~CPlaybackSource();  // pauses and closes
  CPlaybackSource(const CPlaybackSource&) = delete;
  CPlaybackSource& operator=(const CPlaybackSource&) = delete;

  // 0 opened, paused at the start; -1 failed (nothing kept). A remote
  // item fails until the library client exists.
  int32_t Open(const CLibItem* item);
  // As Open, without frame records (single pictures and facts only).
  int32_t OpenForInfo(const CLibItem* item);
  // Starts the feeders into the view's queue and ring; 1. They follow
  // `clock`, the playback's, which the owner restarted with play time 0 at
  // the position (held for the first heard sound, when the sound output
  // places it: then a source that FollowsClock reads its sound ahead at
  // once, and its picture waits for the clock and keeps to it). Without
  // one they follow a clock of their own from Start.
  int32_t Start(CQue* frameQueue, CRingBuffer* audioRing, qx::PlaybackClock* clock = nullptr);
  // Whether the open source's picture follows a clock given to Start (a
  // local movie through the library reader or a Media Foundation slot).
  bool FollowsClock();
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

  bool IsOpen() const { return item != nullptr; }
  // Mode 2: the peer's movie, its transcode settings, receive rings and
  // threads.
  PeerPlayback& Peer() { return peer_; }
  const PeerPlayback& Peer() const { return peer_; }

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
  std::atomic<int32_t> videoFeederRunning{0};
  std::atomic<int32_t> audioFeederRunning{0};

 private:
  int32_t OpenItem(const CLibItem* item, bool forInfo);
  void AddFrameRecords();
  void FreeFrameRecords();
  static uint32_t VideoEntry(void* self);
  static uint32_t AudioEntry(void* self);
  // The open picture's width and height (0 without one).
  int32_t PictureWidth() const;
  int32_t PictureHeight() const;
  friend class PeerPlayback;

  // The slot's sound as it comes (the view gets it narrowed to 16-bit
  // mono or stereo when it has more bits or channels).
  WaveFormatEx sourceSound_{};
  // Seconds of the sound's place against the picture at the start of a
  // playback: silence first when positive, sound dropped when negative.
  double soundLead_ = 0;
  // The clock the feeders follow: the owner's, or their own.
  qx::PlaybackClock ownClock_;
  qx::PlaybackClock* clock_ = &ownClock_;
  // The position the last Seek went to, while nothing has played since: a
  // second seek there (a seek bar's end after its drag) finds it there.
  double soughtTo_ = -1;
  qx::Thread videoThread_, audioThread_;
  PeerPlayback peer_{*this};
};

}  // namespace qx::player
