#include "engine/media/io/media_source.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include <sys/stat.h>

#include "engine/gif/gif_codec.h"
#include "engine/media/av/dshow_reader.h"
#include "engine/media/av/mf_reader.h"
#include "engine/media/qxv/movie_file.h"
#include "engine/queue/que.h"
#include "platform/time.h"

namespace {

constexpr int32_t kEngineRingBytes = 192000;
constexpr int32_t kGeneralRingBytes = 1048576;
// A GIF frame without a delay is shown for the conventional tenth of a second.
constexpr int32_t kGifDefaultDelay = 10;
constexpr int32_t kGifShortestDelay = 2;

void FreeQueued(CQue* queue) {
  if (!queue) return;
  while (void* f = queue->Pop(0)) FreeGrabbedFrame(static_cast<GrabbedFrame*>(f));
}

// Sound bits delivered for a request: negative keeps the source's (general
// readers deliver 16 then), 4 (QX-ADPCM) is taken as 16.
int32_t OutputBits(int32_t bits, int32_t sourceBits) {
  if (bits == 4) return 16;
  return bits < 0 ? sourceBits : bits;
}

double BytesPerSecond(const MediaAudioFacts& a) {
  return double(a.rate) * a.channels * a.bits / 8.0;
}

// Takes one block out of a ring: a whole block while more sound may come,
// the zero-padded rest once the producer has ended.
int32_t TakeBlock(CRingBuffer& ring, bool producerEnded, void* buffer, int32_t length) {
  const int32_t used = ring.GetUsed();
  if (used >= length) return ring.Read(buffer, length, 0);
  if (!producerEnded || used <= 0) return 0;
  const int32_t n = ring.Read(buffer, used, 0);
  std::memset(static_cast<uint8_t*>(buffer) + n, 0, static_cast<size_t>(length - n));
  return n;
}

// The movie engine's output PictureFormat of a picture request.
int32_t EngineOutputFormat(FrameFormat f) {
  switch (f) {
    case FrameFormat::kI420Codec: return 1;
    case FrameFormat::kYv12Standard: return 2;
    case FrameFormat::kNv12: return 4;
    case FrameFormat::kNone: return kMovieAudioOnly;
    default: return 3;
  }
}

// What the general readers deliver for a picture request: the playback
// reader's format code (0 32-bit top-down, 1 codec I420, 2 standard YV12)
// and the grabber's.
int32_t PlaybackPictureCode(FrameFormat f) {
  switch (f) {
    case FrameFormat::kI420Codec: return 1;
    case FrameFormat::kYv12Standard:
    case FrameFormat::kNv12: return 2;
    default: return 0;
  }
}

GrabbedFrameFormat GrabberPictureCode(FrameFormat f) {
  switch (f) {
    case FrameFormat::kI420Codec: return kFrameI420Codec;
    case FrameFormat::kYv12Standard:
    case FrameFormat::kNv12: return kFrameYv12Standard;
    default: return kFrameRgb32TopDown;
  }
}

}  // namespace

// ---- the three kinds of record ----

struct MediaSource::Engine {
  CMovieFile movie;
  std::unique_ptr<CQue> queue;
  CRingBuffer ring;
  GrabbedFrame* previous = nullptr;
  double videoPosition = 0;
  double audioPosition = 0;
  bool started = false;
  bool audioStarted = false;
  MediaAudioFacts out;
  // Where the whole frames end (seconds); the file holds less than its index
  // names when it is short of its duration.
  double wholeUntil = 0;
  bool damaged = false;
};

struct MediaSource::General {
  std::string path;
  std::unique_ptr<CMfReader> mf;
  std::unique_ptr<CDShowReader> ds;
  std::unique_ptr<CQue> queue;
  GrabbedFrame* last = nullptr;
  CRingBuffer ring;
  double duration = 0;
  bool hasVideo = false;
  bool hasAudio = false;
  int32_t width = 0, height = 0;
  double fps = 0;
  double fastestFps = 0;
  // File times of the first picture and the first sound.
  double videoStart = 0, audioStart = 0;
  // Sound placed against the picture: bytes of silence still to deliver
  // before the sound (it starts after the first picture), or of sound to
  // leave out (it starts before).
  int64_t leadSilence = 0;
  int64_t leadDrop = 0;
  int32_t rate = 0;
  int16_t channels = 0;
  int32_t bits = 16;
  int32_t fileChannels = 0, fileBits = 0;  // the decoded sound's own
  double seekTime = 0;
  double firstPictureOffset = -1;  // first picture's time past the start point; -1 before it
  double videoPosition = 0;
  double audioPosition = 0;
  bool started = false;
  bool audioStarted = false;
  bool soundOnly = false;  // a sound-only reader: nothing to reopen for sound
  MediaAudioFacts out;
};

