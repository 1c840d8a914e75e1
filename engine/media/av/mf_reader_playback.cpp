// The playback part of CMfReader (MfReaderPlayback): starting, retargeting and
// stopping the reader's playback thread, and its loop, which fills the
// queue and ring this part holds on the playback's clock.
#include <algorithm>
#include <cmath>
#include <vector>

#include "engine/media/audio/sound_conversion.h"
#include "engine/media/audio/wave.h"
#include "engine/media/av/av_source.h"
#include "engine/media/av/mf_reader.h"
#include "engine/media/av/reader_common.h"
#include "engine/pixel/band_pool.h"
#include "engine/queue/grabbed_frame.h"
#include "platform/time.h"

int32_t MfReaderPlayback::IsPlaybackDone() {
  const int32_t flags = reader_.endFlags.load();
  const bool videoActive = reader_.hasVideo && frameQueue_ && !(flags & kMfVideoEnded);
  const bool audioActive = reader_.hasAudio && soundRing_ && !(flags & kMfAudioEnded);
  return videoActive || audioActive ? 0 : 1;
}

void MfReaderPlayback::StartPlayback(CQue* frames, CRingBuffer* sound, int32_t rate, int32_t channels, int32_t bits,
                                     double lead) {
  audioLead_ = lead > 0 ? lead : 1.0;
  if (running.load()) {
    // Retarget: what waits in the old outputs moves to the new ones.
    qx::MutexLock lock(targetMutex_);
    qx::av::MoveQueued(frameQueue_, frames);
    qx::av::MoveRingBytes(soundRing_, sound);
    frameQueue_ = frames;
    soundRing_ = sound;
    reader_.endFlags = 0;
    paused = 0;
    return;
  }
  if (frames) frameQueue_ = frames;
  if (sound) soundRing_ = sound;
  if (CRingBuffer* ring = soundRing_) ring->Reset();
  if (CQue* queue = frameQueue_) {
    while (void* f = queue->Pop(0)) FreeGrabbedFrame(static_cast<GrabbedFrame*>(f));
  }
  if (reader_.hasAudio) {
    const WaveFormatEx& out = reader_.outputAudioFormat;
    targetRate_ = rate < 0 ? static_cast<int32_t>(out.nSamplesPerSec) : rate;
    targetChannels_ = channels < 0 ? out.nChannels : channels;
    targetBits_ = bits < 0 ? out.wBitsPerSample : bits;
  }
  stopRequest_ = 0;
  paused = 0;
  reader_.frameRequest = 0;
  running = 1;
  if (!thread_.Start(&MfReaderPlayback::ThreadStart, this, qx::ThreadPriority::Normal)) running = 0;
}

int32_t MfReaderPlayback::StopPlayback(bool keepPlace) {
  if (!StopThread()) return 0;
  if (!keepPlace) return 1;
  const double clock = reader_.hasVideo && frameQueue_ ? reader_.videoClock.load() : reader_.audioClock.load();
  reader_.Seek(clock - reader_.start);
  return 1;
}

int32_t MfReaderPlayback::StopThread() {
  if (!running.load()) {
    if (thread_.Started()) thread_.Wait(qx::kInfinite);
    return 0;
  }
  if (reader_.syncToClock && !reader_.stillPicture) reader_.WaitFrameServed();
  stopRequest_ = 1;
  wake_.Set();
  // A read blocked on a pipe or socket that delivers nothing returns; the
  // caller's seek puts the reader back where playback stood.
  if (reader_.source_) reader_.source_->Interrupt(true);
  thread_.Wait(qx::kInfinite);
  if (reader_.source_) reader_.source_->Interrupt(false);
  return 1;
}

FrameFormat MfReaderPlayback::QueuedFormat() const {
  switch (reader_.outputPictureFormat) {
    case 1: return FrameFormat::kI420Codec;
    case 2: return FrameFormat::kYv12Standard;
    default: return reader_.flip ? FrameFormat::kRgb32BottomUp : FrameFormat::kRgb32TopDown;
  }
}

namespace {

constexpr int32_t kMaxQueuedFrames = 2;
constexpr int64_t kMaxIdleMs = 100;    // the longest nap before the next picture is due
constexpr uint32_t kRoomGuardMs = 10;  // a wait for room looks again at least this often (real time)

}  // namespace

