/*
 * Keeps two sound buffers going round: the device's callback queues a finished header,
 * TakeFinished hands it to the caller, and Requeue writes it out again. Allocate has to come
 * before Prime, which starts the cycle.
 */
#include "engine/media/sound/wave_buffers.h"

#include <cstring>

WaveBufferPair::~WaveBufferPair() {
  Free();
  DropFinished();
}

void WaveBufferPair::Allocate(int32_t bytes) {
  Free();
  if (bytes <= 0) return;
  for (uint8_t*& b : buffers) b = new uint8_t[static_cast<size_t>(bytes)]();
  size_ = bytes;
}

void WaveBufferPair::Free() {
  for (uint8_t*& b : buffers) {
    delete[] b;
    b = nullptr;
  }
  size_ = 0;
}

void WaveBufferPair::DeviceDone(void* instance, WaveHeader* header) {
  auto* self = static_cast<WaveBufferPair*>(instance);
  qx::MutexLock lock(self->mutex_);
  self->finished_.Push(header);
}

bool WaveBufferPair::Prime(AudioSink* device, int32_t length) {
  outstanding_ = 0;
  if (!device || length < 1 || size_ < length || !device->Reset()) return false;
  for (int i = 0; i < 2; ++i) {
    std::memset(buffers[i], 0, static_cast<size_t>(length));
    if (!Requeue(device, &headers[i], length, 0)) return false;
  }
  return true;
}

WaveHeader* WaveBufferPair::TakeFinished(uint32_t timeoutMs) {
  auto* h = static_cast<WaveHeader*>(finished_.Pop(timeoutMs));
  // Null, from a wake-up or a timeout, leaves the count alone; after a full Prime it is 2, and one
  // header taken makes it 1.
  if (h) outstanding_.fetch_sub(1);
  return h;
}

void WaveBufferPair::Wake() {
  finished_.Push(nullptr);
}

void WaveBufferPair::DropFinished() {
  finished_.Clear();
}

bool WaveBufferPair::Requeue(AudioSink* device, WaveHeader* header, int32_t length, intptr_t user) {
  const int32_t index = header == &headers[1] ? 1 : 0;
  *header = WaveHeader{buffers[index], length, length, user, 0};
  // Counted before the write: the header could come back and be taken before Write returns, which
  // would bring the count below zero.
  ++outstanding_;
  if (device->Write(header)) return true;
  --outstanding_;  // never queued: it will not come back
  return false;
}
