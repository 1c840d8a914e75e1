#include "cutter/export/reverse_export.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "cutter/export/avi_export.h"
#include "cutter/export/loudness.h"
#include "cutter/export/mp4_export.h"
#include "cutter/export/qxv_export.h"
#include "cutter/export/wmv_export.h"
#include "engine/media/audio/wave.h"
#include "engine/media/qxv/movie_audio.h"
#include "engine/media/qxv/movie_file.h"
#include "engine/media/qxv/movie_index.h"
#include "engine/pixel/scale.h"
#include "platform/file.h"
#include "platform/text.h"

namespace qx::cutter {

void ReverseSampleFrames(uint8_t* pcm, int32_t bytes, int32_t frameBytes) {
  if (!pcm || frameBytes <= 0) return;
  const int32_t frames = bytes / frameBytes;
  uint8_t tmp[16];
  if (frameBytes > static_cast<int32_t>(sizeof tmp)) return;
  for (int32_t a = 0, b = frames - 1; a < b; ++a, --b) {
    uint8_t* x = pcm + static_cast<size_t>(a) * frameBytes;
    uint8_t* y = pcm + static_cast<size_t>(b) * frameBytes;
    std::memcpy(tmp, x, static_cast<size_t>(frameBytes));
    std::memcpy(x, y, static_cast<size_t>(frameBytes));
    std::memcpy(y, tmp, static_cast<size_t>(frameBytes));
  }
}

namespace {

struct ReverseParam {
  ExportJob* job = nullptr;
  std::shared_ptr<const ExportInputs> in;
  std::string path;
  int type = kExportQxv;
  double start = 0, end = -1;
};

// The writer of the chosen type, opened by the settings of its format as
// the forward export opens it (WMV in one pass).
class ReverseOutput {
 public:
  ReverseOutput(ExportJob& job, const CutterSettings& s, int type) : job_(job), s_(s), type_(type) {}
  ~ReverseOutput() { Finish(); }

  // The sound the type writes (rate, channels, bits); known before Open.
  void SoundFormat(int32_t* rate, int32_t* channels, int32_t* bits) {
    const CutterConfig& cfg = s_.config;
    switch (type_) {
      case kExportWmv: {
        const WmaFormatInfo f = ResolveWmaFormat(cfg);
        *rate = f.sampleRate;
        *channels = f.channels;
        *bits = f.bitsPerSample;
        break;
      }
      case kExportAvi: {
        avi_ = std::make_unique<CAviEncoder>();
        avi_->frameQueue.WatchTakes(&taken_);
        avi_->SetEncoders(cfg.aviVideoCompressor.c_str(), s_.codecState.data(),
                          static_cast<int32_t>(s_.codecState.size()), cfg.aviQuality, cfg.aviKeyInterval,
                          cfg.aviAudioCompressor.c_str(), cfg.aviAudioRate, cfg.aviAudioChannels, cfg.aviAudioBits,
                          cfg.aviAudioBytesPerSecond);
        const AviMediaType* f = avi_->chosenAudioFormat;
        *rate = f ? static_cast<int32_t>(f->samplesPerSec) : 44100;
        *channels = f ? f->channels : 2;
        *bits = 16;
        break;
      }
      case kExportMp4:
        *rate = s_.config2.mp4AudioRate;
        *channels = s_.config2.mp4AudioChannels;
        *bits = 16;
        break;
      default:
        *rate = cfg.qxvAudioRate;
        *channels = cfg.qxvAudioChannels;
        *bits = cfg.qxvAudioBits == 8 ? 8 : 16;
        break;
    }
    *channels = std::clamp(*channels, 1, 2);
  }

  // The output size and rate from the start item's, or the format's when
  // its setting is on.
  void Shape(int32_t* width, int32_t* height, double* fps) const {
    const CutterConfig& cfg = s_.config;
    const CutterConfig2& c2 = s_.config2;
    struct {
      bool sizeOn;
      int32_t w, h;
      bool rateOn;
      double rate;
    } f{};
    switch (type_) {
      case kExportWmv:
        f = {cfg.wmvSizeOn != 0, cfg.wmvWidth, cfg.wmvHeight, cfg.wmvRateOn != 0, cfg.wmvFrameRate};
        break;
      case kExportAvi:
        f = {cfg.aviSizeOn != 0, cfg.aviWidth, cfg.aviHeight, cfg.aviRateOn != 0, cfg.aviFrameRate};
        break;
      case kExportMp4: f = {c2.mp4SizeOn != 0, c2.mp4Width, c2.mp4Height, c2.mp4RateOn != 0, c2.mp4FrameRate}; break;
      default: f = {cfg.qxvSizeOn != 0, cfg.qxvWidth, cfg.qxvHeight, cfg.qxvRateOn != 0, cfg.qxvFrameRate}; break;
    }
    if (f.sizeOn && f.w > 0 && f.h > 0) {
      *width = f.w;
      *height = f.h;
    }
    if (f.rateOn && f.rate > 0) *fps = f.rate;
  }

