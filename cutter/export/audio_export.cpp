#include "cutter/export/audio_export.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "cutter/core/playback.h"
#include "cutter/export/audio_output.h"
#include "cutter/export/loudness.h"
#include "cutter/export/qxv_export.h"
#include "cutter/export/segment.h"
#include "cutter/export/speed_change.h"
#include "cutter/export/transition.h"
#include "engine/media/audio/wave_fft.h"

namespace qx::cutter {

AudioExportContext::AudioExportContext() = default;

AudioExportContext::~AudioExportContext() {
  ReleaseAudioExportContext(this);
}

namespace {

int32_t FrameBytes(const AudioExportContext* c) {
  return std::max(1, c->channels * c->bits / 8);
}

// The mix from `position` seconds into loop `lap`, on the block grid a mix
// from the lap's start lays.
void PositionMixer(AudioExportContext* c, int32_t lap, double position) {
  c->mixerLap = lap;
  c->mixerSkip = StartMixerOnGrid(*c->mixer, position, c->rate, c->channels, c->bits);
}

// The reader in use (and the transition's) let go; the ring no longer watched.
void CloseReader(AudioExportContext* c) {
  if (c->reader) {
    c->reader.reader->StopPlayback();
    c->ring.Watch(nullptr, nullptr);
    c->reader.Reset();
  }
  c->ring.Watch(nullptr, nullptr);
}

void ReleaseTransitions(AudioExportContext* c) {
  // The kept reader first: it may still name a transition's private ring.
  c->kept.Reset();
  c->handedFrom.reset();
  c->transition.reset();
}

// The mix's sound for the current read: up to `want` bytes, not across the
// start of the next lap; silence where the mix has ended.
int32_t ReadMix(AudioExportContext* c, int32_t want) {
  CAudioTrackMixer& m = *c->mixer;
  const int32_t frame = FrameBytes(c);
  const double loop = m.TotalLength();
  if (loop > 0) {
    const double here = c->startTime + c->timeRead;
    int64_t left = std::llround(((c->mixerLap + 1.0) * loop - here) * c->rate);
    if (left <= 0) {
      PositionMixer(c, c->mixerLap + 1, 0.0);
      left = std::llround(loop * c->rate);
    }
    want = static_cast<int32_t>(std::min<int64_t>(want, std::max<int64_t>(1, left) * frame));
  }
  uint8_t* dst = c->work[0].data();
  while (c->mixerSkip > 0) {
    const int32_t n = static_cast<int32_t>(
        std::min<int64_t>({c->mixerSkip, static_cast<int64_t>(c->ring.GetUsed()), kAudioExportRingBytes}));
    if (n <= 0 || c->ring.Read(dst, n, 0) <= 0) return 0;
    c->mixerSkip -= n;
  }
  // Read before the ring: once the mix has ended its last block is in there.
  // The mixer stays at most two of its blocks ahead: whatever it has given
  // is taken.
  const bool ended = loop <= 0 || m.Position() >= loop - kMixTailSeconds;
  const int32_t used = c->ring.GetUsed() / frame * frame;
  if (used > 0 && (used >= want || !ended)) return c->ring.Read(dst, std::min(used, want), 0) / frame * frame;
  if (!ended) return 0;
  const int32_t n = std::max(0, c->ring.Read(dst, c->ring.GetUsed() / frame * frame, 0));
  std::memset(dst + n, 0, static_cast<size_t>(want - n));
  return want;
}

}  // namespace

bool InitAudioExportContext(AudioExportContext* c, const ExportInputs& in, double startMark, double endMark) {
  ReleaseAudioExportContext(c);
  const CutList& list = in.list;
  if (list.Empty() || !in.settings) return false;
  c->bits = 16;
  c->channels = std::clamp(c->channels, 1, 2);
  c->rate = std::clamp(c->rate, 1000, 384000);
  c->speed = 1.0;
  c->timeRead = c->itemTimeRead = 0;
  c->itemFrames = c->itemFramesRead = 0;
  c->emptyPolls = 0;
  c->startTime = std::max(startMark, 0.0);
  c->endTime = std::max(c->startTime, endMark < 0 ? list.At(list.Count() - 1).listEnd : endMark);
  const SegmentSpan span = MapTimeToItem(list, c->startTime, c->endTime);
  c->startItem = std::clamp(span.startItem, 0, list.Count() - 1);
  c->endItem = std::clamp(span.endItem, c->startItem, list.Count() - 1);
  c->currentItem = c->startItem;
  c->startOffset = span.startOffset;
  c->endOffset = span.endOffset;
  c->blockBytes = (1 << std::max(1, FftOrderForRate(c->rate))) * FrameBytes(c);
  if (!c->ring.GetSize() && !c->ring.Allocate(kAudioExportRingBytes)) return false;
  c->ring.Reset();
  for (auto& w : c->work) w.assign(kAudioExportRingBytes, 0);
  const CutterConfig1& c1 = in.settings->config1;
  if (c1.equalizerOn) {
    c->equalizer = c->wave.CreateEqualizer(c->channels, c->rate, c->bits, c1.equalizerBooster);
    if (c->equalizer) BuildEqualizerCurve(c->wave, c->equalizer, 1, c1);
  }
  if (!in.audioTracks.empty()) {
    c->mixer = std::make_unique<CAudioTrackMixer>();
    c->mixer->SetTracks(in.audioTracks);
    c->mixer->audioOffsetOn = in.settings->config2.audioOffsetOn;
    c->mixer->audioOffset = in.settings->config2.audioOffset;
    c->mixer->SetOutputRing(&c->ring);
    c->mixer->seekOnBlockGrid = true;
    const double loop = c->mixer->TotalLength();
    PositionMixer(c, LoopIndex(c->startTime, loop), LoopPosition(c->startTime, loop));
  }
  return true;
}

bool OpenAudioExportItem(AudioExportContext* c, const ExportInputs& in) {
  const CutList& list = in.list;
  const int32_t b = c->currentItem;
  const CutItem& item = list.At(b);
  c->itemOffset = b == c->startItem ? c->startOffset : 0.0;
  double part;
  if (c->startItem == c->endItem)
    part = c->endTime - c->startTime;
  else if (b == c->endItem)
    part = c->endOffset - c->itemOffset;
  else
    part = item.ListLength() - c->itemOffset;
  part = std::max(part, 0.0);
  c->itemPartEnd = c->itemOffset + part;
  c->itemFrames = std::llround(part * c->rate);
  c->itemFramesRead = 0;
  c->itemTimeRead = 0;
  c->emptyPolls = 0;
  const bool nextIsTransition = b < c->endItem && list.At(b + 1).kind == kKindTransition;
  c->itemAroundTransition = item.kind == kKindTransition || nextIsTransition || c->kept;
  // The mix is every item's sound: the readers give none.
  if (c->mixer) return true;
  const CutterConfig2& c2 = in.settings->config2;
  const uint32_t background = in.settings->config.backgroundColor;
  if (item.kind == kKindTransition) {
    if (b <= 0 || b + 1 >= list.Count()) {
      ReleaseTransitions(c);
      return false;
    }
    const CutItem& left = list.At(b - 1);
    const CutItem& right = list.At(b + 1);
    // The right side runs on into the right item when that is in the range.
    const double rightSpan = b + 1 <= c->endItem ? right.sourceEnd : -1;
    const bool fromKept = static_cast<bool>(c->kept);
    std::unique_ptr<CCutTransition> t;
    if (fromKept) {
      const int32_t kind = c->kept.kind;
      t = CCutTransition::CreateFromReader(kind, right.path, c->rate, c->channels, c->bits, item.width, item.height,
                                           item.secondPath, item.inPoint, item.sourceEnd, item.sourceLength,
                                           item.effect, std::move(c->kept), background, rightSpan);
      c->kept.Reset();
    } else {
      t = CCutTransition::Create(right.path, c->rate, c->channels, c->bits, item.width, item.height, item.secondPath,
                                 item.inPoint, item.sourceEnd, item.sourceLength, item.effect, left.path, background,
                                 rightSpan);
    }
    ReleaseTransitions(c);
    c->ring.Reset();
    if (!t) return false;
    // A transition on the kept reader starts where that reader was opened
    // again; one made here at the start offset.
    t->Seek(fromKept ? 0.0 : c->itemOffset);
    c->ring.Watch(&c->wake, nullptr);
    if (!t->Play(nullptr, &c->ring, 0)) {
      c->ring.Watch(nullptr, nullptr);
      return false;
    }
    c->transition = std::move(t);
    return true;
  }
  if (c->kept) {
    // The right side of the transition before goes on into this item: what
    // it had not yet mixed is in the ring already.
    c->reader = std::move(c->kept);
    c->kept.Reset();
    c->reader.reader->StartExport(nullptr, &c->ring, c->rate, c->channels, c->bits, c2.audioOffsetOn, c2.audioOffset,
                                  &c->wake);
    c->handedFrom.reset();
    return true;
  }
  ReleaseTransitions(c);
  c->ring.Reset();
  if (!(item.streams & kStreamAudio)) return false;
  OwnedItemReader r = MakeOwnedItemReader(item.kind, true);
  if (!r || !r.reader->Open(item, nullptr, &c->ring, background)) {
    r.Reset();
    return false;
  }
  r.reader->Seek(c->itemOffset);
  c->ring.Reset();
  r.reader->StartExport(nullptr, &c->ring, c->rate, c->channels, c->bits, c2.audioOffsetOn, c2.audioOffset, &c->wake);
  c->reader = std::move(r);
  return true;
}

int32_t ReadAudioExportBlock(AudioExportContext* c) {
  const int32_t frame = FrameBytes(c);
  const int64_t leftFrames = c->itemFrames - c->itemFramesRead;
  if (leftFrames <= 0) return -1;
  // At most 0.2 s of the ring's format, never past the part.
  const int64_t step = std::max<int64_t>(1, static_cast<int64_t>(c->rate * kAudioExportReadSeconds));
  const int32_t want = static_cast<int32_t>(
      std::min<int64_t>({leftFrames, step, static_cast<int64_t>(kAudioExportRingBytes / frame)}) * frame);
  int32_t got = 0;
  if (c->mixer) {
    got = ReadMix(c, want);
  } else {
    // The end is read before the ring, so that what came before it is taken.
    bool ended = true;
    bool alwaysEnds = true;
    if (c->transition) {
      ended = c->transition->Delivered();
    } else if (c->reader) {
      ended = c->reader.reader->Ended(false);
      alwaysEnds = c->reader.reader->AlwaysEnds();
    }
    const int32_t used = c->ring.GetUsed() / frame * frame;
    if (used > 0) {
      got = std::max(0, c->ring.Read(c->work[0].data(), std::min(used, want), 1000)) / frame * frame;
    } else {
      ++c->emptyPolls;
      if (ended || (!alwaysEnds && c->emptyPolls >= kAudioExportEmptyPolls)) return -1;
      return 0;
    }
  }
  if (got <= 0) {
    ++c->emptyPolls;
    return 0;
  }
  c->emptyPolls = 0;
  c->itemFramesRead += got / frame;
  const double seconds = static_cast<double>(got / frame) / c->rate;
  c->timeRead += seconds;
  c->itemTimeRead += seconds;
  return got;
}

void CloseAudioExportItem(AudioExportContext* c, const ExportInputs& in, bool aborted) {
  const CutList& list = in.list;
  const bool goesOn = !aborted && c->currentItem < c->endItem;
  if (c->mixer) return;
  if (c->transition) {
    // After a transition its right side's reader goes on into the next item;
    // on abort and at the range's last item it goes with the transition.
    if (goesOn) {
      int kind = 0, handed = 0;
      OwnedItemReader right = c->transition->StopAndHandOver(&kind, &handed);
      if (right) {
        c->kept = std::move(right);
        c->handedFrom = std::move(c->transition);
      }
    }
    c->transition.reset();
    if (!c->kept) {
      c->ring.Watch(nullptr, nullptr);
      c->ring.Reset();
    }
    return;
  }
  if (goesOn && c->reader && list.At(c->currentItem + 1).kind == kKindTransition) {
    // Kept, paused, for the transition, which opens it again on the file's tail.
    c->reader.reader->PauseDelivery();
    c->kept = std::move(c->reader);
    c->kept.kind = list.At(c->currentItem).kind;
    c->reader.Reset();
    c->ring.Watch(nullptr, nullptr);
    c->ring.Reset();
    return;
  }
  CloseReader(c);
  c->ring.Reset();
}

void ReleaseAudioExportContext(AudioExportContext* c) {
  if (c->mixer) c->mixer->Stop();
  c->mixer.reset();
  CloseReader(c);
  ReleaseTransitions(c);
  if (c->equalizer) FreeEqualizer(c->equalizer);
  c->equalizer = nullptr;
}

const char* SoundJobCaption(int32_t kind) {
  switch (kind) {
    case kAudioOutputWav: return kWavJobCaption;
    case kAudioOutputM4a: return kM4aJobCaption;
    default: return kWmaJobCaption;
  }
}

namespace {

struct AudioExportParam {
  ExportJob* job = nullptr;
  std::shared_ptr<const ExportInputs> in;
  std::string path;
  int kind = kAudioOutputWav;
  double start = -1, end = -1;
};

// The range's sound, processed, as the output's blocks: every pass reads the
// range again from its start. Processing runs in 16 bits; an 8-bit output is
// made from the finished blocks.
class CutListBlockSource : public AudioBlockSource {
 public:
  CutListBlockSource(ExportJob& job, const AudioExportParam& p, const AudioOutputFormat& format, int32_t peak,
                     bool normalize, bool autoLevel, const std::atomic<int32_t>& firstPass)
      : job_(job),
        p_(p),
        format_(format),
        peak_(peak),
        normalize_(normalize),
        autoLevel_(autoLevel),
        firstPass_(firstPass) {}
  ~CutListBlockSource() override { End(); }

