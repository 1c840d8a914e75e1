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

// The current item's offset into its file: the segment's start offset in
// its first item, else 0.
double ItemStartOffset(const SegmentEncodeContext* c) {
  return c->item.index == c->span.startItem ? c->span.startOffset : 0.0;
}

}  // namespace

bool RangeHasSound(const ExportInputs& in, int32_t firstItem) {
  if (!in.audioTracks.empty()) return true;
  if (in.list.Empty()) return false;
  return (in.list.At(std::clamp(firstItem, 0, in.list.Count() - 1)).streams & kStreamAudio) != 0;
}

int32_t AudioWanted(const SegmentEncodeContext* c) {
  const int32_t frameBytes = c->sound.FrameBytes();
  const int64_t left = std::llround((c->item.part - c->item.audioTime) * c->sound.rate);
  if (left <= 0 || frameBytes <= 0) return 0;
  return static_cast<int32_t>(std::min<int64_t>(c->sound.blockBytes, left * frameBytes));
}

// How much sound to take at once: a block (or what the part still lacks);
// after the reader's end, the whole sample frames left in the ring, up to that.
int32_t TakeableAudio(SegmentEncodeContext* c, int32_t want, bool readerEnded) {
  if (!readerEnded) return want;
  const int32_t frameBytes = c->sound.FrameBytes();
  const int32_t left = frameBytes > 0 ? c->source.ring.GetUsed() / frameBytes * frameBytes : 0;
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

ItemSource::ItemSource() = default;

ItemSource::~ItemSource() {
  ReleaseTransitions();
  FreeQueued(frames);
}

bool ItemSource::Ended(bool audioComplete) const {
  if (transitionItem) return transitionItem->Delivered();
  return !reader || reader->Ended(audioComplete);
}

void ItemSource::ResetItemSound() {
  if (!mixer) ring.Reset();
}

void ItemSource::EmptySinks() {
  frames.Watch(nullptr, nullptr);
  ring.Watch(nullptr, nullptr);
  FreeQueued(frames);
  ResetItemSound();
}

void ItemSource::KeepReader(int32_t kind) {
  reader->PauseDelivery();
  kept.Reset();
  kept.kind = kind;
  kept.dshow = std::move(dshow);
  kept.movie = std::move(movie);
  kept.mf = std::move(mf);
  kept.reader = std::move(reader);
}

void ItemSource::TakeKeptReader() {
  dshow = std::move(kept.dshow);
  movie = std::move(kept.movie);
  mf = std::move(kept.mf);
  reader = std::move(kept.reader);
  kept.Reset();
  readerShift = keptShift;
}

void ItemSource::CloseReader() {
  if (reader) {
    reader->StopPlayback();
    reader->Close();
  }
  // The watches name events of the reader, which goes now.
  frames.Watch(nullptr, nullptr);
  ring.Watch(nullptr, nullptr);
  reader.reset();
  movie.reset();
  mf.reset();
  dshow.reset();
  FreeQueued(frames);
  ResetItemSound();
}

void ItemSource::ReleaseTransitions() {
  kept.Reset();
  handedFrom.reset();
  transitionItem.reset();
  handedFrames = 0;
}

void ItemSource::PositionMixer(int32_t lap, double position, int32_t rate, int32_t channels, int32_t bits) {
  mixerLap = lap;
  mixerSkip = StartMixerOnGrid(*mixer, position, rate, channels, bits);
}

PicturePath::~PicturePath() {
  FreeScaleTables();
}

PicturePath::Planes PicturePath::PlanarOutput() {
  const size_t luma = static_cast<size_t>(outWidth) * outHeight,
               chroma = static_cast<size_t>(outWidth / 2) * (outHeight / 2);
  planar.resize(luma + 2 * chroma);
  uint8_t* y = planar.data();
  return Planes{y, y + luma, y + luma + chroma};
}

void PicturePath::FreeScaleTables() {
  if (aspectTable) FreeRgb32ScaleTable(&aspectTable);
  if (outTable) FreeRgb32ScaleTable(&outTable);
}

void PicturePath::ClearPictures() {
  composed.pixels.clear();
  aspect.pixels.clear();
  output.pixels.clear();
}

SoundPath::SoundPath() : wave(std::make_unique<CWave>()) {}

SoundPath::~SoundPath() {
  ReleaseEqualizer();
}

void SoundPath::StartBlocks() {
  // One block is 2^k sample frames, k the block order of the rate (at least 1).
  blockBytes = std::max(2, QxAdpcmBlockSamples(rate)) * channels * bits / 8;
  block.assign(static_cast<size_t>(blockBytes), 0);
  blockFill = 0;
}

void SoundPath::ProcessBlock() {
  if (equalizer) wave->ApplyEqualizer(equalizer, block.data(), block.data(), blockBytes);
  ApplyGainAndAutoLevel(normalizeOn, autoLevelOn, bits, block.data(), blockFill, gain, &autoLevelFactor);
  blockFill = 0;
}

void SoundPath::ReleaseEqualizer() {
  if (equalizer) FreeEqualizer(equalizer);
  equalizer = nullptr;
}

bool SegmentEncoder::InitSegmentContext(SegmentEncodeContext* c, int index) {
  const SegmentSpan& s = job_.segments[index].span;
  const CutList& list = in_.list;
  if (list.Empty()) return false;
  c->span = s;
  c->item.index = s.startItem;
  c->grid.seamAfter = index + 1 < job_.segmentCount;
  const CutItem& first = list.At(std::clamp(job_.firstItem, 0, list.Count() - 1));
  c->grid.fps = first.frameDuration > 0 ? 1.0 / first.frameDuration : 30.0;
  c->picture.outWidth = first.width;
  c->picture.outHeight = first.height;
  const CutterConfig& cfg = in_.settings->config;
  // The stored rectangle cut to the first item's frame, as the preview shows
  // it: a rectangle past the frame would ask for an output of its own size.
  const TrimWindow trim = BoundedTrimming(cfg, first.width, first.height);
  c->picture.trim = trim;
  if (trim.on) {
    c->picture.outWidth = trim.Width();
    c->picture.outHeight = trim.Height();
  }
  c->picture.aspectOn = cfg.aspectOn != 0 && cfg.aspectHeight > 0;
  if (c->picture.aspectOn) {
    c->picture.aspectWidth = std::max(1, static_cast<int>(c->picture.outHeight * cfg.aspectWidth / cfg.aspectHeight));
    c->picture.aspectHeight = c->picture.outHeight;
    c->picture.outWidth = c->picture.aspectWidth;
  }
  c->sound.StartBlocks();
  c->sound.work0.resize(kWorkBytes);
  if (!c->source.ring.GetSize() && !c->source.ring.Allocate(kRingBytes)) return false;
  c->source.ring.Reset();
  if (in_.settings->config1.equalizerOn) {
    c->sound.equalizer = c->sound.wave->CreateEqualizer(c->sound.channels, c->sound.rate, c->sound.bits,
                                                        in_.settings->config1.equalizerBooster);
    BuildEqualizerCurve(*c->sound.wave, c->sound.equalizer, 1, in_.settings->config1);
  }
  c->grid.timeBase = 0;
  c->grid.written = 0;
  c->grid.pictureWritten = false;
  c->source.mixer.reset();
  if (!in_.audioTracks.empty() && !c->videoOnly) {
    c->source.mixer = std::make_unique<CAudioTrackMixer>();
    c->source.mixer->SetTracks(in_.audioTracks);
    c->source.mixer->audioOffsetOn = in_.settings->config2.audioOffsetOn;
    c->source.mixer->audioOffset = in_.settings->config2.audioOffset;
    c->source.mixer->SetOutputRing(&c->source.ring);
    c->source.mixer->seekOnBlockGrid = true;
    const double loop = c->source.mixer->TotalLength();
    c->source.PositionMixer(LoopIndex(c->span.start, loop), LoopPosition(c->span.start, loop), c->sound.rate,
                            c->sound.channels, c->sound.bits);
  }
  return true;
}

bool SegmentEncoder::OpenSegmentItem(SegmentEncodeContext* c) {
  const CutItem& item = in_.list.At(c->item.index);
  const double offset = ItemStartOffset(c);
  if (c->span.startItem == c->span.endItem)
    c->item.part = c->span.end - c->span.start;
  else if (c->item.index == c->span.endItem)
    c->item.part = c->span.endOffset;
  else
    c->item.part = item.ListLength() - offset;
  c->item.part = std::max(c->item.part, 0.0);
  c->item.lastFrameTime = 0;
  c->item.pictures = 0;
  c->item.stallTick = 0;
  c->item.idlePasses = 0;
  // With audio tracks the mix is every item's sound and the readers give none.
  const bool sound = ((item.streams & kStreamAudio) != 0 || c->source.mixer) && !c->videoOnly;
  const bool readerSound = sound && !c->source.mixer;
  c->item.soundChannels = sound ? c->sound.channels : 0;
  c->item.audioTime = sound ? 0.0 : c->item.part;
  // The current item or the next one inside the segment is a transition.
  const bool nextIsTransition =
      c->item.index < c->span.endItem && in_.list.At(c->item.index + 1).kind == kKindTransition;
  c->item.transition = item.kind == kKindTransition || nextIsTransition;
  c->source.reader.reset();
  c->source.readerShift = 0;
  c->source.seekPending = false;
  if (item.kind == kKindTransition) return OpenTransitionItem(c, item, offset, readerSound);
  CRingBuffer* ring = readerSound ? &c->source.ring : nullptr;
  if (c->source.kept) {
    // The right side of the transition before it goes on into this item:
    // re-targeted onto the segment's queue and ring, unpaused; what it had
    // queued is there already.
    c->source.TakeKeptReader();
    const CutterConfig2& c2 = in_.settings->config2;
    c->source.reader->StartExport(&c->source.frames, ring, c->sound.rate, c->sound.channels, c->sound.bits,
                                  c2.audioOffsetOn, c2.audioOffset, &c->source.wake);
    c->source.handedFrom.reset();
    return true;
  }
  c->source.ReleaseTransitions();
  switch (item.kind) {
    case kKindQxv:
      c->source.movie = std::make_unique<CMovieFile>();
      c->source.reader = MakeMovieItemReader(*c->source.movie);
      break;
    case kKindDirectShow:
    case kKindDirectShowAvi:
      c->source.dshow = std::make_unique<CDShowReader>();
      c->source.reader = MakeDirectShowItemReader(*c->source.dshow, true);
      break;
    case kKindWindowsMedia:
    case kKindMediaFoundation:
      c->source.mf = std::make_unique<CMfReader>();
      c->source.reader = MakeMediaItemReader(*c->source.mf, true);
      break;
    default: return false;
  }
  FreeQueued(c->source.frames);
  c->source.ResetItemSound();
  c->source.reader->SetExportPlanar(c->picture.pixelFormat == 1);  // a reader that cannot gives 32-bit pictures
  c->source.reader->SetDecoderThreads(c->threadShare);
  if (!c->source.reader->Open(item, &c->source.frames, ring, in_.settings->config.backgroundColor)) {
    c->source.reader.reset();
    return false;
  }
  if (c->picture.trim.on) {
    // Each item's reader crops to the rectangle cut to its own frame; an item
    // the rectangle misses gives its whole frame, fitted to the output.
    const TrimWindow t = BoundedTrimming(in_.settings->config, item.width, item.height);
    if (t.on) c->source.reader->SetCrop(true, t.left, t.top, t.right, t.bottom);
  }
  // The seek decodes from the key frame before the offset on: StartSegmentItem
  // does it without the job mutex, so that segments set out side by side.
  c->source.seekOffset = offset;
  c->source.seekRing = ring;
  c->source.seekPending = true;
  return true;
}

void SegmentEncoder::StartSegmentItem(SegmentEncodeContext* c) {
  if (!c->source.seekPending) return;
  c->source.seekPending = false;
  if (!c->source.reader) return;
  c->source.reader->Seek(c->source.seekOffset);
  FreeQueued(c->source.frames);
  c->source.ResetItemSound();
  const CutterConfig2& c2 = in_.settings->config2;
  c->source.reader->StartExport(&c->source.frames, c->source.seekRing, c->sound.rate, c->sound.channels, c->sound.bits,
                                c2.audioOffsetOn, c2.audioOffset, &c->source.wake);
}

bool SegmentEncoder::OpenTransitionItem(SegmentEncodeContext* c, const CutItem& item, double offset, bool sound) {
  const CutList& list = in_.list;
  const int index = c->item.index;
  if (index <= 0 || index + 1 >= list.Count()) {
    c->source.ReleaseTransitions();
    return false;
  }
  const CutItem& left = list.At(index - 1);
  const CutItem& right = list.At(index + 1);
  const uint32_t background = in_.settings->config.backgroundColor;
  // The right side runs on into the right item when that is in the segment.
  const double rightSpan = index + 1 <= c->span.endItem ? right.sourceEnd : -1;
  const int rate = sound ? c->sound.rate : -1, channels = sound ? c->sound.channels : -1,
            bits = sound ? c->sound.bits : -1;
  std::unique_ptr<CCutTransition> t;
  const bool fromKept = static_cast<bool>(c->source.kept);
  if (fromKept) {
    const int32_t kind = c->source.kept.kind;
    t = CCutTransition::CreateFromReader(kind, right.path, rate, channels, bits, item.width, item.height,
                                         item.secondPath, item.inPoint, item.sourceEnd, item.sourceLength, item.effect,
                                         std::move(c->source.kept), background, rightSpan);
    c->source.kept.Reset();
  } else {
    t = CCutTransition::Create(right.path, rate, channels, bits, item.width, item.height, item.secondPath, item.inPoint,
                               item.sourceEnd, item.sourceLength, item.effect, left.path, background, rightSpan);
  }
  c->source.ReleaseTransitions();
  if (!t) return false;
  if (c->picture.trim.on) {
    const TrimWindow w = BoundedTrimming(in_.settings->config, item.width, item.height);
    if (w.on) t->SetCrop(w.left, w.top, w.right, w.bottom);
  }
  // A transition made here starts at the start offset; one on the kept
  // reader starts at its beginning, where that reader was opened again.
  t->Seek(fromKept ? 0.0 : offset);
  FreeQueued(c->source.frames);
  c->source.ResetItemSound();
  c->source.frames.Watch(&c->source.wake, nullptr);
  c->source.ring.Watch(&c->source.wake, nullptr);
  if (!t->Play(&c->source.frames, sound ? &c->source.ring : nullptr, 0)) return false;
  c->source.transitionItem = std::move(t);
  return true;
}

bool SegmentEncoder::IsItemDrained(SegmentEncodeContext* c) {
  if (c->item.audioTime >= c->item.part && c->item.part <= c->item.lastFrameTime) return true;
  const int32_t want = AudioWanted(c);
  // The end is read before the queue and the ring, so that what the reader
  // delivered before it reported its end is still taken.
  const bool ended = c->source.Ended(want == 0 || c->source.mixer);
  if (c->source.frames.GetCount() > 0) return false;
  // The mix always comes (silence once it has ended): the part is filled
  // with it whenever the reader ends.
  if (c->source.mixer && want > 0) return false;
  if (want > 0 && c->source.ring.GetUsed() >= TakeableAudio(c, want, ended)) return false;
  if (ended) return true;
  // A transition plays as fast as it is taken and says when it has given
  // everything: no clock ends it.
  if (c->source.transitionItem || !c->source.reader->MayStall()) {
    c->item.stallTick = 0;
    return false;
  }
  // The stall counts from the reader's last step: a reader that still
  // demuxes or decodes is late (a loaded machine), not stalled, and its
  // pictures are waited for.
  const uint64_t now = qx::ClockMs();
  const uint64_t activity = c->source.reader->Activity();
  if (c->item.stallTick == 0 || activity != c->item.stallActivity) {
    c->item.stallTick = now;
    c->item.stallActivity = activity;
    return false;
  }
  return now - c->item.stallTick >= kStallMs;
}

GrabbedFrame* SegmentEncoder::PopSegmentFrame(SegmentEncodeContext* c) {
  if (c->item.lastFrameTime >= c->item.part) {
    // Pictures past the part are of no use; freed, they leave the reader
    // room to deliver the sound the part still lacks.
    FreeQueued(c->source.frames);
    return nullptr;
  }
  if (c->source.frames.GetCount() == 0) return nullptr;
  // Sound is taken first while the picture runs ahead of it.
  const int32_t want = AudioWanted(c);
  if (c->item.lastFrameTime > c->item.audioTime && want > 0 && c->source.ring.GetUsed() >= want) return nullptr;
  auto* f = static_cast<GrabbedFrame*>(c->source.frames.Pop(1));
  if (!f) return nullptr;
  const double offset = ItemStartOffset(c);
  double t = f->time;
  // A handed-over reader's own frames are on the right file's time.
  if (c->source.handedFrames > 0)
    --c->source.handedFrames;
  else
    t -= c->source.readerShift;
  if (!(t < 0.1 && t < offset)) t -= offset;
  f->time = t;
  c->item.lastFrameTime = t;
  ++c->item.pictures;
  return f;
}

int32_t SegmentEncoder::PopSegmentAudio(SegmentEncodeContext* c) {
  if (c->source.mixer) return PopMixedAudio(c);
  // Whole blocks, and at the end of the part only what it still lacks.
  const int32_t want = AudioWanted(c);
  if (want == 0) {
    c->item.audioTime = std::max(c->item.audioTime, c->item.part);
    // Sound past the part is dropped as it comes, so that a reader waiting
    // for room in the ring goes on to the pictures the part still lacks.
    while (c->source.ring.GetUsed() > 0 && !c->sound.work0.empty()) {
      const int32_t n = std::min(c->source.ring.GetUsed(), static_cast<int32_t>(c->sound.work0.size()));
      if (c->source.ring.Read(c->sound.work0.data(), n, 0) <= 0) break;
    }
    return 0;
  }
  // The end of the reader's sound is taken whole, though shorter than a block.
  const int32_t take = TakeableAudio(c, want, c->source.Ended(false));
  if (take <= 0 || c->source.ring.GetUsed() < take) return 0;
  if (c->item.audioTime > c->item.lastFrameTime && !(c->item.idlePasses > 100 && c->source.frames.GetCount() == 0))
    return 0;
  const int32_t n = c->source.ring.Read(c->sound.work0.data(), take, 0);
  if (n <= 0) return 0;
  c->item.audioTime +=
      static_cast<double>(n) / (static_cast<double>(c->sound.rate) * c->sound.channels * c->sound.bits / 8);
  return n;
}

int32_t SegmentEncoder::PopMixedAudio(SegmentEncodeContext* c) {
  int32_t want = AudioWanted(c);
  if (want == 0) {
    // What is mixed past the part belongs to the next item.
    c->item.audioTime = std::max(c->item.audioTime, c->item.part);
    return 0;
  }
  CAudioTrackMixer& m = *c->source.mixer;
  const int32_t frameBytes = c->sound.FrameBytes();
  const double loop = m.TotalLength();
  if (loop > 0) {
    // Not across the start of the next lap: the mix starts again there.
    const double here = c->grid.timeBase + c->span.start + c->item.audioTime;
    int64_t left = std::llround(((c->source.mixerLap + 1.0) * loop - here) * c->sound.rate);
    if (left <= 0) {
      c->source.PositionMixer(c->source.mixerLap + 1, 0.0, c->sound.rate, c->sound.channels, c->sound.bits);
      left = std::llround(loop * c->sound.rate);
    }
    want = static_cast<int32_t>(std::min<int64_t>(want, std::max<int64_t>(1, left) * frameBytes));
  }
  // The first block's bytes before the segment's start.
  while (c->source.mixerSkip > 0) {
    const int32_t n =
        static_cast<int32_t>(std::min<int64_t>({c->source.mixerSkip, static_cast<int64_t>(c->source.ring.GetUsed()),
                                                static_cast<int64_t>(c->sound.work0.size())}));
    if (n <= 0 || c->source.ring.Read(c->sound.work0.data(), n, 0) <= 0) return 0;
    c->source.mixerSkip -= n;
  }
  if (c->item.audioTime > c->item.lastFrameTime && !(c->item.idlePasses > 100 && c->source.frames.GetCount() == 0))
    return 0;
  // Read before the ring: once the mix has ended its last block is in there.
  const bool ended = m.Position() >= loop - kMixTailSeconds;
  int32_t n;
  if (c->source.ring.GetUsed() >= want) {
    n = c->source.ring.Read(c->sound.work0.data(), want, 0);
  } else if (ended) {
    n = c->source.ring.Read(c->sound.work0.data(), c->source.ring.GetUsed() / frameBytes * frameBytes, 0);
    std::memset(c->sound.work0.data() + n, c->sound.SilenceByte(), static_cast<size_t>(want - n));
    n = want;
  } else {
    return 0;
  }
  if (n <= 0) return 0;
  c->item.audioTime += static_cast<double>(n) / (static_cast<double>(c->sound.rate) * frameBytes);
  return n;
}

const uint32_t* SegmentEncoder::FitFrameToOutput(GrabbedFrame* f, SegmentEncodeContext* c) {
  const int w = f->width, h = f->height;
  if (w <= 0 || h <= 0) return nullptr;
  const FrameFormat format = f->Format();
  if (format != FrameFormat::kRgb32BottomUp && format != FrameFormat::kRgb32TopDown && format != FrameFormat::kUnknown)
    return nullptr;
  Picture& p = c->picture.composed;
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
  composer.ComposeFrame(p.pixels.data(), w, h, 0, c->span.start + f->time, SnapshotComposeSettings(*in_.settings),
                        in_.compose);
  Picture* cur = &p;
  if (c->picture.aspectOn && c->picture.aspectWidth != cur->width) {
    Picture& a = c->picture.aspect;
    a.width = c->picture.aspectWidth;
    a.height = cur->height;
    a.pixels.resize(static_cast<size_t>(a.width) * a.height);
    const auto* s8 = reinterpret_cast<const uint8_t*>(cur->pixels.data());
    auto* d8 = reinterpret_cast<uint8_t*>(a.pixels.data());
    if (a.width > cur->width || a.width * 2 < cur->width ||
        !BuildRgb32ScaleTable(cur->width, cur->height, a.width, a.height, &c->picture.aspectTable))
      ResizeRgb32Rows(s8, cur->width, cur->height, d8, a.width, a.height);
    else
      ApplyRgb32ScaleTable(s8, d8, c->picture.aspectTable);
    cur = &a;
  }
  if (cur->width == c->picture.outWidth && cur->height == c->picture.outHeight) return cur->pixels.data();
  const Letterbox b = FitLetterbox(cur->width, cur->height, c->picture.outWidth, c->picture.outHeight);
  std::vector<uint32_t> fitted(static_cast<size_t>(b.width) * b.height);
  const auto* s8 = reinterpret_cast<const uint8_t*>(cur->pixels.data());
  auto* f8 = reinterpret_cast<uint8_t*>(fitted.data());
  const bool grows = b.width > cur->width || b.height > cur->height;
  const bool halves = b.width * 2 < cur->width || b.height * 2 < cur->height;
  if (grows || halves || !BuildRgb32ScaleTable(cur->width, cur->height, b.width, b.height, &c->picture.outTable))
    ResizeRgb32(s8, cur->width, cur->height, f8, b.width, b.height);
  else
    ApplyRgb32ScaleTable(s8, f8, c->picture.outTable);
  Picture& o = c->picture.output;
  o.width = c->picture.outWidth;
  o.height = c->picture.outHeight;
  o.pixels.resize(static_cast<size_t>(o.width) * o.height);
  PasteRgb32Opaque(f8, b.width, b.height, b.x, b.y, reinterpret_cast<uint8_t*>(o.pixels.data()), o.width, o.height);
  return o.pixels.data();
}

void SegmentEncoder::UseYuvInput(SegmentEncodeContext* c, int32_t codecType) const {
  c->picture.pixelFormat = 0;
  // Only the DCT codecs take the planes as they stand; the raw codecs turn
  // planes into their own layouts by other routes, so they keep 32-bit input.
  if (!IsDctCodec(codecType) || c->picture.trim.on || c->picture.aspectOn) return;
  if (c->picture.outWidth <= 0 || c->picture.outHeight <= 0 || (c->picture.outWidth | c->picture.outHeight) & 1) return;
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
  for (int i = c->span.startItem; i <= c->span.endItem; ++i) {
    if (i < 0 || i >= in_.list.Count()) return;
    const CutItem& item = in_.list.At(i);
    const bool planarReader = item.kind == kKindDirectShow || item.kind == kKindDirectShowAvi ||
                              item.kind == kKindWindowsMedia || item.kind == kKindMediaFoundation;
    if (!planarReader || item.width != c->picture.outWidth || item.height != c->picture.outHeight) return;
  }
  c->picture.pixelFormat = 1;
}

const uint8_t* SegmentEncoder::PlanarFrameToOutput(GrabbedFrame* f, SegmentEncodeContext* c) {
  const int w = c->picture.outWidth, h = c->picture.outHeight;
  if (f->Format() == FrameFormat::kI420Codec && f->width == w && f->height == h) {
    // The readers' planes run top-down, as the encoder's planar input does;
    // the writer copies the picture before the frame is freed.
    return f->Pixels();
  }
  const PicturePath::Planes planes = c->picture.PlanarOutput();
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
  if (pic)
    ConvertRgb32ToPlanar420Banded(reinterpret_cast<const uint8_t*>(pic), w, h, w, h, planes.y, planes.u, planes.v, 1);
  if (rgb != f) FreeGrabbedFrame(rgb);
  return pic ? planes.y : nullptr;
}

void SegmentEncoder::CloseSegmentItem(SegmentEncodeContext* c) {
  c->picture.ClearPictures();
  const bool goesOn = !job_.abort.load() && c->item.index < c->span.endItem;
  if (c->source.transitionItem) {
    // After a transition its right side's reader goes on into the next
    // item; on abort and at the segment's last item it goes with the
    // transition.
    if (goesOn) {
      int kind = 0, handed = 0;
      OwnedItemReader right = c->source.transitionItem->StopAndHandOver(&kind, &handed);
      if (right) {
        c->source.kept = std::move(right);
        c->source.handedFrames = handed;
        c->source.keptShift = c->source.transitionItem->Head();
        c->source.handedFrom = std::move(c->source.transitionItem);
      }
    }
    c->source.transitionItem.reset();
    if (!c->source.kept) c->source.EmptySinks();
    c->grid.timeBase += c->item.part;
    return;
  }
  if (goesOn && c->source.reader && in_.list.At(c->item.index + 1).kind == kKindTransition) {
    // Kept, paused, for the transition, which plays the file's tail on it
    // from the start again.
    c->source.KeepReader(in_.list.At(c->item.index).kind);
    c->source.EmptySinks();
    c->grid.timeBase += c->item.part;
    return;
  }
  c->source.CloseReader();
  c->grid.timeBase += c->item.part;
}

void SegmentEncoder::FreeSegmentContextBuffers(SegmentEncodeContext* c) {
  c->sound.ReleaseEqualizer();
  c->picture.FreeScaleTables();
  if (c->source.mixer) c->source.mixer->Stop();
  c->source.mixer.reset();
  c->source.ReleaseTransitions();
  c->sound.work0.clear();
  c->sound.block.clear();
}

bool SegmentEncoder::WriteBlock(SegmentEncodeContext* c, SegmentWriter& w) {
  const int32_t bytes = c->sound.blockFill;
  c->sound.ProcessBlock();
  if (c->videoOnly) return true;
  return w.WriteAudio(c->sound.block.data(), bytes);
}

bool SegmentEncoder::FlushAudio(SegmentEncodeContext* c, SegmentWriter& w, bool seam) {
  if (!FlushSpeedChange(c, w)) return false;
  if (c->sound.blockFill <= 0) return true;
  // The end of the output's sound keeps its last block as short as the
  // sound. A part that another follows ends on a block boundary, since the
  // join copies the parts' blocks one after the other: its sound is a whole
  // number of blocks but for the rounding of its items' ends, so a frame or
  // two over is dropped and a frame or two short made up with silence.
  if (seam && w.WholeBlocksOnly()) {
    if (c->sound.blockFill * 2 < c->sound.blockBytes) {
      c->sound.blockFill = 0;
      return true;
    }
    std::memset(c->sound.block.data() + c->sound.blockFill, c->sound.SilenceByte(),
                static_cast<size_t>(c->sound.blockBytes - c->sound.blockFill));
    c->sound.blockFill = c->sound.blockBytes;
  }
  return WriteBlock(c, w);
}

bool SegmentEncoder::FlushSpeedChange(SegmentEncodeContext* c, SegmentWriter& w) {
  if (!c->sound.speedChange.Active()) return true;
  c->sound.changed.clear();
  c->sound.speedChange.Flush(&c->sound.changed);
  return AddBlockBytes(c, c->sound.changed.data(), static_cast<int32_t>(c->sound.changed.size()), w);
}

bool SegmentEncoder::TakeAudio(SegmentEncodeContext* c, int32_t bytes, SegmentWriter& w) {
  const uint8_t* src = c->sound.work0.data();
  if (!c->sound.speedChange.Active()) return AddBlockBytes(c, src, bytes, w);
  c->sound.changed.clear();
  c->sound.speedChange.Put(src, bytes, &c->sound.changed);
  return AddBlockBytes(c, c->sound.changed.data(), static_cast<int32_t>(c->sound.changed.size()), w);
}

bool SegmentEncoder::WriteSound(SegmentEncodeContext* c, const uint8_t* pcm, int32_t bytes, SegmentWriter& w) {
  if (bytes <= 0) return true;
  if (c->sound.work0.size() < static_cast<size_t>(bytes)) c->sound.work0.resize(static_cast<size_t>(bytes));
  std::memcpy(c->sound.work0.data(), pcm, static_cast<size_t>(bytes));
  return TakeAudio(c, bytes, w);
}

double ExportSpeed(const ExportInputs& in) {
  return in.speedOn ? std::clamp(in.speed, 0.1, 100.0) : 1.0;
}

void SetupSpeedChange(SegmentEncodeContext* c, const ExportInputs& in) {
  if (!in.speedOn) return;
  c->grid.speed = ExportSpeed(in);
  // Pitch correction stretches the sound in time instead of resampling it.
  c->sound.speedChange.Init(c->grid.speed, in.pitchOn != 0, c->sound.channels, c->sound.rate, c->sound.bits);
}

bool SegmentEncoder::AddBlockBytes(SegmentEncodeContext* c, const uint8_t* src, int32_t bytes, SegmentWriter& w) {
  while (bytes > 0) {
    const int32_t take = std::min(bytes, c->sound.blockBytes - c->sound.blockFill);
    std::memcpy(c->sound.block.data() + c->sound.blockFill, src, static_cast<size_t>(take));
    c->sound.blockFill += take;
    src += take;
    bytes -= take;
    if (c->sound.blockFill == c->sound.blockBytes && !WriteBlock(c, w)) return false;
  }
  return true;
}

bool SegmentEncoder::WriteRepeat(SegmentEncodeContext* c, SegmentWriter& w) {
  if (c->grid.pictureWritten) return w.WriteRepeat();
  // Nothing to repeat yet (the segment's items gave no picture before their
  // end): a repeat would be a delta with no picture before it, which no
  // reader can decode. A black picture of the output takes the slot, whole.
  const int w0 = c->picture.outWidth, h0 = c->picture.outHeight;
  if (w0 <= 0 || h0 <= 0) return false;
  std::vector<uint32_t> black(static_cast<size_t>(w0) * h0, 0);
  bool ok;
  if (c->picture.pixelFormat == 1) {
    const PicturePath::Planes planes = c->picture.PlanarOutput();
    ConvertRgb32ToPlanar420Banded(reinterpret_cast<const uint8_t*>(black.data()), w0, h0, w0, h0, planes.y, planes.u,
                                  planes.v, 1);
    ok = w.WriteFrame(planes.y);
  } else {
    ok = w.WriteFrame(black.data());
  }
  c->grid.pictureWritten = true;
  return ok;
}

bool SegmentEncoder::RunItems(SegmentEncodeContext* c, int index, SegmentWriter& w) {
  const double total = c->span.end - c->span.start;
  bool ok = true;
  bool ranOut = false;  // a source ran out of data: the segment ends there
  for (c->item.index = c->span.startItem; c->item.index <= c->span.endItem && ok; ++c->item.index) {
    {
      qx::MutexLock lock(job_.mutex);
      if (job_.abort.load()) return false;
      OpenSegmentItem(c);
    }
    StartSegmentItem(c);
    bool stop = false;
    for (;;) {
      if (job_.ReportSegmentProgress(c->grid.timeBase + c->item.lastFrameTime, total, index)) {
        stop = true;
        break;
      }
      if (IsItemDrained(c)) break;
      GrabbedFrame* f = PopSegmentFrame(c);
      const int32_t a = PopSegmentAudio(c);
      if (!f && !a) {
        // A reader that always reports its end is waited for: how long it
        // takes depends on the machine's load, never the output.
        if (++c->item.idlePasses >= kMaxIdlePasses && !(c->source.reader && c->source.reader->AlwaysEnds())) break;
        c->source.wake.Wait(1);
        continue;
      }
      c->item.idlePasses = 0;
      // Something came: the stall is counted from the last delivery.
      c->item.stallTick = 0;
      if (f) {
        // The range is [start mark, end mark): a frame at the end mark (within
        // the grid's tolerance) is the first past it. A seam with the next
        // segment lies anywhere in a slot: the slot that it cuts is this
        // segment's, and so is a picture starting in it past the seam (its
        // slot on one segment; the next segment's grid begins after it).
        const double t = c->item.lastFrameTime + c->grid.timeBase;
        const bool seam = c->grid.seamAfter && c->item.index == c->span.endItem;
        if (c->item.lastFrameTime < c->item.part - c->grid.Tolerance() ||
            (seam && c->grid.SlotBefore(t, c->grid.timeBase + c->item.part))) {
          f->time = t;
          const int repeats = c->grid.Repeats(t);
          if (repeats >= 0) {
            const void* pic = c->picture.pixelFormat == 1 ? static_cast<const void*>(PlanarFrameToOutput(f, c))
                                                          : static_cast<const void*>(FitFrameToOutput(f, c));
            if (pic) {
              // Slots before the segment's first picture show that picture
              // (a repeat there would have nothing before it).
              const bool first = !c->grid.pictureWritten;
              if (first) ok = w.WriteFrame(pic);
              c->grid.pictureWritten = true;
              for (int r = 0; r < repeats && ok; ++r, ++c->grid.written) ok = w.WriteRepeat();
              if (ok && !first) ok = w.WriteFrame(pic);
              ++c->grid.written;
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
    if (!stop && !job_.abort.load() && c->source.reader && c->source.reader->Ended(true)) {
      const CutItem& item = in_.list.At(c->item.index);
      double reached = c->item.soundChannels > 0 ? c->item.audioTime : 0.0;
      if (c->item.pictures > 0) {
        const double frame = item.frameDuration > 0 ? item.frameDuration : 1.0 / c->grid.fps;
        reached = std::max(reached, c->item.lastFrameTime + frame);
      }
      if (reached < c->item.part - kSourceEndedSeconds) {
        sourceEnded = true;
        c->item.part = std::max(reached, 0.0);
        job_.segments[index].sourceEnded = item.path;
      }
    }
    // The end of the item: its sound made up to the part with silence, and
    // the picture held until it covers the sound.
    // Not around a transition: its sound and pictures run on across the
    // seam, exact to the sample.
    if (!stop && !job_.abort.load() && !c->videoOnly && c->item.soundChannels > 0 && !c->item.transition) {
      const int32_t frameBytes = c->sound.FrameBytes();
      int64_t left = std::llround((c->item.part - c->item.audioTime) / c->grid.speed * c->sound.rate) * frameBytes;
      // The speed change's sound of the item comes before the silence after it.
      if (left > 0) ok = FlushSpeedChange(c, w);
      const std::vector<uint8_t> silence(static_cast<size_t>(c->sound.blockBytes), c->sound.SilenceByte());
      while (left > 0 && ok) {
        const int32_t n = static_cast<int32_t>(std::min<int64_t>(left, c->sound.blockBytes));
        ok = AddBlockBytes(c, silence.data(), n, w);
        left -= n;
      }
      c->item.audioTime = std::max(c->item.audioTime, c->item.part);
      const double end = c->grid.timeBase + c->item.part;
      while (ok && c->grid.NextSlotBefore(end)) {
        ok = WriteRepeat(c, w);
        ++c->grid.written;
      }
    }
    CloseSegmentItem(c);
    if (stop || job_.abort.load()) return false;
    if (sourceEnded) {
      ranOut = true;
      break;
    }
  }
  // The last part of the joined file ends the movie's sound: the range's
  // last segment, or the one whose source ran out.
  if (ok) ok = FlushAudio(c, w, c->grid.seamAfter && !ranOut);
  return ok;
}

}  // namespace qx::cutter
