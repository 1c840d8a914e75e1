// The lists of input files a pipeline plays one after the other, with the
// duration of each, and the pieces the pipelines share on them: the output
// length that the progress percent refers to, and finding the file and the
// offset where -ss starts.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "converter/convert_source.h"
#include "engine/media/io/frame_fit.h"

struct ConvertOptions;

// Opens an input (MediaOpen: any reader, the movie engine only, or for its
// sound); prints failText (a format with the path) when no reader takes it.
SourcePtr OpenInputSource(const std::string& path, MediaOpen purpose, const char* failText);

// What a pipeline learns of an input before it starts.
struct InputFacts {
  std::string path;
  bool hasVideo = false;
  bool hasAudio = false;
  MediaVideoFacts video;
  MediaAudioFacts audio;
  double duration = 0;
};
// Opens the input once and records its facts; false after printing failText.
bool ReadInputFacts(const std::string& path, MediaOpen purpose, const char* failText, InputFacts* facts);

// The source time reached since the start point, summed over the files
// played: each file's position changes are added up.
struct TimeReached {
  double total = 0;
  double last = 0;
  // A new file (or the first) stands at this position.
  void Restart(double position) { last = position; }
  void Follow(double position) {
    total += position - last;
    last = position;
  }
};

// Files played one after the other.
struct InputList {
  std::vector<InputFacts> entries;
  double Total() const;
  size_t Size() const { return entries.size(); }
  const std::string& Path(size_t i) const { return entries[i].path; }
};

// How long a pipeline that found nothing to do waits for its sources before
// it looks again. Every delivery and every reader's end wakes it earlier;
// the time-out serves a reader that ends without a word (the movie engine's
// read-ahead) and the stall guard.
inline constexpr uint32_t kSourceWaitMs = 20;

// The output length L: min(T, -t) with -t, T - ss with -ss, else T.
double OutputLength(const ConvertOptions& options, double total);
// The file of the list that holds the start point max(-ss, 0) and the offset
// into it. Prints "Illegal Start Time %.2lf Sec\n" and returns false when the
// start lies at or beyond the end of the list.
bool FindStartFile(const InputList& list, const ConvertOptions& options, int32_t* index, double* offset);
// Opens the file that holds the start point ("Open Fail (%s)\n" when it does
// not open) and, unless the caller positions it itself (seek false), seeks
// it to the offset. Null after printing the message.
SourcePtr OpenAtStart(const InputList& list, const ConvertOptions& options, MediaOpen purpose, bool seek,
                      int32_t* index, double* offset);
// True when a source time has reached the limit (-t) within a small part of
// a frame of the given rate.
bool ReachedLimit(double time, double limit, double fps);
