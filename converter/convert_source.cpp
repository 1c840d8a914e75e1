#include "converter/convert_source.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "engine/media/av/dshow_reader.h"
#include "engine/media/av/mf_reader.h"
#include "engine/queue/grabbed_frame.h"
#include "engine/queue/que.h"
#include "engine/media/qxv/movie_file.h"
#include "engine/gif/gif_codec.h"

namespace {

constexpr int32_t kEngineRingBytes = 192000;
constexpr int32_t kGeneralRingBytes = 1048576;
// A GIF frame without a delay is shown for the conventional tenth of a second.
constexpr int32_t kGifDefaultDelay = 10;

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

double BytesPerSecond(const SourceAudioInfo& a) {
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

}  // namespace

int64_t SourcePictureBytes(int32_t format, int32_t width, int32_t height) {
  const int64_t w = width, h = height;
  if (format == kPictureRgb32) return w * h * 4;
  return w * h + 2 * (w / 2) * (h / 2);
}

// ---- the three kinds of record ----

struct EngineSource {
  CMovieFile movie;
  std::unique_ptr<CQue> queue;
  CRingBuffer ring;
  GrabbedFrame* previous = nullptr;
  double videoPosition = 0;
  double audioPosition = 0;
  int32_t format = kPictureRgb32;
  bool started = false;
  bool audioStarted = false;
  SourceAudioInfo out;
};

struct GeneralSource {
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
  int32_t rate = 0;
  int16_t channels = 0;
  int32_t bits = 16;
  int32_t format = kPictureRgb32;
  double seekTime = 0;
  double firstPictureOffset = -1;  // first picture's time past the start point; -1 before it
  double videoPosition = 0;
  double audioPosition = 0;
  bool started = false;
  bool audioStarted = false;
  bool soundOnly = false;  // a sound-only reader: nothing to reopen for sound
  SourceAudioInfo out;
};

struct GifSource {
  std::unique_ptr<CGifCodec> gif;
  double rate = 10;     // pictures per second: one per shortest frame delay
  double duration = 0;  // seconds
  std::vector<double> starts;
  double tick = 0;
  int32_t format = kPictureRgb32;
  GrabbedFrame* frame = nullptr;
};

struct ConvertSource {
  int32_t kind = kSourceEngine;
  std::unique_ptr<EngineSource> engine;
  std::unique_ptr<GeneralSource> general;
  std::unique_ptr<GifSource> gif;
};

// ---- opening ----

namespace {

ConvertSource* WrapGeneral(std::unique_ptr<GeneralSource> g) {
  auto* s = new ConvertSource;
  s->kind = kSourceGeneral;
  s->general = std::move(g);
  return s;
}

// A general record with its frame queue and sound ring, no reader yet.
std::unique_ptr<GeneralSource> NewGeneralRecord(const char* path) {
  auto g = std::make_unique<GeneralSource>();
  g->path = path;
  g->queue = std::make_unique<CQue>();
  if (!g->ring.Allocate(kGeneralRingBytes)) return nullptr;
  g->ring.Reset();
  return g;
}

ConvertSource* TryEngine(const char* path) {
  auto e = std::make_unique<EngineSource>();
  // Only movies with QXV video belong to the engine; other AVI files are read
  // by the general reader, which decodes their video.
  if (e->movie.OpenRead(path, 0) != kMovieOpenOk || e->movie.CodecType() < 0) return nullptr;
  auto* s = new ConvertSource;
  s->kind = kSourceEngine;
  s->engine = std::move(e);
  return s;
}

ConvertSource* TryGif(const char* path) {
  if (!IsGifFile(path)) return nullptr;
  auto g = std::make_unique<GifSource>();
  g->gif = std::make_unique<CGifCodec>();
  CGifCodec& c = *g->gif;
  if (c.ReadFile(path) != 0 || c.frameCount <= 0 || c.screenWidth <= 0 || c.screenHeight <= 0) return nullptr;
  int32_t shortest = std::numeric_limits<int32_t>::max();
  int64_t total = 0;
  g->starts.resize(static_cast<size_t>(c.frameCount));
  for (int32_t i = 0; i < c.frameCount; ++i) {
    const int32_t delay = c.frames[i]->delay > 0 ? c.frames[i]->delay : kGifDefaultDelay;
    g->starts[i] = double(total) * 0.01;
    total += delay;
    shortest = std::min(shortest, delay);
  }
  g->rate = 1.0 / (shortest * 0.01);
  g->duration = double(total) * 0.01;
  g->frame = AllocGrabbedFrame(c.screenWidth, c.screenHeight, size_t(c.screenWidth) * c.screenHeight * 4);
  if (!g->frame) return nullptr;
  auto* s = new ConvertSource;
  s->kind = kSourceGif;
  s->gif = std::move(g);
  return s;
}

ConvertSource* TryGeneral(const char* path) {
  std::unique_ptr<GeneralSource> g = NewGeneralRecord(path);
  if (!g) return nullptr;
  auto mf = std::make_unique<CMfReader>();
  const int32_t a = mf->Open(0, -1, path, g->queue.get(), &g->ring, 0, 0, kPictureRgb32);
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
    g->rate = static_cast<int32_t>(mf->outputAudioFormat.nSamplesPerSec);
    g->channels = static_cast<int16_t>(mf->outputAudioFormat.nChannels);
    g->bits = mf->outputAudioFormat.wBitsPerSample;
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
    g->rate = static_cast<int32_t>(ds->audioFormat.nSamplesPerSec);
    g->channels = static_cast<int16_t>(ds->audioFormat.nChannels);
    g->bits = ds->audioFormat.wBitsPerSample;
    // The end is told by the end of the stream alone, never guessed from the
    // duration, so that no picture of the last half second is lost.
    ds->endTime = std::numeric_limits<double>::max();
    g->ds = std::move(ds);
  }
  FreeQueued(g->queue.get());
  if (!(g->fps > 0)) g->fps = 30;
  return WrapGeneral(std::move(g));
}

// A sound-only graph: the file's sound without a picture decoder.
ConvertSource* TrySoundOnly(const char* path) {
  std::unique_ptr<GeneralSource> g = NewGeneralRecord(path);
  if (!g) return nullptr;
  auto ds = std::make_unique<CDShowReader>();
  if (!(ds->OpenAudio(0, -1, path, &g->ring, 1) & 2)) return nullptr;
  g->hasAudio = true;
  g->soundOnly = true;
  g->duration = ds->GetDuration();
  g->rate = static_cast<int32_t>(ds->audioFormat.nSamplesPerSec);
  g->channels = static_cast<int16_t>(ds->audioFormat.nChannels);
  g->bits = ds->audioFormat.wBitsPerSample;
  g->fps = 30;
  ds->endTime = std::numeric_limits<double>::max();
  g->ds = std::move(ds);
  return WrapGeneral(std::move(g));
}

}  // namespace

