/*
 * Turns the sound of a file into processed PCM, worked on in 16 bits at a requested rate and
 * channel count, and writes it to an output file. The reader fills the source ring; TakeSource
 * applies the fade gain, converts the format and fills the processed ring; Produce takes from
 * there, through the speed change when one is active, and runs the effects on the block. Begin
 * builds the converter and effects for one source format, and Restart sets the stream to a new
 * position. ProcessedFileBlockSource drives this by trying Produce first, calling Fill when sound
 * is lacking, and using ProduceRest once the source has run dry. WriteProcessedFile joins that
 * source to RunAudioOutput.
 */
#include "cutter/export/audio_process_stream.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "cutter/export/audio_file_source.h"
#include "cutter/export/segment.h"
#include "engine/media/audio/wave_fft.h"
#include "platform/sync.h"
#include "platform/time.h"

namespace qx::cutter {

namespace {

// Half lengths: a filter has twice this many taps plus one, so 201 here.
constexpr int32_t kFilterHalfTaps = 100;
constexpr int32_t kLowPassHalfTaps = 20;  // 41 taps
constexpr uint32_t kReadWaitMs = 100;
// Waits that may time out before Fill gives up on the reader; with a wait of 100 ms that is about
// one second.
constexpr int32_t kSourceWaits = 10;

// The block align must match channels and bits exactly, as 6 bytes for stereo at 24 bits, because
// the byte counts are later divided by it to get frames and time.
bool UsableSource(const WaveFormatEx& f) {
  const int32_t bits = f.wBitsPerSample;
  return (f.nChannels == 1 || f.nChannels == 2) && (bits == 8 || bits == 16 || bits == 24 || bits == 32) &&
         f.nSamplesPerSec > 0 && f.nSamplesPerSec <= 768000 && f.nBlockAlign == f.nChannels * bits / 8;
}

}  // namespace

int32_t NarrowFrom16(uint8_t* pcm, int32_t bytes, int32_t bits) {
  if (bits != 8) return bytes;
  const int32_t n = bytes / 2;
  for (int32_t i = 0; i < n; ++i) {
    const int16_t s = static_cast<int16_t>(pcm[2 * i] | (pcm[2 * i + 1] << 8));
    // Works in place going forward, since byte i is never ahead of the pair at 2 * i being read.
    // Unsigned 8-bit sound is centred on 128: -32768 becomes 0, 0 becomes 128 and 32767 becomes
    // 255.
    pcm[i] = static_cast<uint8_t>((s >> 8) + 128);
  }
  return n;
}

AudioProcessStream::AudioProcessStream() {
  sourceRing_.Allocate(kProcessRingBytes);
  processedRing_.Allocate(kProcessRingBytes);
  sourceRing_.Reset();
  processedRing_.Reset();
  // Gives the source ring the event that Fill waits on for more sound.
  sourceRing_.Watch(&sourcePut_, nullptr);
}

AudioProcessStream::~AudioProcessStream() {
  End();
}

bool AudioProcessStream::Begin(const AudioProcessParams& params, const WaveFormatEx& source, int32_t channels,
                               int32_t rate, bool lowPass, double duration, double start) {
  // Drops what an earlier Begin built, so Begin can be called again for each pass without an End
  // in between.
  End();
  if (!UsableSource(source) || channels < 1 || channels > 2 || rate <= 0) return false;
  params_ = params;
  source_ = source;
  channels_ = channels;
  rate_ = rate;
  duration_ = duration;
  const int32_t srcRate = static_cast<int32_t>(source.nSamplesPerSec);
  // Counted in frames at the source's own rate: with an FFT order of 10 that is 2048 frames, or
  // 8192 bytes for stereo at 16 bits.
  sourceBlock_ = 2 * (1 << FftOrderForRate(srcRate)) * source.nBlockAlign;
  // A source already in the processing format gets no converter, and TakeSource then copies it
  // straight on. An 8, 24 or 32 bit source always needs one.
  if (source.nChannels != channels || srcRate != rate || source.wBitsPerSample != 16) {
    convert_ = CreateWaveConvertInfo(source.nChannels, srcRate, source.wBitsPerSample, channels, rate, 16);
    if (!convert_) return false;
    // Lowering the rate would fold higher tones back into the sound, so they are cut at half the
    // new rate first: 11025 Hz when going from 48000 to 22050. The filter is made in the source's
    // format because it runs before the conversion.
    if (lowPass && rate < srcRate)
      lowPass_ =
          wave_.CreateFirFilter(source.nChannels, srcRate, source.wBitsPerSample, rate / 2.0, -1, kLowPassHalfTaps);
  }
  // The shifter is the pitch change dialled, an effect. A speed with pitch
  // correction is stretched in time (Restart) and reaches the shifter at
  // the source's pitch; only resampled sound comes to it at the speed.
  const double factor = PitchFactor(params);
  if (factor != 1)
    shifter_ = wave_.CreatePitchShifter(channels, rate, 16, factor, params.pitchCorrection ? 1.0 : params.speed);
  if (params.effect != kEffectNone) {
    delay_ = std::make_unique<DelayEffect>();
    delay_->rate = rate;
    delay_->channels = channels;
    delay_->bits = 16;
    DelayEffectParams d = DelayParamsFor(params);
    wave_.SetupDelayEffect(delay_.get(), &d);
  }
  if (params.filter != kFilterNone) {
    double lp = params.lowPass, hp = params.highPass;
    // A cutoff of -1 switches that side of the filter off; any other filter kind keeps both
    // cutoffs.
    if (params.filter == kFilterHighPass) lp = -1;
    if (params.filter == kFilterLowPass) hp = -1;
    filter_ = wave_.CreateFirFilter(channels, rate, 16, lp, hp, kFilterHalfTaps);
  }
  take_.resize(static_cast<size_t>(std::max(sourceBlock_, 1)));
  // Comes last, as it needs the rate, channels, duration and converter set above.
  Restart(start);
  return true;
}

void AudioProcessStream::End() {
  FreePitchShifter(shifter_);
  shifter_ = nullptr;
  // The effect's own resources are released while the struct still exists; the reset below then
  // deletes it.
  if (delay_) ReleaseDelayEffect(delay_.get());
  delay_.reset();
  FreeFirFilter(filter_);
  filter_ = nullptr;
  FreeFirFilter(lowPass_);
  lowPass_ = nullptr;
  FreeWaveConvertInfo(convert_);
  convert_ = nullptr;
}

// Empties the rings and resets the clock, the speed change and the converter. The shifter, delay
// and filters are not touched; Begin makes those anew.
void AudioProcessStream::Restart(double start) {
  sourceRing_.Reset();
  processedRing_.Reset();
  start_ = start;
  consumed_ = 0;
  currentTime_ = start;
  made_ = 0;
  // -1 means no known end, and BeforeTail then cuts nothing. Otherwise this is the number of
  // output frames up to the tail: 10 s of source left before it, at speed 2 and 44100 Hz, give
  // 220500. The tiny addition keeps rounding error from costing a frame in floor.
  tailFrames_ = -1;
  if (duration_ > 0 && params_.speed > 0)
    tailFrames_ = std::max<int64_t>(
        0, static_cast<int64_t>(std::floor((duration_ - kProcessTailSeconds - start) / params_.speed * rate_ + 1e-6)));
  // The speed change starts again empty, at the speed's first phase:
  // stretched in time with pitch correction, else resampled.
  speedChange_.Init(params_.speed, params_.pitchCorrection != 0, channels_, rate_, 16);
  sped_.clear();
  // A new stretch of the file: the converter starts on its first frame.
  if (convert_) {
    convert_->position = 0;
    convert_->hasCarried = false;
  }
}

// The time is the place in the source, counted from the bytes taken so far: at 176400 bytes a
// second, 352800 bytes after a start at 5 s give 7 s. The fade gain worked out here is the one
// TakeSource applies, so this has to be called before new sound is taken.
double AudioProcessStream::UpdateTime() {
  const double bps = static_cast<double>(source_.nSamplesPerSec) * source_.nBlockAlign;
  const double t = (bps > 0 ? static_cast<double>(consumed_.load()) / bps : 0) + start_;
  currentTime_ = t;
  double l = 0, r = 0;
  FadeGains(params_, t, duration_, &l, &r);
  gain_ =
      GainSettingsFor(l, r, source_.nChannels, static_cast<int32_t>(source_.nSamplesPerSec), source_.wBitsPerSample);
  return t;
}

bool AudioProcessStream::TakeSource(int32_t bytes) {
  // Only whole frames are taken, since a split frame would shift the channels of everything after
  // it.
  bytes -= bytes % std::max<int32_t>(source_.nBlockAlign, 1);
  if (bytes <= 0) return false;
  if (static_cast<int32_t>(take_.size()) < bytes) take_.resize(static_cast<size_t>(bytes));
  const int32_t n = sourceRing_.Read(take_.data(), bytes, 0);
  if (n <= 0) return false;
  // Counted in source bytes, before any conversion, because UpdateTime divides by the source's
  // byte rate.
  consumed_ += n;
  wave_.ApplyGain(&gain_, take_.data(), take_.data(), n);
  if (!convert_) {
    processedRing_.Write(take_.data(), n, kReadWaitMs);
    return true;
  }
  if (lowPass_) wave_.ApplyFirFilter(lowPass_, take_.data(), take_.data(), n);
  const double frames = static_cast<double>(n / source_.nBlockAlign);
  // Room for the converted frames rounded up plus two: 1024 frames at a step of 2 need 514, which
  // is 2056 bytes in stereo.
  const size_t room = static_cast<size_t>(std::ceil(frames / convert_->step) + 2) * channels_ * 2;
  if (converted_.size() < room) converted_.resize(room);
  const int32_t out = wave_.Convert(convert_, take_.data(), converted_.data(), n);
  if (out > 0) processedRing_.Write(converted_.data(), out, kReadWaitMs);
  return true;
}

int32_t AudioProcessStream::InputBytesFor(int32_t bytes) const {
  if (!speedChange_.Active()) return bytes;
  const int32_t frame = channels_ * 2;
  // Sound already stretched or resampled counts towards the request, so only the rest is asked
  // for, rounded up to a frame. With 4096 bytes wanted and 1000 waiting, 3096 are missing, or 774
  // stereo frames.
  const int64_t missing = std::max<int64_t>(0, static_cast<int64_t>(bytes) - static_cast<int64_t>(sped_.size()));
  const int64_t need = speedChange_.InputFor((missing + frame - 1) / frame) * frame;
  return static_cast<int32_t>(std::min<int64_t>(need, INT32_MAX - frame));
}

// Moves source sound on until the processed ring holds the input for one output block. With waitMs
// 0 it never waits and takes at most one source block a call. The result tells whether anything
// moved, which is not yet a promise that Produce will succeed.
bool AudioProcessStream::Fill(int32_t bytes, CAudioFileSource& source, uint32_t waitMs) {
  const int32_t need = InputBytesFor(bytes);
  bool moved = false;
  while (processedRing_.GetUsed() < need) {
    // The preview without a converter takes what it lacks, as much as has
    // come; everything else takes whole source blocks.
    const bool loose = !convert_ && waitMs > 0;
    // Without a converter a source byte is a processed byte, so the shortage can be asked of the
    // source ring directly.
    const int32_t want = loose ? need - processedRing_.GetUsed() : sourceBlock_;
    if (waitMs > 0) {
      int32_t timeouts = 0;
      // Ends when enough has come, when the reader has delivered everything, or after too many
      // timeouts. A wait that was signalled does not count as one, so a slow but living reader is
      // not given up.
      while (sourceRing_.GetUsed() < want && !source.Delivered())
        if (!sourcePut_.Wait(waitMs) && ++timeouts >= kSourceWaits) break;
    }
    const int32_t used = sourceRing_.GetUsed();
    int32_t take = 0;
    if (used >= want)
      take = want;
    else if (loose && used > 0)
      take = used;
    if (take <= 0 || !TakeSource(take)) break;
    moved = true;
    // Returning after one block lets the caller update the fade gain and look at its stop flag
    // before the next.
    if (waitMs == 0) break;
  }
  return moved;
}

// Works in place and in a fixed order, so what the delay adds passes through the filter too.
void AudioProcessStream::Process(uint8_t* pcm, int32_t bytes) {
  if (shifter_) wave_.ApplyPitchShift(shifter_, pcm, pcm, bytes);
  if (delay_) wave_.ApplyDelayEffect(delay_.get(), pcm, pcm, bytes);
  if (filter_) wave_.ApplyFirFilter(filter_, pcm, pcm, bytes);
}

// Gives a whole block or nothing: both checks of the ring come before any read, so after a false
// the same call can be repeated once Fill has brought more.
bool AudioProcessStream::Produce(uint8_t* dst, int32_t bytes) {
  if (bytes <= 0) return false;
  if (!speedChange_.Active()) {
    if (processedRing_.GetUsed() < bytes) return false;
    processedRing_.Read(dst, bytes, kReadWaitMs);
  } else {
    const int32_t need = InputBytesFor(bytes);
    if (processedRing_.GetUsed() < need) return false;
    // Nothing is needed when enough finished sound is still waiting from an earlier block.
    if (need > 0) {
      if (static_cast<int32_t>(work_.size()) < need) work_.resize(static_cast<size_t>(need));
      processedRing_.Read(work_.data(), need, kReadWaitMs);
      speedChange_.Put(work_.data(), need, &sped_);
    }
    HandOut(dst, bytes);
  }
  Process(dst, bytes);
  // Counts the whole block, including frames that BeforeTail may cut off afterwards.
  made_ += bytes / (channels_ * 2);
  return true;
}

// To be called after the block was produced, as made_ must already include it. With the tail at
// frame 10000 and made_ at 10240, a block of 1024 frames is 240 over and 784 are kept, 3136 bytes
// in stereo.
int32_t AudioProcessStream::BeforeTail(int32_t bytes) const {
  const int32_t frame = channels_ * 2;
  const int64_t over = tailFrames_ >= 0 ? made_ - tailFrames_ : 0;
  if (over <= 0) return bytes;
  return static_cast<int32_t>(std::max<int64_t>(0, bytes / frame - over) * frame);
}

bool AudioProcessStream::SourceDrained(CAudioFileSource& source) {
  // Delivered is asked before the ring is measured, so sound put in just before the end is still
  // counted.
  return source.Delivered() && sourceRing_.GetUsed() < sourceBlock_;
}

int32_t AudioProcessStream::ProduceRest(uint8_t* dst, int32_t bytes) {
  // Takes the last piece that was too small for a source block; on later calls the ring has
  // nothing more to give.
  TakeSource(sourceRing_.GetUsed());
  const int32_t frame = channels_ * 2;
  int32_t out = 0;
  if (!speedChange_.Active()) {
    int32_t in = std::min(processedRing_.GetUsed(), bytes);
    in -= in % frame;
    if (in <= 0) return 0;
    out = processedRing_.Read(dst, in, 0);
  } else {
    int32_t in = std::min(processedRing_.GetUsed(), InputBytesFor(bytes));
    in -= in % frame;
    if (in > 0) {
      if (static_cast<int32_t>(work_.size()) < in) work_.resize(static_cast<size_t>(in));
      processedRing_.Read(work_.data(), in, 0);
      speedChange_.Put(work_.data(), in, &sped_);
    }
    // The input is all in: the owed rest, the last frame held.
    if (processedRing_.GetUsed() < frame) speedChange_.Flush(&sped_);
    // May be shorter than asked, and 0 once the stretched sound is used up, which ends the file.
    out = HandOut(dst, std::min(bytes, static_cast<int32_t>(sped_.size())));
  }
  if (out > 0) Process(dst, out);
  made_ += out / frame;
  return out;
}

int32_t AudioProcessStream::HandOut(uint8_t* dst, int32_t bytes) {
  // A negative count is raised to 0 first, since it would turn into a huge unsigned size.
  const size_t n = std::min(sped_.size(), static_cast<size_t>(std::max(bytes, 0)));
  if (n == 0) return 0;
  std::memcpy(dst, sped_.data(), n);
  sped_.erase(sped_.begin(), sped_.begin() + static_cast<std::ptrdiff_t>(n));
  return static_cast<int32_t>(n);
}

void ProcessedFileBlockSource::Begin() {
  ended_ = draining_ = false;
  // The processing format is the output's, in 16 bits.
  if (!opened_) opened_ = source_.Open(path_, &stream_.SourceRing()) == 1;
  if (!opened_) {
    failed_ = true;
    return;
  }
  // Built anew for every pass, so that the second pass of a WMA starts with fresh effects like the
  // first.
  if (!stream_.Begin(params_, source_.Format(), format_.channels, format_.rate, true, duration_, 0)) {
    source_.Close();
    opened_ = false;
    failed_ = true;
    return;
  }
  source_.Seek(0);
  source_.ClearSyncSource();
  // The rings are emptied after the seek and before the reader starts, so no sound from before the
  // seek is left in them.
  stream_.Restart(0);
  source_.Start(params_.speed);
}

int32_t ProcessedFileBlockSource::Read(uint8_t* dst, int32_t bytes) {
  if (!opened_ || ended_ || bytes <= 0) return 0;
  const int32_t width = format_.bits == 8 ? 1 : 2;
  // The stream works in 16 bits, so 4096 bytes of 8-bit output call for 8192 bytes here.
  const int32_t o16 = bytes / width * 2;
  if (static_cast<int32_t>(block16_.size()) < o16) block16_.resize(static_cast<size_t>(o16));
  while (!draining_) {
    if (stop_.load()) return 0;
    stream_.UpdateTime();
    // A file of unknown length (0) ends where its sound ends.
    if (stream_.PastTail()) {
      ended_ = true;
      return 0;
    }
    // Sound already taken is used up before more is fetched, which keeps the position close to
    // what is handed out.
    if (stream_.Produce(block16_.data(), o16)) return HandOut(dst, o16);
    if (!stream_.Fill(o16, source_, 0)) {
      // Everything delivered and less than a source block left: the file's
      // sound ends before its stated length. What is left comes in short
      // blocks until none is.
      if (stream_.SourceDrained(source_)) {
        // Stays set, so later reads skip the loop and go straight to the rest.
        draining_ = true;
        break;
      }
      // Nothing moved: the reader is behind.
      qx::SleepMs(1);
    }
  }
  return HandOut(dst, stream_.PastTail() ? 0 : stream_.ProduceRest(block16_.data(), o16));
}

int32_t ProcessedFileBlockSource::HandOut(uint8_t* dst, int32_t bytes16) {
  const int32_t n = bytes16 > 0 ? stream_.BeforeTail(bytes16) : 0;
  if (n <= 0) {
    // A block wholly past the tail, or an empty rest, ends the pass, and later reads return 0 at
    // once.
    ended_ = true;
    return 0;
  }
  // Cut at the tail first and narrowed after, because BeforeTail counts in 16-bit frames. The
  // narrowed block never exceeds the bytes the caller asked for.
  const int32_t narrow = NarrowFrom16(block16_.data(), n, format_.bits);
  std::memcpy(dst, block16_.data(), static_cast<size_t>(narrow));
  return narrow;
}

void ProcessedFileBlockSource::EndPass(bool last) {
  // Makes a second call harmless, as when WriteProcessedFile ends a run whose last pass has
  // already closed the source.
  if (!opened_) return;
  // The reader is stopped before the stream and the file are let go. Between passes this is all
  // that happens, and Begin seeks back to 0.
  source_.Stop();
  if (last) {
    stream_.End();
    source_.Close();
    opened_ = false;
  }
}

AudioOutputResult WriteProcessedFile(AudioProcessStream& stream, CAudioFileSource& source, const std::string& in,
                                     const AudioProcessParams& params, double duration, const std::string& out,
                                     const AudioOutputFormat& format, CWmvWriter* wmv, const std::atomic<int32_t>& stop,
                                     std::atomic<int32_t>* firstPass, bool* sourceFailed) {
  ProcessedFileBlockSource blocks(stream, source, in, params, format, duration, stop);
  AudioOutputFile file(wmv);
  const AudioOutputResult r = RunAudioOutput(file, out, format, blocks, stop, firstPass);
  // A pass that ended early leaves the source open: it is closed here.
  blocks.EndPass(true);
  // A source that could not be opened looks to the run like one without sound: no bytes and no
  // failed write. This flag is what tells the two apart.
  if (sourceFailed) *sourceFailed = blocks.Failed();
  return r;
}

}  // namespace qx::cutter
