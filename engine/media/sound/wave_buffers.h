// The two output buffers of a player and their headers, going round between
// the device and the player's refill thread: the device's done callback
// queues each finished header, the refill thread takes it, fills it and
// writes it to the device again. CSound (fed by a callback) and the
// player's ring-fed output share it.
#pragma once

#include <atomic>
#include <cstdint>

#include "engine/media/sound/audio_sink.h"
#include "engine/queue/que.h"
#include "platform/sync.h"

class WaveBufferPair {
 public:
  WaveBufferPair() = default;
  ~WaveBufferPair();  // frees the buffers and the records still queued
  WaveBufferPair(const WaveBufferPair&) = delete;
  WaveBufferPair& operator=(const WaveBufferPair&) = delete;

  // Frees the old buffers and allocates two of bytes each (none for 0).
  void Allocate(int32_t bytes);
  void Free();
  int32_t Size() const { return size_; }

  // The device's done callback; instance is the pair.
  static void DeviceDone(void* instance, WaveHeader* header);

  // Resets the device and writes both buffers with `length` silent bytes
  // (4: the device hands them back at once): the refill cycle starts. False
  // when the reset or a write failed (what was written is counted and comes
  // back).
  bool Prime(AudioSink* device, int32_t length = 4);

  // The next finished header (counted as returned), or null for a wake-up
  // (Wake) or when none came within timeoutMs.
  WaveHeader* TakeFinished(uint32_t timeoutMs);
  void Wake();
  // Drops queued records (the thread that takes them has ended).
  void DropFinished();

  // Writes header again with length bytes (flags cleared, user mark set).
  // False when the device refused it; it is then not counted as out.
  bool Requeue(AudioSink* device, WaveHeader* header, int32_t length, intptr_t user);

  // Headers at the device now.
  int32_t Outstanding() const { return outstanding_.load(); }

  uint8_t* buffers[2] = {nullptr, nullptr};
  WaveHeader headers[2];

 private:
  int32_t size_ = 0;
  std::atomic<int32_t> outstanding_{0};
  qx::Mutex mutex_;  // the hand-over of finished headers
  CQue finished_;    // WaveHeader* from the device's callback; null = wake-up
};
