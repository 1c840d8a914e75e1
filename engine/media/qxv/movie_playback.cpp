// The playback threads of a reader. The real-time loop makes frames due by
// the clock, keeps two decoded frames and about two sound blocks ahead, and
// jumps to the next key frame when it lags 0.2 s or more; the queue-paced
// loop decodes every frame and every sample (converted to the owner's sound
// format) as fast as the frame queue and the ring take them.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "engine/media/audio/sound_conversion.h"
#include "engine/media/audio/wave.h"
#include "engine/media/audio/wave_effects.h"
#include "engine/media/qxv/movie_file.h"
#include "engine/media/qxv/movie_internal.h"
#include "engine/queue/grabbed_frame.h"
#include "engine/queue/que.h"
#include "platform/time.h"

namespace {

// The real-time loop drops to the next key frame at this lag (microseconds)
// and looks for it past at most this many delta frames.
constexpr int64_t kLagLimit = 200000;
constexpr int32_t kKeySearchLimit = 9999;
// Frames kept queued ahead by the two loops.
constexpr int32_t kRealTimeAhead = 2;
constexpr int32_t kQueuePacedAhead = 10;
// Every reason to end an idle wait sets the wake event; this bound only
// covers a queue or ring swapped behind the thread's back.
constexpr uint32_t kIdleBoundMs = 100;

}  // namespace

uint32_t CMovieFile::Tick() const {
  const MovieClock& c = playback_->clock;
  return c.tick ? c.tick(c.arg) : qx::TickCount();
}

void CMovieFile::Sleep(uint32_t ms) const {
  const MovieClock& c = playback_->clock;
  if (c.sleep) {
    c.sleep(c.arg, ms);
  } else {
    playback_->wake.Wait(ms);
  }
}

void CMovieFile::SetPause(bool pause) {
  pause_.store(pause);
  playback_->wake.Set();
}

void CMovieFile::WatchTargets(bool on) {
  PlaybackState* p = playback_.get();
  qx::MutexLock lock(p->mutex);
  p->watch.Watch(on ? p->frames : nullptr, on ? p->ring : nullptr);
}

void CMovieFile::IdleUntilTaken() {
  playback_->wake.Wait(kIdleBoundMs);
}

void CMovieFile::SetPlaybackClock(const MovieClock* clock) {
  if (playing_.load()) return;
  playback_->clock = clock ? *clock : MovieClock();
}

bool CMovieFile::AudioPlayable() const {
  const WaveFormatEx* wf = AudioFormat();
  if (!wf || shared_.audioStream < 0) return false;
  const int bits = wf->wBitsPerSample;
  return (qxAdpcm_ || wf->wFormatTag == kWaveFormatPcm) && wf->nChannels >= 1 && wf->nChannels <= 2 &&
         (bits == 8 || bits == 16 || bits == 24 || bits == 32) && wf->nSamplesPerSec > 0;
}

int32_t CMovieFile::StartPlayback(CQue* frames, CRingBuffer* ring, int32_t realTime, int32_t outputFormat, int32_t rate,
                                  int32_t channels, int32_t bits, int32_t delayOn, double delaySeconds) {
  if (!shared_.reading) return 0;
  PlaybackState* p = playback_.get();
  if (playing_.load()) {
    // Retarget: what is queued moves to the new queue and ring.
    qx::MutexLock lock(p->mutex);
    if (p->frames && frames && p->frames != frames) {
      while (void* f = p->frames->Pop(0)) frames->Push(f);
    }
    if (p->ring && ring && p->ring != ring) {
      std::vector<uint8_t> bytes(static_cast<size_t>(std::max(p->ring->GetUsed(), 0)));
      int32_t n = bytes.empty() ? 0 : p->ring->Read(bytes.data(), static_cast<int32_t>(bytes.size()), 0);
      // A new ring that cannot take it all at once keeps the newest whole
      // grains (the owner may be its reader, so nothing waits here).
      const int32_t keep = n < ring->GetSize() ? n : ring->LargestWrite();
      if (keep > 0) ring->Write(bytes.data() + (n - keep), keep, 0);
    }
    // The thread watches the new ones from its next pass.
    p->watch.Watch(nullptr, nullptr);
    p->frames = frames;
    p->ring = ring;
    pause_ = false;
    p->wake.Set();
    return 1;
  }
  if (outputFormat != kMovieAudioOnly && !SetOutputFormat(outputFormat)) return 0;
  p->thread.Wait(qx::kInfinite);
  p->format = outputFormat;
  p->delayOn = delayOn != 0 && std::isfinite(delaySeconds);
  p->delay = p->delayOn ? delaySeconds : 0;
  p->rate = rate;
  p->channels = channels;
  p->bits = bits;
  {
    qx::MutexLock lock(p->mutex);
    p->frames = frames;
    p->ring = ring;
  }
  stop_ = false;
  pause_ = false;
  endVideo_ = false;
  endAudio_ = false;
  p->wake.Reset();
  playing_ = true;
  bool started = realTime ? p->thread.Start(&CMovieFile::PlaybackThreadStart, this, qx::ThreadPriority::Normal)
                          : p->thread.Start(&CMovieFile::ReadAheadThreadStart, this, qx::ThreadPriority::AboveNormal);
  if (!started) playing_ = false;
  return started ? 1 : 0;
}