struct MediaSource::Gif {
  std::unique_ptr<CGifCodec> gif;
  double rate = 10;     // pictures per second: one per shortest frame delay
  double duration = 0;  // seconds
  std::vector<double> starts;
  std::vector<int32_t> delays;  // 1/100 s, the default given to a picture stored without one
  int32_t shown = -1;           // the picture of the last frame taken
  double tick = 0;
  GrabbedFrame* frame = nullptr;
};

namespace {

// Takes one block of a general source's sound placed against its picture:
// the silence before a sound that starts late comes first, the sound before
// the first picture is left out. Returns the bytes taken as TakeBlock does.
int32_t TakeLeading(MediaSource::General& g, bool ended, uint8_t* out, int32_t length) {
  while (g.leadDrop > 0) {
    uint8_t scrap[4096];
    const int32_t piece =
        static_cast<int32_t>(std::min<int64_t>({g.leadDrop, int64_t(sizeof scrap), g.ring.GetUsed()}));
    if (piece <= 0) break;
    g.ring.Read(scrap, piece, 0);
    g.leadDrop -= piece;
  }
  if (g.leadDrop > 0) return 0;
  const int32_t silence = static_cast<int32_t>(std::min<int64_t>(g.leadSilence, length));
  int32_t sound = 0;
  if (silence < length) {
    sound = TakeBlock(g.ring, ended, out + silence, length - silence);
    if (sound == 0 && !(silence > 0 && ended)) return 0;
    if (sound == 0) std::memset(out + silence, 0, static_cast<size_t>(length - silence));
  }
  std::memset(out, 0, static_cast<size_t>(silence));
  g.leadSilence -= silence;
  return silence + sound;
}

}  // namespace

// ---- opening ----