ConvertSource* OpenConvertSource(const char* path) {
  if (!path || !*path) return nullptr;
  if (ConvertSource* s = TryEngine(path)) return s;
  if (ConvertSource* s = TryGif(path)) return s;
  return TryGeneral(path);
}

ConvertSource* OpenEngineSource(const char* path) {
  return path && *path ? TryEngine(path) : nullptr;
}

ConvertSource* OpenSoundSource(const char* path) {
  if (!path || !*path) return nullptr;
  if (ConvertSource* s = TryEngine(path)) return s;
  if (ConvertSource* s = TryGif(path)) return s;
  if (ConvertSource* s = TrySoundOnly(path)) return s;
  return TryGeneral(path);
}

void CloseConvertSource(ConvertSource* source) {
  if (!source) return;
  if (EngineSource* e = source->engine.get()) {
    e->movie.StopPlayback();
    e->movie.Close();
    FreeQueued(e->queue.get());
    FreeGrabbedFrame(e->previous);
  }
  if (GeneralSource* g = source->general.get()) {
    if (g->mf) g->mf->Close();
    if (g->ds) {
      g->ds->Stop();
      g->ds->ReleaseGraph();
    }
    FreeQueued(g->queue.get());
    FreeGrabbedFrame(g->last);
  }
  if (GifSource* g = source->gif.get()) FreeGrabbedFrame(g->frame);
  delete source;
}

int32_t GetSourceKind(const ConvertSource* source) {
  return source->kind;
}

CMovieFile* GetSourceMovie(ConvertSource* source) {
  return source->engine ? &source->engine->movie : nullptr;
}

double GetSourceDuration(ConvertSource* source) {
  switch (source->kind) {
    case kSourceEngine: return source->engine->movie.GetFileDuration();
    case kSourceGeneral: return source->general->duration;
    default: return source->gif->duration;
  }
}

bool GetSourceVideo(ConvertSource* source, SourceVideoInfo* info) {
  switch (source->kind) {
    case kSourceEngine: {
      CMovieFile& m = source->engine->movie;
      if (m.CodecType() < 0 || !m.VideoFormat() || m.MicroSecPerFrame() == 0) return false;
      info->codec = m.CodecType();
      info->width = m.Width();
      info->height = m.Height();
      info->fps = 1e6 / m.MicroSecPerFrame();
      return true;
    }
    case kSourceGeneral: {
      const GeneralSource& g = *source->general;
      if (!g.hasVideo) return false;
      info->codec = 255;
      info->width = g.width;
      info->height = g.height;
      info->fps = g.fps;
      return true;
    }
    default: {
      const GifSource& g = *source->gif;
      info->codec = 254;
      info->width = g.gif->screenWidth;
      info->height = g.gif->screenHeight;
      info->fps = g.rate;
      return true;
    }
  }
}