uint32_t CMovieFile::PlaybackThreadStart(void* self) {
  static_cast<CMovieFile*>(self)->PlaybackLoop();
  return 0;
}

uint32_t CMovieFile::ReadAheadThreadStart(void* self) {
  static_cast<CMovieFile*>(self)->ReadAheadLoop();
  return 0;
}

void CMovieFile::StopPlayback() {
  PlaybackState* p = playback_.get();
  if (playing_.load()) {
    stop_ = true;
    p->wake.Set();
    // A thread blocked on a full ring finishes its write once room is made.
    uint8_t scratch[1024];
    while (!p->thread.Wait(10)) {
      qx::MutexLock lock(p->mutex);
      if (p->ring) p->ring->Read(scratch, sizeof scratch, 0);
    }
  }
  p->thread.Wait(qx::kInfinite);
  playing_ = false;
  // Sound resumes where the picture stands.
  if (shared_.reading && shared_.videoStream >= 0) AlignAudioTo(VideoTimeOf(VideoIndex()));
}

int32_t CMovieFile::IsPlaybackDone() const {
  if (!playing_.load()) return 1;
  return endVideo_.load() && endAudio_.load() ? 1 : 0;
}

int32_t CMovieFile::StartAudioDelay() {
  PlaybackState* p = playback_.get();
  if (shared_.audioStream < 0 || !p->delayOn) return 0;
  const double position = GetCurrentTime();
  const double audioAt = position - p->delay;
  if (audioAt < 0) {
    // The sound starts later than the picture: it begins at the start offset
    // after the rest of the delay.
    AlignAudioTo(start_);
    audioSkip_ = 0;
    return static_cast<int32_t>(std::trunc((p->delay - position) * 1000.0));
  }
  AlignAudioTo(audioAt + start_);
  return 0;
}

bool CMovieFile::WriteRing(const uint8_t* bytes, int32_t count, uint32_t pieceTimeoutMs, bool untilWritten) {
  PlaybackState* p = playback_.get();
  int32_t done = 0;
  while (done < count) {
    if (stop_.load()) return false;
    qx::MutexLock lock(p->mutex);
    CRingBuffer* ring = p->ring;
    if (!ring || ring->GetSize() < 2) return false;
    // A piece never fills the ring, so that every write can complete.
    int32_t n = std::min(count - done, std::max(1, ring->GetSize() / 2));
    if (ring->Write(bytes + done, n, pieceTimeoutMs)) {
      done += n;
    } else if (!untilWritten) {
      return false;
    }
  }
  return true;
}

void CMovieFile::PushFrame(GrabbedFrame* frame) {
  PlaybackState* p = playback_.get();
  qx::MutexLock lock(p->mutex);
  if (p->frames) {
    p->frames->Push(frame);
  } else {
    FreeGrabbedFrame(frame);
  }
}

int32_t CMovieFile::QueuedFrames() {
  PlaybackState* p = playback_.get();
  qx::MutexLock lock(p->mutex);
  return p->frames ? p->frames->GetCount() : -1;
}

bool CMovieFile::HasRing() {
  PlaybackState* p = playback_.get();
  qx::MutexLock lock(p->mutex);
  return p->ring != nullptr;
}