namespace {

// A general record with its frame queue and sound ring, no reader yet.
std::unique_ptr<MediaSource::General> NewGeneralRecord(const char* path) {
  auto g = std::make_unique<MediaSource::General>();
  g->path = path;
  g->queue = std::make_unique<CQue>();
  if (!g->ring.Allocate(kGeneralRingBytes)) return nullptr;
  g->ring.Reset();
  return g;
}

std::unique_ptr<MediaSource::Engine> TryEngine(const char* path) {
  auto e = std::make_unique<MediaSource::Engine>();
  // Only movies with QXV video belong to the engine; other AVI files are read
  // by the general reader, which decodes their video.
  if (e->movie.OpenRead(path, 0) != kMovieOpenOk || e->movie.CodecType() < 0) return nullptr;
  const int32_t whole = e->movie.WholeVideoChunks();
  e->damaged = whole < e->movie.GetChunkCount(e->movie.VideoStream());
  e->wholeUntil = double(whole) * e->movie.MicroSecPerFrame() * 1e-6;
  return e;
}

std::unique_ptr<MediaSource::Gif> TryGif(const char* path) {
  if (!IsGifFile(path)) return nullptr;
  auto g = std::make_unique<MediaSource::Gif>();
  g->gif = std::make_unique<CGifCodec>();
  CGifCodec& c = *g->gif;
  if (c.ReadFile(path) != 0 || c.frameCount <= 0 || c.screenWidth <= 0 || c.screenHeight <= 0) return nullptr;
  int32_t shortest = std::numeric_limits<int32_t>::max();
  int64_t total = 0;
  g->starts.resize(static_cast<size_t>(c.frameCount));
  g->delays.resize(static_cast<size_t>(c.frameCount));
  for (int32_t i = 0; i < c.frameCount; ++i) {
    // A delay under 2/100 s plays as 2/100 s, as browsers play it.
    const int32_t stored = c.frames[i]->delay;
    const int32_t delay = stored <= 0 ? kGifDefaultDelay : std::max(stored, kGifShortestDelay);
    g->delays[i] = delay;
    g->starts[i] = double(total) * 0.01;
    total += delay;
    shortest = std::min(shortest, delay);
  }
  g->rate = 1.0 / (shortest * 0.01);
  g->duration = double(total) * 0.01;
  g->frame = AllocGrabbedFrame(c.screenWidth, c.screenHeight, size_t(c.screenWidth) * c.screenHeight * 4);
  if (!g->frame) return nullptr;
  g->frame->SetFormat(FrameFormat::kRgb32TopDown);
  return g;
}

std::unique_ptr<MediaSource::General> TryGeneral(const char* path, bool still, bool seekFirst) {
  std::unique_ptr<MediaSource::General> g = NewGeneralRecord(path);
  if (!g) return nullptr;
  auto mf = std::make_unique<CMfReader>();
  mf->seekBeforeFirstPicture = seekFirst ? 1 : 0;
  const int32_t a = still ? mf->OpenStill(0, -1, path, g->queue.get(), &g->ring, 0, 0, 0)
                          : mf->Open(0, -1, path, g->queue.get(), &g->ring, 0, 0, 0);
  std::unique_ptr<CDShowReader> ds;
  int32_t c = 0;
  if (a != 3) {
    ds = std::make_unique<CDShowReader>();
    c = ds->Open(0, -1, path, g->queue.get(), &g->ring, 0, kFrameRgb32TopDown);
  }
  // The reader that delivers both streams wins; otherwise the one with video
  // (the Media Foundation reader first), otherwise the one with sound.
  bool useMf;
  if (a == 3) {
    useMf = true;
  } else if (c == 3) {
    useMf = false;
  } else if (a & 1) {
    useMf = true;
  } else if (c & 1) {
    useMf = false;
  } else if (a & 2) {
    useMf = true;
  } else if (c & 2) {
    useMf = false;
  } else {
    FreeQueued(g->queue.get());
    return nullptr;
  }
  if (useMf) {
    if (ds) ds->ReleaseGraph();
    ds.reset();
    g->hasVideo = (a & 1) != 0;
    g->hasAudio = (a & 2) != 0;
    g->duration = mf->GetDuration();
    g->width = mf->videoHeader.biWidth;
    g->height = mf->videoHeader.biHeight;
    g->fps = mf->framesPerSecond;
    g->fastestFps = mf->fastestFramesPerSecond;
    g->videoStart = mf->videoStartTime;
    g->audioStart = mf->audioStartTime;
    g->rate = static_cast<int32_t>(mf->outputAudioFormat.nSamplesPerSec);
    g->channels = static_cast<int16_t>(mf->outputAudioFormat.nChannels);
    g->bits = mf->outputAudioFormat.wBitsPerSample;
    g->fileChannels = mf->nativeChannels;
    g->fileBits = mf->nativeBits;
    g->mf = std::move(mf);
  } else {
    mf->Close();
    mf.reset();
    g->hasVideo = (c & 1) != 0;
    g->hasAudio = (c & 2) != 0;
    g->duration = ds->GetDuration();
    g->width = ds->videoFormat.biWidth;
    g->height = std::abs(ds->videoFormat.biHeight);
    g->fps = ds->framesPerSecond;
    g->fastestFps = ds->fastestFramesPerSecond;
    g->videoStart = ds->videoStartTime;
    g->audioStart = ds->audioStartTime;
    g->rate = static_cast<int32_t>(ds->audioFormat.nSamplesPerSec);
    g->channels = static_cast<int16_t>(ds->audioFormat.nChannels);
    g->bits = ds->audioFormat.wBitsPerSample;
    g->fileChannels = ds->SourceChannels();
    g->fileBits = ds->SourceBits();
    // The end is told by the end of the stream alone, never guessed from the
    // duration, so that no picture of the last half second is lost.
    ds->endTime = std::numeric_limits<double>::max();
    g->ds = std::move(ds);
  }
  FreeQueued(g->queue.get());
  if (!(g->fps > 0)) g->fps = 30;
  return g;
}

// A sound-only graph: the file's sound without a picture decoder.
std::unique_ptr<MediaSource::General> TrySoundOnly(const char* path) {
  std::unique_ptr<MediaSource::General> g = NewGeneralRecord(path);
  if (!g) return nullptr;
  auto ds = std::make_unique<CDShowReader>();
  if (!(ds->OpenAudio(0, -1, path, &g->ring, 1) & 2)) return nullptr;
  ds->SetExactStart(true);
  g->hasAudio = true;
  g->soundOnly = true;
  g->duration = ds->GetDuration();
  g->rate = static_cast<int32_t>(ds->audioFormat.nSamplesPerSec);
  g->channels = static_cast<int16_t>(ds->audioFormat.nChannels);
  g->bits = ds->audioFormat.wBitsPerSample;
  g->fileChannels = ds->SourceChannels();
  g->fileBits = ds->SourceBits();
  g->fps = 30;
  g->videoStart = ds->videoStartTime;
  g->audioStart = ds->audioStartTime;
  ds->endTime = std::numeric_limits<double>::max();
  g->ds = std::move(ds);
  return g;
}

}  // namespace

