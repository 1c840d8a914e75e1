// CMfReader: sound delivery and the playback thread's loop.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "engine/media/audio/sound_conversion.h"
#include "engine/media/audio/wave.h"
#include "engine/media/audio/wave_effects.h"
#include "engine/media/av/av_source.h"
#include "engine/media/av/mf_reader.h"
#include "engine/media/av/reader_common.h"
#include "engine/pixel/band_pool.h"
#include "engine/pixel/blit.h"
#include "engine/queue/grabbed_frame.h"
#include "platform/time.h"

namespace {

constexpr int64_t kResyncLagUs = 5000000;  // this late: jump instead of skipping
constexpr int64_t kMaxSkipUs = 1000000;    // frames worth this much are skipped at most in a row
constexpr int32_t kMaxQueuedFrames = 2;
constexpr int64_t kMaxIdleMs = 100;    // the longest nap before the next picture is due
constexpr uint32_t kRoomGuardMs = 10;  // a wait for room looks again at least this often (real time)

}  // namespace

// The decoded sample into the last audio block as 16-bit PCM of the output
// audio format. Returns its byte count.
int32_t CMfReader::ConvertAudioSample(const uint8_t* data, int32_t bytes) {
  const int32_t inChannels = nativeChannels, inBits = nativeBits;
  const int32_t outChannels = outputAudioFormat.nChannels;
  const int32_t frameBytes = inChannels * inBits / 8;
  if (frameBytes <= 0 || bytes <= 0) return 0;
  const int32_t frames = bytes / frameBytes;
  size_t need = static_cast<size_t>(bytes);
  if (lastAudio_.size() < need) lastAudio_.resize(need);
  int32_t out = 0;
  if (nativeAudioFormat.format.wFormatTag == kWaveFormatExtensible && inBits >= 16) {
    // Many channels or wide samples: the fixed down-mix to the output's channel count.
    need = static_cast<size_t>(frames) * outChannels * 2;
    if (lastAudio_.size() < need) lastAudio_.resize(need);
    out = qx::av::MixDownTo16(data, frames, inChannels, inBits, nativeAudioFormat.dwChannelMask, outChannels,
                              lastAudio_.data());
  } else if (inBits == 24 || inBits == 32) {
    const int32_t samples = frames * inChannels;
    const int32_t step = inBits / 8;
    for (int32_t i = 0; i < samples; ++i) {
      const uint8_t* p = data + static_cast<size_t>(i) * step;
      int32_t v;
      if (inBits == 24) {
        v = static_cast<int32_t>(static_cast<uint32_t>(p[0] | p[1] << 8 | p[2] << 16) << 8) >> 8;
        v /= 256;
      } else {
        v = static_cast<int32_t>(
            static_cast<uint32_t>(p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24));
        v /= 65536;
      }
      lastAudio_[static_cast<size_t>(i) * 2] = static_cast<uint8_t>(v);
      lastAudio_[static_cast<size_t>(i) * 2 + 1] = static_cast<uint8_t>(v >> 8);
    }
    out = samples * 2;
  } else {
    out = frames * frameBytes;
    std::memcpy(lastAudio_.data(), data, static_cast<size_t>(out));
  }
  lastAudioBytes_ = out;
  // The levels of this sample, for GetAudioLevel on the owner's thread
  // while playback decodes the next.
  int32_t left = 0, right = 0;
  qx::av::PeakLevels(lastAudio_.data(), out, outChannels, outputAudioFormat.wBitsPerSample, &left, &right);
  levelLeft_.store(left, std::memory_order_relaxed);
  levelRight_.store(right, std::memory_order_relaxed);
  return out;
}

