#include "engine/media/avout/avi_encoder.h"

#include <algorithm>

#include "engine/queue/grabbed_frame.h"
#include "platform/time.h"

CAviEncoder::CAviEncoder() = default;

CAviEncoder::~CAviEncoder() {
  if (started_) StopEncoding();
  FreeMediaType(chosenAudioFormat);
}

void CAviEncoder::SetEncoders(const char* videoCodec, const void* vfwState, int32_t vfwStateSize, double q,
                              int32_t keyRate, const char* audioCodec, int32_t rate, int32_t channels, int32_t bits,
                              int32_t bytesPerSecond) {
  // The "no compressor" choice of the settings pages is uncompressed video,
  // like no name at all.
  videoCodecName = videoCodec && !IsNoVideoCompressor(videoCodec) ? videoCodec : "";
  keyFrameRate = keyRate;
  quality = q;
  videoCompressor = BindCompressorByName(AviCodecKind::kVideo, videoCodecName.c_str());
  if (videoCompressor) SetCompressorQuality(videoCompressor.get(), q, keyRate);
  FreeMediaType(chosenAudioFormat);
  chosenAudioFormat = nullptr;
  audioCompressor.reset();
  audioCodecName.clear();
  if (audioCodec && *audioCodec) {
    audioCodecName = audioCodec;
    audioCompressor = BindCompressorByName(AviCodecKind::kAudio, audioCodec);
    chosenAudioFormat = FindAudioMediaType(audioCompressor.get(), rate, channels, bits, bytesPerSecond);
  }
  // The configuration block of a codec's own dialog has no meaning here; it
  // is kept so that it reaches the settings again unchanged.
  if (videoCompressor && vfwState && vfwStateSize > 0) {
    const auto* b = static_cast<const uint8_t*>(vfwState);
    videoCompressor->state.assign(b, b + vfwStateSize);
  }
}

int32_t CAviEncoder::StartEncoding(const char* path, int32_t width, int32_t height, int32_t withAudio, double fps) {
  if (started_ || !(fps > 0 && fps <= 1000)) return 0;
  // A named compressor that is not there: nothing is written rather than
  // another coding than the one asked for.
  if ((!videoCodecName.empty() && !videoCompressor) || (withAudio && !audioCodecName.empty() && !audioCompressor))
    return 0;
  CAviGraphWriter& w = graphWriter;
  w.waitFlag = 1;
  w.frameMode = 0;
  w.frameDuration = static_cast<int32_t>(1e7 / fps + 5);
  w.width = width;
  w.height = height;
  if (!w.OpenVideoSource()) return 0;
  if (!w.BuildGraph(path, videoCompressor.get())) {
    w.CloseUnstarted();
    return 0;
  }
  stop.store(0);
  fileComplete.store(0);
  if (withAudio) {
    audioRate = chosenAudioFormat ? static_cast<int32_t>(chosenAudioFormat->samplesPerSec) : 44100;
    audioChannels = chosenAudioFormat ? chosenAudioFormat->channels : 2;
    audioBits = chosenAudioFormat ? chosenAudioFormat->bitsPerSample : 16;
    if (!w.OpenAudioSource(audioCompressor.get(), &audioSourceBlock, audioRate, audioChannels)) {
      w.CloseUnstarted();
      return 0;
    }
    if (chosenAudioFormat && !SetOutputFormat(audioCompressor.get(), chosenAudioFormat)) {
      w.CloseUnstarted();
      audioSourceBlock.Free();
      return 0;
    }
    audioOn = 1;
    workerEvent.Reset();
    audioFeederEnded_.Reset();
    if (!audioThread_.Start(&CAviEncoder::AudioFeedThread, this, qx::ThreadPriority::BelowNormal)) {
      w.CloseUnstarted();
      audioSourceBlock.Free();
      return 0;
    }
    workerEvent.Wait(qx::kInfinite);
  } else {
    audioCompressor.reset();
    audioOn = 0;
  }
  framesPerSecond = fps;
  // A null record may stand among them (a stop's wake-up).
  while (frameQueue.GetCount() > 0) {
    auto* f = static_cast<GrabbedFrame*>(frameQueue.Pop(0));
    if (f && f != kRepeatFrameMarker) FreeGrabbedFrame(f);
  }
  audioRing.Reset();
  workerEvent.Reset();
  videoFeederIdle.store(0);
  started_ = true;
  videoThread_.Start(&CAviEncoder::VideoFeedThread, this, qx::ThreadPriority::BelowNormal);
  workerEvent.Wait(qx::kInfinite);
  // The writer runs (its sources ask for data) before this returns, so that
  // sound written right away is taken even when the session stops at once.
  runThread_.Start(&CAviEncoder::EncodeRunThread, this, qx::ThreadPriority::BelowNormal);
  runThread_.Wait(qx::kInfinite);
  if (runThread_.ExitCode() != 1) {  // the file could not be started
    StopEncoding();
    return 0;
  }
  return 1;
}

