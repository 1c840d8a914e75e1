#include "cutter/export/qxv_export.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "engine/media/audio/wave.h"
#include "engine/media/qxv/movie_file.h"
#include "engine/media/qxv/movie_index.h"
#include "engine/media/qxv/riff_chunk.h"
#include "platform/byte_order.h"
#include "platform/thread.h"

namespace qx::cutter {

namespace {

// What the segment threads of one export share; each thread holds it.
struct ExportRun {
  ExportJob* job = nullptr;
  std::shared_ptr<const ExportInputs> in;
  qx::Thread threads[kMaxExportSegments];
  std::atomic<int32_t> writeFailed{0};
};

struct SegmentThreadParam {
  int index = 0;
  std::shared_ptr<ExportRun> run;
};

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

// The QXV writer calls of the segment loop: a key frame every K frames
// counted from the last key frame the engine wrote; repeats are empty delta
// chunks written in frame order after the frames already handed over.
class QxvSegmentWriter : public SegmentWriter {
 public:
  QxvSegmentWriter(CMovieFile& m, int keyInterval, bool audio, bool adpcm)
      : m_(m), k_(std::max(1, keyInterval)), audio_(audio), adpcm_(adpcm) {}
  bool WholeBlocksOnly() const override { return adpcm_; }
  bool WriteFrame(const void* picture) override {
    const bool key = counter_ % k_ == 0;
    const int32_t wroteKey = m_.WriteVideoFrame(picture, key ? 1 : 0);
    if (!key && wroteKey) counter_ = 0;
    ++counter_;
    return m_.GetWriteError() == kMovieWriteOk;
  }
  bool WriteRepeat() override {
    m_.WriteVideoFrame(nullptr, 0);
    return m_.GetWriteError() == kMovieWriteOk;
  }
  bool WriteAudio(const void* pcm, int32_t bytes) override {
    if (!audio_) return true;
    return m_.WriteAudio(pcm, bytes) != 0;
  }

