#include "engine/media/sound/sound_ex.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "engine/media/audio/wave.h"
#include "platform/time.h"

namespace {

constexpr double kNoMedia = std::numeric_limits<double>::quiet_NaN();

}  // namespace

CSoundEx::CSoundEx(SinkFactory sinkFactory) : sinkFactory_(std::move(sinkFactory)) {
  if (!sinkFactory_) sinkFactory_ = [](const std::string& name) { return CreateAlsaSink(name); };
}

CSoundEx::~CSoundEx() {
  Stop();
}

int32_t CSoundEx::BufferLengthForRate(int32_t rate) {
  // FftOrderForRate is k + 1 up to 128000 Hz; above, the order stays at 13.
  const int k = std::min(FftOrderForRate(rate) - 1, 13);
  return 4 << (k + 1);
}

void CSoundEx::SetDeviceList(std::vector<std::string> devices) {
  devices_ = std::move(devices);
  devicesSet_ = true;
}

std::string CSoundEx::DeviceName(int32_t deviceId) {
  // The default device (a negative id) is found without a listing.
  if (!devicesSet_ && deviceId >= 0) SetDeviceList(ListOutputDevices());
  return OutputDeviceName(devices_, deviceId);
}

void CSoundEx::HoldTo(qx::PlaybackClock* clock, int32_t prefillMs, const std::atomic<bool>* ready) {
  // Taken by the refill thread only at a Start, under its lock.
  pendingHold_ = clock;
  pendingPrefillMs_ = prefillMs;
  pendingReady_ = ready;
}

void CSoundEx::ResetPlayback() {
  {
    qx::MutexLock lock(markMutex_);
    marks_.clear();
  }
  holdTo_.store(pendingHold_);
  prefillMs_.store(pendingPrefillMs_);
  ready_.store(pendingReady_);
  idle_ = false;
  taken_ = 0;
  startedMs_ = qx::ClockMs();
  seen_ = -1;
  grewAt_ = startedMs_;
  firstOutMs_ = 0;
  sounding_ = false;
  placed_ = false;
  letGo_ = false;
  anchorMs_ = 0;
  silentFrames_ = 0;
  lastMedia_ = kNoMedia;
  lastFrames_ = 0;
  settling_ = false;
  accountCount_ = 0;
  clockMoves_ = 0;
  underruns_ = 0;
}

bool CSoundEx::Start(int32_t rate, int32_t deviceId) {
  WaveFormat format;
  format.channels = 2;
  format.rate = rate;
  format.bits = 16;
  const std::string name = format.Valid() ? DeviceName(deviceId) : std::string();
  if (format.Valid() && open_.load() && threadRunning_.load() && device_ && rate == format_.rate &&
      name == deviceName_) {
    // A restart on the device as it is, when it can drop what it holds
    // without starting anew: the refill thread lets go of its lock within
    // a buffer's work, and the buffers the device hands back are refilled
    // with the new sound.
    restarting_ = 1;
    qx::MutexLock lock(refillMutex_);
    restarting_ = 0;
    if (open_.load() && threadRunning_.load() && device_->Flush()) {
      ring.Reset();
      ResetPlayback();
      restarts_.fetch_add(1, std::memory_order_relaxed);
      return true;
    }
    // One that cannot drop (or closed meanwhile, idle): a new one below.
  }
  // Another rate or device, or one that cannot drop what it holds: the
  // refill thread ends, the old device plays on what it holds until the new
  // one is open (a sound server keeps the latency it gave this output),
  // and then drops it.
  std::unique_ptr<AudioSink> oldDevice;
  std::unique_ptr<WaveBufferPair> oldPair;
  if (thread_.Started()) EndThread();
  if (open_.load()) {
    oldDevice = std::move(device_);
    oldPair = std::move(pair_);
    open_ = 0;
  }
  pair_ = std::make_unique<WaveBufferPair>();
  format_ = format;
  bufferLength_ = format_.Valid() ? BufferLengthForRate(rate) : 0;
  pair_->Allocate(bufferLength_);
  ending_ = 0;
  threadStop_ = 0;
  allReturned_.Reset();
  stopping_.Reset();
  ring.Reset();
  {
    qx::MutexLock lock(refillMutex_);
    ResetPlayback();
  }
  const bool opened = bufferLength_ && Open(deviceId);
  if (oldDevice) {
    oldDevice->Reset();
    oldDevice->Close();
    oldDevice.reset();
    oldPair.reset();
  }
  open_ = 1;
  if (!opened) return false;  // silent: no thread; Stop closes what opened
  threadRunning_ = 1;
  if (!thread_.Start(&CSoundEx::RefillMain, this)) {
    threadRunning_ = 0;
    return false;
  }
  return true;
}

