#include "cutter/export/wmv_export.h"

#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "cutter/export/export_run.h"
#include "engine/media/avout/wmv_writer.h"
#include "platform/text.h"
#include "platform/time.h"

namespace qx::cutter {

namespace {

struct WmvSegment {
  WmvSegment(ExportRun& r, int index)
      : run(r),
        job(*r.job),
        cfg(r.in->settings->config),
        i(index),
        sound(ExportHasSound(r)),
        format(ResolveWmaFormat(cfg)) {}
  ExportRun& run;
  ExportJob& job;
  const CutterConfig& cfg;
  int i;
  bool sound;
  WmaFormatInfo format;
  CWmvWriter writer;

  SegmentOutput Output() const {
    return MakeSegmentOutput(format.sampleRate, format.channels, format.bitsPerSample, cfg.wmvSizeOn, cfg.wmvWidth,
                             cfg.wmvHeight, cfg.wmvRateOn, cfg.wmvFrameRate, cfg.wmvNormalize, cfg.wmvAutoLevel);
  }

  // The writer's sound fields from the settings, or none.
  void FillRecord() {
    if (!sound) {
      writer.SetNoAudio();
      return;
    }
    writer.SetAudioFormat(format.sampleRate, format.channels, format.bitsPerSample, format.bitRate, cfg.wmvAudioVbr,
                          cfg.wmvAudioTwoPass, format.description, cfg.wmvAudioPeakOn, cfg.wmvAudioPeakBitRate,
                          cfg.wmvAudioBufferWindow);
  }

  // Opens the writer under the job mutex (stopping at once when aborted);
  // a failure aborts the job with the WMV message.
  bool Open(const SegmentEncodeContext& c, bool twoPass) {
    qx::MutexLock lock(job.mutex);
    if (job.abort.load()) return false;
    FillRecord();
    const int32_t peakRate = cfg.wmvPeakOn ? cfg.wmvPeakBitRate.Get() : 0;
    const int32_t peakWindow = cfg.wmvPeakOn ? cfg.wmvBufferWindow.Get() : 0;
    const char* path = job.segments[i].path.c_str();
    const int32_t opened =
        twoPass ? writer.OpenTwoPass(path, c.picture.outWidth, c.picture.outHeight, cfg.wmvMethod, cfg.wmvBitRate,
                                     cfg.wmvQuality, cfg.wmvKeyInterval, peakRate, peakWindow, cfg.wmvAdvanced,
                                     cfg.wmvMethod >= kWmvTwoPassCbr ? 1 : 0, sound && cfg.wmvAudioTwoPass ? 1 : 0,
                                     c.grid.fps)
                : writer.Open(c.grid.fps, path, c.picture.outWidth, c.picture.outHeight, cfg.wmvMethod, cfg.wmvBitRate,
                              cfg.wmvQuality, cfg.wmvKeyInterval, peakRate, peakWindow, cfg.wmvAdvanced);
    if (!opened) {
      job.abort = 1;
      job.ShowFailure(kWmvCannotStartText);
    }
    return opened != 0;
  }

  // One pass of the segment loop on a context of its own; false when the
  // segment cannot go on.
  bool RunPass(bool twoPass, bool open) {
    SegmentEncoder enc(job, *run.in);
    SegmentEncodeContext c;
    bool ok = PrepareSegmentContext(enc, &c, run, i, Output());
    if (!ok) {
      job.abort = 1;
    } else if (open) {
      ok = Open(c, twoPass);
    }
    if (ok && !job.abort.load()) {
      WmvSegmentWriter w(writer, c.picture.outWidth, c.picture.outHeight, twoPass, sound);
      ok = enc.RunItems(&c, i, w);
    }
    enc.FreeSegmentContextBuffers(&c);
    return ok && !job.abort.load();
  }

  // A normalising export with sound scans the range first.
  bool Normalizes() const { return sound && cfg.wmvNormalize; }

