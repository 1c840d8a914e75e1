// CNativeSource: the native backend of a media source slot. It plays a QXV
// movie through the movie engine's own reader (CMovieFile) in real time on
// the program clock into the slot's frame queue (32-bit top-down
// GrabbedFrame records) and the slot's PCM ring.
//
// The owner (the slot) calls every operation from one thread at a time;
// the engine's playback thread only fills the queue and the ring.
#pragma once

#include <cstdint>
#include <string>

#include "engine/media/qxv/movie_file.h"
#include "engine/queue/media_format.h"

class CQue;
class CRingBuffer;

namespace qx::player {

class CNativeSource {
 public:
  CNativeSource();
  ~CNativeSource();  // Close
  CNativeSource(const CNativeSource&) = delete;
  CNativeSource& operator=(const CNativeSource&) = delete;

  // 1 video, 3 video and sound, 0 when the file is no QXV movie with a
  // picture or does not open. The peer flag is for the transcoding
  // playback of a peer, which this backend does not offer: with it set
  // nothing opens.
  int32_t Open(const std::string& path, CQue* queue, CRingBuffer* ring, int32_t peer);
  // Plays from the current position into the queue and the ring (both
  // emptied first), paced by the program clock.
  void Play();
  // Stops the engine's playback; the position stays where it reached.
  void Stop();
  void Close();

  // The position in seconds: the current frame's time in whole ms.
  double GetPosition() const;
  // True once the engine has delivered its last frame or sound.
  bool VideoEnded() const { return movie.VideoEnded(); }
  bool AudioEnded() const { return movie.AudioEnded(); }

  WaveFormatEx audioFormat{};  // the engine's; without sound PCM with 16 bits
  BitmapInfoHeader videoFormat{};
  int32_t formatTag = 0;  // the audio format's tag
  uint32_t fourcc = 0;    // the video's compression
  CMovieFile movie;
  int32_t playing = 0;
  double duration = 0;  // the file's duration at open, seconds
  int32_t isOpen = 0;

 private:
  CQue* queue_ = nullptr;
  CRingBuffer* ring_ = nullptr;
  MovieClock clock_;
};

void DeleteNativeSource(CNativeSource* source);

}  // namespace qx::player
