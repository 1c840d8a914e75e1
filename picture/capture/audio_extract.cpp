#include "picture/capture/audio_extract.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <vector>

#include "engine/media/audio/wave.h"
#include "engine/media/audio/wave_effects.h"
#include "engine/media/av/dshow_reader.h"
#include "engine/media/av/mf_reader.h"
#include "engine/media/avout/mf_writer.h"
#include "engine/media/avout/wmv_writer.h"
#include "engine/media/qxv/movie_file.h"
#include "engine/queue/que.h"
#include "picture/capture/movie_reader.h"
#include "platform/sync.h"
#include "platform/text.h"

namespace qx::picture {

namespace {

constexpr int32_t kBufferBytes = 1048576;  // the ring, the read buffer and the work buffer
constexpr int32_t kProgressRange = 65536;
constexpr int32_t kFilterHalfTaps = 20;
// The engine says nothing when its sound ends: how often the worker looks
// again when the ring is empty. The other readers wake it.
constexpr uint32_t kEngineLookMs = 5;
constexpr uint32_t kWakeFallbackMs = 200;

constexpr const char* kTitleWav = "音声の切り出し中 (WAV)";
constexpr const char* kTitleWma = "音声の切り出し中 (WMA)";
constexpr const char* kTitleWmaPass1 = "音声の切り出し中 (WMA PASS 1/2)";
constexpr const char* kTitleWmaPass2 = "音声の切り出し中 (WMA PASS 2/2)";
constexpr const char* kTitleM4a = "音声の切り出し中 (M4A)";

// A new reader of the tool's kind, delivering the movie's sound from a start
// into a ring as fast as the ring is emptied. The wake event is set when
// bytes come in and (media and graph readers) when the file's end is reached.
class SoundSource {
 public:
  SoundSource() = default;
  ~SoundSource() { Stop(); }
  SoundSource(const SoundSource&) = delete;
  SoundSource& operator=(const SoundSource&) = delete;

  bool Open(int32_t kind, const std::string& path, double start, CRingBuffer* ring, qx::Event* wake) {
    kind_ = kind;
    ring_ = ring;
    wake_ = wake;
    const char* p = path.c_str();
    switch (kind) {
      case kMovieKindEngine: {
        engine_ = std::make_unique<CMovieFile>();
        if (engine_->OpenRead(0, -1, p, 0, 0) != kMovieOpenOk || !engine_->AudioFormat()) return Fail();
        format_ = *engine_->AudioFormat();
        engine_->Seek(start);
        audioChunks_ = engine_->GetChunkCount(engine_->AudioStream());
        break;
      }
      case kMovieKindMedia: {
        media_ = std::make_unique<CMfReader>();
        // No frame queue, no clock: the sound alone, as fast as it is taken.
        if ((media_->Open(0, -1, p, nullptr, ring, 0, 0, 0) & 2) == 0) return Fail();
        format_ = media_->outputAudioFormat;
        media_->Playback().SetEndEvent(wake);
        // The decoder sleeps while the ring is full until the worker takes from it.
        ring->Watch(wake, media_->Playback().ConsumerEvent());
        media_->Playback().SetConsumerWakes(true);
        media_->Seek(start);
        break;
      }
      default: {
        graph_ = std::make_unique<CDShowReader>();
        // The sound starts on the start's own sample.
        graph_->SetExactStart(true);
        if ((graph_->OpenAudio(0, -1, p, ring, 1) & 2) == 0) return Fail();
        format_ = graph_->audioFormat;
        graph_->SetEndEvent(wake);
        graph_->Seek(start);
        graph_->ClearSyncSource();
        break;
      }
    }
    if (format_.nChannels == 0 || format_.nSamplesPerSec == 0 || format_.nBlockAlign == 0) return Fail();
    return true;
  }

  const WaveFormatEx& Format() const { return format_; }
  uint32_t LookMs() const { return kind_ == kMovieKindEngine ? kEngineLookMs : kWakeFallbackMs; }

  void Start() {
    switch (kind_) {
      case kMovieKindEngine: engine_->Playback().StartPlayback(nullptr, ring_, 0, 0, -1, -1, -1, 0, 0); break;
      case kMovieKindMedia: media_->Playback().StartPlayback(nullptr, ring_, -1, -1, -1, 0); break;
      default: graph_->Start(nullptr, ring_, -1, -1, -1, 1); break;
    }
    started_ = true;
  }

  // Every sample the reader will deliver is in the ring (or was taken).
  bool Ended() {
    switch (kind_) {
      case kMovieKindEngine: return engine_->Playback().AudioEnded() || engine_->AudioIndex() >= audioChunks_;
      case kMovieKindMedia: return media_->Playback().IsPlaybackDone() != 0;
      default: return graph_->StreamEnded();
    }
  }