MediaSource::MediaSource() = default;

std::unique_ptr<MediaSource> MediaSource::Open(const char* path, MediaOpen how) {
  if (!path || !*path) return nullptr;
  // Every reader probes the file by opening it again and seeks in it. A pipe
  // or a device would block the second open for ever (its writer is gone after
  // the first probe) or lose what the first probe read, so only regular files
  // (and names that are not files, such as addresses) are tried.
  struct stat st;
  if (stat(path, &st) == 0 && !S_ISREG(st.st_mode)) return nullptr;
  std::unique_ptr<MediaSource> s(new MediaSource);
  if ((s->engine_ = TryEngine(path))) {
    s->kind_ = MediaSourceKind::kEngine;
    return s;
  }
  if (how == MediaOpen::kEngineOnly) return nullptr;
  if ((s->gif_ = TryGif(path))) {
    s->kind_ = MediaSourceKind::kGif;
    return s;
  }
  s->kind_ = MediaSourceKind::kGeneral;
  if (how == MediaOpen::kSound && (s->general_ = TrySoundOnly(path))) return s;
  if ((s->general_ = TryGeneral(path, how == MediaOpen::kStill, how == MediaOpen::kSeekFirst))) return s;
  return nullptr;
}

MediaSource::~MediaSource() {
  if (Engine* e = engine_.get()) {
    e->movie.Playback().StopPlayback();
    e->movie.Close();
    FreeQueued(e->queue.get());
    FreeGrabbedFrame(e->previous);
  }
  if (General* g = general_.get()) {
    if (g->mf) g->mf->Close();
    if (g->ds) {
      g->ds->Stop();
      g->ds->ReleaseGraph();
    }
    FreeQueued(g->queue.get());
    FreeGrabbedFrame(g->last);
  }
  if (Gif* g = gif_.get()) FreeGrabbedFrame(g->frame);
}

CMovieFile* MediaSource::Movie() {
  return engine_ ? &engine_->movie : nullptr;
}

bool MediaSource::Damaged() const {
  return engine_ && engine_->damaged;
}

double MediaSource::Duration() const {
  switch (kind_) {
    case MediaSourceKind::kEngine: return engine_->movie.GetFileDuration();
    case MediaSourceKind::kGeneral: return general_->duration;
    default: return gif_->duration;
  }
}

bool MediaSource::Video(MediaVideoFacts* facts) const {
  switch (kind_) {
    case MediaSourceKind::kEngine: {
      const CMovieFile& m = engine_->movie;
      if (m.CodecType() < 0 || !m.VideoFormat() || m.MicroSecPerFrame() == 0) return false;
      facts->codec = m.CodecType();
      facts->width = m.Width();
      facts->height = m.Height();
      facts->fps = 1e6 / m.MicroSecPerFrame();
      return true;
    }
    case MediaSourceKind::kGeneral: {
      const General& g = *general_;
      if (!g.hasVideo) return false;
      facts->codec = 255;
      facts->width = g.width;
      facts->height = g.height;
      facts->fps = g.fps;
      facts->fastestFps = g.fastestFps;
      return true;
    }
    default: {
      const Gif& g = *gif_;
      facts->codec = 254;
      facts->width = g.gif->screenWidth;
      facts->height = g.gif->screenHeight;
      facts->fps = g.rate;
      return true;
    }
  }
}

