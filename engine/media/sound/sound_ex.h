// CSoundEx: a ring-fed sound output. The owner pushes 16-bit stereo PCM
// into its ring (the owner gives it its buffer); a refill
// thread moves one buffer's worth at a time into the two device buffers as
// the device hands them back, and plays silence while less than a whole
// buffer waits, so the device never runs dry. The player's Mute setting
// plays silence while the ring still drains at the playback rate.
//
// Devices are named by the output list (ListOutputDevices unless the owner
// gives its own, such as the endpoint layer's): device id d opens entry
// d + 1, -1 opens "default". The player and the audio mixer's monitor both
// play through it (16384-byte buffers at 44100 Hz).
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/media/sound/audio_sink.h"
#include "engine/media/sound/wave_buffers.h"
#include "engine/queue/que.h"
#include "platform/sync.h"
#include "platform/thread.h"

class CSoundEx {
 public:
  // Makes the device for a PCM name; the default opens ALSA. Tests hand in
  // a fake device.
  using SinkFactory = std::function<std::unique_ptr<AudioSink>(const std::string& pcmName)>;

  explicit CSoundEx(SinkFactory sinkFactory = nullptr);
  virtual ~CSoundEx();  // stops first
  CSoundEx(const CSoundEx&) = delete;
  CSoundEx& operator=(const CSoundEx&) = delete;

  // The bytes of one device buffer at a rate: 4 x 2^(k + 1) with k = 6 up
  // to 2000 Hz, one more per doubling, 13 above 128000 Hz.
  static int32_t BufferLengthForRate(int32_t rate);

  // Stops, sets the format (16-bit stereo at rate), allocates both buffers,
  // empties the ring, opens the device (Open) and starts the refill thread
  // when it opened. A device that cannot be opened leaves the player silent
  // and starts no thread; false then (or for a rate the device cannot take).
  bool Start(int32_t rate, int32_t deviceId);
  // Opens the device of deviceId for the format and primes both buffers.
  // 1 when all succeeded, else 0.
  int32_t Open(int32_t deviceId);
  // Lets the buffers at the device come back (at most 2 s; not when the
  // owner cut the play-out, SetPlayOutOnStop), hands back what is still
  // queued (the device's reset, which drops the sound it holds), ends and
  // joins the refill thread and closes the device. Nothing when not open.
  void Stop();
  // Whether Stop lets the sound at the device play out (the default) or
  // drops it at once (a player whose stop and close are immediate). Set
  // while stopped.
  void SetPlayOutOnStop(bool on) { playOutOnStop_ = on; }

  // The player's Mute setting, read for every buffer (null: never muted).
  void SetMuteSource(const std::atomic<int32_t>* mute) { mute_.store(mute, std::memory_order_relaxed); }
  // The device list the ids refer to (ListOutputDevices when never set).
  void SetDeviceList(std::vector<std::string> devices);

  // The ring the owner writes (CRingBuffer::Write); the owner allocates it
  // (the player: 176400 bytes, one second at 44.1 kHz).
  CRingBuffer ring;

  int32_t BufferLength() const { return bufferLength_; }
  bool IsOpen() const { return open_.load(); }
  bool RefillRunning() const { return threadRunning_.load(); }
  const WaveFormat& Format() const { return format_; }
  // The device of the last Start (the owner's thread; tests look at a fake
  // device through it). Null before the first Start.
  AudioSink* Device() const { return device_.get(); }
  // Buffers refilled with silence because less than a whole buffer waited.
  int64_t Underruns() const { return underruns_.load(std::memory_order_relaxed); }

 private:
  static uint32_t RefillMain(void* arg);
  void Refill();
  void RefillHeader(WaveHeader* h);

  SinkFactory sinkFactory_;
  std::vector<std::string> devices_;
  bool devicesSet_ = false;
  bool playOutOnStop_ = true;
  WaveFormat format_;
  int32_t bufferLength_ = 0;
  WaveBufferPair pair_;
  std::unique_ptr<AudioSink> device_;
  qx::Thread thread_;
  std::atomic<int32_t> open_{0};
  std::atomic<int32_t> threadRunning_{0};
  std::atomic<int32_t> threadStop_{0};
  std::atomic<int32_t> ending_{0};
  qx::Event allReturned_{qx::kManualReset};
  std::atomic<const std::atomic<int32_t>*> mute_{nullptr};
  std::atomic<int64_t> underruns_{0};
};
