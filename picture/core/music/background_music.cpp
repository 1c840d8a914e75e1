/*
 * Plays one sound file in a loop: the reader fills a ring and the player's callback drains it.
 * musicMode_ turns 1 only after the file has opened, and RewindBgmAtEnd and StopBgm do nothing
 * unless it is 1.
 */
#include "picture/core/music/background_music.h"

#include <algorithm>
#include <cstring>

namespace qx::picture {

BackgroundMusic::BackgroundMusic(CSound::SinkFactory sinkFactory) : sound_(std::move(sinkFactory)) {
  ring_.Allocate(kRingBytes);
}

BackgroundMusic::~BackgroundMusic() {
  StopBgm();
}

WaveFormat BackgroundMusic::MusicFormat() const {
  qx::MutexLock lock(mutex_);
  return musicFormat_;
}

// StopBgm runs before the lock is taken because it locks mutex_ itself.
int32_t BackgroundMusic::StartBgm(const std::string& path, int32_t positionMs) {
  StopBgm();
  qx::MutexLock lock(mutex_);
  if (path.empty() || !(reader_.Probe(path.c_str()) & 2)) return 0;
  if (!(reader_.Open(0, -1, path.c_str(), nullptr, &ring_, 0, 0, 0) & 2)) {
    // musicMode_ is still 0 here, so a later StopBgm would not close the reader.
    reader_.Close();
    return 0;
  }
  if (positionMs > 0) reader_.Seek(positionMs / 1000.0);
  musicFormat_.rate = int32_t(reader_.outputAudioFormat.nSamplesPerSec);
  musicFormat_.channels = reader_.outputAudioFormat.nChannels;
  musicFormat_.bits = reader_.outputAudioFormat.wBitsPerSample;
  // Eight-bit PCM is unsigned with its midpoint at 128. Set before the player starts, as the
  // callback reads it.
  silenceByte_.store(musicFormat_.bits == 8 ? 128 : 0, std::memory_order_relaxed);
  ring_.Reset();
  musicMode_.store(1, std::memory_order_release);
  sound_.Start(musicFormat_.channels, musicFormat_.rate, musicFormat_.bits, this, &BackgroundMusic::BgmFillCallback);
  reader_.Playback().StartPlayback(nullptr, &ring_, -1, -1, -1, 1.0);
  return 1;
}

int BackgroundMusic::BgmFillCallback(void* user, uint8_t* buffer, int* length) {
  auto* self = static_cast<BackgroundMusic*>(user);
  const int32_t size = self->sound_.bufferSize;
  // No mutex_ is taken here, as StopBgm holds it while stopping the player. Bytes the ring does
  // not supply stay silent.
  std::memset(buffer, self->silenceByte_.load(std::memory_order_relaxed), size_t(std::max(size, 0)));
  *length = size;
  self->ring_.Read(buffer, size, kFillWaitMs);
  return 0;
}

int32_t BackgroundMusic::RewindBgmAtEnd() {
  qx::MutexLock lock(mutex_);
  if (musicMode_.load(std::memory_order_acquire) != 1) return 0;
  // The end: the reader has read the file to its end and the player has
  // taken what it delivered.
  if (!(reader_.endFlags.load() & kMfAudioEnded) || ring_.GetUsed() > 0) return 0;
  // The player keeps running; only the reader restarts. Were the end flag left set, the next call
  // to find the ring empty would rewind again.
  reader_.Playback().StopPlayback();
  reader_.Seek(0);
  // The end is the old run's: the new one has not read anything yet.
  reader_.endFlags.fetch_and(~kMfAudioEnded);
  reader_.Playback().StartPlayback(nullptr, &ring_, -1, -1, -1, 1.0);
  return 1;
}

void BackgroundMusic::StopBgm() {
  qx::MutexLock lock(mutex_);
  if (musicMode_.load(std::memory_order_acquire) != 1) return;
  // The ring's consumer stops first, then its producer, and the file is closed last.
  sound_.Stop();
  reader_.Playback().StopPlayback();
  reader_.Close();
  musicMode_.store(0, std::memory_order_release);
}

}  // namespace qx::picture
