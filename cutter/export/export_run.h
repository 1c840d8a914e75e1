// What the segment threads of every encoded export share: the run that
// holds them, the set-up that cuts the range into segments and starts one
// thread a segment, each segment's context and start-up, and the end of a
// segment (the last one of a split export joins the parts into the final
// file and ends the job). The format's own thread procedure does the rest.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "cutter/export/export_job.h"
#include "cutter/export/segment.h"
#include "platform/thread.h"

namespace qx::cutter {

struct ExportRun;

// Joins the parts (count paths, each lengths[i] seconds long, total their
// sum) into the job's final path; false when it did not copy every part.
using JoinParts = bool (*)(ExportRun& run, int count, const std::string* paths, const double* lengths, double total);

// What the segment threads of one export share; each thread holds it.
struct ExportRun {
  ExportJob* job = nullptr;
  std::shared_ptr<const ExportInputs> in;
  qx::Thread threads[kMaxExportSegments];
  std::atomic<int32_t> writeFailed{0};
  JoinParts join = nullptr;
  // Segments still in their analysis pass (two-pass exports; job mutex).
  int32_t analysing = 0;
};

struct SegmentThreadParam {
  int index = 0;
  std::shared_ptr<ExportRun> run;
};

// Starts an export of the marked range (a mark below 0: unset) on n
// segments, each a whole number of output sound blocks of audioRate (the
// range's blocks times the speed change), into path: the segment records
// filled, the final file taken when split, one thread a segment at
// below-normal priority running proc with a SegmentThreadParam it owns. 1
// when the threads run, -1 when nothing started.
int StartSegmentThreads(ExportJob& job, std::shared_ptr<const ExportInputs> inputs, const std::string& path, int n,
                        int audioRate, uint32_t (*proc)(void*), JoinParts join, double startMark, double endMark);

// The output settings of a format that shape a segment's context.
struct SegmentOutput {
  int32_t rate = 44100, channels = 2, bits = 16;
  bool sizeOn = false;
  int32_t width = 0, height = 0;
  bool rateOn = false;
  double fps = 0;
  // The format's volume mode: normalise (after a loudness scan), automatic level.
  bool normalize = false, autoLevel = false;
};

// A format's output: the sound it takes and its size and rate settings (a
// size or rate that is off keeps the first item's).
inline SegmentOutput MakeSegmentOutput(int32_t rate, int32_t channels, int32_t bits, int32_t sizeOn, int32_t width,
                                       int32_t height, int32_t rateOn, double fps, int32_t normalize = 0,
                                       int32_t autoLevel = 0) {
  return SegmentOutput{rate,   channels,    bits, sizeOn != 0,    width,
                       height, rateOn != 0, fps,  normalize != 0, autoLevel != 0};
}

// The segments of a format's export: its split count (2..8) when split is on.
inline int SplitSegments(int splitOn, int splitCount) {
  return splitOn ? std::clamp(splitCount, 2, kMaxSplitCount) : 1;
}

// The threads each of n segments encoded at once may give its decoder and
// its encoder: the processors under the user's thread limit (0: none),
// shared out evenly, at least one. Segments that each ran as many threads as
// the machine has would only contend for the processors and keep many more
// pictures in flight.
inline int32_t SegmentThreadShare(uint32_t processors, int32_t threadLimit, int segments) {
  int64_t n = processors ? processors : 1;
  if (threadLimit > 0 && threadLimit < n) n = threadLimit;
  return static_cast<int32_t>(std::max<int64_t>(1, n / std::max(segments, 1)));
}

// Builds the context of segment i for the output: the job's video-only flag
// (also when the range has no sound), the item part, the output size and
// rate when set, the speed change and its pitch correction. False when the
// context could not be built.
bool PrepareSegmentContext(SegmentEncoder& enc, SegmentEncodeContext* c, const ExportRun& run, int i,
                           const SegmentOutput& out);
// Whether the export writes sound: not video-only, and the range's first
// item or the audio tracks have some.
bool ExportHasSound(const ExportRun& run);

// The segment's start-up: segment 0 begins the job with the caption and
// colour and lets the others go, which wait for it (leaving on abort). With
// scan (a normalising export with sound) segment 0 first runs the loudness
// scan over the whole range as the job's first phase and hands its peak to
// every segment record; an abort during the scan ends the export before any
// file is made. The context (null: none) takes its segment's peak.
void SegmentStartUp(ExportRun& run, int i, const std::string& caption, uint32_t colour, bool scan = false,
                    SegmentEncodeContext* c = nullptr);
// The caption of a format's job: single or split by the segment count.
inline const char* FormatCaption(const ExportJob& job, const char* single, const char* split) {
  return job.segmentCount > 1 ? split : single;
}
inline uint32_t FormatColour(const ExportJob& job) {
  return job.segmentCount > 1 ? kJobColourSplit : kJobColourSingle;
}

// The end of segment i: a single segment ends the job with its message; the
// last of a split job's segments joins the parts (unless aborted), removes
// them and ends the job.
void EndSegment(ExportRun& run, int i);

// Waits for the segment's start event, leaving on abort; false when aborted.
bool WaitSegmentStart(ExportJob& job, int i);

}  // namespace qx::cutter