int32_t CSoundEx::Open(int32_t deviceId) {
  deviceName_ = DeviceName(deviceId);
  device_ = sinkFactory_(deviceName_);
  if (!device_) return 0;
  opens_.fetch_add(1, std::memory_order_relaxed);
  // Held, the device's own buffer carries the sound through a busy
  // machine's pauses: its account of what it holds places the clock.
  if (pendingHold_) device_->SetPlayAhead(kHeldDeviceAheadMs);
  if (!device_->Open(format_, &WaveBufferPair::DeviceDone, pair_.get())) return 0;
  return pair_->Prime(device_.get()) ? 1 : 0;
}

void CSoundEx::EndThread() {
  threadStop_ = 1;
  stopping_.Set();
  pair_->Wake();
  thread_.Wait(qx::kInfinite);
  threadRunning_ = 0;
  parked_ = nullptr;
}

void CSoundEx::Stop() {
  if (!open_) {
    // Closed by the refill thread itself (idle): it has ended or ends now.
    if (thread_.Started()) thread_.Wait(qx::kInfinite);
    threadRunning_ = 0;
    return;
  }
  if (threadRunning_) {
    // The buffers at the device come back without being queued again.
    ending_ = 1;
    stopping_.Set();
    if (playOutOnStop_ && pair_->Outstanding() > 0) allReturned_.Wait(2000);
    // What a device that stopped draining still holds comes back now, so
    // the refill thread has no buffer in its hands when it ends.
    if (device_) device_->Reset();
    threadStop_ = 1;
    pair_->Wake();
    thread_.Wait(qx::kInfinite);
    parked_ = nullptr;
  }
  // The closed device stays until the next Start (its counters stay
  // readable); no callback comes from it any more.
  if (device_) device_->Close();
  pair_->DropFinished();
  open_ = 0;
}

void CSoundEx::Idle() {
  if (!threadRunning_.load()) return;
  restarting_ = 1;
  qx::MutexLock lock(refillMutex_);
  restarting_ = 0;
  if (!open_.load()) return;
  // Nothing of the stopped playback is heard any more: what waits in the
  // ring is dropped, and what the device holds where it can drop it.
  holdTo_ = nullptr;
  ring.Reset();
  if (device_) device_->Flush();
  idleSinceMs_ = qx::ClockMs();
  idle_ = true;
}

uint32_t CSoundEx::RefillMain(void* arg) {
  static_cast<CSoundEx*>(arg)->Refill();
  return 0;
}

void CSoundEx::Refill() {
  while (!threadStop_) {
    WaveHeader* h = nullptr;
    if (parked_) {
      // A buffer kept back while the sound has not started: looked at
      // again in a moment.
      stopping_.Wait(2);
      h = parked_;
      parked_ = nullptr;
    } else {
      // While the first placement settles, and while idle, the device's
      // account and the time are looked at between the buffers too.
      const bool look = idle_.load() || (sounding_ && !placed_.load());
      h = pair_->TakeFinished(look ? 5 : qx::kInfinite);
    }
    if (threadStop_) break;
    qx::MutexLock lock(refillMutex_);
    if (h) {
      RefillHeader(h);
    } else if (sounding_ && !placed_.load() && holdTo_.load()) {
      Account(kNoMedia, 0, false);
    }
    if (idle_.load() && !ending_.load() && qx::ClockMs() - idleSinceMs_ >= kIdleCloseMs) {
      // No Start came: the device closes, and this thread ends.
      if (parked_) parked_ = nullptr;
      if (device_) {
        device_->Reset();
        device_->Close();
      }
      pair_->DropFinished();
      open_ = 0;
      break;
    }
  }
  threadRunning_ = 0;
}