  void Begin() override {
    End();
    const char* caption = SoundJobCaption(p_.kind);
    uint32_t colour = kJobColourSingle;
    if (firstPass_.load()) {
      caption = kAnalysisCaption;
      colour = kJobColourAnalysis;
    }
    // The job stays busy from its start to its end; each pass is a phase.
    job_.BeginPhase(caption, colour);
    job_.JobProgress(0);
    c_ = std::make_unique<AudioExportContext>();
    c_->rate = format_.rate;
    c_->channels = format_.channels;
    done_ = !InitAudioExportContext(c_.get(), *p_.in, p_.start, p_.end);
    if (done_) return;
    total_ = c_->endTime - c_->startTime;
    const ExportInputs& in = *p_.in;
    speed_ = in.speedOn ? std::clamp(in.speed, 0.1, 100.0) : 1.0;
    c_->speed = speed_;
    // Pitch correction stretches the sound in time instead of resampling it.
    speedChange_.Init(speed_, in.pitchOn != 0, c_->channels, c_->rate, c_->bits);
    block_.assign(static_cast<size_t>(c_->blockBytes), 0);
    blockFill_ = 0;
    pending_.clear();
    pendingAt_ = 0;
    autoLevelFactor_ = 1.0;
    itemOpen_ = false;
  }

