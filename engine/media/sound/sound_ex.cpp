#include "engine/media/sound/sound_ex.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "engine/media/audio/wave.h"
#include "platform/time.h"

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

bool CSoundEx::Start(int32_t rate, int32_t deviceId) {
  Stop();
  format_.channels = 2;
  format_.rate = rate;
  format_.bits = 16;
  bufferLength_ = format_.Valid() ? BufferLengthForRate(rate) : 0;
  pair_.Allocate(bufferLength_);
  ending_ = 0;
  allReturned_.Reset();
  stopping_.Reset();
  ring.Reset();
  underruns_ = 0;
  {
    qx::MutexLock lock(markMutex_);
    marks_.clear();
  }
  taken_ = 0;
  startedMs_ = qx::ClockMs();
  placed_ = false;
  clockMs_ = 0;
  silentFrames_ = 0;
  accountCount_ = 0;
  clockMoves_ = 0;
  if (!bufferLength_ || !Open(deviceId)) {
    // Silent: no thread; Stop closes what opened.
    open_ = 1;
    return false;
  }
  open_ = 1;
  threadStop_ = 0;
  threadRunning_ = 1;
  if (!thread_.Start(&CSoundEx::RefillMain, this)) {
    threadRunning_ = 0;
    return false;
  }
  return true;
}

int32_t CSoundEx::Open(int32_t deviceId) {
  // The default device (a negative id) is found without a listing.
  if (!devicesSet_ && deviceId >= 0) SetDeviceList(ListOutputDevices());
  device_ = sinkFactory_(OutputDeviceName(devices_, deviceId));
  if (!device_) return 0;
  // Held, the device's own buffer carries the sound through a busy
  // machine's pauses: its account of what it holds places the clock.
  if (holdTo_.load()) device_->SetPlayAhead(kHeldDeviceAheadMs);
  if (!device_->Open(format_, &WaveBufferPair::DeviceDone, &pair_)) return 0;
  return pair_.Prime(device_.get()) ? 1 : 0;
}

void CSoundEx::Stop() {
  if (!open_) return;
  if (threadRunning_) {
    // The buffers at the device come back without being queued again.
    ending_ = 1;
    stopping_.Set();
    if (playOutOnStop_ && pair_.Outstanding() > 0) allReturned_.Wait(2000);
    // What a device that stopped draining still holds comes back now, so
    // the refill thread has no buffer in its hands when it ends.
    if (device_) device_->Reset();
    threadStop_ = 1;
    pair_.Wake();
    thread_.Wait(qx::kInfinite);
  }
  // The closed device stays until the next Start (its counters stay
  // readable); no callback comes from it any more.
  if (device_) device_->Close();
  pair_.DropFinished();
  open_ = 0;
}

uint32_t CSoundEx::RefillMain(void* arg) {
  static_cast<CSoundEx*>(arg)->Refill();
  return 0;
}

void CSoundEx::Refill() {
  while (!threadStop_) {
    WaveHeader* h = pair_.TakeFinished(qx::kInfinite);
    if (h) RefillHeader(h);
  }
  threadRunning_ = 0;
}

void CSoundEx::MarkTime(int64_t position, double seconds) {
  qx::MutexLock lock(markMutex_);
  // A mark at the same place as the last one (nothing was written after
  // it) replaces it.
  while (!marks_.empty() && marks_.back().position >= position) marks_.pop_back();
  marks_.push_back(TimeMark{position, seconds});
}

bool CSoundEx::MediaTimeAt(int64_t position, double* seconds) {
  qx::MutexLock lock(markMutex_);
  while (marks_.size() > 1 && marks_[1].position <= position) marks_.pop_front();
  if (marks_.empty() || marks_.front().position > position) return false;
  const double perSecond = format_.BytesPerSecond();
  *seconds = marks_.front().seconds + double(position - marks_.front().position) / perSecond;
  return true;
}