int32_t CMovieFile::RingUsed() {
  PlaybackState* p = playback_.get();
  qx::MutexLock lock(p->mutex);
  return p->ring ? p->ring->GetUsed() : 0;
}

int32_t CMovieFile::DropAudioSkip(int32_t bytes) {
  const double skip = audioSkip_.load();
  if (skip <= 0) return 0;
  audioSkip_ = 0;
  const WaveFormatEx* wf = AudioFormat();
  const int32_t align = std::max<int32_t>(1, wf->wBitsPerSample / 8 * wf->nChannels);
  double drop = std::trunc(double(wf->wBitsPerSample) / 8 * wf->nChannels * wf->nSamplesPerSec * skip);
  int64_t n = static_cast<int64_t>(std::min<double>(drop, bytes));
  return static_cast<int32_t>(n - n % align);
}

void CMovieFile::PlaybackLoop() {
  PlaybackState* p = playback_.get();
  const uint32_t t0 = Tick();
  int64_t shown = 0;
  const int32_t startIndex = VideoIndex();
  const bool video = shared_.videoStream >= 0 && decoder_ && p->format != kMovieAudioOnly && QueuedFrames() >= 0;
  const int32_t videoCount = video ? GetPlayableCount(shared_.videoStream) : 0;
  const bool audio = AudioPlayable() && HasRing();
  const int32_t audioCount = audio ? GetPlayableCount(shared_.audioStream) : 0;
  if (!video) endVideo_ = true;
  if (!audio) endAudio_ = true;
  int64_t target = 1;
  if (audio) {
    const WaveFormatEx* wf = AudioFormat();
    target = (int64_t(1) << FftOrderForRate(int(wf->nSamplesPerSec))) * (wf->wBitsPerSample * wf->nChannels / 8) * 2;
  }
  int64_t us = usPerFrame_ ? usPerFrame_ : std::max<int64_t>(1, std::llround(VideoTimeOf(1) * 1e6));
  const uint32_t waitMs = static_cast<uint32_t>(std::max(0, StartAudioDelay()));
  bool audioWaiting = audio && waitMs > 0;
  bool searchFailed = false;
  std::vector<uint8_t> raw, pcm;

  while (!stop_.load()) {
    const uint32_t elapsedMs = Tick() - t0;
    int64_t hint = 1000;
    if (audio && HasRing() && !endAudio_.load()) {
      if (audioWaiting && elapsedMs >= waitMs) audioWaiting = false;
      if (!audioWaiting) {
        const int64_t used = RingUsed();
        hint = used * 200 / target;
        if (used < target) {
          const int32_t a = AudioIndex();
          if (a >= audioCount) {
            endAudio_ = true;
          } else {
            int32_t n = ReadAudioChunk(a, &raw, &pcm);
            if (n > 0) {
              int32_t drop = DropAudioSkip(n);
              WriteRing(pcm.data() + drop, n - drop, 10, false);
            }
            audioIndex_ = a + 1;
          }
        }
      }
    }
    const int64_t elapsed = int64_t(elapsedMs) * 1000;
    const int64_t due = us * shown;
    int64_t msToNext = 1000;
    if (video) {
      int32_t index = VideoIndex();
      if (index >= videoCount) {
        endVideo_ = true;
      } else {
        msToNext = (due - elapsed) / 1000 + 1;
        int32_t queued = QueuedFrames();
        if (index >= 0 && queued >= 0 && elapsed >= due) {
          if (queued <= kRealTimeAhead) {
            if (GrabbedFrame* f = DecodeForQueue(index, false)) PushFrame(f);
          }
          const int64_t elapsedFrames = elapsed / us;
          const int64_t lag = (elapsedFrames - shown) * us;
          bool step = true;
          if (lag >= kLagLimit && !searchFailed) {
            // Late: the next key frame ahead of the clock, when it is nearer
            // than the lag, replaces the deltas in between.
            int32_t k = static_cast<int32_t>(std::min<int64_t>(startIndex + elapsedFrames + 1, INT32_MAX));
            int32_t deltas = 0;
            uint32_t word = 0;
            while (GetChunkLocation(shared_.videoStream, k, nullptr, &word) && (word & kIndexDeltaBit) &&
                   deltas < kKeySearchLimit) {
              ++k;
              ++deltas;
            }
            if (GetChunkLocation(shared_.videoStream, k, nullptr, &word) && !(word & kIndexDeltaBit)) {
              if (k - elapsedFrames - startIndex < elapsedFrames - shown) {
                shown += k - index;
                index = k;
                step = false;
              }
            } else {
              searchFailed = true;
            }
          } else if (lag >= kLagLimit) {
            index = static_cast<int32_t>(std::min<int64_t>(index + elapsedFrames - shown, INT32_MAX));
            shown = elapsedFrames;
            step = false;
          }
          if (step) {
            ++index;
            ++shown;
          }
          SetVideoIndex(std::min(index, videoCount));
        }
      }
    }
    int64_t ms = std::min(hint, msToNext);
    if (ms > 100) ms = 100;
    if (ms >= 1) Sleep(static_cast<uint32_t>(ms));
  }
  stop_ = false;
  playing_ = false;
}