bool MediaSource::Audio(MediaAudioFacts* facts) const {
  switch (kind_) {
    case MediaSourceKind::kEngine: {
      const CMovieFile& m = engine_->movie;
      const WaveFormatEx* wf = m.AudioFormat();
      if (!wf || m.AudioStream() < 0) return false;
      facts->rate = static_cast<int32_t>(wf->nSamplesPerSec);
      facts->channels = wf->nChannels;
      facts->bits = m.IsQxAdpcm() ? 4 : wf->wBitsPerSample;
      facts->fileChannels = facts->channels;
      facts->fileBits = facts->bits;
      return true;
    }
    case MediaSourceKind::kGeneral: {
      const General& g = *general_;
      if (!g.hasAudio) return false;
      facts->rate = g.rate;
      facts->channels = g.channels;
      facts->bits = g.bits;
      facts->fileChannels = g.fileChannels > 0 ? g.fileChannels : g.channels;
      facts->fileBits = g.fileBits > 0 ? g.fileBits : g.bits;
      return true;
    }
    default: return false;
  }
}

bool MediaSource::Seek(double t) {
  if (!std::isfinite(t) || t < 0) return false;
  switch (kind_) {
    case MediaSourceKind::kEngine: {
      Engine& e = *engine_;
      if (!e.movie.Seek(t)) return false;
      e.videoPosition = e.audioPosition = t;
      return true;
    }
    case MediaSourceKind::kGeneral: {
      General& g = *general_;
      if (g.mf) {
        if (!g.mf->Seek(t)) return false;
      } else {
        g.ds->Seek(t);
      }
      g.seekTime = t;
      g.videoPosition = g.audioPosition = t;
      return true;
    }
    default: {
      Gif& g = *gif_;
      if (t >= g.duration) return false;
      g.tick = t * g.rate;
      g.shown = -1;
      return true;
    }
  }
}

void MediaSource::SetWakeEvent(qx::Event* event) {
  wake_ = event ? event : &own_;
}

bool MediaSource::Wait(uint32_t timeoutMs) {
  return wake_->Wait(timeoutMs);
}

// Every delivery into the queue and the ring, and every reader's end, sets
// the wake event; what the caller takes wakes a playback reader waiting for
// room.
void MediaSource::Wire() {
  if (Engine* e = engine_.get()) {
    e->queue->Watch(wake_, nullptr);
    e->ring.Watch(wake_, nullptr);
  }
  if (General* g = general_.get()) {
    qx::Event* consumer = g->mf ? g->mf->Playback().ConsumerEvent() : nullptr;
    g->queue->Watch(wake_, consumer);
    g->ring.Watch(wake_, consumer);
    if (g->mf) {
      g->mf->Playback().SetEndEvent(wake_);
      g->mf->Playback().SetConsumerWakes(true);
    }
    if (g->ds) g->ds->SetEndEvent(wake_);
  }
}

