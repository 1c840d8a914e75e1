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
// Held to a picture (HoldTo), the sound is the clock the picture follows
// (a PlaybackClock the owner restarted held): the owner marks ring positions
// with the play time of the sound written there, nothing goes to the device
// until the start of the sound waits in the ring (the prefill: its first
// moments play on even when the owner is slow to keep up), and once the
// device plays it, CSoundEx places the clock: the play time heard now is
// that of the last buffer's first frame less what the device still holds
// before it (program-clock ms). The first placement waits until the
// device's account holds still (a device that holds sound it has not begun
// to play, such as a sound server's sink that renders far ahead, tells
// nothing yet). The sound is never dropped, repeated or padded to meet a
// picture: a buffer of silence for want of sound moves the clock on by its
// length, and a device whose own account of what it holds (ALSA's delay,
// through the device's PendingFrames) stays apart from the clock for the
// better part of a second moves it there (a device that stalled, or plays a
// little faster or slower than the program clock).
//
// A restart keeps the sound server's stream: Start at the rate and on the
// device already open empties the ring and the marks and goes on with the
// device as it is, dropping what it holds (AudioSink::Flush); a device that
// can drop only by starting anew (ALSA), a new rate or a new device gets a
// new device opened before the old one drops its sound and closes. So a
// seek or a new movie neither waits behind the old sound nor behind a sound
// server that renders far ahead again for a stream that just came. Idle
// (the owner stopped feeding) plays silence and closes the device once no
// Start came for kIdleCloseMs.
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
#include "engine/queue/playback_clock.h"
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

  // Sets the format (16-bit stereo at rate), allocates both buffers, empties
  // the ring, opens the device (Open) and starts the refill thread when it
  // opened. Already playing at this rate on this device: the ring, the
  // marks and the hold begin afresh on the device as it is (a restart). On
  // another rate or device the new device opens before the old one closes.
  // A device that cannot be opened leaves the player silent and starts no
  // thread; false then (or for a rate the device cannot take).
  bool Start(int32_t rate, int32_t deviceId);
  // Opens the device of deviceId for the format and primes both buffers.
  // 1 when all succeeded, else 0.
  int32_t Open(int32_t deviceId);
  // Lets the buffers at the device come back (at most 2 s; not when the
  // owner cut the play-out, SetPlayOutOnStop), hands back what is still
  // queued (the device's reset, which drops the sound it holds), ends and
  // joins the refill thread and closes the device. Nothing when not open.
  void Stop();
  // The owner stopped feeding for now: the hold ends, what waits in the
  // ring is dropped (and what the device holds, where it can drop it), the
  // device plays silence, and closes (the refill thread ends) once
  // kIdleCloseMs of the program clock pass without a Start.
  void Idle();
  static constexpr uint32_t kIdleCloseMs = 3000;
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
  // The first placement: the device's account must hold within
  // kSettleToleranceMs over kSettleMs of the program clock (one that has
  // not begun to play moves on with the time); after kSettleWaitMs it is
  // taken as it is.
  static constexpr double kSettleToleranceMs = 10;
  static constexpr uint64_t kSettleMs = 40;
  static constexpr uint64_t kSettleWaitMs = 3000;
  // Held, the sound the device holds ahead (AudioSink::SetPlayAhead).
  static constexpr int32_t kHeldDeviceAheadMs = 200;

  // Holds the picture to the sound: the first sound written after Start
  // places *clock (PlaybackClock::Place; the owner restarts it held) and
  // moves it as the sound goes. The first buffer goes to the device once
  // prefillMs of sound wait in the ring (or a buffer's worth has waited
  // still for a while) and *ready is set (the picture is up: null, no need
  // to wait), or once kFirstSoundWaitMs have passed (then, when no sound
  // came at all, the clock is let go, and the first sound places it anew).
  // Sound without a mark plays as it comes and moves nothing. Null: the
  // sound plays as it comes. Set before Start; Start forgets the marks.
  void HoldTo(qx::PlaybackClock* clock, int32_t prefillMs = 0, const std::atomic<bool>* ready = nullptr);
  // The sound written from ring position `position` on (bytes written into
  // the ring since Start) has play time `seconds` and runs on at `speed`
  // play seconds a second (owner's thread, before writing it).
  void MarkTime(int64_t position, double seconds, double speed = 1.0);
  // Times the held clock was moved after its first placement (a gap of
  // silence, or the device's account).
  int64_t ClockMoves() const { return clockMoves_.load(std::memory_order_relaxed); }
  // Whether the held clock has been placed since the last Start.
  bool Placed() const { return placed_.load(); }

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
  // Devices opened, and restarts on the open device, since construction.
  int64_t Opens() const { return opens_.load(std::memory_order_relaxed); }
  int64_t Restarts() const { return restarts_.load(std::memory_order_relaxed); }

 private:
  static uint32_t RefillMain(void* arg);
  void Refill();
  void RefillHeader(WaveHeader* h);
  // Ends the refill thread, leaving the device as it is.
  void EndThread();
  // Everything of a playback begun afresh (under refillMutex_).
  void ResetPlayback();
  // Held, before the first sound: whether the prefill waits in the ring
  // (HoldTo); false meanwhile, or when the output stops or restarts.
  bool FirstSoundReady();
  // Held, less than a buffer in the ring: waits up to kRestWaitMs (real
  // time) for the rest, while the device holds twice that.
  void AwaitRest();
  static constexpr uint32_t kRestWaitMs = 40;
  // Held: a buffer whose first frame has play time `media` (NaN: silence)
  // went to the device just now, `frames` long; the device's account, and
  // the clock placed or moved from it.
  void Account(double media, int32_t frames, bool wentOut);
  void Publish(double anchorMs);
  // The play time of ring position `position` from the marks, and the
  // speed it runs at.
  bool MediaTimeAt(int64_t position, double* seconds, double* speed);
  // The device name a device id opens.
  std::string DeviceName(int32_t deviceId);

  SinkFactory sinkFactory_;
  std::vector<std::string> devices_;
  bool devicesSet_ = false;
  bool playOutOnStop_ = true;
  WaveFormat format_;
  int32_t bufferLength_ = 0;
  std::string deviceName_;  // the open device's
  std::unique_ptr<WaveBufferPair> pair_ = std::make_unique<WaveBufferPair>();
  std::unique_ptr<AudioSink> device_;
  qx::Thread thread_;
  std::atomic<int32_t> open_{0};
  std::atomic<int32_t> threadRunning_{0};
  std::atomic<int32_t> threadStop_{0};
  std::atomic<int32_t> ending_{0};
  std::atomic<int32_t> restarting_{0};  // a Start waits for the refill thread
  qx::Event allReturned_{qx::kManualReset};
  qx::Event stopping_{qx::kManualReset};  // set by Stop: waits end
  // Held while the refill thread works on a buffer; a restart and Idle take
  // it to change what the thread works by.
  qx::Mutex refillMutex_;
  std::atomic<const std::atomic<int32_t>*> mute_{nullptr};
  std::atomic<int64_t> underruns_{0};
  std::atomic<int64_t> opens_{0}, restarts_{0};
  // The hold the owner gave for the next Start, and the one the refill
  // thread works by (taken at Start, under refillMutex_; Idle clears it).
  qx::PlaybackClock* pendingHold_ = nullptr;
  int32_t pendingPrefillMs_ = 0;
  const std::atomic<bool>* pendingReady_ = nullptr;
  std::atomic<qx::PlaybackClock*> holdTo_{nullptr};
  std::atomic<int32_t> prefillMs_{0};
  std::atomic<const std::atomic<bool>*> ready_{nullptr};
  std::atomic<bool> idle_{false};
  uint64_t idleSinceMs_ = 0;  // program clock
  // The refill thread's own: a buffer kept back while the sound has not
  // started.
  WaveHeader* parked_ = nullptr;
  // The refill thread's account of the held clock: when the playback began
  // and its first sound went out, whether the sound started and the clock
  // was placed, the anchor it holds, the silence played since the last
  // sound, the last buffer's first frame's play time (NaN: silence) and
  // length, the run of accounts that holds still before the first
  // placement, and the device's latest accounts (a ring of kDriftWindow).
  uint64_t startedMs_ = 0;
  int32_t seen_ = -1;
  uint64_t grewAt_ = 0;
  uint64_t firstOutMs_ = 0;
  std::atomic<bool> sounding_{false};
  std::atomic<bool> placed_{false};
  bool letGo_ = false;
  double anchorMs_ = 0;
  int64_t silentFrames_ = 0;
  double lastMedia_ = 0;
  int32_t lastFrames_ = 0;
  bool settling_ = false;
  double settleFrom_ = 0;
  uint64_t settleFromMs_ = 0;
  double accounts_[kDriftWindow] = {};
  int accountCount_ = 0;
  std::atomic<int64_t> clockMoves_{0};
  struct TimeMark {
    int64_t position;
    double seconds;
    double speed;
  };
  qx::Mutex markMutex_;
  std::deque<TimeMark> marks_;     // by position; the first one at or before the reader
  std::atomic<int64_t> taken_{0};  // bytes played from the ring since Start
};
