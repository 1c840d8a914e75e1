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
// 1.0; the rest is held to the time stretch's 1/10 .. 100.
double UsableSpeed(double c) {
  if (!std::isfinite(c) || c <= 0) return 1.0;
  return std::clamp(c, 0.1, 100.0);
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
}

void AudioOutputThread::FreeEffects() {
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
}

bool AudioOutputThread::Start(const AudioRingFormat& format, int32_t deviceId, SpeedSource speed,
                              qx::PlaybackClock* clock, const std::atomic<bool>* pictureUp) {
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
  previousSpeed_ = -1.0;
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
  // The play time of what goes into CSoundEx's ring, by runs of one speed:
  // the run's first output byte, the play time of the sound taken before
  // it, and the time stretch's lag it begins with (that much silence comes
  // before the stretched sound).
  double runSpeed = -1, runPlay = 0;
  int64_t runWritten = 0, runLag = 0;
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
    if (c != runSpeed) {
      runSpeed = c;
      runPlay = double(framesIn) / audioFormat.rate;
      runWritten = written;
      runLag = c != 1.0 && stretch_.Active() ? stretch_.LagFrames() : 0;
    }
    // The block's place: at speed c each output frame carries c frames of
    // the sound, after the stretch's lag.
    if (marked_) {
      const double frames = double(written - runWritten) / 4 - double(runLag);
      sound.MarkTime(written, runPlay + frames * c / audioFormat.rate, c);
    }
    if (Output(out, outBytes)) written += outBytes;
    framesIn += whole / frameBytes;
  }
  // Silent until the next start, which keeps the device.
  sound.Idle();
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
  // A new playback's first block: nothing of the last one's tempo stage.
  if (previousSpeed_ < 0) {
    stretch_ = qx::audio::TempoStretch();
    stretched_.clear();
  }
  if (c != 1.0)
    n = Tempo(cur, other, n, c);
  else if (stretch_.Active())
    n = EndTempo(cur, other, n);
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
  // The block at the speed: n / c bytes, truncated to whole frames, stretched
  // in time so that it keeps its pitch and level.
  const int32_t want = std::min(static_cast<int32_t>(n / c) & ~3, kWorkBytes);
  if (!stretch_.Active() || c != stretchSpeed_) {
    // A new speed: what the last one still owed is handed on first.
    if (stretch_.Active()) stretch_.Flush(&stretched_);
    stretch_.Init(c, 2, audioFormat.rate, 16);
    stretchSpeed_ = c;
    // Its output may run behind what the blocks owe by its lag: that much
    // stands ready (silence where nothing of the last speed is left).
    const auto lead = static_cast<size_t>(stretch_.LagFrames()) * 4;
    if (stretched_.size() < lead) stretched_.resize(lead, 0);
  }
  stretch_.Put(cur, n, want, &stretched_);
  const auto ready = static_cast<int32_t>(std::min(stretched_.size(), static_cast<size_t>(want)));
  std::memcpy(other, stretched_.data(), static_cast<size_t>(ready));
  std::memset(other + ready, 0, static_cast<size_t>(want - ready));
  stretched_.erase(stretched_.begin(), stretched_.begin() + ready);
  std::swap(cur, other);
  return want;
}

int32_t AudioOutputThread::EndTempo(uint8_t*& cur, uint8_t*& other, int32_t n) {
  // Back at speed 1: what the stretch still owed comes before the block.
  stretch_.Flush(&stretched_);
  stretch_ = qx::audio::TempoStretch();
  const auto held = static_cast<int32_t>(std::min(stretched_.size(), static_cast<size_t>(kWorkBytes - n)));
  std::memcpy(other, stretched_.data(), static_cast<size_t>(held));
  std::memcpy(other + held, cur, static_cast<size_t>(n));
  stretched_.clear();
  std::swap(cur, other);
  return held + n;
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