  void Stop() {
    if (engine_) {
      if (started_) engine_->Playback().StopPlayback();
      engine_->Close();
      engine_.reset();
    }
    if (media_) {
      if (started_) media_->Playback().StopPlayback();
      ring_->Watch(wake_, nullptr);
      media_->Playback().SetEndEvent(nullptr);
      media_->Close();
      media_.reset();
    }
    if (graph_) {
      if (started_) graph_->Stop();
      graph_->SetEndEvent(nullptr);
      graph_->ReleaseGraph();
      graph_.reset();
    }
    started_ = false;
  }

 private:
  bool Fail() {
    Stop();
    return false;
  }

  int32_t kind_ = kMovieKindGraph;
  CRingBuffer* ring_ = nullptr;
  qx::Event* wake_ = nullptr;
  WaveFormatEx format_{};
  int32_t audioChunks_ = 0;
  bool started_ = false;
  std::unique_ptr<CMovieFile> engine_;
  std::unique_ptr<CMfReader> media_;
  std::unique_ptr<CDShowReader> graph_;
};

// One worker's writer: opened before the sound flows, handed each converted
// block, finished at the end; Abandon releases it after a failure.
class SoundWriter {
 public:
  virtual ~SoundWriter() = default;
  virtual bool Open(const std::string& path) = 0;
  virtual bool Write(const uint8_t* data, int32_t bytes) = 0;
  virtual bool Finish(bool stopped) = 0;
  virtual void Abandon() = 0;
};

class WavWriter : public SoundWriter {
 public:
  explicit WavWriter(const AudioTarget& t) { wave_.SetFormat(t.channels, t.rate, t.bits); }
  bool Open(const std::string& path) override {
    const int r = wave_.OpenWrite(path.c_str());
    if (r == 1) wave_.Close();
    return r == 0;
  }
  bool Write(const uint8_t* data, int32_t bytes) override { return wave_.WriteData(data, bytes) == bytes; }
  bool Finish(bool) override { return wave_.Close() == 0; }
  void Abandon() override { wave_.Close(); }

 private:
  CWave wave_;
};

void SetWmaFormat(CWmvWriter& w, const AudioExtractJob& job) {
  std::u16string description = qx::Utf8ToUtf16(job.wmaDescription);
  description.resize(std::min<size_t>(description.size(), 259));
  w.SetAudioFormat(job.wma.rate, job.wma.channels, job.wma.bits, job.wmaBitRate, job.wmaVbr, job.wmaTwoPass,
                   description.c_str(), job.wmaPeakOn, job.wmaPeakBitRate, job.wmaPeakWindowMs);
}

// pass 0: one pass; 1: the analysis pass; 2: the writing pass (the writer
// opened by pass 1).
class WmaWriter : public SoundWriter {
 public:
  WmaWriter(CWmvWriter& w, const AudioExtractJob& job, int32_t pass) : w_(w), pass_(pass) { SetWmaFormat(w_, job); }
  bool Open(const std::string& path) override {
    if (pass_ == 2) {
      w_.StartFinalPass();
      return true;
    }
    return (pass_ == 0 ? w_.OpenAudio(path.c_str()) : w_.OpenAudioTwoPass(path.c_str())) == 1;
  }
  bool Write(const uint8_t* data, int32_t bytes) override {
    return (pass_ == 0 ? w_.WriteAudioSample(data, bytes) : w_.WriteAudio(data, bytes)) == 1;
  }
  bool Finish(bool stopped) override {
    if (pass_ == 0) return w_.Close() == 1;
    const bool ok = w_.EndPass() == 1;
    // A stopped analysis pass has no writing pass to close the file.
    if (pass_ == 1 && stopped) return w_.Close() == 1 && ok;
    return ok;
  }
  void Abandon() override { w_.Close(); }

 private:
  CWmvWriter& w_;
  int32_t pass_;
};

class M4aWriter : public SoundWriter {
 public:
  M4aWriter(const AudioTarget& t, int32_t bitRate) : target_(t), bitRate_(bitRate) {}
  bool Open(const std::string& path) override {
    writer_ = std::make_unique<CMfWriter>();
    return writer_->OpenAudio(path.c_str(), target_.rate, target_.channels, bitRate_) == 1;
  }
  bool Write(const uint8_t* data, int32_t bytes) override { return writer_->WriteAudio(data, bytes) != 0; }
  bool Finish(bool) override {
    const bool ok = writer_->Finish() == 1;
    writer_.reset();
    return ok;
  }
  void Abandon() override {
    if (writer_) writer_->Finish();
    writer_.reset();
  }

