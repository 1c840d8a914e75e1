#include "engine/media/sound/sound_ex.h"

#include <algorithm>
#include <cstring>

#include "engine/media/audio/wave.h"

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
