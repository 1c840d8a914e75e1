#include "cutter/export/export_run.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <vector>

#include "cutter/export/avi_export.h"
#include "cutter/export/loudness.h"
#include "cutter/export/mp4_export.h"
#include "cutter/export/qxv_export.h"
#include "cutter/export/wmv_export.h"
#include "engine/media/audio/wave.h"
#include "platform/file.h"
#include "platform/system.h"

namespace qx::cutter {

namespace {

// The runs of the jobs, so a later start or the view's end can wait for
// their threads (one job at a time: one entry per job).
qx::Mutex& RunsMutex() {
  static qx::Mutex m;
  return m;
}
std::vector<std::pair<ExportJob*, std::shared_ptr<ExportRun>>>& Runs() {
  static std::vector<std::pair<ExportJob*, std::shared_ptr<ExportRun>>> runs;
  return runs;
}

void RemoveSegmentFiles(ExportJob& job) {
  if (job.segmentCount <= 1) return;
  for (int i = 0; i < job.segmentCount; ++i) ::unlink(job.segments[i].path.c_str());
}

// The end of a split segment: the last one to end joins the parts (unless
// the job was aborted), removes them and ends the job.
void FinishSegment(ExportRun& run, int index) {
  ExportJob& job = *run.job;
  qx::MutexLock lock(job.mutex);
  job.segments[index].running = 0;
  for (int i = 0; i < job.segmentCount; ++i) {
    if (job.segments[i].running.load()) return;
  }
  if (job.finalFd >= 0) ::close(job.finalFd);
  job.finalFd = -1;
  // The output ends with the first segment whose source ran out of data:
  // the parts after it start past that end.
  int count = job.segmentCount;
  for (int i = 0; i < job.segmentCount; ++i) {
    if (!job.segments[i].sourceEnded.empty()) {
      count = i + 1;
      break;
    }
  }
  bool joined = false;
  if (!job.abort.load() && !run.writeFailed.load() && run.join) {
    joined = true;
    std::string paths[kMaxExportSegments];
    double lengths[kMaxExportSegments];
    double total = 0;
    for (int i = 0; i < count; ++i) {
      paths[i] = job.segments[i].path;
      lengths[i] = job.segments[i].span.end - job.segments[i].span.start;
      total += lengths[i];
    }
    if (!run.join(run, count, paths, lengths, total) && !job.abort.load()) run.writeFailed = 1;
  }
  RemoveSegmentFiles(job);
  std::error_code error;
  if (run.writeFailed.load() || (!joined && std::filesystem::file_size(job.finalPath, error) == 0 && !error)) {
    // A file that failed to be written whole (a full disk) is no movie, nor
    // is the empty one taken at the start of an export that ended before its
    // join (a failure, the user's abort, the session's end): neither stays
    // under the name the user chose.
    qx::RemoveRegularFile(job.finalPath);
  }
  if (run.writeFailed.load())
    job.ShowFailure(kWriteFailedText);
  else if (!job.abort.load() && !job.segments[count - 1].sourceEnded.empty())
    job.ShowFailure(SourceEndedMessage(job.segments[count - 1].sourceEnded));
  job.EndJob();
}

}  // namespace

void ExportJob::ShowFailure(const std::string& text) {
  failureShown = 1;
  if (host_) host_->ShowJobMessage(text);
}

int StartEncodeCut(ExportJob& job, std::shared_ptr<const ExportInputs> inputs, const std::string& path, int type,
                   double startMark, double endMark) {
  if (type < kExportQxv || type > kExportMp4) return 0;
  if (!inputs || !inputs->settings || inputs->list.Empty()) return -1;
  WaitExportThreads(job);
  switch (type) {
    case kExportWmv: return StartWmvExport(job, std::move(inputs), path, startMark, endMark);
    case kExportAvi: return StartAviExport(job, std::move(inputs), path, startMark, endMark);
    case kExportMp4: return StartMp4Export(job, std::move(inputs), path, startMark, endMark);
    default: return StartQxvExport(job, std::move(inputs), path, startMark, endMark);
  }
}

int StartSegmentThreads(ExportJob& job, std::shared_ptr<const ExportInputs> inputs, const std::string& path, int n,
                        int audioRate, uint32_t (*proc)(void*), JoinParts join, double startMark, double endMark) {
  n = std::clamp(n, 1, kMaxSplitCount);
  // Segments of whole blocks of the output's sound: with a speed change a
  // block of output takes `speed` blocks of the range.
  const std::vector<SegmentSpan> spans =
      SplitRange(inputs->list, startMark, endMark, n, AudioBlockSeconds(audioRate) * ExportSpeed(*inputs));
  job.segmentCount = n;
  job.finalPath = path;
  job.abort = 0;
  job.failureShown = 0;
  for (int i = 0; i < n; ++i) {
    ExportSegment& seg = job.segments[i];
    seg.span = spans[static_cast<size_t>(i)];
    if (n == 1) {
      seg.path = path;
    } else {
      char name[64];
      std::snprintf(name, sizeof name, "_%d_%d.bin", static_cast<int>(::getpid()), i);
      seg.path = inputs->tempFolder + inputs->tempPrefix + name;
    }
    seg.progress = 0;
    seg.running = 1;
    seg.sourceEnded.clear();
    seg.startEvent.Reset();
  }
  job.firstItem = spans[0].startItem;
  job.finalFd = -1;
  if (n > 1) {
    // The final name is taken now; the join writes it.
    job.finalFd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (job.finalFd < 0) {
      for (int i = 0; i < n; ++i) job.segments[i].running = 0;
      job.ShowFailure(kCannotStartText);
      return -1;
    }
  }
  auto run = std::make_shared<ExportRun>();
  run->job = &job;
  run->in = std::move(inputs);
  run->join = join;
  run->analysing = n;
  {
    qx::MutexLock lock(RunsMutex());
    Runs().emplace_back(&job, run);
  }
  for (int i = 0; i < n; ++i) {
    auto* param = new SegmentThreadParam{i, run};
    if (!run->threads[i].Start(proc, param, qx::ThreadPriority::BelowNormal)) {
      delete param;
      // A thread that never ran counts as ended and aborts the others.
      job.abort = 1;
      if (i == 0) {
        for (int s = 0; s < n; ++s) job.segments[s].running = 0;
        if (job.finalFd >= 0) ::close(job.finalFd);
        job.finalFd = -1;
        return -1;
      }
      FinishSegment(*run, i);
    }
  }
  return 1;
}

bool ExportHasSound(const ExportRun& run) {
  return run.job->videoOnly.load() == 0 && RangeHasSound(*run.in, run.job->firstItem);
}

bool PrepareSegmentContext(SegmentEncoder& enc, SegmentEncodeContext* c, const ExportRun& run, int i,
                           const SegmentOutput& out) {
  const ExportInputs& in = *run.in;
  c->sound.rate = out.rate;
  c->sound.channels = out.channels;
  c->sound.bits = out.bits == 8 ? 8 : 16;
  c->videoOnly = !ExportHasSound(run);
  const bool ok = enc.InitSegmentContext(c, i);
  if (out.sizeOn && out.width > 0 && out.height > 0) {
    c->picture.outWidth = out.width;
    c->picture.outHeight = out.height;
  }
  if (out.rateOn && out.fps > 0) c->grid.fps = out.fps;
  c->sound.normalizeOn = out.normalize && !c->videoOnly;
  c->sound.autoLevelOn = out.autoLevel && !c->videoOnly;
  c->sound.autoLevelFactor = 1.0;
  c->sound.gain = run.job->segments[i].gain.load();
  SetupSpeedChange(c, in);
  c->threadShare =
      SegmentThreadShare(qx::ProcessorCount(), in.settings->config2.threadLimit.Get(), run.job->segmentCount);
  // The segment's frames on the range's one grid.
  c->grid.origin = FrameGridOrigin(c->span.start - run.job->segments[0].span.start, c->grid.speed, c->grid.fps);
  return ok;
}

bool WaitSegmentStart(ExportJob& job, int i) {
  while (!job.segments[i].startEvent.Wait(50)) {
    if (job.abort.load()) return false;
  }
  return job.abort.load() == 0;
}

void SegmentStartUp(ExportRun& run, int i, const std::string& caption, uint32_t colour, bool scan,
                    SegmentEncodeContext* c) {
  ExportJob& job = *run.job;
  const int n = job.segmentCount;
  if (i == 0) {
    int32_t peak = 0;
    if (scan) {
      // The scan is the job's first phase: the job is busy from here to its
      // end, and an abort given during the scan holds for the export.
      job.BeginJob(kScanCaption, kJobColourScan);
      job.JobProgress(0);
      peak = ScanLoudness(job, *run.in, job.segments[0].span.start, job.segments[n - 1].span.end);
      for (int s = 0; s < n; ++s) job.segments[s].gain = peak;
      if (!job.abort.load()) job.BeginPhase(caption, colour);
    } else {
      for (int s = 0; s < n; ++s) job.segments[s].gain = 0;
      job.BeginJob(caption, colour);
    }
    job.JobProgress(0);
    // The other segments go (and leave at once after an abort).
    for (int s = 0; s < n; ++s) job.segments[s].startEvent.Set();
  } else {
    WaitSegmentStart(job, i);
  }
  if (c) c->sound.gain = job.segments[i].gain.load();
}

void EndSegment(ExportRun& run, int i) {
  ExportJob& job = *run.job;
  if (job.segmentCount > 1) {
    FinishSegment(run, i);
    return;
  }
  job.segments[0].running = 0;
  if (run.writeFailed.load()) {
    qx::RemoveRegularFile(job.segments[0].path);
    job.ShowFailure(kWriteFailedText);
  } else if (!job.segments[0].sourceEnded.empty() && !job.abort.load())
    job.ShowFailure(SourceEndedMessage(job.segments[0].sourceEnded));
  job.EndJob();
}

bool StartJobThread(ExportJob& job, uint32_t (*proc)(void*), void* arg, qx::ThreadPriority priority) {
  auto run = std::make_shared<ExportRun>();
  run->job = &job;
  qx::MutexLock lock(RunsMutex());
  if (!run->threads[0].Start(proc, arg, priority)) return false;
  Runs().emplace_back(&job, run);
  return true;
}

void WaitExportThreads(ExportJob& job) {
  std::vector<std::shared_ptr<ExportRun>> mine;
  {
    qx::MutexLock lock(RunsMutex());
    auto& runs = Runs();
    for (auto it = runs.begin(); it != runs.end();) {
      if (it->first == &job) {
        mine.push_back(it->second);
        it = runs.erase(it);
      } else {
        ++it;
      }
    }
  }
  for (auto& run : mine) {
    for (auto& t : run->threads) {
      if (t.Started()) t.Wait(qx::kInfinite);
    }
  }
}

}  // namespace qx::cutter