  bool Open(const std::string& path, int32_t width, int32_t height, double fps, bool sound, int32_t rate,
            int32_t channels, int32_t bits, int32_t blockBytes) {
    const CutterConfig& cfg = s_.config;
    switch (type_) {
      case kExportWmv: {
        if (sound) {
          const WmaFormatInfo f = ResolveWmaFormat(cfg);
          wmv_.SetAudioFormat(f.sampleRate, f.channels, f.bitsPerSample, f.bitRate, cfg.wmvAudioVbr, 0, f.description,
                              cfg.wmvAudioPeakOn, cfg.wmvAudioPeakBitRate, cfg.wmvAudioBufferWindow);
        } else {
          wmv_.SetNoAudio();
        }
        const int32_t peakRate = cfg.wmvPeakOn ? cfg.wmvPeakBitRate.Get() : 0;
        const int32_t peakWindow = cfg.wmvPeakOn ? cfg.wmvBufferWindow.Get() : 0;
        // One pass: a two-pass method is refused before the job starts.
        const int32_t mode = std::min<int32_t>(cfg.wmvMethod, 1);
        if (!wmv_.Open(fps, path.c_str(), width, height, mode, cfg.wmvBitRate, cfg.wmvQuality, cfg.wmvKeyInterval,
                       peakRate, peakWindow, cfg.wmvAdvanced))
          return false;
        wmvOpen_ = true;
        writer_ = std::make_unique<WmvSegmentWriter>(wmv_, width, height, false, sound);
        return true;
      }
      case kExportAvi:
        if (!avi_ || avi_->StartEncoding(path.c_str(), width, height, sound ? 1 : 0, fps) != 1) return false;
        aviOpen_ = true;
        writer_ = std::make_unique<AviSegmentWriter>(*avi_, taken_, job_, width, height, sound);
        return true;
      case kExportMp4: {
        const CutterConfig2& c2 = s_.config2;
        MediaSinkParams p;
        p.kind = MediaSinkKind::kMp4;
        p.path = path.c_str();
        p.width = width;
        p.height = height;
        p.fps = fps;
        p.pictureFormat = FrameFormat::kRgb32BottomUp;
        p.mp4Quality = c2.mp4Quality;
        p.profile = c2.mp4Profile;
        p.hardware = c2.mp4Hardware;
        p.audioRate = sound ? rate : 0;
        p.audioChannels = channels;
        p.audioBits = 16;
        p.audioBitRate = c2.mp4AudioBitRate;
        p.audioBlockBytes = blockBytes;
        sink_ = MediaSink::Create(p);
        if (!sink_) return false;
        writer_ = std::make_unique<Mp4SegmentWriter>(*sink_);
        return true;
      }
      default: {
        movie_ = std::make_unique<CMovieFile>();
        if (movie_->Writer().CreateQxv(path.c_str(), width, height, cfg.qxvCodec, cfg.qxvQuality, sound ? rate : 0,
                                       channels, bits, sound ? cfg.qxvAdpcm.Get() : 0, 0, s_.config2.parallelOff,
                                       fps) != 1) {
          movie_.reset();
          return false;
        }
        writer_ = std::make_unique<QxvSegmentWriter>(*movie_, cfg.qxvKeyInterval, sound, sound && cfg.qxvAdpcm != 0);
        return true;
      }
    }
  }

  SegmentWriter& Writer() { return *writer_; }

  // Finishes the file; false when it is not whole.
  bool Finish() {
    writer_.reset();
    bool ok = true;
    if (movie_) {
      ok = movie_->Close() == 1 && movie_->Writer().GetWriteError() == kMovieWriteOk;
      movie_->Writer().FreeEncoder(s_.config2.parallelOff);
      movie_.reset();
    }
    if (sink_) {
      ok = sink_->Finish();
      sink_.reset();
    }
    if (aviOpen_) {
      // The encoder's word decides whether the file is whole.
      ok = avi_->StopEncoding() == 1;
      aviOpen_ = false;
    }
    avi_.reset();
    if (wmvOpen_) {
      ok = wmv_.Close() != 0;
      wmvOpen_ = false;
    }
    return ok;
  }