uint32_t MfReaderPlayback::ThreadStart(void* part) {
  static_cast<MfReaderPlayback*>(part)->Loop();
  return 0;
}

// Nothing to do for now: the clock has not reached the next picture, or the
// owner's queue and ring have no room. Paced by the clock the thread looks
// again after `ms` of the program clock (a replaced clock is slept on, so
// a test's manual clock moves it; the system's is waited on the wake event,
// which a stop sets); otherwise an owner that wakes the thread on every take
// is waited for (the time-out only guards against a missed wake-up).
void MfReaderPlayback::Idle(uint32_t ms) {
  constexpr uint32_t kGuardMs = 50;
  if (reader_.syncToClock && qx::CurrentClock()) {
    qx::ClockSleep(ms);
    return;
  }
  wake_.Wait(consumerWakes_.load() && !reader_.syncToClock ? kGuardMs : ms);
}

bool MfReaderPlayback::HasRoom() {
  qx::MutexLock lock(targetMutex_);
  CQue* queue = frameQueue_;
  return queue && queue->GetCount() <= kMaxQueuedFrames;
}

void MfReaderPlayback::Queue(GrabbedFrame* frame) {
  reader_.videoClock = frame->time + reader_.start;
  qx::MutexLock lock(targetMutex_);
  if (CQue* queue = frameQueue_)
    queue->Push(frame);
  else
    FreeGrabbedFrame(frame);
}