 private:
  CMovieFile& m_;
  int k_;
  bool audio_;
  bool adpcm_;
  int64_t counter_ = 0;
};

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
  if (!job.abort.load() && !run.writeFailed.load()) {
    std::string paths[kMaxExportSegments];
    double total = 0;
    for (int i = 0; i < count; ++i) {
      paths[i] = job.segments[i].path;
      total += job.segments[i].span.end - job.segments[i].span.start;
    }
    if (!JoinMovieSegments(job, count, paths, job.finalPath, true, total) && !job.abort.load()) run.writeFailed = 1;
  }
  RemoveSegmentFiles(job);
  if (run.writeFailed.load())
    job.ShowFailure(kWriteFailedText);
  else if (!job.abort.load() && !job.segments[count - 1].sourceEnded.empty())
    job.ShowFailure(SourceEndedMessage(job.segments[count - 1].sourceEnded));
  job.EndJob();
}

uint32_t QxvSegmentThread(void* arg) {
  std::unique_ptr<SegmentThreadParam> param(static_cast<SegmentThreadParam*>(arg));
  ExportRun& run = *param->run;
  ExportJob& job = *run.job;
  const ExportInputs& in = *run.in;
  const CutterConfig& cfg = in.settings->config;
  const int i = param->index;
  const int n = job.segmentCount;

  SegmentEncoder enc(job, in);
  SegmentEncodeContext c;
  c.rate = cfg.qxvAudioRate;
  c.channels = cfg.qxvAudioChannels;
  c.bits = cfg.qxvAudioBits == 8 ? 8 : 16;
  c.videoOnly = job.videoOnly.load() != 0;
  const bool contextOk = enc.InitSegmentContext(&c, i);
  if (cfg.qxvSizeOn && cfg.qxvWidth > 0 && cfg.qxvHeight > 0) {
    c.outWidth = cfg.qxvWidth;
    c.outHeight = cfg.qxvHeight;
  }
  if (cfg.qxvRateOn && cfg.qxvFrameRate > 0) c.fps = cfg.qxvFrameRate;
  enc.UseYuvInput(&c, cfg.qxvCodec);  // after the output size is known
  if (in.speedOn) {
    c.speed = std::clamp(in.speed, 0.1, 100.0);
    if (in.pitchOn && c.speed != 1.0)
      c.pitch = c.wave->CreatePitchShifter(c.channels, c.rate, c.bits, 1.0 / c.speed, c.speed);
  }

  // Start-up: the first segment begins the job and lets the others go.
  if (i == 0) {
    for (int s = 0; s < n; ++s) job.segments[s].gain = 0;
    job.BeginJob(n == 1 ? kQxvJobCaption : kQxvSplitCaption, n == 1 ? kJobColourSingle : kJobColourSplit);
    job.JobProgress(0);
    for (int s = 0; s < n; ++s) job.segments[s].startEvent.Set();
  } else {
    while (!job.segments[i].startEvent.Wait(50)) {
      if (job.abort.load()) break;
    }
  }

  bool opened = false;
  std::unique_ptr<CMovieFile> movie = std::make_unique<CMovieFile>();
  // Sound unless the job is video-only, or neither the range's first item
  // nor the audio tracks have any.
  const bool audio = !c.videoOnly && RangeHasSound(in, job.firstItem);
  if (!audio) c.videoOnly = true;
  {
    qx::MutexLock lock(job.mutex);
    if (!job.abort.load() && contextOk) {
      opened = movie->CreateQxv(job.segments[i].path.c_str(), c.outWidth, c.outHeight, cfg.qxvCodec, cfg.qxvQuality,
                                audio ? c.rate : 0, c.channels, c.bits, audio ? cfg.qxvAdpcm.Get() : 0, c.pixelFormat,
                                in.settings->config2.parallelOff, c.fps) == 1;
      if (!opened) {
        job.abort = 1;
        job.ShowFailure(kCannotStartText);
      }
    }
  }
  if (opened) {
    QxvSegmentWriter writer(*movie, cfg.qxvKeyInterval, audio, cfg.qxvAdpcm != 0);
    enc.RunItems(&c, i, writer);
    const bool closed = movie->Close() == 1 && movie->GetWriteError() == kMovieWriteOk;
    movie->FreeEncoder(in.settings->config2.parallelOff);
    if (!closed) {
      run.writeFailed = 1;
      job.abort = 1;
    }
  }
  enc.FreeSegmentContextBuffers(&c);
  if (n == 1) {
    job.segments[0].running = 0;
    if (run.writeFailed.load())
      job.ShowFailure(kWriteFailedText);
    else if (!job.segments[0].sourceEnded.empty() && !job.abort.load())
      job.ShowFailure(SourceEndedMessage(job.segments[0].sourceEnded));
    job.EndJob();
  } else {
    FinishSegment(run, i);
  }
  return 0;
}

}  // namespace

void ExportJob::ShowFailure(const std::string& text) {
  if (host_) host_->ShowJobMessage(text);
}

