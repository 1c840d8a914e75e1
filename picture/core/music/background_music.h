// The slide show's background music: a sound file decoded from a start
// position into a PCM ring and played by the sound player, restarted from
// its beginning when it ends.
//
// Threads: StartBgm and StopBgm run on the interface thread, RewindBgmAtEnd
// on the slide show's timer thread; one mutex orders them. The reader's
// thread fills the ring, the player's feeder thread empties it through
// BgmFillCallback; the ring's own lock orders those two.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "engine/media/av/mf_reader.h"
#include "engine/media/sound/sound.h"
#include "engine/queue/que.h"
#include "platform/sync.h"

namespace qx::picture {

class BackgroundMusic {
 public:
  static constexpr int32_t kRingBytes = 176400;
  // How long the player waits for the ring before it plays silence.
  static constexpr uint32_t kFillWaitMs = 1000;

  // sinkFactory: the sound device (null: the default device).
  explicit BackgroundMusic(CSound::SinkFactory sinkFactory = nullptr);
  ~BackgroundMusic();
  BackgroundMusic(const BackgroundMusic&) = delete;
  BackgroundMusic& operator=(const BackgroundMusic&) = delete;

  // Plays path from positionMs: 1 when the music plays, 0 when the file
  // has no sound the reader can decode (nothing plays then).
  int32_t StartBgm(const std::string& path, int32_t positionMs);
  // Once the file's sound has all been delivered: plays it again from 0 and
  // returns 1; otherwise 0. Called with each slide-show frame.
  int32_t RewindBgmAtEnd();
  // Stops and releases whatever plays.
  void StopBgm();

  // The player's fill callback: the whole buffer silent, then the ring's
  // sound read into it, waiting at most kFillWaitMs.
  static int BgmFillCallback(void* user, uint8_t* buffer, int* length);

  // 1 while music plays through the reader.
  int32_t MusicMode() const { return musicMode_.load(std::memory_order_acquire); }
  // The decoded sound's format (rate, channels, bits), taken at the start.
  WaveFormat MusicFormat() const;

 private:
  mutable qx::Mutex mutex_;
  CMfReader reader_;
  CSound sound_;
  CRingBuffer ring_;
  std::atomic<int32_t> musicMode_{0};
  WaveFormat musicFormat_;
  std::atomic<int32_t> silenceByte_{0};
};

}  // namespace qx::picture