// Writes into the decoded sound ring, growing it when a sample does not fit
// or the ring could never hold `request` bytes: the thread that writes here is
// the one that reads, so waiting for room would wait for ever.
int32_t CMfReader::WriteDecodedRing(const uint8_t* data, int32_t bytes, int32_t request) {
  if (bytes <= 0) return 1;
  if (decodedRing_.GetFree() < bytes || decodedRing_.GetSize() <= request) {
    const int32_t used = decodedRing_.GetUsed();
    int64_t size = std::max<int64_t>(decodedRing_.GetSize(), kDecodedRingBytes);
    while (size - 1 < static_cast<int64_t>(used) + bytes || size <= request) size *= 2;
    if (size > (1 << 30)) return 0;
    std::vector<uint8_t> keep(static_cast<size_t>(used));
    if (used > 0) decodedRing_.Read(keep.data(), used, 0);
    if (!decodedRing_.Allocate(static_cast<int32_t>(size))) return 0;
    decodedRing_.Reset();
    if (used > 0) decodedRing_.Write(keep.data(), used, 0);
  }
  return decodedRing_.Write(data, bytes, kWaitInfinite);
}

int32_t CMfReader::ReadAudio(void* dst, int32_t bytes) {
  bool atEnd = false;
  const int32_t got = ReadAudioBlock(dst, bytes, &atEnd);
  if (atEnd) MarkEnded(kMfAudioEnded);
  return got;
}

int32_t CMfReader::ReadAudioBlock(void* dst, int32_t bytes, bool* atEnd) {
  *atEnd = false;
  if (!source_ || !hasAudio || !dst || bytes <= 0) return 0;
  if (end > 0 && audioClock.load() >= end) {
    *atEnd = true;
    return 0;
  }
  // The source is held for the whole block, not taken again for each of
  // its packets: the pictures decoded ahead on another thread hold it for
  // a picture at a time, and a block's sound must not wait behind one
  // picture per packet.
  qx::MutexLock lock(sourceMutex_);
  for (;;) {
    if (decodedRing_.GetUsed() >= bytes) {
      decodedRing_.Read(dst, bytes, kWaitInfinite);
      return 1;
    }
    qx::av::DecodedSound s;
    const qx::av::ReadResult r = source_->ReadAudio(&s);
    if (r == qx::av::kReadError) return 0;
    if (r == qx::av::kReadEnd) {
      *atEnd = true;
      return 0;
    }
    endFlags.fetch_and(~kMfAudioEnded);
    audioClock = s.time;
    const int32_t n = ConvertAudioSample(s.data, s.bytes);
    if (!WriteDecodedRing(lastAudio_.data(), n, bytes)) return 0;
  }
}

int32_t CMfReader::SeekAudio(double fileTime) {
  if (!source_ || !hasAudio) return 0;
  const int32_t blockAlign = std::max(1, nativeChannels * nativeBits / 8);
  const int32_t rate = std::max<int32_t>(1, static_cast<int32_t>(outputAudioFormat.nSamplesPerSec));
  for (;;) {
    qx::av::DecodedSound s;
    qx::av::ReadResult r;
    {
      qx::MutexLock lock(sourceMutex_);
      r = source_->ReadAudio(&s);
    }
    if (r != qx::av::kReadOk) return 0;
    audioClock = s.time;
    if (fileTime <= s.time + static_cast<double>(s.bytes) / (static_cast<double>(blockAlign) * rate)) {
      // The sample holding the target: its part from the target on is the
      // sound that plays next (and the whole of it gives the levels).
      const int32_t out = ConvertAudioSample(s.data, s.bytes);
      const int32_t outAlign = std::max<int32_t>(1, outputAudioFormat.nBlockAlign);
      const int64_t skipFrames = std::max<int64_t>(0, static_cast<int64_t>((fileTime - s.time) * rate + 1e-6));
      const int32_t skip = static_cast<int32_t>(std::min<int64_t>(skipFrames * outAlign, out));
      if (out > skip) WriteDecodedRing(lastAudio_.data() + skip, out - skip, 0);
      return 1;
    }
  }
}

