// The playback part of a reader (MovieFilePlayback): its thread reads the
// movie through the reader's functions. The real-time loop makes frames due by
// the playback clock's rule, keeps two decoded frames and about two sound
// blocks ahead, and jumps to the last key frame due when it lags 0.2 s or
// more; the queue-paced
// loop decodes every frame and every sample (converted to the owner's sound
// format) as fast as the frame queue and the ring take them.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "engine/media/audio/sound_conversion.h"
#include "engine/media/audio/wave.h"
#include "engine/media/audio/wave_effects.h"
#include "engine/media/qxv/frame_decode.h"
#include "engine/media/qxv/movie_file.h"
#include "engine/queue/grabbed_frame.h"
#include "engine/queue/playback_clock.h"
#include "engine/queue/que.h"
#include "platform/time.h"

namespace {

// The real-time loop looks for a key frame to jump to past at most this many
// delta frames.
constexpr int32_t kKeySearchLimit = 9999;
// Frames kept queued ahead by the two loops.
constexpr int32_t kRealTimeAhead = 2;
constexpr int32_t kQueuePacedAhead = 10;
// Every reason to end an idle wait sets the wake event; this bound only
// covers a queue or ring swapped behind the thread's back.
constexpr uint32_t kIdleBoundMs = 100;

}  // namespace

uint32_t MovieFilePlayback::Tick() const {
  const MovieClock& c = clock_;
  return c.tick ? c.tick(c.arg) : qx::TickCount();
}

void MovieFilePlayback::Sleep(uint32_t ms) {
  const MovieClock& c = clock_;
  if (c.sleep) {
    c.sleep(c.arg, ms);
  } else {
    wake_.Wait(ms);
  }
}

void MovieFilePlayback::SetPause(bool pause) {
  pause_.store(pause);
  wake_.Set();
}

void MovieFilePlayback::WatchTargets(bool on) {
  qx::MutexLock lock(mutex_);
  watch_.Watch(on ? frames_ : nullptr, on ? ring_ : nullptr);
}

void MovieFilePlayback::IdleUntilTaken() {
  wake_.Wait(kIdleBoundMs);
}

void MovieFilePlayback::SetPlaybackClock(const MovieClock* clock) {
  if (playing_.load()) return;
  clock_ = clock ? *clock : MovieClock();
}

bool MovieFilePlayback::AudioPlayable() const {
  const WaveFormatEx* wf = reader_.AudioFormat();
  if (!wf || reader_.AudioStream() < 0) return false;
  const int bits = wf->wBitsPerSample;
  return (reader_.IsQxAdpcm() || wf->wFormatTag == kWaveFormatPcm) && wf->nChannels >= 1 && wf->nChannels <= 2 &&
         (bits == 8 || bits == 16 || bits == 24 || bits == 32) && wf->nSamplesPerSec > 0;
}

int32_t MovieFilePlayback::StartPlayback(CQue* frames, CRingBuffer* ring, int32_t realTime, int32_t outputFormat,
                                         int32_t rate, int32_t channels, int32_t bits, int32_t delayOn,
                                         double delaySeconds) {
  if (!reader_.IsReading()) return 0;
  if (playing_.load()) {
    // Retarget: what is queued moves to the new queue and ring.
    qx::MutexLock lock(mutex_);
    if (frames_ && frames && frames_ != frames) {
      while (void* f = frames_->Pop(0)) frames->Push(f);
    }
    if (ring_ && ring && ring_ != ring) {
      std::vector<uint8_t> bytes(static_cast<size_t>(std::max(ring_->GetUsed(), 0)));
      int32_t n = bytes.empty() ? 0 : ring_->Read(bytes.data(), static_cast<int32_t>(bytes.size()), 0);
      // A new ring that cannot take it all at once keeps the newest whole
      // grains (the owner may be its reader, so nothing waits here).
      const int32_t keep = n < ring->GetSize() ? n : ring->LargestWrite();
      if (keep > 0) ring->Write(bytes.data() + (n - keep), keep, 0);
    }
    // The thread watches the new ones from its next pass.
    watch_.Watch(nullptr, nullptr);
    frames_ = frames;
    ring_ = ring;
    pause_ = false;
    wake_.Set();
    return 1;
  }
  if (outputFormat != kMovieAudioOnly && !reader_.SetOutputFormat(outputFormat)) return 0;
  thread_.Wait(qx::kInfinite);
  format_ = outputFormat;
  delayOn_ = delayOn != 0 && std::isfinite(delaySeconds);
  delay_ = delayOn_ ? delaySeconds : 0;
  rate_ = rate;
  channels_ = channels;
  bits_ = bits;
  {
    qx::MutexLock lock(mutex_);
    frames_ = frames;
    ring_ = ring;
  }
  stop_ = false;
  pause_ = false;
  endVideo_ = false;
  endAudio_ = false;
  wake_.Reset();
  playing_ = true;
  bool started = realTime
                     ? thread_.Start(&MovieFilePlayback::PlaybackThreadStart, this, qx::ThreadPriority::Normal)
                     : thread_.Start(&MovieFilePlayback::ReadAheadThreadStart, this, qx::ThreadPriority::AboveNormal);
  if (!started) playing_ = false;
  return started ? 1 : 0;
}