  void Fail() {
    run.writeFailed = 1;
    job.abort = 1;
  }
};

// Waits until every segment has ended its analysis pass; false on abort.
bool WaitAnalysis(ExportJob& job) {
  while (!job.analysisDone.load()) {
    if (job.abort.load()) return false;
    qx::SleepMs(100);
  }
  return job.abort.load() == 0;
}

uint32_t WmvSegmentThread(void* arg) {
  std::unique_ptr<SegmentThreadParam> param(static_cast<SegmentThreadParam*>(arg));
  ExportRun& run = *param->run;
  ExportJob& job = *run.job;
  const CutterConfig& cfg = run.in->settings->config;
  const int i = param->index;
  WmvSegment seg(run, i);
  const bool twoPass = WmvTwoPass(cfg, seg.sound);
  const std::string caption = FormatCaption(job, kWmvJobCaption, kWmvSplitCaption);
  if (!twoPass) {
    SegmentStartUp(run, i, caption, FormatColour(job), seg.Normalizes());
    seg.RunPass(false, true);
    // After an abort too: what was written is a valid, shorter file.
    if (!seg.writer.Close()) seg.Fail();
    EndSegment(run, i);
    return 0;
  }
  // The analysis pass of every segment, then the writing pass of every
  // segment; the job stays busy from one to the other.
  SegmentStartUp(run, i, kAnalysisCaption, kJobColourAnalysis, seg.Normalizes());
  bool ok = seg.RunPass(true, true);
  if (ok && !seg.writer.EndPass()) {
    seg.Fail();
    ok = false;
  }
  if (ok) {
    qx::MutexLock lock(job.mutex);
    if (--run.analysing == 0) {
      for (int s = 0; s < job.segmentCount; ++s) {
        job.segments[s].progress = 0;
        job.segments[s].startEvent.Reset();
      }
      job.analysisDone = 1;
    }
  }
  if (ok && WaitAnalysis(job)) {
    if (i == 0) {
      job.BeginPhase(caption, FormatColour(job));
      job.JobProgress(0);
      for (int s = 0; s < job.segmentCount; ++s) job.segments[s].startEvent.Set();
    }
    if (WaitSegmentStart(job, i)) {
      {
        qx::MutexLock lock(job.mutex);
        seg.writer.StartFinalPass();
      }
      seg.RunPass(true, false);
      if (!seg.writer.EndPass()) seg.Fail();
    }
  }
  seg.writer.Close();
  EndSegment(run, i);
  return 0;
}

bool JoinWmvParts(ExportRun& run, int count, const std::string* paths, const double* lengths, double total) {
  const ExportInputs& in = *run.in;
  return JoinWmvSegments(*run.job, count, paths, lengths, run.job->finalPath, in.tempFolder + "Work.wmv",
                         in.settings->config.wmvCompatibleCut, total);
}

}  // namespace

WmaFormatInfo ResolveWmaFormat(const CutterConfig& cfg) {
  WmaFormatInfo f{};
  const std::u16string description = Utf8ToUtf16(cfg.wmvAudioDescription);
  if (CWmvWriter::GetAudioFormatByDescription(cfg.wmvAudioVbr, cfg.wmvAudioTwoPass, description.c_str(), &f) >= 0 ||
      CWmvWriter::GetAudioCodecFormat(cfg.wmvAudioChannels, cfg.wmvAudioRate, cfg.wmvAudioBits, cfg.wmvAudioBitRate,
                                      &f) >= 0)
    return f;
  f = {};
  f.sampleRate = cfg.wmvAudioRate;
  f.channels = cfg.wmvAudioChannels;
  f.bitsPerSample = cfg.wmvAudioBits;
  f.bitRate = cfg.wmvAudioBitRate;
  const size_t n = std::min<size_t>(description.size(), 259);
  std::copy_n(description.begin(), n, f.description);
  return f;
}

bool WmvTwoPass(const CutterConfig& cfg, bool sound) {
  return cfg.wmvMethod >= kWmvTwoPassCbr || (sound && cfg.wmvAudioTwoPass != 0);
}

int StartWmvExport(ExportJob& job, std::shared_ptr<const ExportInputs> inputs, const std::string& path,
                   double startMark, double endMark) {
  const CutterSettings& s = *inputs->settings;
  const int n = SplitSegments(s.config2.wmvSplitOn, s.config2.wmvSplitCount);
  const int rate = ResolveWmaFormat(s.config).sampleRate;
  // Cleared for every job: a flag left from the last two-pass job would let
  // this one's writing pass start before its analysis has ended.
  job.analysisDone = 0;
  return StartSegmentThreads(job, std::move(inputs), path, n, rate, WmvSegmentThread, JoinWmvParts, startMark, endMark);
}

bool JoinWmvSegments(ExportJob& job, int count, const std::string* paths, const double*, const std::string& finalPath,
                     const std::string& workPath, int32_t compatibleCut, double total) {
  job.BeginPhase(kWmvJobCaption, kJobColourSingle);
  job.JobProgress(0);
  CWmvWriter w;
  bool ok = count > 0;
  for (int s = 0; s < count && ok; ++s) {
    const int32_t opened = s == 0
                               ? w.OpenCopy(0, -1, paths[0].c_str(), finalPath.c_str(), workPath.c_str(), compatibleCut)
                               : w.OpenSourceRange(-1, -1, paths[s].c_str());
    if (!opened) {
      ok = false;
      break;
    }
    // A later part begins with its first picture, one frame after the last
    // one copied; its sound's priming is left out so the seam adds no time.
    for (;;) {
      if (job.abort.load()) {
        ok = false;
        break;
      }
      job.JobProgress(total > 0 ? static_cast<int>(w.secondsWritten * 100 / total) : 100);
      if (!w.CopyNextSample()) break;
    }
    if (w.copyFailed) ok = false;
    // Copied: the part goes at once (its reader keeps what it has open).
    ::unlink(paths[s].c_str());
  }
  const bool closed = w.Close() != 0;
  job.JobProgress(100);
  return ok && closed;
}

}  // namespace qx::cutter
