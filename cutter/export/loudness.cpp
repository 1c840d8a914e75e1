/*
 * Measures how loud the marked range is and scales blocks of samples in place by the level found.
 * The scan walks the list item by item, or plays the audio track mix instead when there are
 * tracks. Each source writes into one shared ring while the scan's Take loop drains it, converts
 * the sound to the scan format and keeps the highest peak. A source has to be stopped or destroyed
 * before the ring goes to the next one, and Finish comes last because the equaliser may still hold
 * a part block.
 */
#include "cutter/export/loudness.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <memory>

#include "cutter/core/playback.h"
#include "cutter/export/audio_track_mixer.h"
#include "cutter/export/item_reader.h"
#include "cutter/export/segment.h"
#include "cutter/export/transition.h"
#include "engine/media/audio/auto_gain.h"
#include "engine/media/audio/wave.h"
#include "engine/media/audio/wave_effects.h"
#include "engine/media/audio/wave_fft.h"
#include "engine/queue/media_format.h"
#include "engine/queue/que.h"
#include "platform/sync.h"
#include "platform/time.h"

namespace qx::cutter {

namespace {

// 8-bit samples multiplied around 128 and held to 0..255; 16-bit ones by the
// suite's gain (held to -32767..32767).
void ApplyLevelFactor(void* samples, int32_t bytes, int32_t bits, double factor) {
  if (bits != 8) {
    ApplyGainFactor(samples, bytes, bits, factor);
    return;
  }
  auto* p = static_cast<uint8_t*>(samples);
  for (int32_t i = 0; i < bytes; ++i) {
    // The clamp comes before the cast, so a loud sample stops at the edge instead of wrapping: 200
    // with factor 2 gives 72 * 2 = 144, held to 127, stored as 255. A sample of 100 with factor
    // 1.5 gives -42, stored as 86.
    const double v = std::clamp(std::trunc((int32_t{p[i]} - 128) * factor), -128.0, 127.0);
    p[i] = static_cast<uint8_t>(static_cast<int32_t>(v) + 128);
  }
}

}  // namespace

// Normalising comes first, so the automatic level reacts to the samples already scaled. A peak of
// 0, as from a silent scan, leaves them unscaled and avoids the division; a null factor turns the
// automatic level off.
void ApplyGainAndAutoLevel(bool normalize, bool autoLevel, int32_t bits, void* samples, int32_t bytes, int32_t peak,
                           double* factor) {
  if (!samples || bytes <= 0) return;
  if (normalize && peak > 0) ApplyLevelFactor(samples, bytes, bits, 32767.0 / peak);
  if (autoLevel && factor) {
    // Both branches write the new factor back, so the caller must pass the same variable for
    // consecutive blocks. In the other branch the peak is taken from this block before its own
    // factor is applied.
    if (bits == 16) {
      AutoGainState state{*factor};
      ApplyAutoGain(&state, samples, bytes, bits);
      *factor = state.factor;
    } else {
      *factor = NextAutoGain(*factor, GetPeakLevel(samples, bytes, bits));
      ApplyLevelFactor(samples, bytes, bits, *factor);
    }
  }
}

namespace {

// At the scan format's 176400 bytes a second this holds about 5.9 seconds.
constexpr int32_t kScanRingBytes = 1 << 20;
constexpr double kScanStepSeconds = 0.2;
constexpr uint32_t kScanReadMs = 1000;

// What the scan carries from source to source.
class LoudnessScan {
 public:
  // The job and the inputs are kept by reference and must outlive the scan. If no equaliser can be
  // created, equalizer_ stays null and Measure takes the plain path.
  LoudnessScan(ExportJob& job, const ExportInputs& in, double total) : job_(job), in_(in), total_(total) {
    ring.Allocate(kScanRingBytes);
    ring.Reset();
    if (in.settings->config1.equalizerOn) {
      equalizer_ = wave.CreateEqualizer(kScanChannels, kScanRate, kScanBits, in.settings->config1.equalizerBooster);
      if (equalizer_) BuildEqualizerCurve(wave, equalizer_, 1, in.settings->config1);
      eqBlock_.assign(kScanEqualizerBlockBytes, 0);
    }
  }
  ~LoudnessScan() {
    if (equalizer_) FreeEqualizer(equalizer_);
  }