int StartEncodeCut(ExportJob& job, std::shared_ptr<const ExportInputs> inputs, const std::string& path, int type,
                   double startMark, double endMark) {
  if (type != kExportQxv) return 0;
  if (!inputs || !inputs->settings || inputs->list.Empty()) return -1;
  WaitExportThreads(job);
  const CutterSettings& s = *inputs->settings;
  const int n = s.config2.qxvSplitOn ? std::clamp<int>(s.config2.qxvSplitCount, 2, kMaxSplitCount) : 1;
  const double unit = AudioBlockSeconds(s.config.qxvAudioRate);
  const std::vector<SegmentSpan> spans = SplitRange(inputs->list, startMark, endMark, n, unit);
  job.segmentCount = n;
  job.finalPath = path;
  job.abort = 0;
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
  {
    qx::MutexLock lock(RunsMutex());
    Runs().emplace_back(&job, run);
  }
  for (int i = 0; i < n; ++i) {
    auto* param = new SegmentThreadParam{i, run};
    if (!run->threads[i].Start(QxvSegmentThread, param, qx::ThreadPriority::BelowNormal)) {
      delete param;
      // A thread that never ran counts as ended and aborts the others.
      job.abort = 1;
      if (i == 0) {
        for (int s = 0; s < n; ++s) job.segments[s].running = 0;
        return -1;
      }
      FinishSegment(*run, i);
    }
  }
  return 1;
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

bool JoinMovieSegments(ExportJob& job, int count, const std::string* paths, const std::string& finalPath, bool qxv,
                       double total) {
  job.BeginJob(qxv ? kQxvJobCaption : "AVIファイル出力中", kJobColourSingle);
  job.JobProgress(0);
  CMovieFile first;
  if (first.OpenRead(paths[0].c_str(), 0) != kMovieOpenOk) return false;
  CMovieFile out;
  MovieWriteParams wp;
  wp.fileName = finalPath.c_str();
  wp.templateTree = first.GetTree();
  wp.streamCount = first.StreamCount() >= 2 && first.FindAudioStream() >= 0 ? 2 : 1;
  wp.audioFirst = first.FindAudioStream() == 0 ? 1 : 0;
  if (out.OpenWrite(wp) != 0) return false;
  const double fps = first.MicroSecPerFrame() > 0 ? 1e6 / first.MicroSecPerFrame() : 30.0;
  double audioRate = 0;
  uint32_t sampleSize = 0;
  if (wp.streamCount == 2) {
    if (const RiffChunk* strh = StreamHeaderChunk(first.GetTree(), first.FindAudioStream(), kFccStrh);
        strh && strh->data && strh->size >= 48) {
      const uint32_t scale = Le32(strh->data + 20), rate = Le32(strh->data + 24);
      sampleSize = Le32(strh->data + 44);
      audioRate = scale ? static_cast<double>(rate) / scale : 0;
    }
  }
  first.Close();
  const int outVideo = out.VideoStream(), outAudio = out.AudioStream();
  std::vector<uint8_t> buffer(8u << 20);
  double elapsed = 0;
  bool ok = true;
  auto progress = [&] {
    job.JobProgress(total > 0 ? static_cast<int>(elapsed * 100 / total) : 100);
    return job.abort.load() == 0;
  };
  // Copies chunk n of a stream; false when it cannot be read.
  auto copy = [&](CMovieFile& in, int stream, int n, int outStream, bool video) {
    int64_t offset = 0;
    uint32_t size = 0;
    if (!in.GetChunkLocation(stream, n, &offset, &size)) return -1L;
    const uint32_t bytes = size & 0x7FFFFFFFu;
    if (bytes > buffer.size()) buffer.resize(bytes);
    if (bytes && !in.ReadAt(offset, static_cast<int32_t>(bytes), buffer.data())) return -1L;
    const int key = (size & 0x80000000u) ? 0 : 1;
    (void)video;
    if (!out.WriteChunk(outStream, key, static_cast<int32_t>(bytes), buffer.data())) return -2L;
    return static_cast<long>(bytes);
  };
  for (int s = 0; s < count && ok; ++s) {
    CMovieFile in;
    if (in.OpenRead(paths[s].c_str(), 0) != kMovieOpenOk) {
      ok = false;
      break;
    }
    const int v = in.FindVideoStream(), a = wp.streamCount == 2 ? in.FindAudioStream() : -1;
    const int vn = v >= 0 ? in.GetPlayableCount(v) : 0;
    const int an = a >= 0 ? in.GetChunkCount(a) : 0;
    int vi = 0, ai = 0;
    double vt = 0, at = 0;
    bool vDone = vn == 0, aDone = an == 0;
    while (!vDone || !aDone) {
      if (!progress()) {
        ok = false;
        break;
      }
      const bool takeAudio = !aDone && (vt >= at || vi >= vn - 1 || vDone);
      if (takeAudio) {
        const long b = copy(in, a, ai++, outAudio, false);
        if (b == -2) {
          ok = false;
          break;
        }
        if (b < 0 || ai >= an) aDone = true;
        if (b > 0 && sampleSize > 0 && audioRate > 0) at += (static_cast<double>(b) / sampleSize) / audioRate;
      } else {
        const long b = copy(in, v, vi++, outVideo, true);
        if (b == -2) {
          ok = false;
          break;
        }
        if (b < 0 || vi >= vn) vDone = true;
        if (b >= 0) {
          vt += 1.0 / fps;
          elapsed += 1.0 / fps;
        }
      }
    }
    in.Close();
  }
  // The output starts with its first frame.
  if (RiffChunk* tree = out.GetTree()) {
    if (RiffChunk* avih = tree->Find(kFccAvih); avih && avih->data && avih->size >= 24) StoreLe32(avih->data + 20, 0);
    if (RiffChunk* strh = StreamHeaderChunk(tree, outVideo, kFccStrh); strh && strh->data && strh->size >= 20)
      StoreLe32(strh->data + 16, 0);
  }
  const bool closed = out.Close() == 1;
  job.JobProgress(100);
  return ok && closed;
}

}  // namespace qx::cutter