 private:
  AudioTarget target_;
  int32_t bitRate_;
  std::unique_ptr<CMfWriter> writer_;
};

bool IsRegularFile(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// The output after a failure: a file this run made or overwrote goes; a
// file that was there and could not be opened stays as it was, and nothing
// but a regular file is ever removed.
void RemoveOutput(const std::string& path, bool existedBefore, bool opened) {
  if (existedBefore && !opened) return;
  if (IsRegularFile(path)) ::unlink(path.c_str());
}

struct WorkerSpec {
  const char* title;
  AudioTarget target;
  int32_t pass;  // 0 one pass, 1 WMA analysis, 2 WMA writing
};

// The common worker steps. Returns true when the worker ended by the stop
// flag (the file finished with what it got).
bool RunWorker(AudioExtractJob* job, AudioExtractProgress* progress, const WorkerSpec& spec, SoundWriter& writer) {
  if (spec.pass != 2) progress->WaitReady();
  progress->SetRange(0, kProgressRange);
  if (spec.pass != 0) progress->SetPos(0);
  progress->ShowText(spec.title);

  double start = 0, length = 0;
  AudioSpan(*job, &start, &length);

  std::vector<uint8_t> readBuffer(kBufferBytes), workBuffer(kBufferBytes);
  CRingBuffer ring;
  ring.Allocate(kBufferBytes);
  ring.Reset();
  qx::Event wake(qx::kAutoReset);
  ring.Watch(&wake, nullptr);

  const std::string& path = job->outputPath;
  const bool existedBefore = ::access(path.c_str(), F_OK) == 0;
  bool opened = spec.pass == 2;  // the writing pass continues pass 1's file
  auto fail = [&](AudioExtractResult result) {
    writer.Abandon();
    RemoveOutput(path, existedBefore && spec.pass != 2, opened);
    ring.Watch(nullptr, nullptr);
    job->result = result;
    return false;
  };

  SoundSource source;
  if (!source.Open(job->readerKind, job->moviePath, start, &ring, &wake))
    return fail(AudioExtractResult::kReaderFailed);
  const WaveFormatEx src = source.Format();
  const int32_t align = src.nBlockAlign;
  const int32_t srcRate = static_cast<int32_t>(src.nSamplesPerSec);

  if (!writer.Open(path)) {
    source.Stop();
    return fail(AudioExtractResult::kWriteFailed);
  }
  opened = true;

  const SoundConversionPlan plan = PlanSoundConversion(src, spec.target);
  CWave dsp;
  FirFilter* filter = nullptr;
  WaveConvertInfo* convert = nullptr;
  if (!plan.unchanged) {
    if (plan.lowPass)
      filter = dsp.CreateFirFilter(src.nChannels, srcRate, src.wBitsPerSample, plan.cutoffHz, 0, kFilterHalfTaps);
    convert = CreateWaveConvertInfo(src.nChannels, srcRate, src.wBitsPerSample, spec.target.channels, spec.target.rate,
                                    spec.target.bits);
    if (!convert) {
      FreeFirFilter(filter);
      source.Stop();
      return fail(AudioExtractResult::kReaderFailed);
    }
  }

  // At most 0.2 s of 16-bit stereo a read, in whole frames, and never more
  // than the converted block can hold in the work buffer.
  int64_t chunk = static_cast<int64_t>(srcRate * 4 * 0.2);
  const int32_t outAlign = spec.target.channels * spec.target.bits / 8;
  const double grow = plan.unchanged ? 1.0 : static_cast<double>(spec.target.rate) / srcRate * outAlign / align;
  chunk = std::min<int64_t>(chunk, static_cast<int64_t>((kBufferBytes - 4 * outAlign) / std::max(1.0, grow)));
  chunk -= chunk % align;
  if (chunk < align) chunk = align;
  // The capture span ends on its last frame; the whole sound goes to the
  // reader's end (or the movie's length).
  const int64_t spanFrames = job->span == kAudioSpanWhole ? std::numeric_limits<int64_t>::max()
                                                          : static_cast<int64_t>(std::llround(length * srcRate));

  ring.Reset();
  source.Start();

  bool stopped = false, writeFailed = false;
  int64_t frames = 0;
  double read = 0, shown = -1;
  for (;;) {
    if (read != shown) {
      progress->SetPos(length > 0 ? static_cast<int32_t>(read * kProgressRange / length) : 0);
      shown = read;
    }
    if (progress->StopRequested()) {
      stopped = true;
      break;
    }
    const bool ended = source.Ended();
    if (read >= length || frames >= spanFrames) break;
    int32_t available = ring.GetUsed();
    available -= available % align;
    if (available > 0) {
      int64_t want = std::min<int64_t>(available, chunk);
      if (spanFrames - frames < want / align) want = (spanFrames - frames) * align;
      int32_t bytes = ring.Read(readBuffer.data(), static_cast<int32_t>(want), 1000);
      bytes -= bytes % align;
      frames += bytes / align;
      read = static_cast<double>(frames) / srcRate;
      if (bytes > 0) {
        const uint8_t* out = readBuffer.data();
        int32_t outBytes = bytes;
        if (filter) {
          dsp.ApplyFirFilter(filter, readBuffer.data(), workBuffer.data(), bytes);
          outBytes = dsp.Convert(convert, workBuffer.data(), readBuffer.data(), bytes);
        } else if (convert) {
          outBytes = dsp.Convert(convert, readBuffer.data(), workBuffer.data(), bytes);
          out = workBuffer.data();
        }
        if (outBytes > 0 && !writer.Write(out, outBytes)) {
          writeFailed = true;
          break;
        }
      }
      continue;
    }
    if (ended) break;
    wake.Wait(source.LookMs());
  }

  source.Stop();
  ring.Watch(nullptr, nullptr);
  FreeFirFilter(filter);
  FreeWaveConvertInfo(convert);
  if (writeFailed) return fail(AudioExtractResult::kWriteFailed);
  // A movie whose sound gives nothing at all: there is nothing to save.
  if (!stopped && frames == 0 && length > 0) return fail(AudioExtractResult::kReaderFailed);
  if (!writer.Finish(stopped)) return fail(AudioExtractResult::kWriteFailed);
  job->result = AudioExtractResult::kDone;
  return stopped;
}

void EndRun(AudioExtractProgress* progress) {
  progress->Close();
}

}  // namespace

SoundConversionPlan PlanSoundConversion(const WaveFormatEx& source, const AudioTarget& target) {
  SoundConversionPlan plan;
  if (source.nChannels == target.channels && static_cast<int32_t>(source.nSamplesPerSec) == target.rate &&
      source.wBitsPerSample == target.bits)
    return plan;
  plan.unchanged = false;
  if (static_cast<int32_t>(source.nSamplesPerSec) > target.rate) {
    plan.lowPass = true;
    plan.cutoffHz = target.rate / 2;
  }
  return plan;
}

void AudioSpan(const AudioExtractJob& job, double* start, double* length) {
  if (job.span == kAudioSpanWhole) {
    *start = 0;
    *length = job.durationSeconds;
    return;
  }
  *start = job.sliderSeconds;
  *length = job.rate > 0 ? job.count / job.rate : 0;
}

void ExtractWav(AudioExtractJob* job, AudioExtractProgress* progress) {
  WavWriter writer(job->wav);
  RunWorker(job, progress, {kTitleWav, job->wav, 0}, writer);
  EndRun(progress);
}

void ExtractWmaOnePass(AudioExtractJob* job, AudioExtractProgress* progress) {
  WmaWriter writer(*job->wmvWriter, *job, 0);
  RunWorker(job, progress, {kTitleWma, job->wma, 0}, writer);
  EndRun(progress);
}

void ExtractWmaPass(AudioExtractJob* job, AudioExtractProgress* progress, int32_t pass) {
  WmaWriter writer(*job->wmvWriter, *job, pass);
  RunWorker(job, progress, {pass == 1 ? kTitleWmaPass1 : kTitleWmaPass2, job->wma, pass}, writer);
  // The analysis pass leaves the dialog to the writing pass, unless the run
  // ends here.
  if (pass != 1 || job->result != AudioExtractResult::kDone) EndRun(progress);
}

void ExtractM4a(AudioExtractJob* job, AudioExtractProgress* progress) {
  const AudioTarget target{job->m4a.channels, job->m4a.rate, 16};
  M4aWriter writer(target, job->m4aBitRate);
  RunWorker(job, progress, {kTitleM4a, target, 0}, writer);
  EndRun(progress);
}

uint32_t ExtractAudioThread(AudioExtractJob* job, AudioExtractProgress* progress) {
  job->result = AudioExtractResult::kDone;
  std::unique_ptr<CWmvWriter> own;
  if (job->format == kAudioFormatWma && !job->wmvWriter) {
    own = std::make_unique<CWmvWriter>();
    job->wmvWriter = own.get();
  }
  switch (job->format) {
    case kAudioFormatWma:
      if (!job->wmaTwoPass) {
        ExtractWmaOnePass(job, progress);
        break;
      }
      ExtractWmaPass(job, progress, 1);
      if (job->result != AudioExtractResult::kDone) break;
      if (progress->StopRequested()) {
        EndRun(progress);
        break;
      }
      ExtractWmaPass(job, progress, 2);
      break;
    case kAudioFormatM4a: ExtractM4a(job, progress); break;
    default: ExtractWav(job, progress); break;
  }
  if (own) job->wmvWriter = nullptr;
  return 0;
}

}  // namespace qx::picture
