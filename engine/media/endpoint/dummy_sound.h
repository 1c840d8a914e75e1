// CDummySound: plays silence on an output device, so that the loopback
// capture of a playback device keeps delivering while nothing else plays.
// Two 32768-byte buffers of zeros go round between the device and a refill
// thread (WaveBufferPair) in 44100 Hz 16-bit stereo.
//
// FindWaveOutDevice ties an endpoint's name to an output device number of
// this layer's output list.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/media/sound/audio_sink.h"
#include "engine/media/sound/wave_buffers.h"
#include "platform/thread.h"

inline constexpr int32_t kDummySoundBufferBytes = 32768;

class CDummySound {
 public:
  // Makes the device for an output device number (-1: the default output);
  // the default takes this layer's outputs (CreateOutputDevice).
  using SinkFactory = std::function<std::unique_ptr<AudioSink>(int32_t device)>;

  explicit CDummySound(SinkFactory sinkFactory = nullptr);
  ~CDummySound();  // stops
  CDummySound(const CDummySound&) = delete;
  CDummySound& operator=(const CDummySound&) = delete;

  // Stops when playing, opens the device, resets it, writes both buffers
  // with their full length of zeros and starts the refill thread. 1 when
  // playing, 0 when the device could not be opened or written.
  int32_t Start(int32_t device);
  // Hands every queued buffer back (the device's reset), ends and joins the
  // refill thread, then closes the device. Nothing when not playing.
  void Stop();

  bool Playing() const { return playing_.load(); }
  // The device of the last Start (tests look at a fake one).
  AudioSink* Device() const { return device_.get(); }

 private:
  static uint32_t RefillMain(void* self);
  void Refill();

  SinkFactory sinkFactory_;
  WaveBufferPair pair_;
  std::unique_ptr<AudioSink> device_;
  std::unique_ptr<qx::Thread> thread_;
  std::atomic<bool> playing_{false};
  std::atomic<bool> stopping_{false};
  std::atomic<bool> endThread_{false};
};

// The output device number of the output whose name equals name exactly
// (its position in OutputDevices()), -1 (the default output) when none.
int32_t FindWaveOutDevice(const std::string& name);
// The same over a given list.
int32_t FindWaveOutDevice(const std::string& name, const std::vector<std::string>& outputs);
