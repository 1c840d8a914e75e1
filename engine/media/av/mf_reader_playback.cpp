// The playback part of CMfReader (MfReaderPlayback): starting, retargeting and
// stopping the reader's playback thread, whose loop (mf_reader_audio.cpp)
// fills the queue and ring this part holds.
#include "engine/media/av/av_source.h"
#include "engine/media/av/mf_reader.h"
#include "engine/media/av/reader_common.h"
#include "engine/queue/grabbed_frame.h"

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
  if (!thread_.Start(&CMfReader::PlaybackThreadStart, &reader_, qx::ThreadPriority::Normal)) running = 0;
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
