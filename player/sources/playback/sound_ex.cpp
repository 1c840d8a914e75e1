#include "player/sources/playback/sound_ex.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "engine/media/audio/wave.h"

namespace qx::player {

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
  ring.Reset();
  underruns_ = 0;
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
  if (!devicesSet_) SetDeviceList(ListOutputDevices());
  device_ = sinkFactory_(OutputDeviceName(devices_, deviceId));
  if (!device_ || !device_->Open(format_, &WaveBufferPair::DeviceDone, &pair_)) return 0;
  return pair_.Prime(device_.get()) ? 1 : 0;
}

void CSoundEx::Stop() {
  if (!open_) return;
  if (threadRunning_) {
    // The buffers at the device come back without being queued again.
    ending_ = 1;
    if (pair_.Outstanding() > 0) allReturned_.Wait(2000);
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

void CSoundEx::RefillHeader(WaveHeader* h) {
  if (ending_) {
    if (pair_.Outstanding() == 0) allReturned_.Set();
    return;
  }
  const int32_t index = h == &pair_.headers[1] ? 1 : 0;
  uint8_t* data = pair_.buffers[index];
  const int32_t length = bufferLength_;
  if (ring.GetUsed() < length) {
    std::memset(data, 0, static_cast<size_t>(length));
    underruns_.fetch_add(1, std::memory_order_relaxed);
  } else {
    // This thread is the ring's only reader: the whole buffer is there.
    ring.Read(data, length, 0);
    const std::atomic<int32_t>* mute = mute_.load(std::memory_order_relaxed);
    if (mute && mute->load(std::memory_order_relaxed)) std::memset(data, 0, static_cast<size_t>(length));
  }
  if (!pair_.Requeue(device_.get(), h, length, 0) && pair_.Outstanding() == 0 && ending_) allReturned_.Set();
}

int32_t FindSoundDevice(int32_t index, const std::string& name, const std::vector<std::string>& devices) {
  if (index == -1) return -1;
  const auto list = static_cast<int64_t>(std::min<size_t>(devices.size(), kMaxOutputDevices));
  if (index >= 0 && index + 1 < list && devices[static_cast<size_t>(index) + 1] == name) return index;
  for (int64_t e = 1; e < list; ++e)
    if (devices[static_cast<size_t>(e)] == name) return static_cast<int32_t>(e - 1);
  return -1;
}

int32_t ResampleSpeedStereo16(const void* src, int32_t n, float factor, void* dst, int32_t dstCapacity) {
  const int32_t frames = n / 4;
  if (!src || !dst || frames <= 0 || dstCapacity < 4 || !(factor > 0.0f) || !std::isfinite(factor)) return 0;
  const float wanted = static_cast<float>(n) / factor;
  const int32_t m = wanted >= static_cast<float>(INT32_MAX) ? INT32_MAX : static_cast<int32_t>(wanted);
  const int32_t outFrames = std::min(m, dstCapacity) / 4;
  const auto* in = static_cast<const uint8_t*>(src);
  auto* out = static_cast<uint8_t*>(dst);
  const int32_t last = frames - 1;
  for (int32_t i = 0; i < outFrames; ++i) {
    const float x = static_cast<float>(i) * factor;
    const auto k = static_cast<int64_t>(x);
    const float f = x - static_cast<float>(k);
    const int32_t a = static_cast<int32_t>(std::min<int64_t>(k, last));
    const int32_t b = static_cast<int32_t>(std::min<int64_t>(k + 1, last));
    for (int c = 0; c < 2; ++c) {
      int16_t sa, sb;
      std::memcpy(&sa, in + a * 4 + c * 2, 2);
      std::memcpy(&sb, in + b * 4 + c * 2, 2);
      const float hi = static_cast<float>(sb) * f;
      const double y = static_cast<double>(hi) + static_cast<double>(sa) * (1.0 - static_cast<double>(f));
      const auto v = static_cast<int16_t>(std::clamp(std::trunc(y), -32767.0, 32767.0));
      std::memcpy(out + i * 4 + c * 2, &v, 2);
    }
  }
  return outFrames * 4;
}

}  // namespace qx::player
