#include "player/core/audio_output.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "platform/time.h"

namespace qx::player {

namespace {

constexpr double kBandCentres[kEqualiserBands] = {32, 64, 125, 250, 500, 1000, 2000, 4000, 8000, 16000};

int16_t Sample(const uint8_t* p, int32_t index) {
  int16_t s;
  std::memcpy(&s, p + index * 2, 2);
  return s;
}

void PutSample(uint8_t* p, int32_t index, int32_t v) {
  const auto s = static_cast<int16_t>(std::clamp(v, -32767, 32767));
  std::memcpy(p + index * 2, &s, 2);
}

// A speed the chain can work with: not a number or not positive plays at
// 1.0; the rest is held to 1/100 .. 100.
double UsableSpeed(double c) {
  if (!std::isfinite(c) || c <= 0) return 1.0;
  return std::clamp(c, 0.01, 100.0);
}

}  // namespace

AudioOutputThread::AudioOutputThread(const PlayerLiveSettings* settings, CSoundEx::SinkFactory sinkFactory)
    : sound(sinkFactory ? std::move(sinkFactory) : CSoundEx::SinkFactory(&OpenPlayerOutput)), settings_(settings) {
  audioRing.Allocate(kAudioRingBytes);
  sound.ring.Allocate(kSoundRingBytes);
  sound.SetMuteSource(&settings_->Mute);
  // Stop and close are heard at once: what the device still holds is dropped.
  sound.SetPlayOutOnStop(false);
}

AudioOutputThread::~AudioOutputThread() {
  Stop();
  FreeEffects();
  FreeFirFilter(outputFilter);
  outputFilter = nullptr;
}

void AudioOutputThread::FreeEffects() {
  FreePitchShifter(pitchShifter);
  pitchShifter = nullptr;
  FreeFirFilter(stretchFilter);
  stretchFilter = nullptr;
  FreeEqualizer(equalizer);
  equalizer = nullptr;
  FreePseudoStereo(pseudoStereo);
  pseudoStereo = nullptr;
}

void AudioOutputThread::AllocateWork() {
  for (auto& w : work_)
    if (w.size() != static_cast<size_t>(kWorkBytes)) w.assign(static_cast<size_t>(kWorkBytes), 0);
}

void AudioOutputThread::FreeWork() {
  for (auto& w : work_) std::vector<uint8_t>().swap(w);
  savedFrames_ = 0;
}

bool AudioOutputThread::Start(const AudioRingFormat& format, int32_t deviceId, SpeedSource speed,
                              std::atomic<double>* clock, const std::atomic<bool>* pictureUp) {
  Stop();
  if ((format.bits != 8 && format.bits != 16) || (format.channels != 1 && format.channels != 2) || format.rate <= 0 ||
      format.rate > 768000)
    return false;
  audioFormat = format;
  speed_ = std::move(speed);
  marked_ = clock != nullptr;
  sound.HoldTo(clock, kPrefillMs, pictureUp);
  // The list only names a chosen device; the default device opens without
  // one (a listing walks the sound system's whole configuration).
  if (deviceId >= 0) sound.SetDeviceList(outputDevices ? outputDevices() : PlayerOutputDevices());
  sound.Start(format.rate, deviceId);
  FreeEffects();
  pseudoStereo = CreatePseudoStereo(format.rate, 1, 16);
  equalizer = wave.CreateEqualizer(2, format.rate, 16,
                                   static_cast<float>(settings_->EqualiserBoost.load(std::memory_order_relaxed)));
  ApplyEqualizerSettings(equalizer, 1);
  pitchShifter = wave.CreatePlayerPitchShifter(format.rate, 16, 1.0, 1.0);
  shifterSpeed_ = 1.0;
  shifterFourTimes_ = false;
  previousSpeed_ = -1.0;
  savedFrames_ = 0;
  // A new playback: nothing left in the ring (the last stop's wake byte
  // among it) may shift the new sound's frames.
  audioRing.Reset();
  audioStop = 0;
  running_ = true;
  if (!thread_.Start(&AudioOutputThread::ThreadMain, this)) {
    running_ = false;
    sound.Stop();
    FreeEffects();
    return false;
  }
  return true;
}

void AudioOutputThread::Stop() {
  if (!running_) return;
  audioStop = 1;
  // The thread may wait for sound in the ring: one byte wakes it.
  const uint8_t zero = 0;
  audioRing.Write(&zero, 1, 0);
  thread_.Wait(qx::kInfinite);
  running_ = false;
  audioStop = 0;
  FreeEffects();
}

uint32_t AudioOutputThread::ThreadMain(void* arg) {
  static_cast<AudioOutputThread*>(arg)->Run();
  return 0;
}

void AudioOutputThread::Run() {
  AllocateWork();
  const int32_t frameBytes = audioFormat.channels * audioFormat.bits / 8;
  uint8_t carry[4];
  int32_t carried = 0;   // the start of a frame that the last read cut
  int64_t framesIn = 0;  // whole frames taken from the audio ring
  int64_t written = 0;   // bytes written into CSoundEx's ring
  while (!audioStop.load()) {
    const double c = UsableSpeed(speed_ ? speed_() : 1.0);
    uint8_t* a = work_[0].data();
    std::memcpy(a, carry, static_cast<size_t>(carried));
    const int32_t most = MaxReadBytes(c);
    const int32_t got = audioRing.ReadAvailable(a + carried, most - carried, qx::kInfinite);
    if (audioStop.load()) break;
    const int32_t total = carried + got;
    const int32_t whole = total - total % frameBytes;
    carried = total - whole;
    std::memcpy(carry, a + whole, static_cast<size_t>(carried));
    if (whole == 0) continue;
    int32_t outBytes = 0;
    const uint8_t* out = ProcessBlock(a, whole, c, &outBytes);
    // The block's place: the frames since the sound's first byte (one
    // output frame for each at speed 1).
    if (marked_ && c == 1.0) sound.MarkTime(written, double(framesIn) / audioFormat.rate);
    if (Output(out, outBytes)) written += outBytes;
    framesIn += whole / frameBytes;
  }
  sound.Stop();
  FreeWork();
}

int32_t AudioOutputThread::MaxReadBytes(double c) const {
  c = UsableSpeed(c);
  const int32_t soundRing = sound.ring.GetSize() > 1 ? sound.ring.GetSize() : kSoundRingBytes;
  // The block after its growth: a quarter of CSoundEx's ring, and path d's
  // four-fold upsampling within a work buffer.
  const int32_t outCap = std::min((soundRing - 1) / 4, kWorkBytes / 4) & ~3;
  const int32_t frameBytes = std::max(1, audioFormat.channels * audioFormat.bits / 8);
  const double growth = (4.0 / frameBytes) * (c < 1.0 ? 1.0 / c : 1.0);
  int32_t most = static_cast<int32_t>(outCap / growth);
  most -= most % frameBytes;
  return std::max(most, frameBytes);
}

void AudioOutputThread::ApplyEqualizerSettings(FftEqualizer* eq, int32_t fill) {
  if (!eq) return;
  const int32_t n = eq->n;
  if (fill != 1) {
    eq->masterGain = std::pow(10.0, settings_->EqualiserBoost.load(std::memory_order_relaxed) * 0.05);
    std::fill(eq->curveDb, eq->curveDb + n, 0.0);
  }
  for (int i = 0; i < kEqualiserBands; ++i) {
    const float gain =
        static_cast<float>(settings_->EqualiserGains[static_cast<size_t>(i)].load(std::memory_order_relaxed));
    wave.AddEqualizerBand(eq, gain, kBandCentres[i]);
  }
  for (int32_t i = 0; i < n / 2; ++i) eq->linear[i] = std::pow(10.0, eq->curveDb[i] * 0.05) / n;
  for (int32_t i = 1; i < n / 2; ++i) eq->linear[n - i] = eq->linear[i];
  eq->linear[n / 2] = 0.0;
}

const uint8_t* AudioOutputThread::ProcessBlock(const uint8_t* input, int32_t n, double c, int32_t* outBytes) {
  AllocateWork();
  c = UsableSpeed(c);
  uint8_t* cur = work_[0].data();
  uint8_t* other = work_[1].data();
  const int32_t frameBytes = audioFormat.channels * audioFormat.bits / 8;
  n = std::clamp(n, 0, MaxReadBytes(c));
  n -= n % frameBytes;
  if (input != cur) std::memmove(cur, input, static_cast<size_t>(n));

  // 16-bit samples.
  if (audioFormat.bits == 8) {
    for (int32_t i = 0; i < n; ++i) {
      const auto s = static_cast<int16_t>((int32_t{cur[i]} - 128) * 256);
      std::memcpy(other + i * 2, &s, 2);
    }
    n *= 2;
    std::swap(cur, other);
  }
  // Two channels.
  const bool pseudo = settings_->PseudoStereoOn.load(std::memory_order_relaxed) && pseudoStereo;
  if (pseudo) {
    if (audioFormat.channels == 2) {
      const int32_t frames = n / 4;
      for (int32_t i = 0; i < frames; ++i)
        PutSample(cur, i, (int32_t{Sample(cur, 2 * i)} + Sample(cur, 2 * i + 1)) / 2);
      n = frames * 2;
    }
    n = wave.ApplyPseudoStereo(pseudoStereo, cur, other, n);
    std::swap(cur, other);
  } else if (audioFormat.channels == 1) {
    const int32_t samples = n / 2;
    for (int32_t i = 0; i < samples; ++i) {
      std::memcpy(other + i * 4, cur + i * 2, 2);
      std::memcpy(other + i * 4 + 2, cur + i * 2, 2);
    }
    n *= 2;
    std::swap(cur, other);
  }
  // The equaliser, filled from the settings for every block.
  if (settings_->EqualiserOn.load(std::memory_order_relaxed) && equalizer) {
    ApplyEqualizerSettings(equalizer, 0);
    wave.ApplyEqualizer(equalizer, cur, cur, n);
  }
  if (settings_->AutoVolume.load(std::memory_order_relaxed)) ApplyAutoGain(&autoGain, cur, n, 16);
  if (c != 1.0) n = Tempo(cur, other, n, c);
  previousSpeed_ = c;

  // Levels before the volume.
  int32_t peak[2] = {0, 0};
  for (int32_t i = 0; i < n / 2; ++i) peak[i & 1] = std::max(peak[i & 1], std::abs(int32_t{Sample(cur, i)}));
  levelLeft.store(peak[0] * 100 / 32768, std::memory_order_relaxed);
  levelRight.store(peak[1] * 100 / 32768, std::memory_order_relaxed);

  const double volume = settings_->Volume.load(std::memory_order_relaxed);
  if (volume != 1.0) ApplyGainFactor(cur, n, 16, volume);
  *outBytes = n;
  return cur;
}

int32_t AudioOutputThread::Tempo(uint8_t*& cur, uint8_t*& other, int32_t n, double c) {
  const int32_t rate = audioFormat.rate;
  if (c >= 0.75) {
    // Pitch by 1/c, then the resampler restores it and changes the length.
    if (!pitchShifter || c != previousSpeed_ || shifterSpeed_ != c || shifterFourTimes_) {
      FreePitchShifter(pitchShifter);
      pitchShifter = wave.CreatePlayerPitchShifter(rate, 16, static_cast<float>(1.0 / c), static_cast<float>(c));
      shifterSpeed_ = c;
      shifterFourTimes_ = false;
    }
    if (pitchShifter)
      wave.ApplyPitchShift(pitchShifter, cur, other, n);
    else
      std::memcpy(other, cur, static_cast<size_t>(n));
    const int32_t want = static_cast<int32_t>(n / c) & ~3;
    return ResampleSpeedStereo16(other, n, static_cast<float>(c), cur, std::min(want, kWorkBytes));
  }
  if (c == 0.5 || c == 0.25) {
    const int passes = c == 0.5 ? 2 : 4;
    const int32_t grown = RepeatSegmentsStereo16(cur, n, passes, other, work_[2].data(), &savedFrames_);
    if (!outputFilter || c != previousSpeed_ || outputFilterHalfTaps_ != 100) {
      FreeFirFilter(outputFilter);
      outputFilter = wave.CreateFirFilter(2, rate, 16, rate / 2, 100.0, 100);
      outputFilterHalfTaps_ = 100;
    }
    if (outputFilter) {
      wave.ApplyFirFilter(outputFilter, other, cur, grown);
    } else {
      std::swap(cur, other);
    }
    return grown;
  }
  // The general slow path: stretch, then restore the pitch at four times
  // the rate.
  const float factor = static_cast<float>(1.0 / c);
  if (!(pitchShifter && stretchFilter && outputFilter && shifterFourTimes_ && pitchShifter->factor == factor &&
        outputFilterHalfTaps_ == 20)) {
    FreePitchShifter(pitchShifter);
    FreeFirFilter(stretchFilter);
    FreeFirFilter(outputFilter);
    pitchShifter = wave.CreatePlayerPitchShifter(4 * rate, 16, factor, static_cast<float>(c));
    stretchFilter = wave.CreateFirFilter(2, 4 * rate, 16, (rate / 2) * c, 100 * c, 20);
    outputFilter = wave.CreateFirFilter(2, rate, 16, rate / 2, 100.0, 20);
    shifterSpeed_ = c;
    shifterFourTimes_ = true;
    outputFilterHalfTaps_ = 20;
  }
  const int32_t want = std::min(static_cast<int32_t>(n * (1.0 / c)) & ~3, kWorkBytes / 4);
  const int32_t stretched = ResampleSpeedStereo16(cur, n, static_cast<float>(c), other, want);
  // Four times the rate, linearly between neighbours (the last frame with
  // itself).
  const int32_t frames = stretched / 4;
  for (int32_t k = 0; k < 4 * frames; ++k) {
    const int32_t i = k / 4, j = std::min(i + 1, frames - 1);
    const double w = (k % 4) * 0.25;
    for (int ch = 0; ch < 2; ++ch) {
      const double y = Sample(other, 2 * j + ch) * w + Sample(other, 2 * i + ch) * (1.0 - w);
      PutSample(cur, 2 * k + ch, static_cast<int32_t>(y));
    }
  }
  const int32_t up = 4 * stretched;
  if (stretchFilter)
    wave.ApplyFirFilter(stretchFilter, cur, other, up);
  else
    std::memcpy(other, cur, static_cast<size_t>(up));
  if (pitchShifter)
    wave.ApplyPitchShift(pitchShifter, other, cur, up);
  else
    std::memcpy(cur, other, static_cast<size_t>(up));
  for (int32_t f = 0; f < frames; ++f) std::memcpy(other + f * 4, cur + f * 16, 4);
  if (outputFilter) {
    wave.ApplyFirFilter(outputFilter, other, cur, stretched);
  } else {
    std::swap(cur, other);
  }
  return stretched;
}

int32_t RepeatSegmentsStereo16(const uint8_t* src, int32_t n, int passes, uint8_t* dst, uint8_t* saved,
                               int32_t* savedFrames) {
  const int32_t frames = n / 4;
  int32_t segment = n / 16;  // frames of each of the block's four segments
  if (segment == 0) segment = frames;
  const int32_t fade = segment / 2;
  uint8_t* out = dst;
  for (int32_t start = 0; start < frames; start += segment) {
    const int32_t len = std::min(segment, frames - start);
    const uint8_t* cur = src + start * 4;
    for (int p = 0; p < passes; ++p) {
      std::memcpy(out, cur, static_cast<size_t>(len) * 4);
      if (p + 1 < passes) {
        // The tail of a repeated pass fades into the sound that came just
        // before the segment, so the next pass joins on without a click.
        for (int32_t m = std::max(0, len - fade); m < len; ++m) {
          const int32_t v = len - m;
          const int32_t before = *savedFrames - v;  // the frame v before the segment's start
          if (v >= fade || before < 0) continue;
          const double w = static_cast<double>(v) / fade;
          for (int ch = 0; ch < 2; ++ch) {
            const double y = (1.0 - w) * Sample(saved, 2 * before + ch) + w * Sample(cur, 2 * m + ch);
            PutSample(out, 2 * m + ch, static_cast<int32_t>(y));
          }
        }
      }
      out += len * 4;
    }
    std::memcpy(saved, cur, static_cast<size_t>(len) * 4);
    *savedFrames = len;
  }
  return frames * 4 * passes;
}

bool AudioOutputThread::Output(const uint8_t* data, int32_t n) {
  if (n <= 0) return true;
  // A player whose device did not open plays nothing: nobody drains its ring.
  if (!sound.RefillRunning()) return false;
  // Wait while the device drains; drop the block only after 2 s of the
  // program clock in which nothing was played (a device that stopped). The
  // stop flag is looked at every 10 ms, so a stop (a close) does not wait
  // out the device's draining.
  uint64_t since = qx::ClockMs();
  int32_t lastUsed = sound.ring.GetUsed();
  for (;;) {
    if (sound.ring.Write(data, n, 10)) {
      bytesOut_.fetch_add(n, std::memory_order_relaxed);
      return true;
    }
    if (audioStop.load()) return false;
    const int32_t used = sound.ring.GetUsed();
    if (used < lastUsed) since = qx::ClockMs();
    lastUsed = used;
    if (qx::ClockMs() - since >= 2000) {
      dropped_.fetch_add(1, std::memory_order_relaxed);
      return false;
    }
  }
}

}  // namespace qx::player
