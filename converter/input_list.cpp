/*
 * Opens inputs with the reader a purpose calls for, and turns the start and length options into
 * places in a list of files. ReadInputFacts opens a file just long enough to record its facts; the
 * durations it stores are what Total and FindStartFile add up and subtract, so a list must be
 * filled before either is used. OpenAtStart then opens the chosen file again by its path. Failures
 * are printed here, and callers see only a null source or false.
 */
#include "converter/input_list.h"

#include <algorithm>

#include "converter/console.h"
#include "converter/convert_options.h"

SourcePtr OpenInputSource(const std::string& path, MediaOpen purpose, const char* failText) {
  ConvertSource* opened = nullptr;
  switch (purpose) {
    case MediaOpen::kEngineOnly: opened = OpenEngineSource(path.c_str()); break;
    case MediaOpen::kSound:
      opened = OpenEngineSource(path.c_str());
      if (!opened) opened = OpenGeneralSource(path.c_str(), true);
      break;
    default: opened = OpenConvertSource(path.c_str()); break;
  }
  SourcePtr s(opened);
  if (!s) ConsolePrint(failText, path.c_str());
  return s;
}

// On a failed open the facts are left untouched. The source closes on return, so a later use needs
// a new open.
bool ReadInputFacts(const std::string& path, MediaOpen purpose, const char* failText, InputFacts* facts) {
  SourcePtr s = OpenInputSource(path, purpose, failText);
  if (!s) return false;
  facts->path = path;
  facts->hasVideo = s->Video(&facts->video);
  facts->hasAudio = s->Audio(&facts->audio);
  facts->duration = s->Duration();
  // A single picture (a PNG, a JPEG) knows no length: it lasts one frame.
  if (facts->hasVideo && !(facts->duration > 0))
    facts->duration = 1.0 / (facts->video.fps > 0 ? facts->video.fps : 25.0);
  return true;
}

double InputList::Total() const {
  double total = 0;
  for (const InputFacts& f : entries) total += f.duration;
  return total;
}

// A negative option counts as not given, so a duration of 0 is a real request and yields length 0.
double OutputLength(const ConvertOptions& options, double total) {
  if (options.duration >= 0) return std::min(total, options.duration);
  if (options.start >= 0) return total - options.start;
  return total;
}

bool FindStartFile(const InputList& list, const ConvertOptions& options, int32_t* index, double* offset) {
  double s = std::max(options.start, 0.0);
  size_t i = 0;
  // With durations 10 and 5, a start of 12 leaves 2 after the first file: index 1, offset 2. A
  // start of exactly 10 gives index 1, offset 0.
  while (i < list.Size() && s >= list.entries[i].duration) {
    s -= list.entries[i].duration;
    ++i;
  }
  if (i >= list.Size()) {
    ConsolePrint("Illegal Start Time %.2lf Sec\n", options.start);
    return false;
  }
  *index = static_cast<int32_t>(i);
  *offset = s;
  return true;
}

bool ReachedLimit(double time, double limit, double fps) {
  // Both sides are in frames, so the tolerance is a share of one frame at any rate.
  return time * fps >= limit * fps - kFrameTolerance;
}

SourcePtr OpenAtStart(const InputList& list, const ConvertOptions& options, MediaOpen purpose, bool seek,
                      int32_t* index, double* offset) {
  if (!FindStartFile(list, options, index, offset)) return SourcePtr();
  SourcePtr s = OpenInputSource(list.Path(*index), purpose, "Open Fail (%s)\n");
  if (s && seek && *offset > 0) SeekSource(s.get(), *offset);
  return s;
}