  int32_t Read(uint8_t* dst, int32_t bytes) override {
    const int32_t outFrame = std::max(1, format_.channels * format_.bits / 8);
    const int32_t frames = bytes / outFrame;
    if (frames <= 0) return 0;
    const size_t want = static_cast<size_t>(frames) * c_frame();
    while (Pending() < want && !done_) Step();
    const size_t take = std::min(Pending(), want) / c_frame() * c_frame();
    if (take == 0) return 0;
    const uint8_t* src = pending_.data() + pendingAt_;
    int32_t out;
    if (format_.bits == 8) {
      const size_t n = take / 2;
      for (size_t i = 0; i < n; ++i) {
        const int16_t s = static_cast<int16_t>(src[2 * i] | (src[2 * i + 1] << 8));
        dst[i] = static_cast<uint8_t>((s >> 8) + 128);
      }
      out = static_cast<int32_t>(n);
    } else {
      std::memcpy(dst, src, take);
      out = static_cast<int32_t>(take);
    }
    pendingAt_ += take;
    if (pendingAt_ == pending_.size()) {
      pending_.clear();
      pendingAt_ = 0;
    }
    return out;
  }

  // Closes the readers of the last pass.
  void End() {
    if (c_) {
      if (itemOpen_) CloseAudioExportItem(c_.get(), *p_.in, true);
      itemOpen_ = false;
      c_.reset();
    }
  }

