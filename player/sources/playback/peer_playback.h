// PeerPlayback: the playback object's mode 2, a movie on another player.
// The peer opens the movie in a source of its own and transcodes it; here a
// requester and a receiver each for the picture and the sound ask for
// blocks through the library client, which leaves them in this part's
// receive rings, and decode them to the view, paced by the picture's media
// clock.
//
// The part belongs to one CPlaybackSource and works on its open item,
// formats, frame records and the view's queue and ring; the source calls
// it for the mode 2 steps of Open, Start, Pause and Close.
#pragma once

#include <atomic>
#include <cstdint>

#include "engine/media/audio/qx_adpcm.h"
#include "engine/queue/que.h"
#include "platform/thread.h"
#include "player/sources/library/lib_item.h"

namespace qx::player {

class CPlaybackSource;

class PeerPlayback {
 public:
  // The receive rings and the room a request needs in them.
  static constexpr int32_t kRemoteVideoRingBytes = 0x300000;
  static constexpr int32_t kRemoteAudioRingBytes = 882000;
  static constexpr int32_t kRemoteVideoRoom = 1 << 20;
  static constexpr int32_t kRemoteAudioRoom = 176400;

  // The settings a peer transcodes at (the player settings' Transcode*
  // fields); the owner sets them before Open.
  struct RemoteTranscode {
    int32_t format = 0;      // 752's coding; below 2 the sound comes coded
    int32_t resolution = 0;  // 752's height code
    int32_t frameRate = 0;   // 752's rate code
    int32_t qxvToo = 0;      // a peer's QXV movie is transcoded too (else read through the peer)
  };

  explicit PeerPlayback(CPlaybackSource& source);
  PeerPlayback(const PeerPlayback&) = delete;
  PeerPlayback& operator=(const PeerPlayback&) = delete;

  // Thread bodies.
  void RemoteVideoRequester();
  void RemoteVideoReceiver();
  void RemoteAudioRequester();
  void RemoteAudioReceiver();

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
  friend class CPlaybackSource;
  // The source's steps of mode 2.
  int32_t Open(const CLibItem* source, bool forInfo);
  void Start();
  void Pause();
  // The FourCC the peer's frames are coded in.
  uint32_t RemoteFourCC() const;
  static uint32_t VideoRequesterEntry(void* self);
  static uint32_t VideoReceiverEntry(void* self);
  static uint32_t AudioRequesterEntry(void* self);
  static uint32_t AudioReceiverEntry(void* self);

  CPlaybackSource& source_;
  qx::Thread videoRequester_, audioRequester_, videoReceiver_, audioReceiver_;
  // Set by the video requester when the peer has no more frames.
  std::atomic<int32_t> remoteVideoDone_{0};
};

}  // namespace qx::player
