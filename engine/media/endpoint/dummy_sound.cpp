/*
 * Keeps two zeroed buffers circulating through one output device. Start opens the device, queues
 * both buffers and launches the thread; the device's done callback reports each finished buffer to
 * the pair, and Refill queues it again. The thread uses the device and the pair until it is
 * joined, so Stop closes the device only after that.
 */
#include "engine/media/endpoint/dummy_sound.h"

#include <algorithm>

#include "engine/media/endpoint/endpoints.h"

CDummySound::CDummySound(SinkFactory sinkFactory) : sinkFactory_(std::move(sinkFactory)) {
  if (!sinkFactory_) sinkFactory_ = [](int32_t device) { return qx::endpoint::CreateOutputDevice(device); };
}

CDummySound::~CDummySound() {
  Stop();
}

int32_t CDummySound::Start(int32_t device) {
  Stop();
  pair_.Allocate(kDummySoundBufferBytes);
  WaveFormat format;  // 2 channels, 44100 Hz, 16 bits
  device_ = sinkFactory_(device);
  if (!device_ || !device_->Open(format, &WaveBufferPair::DeviceDone, &pair_)) {
    device_.reset();
    return 0;
  }
  // Cleared before the thread starts: a flag still true from an earlier Stop would end Refill at
  // once.
  stopping_.store(false);
  endThread_.store(false);
  playing_.store(true);
  const bool primed = pair_.Prime(device_.get(), kDummySoundBufferBytes);
  thread_ = std::make_unique<qx::Thread>();
  if (!primed || !thread_->Start(&CDummySound::RefillMain, this)) {
    thread_.reset();
    // What was written comes back with the reset; nobody refills it.
    device_->Reset();
    device_->Close();
    pair_.DropFinished();
    playing_.store(false);
    return 0;
  }
  return 1;
}

void CDummySound::Stop() {
  if (!thread_) return;
  // Set before the reset, so that Refill drops the buffers it hands back.
  stopping_.store(true);
  // Every buffer comes back now and is not written again.
  device_->Reset();
  endThread_.store(true);
  // Refill waits without a timeout, so it must be woken to see endThread_.
  pair_.Wake();
  thread_->Wait(qx::kInfinite);
  thread_.reset();
  device_->Close();
  pair_.DropFinished();
  playing_.store(false);
}

uint32_t CDummySound::RefillMain(void* self) {
  static_cast<CDummySound*>(self)->Refill();
  return 0;
}

void CDummySound::Refill() {
  while (!endThread_.load()) {
    WaveHeader* h = pair_.TakeFinished(qx::kInfinite);
    if (!h || stopping_.load()) continue;
    // The buffer stays zeros: it goes back with its full length.
    pair_.Requeue(device_.get(), h, kDummySoundBufferBytes, 0);
  }
}

int32_t FindWaveOutDevice(const std::string& name, const std::vector<std::string>& outputs) {
  // Of several equal names the first wins.
  const auto it = std::find(outputs.begin(), outputs.end(), name);
  return it == outputs.end() ? -1 : static_cast<int32_t>(it - outputs.begin());
}

int32_t FindWaveOutDevice(const std::string& name) {
  return FindWaveOutDevice(name, qx::endpoint::OutputDevices());
}