 private:
  int32_t c_frame() const { return c_ ? std::max(1, c_->channels * 2) : 4; }
  size_t Pending() const { return pending_.size() - pendingAt_; }

  int Percent() const {
    if (!c_ || total_ <= 0) return 100;
    return static_cast<int>(c_->timeRead * 100 / total_);
  }

  // One step of the walk over the items.
  void Step() {
    AudioExportContext* c = c_.get();
    if (job_.abort.load()) {
      done_ = true;
      return;
    }
    if (!itemOpen_) {
      if (c->currentItem > c->endItem) {
        if (speedChange_.Active()) {
          changed_.clear();
          speedChange_.Flush(&changed_);
          Cut(changed_.data(), static_cast<int32_t>(changed_.size()));
        }
        if (blockFill_ > 0) ProcessBlock();
        done_ = true;
        return;
      }
      {
        qx::MutexLock lock(job_.mutex);
        OpenAudioExportItem(c, *p_.in);
      }
      itemOpen_ = true;
      job_.JobProgress(Percent());
    }
    const int32_t n = ReadAudioExportBlock(c);
    if (n < 0) {
      // A reader that ended before its part: the rest is silence, so that
      // the items after it keep their places (around a transition the sound
      // runs on across the seam instead).
      const int64_t missing = c->itemFrames - c->itemFramesRead;
      if (missing > 0 && !c->itemAroundTransition) {
        const int32_t frame = c_frame();
        int64_t left = missing * frame;
        const int64_t most = static_cast<int64_t>(c->rate * kAudioExportReadSeconds) * frame;
        std::fill(c->work[0].begin(), c->work[0].end(), 0);
        while (left > 0) {
          const int32_t m = static_cast<int32_t>(std::min<int64_t>(left, std::max<int64_t>(frame, most)));
          Take(c->work[0].data(), m);
          left -= m;
        }
      }
      c->timeRead += static_cast<double>(std::max<int64_t>(0, missing)) / c->rate;
      CloseAudioExportItem(c, *p_.in, job_.abort.load() != 0);
      itemOpen_ = false;
      ++c->currentItem;
      job_.JobProgress(Percent());
      return;
    }
    if (n == 0) {
      c->wake.Wait(1);
      return;
    }
    Take(c->work[0].data(), n);
    job_.JobProgress(Percent());
  }