bool MediaSource::Start(FrameFormat format, int32_t rate, int32_t channels, int32_t bits) {
  const bool audioOnly = format == FrameFormat::kNone;
  MediaAudioFacts in;
  const bool hasAudio = Audio(&in);
  switch (kind_) {
    case MediaSourceKind::kEngine: {
      Engine& e = *engine_;
      if (!e.queue) e.queue = std::make_unique<CQue>();
      if (!e.ring.GetSize() && !e.ring.Allocate(kEngineRingBytes)) return false;
      e.ring.Reset();
      delivered_ =
          audioOnly ? FrameFormat::kNone
          : format == FrameFormat::kI420Codec || format == FrameFormat::kYv12Standard || format == FrameFormat::kNv12
              ? format
              : FrameFormat::kRgb32TopDown;
      e.audioStarted = audioOnly && hasAudio;
      if (e.audioStarted) {
        const WaveFormatEx* wf = e.movie.AudioFormat();  // as decoded
        e.out.rate = rate < 0 ? static_cast<int32_t>(wf->nSamplesPerSec) : rate;
        e.out.channels = channels < 0 ? wf->nChannels : channels;
        e.out.bits = OutputBits(bits, wf->wBitsPerSample);
      }
      Wire();
      e.started = e.movie.Playback().StartPlayback(e.queue.get(), e.audioStarted ? &e.ring : nullptr, 0,
                                                   EngineOutputFormat(format), e.out.rate, e.out.channels, e.out.bits,
                                                   0, 0) != 0;
      return e.started;
    }
    case MediaSourceKind::kGeneral: {
      General& g = *general_;
      g.audioStarted = audioOnly && g.hasAudio;
      if (g.audioStarted) {
        g.out.rate = rate < 0 ? g.rate : rate;
        g.out.channels = channels < 0 ? g.channels : channels;
        g.out.bits = bits < 0 || bits == 4 ? 16 : bits;
      }
      bool soundGraph = g.soundOnly;  // the sound through a graph of its own, exact at a seek
      if (g.audioStarted && !g.soundOnly) {
        // Sound alone is read through a sound-only graph: it decodes no
        // pictures, and it delivers the sound to its last sample, where the
        // playback of the Media Foundation reader stops at its last whole
        // block.
        auto ds = std::make_unique<CDShowReader>();
        if (ds->OpenAudio(0, -1, g.path.c_str(), &g.ring, 1) & 2) {
          if (g.mf) g.mf->Close();
          g.mf.reset();
          if (g.ds) g.ds->ReleaseGraph();
          ds->endTime = std::numeric_limits<double>::max();
          ds->SetExactStart(true);
          if (g.seekTime > 0) ds->Seek(g.seekTime);
          g.ds = std::move(ds);
          soundGraph = true;
        }
      }
      if (g.audioStarted) {
        // The sound keeps its place against the picture, whose first frame
        // is the time every stream counts from. A sound-only graph starts a
        // seek's sound on the sample of its time, led by silence when the
        // sound begins later; else the sound comes from its own start.
        const bool exact = g.seekTime > 0 && soundGraph;
        const double sound = exact ? g.seekTime : std::max(g.audioStart, g.seekTime);
        const double lead = sound - std::max(g.videoStart, g.seekTime);
        const int64_t bytes = std::llround(std::abs(lead) * g.out.rate) * g.out.channels * (g.out.bits / 8);
        g.leadSilence = lead > 0 ? bytes : 0;
        g.leadDrop = lead < 0 ? bytes : 0;
      }
      Wire();
      if (g.mf) {
        const int32_t code = PlaybackPictureCode(format);
        if (!audioOnly && code != g.mf->outputPictureFormat) {
          // The picture at the position was decoded in the old format: decode
          // it again in the new one.
          g.mf->outputPictureFormat = code;
          g.mf->Seek(g.seekTime);
        }
        delivered_ = audioOnly ? FrameFormat::kNone : g.mf->Playback().QueuedFormat();
        g.mf->Playback().StartPlayback(g.queue.get(), &g.ring, g.audioStarted ? g.out.rate : -1,
                                       g.audioStarted ? g.out.channels : -1, g.audioStarted ? g.out.bits : -1, 1.0);
        g.started = g.mf->Playback().running.load() != 0;
      } else {
        // Each start feeds one kind of output; the other callback gets no
        // destination, so that its stream never holds the decoding up.
        if (audioOnly) {
          g.ds->videoCallback->videoQueue = nullptr;
          delivered_ = FrameFormat::kNone;
        } else {
          const GrabbedFrameFormat code = GrabberPictureCode(format);
          g.ds->videoCallback->outputFormat = code;
          g.ds->audioCallback->audioRing = nullptr;
          delivered_ = ToFrameFormat(code);
        }
        g.ds->ClearSyncSource();
        g.ds->Start(audioOnly ? nullptr : g.queue.get(), g.audioStarted ? &g.ring : nullptr,
                    g.audioStarted ? g.out.rate : -1, g.audioStarted ? g.out.channels : -1,
                    g.audioStarted ? g.out.bits : -1, 1);
        g.started = g.ds->running.load() != 0;
      }
      return g.started;
    }
    default: delivered_ = FrameFormat::kRgb32TopDown; return true;
  }
}