bool GetSourceAudio(ConvertSource* source, SourceAudioInfo* info) {
  switch (source->kind) {
    case kSourceEngine: {
      CMovieFile& m = source->engine->movie;
      const WaveFormatEx* wf = m.AudioFormat();
      if (!wf || m.AudioStream() < 0) return false;
      info->rate = static_cast<int32_t>(wf->nSamplesPerSec);
      info->channels = wf->nChannels;
      info->bits = m.IsQxAdpcm() ? 4 : wf->wBitsPerSample;
      return true;
    }
    case kSourceGeneral: {
      const GeneralSource& g = *source->general;
      if (!g.hasAudio) return false;
      info->rate = g.rate;
      info->channels = g.channels;
      info->bits = g.bits;
      return true;
    }
    default: return false;
  }
}

bool SeekSource(ConvertSource* source, double t) {
  if (!std::isfinite(t) || t < 0) return false;
  switch (source->kind) {
    case kSourceEngine: {
      EngineSource& e = *source->engine;
      if (!e.movie.Seek(t)) return false;
      e.videoPosition = e.audioPosition = t;
      return true;
    }
    case kSourceGeneral: {
      GeneralSource& g = *source->general;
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
      GifSource& g = *source->gif;
      if (t >= g.duration) return false;
      g.tick = t * g.rate;
      return true;
    }
  }
}

bool StartSourceOutput(ConvertSource* source, int32_t format, int32_t rate, int32_t channels, int32_t bits) {
  const bool audioOnly = format == kPictureNone;
  SourceAudioInfo in;
  const bool hasAudio = GetSourceAudio(source, &in);
  switch (source->kind) {
    case kSourceEngine: {
      EngineSource& e = *source->engine;
      if (!e.queue) e.queue = std::make_unique<CQue>();
      if (!e.ring.GetSize() && !e.ring.Allocate(kEngineRingBytes)) return false;
      e.ring.Reset();
      static const int32_t kEngineFormat[] = {3, 1, 2, 4};
      const int32_t engineFormat = audioOnly ? kMovieAudioOnly : kEngineFormat[std::clamp(format, 0, 3)];
      e.format = format;
      e.audioStarted = audioOnly && hasAudio;
      if (e.audioStarted) {
        const WaveFormatEx* wf = e.movie.AudioFormat();  // as decoded
        e.out.rate = rate < 0 ? static_cast<int32_t>(wf->nSamplesPerSec) : rate;
        e.out.channels = channels < 0 ? wf->nChannels : channels;
        e.out.bits = OutputBits(bits, wf->wBitsPerSample);
      }
      e.started = e.movie.StartPlayback(e.queue.get(), e.audioStarted ? &e.ring : nullptr, 0, engineFormat, e.out.rate,
                                        e.out.channels, e.out.bits, 0, 0) != 0;
      return e.started;
    }
    case kSourceGeneral: {
      GeneralSource& g = *source->general;
      g.format = format;
      g.audioStarted = audioOnly && g.hasAudio;
      if (g.audioStarted) {
        g.out.rate = rate < 0 ? g.rate : rate;
        g.out.channels = channels < 0 ? g.channels : channels;
        g.out.bits = bits < 0 || bits == 4 ? 16 : bits;
      }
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
          if (g.seekTime > 0) ds->Seek(g.seekTime);
          g.ds = std::move(ds);
        }
      }
      if (g.mf) {
        if (!audioOnly && format != g.mf->outputPictureFormat) {
          // The picture at the position was decoded in the old format: decode
          // it again in the new one.
          g.mf->outputPictureFormat = format == kPictureNv12 ? kPicturePlanar2 : format;
          g.mf->Seek(g.seekTime);
        }
        g.mf->StartPlayback(g.queue.get(), &g.ring, g.audioStarted ? g.out.rate : -1,
                            g.audioStarted ? g.out.channels : -1, g.audioStarted ? g.out.bits : -1, 1.0);
        g.started = g.mf->running.load() != 0;
      } else {
        static const int32_t kGrabberFormat[] = {kFrameRgb32TopDown, kFrameI420Codec, kFrameYv12Standard,
                                                 kFrameYv12Standard};
        // Each start feeds one kind of output; the other callback gets no
        // destination, so that its stream never holds the decoding up.
        if (audioOnly) {
          g.ds->videoCallback->videoQueue = nullptr;
        } else {
          g.ds->videoCallback->outputFormat = kGrabberFormat[std::clamp(format, 0, 3)];
          g.ds->audioCallback->audioRing = nullptr;
        }
        g.ds->ClearSyncSource();
        g.ds->Start(audioOnly ? nullptr : g.queue.get(), g.audioStarted ? &g.ring : nullptr,
                    g.audioStarted ? g.out.rate : -1, g.audioStarted ? g.out.channels : -1,
                    g.audioStarted ? g.out.bits : -1, 1);
        g.started = g.ds->running.load() != 0;
      }
      return g.started;
    }
    default: source->gif->format = format; return true;
  }
}