int32_t CMfReader::GetAudioLevel(int32_t* left, int32_t* right) {
  *left = *right = 0;
  if (!hasAudio) return 0;
  *left = levelLeft_.load(std::memory_order_relaxed);
  *right = levelRight_.load(std::memory_order_relaxed);
  return 1;
}

// Nothing to do for now: the clock has not reached the next picture, or the
// owner's queue and ring have no room. Paced by the clock the thread looks
// again after `ms` of the program clock (a replaced clock is slept on, so
// a test's manual clock moves it; the system's is waited on the wake event,
// which a stop sets); otherwise an owner that wakes the thread on every take
// is waited for (the time-out only guards against a missed wake-up).
void CMfReader::Idle(uint32_t ms) {
  constexpr uint32_t kGuardMs = 50;
  if (syncToClock && qx::CurrentClock()) {
    qx::ClockSleep(ms);
    return;
  }
  playback_.wake_.Wait(playback_.consumerWakes_.load() && !syncToClock ? kGuardMs : ms);
}

uint32_t CMfReader::PlaybackThreadStart(void* reader) {
  static_cast<CMfReader*>(reader)->PlaybackLoop();
  return 0;
}

// Pushes the next frame when the queue has room. False when it had none.
bool CMfReader::PushFrame() {
  {
    qx::MutexLock lock(playback_.targetMutex_);
    CQue* queue = playback_.frameQueue_;
    if (!queue || queue->GetCount() > kMaxQueuedFrames) return false;
  }
  const int32_t w = videoHeader.biWidth, h = videoHeader.biHeight;
  GrabbedFrame* frame = nullptr;
  if (UsesAhead()) {
    bool atEnd = false;
    frame = TakeAhead(&atEnd);
    if (!frame) {
      if (atEnd) {
        StopAhead();
        MarkEnded(kMfVideoEnded);
      }
      return true;
    }
    videoClock = frame->time;
    frame->time -= start;
    if (frameRequest.load()) {
      StoreCurrentFrame(frame->Pixels());
      frameRequest = 0;
      frameServed_.Set();
    }
  } else {
    // The record is taken only once a picture has come: its memory is then
    // written right away.
    qx::av::DecodedPicture p;
    const int32_t got = NextPicture(&p);
    if (!got) return true;
    frame = AllocFrameRecord();
    if (!frame) return true;
    DeliverPicture(got, p, frame->Pixels());
    frame->time = videoClock.load() - start;
    frame->SetFormat(playback_.QueuedFormat());
  }
  if (cropOn.load()) {
    const int32_t left = cropLeft, top = cropTop, right = cropRight, bottom = cropBottom;
    const int32_t cw = std::min(right - left + 1, w), ch = std::min(bottom - top + 1, h);
    GrabbedFrame* cut = cw > 0 && ch > 0 ? AllocGrabbedFrame(cw, ch, static_cast<size_t>(cw) * ch * 4) : nullptr;
    if (cut) {
      cut->time = frame->time;
      cut->SetFormat(frame->Format());
      if (outputPictureFormat == 0) {
        qx::av::CopyWindowRgb32(reinterpret_cast<const uint32_t*>(frame->Pixels()), w, h, left, h - bottom - 1, cw, ch,
                                reinterpret_cast<uint32_t*>(cut->Pixels()));
      } else {
        // The window must lie inside the picture for the planar cut.
        const int32_t row = outputPictureFormat == 1 ? top : h - bottom - 1;
        const int32_t x = std::clamp(left, 0, w - cw), y = std::clamp(row, 0, h - ch);
        CropPlanar420(frame->Pixels(), w, h, cut->Pixels(), x, y, cw, ch);
      }
    }
    FreeGrabbedFrame(frame);
    frame = cut;
    if (!frame) return true;
  }
  qx::MutexLock lock(playback_.targetMutex_);
  if (CQue* queue = playback_.frameQueue_)
    queue->Push(frame);
  else
    FreeGrabbedFrame(frame);
  return true;
}

