// The order of a movie's data chunks by their times, whatever order the
// video and sound chunks come in: a sound chunk goes before the video chunks
// that start at or after its start, and after those that start before it (the
// order a split export's join gives). Whichever stream is ahead waits in
// memory for the other, so the file does not depend on when the encoder
// workers finish their frames or on how the caller's calls fall.
#pragma once

#include <cstdint>
#include <deque>
#include <vector>

class ChunkInterleave {
 public:
  // fps: the video's frame rate; soundBytesPerSecond: of the sound as it is
  // given (the PCM before any coding of it), 0 when there is none.
  ChunkInterleave(double fps, double soundBytesPerSecond);

  struct Chunk {
    bool video = false;
    int32_t key = 0;
    std::vector<uint8_t> payload;
    int64_t soundBytes = 0;  // the PCM bytes a sound chunk holds
  };
  // Takes a copy of a chunk; `soundBytes` as above (video: 0).
  void Add(bool video, int32_t key, const void* payload, int32_t size, int64_t soundBytes);
  // The next chunk in the order of times into *out: false while that chunk
  // is of a stream that has given nothing yet. `all`: the streams have ended
  // (what is held goes in order). More than kMaxHeldBytes held, the chunks
  // go as they came.
  bool Next(bool all, Chunk* out);
  bool Empty() const { return video_.empty() && sound_.empty(); }

  // A second of 1080p pictures at a high quality waiting for its sound fits;
  // a stream that gives nothing for longer (an item without sound until the
  // silence made up at its end) sends the rest as it comes. Eight segments
  // of a split export hold 256 MiB at most.
  static constexpr int64_t kMaxHeldBytes = int64_t{32} << 20;

 private:
  double fps_, soundBytesPerSecond_;
  std::deque<Chunk> video_, sound_;
  int64_t held_ = 0;
  // What has gone: video chunks, sound bytes.
  int64_t videoOut_ = 0, soundOut_ = 0;
  // The order of arrival, for chunks past the memory bound: true for video.
  std::deque<bool> arrivals_;
};
