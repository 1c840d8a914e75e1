// A recording written by the movie engine a few frames at a time, as the
// stream source records: the tests read it while it grows.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/media/qxv/movie_file.h"

struct RiffChunk;

namespace playertest {

struct LiveRecording {
  int codec = 6;
  int w = 320, h = 240;
  double fps = 10;
  int audioRate = 0;  // 0: no sound
  int qxAdpcm = 0;
  int synchronous = 1;
  uint32_t partLimit = 0;  // a smaller "movi" before a new part (0: the engine's)
  std::vector<int> keys;   // key frames besides frame 0
  std::vector<int> repeats;

  CMovieFile writer;
  int written = 0;
  int64_t samples = 0;
  std::vector<uint8_t> pcm;  // 16-bit PCM handed to the writer

  bool Create(const std::string& path);
  // Frames written..written + n - 1 with the sound up to their end.
  void Append(int n);
  // The writer's tree as a reader following the recording takes it.
  RiffChunk* Copy() { return writer.Writer().CopyLiveTree(); }
};

}  // namespace playertest
