#include "picture/core/create/movie_writer.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "engine/media/audio/wave.h"
#include "engine/media/avout/wmv_writer.h"
#include "engine/media/io/media_sink.h"
#include "engine/media/io/media_source.h"
#include "picture/core/util/resize.h"
#include "platform/file.h"
#include "platform/text.h"

namespace qx::picture {

namespace {

constexpr uint32_t kOpaqueBlack = 0xFF000000u;
// How long the finish of an AVI file may take after its last frame was
// queued before the writer counts it as failed, and the step it waits in
// (the stop flag is looked at between steps).
constexpr uint32_t kAviFinishStepMs = 500;
constexpr int32_t kAviFinishSteps = 120;
// The wait for the sound source between looks at the stop flag.
constexpr uint32_t kSoundWaitMs = 100;

class MediaMovieSound : public MovieSound {
 public:
  explicit MediaMovieSound(std::unique_ptr<MediaSource> s) : s_(std::move(s)) {}
  bool Start(int32_t rate, int32_t channels, int32_t bits) override {
    return s_->Start(FrameFormat::kNone, rate, channels, bits);
  }
  int32_t Fetch(void* buffer, int32_t bytes) override { return s_->FetchAudio(buffer, bytes); }
  bool Ended() override {
    MediaState st;
    s_->State(&st);
    return st.audioEnded;
  }
  void Wait(uint32_t timeoutMs) override { s_->Wait(timeoutMs); }