void CSoundEx::MarkTime(int64_t position, double seconds, double speed) {
  qx::MutexLock lock(markMutex_);
  // A mark at the same place as the last one (nothing was written after
  // it) replaces it.
  while (!marks_.empty() && marks_.back().position >= position) marks_.pop_back();
  marks_.push_back(TimeMark{position, seconds, std::isfinite(speed) && speed > 0 ? speed : 1.0});
}

bool CSoundEx::MediaTimeAt(int64_t position, double* seconds, double* speed) {
  qx::MutexLock lock(markMutex_);
  while (marks_.size() > 1 && marks_[1].position <= position) marks_.pop_front();
  if (marks_.empty() || marks_.front().position > position) return false;
  const double perSecond = format_.BytesPerSecond();
  const TimeMark& m = marks_.front();
  *seconds = m.seconds + double(position - m.position) / perSecond * m.speed;
  *speed = m.speed;
  return true;
}

bool CSoundEx::FirstSoundReady() {
  qx::PlaybackClock* clock = holdTo_.load();
  if (!clock || sounding_) return true;
  const int32_t perSecond = format_.BytesPerSecond();
  const int32_t align = format_.BlockAlign();
  const int64_t prefill =
      std::max<int64_t>(bufferLength_, int64_t(prefillMs_.load()) * perSecond / 1000 / align * align);
  // How long a buffer's worth may wait without more coming before it goes:
  // an owner that keeps less than the prefill ahead (a short sound).
  const uint64_t settleMs = 2 * uint64_t(bufferLength_) * 1000 / uint64_t(std::max(perSecond, 1));
  const int32_t used = ring.GetUsed();
  const uint64_t now = qx::ClockMs();
  if (used != seen_) {
    seen_ = used;
    grewAt_ = now;
  }
  const std::atomic<bool>* ready = ready_.load();
  const bool up = !ready || ready->load();
  if (up && used >= prefill) return true;
  if (used >= bufferLength_ && ((up && now - grewAt_ >= settleMs) || now - startedMs_ >= kFirstSoundWaitMs))
    return true;
  if (!letGo_ && now - startedMs_ >= kFirstSoundWaitMs) {
    // No sound: the picture goes on alone from now (the first sound that
    // comes places the clock anew).
    clock->Release();
    letGo_ = true;
  }
  return false;
}

void CSoundEx::AwaitRest() {
  const int64_t floorFrames = int64_t(2 * kRestWaitMs) * format_.rate / 1000;
  const double until = qx::MonotonicSeconds() + kRestWaitMs / 1000.0;
  while (ring.GetUsed() < bufferLength_ && !ending_ && !threadStop_ && !restarting_ && qx::MonotonicSeconds() < until) {
    const int64_t pending = device_ ? device_->PendingFrames() : -1;
    if (pending >= 0 && pending < floorFrames) return;
    stopping_.Wait(2);
  }
}

void CSoundEx::Publish(double anchorMs) {
  anchorMs_ = anchorMs;
  accountCount_ = 0;
  if (qx::PlaybackClock* clock = holdTo_.load()) clock->Place(0, anchorMs);
}

