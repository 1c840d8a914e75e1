// CSoundEx: a ring-fed sound output. The owner pushes 16-bit stereo PCM
// into its ring (the owner gives it its buffer); a refill
// thread moves one buffer's worth at a time into the two device buffers as
// the device hands them back, and plays silence while less than a whole
// buffer waits, so the device never runs dry (held to a picture, below: what
// there is, after a short wait for the rest, and silence after it). The
// player's Mute setting plays silence while the ring still drains at the
// playback rate.
//
// Devices are named by the output list (ListOutputDevices unless the owner
// gives its own, such as the endpoint layer's): device id d opens entry
// d + 1, -1 opens "default". The player and the audio mixer's monitor both
// play through it (16384-byte buffers at 44100 Hz).
//
// Held to a picture (HoldTo), the sound is the clock the picture follows:
// the owner marks ring positions with the media time of the sound written
// there, nothing goes to the device until the start of the sound waits in
// the ring (the prefill: its first moments play on even when the owner is
// slow to keep up), and from the first buffer of sound on CSoundEx tells
// when media time 0 is heard (program-clock ms: now, plus what the device
// still holds before the buffer, less the buffer's media time). The sound
// is never dropped, repeated or padded to meet a picture: a buffer of
// silence for want of sound moves the clock on by its length, and a
// device whose own account of what it holds (ALSA's delay, through the
// device's PendingFrames) stays apart from the clock for the better part
// of a second moves it there (a device that stalled, or plays a little
// faster or slower than the program clock).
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

  // Holding: how far apart the device's account and the clock may lie
  // (the median over kDriftWindow buffers) before the clock is moved; how
  // long the sound may take to come before the picture is let go alone.
  static constexpr double kDriftToleranceMs = 15;
  static constexpr int kDriftWindow = 8;
  static constexpr uint32_t kFirstSoundWaitMs = 1500;
  // Held, the sound the device holds ahead (AudioSink::SetPlayAhead).
  static constexpr int32_t kHeldDeviceAheadMs = 200;

  // Holds the picture to the sound: *clock (program-clock ms at which the
  // sound's media time 0 is heard) is set from the first buffer of sound
  // and moved as the sound goes (NaN until then; the owner sets it so
  // before Start). The first buffer goes to the device once prefillMs of
  // sound wait in the ring (or a buffer's worth has waited still for a
  // while) and *ready is set (the picture is up: null, no need to wait),
  // or once kFirstSoundWaitMs have passed (then, when no sound came at all,
  // the clock is set to that time, and the first sound sets it anew).
  // Sound without a mark plays as it comes and moves nothing. Null: the
  // sound plays as it comes. Set while stopped; Start forgets the marks.
  void HoldTo(std::atomic<double>* clock, int32_t prefillMs = 0, const std::atomic<bool>* ready = nullptr) {
    holdTo_.store(clock);
    prefillMs_ = prefillMs;
    ready_.store(ready);
  }
  // The sound written from ring position `position` on (bytes written into
  // the ring since Start) has media time `seconds` and runs on at the
  // format's rate (owner's thread, before writing it).
  void MarkTime(int64_t position, double seconds);
  // Times the held clock was moved after its first setting (a gap of
  // silence, or the device's account).
  int64_t ClockMoves() const { return clockMoves_.load(std::memory_order_relaxed); }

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
  // Held, before the first sound: waits until the prefill is in the ring
  // (HoldTo). False when the output stops meanwhile.
  bool AwaitFirstSound();
  // Held, less than a buffer in the ring: waits up to kRestWaitMs (real
  // time) for the rest, while the device holds twice that.
  void AwaitRest();
  static constexpr uint32_t kRestWaitMs = 40;
  // Held: a buffer of sound whose first frame has media time `media` goes
  // to the device now; sets or moves the clock.
  void PlaceClock(double media);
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
  std::atomic<std::atomic<double>*> holdTo_{nullptr};
  int32_t prefillMs_ = 0;
  std::atomic<const std::atomic<bool>*> ready_{nullptr};
  // The refill thread's account of the held clock: whether the first sound
  // set it, the value it holds, the silence played since the last sound,
  // and the device's latest accounts of it (a ring of kDriftWindow).
  uint64_t startedMs_ = 0;  // program clock at Start
  bool placed_ = false;
  double clockMs_ = 0;
  int64_t silentFrames_ = 0;
  double accounts_[kDriftWindow] = {};
  int accountCount_ = 0;
  std::atomic<int64_t> clockMoves_{0};
  struct TimeMark {
    int64_t position;
    double seconds;
  };
  qx::Mutex markMutex_;
  std::deque<TimeMark> marks_;     // by position; the first one at or before the reader
  std::atomic<int64_t> taken_{0};  // bytes played from the ring since Start
};