  // The sound a source delivers into the ring in format f, up to `seconds`
  // (a part) or until ended() says it has given all; false on abort.
  // alwaysEnds: the source reports its end whatever happens (no limit on
  // idle passes); activity: its work so far, for a source that may stall.
  bool Take(const WaveFormatEx& f, double seconds, const std::function<bool()>& ended, bool alwaysEnds,
            const std::function<uint64_t()>& activity = nullptr, int64_t skipBytes = 0) {
    // Bytes of one frame, for example 2 channels * 16 bits / 8 = 4. The lower limit of 1 keeps the
    // divisions below valid.
    const int32_t align = std::max(1, f.nChannels * f.wBitsPerSample / 8);
    if (!conversion_.Setup(wave, &f, kScanChannels, kScanRate, kScanBits)) return !job_.abort.load();
    const int32_t step = std::max(align, static_cast<int32_t>(f.nSamplesPerSec * kScanStepSeconds) * align);
    if (read_.size() < static_cast<size_t>(step)) read_.resize(static_cast<size_t>(step));
    // The part is counted in frames of the source's own rate, so 2.5 seconds at 48000 Hz end after
    // 120000 frames whatever the scan rate is.
    const int64_t partFrames = std::llround(seconds * f.nSamplesPerSec);
    int64_t frames = 0;
    int32_t idle = 0;
    uint64_t stallTick = 0, stallActivity = 0;
    while (!job_.abort.load()) {
      if (frames >= partFrames) break;
      // The end is read before the ring: what came before it is still taken.
      const bool done = ended();
      // Only whole frames count: with 4-byte frames, 4098 bytes in the ring are taken as 4096 and
      // the other 2 wait for the next pass.
      const int32_t used = ring.GetUsed() / align * align;
      if (used <= 0) {
        if (done) break;
        // Counts empty passes in a row, since any delivery sets it back to 0. It ends a source
        // that may never report its end.
        if (!alwaysEnds && ++idle >= kMaxIdlePasses) break;
        if (activity) {
          // The segment loop's stall rule: no delivery and no work for a while.
          const uint64_t now = qx::ClockMs(), a = activity();
          // A stallTick of 0 means the clock is not running. The first empty pass starts it and
          // any change in activity restarts it, so a slow source that still works is not cut off.
          if (stallTick == 0 || a != stallActivity) {
            stallTick = now;
            stallActivity = a;
          } else if (now - stallTick >= kStallMs) {
            break;
          }
        }
        wake.Wait(1);
        continue;
      }
      idle = 0;
      stallTick = 0;
      // These bytes lie before the wanted position. They are dropped before anything is counted,
      // so they touch neither the peak, the part's length nor the progress.
      if (skipBytes > 0) {
        const int32_t n = static_cast<int32_t>(std::min<int64_t>({skipBytes, used, step}));
        skipBytes -= ring.Read(read_.data(), n, 0);
        continue;
      }
      // Limits the last read to the part's end, so sound past the end mark cannot raise the peak.
      const int64_t left = (partFrames - frames) * align;
      const int32_t n = static_cast<int32_t>(std::min<int64_t>({used, step, left}));
      const int32_t got = ring.Read(read_.data(), n, kScanReadMs) / align * align;
      if (got <= 0) continue;
      frames += got / align;
      // Progress is kept in seconds because sources differ in rate: 9600 frames at 48000 Hz add
      // 0.2, which is 2 % of a 10 second range.
      scanned_ += static_cast<double>(got / align) / f.nSamplesPerSec;
      const int32_t made = conversion_.Run(wave, read_.data(), got, converted_);
      Measure(converted_.data(), made);
      job_.JobProgress(total_ > 0 ? static_cast<int>(scanned_ * 100 / total_) : 100);
    }
    // Released for each source, as the next one may deliver another format and sets the conversion
    // up again.
    conversion_.Free();
    return !job_.abort.load();
  }

  // A part that gives no sound: only the progress moves.
  void Skip(double seconds) {
    // A negative length counts as 0, so the progress cannot run backwards.
    scanned_ += std::max(0.0, seconds);
    job_.JobProgress(total_ > 0 ? static_cast<int>(scanned_ * 100 / total_) : 100);
  }

  // The equaliser's last part block; the peak.
  int32_t Finish() {
    // Without this step the sound after the last full block would be missing from the peak.
    // Clearing the fill makes a second call harmless.
    if (equalizer_ && eqFill_ > 0) {
      wave.ApplyEqualizer(equalizer_, eqBlock_.data(), eqBlock_.data(), eqFill_);
      peak_ = std::max(peak_, GetPeakLevel(eqBlock_.data(), eqFill_, kScanBits));
      eqFill_ = 0;
    }
    return peak_;
  }