 private:
  ExportJob& job_;
  const CutterSettings& s_;
  int type_;
  qx::Event taken_{qx::kAutoReset};  // before the encoder: it outlives the encoder's threads
  std::unique_ptr<CAviEncoder> avi_;
  bool aviOpen_ = false;
  CWmvWriter wmv_;
  bool wmvOpen_ = false;
  std::unique_ptr<MediaSink> sink_;
  std::unique_ptr<CMovieFile> movie_;
  std::unique_ptr<SegmentWriter> writer_;
};

// The first and last chunk of a stream inside [from, to) of an opened item:
// the chunk holding `from` (the first at or after it for pictures, whose
// times are instants) and the chunk holding the time just before `to` (the
// last chunk when `to` lies past the stream). last < first: none.
void ChunkSpan(const CMovieFile& m, int32_t stream, bool video, double from, double to, double eps, int32_t* first,
               int32_t* last) {
  const int32_t count = m.GetChunkCount(stream);
  double at = 0;
  int32_t a = m.LocateTime(std::max(from, 0.0), stream, 0, &at);
  if (a < 0) a = count;
  if (video && a < count && at < from - eps) ++a;
  double atEnd = 0;
  int32_t b = m.LocateTime(std::max(to - eps, 0.0), stream, 0, &atEnd);
  if (b < 0) b = count - 1;
  *first = a;
  *last = b;
}

// The sound chunks of an opened item holding [from, to), by the sample
// frames they decode to (the times of the index can stray from them by a
// few milliseconds), and where the last of them starts. last < first: none.
void SoundChunkSpan(const CMovieFile& m, int32_t stream, const WaveFormatEx& f, double from, double to, int32_t* first,
                    int32_t* last, double* lastStart) {
  const int32_t count = m.GetChunkCount(stream);
  const int32_t align = std::max<int32_t>(1, f.nChannels * f.wBitsPerSample / 8);
  const double rate = f.nSamplesPerSec;
  *first = count;
  *last = -1;
  *lastStart = to;
  int64_t frames = 0;
  for (int32_t n = 0; n < count; ++n) {
    int64_t offset = 0;
    uint32_t size = 0;
    if (!m.GetChunkLocation(stream, n, &offset, &size)) break;
    const int64_t pcm = AudioChunkPcmBytes(size & 0x7FFFFFFFu, m.IsQxAdpcm(), f.nChannels);
    const double start = frames / rate;
    frames += std::max<int64_t>(pcm, 0) / align;
    const double end = frames / rate;
    if (start >= to) break;
    if (end <= from) continue;
    *first = std::min(*first, n);
    *last = n;
    *lastStart = start;
  }
}

class ReverseRun {
 public:
  ReverseRun(ExportJob& job, const ExportInputs& in, int type)
      : job_(job), in_(in), enc_(job, in), out_(job, *in.settings, type) {}

  void Run(const std::string& path, double startMark, double endMark) {
    const CutList& list = in_.list;
    const double start = std::max(startMark, 0.0);
    const double end = std::max(start, endMark < 0 ? list.At(list.Count() - 1).listEnd : endMark);
    const SegmentSpan span = MapTimeToItem(list, start, end);
    total_ = end - start;
    // The start item gives the picture size, the frame rate and whether
    // there is sound.
    int32_t width = 0, height = 0;
    double fps = 30;
    bool sound = false;
    {
      const CutItem& first = list.At(span.startItem);
      CMovieFile probe;
      if (probe.OpenRead(first.path.c_str(), 0) == kMovieOpenOk) {
        width = probe.Width();
        height = probe.Height();
        if (probe.MicroSecPerFrame() > 0) fps = 1e6 / probe.MicroSecPerFrame();
        sound = probe.FindAudioStream() >= 0 && probe.AudioFormat() && !job_.videoOnly.load();
        probe.Close();
      }
    }
    sourceFps_ = fps;
    SegmentEncodeContext& c = c_;
    out_.SoundFormat(&c.sound.rate, &c.sound.channels, &c.sound.bits);
    out_.Shape(&width, &height, &fps);
    c.grid.fps = fps;
    c.picture.outWidth = width;
    c.picture.outHeight = height;
    c.videoOnly = !sound;
    c.sound.StartBlocks();
    SetupSpeedChange(&c, in_);
    bool opened = false;
    {
      qx::MutexLock lock(job_.mutex);
      opened =
          width > 0 && height > 0 && !job_.abort.load() &&
          out_.Open(path, width, height, fps, sound, c.sound.rate, c.sound.channels, c.sound.bits, c.sound.blockBytes);
    }
    if (!opened) {
      job_.ShowFailure(kCannotStartText);
      out_.Finish();
      return;
    }
    bool ok = true;
    for (int i = span.endItem; i >= span.startItem && ok && !job_.abort.load(); --i) {
      const double from = i == span.startItem ? span.startOffset : 0.0;
      const double to = i == span.endItem ? span.endOffset : list.At(i).ListLength();
      int item = ReadItem(list.At(i), from, to);
      if (item < 0) ok = false;  // a write failed
      if (item == 0) break;      // the item could not be opened: the output holds what was written
    }
    if (ok && !job_.abort.load() && sound) ok = enc_.FlushSound(&c, out_.Writer());
    // The writer is finished before the job ends, so the file is whole once
    // the job is no longer busy.
    if (!out_.Finish()) ok = false;
    if (!ok) {
      // Not whole (a full disk): no unreadable file under the user's name.
      qx::RemoveRegularFile(path);
      job_.ShowFailure(kWriteFailedText);
    }
  }

