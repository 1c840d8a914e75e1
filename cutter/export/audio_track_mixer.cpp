#include "cutter/export/audio_track_mixer.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "engine/media/audio/wave_effects.h"
#include "platform/time.h"

namespace qx::cutter {

MixTrack::MixTrack() = default;
MixTrack::MixTrack(MixTrack&&) noexcept = default;
MixTrack& MixTrack::operator=(MixTrack&&) noexcept = default;
MixTrack::~MixTrack() {
  // The source writes into the rings: it goes first.
  source.reset();
  if (converter) FreeWaveConvertInfo(converter);
  if (lowPass) FreeFirFilter(lowPass);
}

std::string TrackDisplayName(const std::string& path) {
  const size_t slash = path.find_last_of("/\\");
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

double TracksLength(const std::vector<MixTrack>& tracks) {
  double total = 0;
  for (const MixTrack& t : tracks) total = std::max(total, t.start + t.duration);
  return total;
}

double LoopPosition(double t, double loopLength) {
  if (!(loopLength > 0) || !std::isfinite(t) || t < loopLength) return t;
  return std::fmod(t, loopLength);
}

int32_t LoopIndex(double t, double loopLength) {
  if (!(loopLength > 0) || !std::isfinite(t) || t <= 0) return 0;
  return static_cast<int32_t>(std::min(t / loopLength, 2147483647.0));
}

void MixTrackSamples(int16_t* out, const int16_t* track, int32_t samples, int32_t volume) {
  // trunc(s x volume / 100) in whole numbers, so that volume 100 adds every
  // sample unchanged.
  for (int32_t j = 0; j < samples; ++j) {
    const int32_t add = volume == 100 ? track[j] : static_cast<int32_t>(int64_t{track[j]} * volume / 100);
    const int32_t v = out[j] + add;
    out[j] = static_cast<int16_t>(std::clamp(v, -32767, 32767));
  }
}

namespace {

int32_t BlockOrderBytes(int32_t blockAlign, int32_t rate) {
  return blockAlign * (1 << (FftOrderForRate(rate) + 1));
}

}  // namespace

CAudioTrackMixer::CAudioTrackMixer()
    : mixScratch_(kTrackRingBytes), sourceScratch_(kTrackRingBytes), filterScratch_(kTrackRingBytes) {}

CAudioTrackMixer::~CAudioTrackMixer() {
  Stop();
  while (!tracks_.empty()) RemoveTrack(0);
  if (widthConverter_) FreeWaveConvertInfo(widthConverter_);
}

int32_t CAudioTrackMixer::OutputBlockBytes() const {
  const int32_t align = std::max(1, channels_ * bits_ / 8);
  return BlockOrderBytes(align, std::max(1, rate_));
}

void CAudioTrackMixer::AddTrack(const std::string& path, double duration) {
  if (duration < 0) {
    CAudioFileSource measure;
    duration = measure.Open(path, nullptr) ? measure.GetDuration() : 0.0;
  }
  MixTrack t;
  t.path = path;
  t.displayName = TrackDisplayName(path);
  t.duration = std::isfinite(duration) && duration > 0 ? duration : 0.0;
  t.sourceRing = std::make_unique<CRingBuffer>();
  t.convertedRing = std::make_unique<CRingBuffer>();
  t.sourceRing->Allocate(kTrackRingBytes);
  t.sourceRing->Reset();
  t.convertedRing->Allocate(kTrackRingBytes);
  t.convertedRing->Reset();
  t.source = std::make_unique<CAudioFileSource>();
  if (t.source->Open(path, t.sourceRing.get())) {
    t.source->Seek(0.0);
    t.source->ClearSyncSource();  // decodes ahead as fast as the ring takes
  }
  tracks_.push_back(std::move(t));
  UpdateTotalLength();
}

void CAudioTrackMixer::RemoveTrack(int32_t index) {
  if (index < 0 || index >= TrackCount()) return;
  tracks_.erase(tracks_.begin() + index);
  UpdateTotalLength();
  position_ = std::min(position_.load(), total_);
}

void CAudioTrackMixer::CopyFrom(const CAudioTrackMixer& other) {
  SetTracks(other.Specs());
  audioOffsetOn = other.audioOffsetOn;
  audioOffset = other.audioOffset;
}

std::vector<MixTrackSpec> CAudioTrackMixer::Specs() const {
  std::vector<MixTrackSpec> specs;
  for (const MixTrack& t : tracks_) specs.push_back({t.path, t.start, t.duration, t.volume});
  return specs;
}

void CAudioTrackMixer::SetTracks(const std::vector<MixTrackSpec>& specs) {
  Stop();
  tracks_.clear();
  output_ = nullptr;
  total_ = 0;
  position_ = 0;
  for (const MixTrackSpec& o : specs) {
    // A known duration: nothing is measured, but a new source is opened.
    AddTrack(o.path, std::max(0.0, o.duration));
    tracks_.back().start = o.start;
    tracks_.back().volume = o.volume;
  }
  UpdateTotalLength();
}

void CAudioTrackMixer::FreeTrackDsp(MixTrack& t) {
  if (t.lowPass) FreeFirFilter(t.lowPass);
  t.lowPass = nullptr;
  if (t.converter) FreeWaveConvertInfo(t.converter);
  t.converter = nullptr;
}

void CAudioTrackMixer::Start(int32_t rate, int32_t channels, int32_t bits) {
  if (running_) return;
  if (rate >= 0) {
    rate_ = rate;
    channels_ = channels;
    bits_ = bits;
  }
  if (rate_ <= 0 || (channels_ != 1 && channels_ != 2) || (bits_ != 8 && bits_ != 16 && bits_ != 24 && bits_ != 32))
    return;
  // Tracks are mixed in 16 bits; another output width is made from the
  // finished block.
  const int32_t mixBytes = BlockOrderBytes(channels_ * 2, rate_);
  block_.assign(static_cast<size_t>(mixBytes), 0);
  outBlock_.assign(static_cast<size_t>(OutputBlockBytes()), 0);
  if (widthConverter_) FreeWaveConvertInfo(widthConverter_);
  widthConverter_ = bits_ != 16 ? CreateWaveConvertInfo(channels_, rate_, 16, channels_, rate_, bits_) : nullptr;
  size_t scratch = std::max<size_t>(kTrackRingBytes, static_cast<size_t>(mixBytes));
  const double position = position_.load();
  for (MixTrack& t : tracks_) {
    FreeTrackDsp(t);
    const WaveFormatEx& f = t.source->Format();
    const int32_t srcRate = static_cast<int32_t>(f.nSamplesPerSec);
    if (f.nChannels > 0 && srcRate > 0 && !(srcRate == rate_ && f.nChannels == channels_ && f.wBitsPerSample == 16)) {
      t.converter = CreateWaveConvertInfo(f.nChannels, srcRate, f.wBitsPerSample, channels_, rate_, 16);
      if (srcRate > rate_)
        t.lowPass = dsp_.CreateFirFilter(f.nChannels, srcRate, f.wBitsPerSample, rate_ / 2.0, -1.0, 20);
      // Room for a converted source block: ceil(frames / step) + 1 frames.
      if (t.converter) {
        const double frames = static_cast<double>(kTrackRingBytes) / std::max<int32_t>(1, f.nBlockAlign);
        scratch = std::max(scratch, static_cast<size_t>((std::ceil(frames / t.converter->step) + 2) * channels_ * 2));
      }
    }
    // The converted ring holds a block and what one conversion adds to it.
    const int32_t converted = std::max<int32_t>(kTrackRingBytes, static_cast<int32_t>(scratch) + mixBytes + 1);
    if (t.convertedRing->GetSize() < converted) t.convertedRing->Allocate(converted);
    double from = t.start;
    if (seekOnBlockGrid) {
      const double blockSeconds = static_cast<double>(mixBytes / (channels_ * 2)) / rate_;
      from = std::ceil(t.start / blockSeconds - 1e-9) * blockSeconds;
    }
    t.source->Seek(std::max(0.0, position - from));
    t.sourceRing->Reset();
    t.convertedRing->Reset();
    t.source->audioOffsetOn = audioOffsetOn;
    t.source->audioOffset = audioOffset;
    t.source->Start(-1.0);
  }
  for (auto* v : {&mixScratch_, &sourceScratch_, &filterScratch_})
    if (v->size() < scratch) v->assign(scratch, 0);
  stopRequest_ = 0;
  threadRunning_ = 1;
  if (output_) output_->WatchTakes(&taken_);
  if (!thread_.Start(&CAudioTrackMixer::ThreadProc, this, qx::ThreadPriority::Normal)) {
    threadRunning_ = 0;
    for (MixTrack& t : tracks_) t.source->Stop();
    return;
  }
  running_ = 1;
}

void CAudioTrackMixer::Stop() {
  if (!running_) return;
  stopRequest_ = 1;
  // The mix thread may sleep on the program clock: a thread that drives a
  // manual clock moves it here, but paced by real waits for the thread's
  // end (at most a millisecond per 5 ms), since the thread may take real
  // time to see the request on a busy machine. Unpaced, the clock ran ahead
  // by a second for every millisecond the thread took.
  while (!thread_.Wait(5)) qx::ClockSleep(1);
  if (output_) {
    output_->WatchTakes(nullptr);
    output_->Reset();
  }
  for (MixTrack& t : tracks_) {
    t.source->Stop();
    FreeTrackDsp(t);
  }
  running_ = 0;
}

void CAudioTrackMixer::Seek(double seconds) {
  position_ = seconds;
  for (MixTrack& t : tracks_) t.source->Stop();
  if (output_) output_->Reset();
}

int64_t StartMixerOnGrid(CAudioTrackMixer& m, double position, int32_t rate, int32_t channels, int32_t bits) {
  m.Stop();
  const int64_t blockFrames = int64_t{1} << (FftOrderForRate(rate) + 1);
  const int64_t frame = std::max<int64_t>(0, std::llround(position * rate));
  const int64_t grid = frame - frame % blockFrames;
  m.Seek(static_cast<double>(grid) / rate);
  m.Start(rate, channels, bits);
  return (frame - grid) * (channels * bits / 8);
}

uint32_t CAudioTrackMixer::ThreadProc(void* self) {
  static_cast<CAudioTrackMixer*>(self)->MixLoop();
  return 0;
}

void CAudioTrackMixer::MixLoop() {
  const int32_t B = static_cast<int32_t>(outBlock_.size());
  const int32_t mixBytes = static_cast<int32_t>(block_.size());
  const double bytesPerSecond = static_cast<double>(bits_) * channels_ * rate_ / 8;
  while (!stopRequest_.load()) {
    CRingBuffer* out = output_;
    const double position = position_.load();
    const bool more = out && position < total_ - kMixTailSeconds;
    if (more && out->GetFree() >= B && out->GetUsed() <= B) {
      auto* mix = reinterpret_cast<int16_t*>(block_.data());
      MixBlock(mix, mixBytes);
      const uint8_t* data = block_.data();
      if (widthConverter_) {
        widthConverter_->position = 0;
        widthConverter_->hasCarried = false;
        dsp_.Convert(widthConverter_, block_.data(), outBlock_.data(), mixBytes);
        data = outBlock_.data();
      }
      out->Write(data, B, qx::kInfinite);
      position_ = position + B / bytesPerSecond;
      continue;
    }
    // Two blocks ahead: until the consumer takes one (the wait is bounded, so
    // a stop is seen); with nothing left to mix, asleep on the program clock.
    if (more)
      taken_.Wait(1);
    else
      qx::ClockSleep(1);
  }
  threadRunning_ = 0;
}

bool CAudioTrackMixer::AwaitTail(MixTrack& t, int32_t bytes) {
  // The source may still be on its way to the end: waited for (as a read
  // would be) until it has the bytes or has given all it has.
  const double until = qx::MonotonicSeconds() + kTrackReadMs / 1000.0;
  for (;;) {
    if (t.sourceRing->GetUsed() >= bytes) return true;
    if (t.source->Delivered() || stopRequest_.load() || qx::MonotonicSeconds() >= until)
      return t.sourceRing->GetUsed() >= bytes;
    qx::SleepMs(1);
  }
}

bool CAudioTrackMixer::ReadTrack(MixTrack& t, int32_t L, double position) {
  uint8_t* scratch = mixScratch_.data();
  const bool nearEnd = position >= t.start + t.duration - kTrackEndSlack;
  if (t.convertedRing->GetUsed() >= L) {
    t.convertedRing->Read(scratch, L, kTrackReadMs);
    return true;
  }
  // Near its end a track gives less than a block only once its source has
  // given all it has: that last part is mixed, and silence follows it.
  if (!t.converter) {
    if (nearEnd && !AwaitTail(t, L)) {
      const int32_t used = t.sourceRing->GetUsed();
      if (!t.source->Delivered()) return false;
      t.sourceRing->Read(scratch, used, 0);
      return used > 0;
    }
    t.sourceRing->Read(scratch, L, kTrackReadMs);
    return true;
  }
  const WaveFormatEx& f = t.source->Format();
  const int32_t align = std::max(1, static_cast<int32_t>(f.nBlockAlign));
  // A source block, in whole sample frames, no larger than half of what its
  // ring holds: a larger one (192 kHz 24-bit stereo asks for 196608 bytes)
  // could never be read whole, and every read would wait out its time.
  int32_t S = BlockOrderBytes(align, static_cast<int32_t>(f.nSamplesPerSec));
  S = std::max(align, std::min(S, t.sourceRing->LargestWrite() / 2 / align * align));
  while (t.convertedRing->GetUsed() < L) {
    bool last = false;
    if (nearEnd && !AwaitTail(t, S)) {
      if (!t.source->Delivered()) return false;
      last = true;
    }
    const int32_t got =
        t.sourceRing->Read(sourceScratch_.data(), last ? t.sourceRing->GetUsed() : S, last ? 0 : kTrackReadMs) / align *
        align;
    if (got <= 0) break;
    int32_t n;
    if (t.lowPass) {
      dsp_.ApplyFirFilter(t.lowPass, sourceScratch_.data(), filterScratch_.data(), got);
      n = dsp_.Convert(t.converter, filterScratch_.data(), sourceScratch_.data(), got);
      if (n > 0) t.convertedRing->Write(sourceScratch_.data(), n, 0);
    } else {
      n = dsp_.Convert(t.converter, sourceScratch_.data(), filterScratch_.data(), got);
      if (n > 0) t.convertedRing->Write(filterScratch_.data(), n, 0);
    }
    if (got < S) break;  // the source had no more (within the time)
  }
  // Only this thread fills the converted ring: what it holds is all there is.
  t.convertedRing->Read(scratch, L, 0);
  return true;
}

void CAudioTrackMixer::MixBlock(int16_t* out, int32_t L) {
  std::memset(out, 0, static_cast<size_t>(L));
  const double position = position_.load();
  for (MixTrack& t : tracks_) {
    // A track starts in the first block at or after its start; one whose
    // file gave no sound is silent.
    if (t.start > position || t.source->ActiveReader() == kAudioReaderNone) continue;
    std::memset(mixScratch_.data(), 0, static_cast<size_t>(L));
    if (!ReadTrack(t, L, position)) continue;
    MixTrackSamples(out, reinterpret_cast<const int16_t*>(mixScratch_.data()), L / 2, t.volume);
  }
}

}  // namespace qx::cutter
