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
  // Drops the sound the device holds and hands every queued buffer back,
  // as Reset does, but without starting anew: a sound server's stream stays
  // as it is, and the next buffer written plays on from there. False, and
  // nothing done, for a device that can drop only by starting anew.
  virtual bool Flush() { return false; }
  // Queues a buffer (bytesRecorded bytes of data); false when not open.
  virtual bool Write(WaveHeader* header) = 0;
  // Closes the device. Buffers still queued are abandoned: no done callback
  // runs after Close returns. 0 on success.
  virtual int Close() = 0;
  // Frames written that have not been heard yet (those still queued here
  // and those the device holds), so that a frame written now is heard after
  // them; -1 when the device cannot tell. Any thread.
  virtual int64_t PendingFrames() { return -1; }
  // For an owner that feeds the device from a ring of its own and reads
  // PendingFrames for what is still to be heard: a device that paces itself
  // holds up to aheadMs of sound and hands each buffer back once it holds
  // all of the buffer's sound, rather than once that has been played, so
  // that the owner's two buffers go round while the device still has that
  // much to play (a busy machine's pauses in the owner's threads are then
  // not heard). Set before Open; 0 (the default): back once played.
  virtual void SetPlayAhead(int32_t aheadMs) { (void)aheadMs; }
};

// The ALSA PCM device (e.g. "default", "null").
std::unique_ptr<AudioSink> CreateAlsaSink(const std::string& device = "default");

// The output devices by name: "default" first (the primary device), then
// ALSA's playback PCM names in its order, at most kMaxOutputDevices in all.
// Device id d of a player stands for entry d + 1; -1 for "default".
inline constexpr int kMaxOutputDevices = 128;
std::vector<std::string> ListOutputDevices();
// The list as the owner keeps it: "default" first, then the names given,
// cut to kMaxOutputDevices entries.
std::vector<std::string> OutputDeviceList(const std::vector<std::string>& playbackNames);
// The PCM name for a device id: "default" for -1 or an id past the list.
std::string OutputDeviceName(const std::vector<std::string>& devices, int deviceId);

// A device that plays nothing: each buffer is handed back after its duration
// (times timeScale) and recorded.
class FakeAudioSink : public AudioSink {
 public:
  explicit FakeAudioSink(double timeScale = 1.0);
  ~FakeAudioSink() override;
  bool Open(const WaveFormat& format, DoneCallback done, void* instance) override;
  bool Reset() override;
  bool Flush() override { return Reset(); }
  bool Write(WaveHeader* header) override;
  int Close() override;
  // On the program clock: the frames queued whose end the clock has not
  // passed; otherwise -1.
  int64_t PendingFrames() override;

  // What was played, in order (thread-safe).
  WaveFormat Format() const;
  std::vector<int32_t> PlayedLengths() const;
  std::vector<uint8_t> PlayedBytes() const;
  bool IsOpen() const;
  int Resets() const;

  // Makes Open fail (a device that cannot be opened).
  void FailOpen(bool fail) { failOpen_ = fail; }
  // Plays on the program clock (qx::ClockMs, a test's manual clock): a
  // buffer comes back once the clock has passed the end of its sound,
  // counted in whole sample frames from the start of the run of sound it
  // belongs to (a device that ran dry starts a new run when a buffer comes), so at any
  // clock time the sound played is known. Set before Open; timeScale is then
  // not used.
  void UseProgramClock(bool on) { programClock_ = on; }
  // Frames handed back as played since Open, and buffers queued or playing
  // now (thread-safe).
  int64_t PlayedFrames() const;
  int Queued() const;
  // Buffers queued, and buffers handed back through the done callback, since
  // the device was made (thread-safe).
  int64_t Writes() const;
  int64_t Returns() const;

  struct State;

 private:
  std::shared_ptr<State> s_;
  bool failOpen_ = false;
  bool programClock_ = false;
};
