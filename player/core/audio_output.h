// The player view's audio output thread, as an object the view owns (no
// widget in it). It takes the PCM that the playback object writes into the
// view's audio ring, turns it into 16-bit stereo, applies the sound settings
// block by block (pseudo-stereo, the ten-band equaliser, automatic volume,
// the tempo change for the playback speed, volume), measures the levels for
// the level meter and writes the result into CSoundEx's ring. The sample
// rate never changes: a speed changes the amount of sound.
//
// A block is whatever has come into the audio ring, at most as much as,
// after its largest growth (8-bit mono to 16-bit stereo, then the tempo
// change), fits a quarter of CSoundEx's ring and the work buffers.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "engine/media/audio/auto_gain.h"
#include "engine/media/audio/tempo_stretch.h"
#include "engine/media/audio/wave.h"
#include "engine/media/audio/wave_effects.h"
#include "engine/media/audio/wave_fft.h"
#include "engine/queue/que.h"
#include "platform/thread.h"
#include "player/sources/playback/sound_ex.h"
#include "player/sources/player_settings.h"

namespace qx::player {

// The PCM the audio ring carries: 8 or 16 bits, mono or stereo.
struct AudioRingFormat {
  int32_t bits = 16;
  int32_t channels = 2;
  int32_t rate = 44100;
};

// The sound output the player plays on: the chosen device by its index
// (-1: the default device) and name, the output list the device choices
// offer and the view plays on (null: PlayerOutputDevices), and the view's
// sound devices (null: the player's outputs, OpenPlayerOutput).
struct PlayerSoundOutput {
  int32_t playbackDevice = -1;
  std::string playbackDeviceName;
  std::function<std::vector<std::string>()> outputDevices;
  CSoundEx::SinkFactory sinkFactory;
};

class AudioOutputThread {
 public:
  static constexpr int32_t kAudioRingBytes = 196608;  // the view's audio ring
  static constexpr int32_t kSoundRingBytes = 176400;  // CSoundEx's ring: 1 s at 44.1 kHz
  static constexpr int32_t kWorkBytes = 1 << 20;      // each of the three work buffers
  static constexpr double kStartGain = 10.0;          // the automatic gain of a new view
  // The sound that waits in CSoundEx's ring before a held sound starts:
  // less than the feeders keep ahead (0.6 s), more than a busy machine's
  // pauses in feeding it at the start.
  static constexpr int32_t kPrefillMs = 300;

  // The speed of a block: the playback object's speed (frame streams give
  // theirs later).
  using SpeedSource = std::function<double()>;

  // settings: the live settings the blocks read (never null). sinkFactory:
  // CSoundEx's devices (the player's outputs, OpenPlayerOutput, when null).
  explicit AudioOutputThread(const PlayerLiveSettings* settings, CSoundEx::SinkFactory sinkFactory = nullptr);
  ~AudioOutputThread();  // stops, frees the effects and the output filter
  AudioOutputThread(const AudioOutputThread&) = delete;
  AudioOutputThread& operator=(const AudioOutputThread&) = delete;

  // The start of a playback with sound: CSoundEx at the format's rate on
  // the device (CSoundEx's ids; the device already playing at that rate is
  // kept, a restart), the pseudo-stereo state and the equaliser for the
  // rate (filled from the settings), an empty audio ring, then the thread.
  // False when the format is not one the ring carries (8 or 16 bits, mono
  // or stereo) or the thread could not start (nothing runs then). With
  // clock (a playback whose picture follows its sound; the owner restarted
  // it held) every block is marked with its play time, at the speed, from
  // the sound's first byte, CSoundEx starts the device once kPrefillMs of
  // sound wait and the picture is up (*pictureUp, when given) and places
  // the clock when that sound is heard, moving it as the sound goes
  // (CSoundEx::HoldTo).
  bool Start(const AudioRingFormat& format, int32_t deviceId, SpeedSource speed, qx::PlaybackClock* clock = nullptr,
             const std::atomic<bool>* pictureUp = nullptr);
  // Sets the stop flag, wakes the thread with one byte into the audio ring
  // and joins it (on its way out it leaves CSoundEx idle: silent, its device
  // kept a while for the next start); then frees the equaliser and the
  // pseudo-stereo state. Nothing when not running.
  void Stop();
  bool Running() const { return running_.load(); }

  // Fills an equaliser from the settings: unless fill is 1 the master gain
  // becomes 10^(EqualiserBoost x 0.05) and the dB curve is cleared; the ten
  // bands are added (32 Hz to 16 kHz) and the linear curve is made from the
  // dB curve.
  void ApplyEqualizerSettings(FftEqualizer* eq, int32_t fill);

  // Steps 3 to 9 of a block on n bytes of the ring's format at speed c (the
  // thread's work, open to tests): returns the output (in a work buffer)
  // and its length in *outBytes. n must not exceed MaxReadBytes(c).
  const uint8_t* ProcessBlock(const uint8_t* input, int32_t n, double c, int32_t* outBytes);
  // The most bytes of the ring's format that one block takes at speed c.
  int32_t MaxReadBytes(double c) const;

  // --- The view's fields the thread uses ---
  CRingBuffer audioRing;  // kAudioRingBytes; the playback object writes it
  AudioRingFormat audioFormat;
  std::atomic<int32_t> audioStop{0};
  std::atomic<int32_t> levelLeft{0}, levelRight{0};  // 0..99, read by the level meter
  AutoGainState autoGain{kStartGain};                // carried between playbacks
  CWave wave;
  PseudoStereo* pseudoStereo = nullptr;
  FftEqualizer* equalizer = nullptr;
  CSoundEx sound;  // its ring: kSoundRingBytes
  // The output list the device ids of Start refer to, read at each Start
  // (null: PlayerOutputDevices).
  std::function<std::vector<std::string>()> outputDevices;

  // Blocks dropped because CSoundEx's ring did not drain for 2 s.
  int64_t DroppedBlocks() const { return dropped_.load(std::memory_order_relaxed); }
  // Bytes written into CSoundEx's ring since the object was made.
  int64_t BytesOut() const { return bytesOut_.load(std::memory_order_relaxed); }

 private:
  static uint32_t ThreadMain(void* arg);
  void Run();
  void FreeEffects();
  void AllocateWork();
  void FreeWork();
  int32_t Tempo(uint8_t*& cur, uint8_t*& other, int32_t n, double c);
  int32_t EndTempo(uint8_t*& cur, uint8_t*& other, int32_t n);
  bool Output(const uint8_t* data, int32_t n);

  const PlayerLiveSettings* settings_;
  SpeedSource speed_;
  bool marked_ = false;  // blocks are marked with their times
  qx::Thread thread_;
  std::atomic<bool> running_{false};
  std::atomic<int64_t> dropped_{0};
  std::atomic<int64_t> bytesOut_{0};
  // The thread's own state: the two alternating work buffers, the previous
  // block's speed.
  std::vector<uint8_t> work_[2];
  double previousSpeed_ = -1.0;
  // The tempo stage: the time stretch at the speed it was made for, and
  // what it has made that no block has taken yet (begun with the stretch's
  // lag as silence, so that every block has its whole length).
  qx::audio::TempoStretch stretch_;
  double stretchSpeed_ = 0;
  std::vector<uint8_t> stretched_;
};

}  // namespace qx::player