 private:
  std::unique_ptr<MediaSource> s_;
};

std::unique_ptr<MediaSource> OpenSoundSource(const std::string& path) {
  if (path.empty()) return nullptr;
  std::unique_ptr<MediaSource> s = MediaSource::Open(path.c_str(), MediaOpen::kSound);
  MediaAudioFacts facts;
  if (!s || !s->Audio(&facts)) return nullptr;
  return s;
}

}  // namespace

std::unique_ptr<MovieSound> OpenMovieSound(const std::string& path) {
  std::unique_ptr<MediaSource> s = OpenSoundSource(path);
  if (!s) return nullptr;
  return std::make_unique<MediaMovieSound>(std::move(s));
}

bool ProbeMovieSound(const std::string& path) {
  return OpenSoundSource(path) != nullptr;
}

void RenderMovieFrame(const CreatorPicture& p, int32_t width, int32_t height, int32_t noSmoothing, bool bottomUp,
                      uint32_t* out) {
  if (width <= 0 || height <= 0 || !out) return;
  const size_t total = size_t(width) * size_t(height);
  const int64_t w = p.width, h = p.height;
  if (w <= 0 || h <= 0 || p.pixels.size() < size_t(w * h)) {
    std::fill_n(out, total, kOpaqueBlack);
    return;
  }
  auto row = [&](int32_t y) { return out + size_t(bottomUp ? height - 1 - y : y) * size_t(width); };
  if (w == width && h == height) {
    for (int32_t y = 0; y < height; ++y) std::copy_n(p.pixels.data() + size_t(y) * size_t(w), size_t(w), row(y));
    return;
  }
  const double f = std::min(double(width) / double(w), double(height) / double(h));
  const int32_t sw = std::clamp(int32_t(double(w) * f), 1, width);
  const int32_t sh = std::clamp(int32_t(double(h) * f), 1, height);
  std::vector<uint32_t> scaled(size_t(sw) * size_t(sh));
  ResizePixels(p.pixels.data(), int32_t(w), int32_t(h), scaled.data(), sw, sh, noSmoothing);
  std::fill_n(out, total, kOpaqueBlack);
  const int32_t left = (width - sw) / 2, top = (height - sh) / 2;
  for (int32_t y = 0; y < sh; ++y) std::copy_n(scaled.data() + size_t(y) * size_t(sw), size_t(sw), row(top + y) + left);
}

CreatorPicture ChoiceMovieFrames::Picture(int32_t index) {
  if (index < 0 || index >= FrameCount()) return {};
  const ChoiceFrame& f = frames_[size_t(index)];
  return source_.PagePixels(f.item, f.page);
}

void ChoiceMovieFrames::RenderFrame(int32_t index, int32_t width, int32_t height, uint32_t* out) {
  RenderMovieFrame(Picture(index), width, height, noSmoothing_, true, out);
}

void ChoiceMovieFrames::RenderPreview(int32_t index, int32_t width, int32_t height, uint32_t* out) {
  RenderMovieFrame(Picture(index), width, height, noSmoothing_, false, out);
}

int32_t MovieSoundChunkBytes(MovieFormat format, int32_t rate, int32_t channels, int32_t bits) {
  const int32_t align = std::max(1, channels * bits / 8);
  if (format == MovieFormat::kQxv || format == MovieFormat::kMp4) return (1 << FftOrderForRate(rate)) * align;
  return std::max(1, rate / 10) * align;
}

// ---- Outputs

// One format's writer as the skeleton drives it: its sound format (set when
// opened) and its calls.
class MovieWriter::Output {
 public:
  virtual ~Output() = default;
  virtual bool WriteFrame(const uint32_t* bottomUp) = 0;
  virtual bool WriteAudio(const uint8_t* pcm, int32_t bytes) = 0;
  // True when the file is complete.
  virtual bool Finish() = 0;
  int32_t rate = 0, channels = 2, bits = 16;
};

namespace {

class SinkOutput : public MovieWriter::Output {
 public:
  explicit SinkOutput(std::unique_ptr<MediaSink> s) : sink(std::move(s)) {}
  bool WriteFrame(const uint32_t* picture) override { return sink->WriteFrame(picture); }
  bool WriteAudio(const uint8_t* pcm, int32_t bytes) override { return sink->WriteAudio(pcm, bytes); }
  bool Finish() override {
    if (sink->Kind() != MediaSinkKind::kAvi) return sink->Finish();
    // The AVI writer's feeders finish the file on their threads: waited for
    // in steps, up to a limit, then counted as failed.
    for (int32_t step = 0; step < kAviFinishSteps; ++step) {
      const int32_t r = sink->Finish(kAviFinishStepMs);
      if (r >= 0) return r == 1;
    }
    return false;
  }
  std::unique_ptr<MediaSink> sink;
};

// pass: -1 one pass; 0 the analysis pass, 1 the writing pass of two.
class WmvOutput : public MovieWriter::Output {
 public:
  WmvOutput(CWmvWriter& w, int32_t p) : wmv(w), pass(p) {}
  bool WriteFrame(const uint32_t* picture) override {
    const int32_t bytes = wmv.width * wmv.height * 4;
    return (pass < 0 ? wmv.WriteVideoSample(picture, bytes) : wmv.WriteVideo(picture, bytes)) != 0;
  }
  bool WriteAudio(const uint8_t* pcm, int32_t bytes) override {
    return (pass < 0 ? wmv.WriteAudioSample(pcm, bytes) : wmv.WriteAudio(pcm, bytes)) != 0;
  }
  // One pass closes the file; of two, each pass ends with EndPass (the
  // writing pass's closes the file).
  bool Finish() override { return (pass < 0 ? wmv.Close() : wmv.EndPass()) != 0; }
  CWmvWriter& wmv;
  int32_t pass;
};

}  // namespace

// ---- The writer

struct MovieWriter::Replacer {
  qx::FileReplacer file;
};

MovieWriter::MovieWriter(const MovieJob& job, MovieFrameSource& frames, MovieSoundFactory sound,
                         CreatorProgress& progress, CWmvWriter* wmv)
    : job_(job), frames_(frames), sound_(std::move(sound)), progress_(progress), wmv_(wmv) {
  job_.width = std::max(job_.width, 1);
  job_.height = std::max(job_.height, 1);
  if (!(job_.fps > 0)) job_.fps = 29.97;
}

MovieWriter::~MovieWriter() = default;

const char* MovieWriter::FailureText() const {
  switch (result_) {
    case MovieWriteResult::kOpenFailed: return kMovieOpenFailedText;
    case MovieWriteResult::kWriteFailed: return kMovieWriteFailedText;
    default: return "";
  }
}

bool MovieWriter::BeginFile() {
  replacer_ = std::make_unique<Replacer>();
  if (!replacer_->file.Open(job_.path)) return false;
  // A device named as the output is written into as it is.
  tempPath_ = replacer_->file.TempPath().empty() ? replacer_->file.Target() : replacer_->file.TempPath();
  return true;
}

MovieWriteResult MovieWriter::Run() {
  progress_.SetRange(frames_.FrameCount());
  switch (job_.format) {
    case MovieFormat::kQxv: WriteQxvThread(*this); break;
    case MovieFormat::kWmv: WriteWmvThread(*this); break;
    case MovieFormat::kAvi: WriteAviThread(*this); break;
    case MovieFormat::kMp4: WriteMp4Thread(*this); break;
  }
  return result_;
}

MovieWriteResult MovieWriter::WriteFrames(Output& out) {
  const MovieJob& j = job_;
  const int32_t count = frames_.FrameCount();
  std::unique_ptr<MovieSound> source;
  int32_t chunkBytes = 0;
  double bytesPerSecond = 0;
  // The sound that belongs to the pictures: up to the end of the last one,
  // to the sample frame.
  int64_t soundEnd = 0;
  if (j.sound && out.rate > 0) {
    if (sound_) source = sound_();
    if (source && !source->Start(out.rate, out.channels, out.bits)) source.reset();
    chunkBytes = MovieSoundChunkBytes(j.format, out.rate, out.channels, out.bits);
    const int32_t frameBytes = std::max(1, out.channels * out.bits / 8);
    bytesPerSecond = double(out.rate) * frameBytes;
    soundEnd = std::llround(double(count) * out.rate / j.fps) * frameBytes;
  }
  std::vector<uint8_t> chunk(size_t(std::max(chunkBytes, 0)));
  const uint8_t silence = out.bits == 8 ? 128 : 0;
  // A sound track that ends with its source has no more to give.
  bool trackEnded = false;
  // The next `bytes` of the track into the chunk: the source's sound, with
  // silence after it once it has ended; while it runs, its sound waits for
  // as long as its reader makes progress. The bytes to write: fewer where
  // the track ends with its source.
  auto takeChunk = [&](int32_t bytes) -> int32_t {
    while (source) {
      const int32_t got = source->Fetch(chunk.data(), bytes);
      if (got > 0) {
        if (source->EndsTrack() && source->Ended()) {
          trackEnded = true;
          return std::min(got, bytes);
        }
        std::memset(chunk.data() + got, silence, size_t(bytes - std::min(got, bytes)));
        return bytes;
      }
      if (source->Ended()) {
        trackEnded = source->EndsTrack();
        source.reset();
        break;
      }
      if (progress_.Stopped()) break;
      source->Wait(kSoundWaitMs);
    }
    if (trackEnded) return 0;
    std::memset(chunk.data(), silence, size_t(bytes));
    return bytes;
  };

  std::vector<uint32_t> picture(size_t(j.width) * size_t(j.height));
  int64_t soundBytes = 0;
  for (int32_t i = 0; i < count; ++i) {
    if (progress_.Stopped()) return MovieWriteResult::kStopped;
    progress_.SetPos(i);
    renderIndex_.store(i, std::memory_order_relaxed);
    frames_.RenderFrame(i, j.width, j.height, picture.data());
    if (!out.WriteFrame(picture.data())) return MovieWriteResult::kWriteFailed;
    // Whole chunks while the sound is behind the pictures, the last one cut
    // at the end of the last picture.
    const double videoTime = double(i + 1) / j.fps;
    while (chunkBytes > 0 && !trackEnded && soundBytes < soundEnd &&
           (i + 1 == count || double(soundBytes) / bytesPerSecond < videoTime)) {
      const int32_t bytes = int32_t(std::min<int64_t>(chunkBytes, soundEnd - soundBytes));
      const int32_t n = takeChunk(bytes);
      if (n > 0 && !out.WriteAudio(chunk.data(), n)) return MovieWriteResult::kWriteFailed;
      soundBytes += bytes;
    }
  }
  return progress_.Stopped() ? MovieWriteResult::kStopped : MovieWriteResult::kWritten;
}

int32_t MovieWriter::EndFile(MovieWriteResult r) {
  const bool keep = r == MovieWriteResult::kWritten ||
                    (r == MovieWriteResult::kStopped && job_.keepStopped && !nothingToKeep_ && !tempPath_.empty());
  if (keep && !replacer_->file.Commit()) r = MovieWriteResult::kWriteFailed;
  replacer_->file.Abort();
  result_ = r;
  return r == MovieWriteResult::kWritten ? 0 : -1;
}

MovieWriteResult MovieWriter::Finish(Output& out, MovieWriteResult loop) {
  const bool complete = out.Finish();
  // A stopped movie that is kept must be complete as well.
  const bool kept = loop == MovieWriteResult::kWritten || (loop == MovieWriteResult::kStopped && job_.keepStopped);
  if (kept && !complete) loop = MovieWriteResult::kWriteFailed;
  return loop;
}

// The frame fields every sink kind takes, for the format's own fields to
// be added to.
MediaSinkParams MovieWriter::SinkParams(int32_t kind) const {
  MediaSinkParams p;
  p.kind = MediaSinkKind(kind);
  p.width = job_.width;
  p.height = job_.height;
  p.fps = job_.fps;
  p.pictureFormat = FrameFormat::kRgb32BottomUp;
  return p;
}

// Runs the skeleton on a sink made from p (its sound format is what the
// sink took; bits as handed over) and ends the file.
int32_t MovieWriter::WriteThroughSink(MediaSinkParams& p, int32_t bits) {
  if (!BeginFile()) return EndFile(MovieWriteResult::kOpenFailed);
  p.path = tempPath_.c_str();
  std::unique_ptr<MediaSink> sink = MediaSink::Create(p);
  if (!sink) return EndFile(MovieWriteResult::kOpenFailed);
  SinkOutput out(std::move(sink));
  out.rate = out.sink->Params().audioRate;
  out.channels = out.sink->Params().audioChannels;
  out.bits = bits;
  result_ = Finish(out, WriteFrames(out));
  out.sink.reset();
  return EndFile(result_);
}

int32_t MovieWriter::WriteQxvThread(MovieWriter& w) {
  const MovieOutputSettings& s = w.job_.settings;
  MediaSinkParams p = w.SinkParams(int32_t(MediaSinkKind::kQxv));
  p.codec = s.qxvCodec;
  p.quality = s.qxvQuality;
  p.keyRatio = std::max(s.qxvKeyInterval, 1);
  p.synchronous = s.qxvSynchronous;
  p.audioRate = w.job_.sound ? s.qxvAudioRate : 0;
  p.audioChannels = s.qxvAudioChannels;
  // QX-ADPCM is handed 16-bit sound.
  p.audioBits = s.qxvAdpcm ? 4 : s.qxvAudioBits;
  return w.WriteThroughSink(p, s.qxvAdpcm ? 16 : s.qxvAudioBits);
}

int32_t MovieWriter::WriteAviThread(MovieWriter& w) {
  const MovieOutputSettings& s = w.job_.settings;
  MediaSinkParams p = w.SinkParams(int32_t(MediaSinkKind::kAvi));
  p.aviVideoCodec = s.aviVideoCodec.c_str();
  p.aviCodecState = s.aviCodecState.empty() ? nullptr : s.aviCodecState.data();
  p.aviCodecStateSize = int32_t(s.aviCodecState.size());
  p.aviQuality = s.aviQuality;
  p.keyRatio = std::max(s.aviKeyFrame, 1);
  p.aviAudioCodec = s.aviAudioCodec.c_str();
  p.audioRate = w.job_.sound ? s.aviAudioRate : 0;
  p.audioChannels = s.aviAudioChannels;
  p.audioBits = 16;
  p.aviAudioBytesPerSec = s.aviAudioBytesPerSec;
  return w.WriteThroughSink(p, 16);
}

int32_t MovieWriter::WriteMp4Thread(MovieWriter& w) {
  const MovieOutputSettings& s = w.job_.settings;
  MediaSinkParams p = w.SinkParams(int32_t(MediaSinkKind::kMp4));
  p.mp4Quality = s.mp4Quality;
  p.profile = s.mp4Profile;
  p.hardware = s.mp4Hardware;
  // The MP4 writer's sound: 44.1 or 48 kHz, mono or stereo, 16 bits.
  p.audioRate = w.job_.sound ? (s.mp4AudioRate == 44100 ? 44100 : 48000) : 0;
  p.audioChannels = s.mp4AudioChannels == 1 ? 1 : 2;
  p.audioBits = 16;
  p.audioBitRate = s.mp4AudioBitRate;
  p.audioBlockBytes = p.audioRate > 0 ? MovieSoundChunkBytes(MovieFormat::kMp4, p.audioRate, p.audioChannels, 16) : 0;
  return w.WriteThroughSink(p, 16);
}

namespace {

// Opens the WMV writer for a pass (-1 one pass, 0 the first of two, 1 the
// second) with the stored settings; false when it cannot.
bool OpenWmv(CWmvWriter& x, const MovieJob& j, const std::string& path, int32_t pass) {
  const MovieOutputSettings& s = j.settings;
  if (j.sound) {
    const std::u16string name = Utf8ToUtf16(s.wmvAudioFormatName);
    x.SetAudioFormat(s.wmvAudioRate, s.wmvAudioChannels, s.wmvAudioBits, s.wmvAudioBitRate, s.wmvAudioVbr,
                     s.wmvAudioTwoPass, name.c_str(), s.wmvAudioLimit, s.wmvAudioLimitBitRate, s.wmvAudioLimitWindowMs);
  } else {
    x.SetNoAudio();
  }
  if (pass == 1) {
    x.StartFinalPass();
    return true;
  }
  const int32_t peak = s.wmvLimit ? s.wmvLimitBitRate : 0;
  const int32_t window = s.wmvLimit ? s.wmvLimitWindowMs : 0;
  if (pass < 0)
    return x.Open(j.fps, path.c_str(), j.width, j.height, s.wmvMode, s.wmvBitRate, s.wmvQuality, s.wmvKeyFrameMs, peak,
                  window, s.wmvAdvancedProfile) != 0;
  const int32_t videoTwoPass = s.wmvMode == kWmvTwoPassCbr || s.wmvMode == kWmvPeakVbr ? 1 : 0;
  return x.OpenTwoPass(path.c_str(), j.width, j.height, s.wmvMode, s.wmvBitRate, s.wmvQuality, s.wmvKeyFrameMs, peak,
                       window, s.wmvAdvancedProfile, videoTwoPass, s.wmvAudioTwoPass, j.fps) != 0;
}

}  // namespace

int32_t MovieWriter::WriteWmvThread(MovieWriter& w) {
  return WriteWmvThread(
      w, [&w](int32_t pass) { return WriteWmvPass(w, pass); }, [&w] { return WriteWmvOnePass(w); });
}

int32_t MovieWriter::WriteWmvThread(MovieWriter& w, const std::function<int32_t(int32_t)>& pass,
                                    const std::function<int32_t()>& onePass) {
  const MovieOutputSettings& s = w.job_.settings;
  if (!w.wmv_) {
    w.ownWmv_ = std::make_unique<CWmvWriter>();
    w.wmv_ = w.ownWmv_.get();
  }
  if (!w.BeginFile()) return w.EndFile(MovieWriteResult::kOpenFailed);
  const bool twoPass = (w.job_.sound && s.wmvAudioTwoPass) || s.wmvMode == kWmvTwoPassCbr || s.wmvMode == kWmvPeakVbr;
  if (!twoPass) {
    onePass();
  } else if (pass(0) == 0) {
    pass(1);
  } else {
    w.nothingToKeep_ = true;
  }
  return w.EndFile(w.result_);
}

int32_t MovieWriter::WriteWmvOnePass(MovieWriter& w) {
  CWmvWriter& x = *w.wmv_;
  if (!OpenWmv(x, w.job_, w.tempPath_, -1)) {
    x.Close();
    w.result_ = MovieWriteResult::kOpenFailed;
    return -1;
  }
  WmvOutput out(x, -1);
  out.rate = w.job_.sound ? x.chosenAudioFormat.sampleRate : 0;
  out.channels = x.chosenAudioFormat.channels;
  out.bits = x.chosenAudioFormat.bitsPerSample;
  w.result_ = w.Finish(out, w.WriteFrames(out));
  return w.result_ == MovieWriteResult::kWritten ? 0 : -1;
}

int32_t MovieWriter::WriteWmvPass(MovieWriter& w, int32_t pass) {
  CWmvWriter& x = *w.wmv_;
  w.progress_.SetText(w.job_.wmvPassTexts[pass == 0 ? 0 : 1]);
  if (!OpenWmv(x, w.job_, w.tempPath_, pass)) {
    x.Close();
    w.result_ = MovieWriteResult::kOpenFailed;
    return -1;
  }
  WmvOutput out(x, pass);
  out.rate = w.job_.sound ? x.chosenAudioFormat.sampleRate : 0;
  out.channels = x.chosenAudioFormat.channels;
  out.bits = x.chosenAudioFormat.bitsPerSample;
  const MovieWriteResult loop = w.WriteFrames(out);
  w.result_ = w.Finish(out, loop);
  // A first pass that was stopped or failed ends the writer; a finished one
  // keeps it for the writing pass.
  if (w.result_ != MovieWriteResult::kWritten && pass == 0) x.Close();
  return w.result_ == MovieWriteResult::kWritten ? 0 : -1;
}

}  // namespace qx::picture