uint64_t MediaSource::ActivityToken() {
  uint64_t token = taken_;
  if (Engine* e = engine_.get()) {
    // The engine decodes what it reads at once: whatever it delivers is its
    // activity.
    if (e->queue) token += static_cast<uint64_t>(e->queue->GetCount());
    token += static_cast<uint64_t>(e->ring.GetUsed());
  }
  if (const General* g = general_.get()) token += g->mf ? g->mf->Activity() : g->ds ? g->ds->Activity() : 0;
  return token;
}

// Keeps the stall guard: a take ends an idle stretch; the first empty take
// starts one.
void MediaSource::Took(bool taken) {
  if (taken) {
    idle_ = false;
    ++taken_;
    return;
  }
  if (idle_) return;
  idle_ = true;
  idleSince_ = qx::MonotonicSeconds();
  idleToken_ = ActivityToken();
}

bool MediaSource::FetchFrame(GrabbedFrame** frame) {
  switch (kind_) {
    case MediaSourceKind::kEngine: {
      Engine& e = *engine_;
      if (e.damaged && e.videoPosition >= e.wholeUntil - 1e-6) return false;  // past the whole frames
      auto* f = e.started && e.queue ? static_cast<GrabbedFrame*>(e.queue->Pop(0)) : nullptr;
      Took(f != nullptr);
      if (!f) return false;
      // A frame the engine could not decode (no bytes) repeats the previous
      // picture; before the first picture there is nothing to repeat, and
      // the record itself (black) is used.
      if (f->size == 0 && e.previous) {
        e.previous->time = f->time;
        FreeGrabbedFrame(f);
      } else {
        FreeGrabbedFrame(e.previous);
        e.previous = f;
        f->SetFormat(delivered_);
      }
      e.videoPosition += double(e.movie.MicroSecPerFrame()) * 1e-6;
      *frame = e.previous;
      return true;
    }
    case MediaSourceKind::kGeneral: {
      General& g = *general_;
      auto* f = g.started ? static_cast<GrabbedFrame*>(g.queue->Pop(0)) : nullptr;
      Took(f != nullptr);
      if (!f) return false;
      FreeGrabbedFrame(g.last);
      g.last = f;
      if (f->Format() == FrameFormat::kUnknown) f->SetFormat(delivered_);
      // Times count from the first picture: a stream whose pictures start a
      // little after the start point (a container's start offset) gains no
      // extra frame for the gap.
      if (g.firstPictureOffset < 0) g.firstPictureOffset = std::max(0.0, f->time - g.seekTime);
      g.videoPosition = std::max(g.videoPosition, f->time - g.firstPictureOffset + 1.0 / g.fps);
      *frame = f;
      return true;
    }
    default: {
      Gif& g = *gif_;
      const double t = g.tick / g.rate;
      if (t >= g.duration - 1e-9) return false;
      const int32_t count = static_cast<int32_t>(g.starts.size());
      int32_t shown = count - 1;
      for (int32_t i = 1; i < count; ++i) {
        if (g.starts[i] > t + 1e-9) {
          shown = i - 1;
          break;
        }
      }
      int32_t alpha = 0;
      g.gif->ComposeFrame(shown, reinterpret_cast<uint32_t*>(g.frame->Pixels()), &alpha);
      g.shown = shown;
      g.frame->time = t;
      g.tick += 1;
      *frame = g.frame;
      return true;
    }
  }
}

bool MediaSource::FetchFrameCopy(void* buffer) {
  GrabbedFrame* f = nullptr;
  if (!FetchFrame(&f)) return false;
  std::memcpy(buffer, f->Pixels(), FrameFormatBytes(delivered_, f->width, f->height));
  return true;
}

bool MediaSource::SoughtPicture(void* buffer) {
  General* g = general_.get();
  if (!g || g->started || !g->mf) return false;
  CMfReader& mf = *g->mf;
  // The picture stands in the reader's current frame in its output format;
  // only the unflipped 32-bit one is what Start(kRgb32TopDown) delivers.
  if (!mf.hasVideo || mf.stillPicture || !mf.frameReady || mf.outputPictureFormat != 0 || mf.flip || mf.cropOn.load())
    return false;
  return mf.GetFrame(static_cast<uint32_t*>(buffer)) != 0;
}

