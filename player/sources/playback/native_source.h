// CNativeSource: the native backend of a media source slot. It plays a QXV
// movie through the movie engine's own reader (CMovieFile) in real time on
// the program clock into the slot's frame queue (32-bit top-down
// GrabbedFrame records) and the slot's PCM ring.
//
// Opened for a peer it plays into its transcoder's input queue instead
// (planar 4:2:0 pictures unless the movie is a raw "QXV0" or "QXV4" one).
//
// The owner (the slot) calls every operation from one thread at a time;
// the engine's playback thread only fills the queue and the ring.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/media/qxv/movie_file.h"
#include "engine/queue/media_format.h"
#include "player/sources/playback/slot_transcoder.h"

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
  // picture or does not open. The peer flag opens it for a transcoder.
  int32_t Open(const std::string& path, CQue* queue, CRingBuffer* ring, int32_t peer);
  // Plays from the current position into the queue (or the transcoder's
  // input) and the ring (both emptied first), paced by the program clock;
  // a transcoder stopped by Stop starts again.
  void Play();
  // Stops the engine's playback (the position stays where it reached) and
  // the transcoder's thread, which the next Play restarts.
  void Stop();
  void Close();

  // The transcoder for this movie's pictures: codec type, quality, output
  // height (0 the source's), frame-rate limit. 1, or 0 when it cannot be
  // made. Its thread runs from the next Play.
  int32_t StartTranscoder(int32_t codecType, int32_t quality, int32_t height, int32_t rateLimit);
  // Ends the transcoder's thread and deletes it.
  void StopTranscoder();
  SlotTranscoder* Transcoder() const { return transcoder_.get(); }
  // The picture at the position, 32-bit top-down: the movie's size, or
  // with a transcoder its output size. 1, or 0.
  int32_t GetPicture(uint32_t* out);

  // The position in seconds: the current frame's time in whole ms.
  double GetPosition() const;
  // True once the engine has delivered its last frame or sound.
  bool VideoEnded() const { return movie.Playback().VideoEnded(); }
  bool AudioEnded() const { return movie.Playback().AudioEnded(); }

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
  std::unique_ptr<SlotTranscoder> transcoder_;
  int32_t restartPending_ = 0;
  int32_t planarInput_ = 0;
  std::vector<uint8_t> picture_, planar_, resized_;
};

void DeleteNativeSource(CNativeSource* source);

}  // namespace qx::player
