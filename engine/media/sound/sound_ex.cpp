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
  placedDrops_ = 0;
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
  if (!device_ || !device_->Open(format_, &WaveBufferPair::DeviceDone, &pair_)) return 0;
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

int32_t CSoundEx::StartLeadMs() const {
  const int32_t perSecond = format_.BytesPerSecond();
  return open_.load() && bufferLength_ > 0 && perSecond > 0
             ? static_cast<int32_t>(2 * int64_t(bufferLength_) * 1000 / perSecond)
             : 0;
}

bool CSoundEx::AwaitFirstSound() {
  for (;;) {
    if (ending_ || threadStop_) return false;
    const std::atomic<double>* clock = holdTo_.load();
    if (!clock || taken_.load() > 0) return true;
    if (std::isfinite(clock->load(std::memory_order_relaxed)) && ring.GetUsed() >= bufferLength_) return true;
    // The sound comes within milliseconds of the start; a stop ends the wait.
    stopping_.Wait(2);
  }
}

int64_t CSoundEx::Place() {
  const std::atomic<double>* clock = holdTo_.load();
  if (!clock) return 0;
  // A device that cannot tell how much it holds plays the sound as it comes.
  const int64_t pending = device_ ? device_->PendingFrames() : -1;
  if (pending < 0) return 0;
  const double epoch = clock->load(std::memory_order_relaxed);
  double media = 0;
  if (!std::isfinite(epoch) || ring.GetUsed() <= 0 || !MediaTimeAt(taken_.load(), &media)) return 0;
  const double heardMs = double(qx::ClockMs()) + double(pending) * 1000.0 / format_.rate;
  const double lateMs = heardMs - (epoch + media * 1000.0);
  if (std::fabs(lateMs) <= kPlaceToleranceMs) return 0;
  // The start of the sound is never cut: the first buffer goes out whole
  // however late it is, and the buffers after it make up the lateness.
  if (lateMs > 0 && taken_.load() == 0) return 0;
  const int32_t align = format_.BlockAlign();
  int64_t bytes = static_cast<int64_t>(std::llround(std::fabs(lateMs) * format_.BytesPerSecond() / 1000.0));
  // Lateness is dropped only when a whole buffer of sound still waits after
  // it. Beyond that the sound due when this buffer is heard is not in the
  // ring yet (a device that holds more than the owner keeps ahead): a drop
  // would leave nothing but silence, and the next buffer later still, so
  // every buffer would be dropped in turn. The sound then plays on late.
  // A ring its owner keeps full is another matter (a device that stalled
  // while the owner wrote on): it holds less than the lateness only because
  // it holds no more, the sound due waits behind it, so what it holds past a
  // buffer goes now and the rest at the next buffers, as the owner fills it.
  const int64_t used = ring.GetUsed();
  const int64_t spare = used - bufferLength_;
  if (lateMs > 0 && bytes > spare) {
    if (used * 4 < int64_t(ring.GetSize()) * 3 || spare <= 0) return 0;
    bytes = spare;
  }
  return (lateMs > 0 ? -1 : 1) * (bytes / align * align);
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
  const int64_t adjust = Place();
  // Late: the sound that should have been heard by now is dropped (what the
  // ring has of it).
  for (int64_t drop = -adjust; drop > 0;) {
    const int32_t n = ring.Read(data, static_cast<int32_t>(std::min<int64_t>(drop, length)), 0);
    if (n <= 0) break;
    drop -= n;
    taken_.fetch_add(n, std::memory_order_relaxed);
    placedDrops_.fetch_add(n, std::memory_order_relaxed);
  }
  // Early: silence first, the sound after it.
  const auto silence = static_cast<int32_t>(std::clamp<int64_t>(adjust, 0, length));
  const int32_t sound = length - silence;
  if (ring.GetUsed() < sound) {
    std::memset(data, 0, static_cast<size_t>(length));
    underruns_.fetch_add(1, std::memory_order_relaxed);
  } else {
    std::memset(data, 0, static_cast<size_t>(silence));
    // This thread is the ring's only reader: the sound is there.
    ring.Read(data + silence, sound, 0);
    taken_.fetch_add(sound, std::memory_order_relaxed);
    const std::atomic<int32_t>* mute = mute_.load(std::memory_order_relaxed);
    if (mute && mute->load(std::memory_order_relaxed)) std::memset(data, 0, static_cast<size_t>(length));
  }
  if (!pair_.Requeue(device_.get(), h, length, 0) && pair_.Outstanding() == 0 && ending_) allReturned_.Set();
}