bool FetchFramePointer(ConvertSource* source, GrabbedFrame** frame) {
  switch (source->kind) {
    case kSourceEngine: {
      EngineSource& e = *source->engine;
      if (!e.started || !e.queue) return false;
      auto* f = static_cast<GrabbedFrame*>(e.queue->Pop(0));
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
      }
      e.videoPosition += double(e.movie.MicroSecPerFrame()) * 1e-6;
      *frame = e.previous;
      return true;
    }
    case kSourceGeneral: {
      GeneralSource& g = *source->general;
      if (!g.started) return false;
      auto* f = static_cast<GrabbedFrame*>(g.queue->Pop(0));
      if (!f) return false;
      FreeGrabbedFrame(g.last);
      g.last = f;
      // Times count from the first picture: a stream whose pictures start a
      // little after the start point (a container's start offset) gains no
      // extra frame for the gap.
      if (g.firstPictureOffset < 0) g.firstPictureOffset = std::max(0.0, f->time - g.seekTime);
      g.videoPosition = std::max(g.videoPosition, f->time - g.firstPictureOffset + 1.0 / g.fps);
      *frame = f;
      return true;
    }
    default: {
      GifSource& g = *source->gif;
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
      g.frame->time = t;
      g.tick += 1;
      *frame = g.frame;
      return true;
    }
  }
}

bool FetchFrameCopy(ConvertSource* source, void* buffer) {
  GrabbedFrame* f = nullptr;
  if (!FetchFramePointer(source, &f)) return false;
  int32_t format = kPictureRgb32;
  if (source->engine) format = source->engine->format;
  if (source->general) format = source->general->format;
  const int64_t bytes = SourcePictureBytes(format, f->width, f->height);
  std::memcpy(buffer, f->Pixels(), static_cast<size_t>(bytes));
  return true;
}

int32_t FetchSourceAudio(ConvertSource* source, void* buffer, int32_t length) {
  if (length <= 0) return 0;
  if (EngineSource* e = source->engine.get()) {
    if (!e->audioStarted) return 0;
    const bool ended = e->movie.AudioEnded();
    const int32_t n = TakeBlock(e->ring, ended, buffer, length);
    if (n > 0) e->audioPosition += length / BytesPerSecond(e->out);
    return n;
  }
  if (GeneralSource* g = source->general.get()) {
    if (!g->audioStarted) return 0;
    const bool ended = g->mf ? (g->mf->endFlags.load() & kMfAudioEnded) != 0 : g->ds->IsAtEnd() != 0;
    const int32_t n = TakeBlock(g->ring, ended, buffer, length);
    if (n > 0) g->audioPosition += length / BytesPerSecond(g->out);
    return n;
  }
  return 0;
}

void GetSourceState(ConvertSource* source, SourceState* state) {
  switch (source->kind) {
    case kSourceEngine: {
      EngineSource& e = *source->engine;
      // The end flags are read before the queue and the ring, so that nothing
      // delivered before the end is overlooked.
      const bool videoDone = e.movie.VideoEnded(), audioDone = e.movie.AudioEnded();
      state->videoPosition = e.videoPosition;
      state->audioPosition = e.audioPosition;
      state->videoEnded = !e.started || (videoDone && e.queue->GetCount() == 0);
      state->audioEnded = !e.audioStarted || (audioDone && e.ring.GetUsed() == 0);
      return;
    }
    case kSourceGeneral: {
      GeneralSource& g = *source->general;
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
      state->videoEnded = !g.started || g.format == kPictureNone || (videoDone && g.queue->GetCount() == 0);
      state->audioEnded = !g.audioStarted || (audioDone && g.ring.GetUsed() == 0);
      return;
    }
    default: {
      GifSource& g = *source->gif;
      state->videoPosition = g.tick / g.rate;
      state->audioPosition = 0;
      state->videoEnded = g.tick / g.rate >= g.duration - 1e-9;
      state->audioEnded = true;
      return;
    }
  }
}
