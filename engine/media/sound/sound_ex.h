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
//
// Held to a clock (HoldTo), the sound keeps its place against a picture:
// the owner marks ring positions with the media time of the sound written
// there, and before each buffer the refill thread compares when its first
// frame will be heard (now plus what the device still holds) with when the
// clock wants it, and plays silence first or drops sound when the two lie
// more than kPlaceToleranceMs apart. A start of the device, a buffer of
// silence for want of sound, a device that plays late: each is made up at
// the next buffer instead of staying in the sound for good. Only the first
// buffer of sound after Start is never cut, so a movie's first sound is
// heard even when the device cannot play it in time. Before its first
// sound nothing goes to the device until the clock is set and a whole
// buffer of sound waits, so no silence queued ahead of it puts the start of
// the sound behind its place.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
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

  // How far the heard sound may lie from its place before it is moved.
  static constexpr double kPlaceToleranceMs = 12;
  // How long after Start a held sound can first be heard: its first buffer
  // goes to the device once it waits whole in the ring, and the device
  // starts with the second. An owner that starts its clock this much later
  // hears the start of its sound in place (0 while stopped).
  int32_t StartLeadMs() const;

  // Holds the sound to a clock: media time t of the sound is due out of the
  // device at program-clock time *epochMs + 1000 t. Sound without a mark, a
  // clock that is NaN or null, and a device that cannot tell what it holds
  // play as they come. Set while stopped; Start forgets the marks.
  void HoldTo(const std::atomic<double>* epochMs) { holdTo_.store(epochMs); }
  // The sound written from ring position `position` on (bytes written into
  // the ring since Start) has media time `seconds` and runs on at the
  // format's rate (owner's thread, before writing it).
  void MarkTime(int64_t position, double seconds);
  // Sound dropped to hold the sound to its clock (bytes since Start).
  int64_t PlacedDrops() const { return placedDrops_.load(std::memory_order_relaxed); }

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
  // Held, before the first sound: waits until the clock is set and a whole
  // buffer of sound is in the ring. False when the output stops meanwhile.
  bool AwaitFirstSound();
  // Where the held sound stands for the buffer about to be filled: bytes of
  // silence to play first (> 0), bytes to drop (< 0) or 0.
  int64_t Place();
  // The media time of ring position `position` from the marks.
  bool MediaTimeAt(int64_t position, double* seconds);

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
  qx::Event stopping_{qx::kManualReset};  // set by Stop: AwaitFirstSound ends
  std::atomic<const std::atomic<int32_t>*> mute_{nullptr};
  std::atomic<int64_t> underruns_{0};
  std::atomic<const std::atomic<double>*> holdTo_{nullptr};
  struct TimeMark {
    int64_t position;
    double seconds;
  };
  qx::Mutex markMutex_;
  std::deque<TimeMark> marks_;     // by position; the first one at or before the reader
  std::atomic<int64_t> taken_{0};  // bytes played or dropped from the ring since Start
  std::atomic<int64_t> placedDrops_{0};
};
