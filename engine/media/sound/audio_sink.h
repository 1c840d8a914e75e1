// The output device behind CSound: buffers are queued in order and each is
// handed back through the done callback once it has been played, like the
// platform's wave output. Implementations: ALSA (CreateAlsaSink) and a fake
// device for tests that plays nothing and hands each buffer back after its
// duration (FakeAudioSink).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

struct WaveFormat {
  int32_t channels = 2;
  int32_t rate = 44100;
  int32_t bits = 16;
  int32_t BlockAlign() const { return channels * (bits / 8); }
  int32_t BytesPerSecond() const { return BlockAlign() * rate; }
  // 1 to 8 channels, 8/16/24/32 bits, 1 Hz to 768 kHz.
  bool Valid() const;
};

// One queued buffer. user is the owner's mark; the device leaves it alone.
struct WaveHeader {
  uint8_t* data = nullptr;
  int32_t bufferLength = 0;
  int32_t bytesRecorded = 0;
  intptr_t user = 0;
  uint32_t flags = 0;
};

class AudioSink {
 public:
  // Called on the device's own thread for every buffer that finished.
  using DoneCallback = void (*)(void* instance, WaveHeader* header);

  virtual ~AudioSink();
  // Opens the device for the format; false when it cannot be opened.
  virtual bool Open(const WaveFormat& format, DoneCallback done, void* instance) = 0;
  // Stops playing and hands every queued buffer back (done callbacks).
  virtual bool Reset() = 0;
  // Queues a buffer (bytesRecorded bytes of data); false when not open.
  virtual bool Write(WaveHeader* header) = 0;
  // Closes the device. Buffers still queued are abandoned: no done callback
  // runs after Close returns. 0 on success.
  virtual int Close() = 0;
};

// The ALSA PCM device (e.g. "default", "null").
std::unique_ptr<AudioSink> CreateAlsaSink(const std::string& device = "default");

// A device that plays nothing: each buffer is handed back after its duration
// (times timeScale) and recorded.
class FakeAudioSink : public AudioSink {
 public:
  explicit FakeAudioSink(double timeScale = 1.0);
  ~FakeAudioSink() override;
  bool Open(const WaveFormat& format, DoneCallback done, void* instance) override;
  bool Reset() override;
  bool Write(WaveHeader* header) override;
  int Close() override;

  // What was played, in order (thread-safe).
  WaveFormat Format() const;
  std::vector<int32_t> PlayedLengths() const;
  std::vector<uint8_t> PlayedBytes() const;
  bool IsOpen() const;
  int Resets() const;

  // Makes Open fail (a device that cannot be opened).
  void FailOpen(bool fail) { failOpen_ = fail; }

  struct State;

 private:
  std::shared_ptr<State> s_;
  bool failOpen_ = false;
};
