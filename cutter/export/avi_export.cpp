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

// The AVI writer calls of the segment loop: each picture copied into a frame
// record of its own and queued while fewer than kAviQueuedFrames wait (the
// compressor may be slower than the decoding), repeats as the repeat marker,
// the sound into the encoder's ring however long the compressor takes.
class AviSegmentWriter : public SegmentWriter {
 public:
  // taken: set by the encoder's queue at every picture it takes (watched
  // before the encoding starts; it outlives the encoder's threads).
  AviSegmentWriter(CAviEncoder& e, qx::Event& taken, ExportJob& job, int width, int height, bool sound)
      : e_(e), taken_(taken), job_(job), width_(width), height_(height), sound_(sound) {}

  bool WriteFrame(const void* picture) override {
    if (!WaitForRoom()) return false;
    const size_t bytes = static_cast<size_t>(width_) * height_ * 4;
    GrabbedFrame* f = AllocGrabbedFrame(width_, height_, bytes);
    if (!f) return false;
    f->size = static_cast<int32_t>(bytes);
    f->time = static_cast<double>(frames_++) / std::max(e_.framesPerSecond, 1.0);
    f->SetFormat(FrameFormat::kRgb32BottomUp);
    std::memcpy(f->Pixels(), picture, bytes);
    e_.frameQueue.Push(f);
    return true;
  }
  bool WriteRepeat() override {
    if (!WaitForRoom()) return false;
    // Push waits for room outside the queue's lock.
    e_.frameQueue.Push(kRepeatFrameMarker);
    ++frames_;
    return true;
  }
  bool WriteAudio(const void* pcm, int32_t bytes) override {
    if (!sound_) return true;
    const auto* p = static_cast<const uint8_t*>(pcm);
    const int32_t most = std::max<int32_t>(e_.audioRing.LargestWrite(), CRingBuffer::kGrainBytes);
    while (bytes > 0) {
      const int32_t n = std::min(bytes, most);
      // A full ring waits for the compressor, never drops the block.
      while (!e_.audioRing.Write(p, n, 1000)) {
        if (job_.abort.load() || e_.graphWriter.WriteFailed()) return false;
      }
      p += n;
      bytes -= n;
    }
    return !e_.graphWriter.WriteFailed();
  }

 private:
  bool WaitForRoom() {
    while (e_.frameQueue.GetCount() >= kAviQueuedFrames) {
      if (job_.abort.load() || e_.graphWriter.WriteFailed()) return false;
      taken_.Wait(10);
    }
    return !e_.graphWriter.WriteFailed();
  }

  CAviEncoder& e_;
  qx::Event& taken_;
  ExportJob& job_;
  int32_t width_, height_;
  bool sound_;
  int64_t frames_ = 0;
};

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
  SegmentStartUp(run, i, FormatCaption(job, kAviJobCaption, kAviSplitCaption), FormatColour(job), c.normalizeOn, &c);

  const bool withSound = !c.videoOnly;
  bool opened = false;
  {
    qx::MutexLock lock(job.mutex);
    if (!job.abort.load() && contextOk) {
      opened = avi->StartEncoding(job.segments[i].path.c_str(), c.outWidth, c.outHeight, withSound ? 1 : 0, c.fps) == 1;
      if (!opened) {
        job.abort = 1;
        job.ShowFailure(kAviCannotStartText);
      }
    }
  }
  if (opened) {
    {
      AviSegmentWriter w(*avi, taken, job, c.outWidth, c.outHeight, withSound);
      enc.RunItems(&c, i, w);
    }
    // The encoder takes what is queued and finishes the file; its word
    // decides whether the file is whole (after an abort too).
    if (avi->StopEncoding() != 1) {
      run.writeFailed = 1;
      job.abort = 1;
    }
  }
  enc.FreeSegmentContextBuffers(&c);
  avi.reset();
  EndSegment(run, i);
  return 0;
}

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