uint32_t MovieFilePlayback::PlaybackThreadStart(void* self) {
  static_cast<MovieFilePlayback*>(self)->PlaybackLoop();
  return 0;
}

uint32_t MovieFilePlayback::ReadAheadThreadStart(void* self) {
  static_cast<MovieFilePlayback*>(self)->ReadAheadLoop();
  return 0;
}

void MovieFilePlayback::StopPlayback() {
  if (playing_.load()) {
    stop_ = true;
    wake_.Set();
    // A thread blocked on a full ring finishes its write once room is made.
    uint8_t scratch[1024];
    while (!thread_.Wait(10)) {
      qx::MutexLock lock(mutex_);
      if (ring_) ring_->Read(scratch, sizeof scratch, 0);
    }
  }
  thread_.Wait(qx::kInfinite);
  playing_ = false;
  // Sound resumes where the picture stands.
  if (reader_.IsReading() && reader_.VideoStream() >= 0)
    reader_.AlignAudioTo(reader_.VideoTimeOf(reader_.VideoIndex()));
}

int32_t MovieFilePlayback::IsPlaybackDone() const {
  if (!playing_.load()) return 1;
  return endVideo_.load() && endAudio_.load() ? 1 : 0;
}

int32_t MovieFilePlayback::StartAudioDelay() {
  if (reader_.AudioStream() < 0 || !delayOn_) return 0;
  const double position = reader_.GetCurrentTime();
  const double audioAt = position - delay_;
  if (audioAt < 0) {
    // The sound starts later than the picture: it begins at the start offset
    // after the rest of the delay.
    reader_.AlignAudioTo(reader_.StartOffset());
    reader_.TakeAudioSkip();  // from the start of that chunk
    return static_cast<int32_t>(std::trunc((delay_ - position) * 1000.0));
  }
  reader_.AlignAudioTo(audioAt + reader_.StartOffset());
  return 0;
}

