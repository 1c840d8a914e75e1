// CSound: plays PCM sound through the default output device with two
// buffers that a feeder thread keeps refilling from the owner's fill
// callback. The owner produces the sound; CSound only shuttles buffers
// between the device and the callback.
//
// The fill callback runs on the feeder thread: it gets a buffer of
// bufferSize bytes (and *length = bufferSize), writes the sound, stores the
// byte count in *length and returns 0 to go on or nonzero when this block is
// the last one. A length of exactly 4 means "nothing yet": the feeder asks
// again at once (the owner waits a little inside the callback), except while
// the player is stopping, when the 4 bytes are played as they are.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>

#include "engine/media/sound/audio_sink.h"
#include "engine/media/sound/wave_buffers.h"
#include "engine/queue/que.h"
#include "platform/sync.h"
#include "platform/thread.h"

using SoundFillCallback = int (*)(void* user, uint8_t* buffer, int* length);

class CSound {
 public:
  using SinkFactory = std::function<std::unique_ptr<AudioSink>()>;

  // The default device is ALSA's "default"; tests hand in their own.
  explicit CSound(SinkFactory sinkFactory = nullptr);
  virtual ~CSound();
  CSound(const CSound&) = delete;
  CSound& operator=(const CSound&) = delete;

  // (Re)opens the device and starts playing: two buffers of
  // block align x 2^(FftOrderForRate(rate) + 1) bytes. A device that cannot
  // be opened (or a format it cannot play) leaves the player silent but
  // open; Stop ends it as usual.
  void Start(int channels, int rate, int bits, void* user, SoundFillCallback fill);
  // Lets the queued buffers play out (at most 2 s), ends the feeder (at most
  // 2 s more) and closes the device. 0 when not open, else the device's
  // close result.
  int Stop();
  // The same as Stop (the buffers already queued are always played out).
  int Drain() { return Stop(); }
  // True when the last Start opened the device (the owner's thread): a
  // player whose device failed plays nothing and never asks for sound.
  bool DeviceOpen() const { return deviceOpen_; }

  // Fields. Stop waits for allReturned and for the feeder's end on events;
  // the feeder waits for finished buffers (a null record: look at the flags).
  int32_t bufferSize = 0;
  std::atomic<int32_t> open{0};
  std::atomic<int32_t> feederRunning{0};
  std::atomic<int32_t> stopFeeder{0};
  std::atomic<int32_t> endOfData{0};
  std::atomic<int32_t> allReturned{0};
  void* user = nullptr;
  WaveBufferPair buffers;  // the two buffers going round with the device
  std::unique_ptr<AudioSink> device;
  WaveFormat format;
  SoundFillCallback fill = nullptr;

 private:
  static uint32_t FeederMain(void* arg);
  void Feed();
  void MarkAllReturned();

  SinkFactory sinkFactory_;
  qx::Thread feeder_;
  bool deviceOpen_ = false;
  qx::Event returned_{qx::kManualReset};  // set with allReturned
};
