// Starting an encoded export of the marked range, and the QXV export: one
// to eight segment threads at below-normal priority, each encoding its part
// of the range into its own QXV movie through the movie engine; a split
// export's last segment joins the parts into the final file by stream copy.
#pragma once

#include <algorithm>
#include <memory>
#include <string>

#include "cutter/export/export_job.h"
#include "cutter/export/segment.h"
#include "engine/media/qxv/movie_file.h"
#include "platform/thread.h"

namespace qx::cutter {

// Export types of the encode-cut command.
enum ExportType : int { kExportQxv = 0, kExportWmv = 1, kExportAvi = 2, kExportMp4 = 3 };

// Starts the export of `type` into path with the job's video-only flag and
// the inputs (a copy of the cut list and what the composition reads), start
// and end marks (below 0: unset): StartQxvExport, StartWmvExport,
// StartAviExport or StartMp4Export. Returns at once: 1 when the segment
// threads run, 0 for a type that cannot be written, -1 when nothing could
// be started (an empty range or list). The job must not be busy.
int StartEncodeCut(ExportJob& job, std::shared_ptr<const ExportInputs> inputs, const std::string& path, int type,
                   double startMark, double endMark);
// The QXV export: one to eight segments by the QXV split setting, joined by
// JoinMovieSegments. The same arguments and result as StartEncodeCut.
int StartQxvExport(ExportJob& job, std::shared_ptr<const ExportInputs> inputs, const std::string& path,
                   double startMark, double endMark);
// Waits until the threads of the last export have ended (the view's
// destruction, tests); the job's flags say how it went.
void WaitExportThreads(ExportJob& job);

// Starts one thread of a job (proc gets arg) at the priority, kept with the
// job's threads so WaitExportThreads waits for it too. False when it did not
// start (arg stays the caller's).
bool StartJobThread(ExportJob& job, uint32_t (*proc)(void*), void* arg, qx::ThreadPriority priority);

// The QXV writer calls of the segment loop: a key frame every K frames
// counted from the last key frame the engine wrote; repeats are empty delta
// chunks written in frame order after the frames already handed over. The
// chunks go into the file in the order of their times, so the same range
// makes the same file however the readers and the encoder workers ran.
class QxvSegmentWriter : public SegmentWriter {
 public:
  QxvSegmentWriter(CMovieFile& m, int keyInterval, bool audio, bool adpcm)
      : m_(m), k_(std::max(1, keyInterval)), audio_(audio), adpcm_(adpcm) {
    m_.Writer().InterleaveByTime();
  }
  bool WholeBlocksOnly() const override { return adpcm_; }
  bool WriteFrame(const void* picture) override {
    const bool key = counter_ % k_ == 0;
    const int32_t wroteKey = m_.Writer().WriteVideoFrame(picture, key ? 1 : 0);
    if (!key && wroteKey) counter_ = 0;
    ++counter_;
    return m_.Writer().GetWriteError() == kMovieWriteOk;
  }
  bool WriteRepeat() override {
    m_.Writer().WriteVideoFrame(nullptr, 0);
    return m_.Writer().GetWriteError() == kMovieWriteOk;
  }
  bool WriteAudio(const void* pcm, int32_t bytes) override {
    if (!audio_) return true;
    return m_.Writer().WriteAudio(pcm, bytes) != 0;
  }

 private:
  CMovieFile& m_;
  int k_;
  bool audio_;
  bool adpcm_;
  int64_t counter_ = 0;
};

// Joins the movies of a split export into finalPath by stream copy (the
// first part's headers as the template, sound and pictures interleaved by
// time, each picture keeping its key or delta kind); progress over total
// seconds, stopping on the job's abort. A part that cannot be opened ends
// the join with what was written closed into a valid file. False when the
// join did not copy every part.
bool JoinMovieSegments(ExportJob& job, int count, const std::string* paths, const std::string& finalPath, bool qxv,
                       double total);

}  // namespace qx::cutter