  // A read changed in speed and cut into blocks.
  void Take(const uint8_t* src, int32_t bytes) {
    if (!speedChange_.Active()) {
      Cut(src, bytes);
      return;
    }
    changed_.clear();
    speedChange_.Put(src, bytes, &changed_);
    Cut(changed_.data(), static_cast<int32_t>(changed_.size()));
  }

  void Cut(const uint8_t* src, int32_t bytes) {
    while (bytes > 0) {
      const int32_t take = std::min(bytes, c_->blockBytes - blockFill_);
      std::memcpy(block_.data() + blockFill_, src, static_cast<size_t>(take));
      blockFill_ += take;
      src += take;
      bytes -= take;
      if (blockFill_ == c_->blockBytes) ProcessBlock();
    }
  }

  // The equaliser and the level, then out.
  void ProcessBlock() {
    AudioExportContext* c = c_.get();
    const int32_t bytes = blockFill_;
    if (c->equalizer) c->wave.ApplyEqualizer(c->equalizer, block_.data(), block_.data(), bytes);
    ApplyGainAndAutoLevel(normalize_, autoLevel_, 16, block_.data(), bytes, peak_, &autoLevelFactor_);
    if (pendingAt_ > 0) {
      pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(pendingAt_));
      pendingAt_ = 0;
    }
    pending_.insert(pending_.end(), block_.begin(), block_.begin() + bytes);
    blockFill_ = 0;
  }

