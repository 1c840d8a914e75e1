// The pipelines of the split and repair jobs: the QXV cut (the engine's
// range copy with the head at quality 90), the repair and the Windows Media
// cut. Each reports through the job's fields and ends with Running = 0.
#include <algorithm>

#include "engine/media/av/windows_media.h"
#include "engine/media/avout/wmv_writer.h"
#include "engine/media/qxv/movie_file.h"
#include "engine/media/qxv/movie_index.h"
#include "engine/media/qxv/movie_repair.h"
#include "engine/media/qxv/qxv_format.h"
#include "engine/media/qxv/range_copy.h"
#include "platform/file.h"
#include "player/sources/convert/conversion_job.h"

namespace qx::player {

namespace {

constexpr int32_t kCutHeadQuality = 90;

// Progress of a range copy: the part of [CutStart, CutEnd] done (0 for an
// empty range).
void SetRangeProgress(CQXVEncode* job, double done) {
  const double range = job->CutEnd - job->CutStart;
  const int32_t p = range > 0 ? static_cast<int32_t>(std::clamp(done / range, 0.0, 1.0) * 100) : 0;
  job->Progress.store(p, std::memory_order_relaxed);
}

void EndJob(CQXVEncode* job, int32_t result) {
  job->Result.store(result, std::memory_order_relaxed);
  job->Running.store(0, std::memory_order_release);
}

}  // namespace

void RunQxvCutJob(CQXVEncode* job) {
  job->Progress.store(0);
  int32_t result = kJobFinished;
  {
    CMovieFile reader;
    if (reader.OpenRead(job->SourcePath.c_str(), 0) != kMovieOpenOk || reader.FindVideoStream() < 0) {
      EndJob(job, kJobSourceUnreadable);
      return;
    }
    QxvRangeCopy copy([job](double copied) {
      SetRangeProgress(job, copied);
      return job->AbortRequest.load(std::memory_order_acquire) == 0;
    });
    if (copy.Open(reader, job->OutputPath.c_str()) != 0) {
      qx::RemoveRegularFile(job->OutputPath);
      EndJob(job, kJobOutputFailed);
      return;
    }
    QxvCopyPart part;
    part.start = std::max(job->CutStart, 0.0);
    part.end = std::max(job->CutEnd, part.start);
    part.first = true;
    // "QXV8" has no head coding: its cut starts at the key frame before,
    // the frames up to the start as lead-in.
    part.reencodeHead = QxvCodecTypeOfFourCC(MovieVideoFourCC(reader)) != kQxvRgba;
    part.headQuality = kCutHeadQuality;
    // A split's halves must add up: QX-ADPCM is cut to the sample too.
    part.adpcmToTheSample = true;
    part.evenEnd = true;
    part.evenAfterAbort = true;
    const QxvCopyStatus status = copy.CopyPart(reader, part);
    const bool written = copy.Finish() == 1 && status == kQxvCopyOk;
    if (!written) {
      // A full disk or a file size limit: no half movie is left behind.
      qx::RemoveRegularFile(job->OutputPath);
      result = kJobWriteFailed;
    } else if (copy.Aborted()) {
      result = kJobAborted;
    } else {
      job->Progress.store(100);
    }
  }
  EndJob(job, result);
}

void RunRepairJob(CQXVEncode* job) {
  int32_t result = kJobFinished;
  {
    CMovieFile engine;
    if (!MovieFileRepair(engine).Repair(job->SourcePath.c_str(), job->OutputPath.c_str(), &job->AbortRequest,
                                        &job->Progress))
      result = job->AbortRequest.load() ? kJobAborted : kJobSourceUnreadable;
  }
  EndJob(job, result);
}

void RunWmCutJob(CQXVEncode* job) {
  int32_t result = kJobFinished;
  {
    CWmvWriter writer;
    // Only a Windows Media file is copied (the writer's copy would take
    // other movies too).
    if (!IsWindowsMediaFile(job->SourcePath.c_str()) ||
        !writer.OpenCopy(job->CutStart, job->CutEnd, job->SourcePath.c_str(), job->OutputPath.c_str(),
                         job->WorkPath.c_str(), 1)) {
      if (!job->WorkPath.empty()) qx::RemoveRegularFile(job->WorkPath);
      EndJob(job, kJobSourceUnreadable);
      return;
    }
    bool failed = false;
    for (;;) {
      SetRangeProgress(job, writer.secondsWritten);
      if (job->AbortRequest.load(std::memory_order_acquire)) {
        result = kJobAborted;
        break;
      }
      if (!writer.CopyNextSample()) {
        failed = writer.copyFailed != 0;
        break;
      }
    }
    if (writer.Close() != 1) failed = true;
    if (!job->WorkPath.empty()) qx::RemoveRegularFile(job->WorkPath);
    if (failed) {
      qx::RemoveRegularFile(job->OutputPath);
      result = kJobWriteFailed;
    } else if (result == kJobFinished) {
      job->Progress.store(100);
    }
  }
  EndJob(job, result);
}

}  // namespace qx::player
