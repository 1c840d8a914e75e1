/*
 * Runs an AVI export with one thread per segment. StartAviExport hands AviSegmentThread and
 * JoinAviParts to StartSegmentThreads; each thread then sets up its own encoder, starts in step
 * with the other segments, feeds its items through an AviSegmentWriter and finishes its file. The
 * threads share the run and its job: the abort flag stops them, and the last split segment to end
 * has the parts joined.
 */
#include "cutter/export/avi_export.h"

#include <algorithm>
#include <cstring>

#include "cutter/export/export_run.h"
#include "cutter/export/qxv_export.h"
#include "engine/media/avout/avi_encoder.h"
#include "engine/queue/grabbed_frame.h"

namespace qx::cutter {

namespace {

qx::Mutex& HookMutex() {
  static qx::Mutex m;
  return m;
}
std::function<void(const CQue&)>& FeedHook() {
  static std::function<void(const CQue&)> hook;
  return hook;
}

uint32_t AviSegmentThread(void* arg) {
  std::unique_ptr<SegmentThreadParam> param(static_cast<SegmentThreadParam*>(arg));
  ExportRun& run = *param->run;
  ExportJob& job = *run.job;
  const CutterSettings& settings = *run.in->settings;
  const CutterConfig& cfg = settings.config;
  const int i = param->index;

  // The compressors first: the sound they take (16-bit PCM at the rate and
  // channels of the format found for the settings) shapes the context.
  qx::Event taken(qx::kAutoReset);  // declared first: it goes after the encoder's threads
  auto avi = std::make_unique<CAviEncoder>();
  avi->frameQueue.WatchTakes(&taken);
  {
    qx::MutexLock lock(HookMutex());
    // Copied under the lock, so a later change of the hook does not reach this encoder.
    avi->beforeFrame = FeedHook();
  }
  avi->SetEncoders(cfg.aviVideoCompressor.c_str(), settings.codecState.data(),
                   static_cast<int32_t>(settings.codecState.size()), cfg.aviQuality, cfg.aviKeyInterval,
                   cfg.aviAudioCompressor.c_str(), cfg.aviAudioRate, cfg.aviAudioChannels, cfg.aviAudioBits,
                   cfg.aviAudioBytesPerSecond);
  const AviMediaType* sound = avi->chosenAudioFormat;
  const SegmentOutput out = MakeSegmentOutput(
      sound ? static_cast<int32_t>(sound->samplesPerSec) : 44100, sound ? sound->channels : 2, 16, cfg.aviSizeOn,
      cfg.aviWidth, cfg.aviHeight, cfg.aviRateOn, cfg.aviFrameRate, cfg.aviNormalize, cfg.aviAutoLevel);
  SegmentEncoder enc(job, *run.in);
  SegmentEncodeContext c;
  const bool contextOk = PrepareSegmentContext(enc, &c, run, i, out);
  // Segment 0 begins the job here and then releases the others, which wait inside this call.
  // BeginJob clears the abort flag, so that flag is tested only afterwards.
  SegmentStartUp(run, i, FormatCaption(job, kAviJobCaption, kAviSplitCaption), FormatColour(job), c.sound.normalizeOn,
                 &c);

  const bool withSound = !c.videoOnly;
  bool opened = false;
  {
    // Holding the job mutex makes the segments open their encoders one at a time: a failure sets
    // abort before the next segment looks, so the message is shown once.
    qx::MutexLock lock(job.mutex);
    if (!job.abort.load() && contextOk) {
      opened = avi->StartEncoding(job.segments[i].path.c_str(), c.picture.outWidth, c.picture.outHeight,
                                  withSound ? 1 : 0, c.grid.fps) == 1;
      if (!opened) {
        job.abort = 1;
        job.ShowFailure(kAviCannotStartText);
      }
    }
  }
  if (opened) {
    {
      AviSegmentWriter w(*avi, taken, job, c.picture.outWidth, c.picture.outHeight, withSound);
      enc.RunItems(&c, i, w);
    }
    // The encoder takes what is queued and finishes the file; its word
    // decides whether the file is whole (after an abort too).
    if (avi->StopEncoding() != 1) {
      // EndSegment reads this flag to delete the output and report the failed write.
      run.writeFailed = 1;
      job.abort = 1;
    }
  }
  enc.FreeSegmentContextBuffers(&c);
  // The encoder goes before EndSegment, which may join the part files and unlink them.
  avi.reset();
  EndSegment(run, i);
  return 0;
}

// Called by the last split segment to end, with the job mutex held; the lengths of the single
// parts are not needed, only their total.
bool JoinAviParts(ExportRun& run, int count, const std::string* paths, const double*, double total) {
  return JoinMovieSegments(*run.job, count, paths, run.job->finalPath, false, total);
}

}  // namespace

void SetAviFeedHookForTests(std::function<void(const CQue& queue)> hook) {
  qx::MutexLock lock(HookMutex());
  FeedHook() = std::move(hook);
}

int StartAviExport(ExportJob& job, std::shared_ptr<const ExportInputs> inputs, const std::string& path,
                   double startMark, double endMark) {
  const CutterSettings& s = *inputs->settings;
  const int n = SplitSegments(s.config2.aviSplitOn, s.config2.aviSplitCount);
  return StartSegmentThreads(job, std::move(inputs), path, n, s.config.aviAudioRate, AviSegmentThread, JoinAviParts,
                             startMark, endMark);
}

}  // namespace qx::cutter
