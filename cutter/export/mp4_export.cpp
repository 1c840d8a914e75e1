/*
 * Writes the marked range into one MP4 file on a single segment thread, so there is no join step.
 * The thread prepares the encoding context, opens the media sink, and lets the segment encoder
 * push pictures and sound into it through the writer adapter. Buffers are freed and the segment is
 * ended on every path, even when no sink was opened.
 */
#include "cutter/export/mp4_export.h"

#include "cutter/export/export_run.h"
#include "engine/media/io/media_sink.h"

namespace qx::cutter {

namespace {

uint32_t Mp4SegmentThread(void* arg) {
  std::unique_ptr<SegmentThreadParam> param(static_cast<SegmentThreadParam*>(arg));
  ExportRun& run = *param->run;
  ExportJob& job = *run.job;
  const CutterConfig2& cfg = run.in->settings->config2;
  const SegmentOutput out =
      MakeSegmentOutput(cfg.mp4AudioRate, cfg.mp4AudioChannels, 16, cfg.mp4SizeOn, cfg.mp4Width, cfg.mp4Height,
                        cfg.mp4RateOn, cfg.mp4FrameRate, cfg.mp4Normalize, cfg.mp4AutoLevel);
  SegmentEncoder enc(job, *run.in);
  SegmentEncodeContext c;
  const bool contextOk = PrepareSegmentContext(enc, &c, run, 0, out);
  SegmentStartUp(run, 0, kMp4JobCaption, kJobColourSingle, c.sound.normalizeOn, &c);

  std::unique_ptr<MediaSink> sink;
  {
    // The abort check and the creation of the sink happen under one lock, so a job already aborted
    // creates no output.
    qx::MutexLock lock(job.mutex);
    if (!job.abort.load() && contextOk) {
      MediaSinkParams p;
      p.kind = MediaSinkKind::kMp4;
      p.path = job.segments[0].path.c_str();
      p.width = c.picture.outWidth;
      p.height = c.picture.outHeight;
      p.fps = c.grid.fps;
      p.pictureFormat = FrameFormat::kRgb32BottomUp;
      p.mp4Quality = cfg.mp4Quality;
      p.profile = cfg.mp4Profile;
      p.hardware = cfg.mp4Hardware;
      // Without sound (a video-only job, or a range without any) the file
      // has no sound track at all.
      p.audioRate = c.videoOnly ? 0 : c.sound.rate;
      p.audioChannels = c.sound.channels;
      p.audioBits = 16;
      p.audioBitRate = cfg.mp4AudioBitRate;
      p.audioBlockBytes = c.sound.blockBytes;
      sink = MediaSink::Create(p);
      if (!sink) {
        job.abort = 1;
        job.ShowFailure(kCannotStartText);
      }
    }
  }
  if (sink) {
    Mp4SegmentWriter w(*sink);
    enc.RunItems(&c, 0, w);
    // Finished with what was written, after an abort too.
    if (!sink->Finish()) {
      // Marks a failed finish as a write error; the abort flag alone would not tell it from a
      // cancelled job.
      run.writeFailed = 1;
      job.abort = 1;
    }
  }
  enc.FreeSegmentContextBuffers(&c);
  EndSegment(run, 0);
  return 0;
}

}  // namespace

int StartMp4Export(ExportJob& job, std::shared_ptr<const ExportInputs> inputs, const std::string& path,
                   double startMark, double endMark) {
  // Read before the call because inputs is moved there, and the order in which arguments are
  // evaluated is not fixed.
  const int rate = inputs->settings->config2.mp4AudioRate;
  return StartSegmentThreads(job, std::move(inputs), path, 1, rate, Mp4SegmentThread, nullptr, startMark, endMark);
}

}  // namespace qx::cutter