void CSoundEx::Account(double media, int32_t frames, bool wentOut) {
  qx::PlaybackClock* clock = holdTo_.load();
  if (!clock) return;
  if (wentOut) {
    lastMedia_ = media;
    lastFrames_ = frames;
  }
  if (!std::isfinite(lastMedia_)) return;
  // When the last buffer's first frame is heard, by the device's account
  // (it holds that buffer and what came before it), and so when play time
  // 0 is.
  const int64_t pending = device_ ? device_->PendingFrames() : -1;
  const uint64_t now = qx::ClockMs();
  const double speed = clock->Speed();
  const double account = double(now) + double(std::max<int64_t>(pending - lastFrames_, 0)) * 1000.0 / format_.rate -
                         lastMedia_ * 1000.0 / speed;
  if (!placed_) {
    if (pending < 0) {
      // A device that cannot tell what it holds: the sound is heard as it
      // goes out.
      Publish(double(now) - lastMedia_ * 1000.0 / speed);
      placed_ = true;  // once the clock holds the place
      return;
    }
    // Placed once the account holds still: a device that has not begun to
    // play what it holds gives an account that moves on with the time. Till
    // then the clock follows the account loosely, so that the sound is read
    // ahead of what the device plays while the pictures wait.
    if (!settling_ || std::fabs(account - settleFrom_) > kSettleToleranceMs) {
      settling_ = true;
      settleFrom_ = account;
      settleFromMs_ = now;
      if (now - firstOutMs_ < kSettleWaitMs) {
        clock->Place(0, account, false);
        return;
      }
    } else if (now - settleFromMs_ < kSettleMs && now - firstOutMs_ < kSettleWaitMs) {
      clock->Place(0, account, false);
      return;
    }
    silentFrames_ = 0;
    Publish(account);
    placed_ = true;
    return;
  }
  if (!wentOut) return;
  if (silentFrames_ > 0) {
    // The silence played for want of sound put this buffer that much later.
    const double gapMs = double(silentFrames_) * 1000.0 / format_.rate;
    silentFrames_ = 0;
    clockMoves_.fetch_add(1, std::memory_order_relaxed);
    Publish(anchorMs_ + gapMs);
    return;
  }
  // A device that cannot tell what it holds leaves the clock where the
  // sound began.
  if (pending < 0) return;
  accounts_[accountCount_ % kDriftWindow] = account;
  if (++accountCount_ < kDriftWindow) return;
  // The median of the last accounts: a device's account jumps by its
  // periods (and a sound server's wanders while its stream starts); the
  // clock moves only when the device stays apart from it.
  double sorted[kDriftWindow];
  std::copy(accounts_, accounts_ + kDriftWindow, sorted);
  std::nth_element(sorted, sorted + kDriftWindow / 2, sorted + kDriftWindow);
  const double median = sorted[kDriftWindow / 2];
  if (std::fabs(median - anchorMs_) > kDriftToleranceMs) {
    clockMoves_.fetch_add(1, std::memory_order_relaxed);
    Publish(median);
  }
}

void CSoundEx::RefillHeader(WaveHeader* h) {
  if (ending_) {
    if (pair_->Outstanding() == 0) allReturned_.Set();
    return;
  }
  const int32_t align = format_.BlockAlign();
  const int32_t length = bufferLength_;
  if (!FirstSoundReady()) {
    // Held, the sound not started yet: the buffer waits (the device plays
    // what it holds, then silence of its own).
    parked_ = h;
    return;
  }
  const int32_t index = h == &pair_->headers[1] ? 1 : 0;
  uint8_t* data = pair_->buffers[index];
  const bool held = holdTo_.load() != nullptr && sounding_;
  // Held, a ring short of a buffer waits a little for the rest while the
  // device has enough to play meanwhile (the owner is about to write, or
  // the sound has ended), then plays what there is, silence after it.
  if (held && ring.GetUsed() < length) AwaitRest();
  const int32_t used = ring.GetUsed();
  const int32_t sound = used >= length ? length : holdTo_.load() ? used / align * align : 0;
  double media = kNoMedia, speed = 1.0;
  if (sound > 0) {
    if (holdTo_.load() && !MediaTimeAt(taken_.load(), &media, &speed)) media = kNoMedia;
    // This thread is the ring's only reader: the sound is there.
    ring.Read(data, sound, 0);
    taken_.fetch_add(sound, std::memory_order_relaxed);
    const std::atomic<int32_t>* mute = mute_.load(std::memory_order_relaxed);
    if (mute && mute->load(std::memory_order_relaxed)) std::memset(data, 0, static_cast<size_t>(sound));
  }
  if (sound < length) {
    std::memset(data + sound, 0, static_cast<size_t>(length - sound));
    underruns_.fetch_add(1, std::memory_order_relaxed);
  }
  const bool queued = pair_->Requeue(device_.get(), h, length, 0);
  if (!queued && pair_->Outstanding() == 0 && ending_) allReturned_.Set();
  if (queued && std::isfinite(media)) {
    if (!sounding_) firstOutMs_ = qx::ClockMs();
    sounding_ = true;
    Account(media, length / align, true);
  } else if (queued) {
    // Silence after the last buffer of sound: that much more before what
    // comes next.
    lastFrames_ += length / align;
  }
  // The sound after this buffer's silence is heard that much later.
  if (held && sound < length) silentFrames_ += (length - sound) / align;
}