bool CSoundEx::AwaitFirstSound() {
  std::atomic<double>* clock = holdTo_.load();
  if (!clock || placed_ || taken_.load() > 0) return true;
  const int32_t perSecond = format_.BytesPerSecond();
  const int32_t align = format_.BlockAlign();
  const int64_t prefill = std::max<int64_t>(bufferLength_, int64_t(prefillMs_) * perSecond / 1000 / align * align);
  // How long a buffer's worth may wait without more coming before it goes:
  // an owner that keeps less than the prefill ahead (a short sound).
  const uint64_t settleMs = 2 * uint64_t(bufferLength_) * 1000 / uint64_t(std::max(perSecond, 1));
  const uint64_t began = startedMs_;
  uint64_t grewAt = qx::ClockMs();
  int32_t seen = 0;
  bool letGo = false;
  for (;;) {
    if (ending_ || threadStop_) return false;
    const int32_t used = ring.GetUsed();
    const uint64_t now = qx::ClockMs();
    if (used != seen) {
      seen = used;
      grewAt = now;
    }
    const std::atomic<bool>* ready = ready_.load();
    const bool up = !ready || ready->load();
    if (up && used >= prefill) return true;
    if (used >= bufferLength_ && ((up && now - grewAt >= settleMs) || now - began >= kFirstSoundWaitMs)) return true;
    if (!letGo && now - began >= kFirstSoundWaitMs) {
      // No sound: the picture goes on alone from now (the first sound that
      // comes sets the clock anew).
      clock->store(double(now), std::memory_order_relaxed);
      letGo = true;
    }
    // The sound comes within milliseconds of the start; a stop ends the wait.
    stopping_.Wait(2);
  }
}

void CSoundEx::AwaitRest() {
  const int64_t floorFrames = int64_t(2 * kRestWaitMs) * format_.rate / 1000;
  const double until = qx::MonotonicSeconds() + kRestWaitMs / 1000.0;
  while (ring.GetUsed() < bufferLength_ && !ending_ && !threadStop_ && qx::MonotonicSeconds() < until) {
    const int64_t pending = device_ ? device_->PendingFrames() : -1;
    if (pending >= 0 && pending < floorFrames) return;
    stopping_.Wait(2);
  }
}

void CSoundEx::PlaceClock(double media) {
  std::atomic<double>* clock = holdTo_.load();
  if (!clock) return;
  // When the buffer's first frame is heard, by the device's account, and
  // so when media time 0 is.
  const int64_t pending = device_ ? device_->PendingFrames() : -1;
  const double nowMs = double(qx::ClockMs());
  const double account = nowMs + double(std::max<int64_t>(pending, 0)) * 1000.0 / format_.rate - media * 1000.0;
  auto publish = [&](double ms) {
    clockMs_ = ms;
    clock->store(ms, std::memory_order_relaxed);
    accountCount_ = 0;
  };
  if (!placed_) {
    placed_ = true;
    silentFrames_ = 0;
    publish(account);
    return;
  }
  if (silentFrames_ > 0) {
    // The silence played for want of sound put this buffer that much later.
    const double gapMs = double(silentFrames_) * 1000.0 / format_.rate;
    silentFrames_ = 0;
    clockMoves_.fetch_add(1, std::memory_order_relaxed);
    publish(clockMs_ + gapMs);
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
  if (std::fabs(median - clockMs_) > kDriftToleranceMs) {
    clockMoves_.fetch_add(1, std::memory_order_relaxed);
    publish(median);
  }
}

void CSoundEx::RefillHeader(WaveHeader* h) {
  if (ending_) {
    if (pair_.Outstanding() == 0) allReturned_.Set();
    return;
  }
  if (!AwaitFirstSound()) {
    if (ending_ && pair_.Outstanding() == 0) allReturned_.Set();
    return;
  }
  const int32_t index = h == &pair_.headers[1] ? 1 : 0;
  uint8_t* data = pair_.buffers[index];
  const int32_t length = bufferLength_;
  const bool held = holdTo_.load() != nullptr && placed_;
  // Held, a ring short of a buffer waits a little for the rest while the
  // device has enough to play meanwhile (the owner is about to write, or
  // the sound has ended), then plays what there is, silence after it.
  if (held && ring.GetUsed() < length) AwaitRest();
  const int32_t align = format_.BlockAlign();
  const int32_t used = ring.GetUsed();
  const int32_t sound = used >= length ? length : held ? used / align * align : 0;
  if (sound > 0) {
    double media = 0;
    if (holdTo_.load() && MediaTimeAt(taken_.load(), &media)) PlaceClock(media);
    // This thread is the ring's only reader: the sound is there.
    ring.Read(data, sound, 0);
    taken_.fetch_add(sound, std::memory_order_relaxed);
    const std::atomic<int32_t>* mute = mute_.load(std::memory_order_relaxed);
    if (mute && mute->load(std::memory_order_relaxed)) std::memset(data, 0, static_cast<size_t>(sound));
  }
  if (sound < length) {
    std::memset(data + sound, 0, static_cast<size_t>(length - sound));
    underruns_.fetch_add(1, std::memory_order_relaxed);
    // The sound after it is heard that much later.
    if (held) silentFrames_ += (length - sound) / align;
  }
  if (!pair_.Requeue(device_.get(), h, length, 0) && pair_.Outstanding() == 0 && ending_) allReturned_.Set();
}