void CMfReader::PlaybackLoop() {
  // A decoder of one thread is one of many readers at once (an export
  // segment's): its conversions stay on this thread too.
  SetBandsOnCallingThread(decoderThreads == 1);
  // Real-time playback paces on the program clock (a test's manual clock
  // drives it); queue-paced playback never reads it.
  const std::atomic<double>* followed = playback_.clock.load();
  const double ownStart = double(qx::ClockMs());
  // The program-clock time (ms) at which the picture's clock starts: NaN
  // while a followed clock is not set.
  auto startMs = [&] { return followed ? followed->load(std::memory_order_relaxed) : ownStart; };
  const double t0 = videoClock.load();
  CWave wave;
  qx::SoundConversion conversion;
  std::vector<uint8_t> block;
  int32_t blockBytes = 0;
  if (hasAudio) {
    const int32_t rate = static_cast<int32_t>(outputAudioFormat.nSamplesPerSec);
    blockBytes = 2 * (1 << FftOrderForRate(rate)) * outputAudioFormat.nBlockAlign;
    block.resize(static_cast<size_t>(blockBytes));
    conversion.Setup(wave, outputAudioFormat.nChannels, rate, outputAudioFormat.wBitsPerSample,
                     playback_.targetChannels_, playback_.targetRate_,
                     playback_.targetBits_ == 4 ? 16 : playback_.targetBits_);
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
  if (hasAudio && outputAudioFormat.nAvgBytesPerSec > 0) {
    const double leadMs = 1000.0 * blockBytes * playback_.audioLead_.load() / outputAudioFormat.nAvgBytesPerSec;
    soundLookMs = std::clamp<int64_t>(static_cast<int64_t>(leadMs / 4), 1, kMaxIdleMs);
  }
  int32_t skipCount = 0;
  bool firstPushed = false;  // before a followed clock starts
  uint64_t lastCatchUp = qx::ClockMs();
  while (!playback_.stopRequest_.load()) {
    if (playback_.paused.load()) {
      playback_.pauseAcknowledge = 0;
      playback_.wake_.Wait(10);
      continue;
    }
    // Sound: keep the ring the lead (in blocks) ahead.
    bool haveRing;
    {
      qx::MutexLock lock(playback_.targetMutex_);
      CRingBuffer* ring = playback_.soundRing_;
      if (ring && pendingBytes > 0) feedRing(ring);
      haveRing = ring && pendingBytes == 0 && ring->GetUsed() < blockBytes * playback_.audioLead_;
    }
    bool soundAtEnd = false;
    int32_t soundBytes = hasAudio && haveRing && ReadAudioBlock(block.data(), blockBytes, &soundAtEnd) ? blockBytes : 0;
    if (soundAtEnd) {
      // The end: the last part, shorter than a block, goes out too; the end
      // is told once nothing is left to hand over (haveRing: nothing waits
      // in `pending` either).
      const int32_t align = std::max<int32_t>(1, outputAudioFormat.nBlockAlign);
      const int32_t rest = std::min(decodedRing_.GetUsed(), blockBytes) / align * align;
      if (rest > 0)
        soundBytes = decodedRing_.Read(block.data(), rest, 0);
      else
        MarkEnded(kMfAudioEnded);
    }
    const bool soundRead = soundBytes > 0;
    if (soundRead) {
      const uint8_t* data = block.data();
      const int32_t n = conversion.Process(wave, data, soundBytes, &data);
      pending = data;
      pendingBytes = std::max(n, 0);
      qx::MutexLock lock(playback_.targetMutex_);
      if (CRingBuffer* ring = playback_.soundRing_) feedRing(ring);
    }
    if (!hasVideo) {
      if (!soundRead) Idle(1);
      continue;
    }
    if (!playback_.frameQueue_.load()) {
      // Sound-only playback of a movie: the picture follows the sound about
      // once a second.
      if (qx::ClockMs() - lastCatchUp >= 1000) {
        StopAhead();
        lastCatchUp = qx::ClockMs();
        CatchUpVideo(audioClock.load());
      }
      if (!soundRead) Idle(1);
      continue;
    }
    if (endFlags.load() & kMfVideoEnded) {  // nothing more to show
      if (!soundRead) Idle(1);
      continue;
    }
    // Negative before the clock starts.
    const double clockStart = startMs();
    if (!std::isfinite(clockStart)) {
      // Not yet set (it starts with the sound, which waits for the first
      // picture to be up): the first picture goes out at once, the sound
      // goes on being read ahead, and the clock, set within moments, is
      // looked at every millisecond.
      if (!firstPushed) firstPushed = PushFrame();
      if (!soundRead) Idle(1);
      continue;
    }
    const auto elapsedUs = static_cast<int64_t>((double(qx::ClockMs()) - clockStart) * 1000);
    int64_t lag = elapsedUs - static_cast<int64_t>((videoClock.load() - t0) * 1e6);
    if (!syncToClock) lag = frameDurationUs;
    bool sleep = true;
    uint32_t idleMs = 1;
    if (lag < 0) {
      // Not yet time: asleep until the picture is due, looking at the
      // sound at least every soundLookMs.
      idleMs = static_cast<uint32_t>(std::clamp<int64_t>((-lag + 999) / 1000, 1, soundLookMs));
    } else if (lag < 2 * static_cast<int64_t>(frameDurationUs)) {
      // With the queue full and no clock, wait a little rather than spin.
      const bool pushed = PushFrame();
      sleep = !pushed || syncToClock;
      skipCount = 0;
      if (pushed && syncToClock) {
        // The next picture is pushed once this one is due: the nap goes
        // straight there (at least 1 ms) rather than looking again first.
        const auto now = static_cast<int64_t>((double(qx::ClockMs()) - clockStart) * 1000);
        const int64_t after = now - static_cast<int64_t>((videoClock.load() - t0) * 1e6);
        if (after < 0) idleMs = static_cast<uint32_t>(std::clamp<int64_t>((-after + 999) / 1000, 1, soundLookMs));
      }
      if (!pushed && syncToClock && playback_.consumerWakes_.load()) {
        // The picture is due but the owner has not taken the ones queued:
        // the next take wakes the thread (a take from the sound ring too,
        // so the sound is looked at as often as it can have room), not the
        // clock, which may move on in steps long before the owner takes.
        if (!soundRead) playback_.wake_.Wait(kRoomGuardMs);
        continue;
      }
    } else if (lag >= kResyncLagUs) {
      // The system stalled: jump to where the clock is instead of skipping.
      StopAhead();
      {
        qx::MutexLock lock(playback_.targetMutex_);
        if (CRingBuffer* ring = playback_.soundRing_) ring->Reset();
      }
      pendingBytes = 0;
      Seek(t0 + static_cast<double>(elapsedUs) / 1e6 - start);
      skipCount = 0;
      sleep = false;
    } else if (static_cast<int64_t>(skipCount) * frameDurationUs <= kMaxSkipUs) {
      if (UsesAhead()) {
        // The picture made ahead is dropped instead.
        bool atEnd = false;
        if (GrabbedFrame* f = TakeAhead(&atEnd)) {
          videoClock = f->time;
          FreeGrabbedFrame(f);
        } else if (atEnd) {
          StopAhead();
          MarkEnded(kMfVideoEnded);
        }
      } else {
        SkipVideoSample();
      }
      ++skipCount;
      sleep = false;
    } else {
      PushFrame();
      skipCount = 0;
    }
    if (sleep && !soundRead) Idle(idleMs);
  }
  StopAhead();
  playback_.stopRequest_ = 0;
  playback_.running = 0;
}