void MfReaderPlayback::Loop() {
  CMfReader& r = reader_;
  // A decoder of one thread is one of many readers at once (an export
  // segment's): its conversions stay on this thread too.
  SetBandsOnCallingThread(r.decoderThreads == 1);
  // Real-time playback paces on the owner's clock, or on one of its own
  // from now (a test's manual clock drives both); queue-paced playback
  // never reads it.
  const qx::PlaybackClock* followed = clock.load();
  ownClock_.Restart(0, 1.0, false);
  const qx::PlaybackClock& pace = followed ? *followed : ownClock_;
  // The file time at play time 0.
  const double t0 = r.videoClock.load();
  CWave wave;
  qx::SoundConversion conversion;
  std::vector<uint8_t> block;
  int32_t blockBytes = 0;
  if (r.hasAudio) {
    const int32_t rate = static_cast<int32_t>(r.outputAudioFormat.nSamplesPerSec);
    blockBytes = 2 * (1 << FftOrderForRate(rate)) * r.outputAudioFormat.nBlockAlign;
    block.resize(static_cast<size_t>(blockBytes));
    conversion.Setup(wave, r.outputAudioFormat.nChannels, rate, r.outputAudioFormat.wBitsPerSample, targetChannels_,
                     targetRate_, targetBits_ == 4 ? 16 : targetBits_);
  }
  // Sound of the last block that the owner's ring had no room for yet. It
  // goes in (never over unread sound) before another block is read; a block
  // larger than the whole ring goes in piece by piece.
  const uint8_t* pending = nullptr;
  int32_t pendingBytes = 0;
  auto feedRing = [&](CRingBuffer* ring) {
    const int32_t n = qx::av::SoundPieceThatFits(ring, pendingBytes);
    if (n > 0 && ring->Write(pending, n, 0)) {
      pending += n;
      pendingBytes -= n;
    }
  };
  // The sound kept ahead lasts blockBytes x the lead; a nap while the
  // picture is not yet due takes at most a quarter of that, so the ring is
  // topped up long before it runs down.
  int64_t soundLookMs = kMaxIdleMs;
  if (r.hasAudio && r.outputAudioFormat.nAvgBytesPerSec > 0) {
    const double leadMs = 1000.0 * blockBytes * audioLead_.load() / r.outputAudioFormat.nAvgBytesPerSec;
    soundLookMs = std::clamp<int64_t>(static_cast<int64_t>(leadMs / 4), 1, kMaxIdleMs);
  }
  // The next picture, waiting for its time (real time), and the rule's
  // account of the pictures handled.
  GrabbedFrame* next = nullptr;
  qx::LatePictures late;
  uint64_t lastCatchUp = qx::ClockMs();
  while (!stopRequest_.load()) {
    if (paused.load()) {
      pauseAcknowledge = 0;
      wake_.Wait(10);
      continue;
    }
    // Sound: keep the ring the lead (in blocks) ahead.
    bool haveRing;
    {
      qx::MutexLock lock(targetMutex_);
      CRingBuffer* ring = soundRing_;
      if (ring && pendingBytes > 0) feedRing(ring);
      haveRing = ring && pendingBytes == 0 && ring->GetUsed() < blockBytes * audioLead_;
    }
    bool soundAtEnd = false;
    int32_t soundBytes =
        r.hasAudio && haveRing && r.ReadAudioBlock(block.data(), blockBytes, &soundAtEnd) ? blockBytes : 0;
    if (soundAtEnd) {
      // The end: the last part, shorter than a block, goes out too; the end
      // is told once nothing is left to hand over (haveRing: nothing waits
      // in `pending` either).
      const int32_t align = std::max<int32_t>(1, r.outputAudioFormat.nBlockAlign);
      const int32_t rest = std::min(r.decodedRing_.GetUsed(), blockBytes) / align * align;
      if (rest > 0)
        soundBytes = r.decodedRing_.Read(block.data(), rest, 0);
      else
        r.MarkEnded(kMfAudioEnded);
    }
    const bool soundRead = soundBytes > 0;
    if (soundRead) {
      const uint8_t* data = block.data();
      const int32_t n = conversion.Process(wave, data, soundBytes, &data);
      pending = data;
      pendingBytes = std::max(n, 0);
      qx::MutexLock lock(targetMutex_);
      if (CRingBuffer* ring = soundRing_) feedRing(ring);
    }
    if (!r.hasVideo) {
      if (!soundRead) Idle(1);
      continue;
    }
    if (!frameQueue_.load()) {
      // Sound-only playback of a movie: the picture follows the sound about
      // once a second.
      if (qx::ClockMs() - lastCatchUp >= 1000) {
        r.StopAhead();
        lastCatchUp = qx::ClockMs();
        r.CatchUpVideo(r.audioClock.load());
      }
      if (!soundRead) Idle(1);
      continue;
    }
    if (!r.syncToClock) {
      // Paced by the owner's queue: a picture whenever it has room.
      const bool room = !(r.endFlags.load() & kMfVideoEnded) && HasRoom();
      if (room) {
        if (GrabbedFrame* f = r.TakeFrame()) Queue(f);
      } else if (!soundRead) {
        Idle(1);
      }
      continue;
    }
    if (!next && !(r.endFlags.load() & kMfVideoEnded)) next = r.TakeFrame();
    if (!next) {  // nothing more to show, or none came yet
      if (!soundRead) Idle(1);
      continue;
    }
    // The picture's play time: its file time less the start's.
    const double t = next->time + r.start - t0;
    double waitMs = 0;
    const qx::PictureCall call = pace.Judge(t, r.frameDuration, &late, &waitMs);
    if (call == qx::PictureCall::kWait) {
      // Asleep until the picture is due, looking at the sound at least
      // every soundLookMs.
      if (!soundRead) Idle(static_cast<uint32_t>(std::clamp<double>(std::ceil(waitMs), 1, double(soundLookMs))));
      continue;
    }
    if (pace.ResyncDue(t)) {
      // The system stalled: start over where the clock is instead of
      // skipping up to it.
      FreeGrabbedFrame(next);
      next = nullptr;
      r.StopAhead();
      {
        qx::MutexLock lock(targetMutex_);
        if (CRingBuffer* ring = soundRing_) ring->Reset();
      }
      pendingBytes = 0;
      const double now = pace.Now();
      r.Seek(t0 + (std::isfinite(now) ? now : 0) - r.start);
      continue;
    }
    if (call == qx::PictureCall::kSkip) {
      r.videoClock = next->time + r.start;
      FreeGrabbedFrame(next);
      next = nullptr;
      continue;
    }
    if (HasRoom()) {
      Queue(next);
      next = nullptr;
      continue;
    }
    // Due, but the owner has not taken the ones queued: the next take wakes
    // the thread (a take from the sound ring too, so the sound is looked at
    // as often as it can have room), not the clock, which may move on in
    // steps long before the owner takes.
    if (consumerWakes_.load()) {
      if (!soundRead) wake_.Wait(kRoomGuardMs);
    } else if (!soundRead) {
      Idle(1);
    }
  }
  if (next) FreeGrabbedFrame(next);
  r.StopAhead();
  stopRequest_ = 0;
  running = 0;
}