bool MovieFilePlayback::WriteRing(const uint8_t* bytes, int32_t count, uint32_t pieceTimeoutMs, bool untilWritten) {
  int32_t done = 0;
  while (done < count) {
    if (stop_.load()) return false;
    qx::MutexLock lock(mutex_);
    CRingBuffer* ring = ring_;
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

void MovieFilePlayback::PushFrame(GrabbedFrame* frame) {
  qx::MutexLock lock(mutex_);
  if (frames_) {
    frames_->Push(frame);
  } else {
    FreeGrabbedFrame(frame);
  }
}

int32_t MovieFilePlayback::QueuedFrames() {
  qx::MutexLock lock(mutex_);
  return frames_ ? frames_->GetCount() : -1;
}

bool MovieFilePlayback::HasRing() {
  qx::MutexLock lock(mutex_);
  return ring_ != nullptr;
}

int32_t MovieFilePlayback::RingUsed() {
  qx::MutexLock lock(mutex_);
  return ring_ ? ring_->GetUsed() : 0;
}

int32_t MovieFilePlayback::DropAudioSkip(int32_t bytes) {
  const double skip = reader_.TakeAudioSkip();
  if (skip <= 0) return 0;
  const WaveFormatEx* wf = reader_.AudioFormat();
  const int32_t align = std::max<int32_t>(1, wf->wBitsPerSample / 8 * wf->nChannels);
  double drop = std::trunc(double(wf->wBitsPerSample) / 8 * wf->nChannels * wf->nSamplesPerSec * skip);
  int64_t n = static_cast<int64_t>(std::min<double>(drop, bytes));
  return static_cast<int32_t>(n - n % align);
}

uint64_t MovieFilePlayback::WideTick(void* self) {
  // The 32-bit tick widened: it wraps after 49 days of ticks.
  auto* me = static_cast<MovieFilePlayback*>(self);
  const uint32_t tick = me->Tick();
  if (tick < me->wideTick_) me->wideHigh_ += uint64_t(1) << 32;
  me->wideTick_ = tick;
  return me->wideHigh_ | tick;
}

void MovieFilePlayback::PlaybackLoop() {
  const int32_t startIndex = reader_.VideoIndex();
  const bool video =
      reader_.VideoStream() >= 0 && reader_.CanDecode() && format_ != kMovieAudioOnly && QueuedFrames() >= 0;
  const int32_t videoCount = video ? reader_.GetPlayableCount(reader_.VideoStream()) : 0;
  const bool audio = AudioPlayable() && HasRing();
  const int32_t audioCount = audio ? reader_.GetPlayableCount(reader_.AudioStream()) : 0;
  if (!video) endVideo_ = true;
  if (!audio) endAudio_ = true;
  int64_t target = 1;
  if (audio) {
    const WaveFormatEx* wf = reader_.AudioFormat();
    target = (int64_t(1) << FftOrderForRate(int(wf->nSamplesPerSec))) * (wf->wBitsPerSample * wf->nChannels / 8) * 2;
  }
  int64_t us = reader_.MicroSecPerFrame() ? reader_.MicroSecPerFrame()
                                          : std::max<int64_t>(1, std::llround(reader_.VideoTimeOf(1) * 1e6));
  const uint32_t waitMs = static_cast<uint32_t>(std::max(0, StartAudioDelay()));
  bool audioWaiting = audio && waitMs > 0;
  std::vector<uint8_t> raw, pcm;
  // The loop's clock, on the playback clock's ticks: play time 0 now.
  qx::PlaybackClock clock;
  clock.SetTimeSource(&MovieFilePlayback::WideTick, this);
  wideTick_ = Tick();
  wideHigh_ = 0;
  clock.Restart(0, 1.0, false);
  qx::LatePictures late;
  const double frame = double(us) * 1e-6;

  while (!stop_.load()) {
    int64_t hint = 1000;
    if (audio && HasRing() && !endAudio_.load()) {
      // A sound that starts later than the picture waits for its time.
      if (audioWaiting && clock.MsUntil(waitMs / 1000.0) <= 0) audioWaiting = false;
      if (!audioWaiting) {
        const int64_t used = RingUsed();
        hint = used * 200 / target;
        if (used < target) {
          const int32_t a = reader_.AudioIndex();
          if (a >= audioCount) {
            endAudio_ = true;
          } else {
            int32_t n = reader_.ReadAudioChunk(a, &raw, &pcm);
            if (n > 0) {
              int32_t drop = DropAudioSkip(n);
              WriteRing(pcm.data() + drop, n - drop, 10, false);
            }
            reader_.SetAudioIndex(a + 1);
          }
        }
      }
    }
    int64_t msToNext = 1000;
    if (video) {
      int32_t index = reader_.VideoIndex();
      if (index >= videoCount) {
        endVideo_ = true;
      } else {
        const double t = double(index - startIndex) * frame;  // the frame's play time
        double waitMs = 0;
        const qx::PictureCall call = clock.Judge(t, frame, &late, &waitMs);
        if (call == qx::PictureCall::kWait) {
          msToNext = static_cast<int64_t>(std::ceil(waitMs));
        } else if (index >= 0 && QueuedFrames() >= 0) {
          // Shown while the owner keeps up (two frames queued at most). A
          // skipped frame is decoded all the same: the next delta frame
          // decodes from it (a jump over it would decode from the key).
          if (QueuedFrames() <= kRealTimeAhead || call == qx::PictureCall::kSkip) {
            if (GrabbedFrame* f = DecodeForQueue(index, false)) {
              if (call == qx::PictureCall::kShow)
                PushFrame(f);
              else
                FreeGrabbedFrame(f);
            }
          }
          int32_t next = index + 1;
          if (qx::PlaybackClock::JumpDue(t, late)) {
            // Far behind: the last key frame due by now replaces the deltas
            // in between; without an index to search, the frame due now.
            const double now = late.judgedAt;
            const int64_t due = startIndex + static_cast<int64_t>(std::floor(now / frame + 1e-9));
            int32_t found = -1;
            uint32_t word = 0;
            for (int32_t k = index + 1; k <= due && k - index <= kKeySearchLimit; ++k) {
              if (!reader_.GetChunkLocation(reader_.VideoStream(), k, nullptr, &word)) {
                found = -2;
                break;
              }
              if (!(word & kIndexDeltaBit)) found = k;
            }
            if (found == -2) found = static_cast<int32_t>(std::min<int64_t>(due, INT32_MAX));
            if (found > index) {
              next = found;
              qx::PlaybackClock::Jumped(&late);
            }
          }
          reader_.SetVideoIndex(std::min(next, videoCount));
          // The next frame's time: at once when it is due already.
          msToNext =
              std::max<int64_t>(0, static_cast<int64_t>(std::ceil(clock.MsUntil(double(next - startIndex) * frame))));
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

void MovieFilePlayback::ReadAheadLoop() {
  const bool video =
      reader_.VideoStream() >= 0 && reader_.CanDecode() && format_ != kMovieAudioOnly && QueuedFrames() >= 0;
  const int32_t videoCount = video ? reader_.GetPlayableCount(reader_.VideoStream()) : 0;
  const WaveFormatEx* wf = reader_.AudioFormat();
  const int32_t srcChannels = wf ? wf->nChannels : 0;
  const int32_t srcRate = wf ? int32_t(wf->nSamplesPerSec) : 0;
  const int32_t srcBits = wf ? wf->wBitsPerSample : 0;
  const int32_t rate = rate_ < 0 ? srcRate : rate_;
  const int32_t channels = channels_ < 0 ? srcChannels : channels_;
  const int32_t bits = bits_ < 0 ? srcBits : bits_;
  const bool audio = AudioPlayable() && HasRing() && rate > 0 && (channels == 1 || channels == 2) &&
                     (bits == 8 || bits == 16 || bits == 24 || bits == 32);
  const int32_t audioCount = audio ? reader_.GetPlayableCount(reader_.AudioStream()) : 0;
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
      const int32_t a = reader_.AudioIndex();
      if (a >= audioCount) {
        endAudio_ = true;
      } else if (RingUsed() < budget) {
        worked = true;
        if (silence > 0) {
          const int32_t n = static_cast<int32_t>(std::min<int64_t>(silence, 16384 / outAlign * outAlign));
          silent.assign(static_cast<size_t>(n), bits == 8 ? 128 : 0);
          if (WriteRing(silent.data(), n, 10, true)) silence -= n;
        } else {
          int32_t n = reader_.ReadAudioChunk(a, &raw, &pcm);
          if (n > 0) {
            int32_t drop = DropAudioSkip(n);
            const uint8_t* src = pcm.data() + drop;
            n = conversion.Process(wave, src, n - drop, &src);
            WriteRing(src, n, 10, true);
          }
          if (!stop_.load()) reader_.SetAudioIndex(a + 1);
        }
      }
    }
    if (video && !endVideo_.load()) {
      const int32_t index = reader_.VideoIndex();
      const int32_t queued = QueuedFrames();
      if (index >= videoCount) {
        endVideo_ = true;
      } else if (queued >= 0 && queued <= kQueuePacedAhead) {
        if (GrabbedFrame* f = DecodeForQueue(index, true)) PushFrame(f);
        reader_.SetVideoIndex(index + 1);
        continue;
      }
    }
    if (!worked) IdleUntilTaken();
  }
  WatchTargets(false);
  stop_ = false;
  playing_ = false;
}

GrabbedFrame* MovieFilePlayback::DecodeForQueue(int32_t index, bool keepFailed) {
  const int32_t w = reader_.OutputWidth(), h = reader_.OutputHeight();
  const int64_t bytes = int64_t(w) * h * 4;
  GrabbedFrame* frame = AllocGrabbedFrame(w, h, static_cast<size_t>(bytes));
  if (!frame) return nullptr;
  frame->time = double(index) * reader_.MicroSecPerFrame() * 1e-6 - reader_.StartOffset();
  if (reader_.GetFrame(frame->Pixels())) {
    frame->size = static_cast<int32_t>(bytes);
    return frame;
  }
  if (!keepFailed) {
    FreeGrabbedFrame(frame);
    return nullptr;
  }
  // A frame that cannot be decoded goes out black and flagged by its byte
  // count 0, so that no consumer shows undefined pixels.
  QxvFillBlack(frame->Pixels(), reader_.OutputFormat(), w, h);
  frame->size = 0;
  return frame;
}