int32_t MediaSource::GifPictureShown() const {
  return gif_ ? gif_->shown : -1;
}

int32_t MediaSource::GifPictureDelay(int32_t picture) const {
  if (!gif_ || picture < 0 || picture >= static_cast<int32_t>(gif_->delays.size())) return 0;
  return gif_->delays[static_cast<size_t>(picture)];
}

int32_t MediaSource::FetchAudio(void* buffer, int32_t length) {
  if (length <= 0) return 0;
  int32_t n = 0;
  if (Engine* e = engine_.get()) {
    if (!e->audioStarted) return 0;
    const bool ended = e->movie.Playback().AudioEnded();
    n = TakeBlock(e->ring, ended, buffer, length);
    if (n > 0) e->audioPosition += length / BytesPerSecond(e->out);
  } else if (General* g = general_.get()) {
    if (!g->audioStarted) return 0;
    const bool ended = g->mf ? (g->mf->endFlags.load() & kMfAudioEnded) != 0 : g->ds->IsAtEnd() != 0;
    n = TakeLeading(*g, ended, static_cast<uint8_t*>(buffer), length);
    if (n > 0) g->audioPosition += length / BytesPerSecond(g->out);
  } else {
    return 0;
  }
  Took(n > 0);
  return n;
}

void MediaSource::State(MediaState* state) {
  bool stalled = false;
  if (idle_) {
    const uint64_t token = ActivityToken();
    const double now = qx::MonotonicSeconds();
    if (token != idleToken_) {
      idleToken_ = token;
      idleSince_ = now;
    } else {
      stalled = now - idleSince_ >= kStallSeconds;
    }
  }
  switch (kind_) {
    case MediaSourceKind::kEngine: {
      Engine& e = *engine_;
      // The end flags are read before the queue and the ring, so that nothing
      // delivered before the end is overlooked.
      const bool videoDone = e.movie.Playback().VideoEnded(), audioDone = e.movie.Playback().AudioEnded();
      state->videoPosition = e.videoPosition;
      state->audioPosition = e.audioPosition;
      state->videoEnded = !e.started || (videoDone && e.queue->GetCount() == 0) ||
                          (e.damaged && e.videoPosition >= e.wholeUntil - 1e-6);
      state->audioEnded = !e.audioStarted || (audioDone && e.ring.GetUsed() == 0);
      break;
    }
    case MediaSourceKind::kGeneral: {
      General& g = *general_;
      bool videoDone, audioDone;
      if (g.mf) {
        const int32_t flags = g.mf->endFlags.load();
        videoDone = !g.hasVideo || (flags & kMfVideoEnded) != 0;
        audioDone = !g.hasAudio || (flags & kMfAudioEnded) != 0;
      } else {
        videoDone = audioDone = g.ds->IsAtEnd() != 0;
      }
      state->videoPosition = g.videoPosition;
      state->audioPosition = g.audioPosition;
      // Past the later of the start point and the pictures' own start, from
      // which the sound is placed already.
      state->firstPictureOffset = g.firstPictureOffset < 0
                                      ? -1
                                      : std::max(0.0, g.firstPictureOffset - std::max(0.0, g.videoStart - g.seekTime));
      state->videoEnded = !g.started || delivered_ == FrameFormat::kNone || (videoDone && g.queue->GetCount() == 0);
      state->audioEnded = !g.audioStarted || (audioDone && g.ring.GetUsed() == 0);
      break;
    }
    default: {
      Gif& g = *gif_;
      state->videoPosition = g.tick / g.rate;
      state->audioPosition = 0;
      state->videoEnded = g.tick / g.rate >= g.duration - 1e-9;
      state->audioEnded = true;
      break;
    }
  }
  // A stall ends what has not ended by itself; a reader that ended without a
  // word during the wait has not stalled.
  state->stalled = stalled && !(state->videoEnded && state->audioEnded);
  if (state->stalled) state->videoEnded = state->audioEnded = true;
}