void CMovieFile::ReadAheadLoop() {
  PlaybackState* p = playback_.get();
  const bool video = shared_.videoStream >= 0 && decoder_ && p->format != kMovieAudioOnly && QueuedFrames() >= 0;
  const int32_t videoCount = video ? GetPlayableCount(shared_.videoStream) : 0;
  const WaveFormatEx* wf = AudioFormat();
  const int32_t srcChannels = wf ? wf->nChannels : 0;
  const int32_t srcRate = wf ? int32_t(wf->nSamplesPerSec) : 0;
  const int32_t srcBits = wf ? wf->wBitsPerSample : 0;
  const int32_t rate = p->rate < 0 ? srcRate : p->rate;
  const int32_t channels = p->channels < 0 ? srcChannels : p->channels;
  const int32_t bits = p->bits < 0 ? srcBits : p->bits;
  const bool audio = AudioPlayable() && HasRing() && rate > 0 && (channels == 1 || channels == 2) &&
                     (bits == 8 || bits == 16 || bits == 24 || bits == 32);
  const int32_t audioCount = audio ? GetPlayableCount(shared_.audioStream) : 0;
  if (!video) endVideo_ = true;
  if (!audio) endAudio_ = true;
  const int32_t outAlign = bits / 8 * channels;
  const int64_t budget = int64_t(bits) * channels * rate / 8 * 2;

  CWave wave;
  qx::SoundConversion conversion;
  if (audio) conversion.Setup(wave, srcChannels, srcRate, srcBits, channels, rate, bits);
  // Silence owed to a sound that starts later than the picture.
  int64_t silence = 0;
  if (audio) {
    int64_t ms = std::max(0, StartAudioDelay());
    silence = ms * rate / 1000 * outAlign;
  }
  std::vector<uint8_t> raw, pcm, silent;

  while (!stop_.load()) {
    if (pause_.load()) {
      IdleUntilTaken();
      continue;
    }
    // Watched before the counts are read, so that no take goes unnoticed.
    WatchTargets(true);
    bool worked = false;
    if (audio && HasRing() && !endAudio_.load()) {
      const int32_t a = AudioIndex();
      if (a >= audioCount) {
        endAudio_ = true;
      } else if (RingUsed() < budget) {
        worked = true;
        if (silence > 0) {
          const int32_t n = static_cast<int32_t>(std::min<int64_t>(silence, 16384 / outAlign * outAlign));
          silent.assign(static_cast<size_t>(n), bits == 8 ? 128 : 0);
          if (WriteRing(silent.data(), n, 10, true)) silence -= n;
        } else {
          int32_t n = ReadAudioChunk(a, &raw, &pcm);
          if (n > 0) {
            int32_t drop = DropAudioSkip(n);
            const uint8_t* src = pcm.data() + drop;
            n = conversion.Process(wave, src, n - drop, &src);
            WriteRing(src, n, 10, true);
          }
          if (!stop_.load()) audioIndex_ = a + 1;
        }
      }
    }
    if (video && !endVideo_.load()) {
      const int32_t index = VideoIndex();
      const int32_t queued = QueuedFrames();
      if (index >= videoCount) {
        endVideo_ = true;
      } else if (queued >= 0 && queued <= kQueuePacedAhead) {
        if (GrabbedFrame* f = DecodeForQueue(index, true)) PushFrame(f);
        SetVideoIndex(index + 1);
        continue;
      }
    }
    if (!worked) IdleUntilTaken();
  }
  WatchTargets(false);
  stop_ = false;
  playing_ = false;
}