  ~ReverseRun() { enc_.FreeSegmentContextBuffers(&c_); }

 private:
  // Reads one item backwards over [from, to); 1 done, 0 when it could not
  // be opened, -1 when a write failed.
  int ReadItem(const CutItem& item, double from, double to) {
    CMovieFile m;
    if (m.OpenRead(item.inPoint, item.sourceEnd - item.inPoint, item.path.c_str(), 0,
                   in_.settings->config.backgroundColor) != kMovieOpenOk)
      return 0;
    SegmentEncodeContext& c = c_;
    const int32_t vs = m.FindVideoStream();
    const int32_t as = c.videoOnly ? -1 : m.FindAudioStream();
    const double itemFps = m.MicroSecPerFrame() > 0 ? 1e6 / m.MicroSecPerFrame() : sourceFps_;
    const double eps = GridTolerance(1.0, itemFps);
    int32_t v = -1, vFirst = 0, a = -1, aFirst = 0;
    if (vs >= 0) ChunkSpan(m, vs, true, from, to, eps, &vFirst, &v);
    const WaveFormatEx* af = as >= 0 ? m.AudioFormat() : nullptr;
    AudioConversion conv;
    // Where the sound chunk taken next ends (NAN: the last chunk of the
    // range, which starts at lastStart), in the file's time.
    double lastStart = to, chunkEnd = NAN;
    if (af && af->nChannels > 0 && af->nSamplesPerSec > 0) {
      SoundChunkSpan(m, as, *af, from + item.inPoint, to + item.inPoint, &aFirst, &a, &lastStart);
      if (!conv.Setup(wave_, af, c.sound.channels, c.sound.rate, c.sound.bits)) a = aFirst - 1;
    }
    double videoPos = to, audioPos = to;
    job_.JobProgress(Percent());
    std::vector<uint8_t> picture(static_cast<size_t>(m.Width()) * m.Height() * 4);
    while (!job_.abort.load()) {
      const bool videoDone = v < vFirst, audioDone = a < aFirst;
      if (videoDone && audioDone) break;
      if (!videoDone && (audioDone || audioPos < videoPos)) {
        if (!TakePicture(m, v, picture)) return -1;
        videoPos -= 1.0 / itemFps;
        --v;
        u_ += 1.0 / itemFps;
      } else {
        double chunkStart = std::isnan(chunkEnd) ? lastStart : chunkEnd;
        if (!TakeSound(m, as, a, *af, conv, from + item.inPoint, to + item.inPoint,
                       std::isnan(chunkEnd) ? nullptr : &chunkEnd, &chunkStart))
          return -1;
        chunkEnd = chunkStart;
        audioPos = std::min(audioPos, chunkStart - item.inPoint);
        --a;
      }
      job_.JobProgress(Percent());
    }
    m.Close();
    return 1;
  }

  int Percent() const { return total_ > 0 ? static_cast<int>(u_ * 100 / total_) : 100; }

