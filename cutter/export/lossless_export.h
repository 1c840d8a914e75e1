// The lossless export of the cutter: the marked range copied into a new
// movie without decoding and encoding the bulk of it. WMV items go through
// CWmvWriter's copy writer (packets copied, a head before the first key
// frame re-encoded); QXV movies and other RIFF AVI files are copied chunk by
// chunk with the movie engine, the headers taken from the first item. Both
// run as a job of the view (ExportJob) on a thread of their own.
#pragma once

#include <memory>
#include <string>

#include "cutter/core/cut_list.h"
#include "cutter/export/export_job.h"

namespace qx::cutter {

inline constexpr const char* kLosslessCaption = "無劣化出力中";
inline constexpr const char* kLosslessUnreadableText = "以下のファイルは本ソフトでは扱えません\n\n%s";

// What a lossless job reads: a copy of the cut list, the marks (below 0:
// unset), the output, and the settings it uses.
struct LosslessInputs {
  CutList list;
  double startMark = -1, endMark = -1;
  std::string path;     // the output
  std::string workWmv;  // the re-encoded head of a WMV item (removed after each item)
  int32_t wmvCompatible = 1;
  int32_t qxvQuality = 90;
  // The audio offset applied to QXV items when both switches are on.
  int32_t audioOffsetOn = 0, audioOffsetLossless = 0;
  double audioOffset = 0;
};

// The marked range as the lossless job takes it: start = max(start mark,
// 0), end = the end mark, or the list's end when it is unset or lies past
// it; the items and offsets of both ends.
struct LosslessRange {
  double start = 0, end = 0;
  int32_t firstItem = 0, lastItem = 0;
  double firstOffset = 0, lastOffset = 0;
  double Total() const { return end - start; }
};
LosslessRange MapLosslessRange(const CutList& list, double startMark, double endMark);

// "動画 [無劣化]": no job, a list, no audio track mode, the range's first item
// has a picture, is neither a general movie (kind 1) nor one only the media
// reader plays (kind 5), and every item of the range has its kind, video
// coding, sound format, streams and size.
bool LosslessCommandEnabled(const CutList& list, const CutRange& range, bool jobRunning, bool audioTrackMode);

// The export's thread kind for the range's first item: true for the WMV
// copy (below-normal priority), false for the chunk copy (normal).
bool LosslessUsesWmvCopy(const CutList& list, double startMark, double endMark);

// Starts the lossless job on its thread. 1 when it runs, -1 when nothing
// could be started (an empty list or range, a thread that did not start).
// The job must not be busy; WaitExportThreads waits for its end.
int StartLosslessCut(ExportJob& job, std::shared_ptr<const LosslessInputs> inputs);

// The two exports, run on the calling thread from BeginJob to EndJob.
// A source that cannot be read shows kLosslessUnreadableText with its path;
// a write failure shows kWriteFailedText and removes the output. A later
// item that cannot be read, or an abort, leaves the output finished with
// what was copied.
void ExportLosslessWmv(ExportJob& job, const LosslessInputs& in);
void ExportLosslessMovie(ExportJob& job, const LosslessInputs& in);

}  // namespace qx::cutter