  CWave wave;
  CRingBuffer ring;
  qx::Event wake{qx::kAutoReset};

 private:
  // With an equaliser the sound is gathered into full blocks, across calls and across sources, and
  // the peak is read after equalising. Two calls of 20000 bytes fill one block of 32768 with 12768
  // from the second, and 7232 stay for later.
  void Measure(const uint8_t* p, int32_t bytes) {
    if (!equalizer_) {
      peak_ = std::max(peak_, GetPeakLevel(p, bytes, kScanBits));
      return;
    }
    while (bytes > 0) {
      const int32_t n = std::min(bytes, kScanEqualizerBlockBytes - eqFill_);
      std::memcpy(eqBlock_.data() + eqFill_, p, static_cast<size_t>(n));
      eqFill_ += n;
      p += n;
      bytes -= n;
      if (eqFill_ == kScanEqualizerBlockBytes) {
        wave.ApplyEqualizer(equalizer_, eqBlock_.data(), eqBlock_.data(), eqFill_);
        peak_ = std::max(peak_, GetPeakLevel(eqBlock_.data(), eqFill_, kScanBits));
        eqFill_ = 0;
      }
    }
  }

  ExportJob& job_;
  const ExportInputs& in_;
  double total_;
  double scanned_ = 0;
  int32_t peak_ = 0;
  AudioConversion conversion_;
  FftEqualizer* equalizer_ = nullptr;
  std::vector<uint8_t> eqBlock_;
  // Bytes waiting in eqBlock_; below a full block whenever Measure returns.
  int32_t eqFill_ = 0;
  std::vector<uint8_t> read_, converted_;
};

// Format tag 1 is plain PCM. The derived fields follow from the arguments: 44100 Hz, 2 channels
// and 16 bits give 4 bytes a frame and 176400 bytes a second.
WaveFormatEx PcmFormat(int32_t rate, int32_t channels, int32_t bits) {
  WaveFormatEx f{};
  f.wFormatTag = 1;
  f.nChannels = static_cast<uint16_t>(channels);
  f.nSamplesPerSec = static_cast<uint32_t>(rate);
  f.wBitsPerSample = static_cast<uint16_t>(bits);
  f.nBlockAlign = static_cast<uint16_t>(channels * bits / 8);
  f.nAvgBytesPerSec = f.nSamplesPerSec * f.nBlockAlign;
  return f;
}

// In audio track mode the tracks' mix is the sound of every item: it is
// scanned as the segments play it, from the range's place in the loop, one
// lap after another (later laps repeat the first whole one).
void ScanMix(LoudnessScan& scan, ExportJob& job, const ExportInputs& in, double start, double total) {
  CAudioTrackMixer mixer;
  mixer.SetTracks(in.audioTracks);
  mixer.audioOffsetOn = in.settings->config2.audioOffsetOn;
  mixer.audioOffset = in.settings->config2.audioOffset;
  mixer.SetOutputRing(&scan.ring);
  mixer.seekOnBlockGrid = true;
  scan.ring.Watch(&scan.wake, nullptr);
  const double loop = mixer.TotalLength();
  const WaveFormatEx f = PcmFormat(kScanRate, kScanChannels, kScanBits);
  double position = LoopPosition(start, loop), left = total;
  // Two laps are enough: the first runs to the loop's end, the second covers the loop from 0. With
  // a 60 second loop, place 50 and a total of 200, they scan 10 and 60 seconds, and the remaining
  // 130 only move the progress.
  for (int lap = 0; lap < 2 && left > 0 && loop > 0 && !job.abort.load(); ++lap) {
    const double part = std::min(left, loop - position);
    const int64_t skip = StartMixerOnGrid(mixer, position, kScanRate, kScanChannels, kScanBits);
    // Once the mix has ended its last block is in the ring.
    scan.Take(
        f, part, [&] { return mixer.Position() >= loop - kMixTailSeconds; }, true, nullptr, skip);
    mixer.Stop();
    left -= part;
    position = 0;
  }
  scan.ring.Watch(nullptr, nullptr);
  scan.Skip(left);
}

// A transition item: its cross-faded sound in the scan format, no pictures.
void ScanTransition(LoudnessScan& scan, const ExportInputs& in, int index, double offset, double part) {
  const CutList& list = in.list;
  // A transition needs the item before and the item after it, so at either end of the list it
  // counts as silent.
  if (index <= 0 || index + 1 >= list.Count()) {
    scan.Skip(part);
    return;
  }
  const CutItem& item = list.At(index);
  const CutItem& left = list.At(index - 1);
  const CutItem& right = list.At(index + 1);
  std::unique_ptr<CCutTransition> t = CCutTransition::Create(
      right.path, kScanRate, kScanChannels, kScanBits, item.width, item.height, item.secondPath, item.inPoint,
      item.sourceEnd, item.sourceLength, item.effect, left.path, in.settings->config.backgroundColor);
  // Sound left over from the previous item would otherwise be measured as part of this one.
  scan.ring.Reset();
  if (!t) {
    scan.Skip(part);
    return;
  }
  t->Seek(offset);
  scan.ring.Watch(&scan.wake, nullptr);
  if (t->Play(nullptr, &scan.ring, 0)) {
    CCutTransition* tp = t.get();
    scan.Take(
        PcmFormat(kScanRate, kScanChannels, kScanBits), part, [tp] { return tp->Delivered(); }, true);
  } else {
    scan.Skip(part);
  }
  // The transition writes into the scan's ring, so it is destroyed before the ring is detached and
  // used again.
  t.reset();
  scan.ring.Watch(nullptr, nullptr);
}

// A movie item through its reader's sound-only path, in the reader's own format.
void ScanItem(LoudnessScan& scan, const ExportInputs& in, const CutItem& item, double offset, double part) {
  OwnedItemReader r = MakeOwnedItemReader(item.kind, true);
  int rate = 0, channels = 0, bits = 0;
  scan.ring.Reset();
  // The order matters: the sound format is asked for only once the reader is open. Any failure
  // here skips the part, so the progress still reaches the range's end.
  if (!r || !(item.streams & kStreamAudio) ||
      !r.reader->Open(item, nullptr, &scan.ring, in.settings->config.backgroundColor) ||
      !r.reader->SoundFormat(&rate, &channels, &bits)) {
    r.Reset();
    scan.Skip(part);
    return;
  }
  r.reader->Seek(offset);
  // Cleared again after the seek, so that the measured part begins with what the reader delivers
  // from the offset on.
  scan.ring.Reset();
  const CutterConfig2& c2 = in.settings->config2;
  r.reader->StartExport(nullptr, &scan.ring, rate, channels, bits, c2.audioOffsetOn, c2.audioOffset, &scan.wake);
  ItemReader* reader = r.reader.get();
  scan.Take(
      PcmFormat(rate, channels, bits), part, [reader] { return reader->Ended(false); }, reader->AlwaysEnds(),
      reader->MayStall() ? std::function<uint64_t()>([reader] { return reader->Activity(); }) : nullptr);
  // The reader is stopped while the ring and its wake event are still connected, and released only
  // after that.
  r.reader->StopPlayback();
  scan.ring.Watch(nullptr, nullptr);
  r.Reset();
}

}  // namespace

// Gives 0 when there is nothing to scan, which ApplyGainAndAutoLevel takes as no gain. After an
// abort the result is only the peak so far, so the caller has to check the job.
int32_t ScanLoudness(ExportJob& job, const ExportInputs& in, double start, double end) {
  const CutList& list = in.list;
  if (list.Empty() || !in.settings) return 0;
  start = std::max(start, 0.0);
  end = std::max(end, start);
  const double total = end - start;
  LoudnessScan scan(job, in, total);
  scan.Skip(0);  // 0 %, or 100 % for an empty range
  if (!in.audioTracks.empty()) {
    ScanMix(scan, job, in, start, total);
    return scan.Finish();
  }
  const SegmentSpan span = MapTimeToItem(list, start, end);
  // The first item loses its start offset and the last one ends at the end offset. With three
  // items of 10 seconds and marks at 4 and 23 the parts are 6, 10 and 3 seconds, together the
  // total of 19.
  for (int i = span.startItem; i <= span.endItem && i < list.Count() && !job.abort.load(); ++i) {
    const CutItem& item = list.At(i);
    const double offset = i == span.startItem ? span.startOffset : 0.0;
    double part;
    if (span.startItem == span.endItem)
      part = total;
    else if (i == span.endItem)
      part = span.endOffset;
    else
      part = item.ListLength() - offset;
    part = std::max(part, 0.0);
    if (item.kind == kKindTransition)
      ScanTransition(scan, in, i, offset, part);
    else
      ScanItem(scan, in, item, offset, part);
  }
  return scan.Finish();
}

}  // namespace qx::cutter