  // The picture of chunk n on the output grid at the output time reached.
  bool TakePicture(CMovieFile& m, int32_t n, std::vector<uint8_t>& picture) {
    SegmentEncodeContext& c = c_;
    const int repeats = c.grid.Repeats(u_);
    if (repeats < 0) return true;
    m.SetVideoIndex(n);
    if (m.GetFrame(picture.data()) != 1) return true;  // a frame that cannot be decoded leaves its slot to a repeat
    const uint8_t* pic = picture.data();
    if (m.Width() != c.picture.outWidth || m.Height() != c.picture.outHeight) {
      resized_.resize(static_cast<size_t>(c.picture.outWidth) * c.picture.outHeight * 4);
      ResizeRgb32(picture.data(), m.Width(), m.Height(), resized_.data(), c.picture.outWidth, c.picture.outHeight);
      pic = resized_.data();
    }
    SegmentWriter& w = out_.Writer();
    const bool first = !c.grid.pictureWritten;
    bool ok = true;
    if (first) ok = w.WriteFrame(pic);
    c.grid.pictureWritten = true;
    for (int r = 0; r < repeats && ok; ++r, ++c.grid.written) ok = w.WriteRepeat();
    if (ok && !first) ok = w.WriteFrame(pic);
    ++c.grid.written;
    return ok;
  }

  // Sound chunk n decoded, the part of it inside [from, to) reversed by
  // sample frames, converted to the output's format and written through the
  // speed change and the blocks. The chunk ends at *end (null: it starts at
  // *start); *start is set to where it starts.
  bool TakeSound(CMovieFile& m, int32_t stream, int32_t n, const WaveFormatEx& f, AudioConversion& conv, double from,
                 double to, const double* end, double* start) {
    int64_t offset = 0;
    uint32_t size = 0;
    if (!m.GetChunkLocation(stream, n, &offset, &size)) return true;
    size &= 0x7FFFFFFFu;
    if (size == 0 || size > (64u << 20)) return true;
    raw_.resize(size);
    if (!m.ReadAt(offset, static_cast<int32_t>(size), raw_.data())) return true;
    const bool adpcm = m.IsQxAdpcm();
    const int64_t pcmBytes = AudioChunkPcmBytes(size, adpcm, f.nChannels);
    if (pcmBytes <= 0) return true;
    pcm_.resize(static_cast<size_t>(pcmBytes));
    const int64_t got = AudioChunkToPcm(raw_.data(), size, adpcm, f.nChannels, pcm_.data());
    if (got <= 0) return true;
    const int32_t align = std::max<int32_t>(1, f.nChannels * f.wBitsPerSample / 8);
    const int32_t frames = static_cast<int32_t>(got / align);
    const double rate = f.nSamplesPerSec;
    if (end) *start = *end - frames / rate;
    // Whole chunks overlap the range's ends: only the sample frames of the
    // range go out, so the reversed sound is as long as the range and starts
    // at its end mark as the pictures do.
    const int32_t a = std::clamp(static_cast<int32_t>(std::llround((from - *start) * rate)), 0, frames);
    const int32_t b = std::clamp(static_cast<int32_t>(std::llround((to - *start) * rate)), a, frames);
    const int32_t bytes = (b - a) * align;
    if (bytes <= 0) return true;
    uint8_t* pcm = pcm_.data() + static_cast<size_t>(a) * align;
    ReverseSampleFrames(pcm, bytes, align);
    const int32_t made = conv.Run(wave_, pcm, bytes, converted_);
    return enc_.WriteSound(&c_, converted_.data(), made, out_.Writer());
  }

  ExportJob& job_;
  const ExportInputs& in_;
  SegmentEncoder enc_;
  SegmentEncodeContext c_;
  ReverseOutput out_;
  CWave wave_;
  double total_ = 0, u_ = 0, sourceFps_ = 30;
  std::vector<uint8_t> raw_, pcm_, converted_, resized_;
};

uint32_t ReverseThread(void* arg) {
  std::unique_ptr<ReverseParam> p(static_cast<ReverseParam*>(arg));
  ExportJob& job = *p->job;
  job.BeginJob(kReverseCaptions[p->type], kJobColourSingle);
  job.JobProgress(0);
  {
    ReverseRun run(job, *p->in, p->type);
    run.Run(p->path, p->start, p->end);
  }
  job.EndJob();
  return 0;
}

}  // namespace

int StartReverseExport(ExportJob& job, std::shared_ptr<const ExportInputs> inputs, const std::string& path, int type,
                       double startMark, double endMark) {
  if (type < kExportQxv || type > kExportMp4) return 0;
  if (!inputs || !inputs->settings || inputs->list.Empty()) return -1;
  WaitExportThreads(job);
  job.abort = 0;
  job.segmentCount = 1;
  job.finalPath = path;
  auto* p = new ReverseParam{&job, std::move(inputs), path, type, startMark, endMark};
  if (!StartJobThread(job, ReverseThread, p, qx::ThreadPriority::BelowNormal)) {
    delete p;
    return -1;
  }
  return 1;
}

}  // namespace qx::cutter