  ExportJob& job_;
  const AudioExportParam& p_;
  AudioOutputFormat format_;
  int32_t peak_;
  bool normalize_, autoLevel_;
  const std::atomic<int32_t>& firstPass_;
  std::unique_ptr<AudioExportContext> c_;
  double total_ = 0, speed_ = 1.0;
  SpeedChange speedChange_;
  std::vector<uint8_t> changed_, block_, pending_;
  size_t pendingAt_ = 0;
  int32_t blockFill_ = 0;
  double autoLevelFactor_ = 1.0;
  bool itemOpen_ = false;
  bool done_ = true;
};

uint32_t AudioExportThread(void* arg) {
  std::unique_ptr<AudioExportParam> p(static_cast<AudioExportParam*>(arg));
  ExportJob& job = *p->job;
  const CutterSettings& s = *p->in->settings;
  AudioOutputFormat format = AudioOutputFormatOf(s, p->kind);
  format.channels = std::clamp(format.channels, 1, 2);
  if (format.kind != kAudioOutputWav || format.bits != 8) format.bits = 16;
  bool normalize = false, autoLevel = false;
  switch (format.kind) {
    case kAudioOutputWma:
      normalize = s.config.wmaNormalize != 0;
      autoLevel = s.config.wmaAutoLevel != 0;
      break;
    case kAudioOutputM4a:
      normalize = s.config2.m4aNormalize != 0;
      autoLevel = s.config2.m4aAutoLevel != 0;
      break;
    default:
      normalize = s.config.wavNormalize != 0;
      autoLevel = s.config.wavAutoLevel != 0;
      break;
  }
  int32_t peak = 0;
  bool begun = false;
  if (normalize) {
    // The scan is the job's first phase; its peak serves every pass.
    job.BeginJob(kScanCaption, kJobColourScan);
    job.JobProgress(0);
    begun = true;
    const CutList& list = p->in->list;
    const double start = std::max(p->start, 0.0);
    const double end = std::max(start, p->end < 0 ? list.At(list.Count() - 1).listEnd : p->end);
    peak = ScanLoudness(job, *p->in, start, end);
    if (job.abort.load()) {
      job.EndJob();
      return 0;
    }
  }
  if (!begun) {
    const bool analysis = format.kind == kAudioOutputWma && format.twoPass;
    job.BeginJob(analysis ? kAnalysisCaption : SoundJobCaption(format.kind),
                 analysis ? kJobColourAnalysis : kJobColourSingle);
    job.JobProgress(0);
  }
  {
    // Each pass is a phase of the one job, begun by the source.
    std::atomic<int32_t> firstPass{0};
    CutListBlockSource source(job, *p, format, peak, normalize, autoLevel, firstPass);
    AudioOutputFile file;
    const AudioOutputResult r = RunAudioOutput(file, p->path, format, source, job.abort, &firstPass);
    source.End();
    if (!r.opened)
      job.ShowFailure(format.kind == kAudioOutputM4a ? kSoundUnavailableText : kCannotStartText);
    else if (r.writeFailed)
      job.ShowFailure(kSoundWriteFailedText);
  }
  job.EndJob();
  return 0;
}

}  // namespace

int StartAudioExport(ExportJob& job, std::shared_ptr<const ExportInputs> inputs, const std::string& path, int kind,
                     double startMark, double endMark) {
  if (kind < kAudioOutputWma || kind > kAudioOutputM4a) return 0;
  if (!inputs || !inputs->settings || inputs->list.Empty()) return -1;
  WaitExportThreads(job);
  job.abort = 0;
  job.segmentCount = 1;
  job.finalPath = path;
  auto* p = new AudioExportParam{&job, std::move(inputs), path, kind, startMark, endMark};
  if (!StartJobThread(job, AudioExportThread, p, qx::ThreadPriority::BelowNormal)) {
    delete p;
    return -1;
  }
  return 1;
}

}  // namespace qx::cutter
