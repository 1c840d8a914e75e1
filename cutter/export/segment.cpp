#include "cutter/export/segment.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "cutter/core/playback.h"
#include "cutter/export/loudness.h"
#include "cutter/export/transition.h"
#include "engine/media/audio/qx_adpcm.h"
#include "engine/media/audio/wave.h"
#include "engine/media/audio/wave_fft.h"
#include "engine/media/av/dshow_reader.h"
#include "engine/media/av/mf_reader.h"
#include "engine/media/qxv/movie_file.h"
#include "engine/media/qxv/qxv_format.h"
#include "engine/pixel/blit.h"
#include "engine/pixel/colour.h"
#include "engine/pixel/scale.h"
#include "engine/queue/grabbed_frame.h"
#include "platform/time.h"

namespace qx::cutter {

namespace {

constexpr int32_t kRingBytes = 1 << 20;
constexpr size_t kWorkBytes = 2u << 20;
void FreeQueued(CQue& q) {
  while (q.GetCount() > 0) {
    if (void* p = q.Pop(0)) FreeGrabbedFrame(static_cast<GrabbedFrame*>(p));
  }
}

template <class T>
void ResampleFrames(double speed, int channels, const T* src, int srcFrames, T* dst, int dstFrames) {
  for (int i = 0; i < dstFrames; ++i) {
    const double x = i * speed;
    int a = static_cast<int>(x);
    const double f = x - a;
    a = std::min(a, srcFrames - 1);
    const int b = std::min(a + 1, srcFrames - 1);
    for (int c = 0; c < channels; ++c) {
      const double va = src[a * channels + c], vb = src[b * channels + c];
      dst[i * channels + c] = static_cast<T>(va + (vb - va) * f);
    }
  }
}

// The ring emptied of an item's sound; the mix of the audio tracks that
// feeds it instead runs on across the items.
void ResetItemSound(SegmentEncodeContext* c) {
  if (!c->mixer) c->ring.Reset();
}

// The queue and the ring emptied and no longer watched.
void EmptySinks(SegmentEncodeContext* c) {
  c->frames.Watch(nullptr, nullptr);
  c->ring.Watch(nullptr, nullptr);
  FreeQueued(c->frames);
  ResetItemSound(c);
}

// The segment's mix from `position` seconds into loop `lap`: on the block
// grid a mix from the lap's start lays (so that every segment of a split
// export mixes the same blocks), the bytes before the position skipped.
void PositionMixer(SegmentEncodeContext* c, int32_t lap, double position) {
  c->mixerLap = lap;
  c->mixerSkip = StartMixerOnGrid(*c->mixer, position, c->rate, c->channels, c->bits);
}

}  // namespace

bool RangeHasSound(const ExportInputs& in, int32_t firstItem) {
  if (!in.audioTracks.empty()) return true;
  if (in.list.Empty()) return false;
  return (in.list.At(std::clamp(firstItem, 0, in.list.Count() - 1)).streams & kStreamAudio) != 0;
}

int32_t AudioWanted(const SegmentEncodeContext* c) {
  const int32_t frameBytes = c->channels * c->bits / 8;
  const int64_t left = std::llround((c->part - c->audioTime) * c->rate);
  if (left <= 0 || frameBytes <= 0) return 0;
  return static_cast<int32_t>(std::min<int64_t>(c->blockBytes, left * frameBytes));
}

// How much sound to take at once: a block (or what the part still lacks);
// after the reader's end, the whole sample frames left in the ring, up to that.
int32_t TakeableAudio(SegmentEncodeContext* c, int32_t want, bool readerEnded) {
  if (!readerEnded) return want;
  const int32_t frameBytes = c->channels * c->bits / 8;
  const int32_t left = frameBytes > 0 ? c->ring.GetUsed() / frameBytes * frameBytes : 0;
  return std::max(frameBytes, std::min(want, left));
}

double GridTolerance(double speed, double fps) {
  return std::min(0.002, 0.1 * speed / fps);
}

int FrameGridRepeats(double t, int64_t written, double speed, double fps, double origin) {
  const double step = speed / fps;
  const double eps = GridTolerance(speed, fps);
  t -= origin;
  if (t + eps < static_cast<double>(written) * step) return -1;
  // The frame goes to the last slot at or before its time.
  const int64_t slot = static_cast<int64_t>(std::floor((t + eps) / step));
  return static_cast<int>(std::clamp<int64_t>(slot - written, 0, 1 << 24));
}

bool FrameSlotBefore(double t, double end, double speed, double fps, double origin) {
  const double step = speed / fps;
  const double eps = GridTolerance(speed, fps);
  const double slot = std::floor((t - origin + eps) / step);
  return origin + slot * step < end - eps;
}

double FrameGridOrigin(double offset, double speed, double fps) {
  if (offset <= 0 || speed <= 0 || fps <= 0) return 0;
  const double step = speed / fps;
  // The same tolerance decides which segment a slot falls in on both sides
  // of a seam: the one before writes the slots before offset - eps.
  // (a slot within that tolerance before the start is the segment's first)
  const double first = std::ceil((offset - GridTolerance(speed, fps)) / step) * step;
  return first - offset;
}

void ResampleLinear(double speed, int channels, const int16_t* source, int sourceBytes, int16_t* destination,
                    int destinationBytes) {
  if (channels < 1 || speed <= 0) return;
  const int srcFrames = sourceBytes / (2 * channels);
  const int dstFrames = destinationBytes / (2 * channels);
  if (srcFrames <= 0) return;
  ResampleFrames(speed, channels, source, srcFrames, destination, dstFrames);
}

Letterbox FitLetterbox(int w, int h, int ow, int oh) {
  Letterbox b;
  if (w <= 0 || h <= 0 || ow <= 0 || oh <= 0) return b;
  const double f = std::min(static_cast<double>(ow) / w, static_cast<double>(oh) / h);
  b.width = std::max(1, static_cast<int>(w * f));
  b.height = std::max(1, static_cast<int>(h * f));
  b.x = (ow - b.width) / 2;
  b.y = (oh - b.height) / 2;
  return b;
}

SegmentEncodeContext::SegmentEncodeContext() : wave(std::make_unique<CWave>()) {}

SegmentEncodeContext::~SegmentEncodeContext() {
  SegmentEncoder::ReleaseTransitionReaders(this);
  FreeQueued(frames);
  if (aspectTable) FreeRgb32ScaleTable(&aspectTable);
  if (outTable) FreeRgb32ScaleTable(&outTable);
  if (equalizer) FreeEqualizer(equalizer);
}

bool SegmentEncoder::InitSegmentContext(SegmentEncodeContext* c, int index) {
  const SegmentSpan& s = job_.segments[index].span;
  const CutList& list = in_.list;
  if (list.Empty()) return false;
  c->startItem = s.startItem;
  c->endItem = s.endItem;
  c->currentItem = s.startItem;
  c->startOffset = s.startOffset;
  c->endOffset = s.endOffset;
  c->segmentStart = s.start;
  c->segmentEnd = s.end;
  c->seamAfter = index + 1 < job_.segmentCount;
  const CutItem& first = list.At(std::clamp(job_.firstItem, 0, list.Count() - 1));
  c->fps = first.frameDuration > 0 ? 1.0 / first.frameDuration : 30.0;
  c->outWidth = first.width;
  c->outHeight = first.height;
  const CutterConfig& cfg = in_.settings->config;
  // The stored rectangle cut to the first item's frame, as the preview shows
  // it: a rectangle past the frame would ask for an output of its own size.
  const TrimWindow trim = BoundedTrimming(cfg, first.width, first.height);
  c->trimOn = trim.on;
  if (c->trimOn) {
    c->trimLeft = trim.left;
    c->trimTop = trim.top;
    c->trimRight = trim.right;
    c->trimBottom = trim.bottom;
    c->outWidth = trim.Width();
    c->outHeight = trim.Height();
  }
  c->aspectOn = cfg.aspectOn != 0 && cfg.aspectHeight > 0;
  if (c->aspectOn) {
    c->aspectWidth = std::max(1, static_cast<int>(c->outHeight * cfg.aspectWidth / cfg.aspectHeight));
    c->aspectHeight = c->outHeight;
    c->outWidth = c->aspectWidth;
  }
  // One block is 2^k sample frames, k the block order of the rate (at least 1).
  c->blockBytes = std::max(2, QxAdpcmBlockSamples(c->rate)) * c->channels * c->bits / 8;
  c->work0.resize(kWorkBytes);
  c->work1.resize(kWorkBytes);
  c->block.assign(static_cast<size_t>(c->blockBytes), 0);
  c->blockFill = 0;
  if (!c->ring.GetSize() && !c->ring.Allocate(kRingBytes)) return false;
  c->ring.Reset();
  if (in_.settings->config1.equalizerOn) {
    c->equalizer = c->wave->CreateEqualizer(c->channels, c->rate, c->bits, in_.settings->config1.equalizerBooster);
    BuildEqualizerCurve(*c->wave, c->equalizer, 1, in_.settings->config1);
  }
  c->timeBase = 0;
  c->written = 0;
  c->pictureWritten = false;
  c->mixer.reset();
  if (!in_.audioTracks.empty() && !c->videoOnly) {
    c->mixer = std::make_unique<CAudioTrackMixer>();
    c->mixer->SetTracks(in_.audioTracks);
    c->mixer->audioOffsetOn = in_.settings->config2.audioOffsetOn;
    c->mixer->audioOffset = in_.settings->config2.audioOffset;
    c->mixer->SetOutputRing(&c->ring);
    c->mixer->seekOnBlockGrid = true;
    const double loop = c->mixer->TotalLength();
    PositionMixer(c, LoopIndex(c->segmentStart, loop), LoopPosition(c->segmentStart, loop));
  }
  return true;
}

bool SegmentEncoder::OpenSegmentItem(SegmentEncodeContext* c) {
  const CutItem& item = in_.list.At(c->currentItem);
  const double offset = c->currentItem == c->startItem ? c->startOffset : 0.0;
  if (c->startItem == c->endItem)
    c->part = c->segmentEnd - c->segmentStart;
  else if (c->currentItem == c->endItem)
    c->part = c->endOffset;
  else
    c->part = item.ListLength() - offset;
  c->part = std::max(c->part, 0.0);
  c->lastFrameTime = 0;
  c->itemFrames = 0;
  c->stallTick = 0;
  c->idlePasses = 0;
  // With audio tracks the mix is every item's sound and the readers give none.
  const bool sound = ((item.streams & kStreamAudio) != 0 || c->mixer) && !c->videoOnly;
  const bool readerSound = sound && !c->mixer;
  c->itemChannels = sound ? c->channels : 0;
  c->audioTime = sound ? 0.0 : c->part;
  // The current item or the next one inside the segment is a transition.
  const bool nextIsTransition = c->currentItem < c->endItem && in_.list.At(c->currentItem + 1).kind == kKindTransition;
  c->transition = item.kind == kKindTransition || nextIsTransition;
  c->reader.reset();
  c->readerShift = 0;
  c->seekPending = false;
  if (item.kind == kKindTransition) return OpenTransitionItem(c, item, offset, readerSound);
  CRingBuffer* ring = readerSound ? &c->ring : nullptr;
  if (c->kept) {
    // The right side of the transition before it goes on into this item:
    // re-targeted onto the segment's queue and ring, unpaused; what it had
    // queued is there already.
    c->dshow = std::move(c->kept.dshow);
    c->movie = std::move(c->kept.movie);
    c->mf = std::move(c->kept.mf);
    c->reader = std::move(c->kept.reader);
    c->kept.Reset();
    c->readerShift = c->keptShift;
    const CutterConfig2& c2 = in_.settings->config2;
    c->reader->StartExport(&c->frames, ring, c->rate, c->channels, c->bits, c2.audioOffsetOn, c2.audioOffset, &c->wake);
    c->handedFrom.reset();
    return true;
  }
  ReleaseTransitionReaders(c);
  switch (item.kind) {
    case kKindQxv:
      c->movie = std::make_unique<CMovieFile>();
      c->reader = MakeMovieItemReader(*c->movie);
      break;
    case kKindDirectShow:
    case kKindDirectShowAvi:
      c->dshow = std::make_unique<CDShowReader>();
      c->reader = MakeDirectShowItemReader(*c->dshow, true);
      break;
    case kKindWindowsMedia:
    case kKindMediaFoundation:
      c->mf = std::make_unique<CMfReader>();
      c->reader = MakeMediaItemReader(*c->mf, true);
      break;
    default: return false;
  }
  FreeQueued(c->frames);
  ResetItemSound(c);
  c->reader->SetExportPlanar(c->pixelFormat == 1);  // a reader that cannot gives 32-bit pictures
  c->reader->SetDecoderThreads(c->threadShare);
  if (!c->reader->Open(item, &c->frames, ring, in_.settings->config.backgroundColor)) {
    c->reader.reset();
    return false;
  }
  if (c->trimOn) {
    // Each item's reader crops to the rectangle cut to its own frame; an item
    // the rectangle misses gives its whole frame, fitted to the output.
    const TrimWindow t = BoundedTrimming(in_.settings->config, item.width, item.height);
    if (t.on) c->reader->SetCrop(true, t.left, t.top, t.right, t.bottom);
  }
  // The seek decodes from the key frame before the offset on: StartSegmentItem
  // does it without the job mutex, so that segments set out side by side.
  c->seekOffset = offset;
  c->seekRing = ring;
  c->seekPending = true;
  return true;
}

void SegmentEncoder::StartSegmentItem(SegmentEncodeContext* c) {
  if (!c->seekPending) return;
  c->seekPending = false;
  if (!c->reader) return;
  c->reader->Seek(c->seekOffset);
  FreeQueued(c->frames);
  ResetItemSound(c);
  const CutterConfig2& c2 = in_.settings->config2;
  c->reader->StartExport(&c->frames, c->seekRing, c->rate, c->channels, c->bits, c2.audioOffsetOn, c2.audioOffset,
                         &c->wake);
}

bool SegmentEncoder::OpenTransitionItem(SegmentEncodeContext* c, const CutItem& item, double offset, bool sound) {
  const CutList& list = in_.list;
  const int index = c->currentItem;
  if (index <= 0 || index + 1 >= list.Count()) {
    ReleaseTransitionReaders(c);
    return false;
  }
  const CutItem& left = list.At(index - 1);
  const CutItem& right = list.At(index + 1);
  const uint32_t background = in_.settings->config.backgroundColor;
  // The right side runs on into the right item when that is in the segment.
  const double rightSpan = index + 1 <= c->endItem ? right.sourceEnd : -1;
  const int rate = sound ? c->rate : -1, channels = sound ? c->channels : -1, bits = sound ? c->bits : -1;
  std::unique_ptr<CCutTransition> t;
  const bool fromKept = static_cast<bool>(c->kept);
  if (fromKept) {
    const int32_t kind = c->kept.kind;
    t = CCutTransition::CreateFromReader(kind, right.path, rate, channels, bits, item.width, item.height,
                                         item.secondPath, item.inPoint, item.sourceEnd, item.sourceLength, item.effect,
                                         std::move(c->kept), background, rightSpan);
    c->kept.Reset();
  } else {
    t = CCutTransition::Create(right.path, rate, channels, bits, item.width, item.height, item.secondPath, item.inPoint,
                               item.sourceEnd, item.sourceLength, item.effect, left.path, background, rightSpan);
  }
  ReleaseTransitionReaders(c);
  if (!t) return false;
  if (c->trimOn) {
    const TrimWindow w = BoundedTrimming(in_.settings->config, item.width, item.height);
    if (w.on) t->SetCrop(w.left, w.top, w.right, w.bottom);
  }
  // A transition made here starts at the start offset; one on the kept
  // reader starts at its beginning, where that reader was opened again.
  t->Seek(fromKept ? 0.0 : offset);
  FreeQueued(c->frames);
  ResetItemSound(c);
  c->frames.Watch(&c->wake, nullptr);
  c->ring.Watch(&c->wake, nullptr);
  if (!t->Play(&c->frames, sound ? &c->ring : nullptr, 0)) return false;
  c->transitionItem = std::move(t);
  return true;
}

void SegmentEncoder::KeepReader(SegmentEncodeContext* c, int32_t kind) {
  c->reader->PauseDelivery();
  c->kept.Reset();
  c->kept.kind = kind;
  c->kept.dshow = std::move(c->dshow);
  c->kept.movie = std::move(c->movie);
  c->kept.mf = std::move(c->mf);
  c->kept.reader = std::move(c->reader);
}

void SegmentEncoder::ReleaseTransitionReaders(SegmentEncodeContext* c) {
  c->kept.Reset();
  c->handedFrom.reset();
  c->transitionItem.reset();
  c->handedFrames = 0;
}

bool SegmentEncoder::ItemEnded(SegmentEncodeContext* c, bool audioComplete) {
  if (c->transitionItem) return c->transitionItem->Delivered();
  return !c->reader || c->reader->Ended(audioComplete);
}

bool SegmentEncoder::IsItemDrained(SegmentEncodeContext* c) {
  if (c->audioTime >= c->part && c->part <= c->lastFrameTime) return true;
  const int32_t want = AudioWanted(c);
  // The end is read before the queue and the ring, so that what the reader
  // delivered before it reported its end is still taken.
  const bool ended = ItemEnded(c, want == 0 || c->mixer);
  if (c->frames.GetCount() > 0) return false;
  // The mix always comes (silence once it has ended): the part is filled
  // with it whenever the reader ends.
  if (c->mixer && want > 0) return false;
  if (want > 0 && c->ring.GetUsed() >= TakeableAudio(c, want, ended)) return false;
  if (ended) return true;
  // A transition plays as fast as it is taken and says when it has given
  // everything: no clock ends it.
  if (c->transitionItem || !c->reader->MayStall()) {
    c->stallTick = 0;
    return false;
  }
  // The stall counts from the reader's last step: a reader that still
  // demuxes or decodes is late (a loaded machine), not stalled, and its
  // pictures are waited for.
  const uint64_t now = qx::ClockMs();
  const uint64_t activity = c->reader->Activity();
  if (c->stallTick == 0 || activity != c->stallActivity) {
    c->stallTick = now;
    c->stallActivity = activity;
    return false;
  }
  return now - c->stallTick >= kStallMs;
}

GrabbedFrame* SegmentEncoder::PopSegmentFrame(SegmentEncodeContext* c) {
  if (c->lastFrameTime >= c->part) {
    // Pictures past the part are of no use; freed, they leave the reader
    // room to deliver the sound the part still lacks.
    FreeQueued(c->frames);
    return nullptr;
  }
  if (c->frames.GetCount() == 0) return nullptr;
  // Sound is taken first while the picture runs ahead of it.
  const int32_t want = AudioWanted(c);
  if (c->lastFrameTime > c->audioTime && want > 0 && c->ring.GetUsed() >= want) return nullptr;
  auto* f = static_cast<GrabbedFrame*>(c->frames.Pop(1));
  if (!f) return nullptr;
  const double offset = c->currentItem == c->startItem ? c->startOffset : 0.0;
  double t = f->time;
  // A handed-over reader's own frames are on the right file's time.
  if (c->handedFrames > 0)
    --c->handedFrames;
  else
    t -= c->readerShift;
  if (!(t < 0.1 && t < offset)) t -= offset;
  f->time = t;
  c->lastFrameTime = t;
  ++c->itemFrames;
  return f;
}

int32_t SegmentEncoder::PopSegmentAudio(SegmentEncodeContext* c) {
  if (c->mixer) return PopMixedAudio(c);
  // Whole blocks, and at the end of the part only what it still lacks.
  const int32_t want = AudioWanted(c);
  if (want == 0) {
    c->audioTime = std::max(c->audioTime, c->part);
    // Sound past the part is dropped as it comes, so that a reader waiting
    // for room in the ring goes on to the pictures the part still lacks.
    while (c->ring.GetUsed() > 0 && !c->work0.empty()) {
      const int32_t n = std::min(c->ring.GetUsed(), static_cast<int32_t>(c->work0.size()));
      if (c->ring.Read(c->work0.data(), n, 0) <= 0) break;
    }
    return 0;
  }
  // The end of the reader's sound is taken whole, though shorter than a block.
  const int32_t take = TakeableAudio(c, want, ItemEnded(c, false));
  if (take <= 0 || c->ring.GetUsed() < take) return 0;
  if (c->audioTime > c->lastFrameTime && !(c->idlePasses > 100 && c->frames.GetCount() == 0)) return 0;
  const int32_t n = c->ring.Read(c->work0.data(), take, 0);
  if (n <= 0) return 0;
  c->audioTime += static_cast<double>(n) / (static_cast<double>(c->rate) * c->channels * c->bits / 8);
  return n;
}

int32_t SegmentEncoder::PopMixedAudio(SegmentEncodeContext* c) {
  int32_t want = AudioWanted(c);
  if (want == 0) {
    // What is mixed past the part belongs to the next item.
    c->audioTime = std::max(c->audioTime, c->part);
    return 0;
  }
  CAudioTrackMixer& m = *c->mixer;
  const int32_t frameBytes = c->channels * c->bits / 8;
  const double loop = m.TotalLength();
  if (loop > 0) {
    // Not across the start of the next lap: the mix starts again there.
    const double here = c->timeBase + c->segmentStart + c->audioTime;
    int64_t left = std::llround(((c->mixerLap + 1.0) * loop - here) * c->rate);
    if (left <= 0) {
      PositionMixer(c, c->mixerLap + 1, 0.0);
      left = std::llround(loop * c->rate);
    }
    want = static_cast<int32_t>(std::min<int64_t>(want, std::max<int64_t>(1, left) * frameBytes));
  }
  // The first block's bytes before the segment's start.
  while (c->mixerSkip > 0) {
    const int32_t n = static_cast<int32_t>(std::min<int64_t>(
        {c->mixerSkip, static_cast<int64_t>(c->ring.GetUsed()), static_cast<int64_t>(c->work0.size())}));
    if (n <= 0 || c->ring.Read(c->work0.data(), n, 0) <= 0) return 0;
    c->mixerSkip -= n;
  }
  if (c->audioTime > c->lastFrameTime && !(c->idlePasses > 100 && c->frames.GetCount() == 0)) return 0;
  // Read before the ring: once the mix has ended its last block is in there.
  const bool ended = m.Position() >= loop - kMixTailSeconds;
  int32_t n;
  if (c->ring.GetUsed() >= want) {
    n = c->ring.Read(c->work0.data(), want, 0);
  } else if (ended) {
    n = c->ring.Read(c->work0.data(), c->ring.GetUsed() / frameBytes * frameBytes, 0);
    std::memset(c->work0.data() + n, c->bits == 8 ? 0x80 : 0, static_cast<size_t>(want - n));
    n = want;
  } else {
    return 0;
  }
  if (n <= 0) return 0;
  c->audioTime += static_cast<double>(n) / (static_cast<double>(c->rate) * frameBytes);
  return n;
}

const uint32_t* SegmentEncoder::FitFrameToOutput(GrabbedFrame* f, SegmentEncodeContext* c) {
  const int w = f->width, h = f->height;
  if (w <= 0 || h <= 0) return nullptr;
  const FrameFormat format = f->Format();
  if (format != FrameFormat::kRgb32BottomUp && format != FrameFormat::kRgb32TopDown && format != FrameFormat::kUnknown)
    return nullptr;
  Picture& p = c->composed;
  p.width = w;
  p.height = h;
  p.pixels.resize(static_cast<size_t>(w) * h);
  const auto* src = reinterpret_cast<const uint32_t*>(f->Pixels());
  if (format == FrameFormat::kRgb32TopDown) {
    for (int y = 0; y < h; ++y)
      std::memcpy(&p.pixels[static_cast<size_t>(h - 1 - y) * w], src + static_cast<size_t>(y) * w, w * 4u);
  } else {
    std::memcpy(p.pixels.data(), src, p.pixels.size() * 4);
  }
  FrameComposer& composer = in_.composer ? *in_.composer : ownComposer_;
  composer.ComposeFrame(p.pixels.data(), w, h, 0, c->segmentStart + f->time, SnapshotComposeSettings(*in_.settings),
                        in_.compose);
  Picture* cur = &p;
  if (c->aspectOn && c->aspectWidth != cur->width) {
    Picture& a = c->aspect;
    a.width = c->aspectWidth;
    a.height = cur->height;
    a.pixels.resize(static_cast<size_t>(a.width) * a.height);
    const auto* s8 = reinterpret_cast<const uint8_t*>(cur->pixels.data());
    auto* d8 = reinterpret_cast<uint8_t*>(a.pixels.data());
    if (a.width > cur->width || a.width * 2 < cur->width ||
        !BuildRgb32ScaleTable(cur->width, cur->height, a.width, a.height, &c->aspectTable))
      ResizeRgb32Rows(s8, cur->width, cur->height, d8, a.width, a.height);
    else
      ApplyRgb32ScaleTable(s8, d8, c->aspectTable);
    cur = &a;
  }
  if (cur->width == c->outWidth && cur->height == c->outHeight) return cur->pixels.data();
  const Letterbox b = FitLetterbox(cur->width, cur->height, c->outWidth, c->outHeight);
  std::vector<uint32_t> fitted(static_cast<size_t>(b.width) * b.height);
  const auto* s8 = reinterpret_cast<const uint8_t*>(cur->pixels.data());
  auto* f8 = reinterpret_cast<uint8_t*>(fitted.data());
  const bool grows = b.width > cur->width || b.height > cur->height;
  const bool halves = b.width * 2 < cur->width || b.height * 2 < cur->height;
  if (grows || halves || !BuildRgb32ScaleTable(cur->width, cur->height, b.width, b.height, &c->outTable))
    ResizeRgb32(s8, cur->width, cur->height, f8, b.width, b.height);
  else
    ApplyRgb32ScaleTable(s8, f8, c->outTable);
  Picture& o = c->output;
  o.width = c->outWidth;
  o.height = c->outHeight;
  o.pixels.resize(static_cast<size_t>(o.width) * o.height);
  PasteRgb32Opaque(f8, b.width, b.height, b.x, b.y, reinterpret_cast<uint8_t*>(o.pixels.data()), o.width, o.height);
  return o.pixels.data();
}

void SegmentEncoder::UseYuvInput(SegmentEncodeContext* c, int32_t codecType) const {
  c->pixelFormat = 0;
  // Only the DCT codecs take the planes as they stand; the raw codecs turn
  // planes into their own layouts by other routes, so they keep 32-bit input.
  if (!IsDctCodec(codecType) || c->trimOn || c->aspectOn) return;
  if (c->outWidth <= 0 || c->outHeight <= 0 || (c->outWidth | c->outHeight) & 1) return;
  // Any composition step works on 32-bit pictures (its planar forms change
  // the rounding of the colours and filter luma alone): such a segment keeps
  // the 32-bit path so that its output is the same either way.
  const ComposeSettings s = SnapshotComposeSettings(*in_.settings);
  for (int i = 0; i < kAdjustmentCount; ++i)
    if (s.adjustOn[i]) return;
  if (s.noiseOn) return;
  if (in_.compose.zooms && !in_.compose.zooms->empty()) return;
  if (in_.compose.overlays && !in_.compose.overlays->empty()) return;
  // Every item gives planar pictures of the output's size: the system and
  // media readers do; the QXV engine and transitions do not, and a picture
  // of another size needs the letterbox fit.
  for (int i = c->startItem; i <= c->endItem; ++i) {
    if (i < 0 || i >= in_.list.Count()) return;
    const CutItem& item = in_.list.At(i);
    const bool planarReader = item.kind == kKindDirectShow || item.kind == kKindDirectShowAvi ||
                              item.kind == kKindWindowsMedia || item.kind == kKindMediaFoundation;
    if (!planarReader || item.width != c->outWidth || item.height != c->outHeight) return;
  }
  c->pixelFormat = 1;
}

const uint8_t* SegmentEncoder::PlanarFrameToOutput(GrabbedFrame* f, SegmentEncodeContext* c) {
  const int w = c->outWidth, h = c->outHeight;
  if (f->Format() == FrameFormat::kI420Codec && f->width == w && f->height == h) {
    // The readers' planes run top-down, as the encoder's planar input does;
    // the writer copies the picture before the frame is freed.
    return f->Pixels();
  }
  const size_t luma = static_cast<size_t>(w) * h, chroma = static_cast<size_t>(w / 2) * (h / 2);
  c->planar.resize(luma + 2 * chroma);
  uint8_t* y = c->planar.data();
  uint8_t* u = y + luma;
  uint8_t* v = u + chroma;
  // Anything else (a 32-bit picture, or planes of another size after a
  // rotation or a change of size inside the file) takes the 32-bit fit, then
  // the conversion the encoder would have made itself.
  GrabbedFrame* rgb = f;
  if (f->Format() == FrameFormat::kI420Codec) {
    if (f->width <= 0 || f->height <= 0 || (f->width | f->height) & 1) return nullptr;
    rgb = AllocGrabbedFrame(f->width, f->height, static_cast<size_t>(f->width) * f->height * 4);
    if (!rgb) return nullptr;
    const size_t fl = static_cast<size_t>(f->width) * f->height,
                 fc = static_cast<size_t>(f->width / 2) * (f->height / 2);
    ConvertPlanar420ToRgb32Banded(f->Pixels(), f->Pixels() + fl, f->Pixels() + fl + fc, rgb->Pixels(), f->width,
                                  f->height, f->width, f->height, 1);
    rgb->time = f->time;
    rgb->SetFormat(FrameFormat::kRgb32BottomUp);
  }
  const uint32_t* pic = FitFrameToOutput(rgb, c);
  if (pic) ConvertRgb32ToPlanar420Banded(reinterpret_cast<const uint8_t*>(pic), w, h, w, h, y, u, v, 1);
  if (rgb != f) FreeGrabbedFrame(rgb);
  return pic ? y : nullptr;
}

void SegmentEncoder::ProcessAudioBlock(SegmentEncodeContext* c) {
  if (c->equalizer) c->wave->ApplyEqualizer(c->equalizer, c->block.data(), c->block.data(), c->blockBytes);
  ApplyGainAndAutoLevel(c->normalizeOn, c->autoLevelOn, c->bits, c->block.data(), c->blockFill, c->gain,
                        &c->autoLevelFactor);
  c->blockFill = 0;
}

void SegmentEncoder::CloseSegmentItem(SegmentEncodeContext* c) {
  c->composed.pixels.clear();
  c->aspect.pixels.clear();
  c->output.pixels.clear();
  const bool goesOn = !job_.abort.load() && c->currentItem < c->endItem;
  if (c->transitionItem) {
    // After a transition its right side's reader goes on into the next
    // item; on abort and at the segment's last item it goes with the
    // transition.
    if (goesOn) {
      int kind = 0, handed = 0;
      OwnedItemReader right = c->transitionItem->StopAndHandOver(&kind, &handed);
      if (right) {
        c->kept = std::move(right);
        c->handedFrames = handed;
        c->keptShift = c->transitionItem->Head();
        c->handedFrom = std::move(c->transitionItem);
      }
    }
    c->transitionItem.reset();
    if (!c->kept) EmptySinks(c);
    c->timeBase += c->part;
    return;
  }
  if (goesOn && c->reader && in_.list.At(c->currentItem + 1).kind == kKindTransition) {
    // Kept, paused, for the transition, which plays the file's tail on it
    // from the start again.
    KeepReader(c, in_.list.At(c->currentItem).kind);
    EmptySinks(c);
    c->timeBase += c->part;
    return;
  }
  if (c->reader) {
    c->reader->StopPlayback();
    c->reader->Close();
  }
  // The watches name events of the reader, which goes now.
  c->frames.Watch(nullptr, nullptr);
  c->ring.Watch(nullptr, nullptr);
  c->reader.reset();
  c->movie.reset();
  c->mf.reset();
  c->dshow.reset();
  FreeQueued(c->frames);
  ResetItemSound(c);
  c->timeBase += c->part;
}

void SegmentEncoder::FreeSegmentContextBuffers(SegmentEncodeContext* c) {
  if (c->equalizer) FreeEqualizer(c->equalizer);
  c->equalizer = nullptr;
  if (c->aspectTable) FreeRgb32ScaleTable(&c->aspectTable);
  if (c->outTable) FreeRgb32ScaleTable(&c->outTable);
  if (c->mixer) c->mixer->Stop();
  c->mixer.reset();
  ReleaseTransitionReaders(c);
  c->work0.clear();
  c->work1.clear();
  c->block.clear();
}

bool SegmentEncoder::WriteBlock(SegmentEncodeContext* c, SegmentWriter& w) {
  const int32_t bytes = c->blockFill;
  ProcessAudioBlock(c);
  if (c->videoOnly) return true;
  return w.WriteAudio(c->block.data(), bytes);
}

bool SegmentEncoder::FlushAudio(SegmentEncodeContext* c, SegmentWriter& w) {
  if (!FlushStretch(c, w)) return false;
  if (c->blockFill <= 0) return true;
  if (w.WholeBlocksOnly()) {
    std::memset(c->block.data() + c->blockFill, c->bits == 8 ? 0x80 : 0,
                static_cast<size_t>(c->blockBytes - c->blockFill));
    c->blockFill = c->blockBytes;
  }
  return WriteBlock(c, w);
}

bool SegmentEncoder::FlushStretch(SegmentEncodeContext* c, SegmentWriter& w) {
  if (!c->stretch.Active()) return true;
  c->stretched.clear();
  c->stretch.Flush(&c->stretched);
  return AddBlockBytes(c, c->stretched.data(), static_cast<int32_t>(c->stretched.size()), w);
}

bool SegmentEncoder::TakeAudio(SegmentEncodeContext* c, int32_t bytes, SegmentWriter& w) {
  const uint8_t* src = c->work0.data();
  if (c->speed != 1.0) {
    int32_t n = static_cast<int32_t>(bytes / c->speed) & ~3;
    if (c->stretch.Active()) {
      c->stretched.clear();
      c->stretch.Put(src, bytes, std::max(n, 0), &c->stretched);
      return AddBlockBytes(c, c->stretched.data(), static_cast<int32_t>(c->stretched.size()), w);
    }
    if (n < 4) return true;
    n = std::min<int32_t>(n, static_cast<int32_t>(c->work1.size()));
    if (c->bits == 16) {
      ResampleLinear(c->speed, c->channels, reinterpret_cast<const int16_t*>(src), bytes,
                     reinterpret_cast<int16_t*>(c->work1.data()), n);
    } else {
      ResampleFrames(c->speed, c->channels, src, bytes / c->channels, c->work1.data(), n / c->channels);
    }
    src = c->work1.data();
    bytes = n;
  }
  return AddBlockBytes(c, src, bytes, w);
}

bool SegmentEncoder::WriteSound(SegmentEncodeContext* c, const uint8_t* pcm, int32_t bytes, SegmentWriter& w) {
  if (bytes <= 0) return true;
  if (c->work0.size() < static_cast<size_t>(bytes)) c->work0.resize(static_cast<size_t>(bytes));
  const size_t slowed = static_cast<size_t>(bytes / std::max(c->speed, 0.1)) + 8;
  if (c->work1.size() < slowed) c->work1.resize(slowed);
  std::memcpy(c->work0.data(), pcm, static_cast<size_t>(bytes));
  return TakeAudio(c, bytes, w);
}

void SetupSpeedChange(SegmentEncodeContext* c, const ExportInputs& in) {
  if (!in.speedOn) return;
  c->speed = std::clamp(in.speed, 0.1, 100.0);
  // Pitch correction stretches the sound in time instead of resampling it.
  c->stretch = TempoStretch();
  if (in.pitchOn && c->speed != 1.0) c->stretch.Init(c->speed, c->channels, c->rate, c->bits);
}

bool SegmentEncoder::AddBlockBytes(SegmentEncodeContext* c, const uint8_t* src, int32_t bytes, SegmentWriter& w) {
  while (bytes > 0) {
    const int32_t take = std::min(bytes, c->blockBytes - c->blockFill);
    std::memcpy(c->block.data() + c->blockFill, src, static_cast<size_t>(take));
    c->blockFill += take;
    src += take;
    bytes -= take;
    if (c->blockFill == c->blockBytes && !WriteBlock(c, w)) return false;
  }
  return true;
}

bool SegmentEncoder::WriteRepeat(SegmentEncodeContext* c, SegmentWriter& w) {
  if (c->pictureWritten) return w.WriteRepeat();
  // Nothing to repeat yet (the segment's items gave no picture before their
  // end): a repeat would be a delta with no picture before it, which no
  // reader can decode. A black picture of the output takes the slot, whole.
  const int w0 = c->outWidth, h0 = c->outHeight;
  if (w0 <= 0 || h0 <= 0) return false;
  std::vector<uint32_t> black(static_cast<size_t>(w0) * h0, 0);
  bool ok;
  if (c->pixelFormat == 1) {
    const size_t luma = static_cast<size_t>(w0) * h0, chroma = static_cast<size_t>(w0 / 2) * (h0 / 2);
    c->planar.resize(luma + 2 * chroma);
    uint8_t* y = c->planar.data();
    ConvertRgb32ToPlanar420Banded(reinterpret_cast<const uint8_t*>(black.data()), w0, h0, w0, h0, y, y + luma,
                                  y + luma + chroma, 1);
    ok = w.WriteFrame(y);
  } else {
    ok = w.WriteFrame(black.data());
  }
  c->pictureWritten = true;
  return ok;
}

bool SegmentEncoder::RunItems(SegmentEncodeContext* c, int index, SegmentWriter& w) {
  const double total = c->segmentEnd - c->segmentStart;
  bool ok = true;
  for (c->currentItem = c->startItem; c->currentItem <= c->endItem && ok; ++c->currentItem) {
    {
      qx::MutexLock lock(job_.mutex);
      if (job_.abort.load()) return false;
      OpenSegmentItem(c);
    }
    StartSegmentItem(c);
    bool stop = false;
    for (;;) {
      if (job_.ReportSegmentProgress(c->timeBase + c->lastFrameTime, total, index)) {
        stop = true;
        break;
      }
      if (IsItemDrained(c)) break;
      GrabbedFrame* f = PopSegmentFrame(c);
      const int32_t a = PopSegmentAudio(c);
      if (!f && !a) {
        // A reader that always reports its end is waited for: how long it
        // takes depends on the machine's load, never the output.
        if (++c->idlePasses >= kMaxIdlePasses && !(c->reader && c->reader->AlwaysEnds())) break;
        c->wake.Wait(1);
        continue;
      }
      c->idlePasses = 0;
      // Something came: the stall is counted from the last delivery.
      c->stallTick = 0;
      if (f) {
        // The range is [start mark, end mark): a frame at the end mark (within
        // the grid's tolerance) is the first past it. A seam with the next
        // segment lies anywhere in a slot: the slot that it cuts is this
        // segment's, and so is a picture starting in it past the seam (its
        // slot on one segment; the next segment's grid begins after it).
        const double t = c->lastFrameTime + c->timeBase;
        const bool seam = c->seamAfter && c->currentItem == c->endItem;
        if (c->lastFrameTime < c->part - GridTolerance(c->speed, c->fps) ||
            (seam && FrameSlotBefore(t, c->timeBase + c->part, c->speed, c->fps, c->gridOrigin))) {
          f->time = t;
          const int repeats = FrameGridRepeats(t, c->written, c->speed, c->fps, c->gridOrigin);
          if (repeats >= 0) {
            const void* pic = c->pixelFormat == 1 ? static_cast<const void*>(PlanarFrameToOutput(f, c))
                                                  : static_cast<const void*>(FitFrameToOutput(f, c));
            if (pic) {
              // Slots before the segment's first picture show that picture
              // (a repeat there would have nothing before it).
              const bool first = !c->pictureWritten;
              if (first) ok = w.WriteFrame(pic);
              c->pictureWritten = true;
              for (int r = 0; r < repeats && ok; ++r, ++c->written) ok = w.WriteRepeat();
              if (ok && !first) ok = w.WriteFrame(pic);
              ++c->written;
            }
          }
        }
        FreeGrabbedFrame(f);
      }
      if (a && ok) ok = TakeAudio(c, a, w);
      if (!ok) {
        job_.abort = 1;
        stop = true;
        break;
      }
    }
    // A reader that ended well before the part has run out of data: the
    // part ends where its pictures and sound end, and so does the segment.
    bool sourceEnded = false;
    if (!stop && !job_.abort.load() && c->reader && c->reader->Ended(true)) {
      const CutItem& item = in_.list.At(c->currentItem);
      double reached = c->itemChannels > 0 ? c->audioTime : 0.0;
      if (c->itemFrames > 0) {
        const double frame = item.frameDuration > 0 ? item.frameDuration : 1.0 / c->fps;
        reached = std::max(reached, c->lastFrameTime + frame);
      }
      if (reached < c->part - kSourceEndedSeconds) {
        sourceEnded = true;
        c->part = std::max(reached, 0.0);
        job_.segments[index].sourceEnded = item.path;
      }
    }
    // The end of the item: its sound made up to the part with silence, and
    // the picture held until it covers the sound.
    // Not around a transition: its sound and pictures run on across the
    // seam, exact to the sample.
    if (!stop && !job_.abort.load() && !c->videoOnly && c->itemChannels > 0 && !c->transition) {
      const int32_t frameBytes = c->channels * c->bits / 8;
      int64_t left = std::llround((c->part - c->audioTime) / c->speed * c->rate) * frameBytes;
      // The stretch's sound of the item comes before the silence after it.
      if (left > 0) ok = FlushStretch(c, w);
      const std::vector<uint8_t> silence(static_cast<size_t>(c->blockBytes), c->bits == 8 ? 0x80 : 0);
      while (left > 0 && ok) {
        const int32_t n = static_cast<int32_t>(std::min<int64_t>(left, c->blockBytes));
        ok = AddBlockBytes(c, silence.data(), n, w);
        left -= n;
      }
      c->audioTime = std::max(c->audioTime, c->part);
      const double end = c->timeBase + c->part;
      const double eps = GridTolerance(c->speed, c->fps);
      while (ok && c->gridOrigin + static_cast<double>(c->written) * c->speed / c->fps < end - eps) {
        ok = WriteRepeat(c, w);
        ++c->written;
      }
    }
    CloseSegmentItem(c);
    if (stop || job_.abort.load()) return false;
    if (sourceEnded) break;
  }
  if (ok) ok = FlushAudio(c, w);
  return ok;
}

}  // namespace qx::cutter