int32_t CAviEncoder::StopEncoding() {
  return StopEncoding(qx::kInfinite);
}

int32_t CAviEncoder::StopEncoding(uint32_t timeoutMs) {
  if (!started_) return 0;
  if (!stop.load(std::memory_order_acquire)) {
    workerEvent.Reset();
    stop.store(1, std::memory_order_release);
    frameQueue.Push(nullptr);  // after the frames queued so far: the video feeder looks at stop
  }
  // The video feeder sets the event once the file is finished (an earlier
  // call that timed out left it set for this one).
  if (!workerEvent.Wait(timeoutMs)) return -1;
  videoThread_.Wait(qx::kInfinite);
  if (audioOn) audioThread_.Wait(qx::kInfinite);
  started_ = false;
  return fileComplete.load();
}

uint32_t CAviEncoder::EncodeRunThread(void* self) {
  return static_cast<CAviEncoder*>(self)->graphWriter.Run() ? 1u : 0u;
}

uint32_t CAviEncoder::VideoFeedThread(void* self) {
  static_cast<CAviEncoder*>(self)->VideoFeed();
  return 0;
}

uint32_t CAviEncoder::AudioFeedThread(void* self) {
  static_cast<CAviEncoder*>(self)->AudioFeed();
  return 0;
}

void CAviEncoder::VideoFeed() {
  videoFeederRunning.store(1);
  workerEvent.Set();
  videoFeederIdle.store(1);
  GrabbedFrame* held = nullptr;
  for (;;) {
    auto* item = static_cast<GrabbedFrame*>(frameQueue.Pop(100));
    if (!item) {
      if (stop.load(std::memory_order_acquire)) break;
      continue;
    }
    videoFeederIdle.store(0);
    if (beforeFrame) beforeFrame(frameQueue);
    if (item == kRepeatFrameMarker) {
      if (held) graphWriter.PushVideoFrame(held->Pixels());  // before any frame there is nothing to repeat
    } else if (item->width != graphWriter.width || item->height != graphWriter.height) {
      FreeGrabbedFrame(item);  // not a frame of this file
    } else {
      if (held) FreeGrabbedFrame(held);
      held = item;
      graphWriter.PushVideoFrame(held->Pixels());
    }
    videoFeederIdle.store(1);
  }
  if (held) FreeGrabbedFrame(held);
  if (audioOn) audioFeederEnded_.Wait(qx::kInfinite);
  fileComplete.store(graphWriter.Close());
  if (audioOn) audioSourceBlock.Free();
  videoCompressor.reset();
  workerEvent.Set();
  videoFeederRunning.store(0);
}

void CAviEncoder::AudioFeed() {
  audioRing.Allocate(kRingBytes);
  audioRing.Reset();
  audioFeederRunning.store(1);
  workerEvent.Set();
  AudioSourceBlock& b = audioSourceBlock;
  for (;;) {
    if (stop.load(std::memory_order_acquire) && audioRing.GetUsed() == 0) break;
    // The writer's source asks again after each answer until the file is
    // closed, which waits for this feeder. After the stop, what the ring
    // still holds is given out however slowly the source asks (an encoder on
    // a loaded machine); only a source that has asked nothing for 10 s is
    // given up.
    bool asked = false;
    uint32_t waitedSinceStop = 0;
    while (!(asked = b.request->Wait(100))) {
      if (!stop.load(std::memory_order_acquire)) continue;
      if (audioRing.GetUsed() == 0 || (waitedSinceStop += 100) >= 10000) break;
    }
    if (!asked) break;
    const int32_t want = std::clamp(b.requested->load(std::memory_order_acquire), 0, kAviSoundBufferBytes);
    // After the stop nothing more is coming: take what is there at once.
    const uint32_t wait = stop.load(std::memory_order_acquire) ? 0 : 1000;
    const int32_t n = want > 0 ? audioRing.Read(b.buffer, want, wait) : 0;
    b.delivered->store(n, std::memory_order_release);
    qx::SleepMs(1);
    b.dataReady->Set();
  }
  b.endFlag->store(1, std::memory_order_release);
  b.dataReady->Set();
  // The source sets its request event once it has acknowledged (an earlier
  // request may still be pending: look again). At most 1 s.
  const uint32_t t0 = qx::TickCount();
  while (!b.endAcknowledged->load(std::memory_order_acquire)) {
    const uint32_t spent = qx::TickCount() - t0;
    if (spent >= 1000) break;
    b.request->Wait(1000 - spent);
  }
  audioFeederRunning.store(0);
  audioFeederEnded_.Set();
}
