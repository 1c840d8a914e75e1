// The transition's play thread: both sides deliver into private queues and
// rings, the thread mixes their pictures with the effect onto the output grid
// of the left side's frame duration and cross-fades their sound block by
// block, and hands the right side over at the end when asked.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "cutter/core/transition_effects.h"
#include "cutter/export/segment.h"
#include "cutter/export/transition.h"
#include "engine/media/audio/wave.h"
#include "engine/queue/grabbed_frame.h"
#include "engine/queue/que.h"
#include "platform/sync.h"
#include "platform/time.h"

namespace qx::cutter {

namespace {

constexpr int32_t kPrivateRingBytes = 768000;
// Composed frames the sink may hold ahead of the caller, and blocks of sound.
constexpr int32_t kFramesAhead = 2;
constexpr int32_t kBlocksAhead = 4;
// A frame this close to a time counts as at it (container times are rounded).
constexpr double kFrameTolerance = 0.002;
constexpr uint32_t kSoundAttemptMs = 1000;
constexpr int kSoundAttempts = 20;

void FreeAll(CQue& q) {
  while (q.GetCount() > 0)
    if (void* p = q.Pop(0)) FreeGrabbedFrame(static_cast<GrabbedFrame*>(p));
}

// Copies whatever from holds into to (waiting for room without limit).
void MoveRing(CRingBuffer& from, CRingBuffer& to) {
  std::vector<uint8_t> piece(65536);
  for (;;) {
    const int32_t n = from.Read(piece.data(), std::min<int32_t>(from.GetUsed(), 65536), 0);
    if (n <= 0) break;
    for (int32_t done = 0; done < n;) {
      const int32_t part = std::min(n - done, std::max(1, to.LargestWrite()));
      if (to.Write(piece.data() + done, part, qx::kInfinite) == 1) done += part;
    }
  }
}

// The frame's picture as 32-bit bottom-up pixels of w x h: straight when it
// is that size, else fitted onto opaque black as RenderFrame does.
void PictureOf(const GrabbedFrame* f, uint32_t* out, int w, int h) {
  const size_t n = static_cast<size_t>(w) * static_cast<size_t>(h);
  const FrameFormat format = f->Format();
  const bool rgb =
      format == FrameFormat::kRgb32BottomUp || format == FrameFormat::kRgb32TopDown || format == FrameFormat::kUnknown;
  if (!rgb || f->width <= 0 || f->height <= 0) {
    std::fill(out, out + n, 0xFF000000u);
    return;
  }
  const auto* src = reinterpret_cast<const uint32_t*>(f->Pixels());
  std::vector<uint32_t> upright;
  if (format == FrameFormat::kRgb32TopDown) {
    upright.resize(static_cast<size_t>(f->width) * f->height);
    for (int y = 0; y < f->height; ++y)
      std::memcpy(&upright[static_cast<size_t>(f->height - 1 - y) * f->width], src + static_cast<size_t>(y) * f->width,
                  static_cast<size_t>(f->width) * 4);
    src = upright.data();
  }
  if (f->width == w && f->height == h)
    std::memcpy(out, src, n * 4);
  else
    FitOntoBlack(src, f->width, f->height, out, w, h);
}

}  // namespace

void CrossFadeBlock(const uint8_t* a, const uint8_t* b, uint8_t* out, int32_t bytes, int bits, double clock,
                    double total) {
  // Past T (the thread runs on until its caller stops it) the weights stay
  // at their ends: the right side alone, never the left one inverted.
  const double wB = total > 0 ? std::clamp(clock / total, 0.0, 1.0) : 1.0;
  const double wA = total > 0 ? std::clamp((total - clock) / total, 0.0, 1.0) : 0.0;
  if (bits == 16) {
    for (int32_t i = 0; i + 1 < bytes; i += 2) {
      int16_t sa, sb;
      std::memcpy(&sa, a + i, 2);
      std::memcpy(&sb, b + i, 2);
      const double mixed = std::trunc(sb * wB + sa * wA);
      const auto v = static_cast<int16_t>(std::clamp(mixed, -32767.0, 32767.0));
      std::memcpy(out + i, &v, 2);
    }
  } else {
    for (int32_t i = 0; i < bytes; ++i) {
      const double mixed = std::trunc((b[i] - 128) * wB + (a[i] - 128) * wA);
      out[i] = static_cast<uint8_t>(static_cast<int>(std::clamp(mixed, -127.0, 127.0)) + 128);
    }
  }
}

// What one side keeps while playing.
struct SideFlow {
  CQue queue;
  CRingBuffer ring;
  qx::Event wake{qx::kAutoReset};
  GrabbedFrame* next = nullptr;  // the first frame not shown yet
  bool shown = false;            // the side's picture holds a frame
  bool picturesOver = false;
  bool soundOver = false;
  std::vector<uint32_t> picture;
  std::vector<uint8_t> block;
};

struct CCutTransition::Playback {
  SideFlow a, b;
  qx::Event started{qx::kManualReset};
};

uint32_t CCutTransition::PlayThreadStart(void* self) {
  static_cast<CCutTransition*>(self)->PlayLoop();
  return 0;
}

void CCutTransition::StartSide(Side* side, double sideTime, CQue* queue, CRingBuffer* ring) {
  if (!side->reader) return;
  ItemReader& r = *side->reader.reader;
  r.SetExportPlanar(false);
  if (side->positioned != sideTime) r.Seek(std::max(0.0, sideTime));
  side->positioned = -1e300;  // playing moves it on
  SideFlow& flow = side == &first_ ? play_->a : play_->b;
  r.StartExport(queue, side->hasSound ? ring : nullptr, outputRate_, outputChannels_, outputBits_, 0, 0, &flow.wake);
}

int CCutTransition::Play(CQue* frames, CRingBuffer* sound, int realTime) {
  if (running_.load()) return 0;
  frameSink_ = frames;
  const bool soundOk = outputRate_ > 0 && outputChannels_ > 0 && (outputBits_ == 8 || outputBits_ == 16);
  soundSink_ = soundOk ? sound : nullptr;
  realTime_ = realTime != 0;
  stopRequest_ = false;
  handOverRequest_ = false;
  delivered_ = false;
  // The private queues, rings and events live as long as the transition:
  // its readers keep naming them after a stop.
  if (!play_) play_ = std::make_unique<Playback>();
  play_->started.Reset();
  for (SideFlow* f : {&play_->a, &play_->b}) {
    FreeAll(f->queue);
    if (soundSink_ && f->ring.GetSize() == 0 && !f->ring.Allocate(kPrivateRingBytes)) return 0;
    f->ring.Reset();
    f->next = nullptr;
    f->shown = f->picturesOver = f->soundOver = false;
  }
  running_ = true;
  if (!thread_.Start(&CCutTransition::PlayThreadStart, this)) {
    running_ = false;
    return 0;
  }
  play_->started.Wait(qx::kInfinite);
  return 1;
}

void CCutTransition::PlayLoop() {
  Playback& p = *play_;
  const double T = total_;
  const double startTime = currentTime_.load();
  // What the left item's reader left in the sinks is the left side's start.
  if (frameSink_) {
    const double shift = first_.fileDuration - tail_;
    while (frameSink_->GetCount() > 0) {
      auto* f = static_cast<GrabbedFrame*>(frameSink_->Pop(0));
      if (!f) break;
      f->time = std::max(0.0, f->time - shift);
      p.a.queue.Push(f);
    }
  }
  if (soundSink_) MoveRing(*soundSink_, p.a.ring);
  // The clock starts when Play returns.
  const uint64_t startTick = qx::ClockMs();
  // Without a frame sink (a sound export) the sides give sound alone: a
  // reader whose picture queue is full holds its sound back, and this
  // thread, waiting for a side's sound, would not be emptying that queue.
  StartSide(&first_, startTime, frameSink_ ? &p.a.queue : nullptr, soundSink_ ? &p.a.ring : nullptr);
  StartSide(&second_, startTime - secondOffset_, frameSink_ ? &p.b.queue : nullptr, soundSink_ ? &p.b.ring : nullptr);
  p.started.Set();

  // Sound in blocks of the output's block align x 2^k sample frames.
  const int32_t align = outputChannels_ * outputBits_ / 8;
  const int32_t S = soundSink_ ? align << FftOrderForRate(outputRate_) : 0;
  const double bytesPerSecond = static_cast<double>(outputRate_) * std::max(align, 1);
  std::vector<uint8_t> mixed(static_cast<size_t>(std::max(S, 0)));
  // Pictures of the effect's size.
  const int w = FrameWidth(), h = FrameHeight();
  const size_t pixels = static_cast<size_t>(std::max(w, 0)) * static_cast<size_t>(std::max(h, 0));
  for (SideFlow* f : {&p.a, &p.b}) {
    f->picture.assign(pixels, 0xFF000000u);
    f->block.assign(mixed.size(), 0);
  }
  // Frames go out on the left side's grid from the start time.
  const double step =
      first_.frameDuration > 0 ? first_.frameDuration : (second_.frameDuration > 0 ? second_.frameDuration : 1.0 / 30);
  // The next output frame: transition time slot x step. A start between
  // two slots (a segment of a split export beginning inside the
  // transition) begins with the next one, so that the frames keep the grid
  // of the left side's pictures.
  int64_t slot = static_cast<int64_t>(std::ceil((startTime - kFrameTolerance) / step));
  double audioClock = audioClock_.load();
  // Frame-less play (a sound export) moves on by blocks of sound.
  double soundOnlyTime = startTime;
  // Real time: the clock went past the slot the thread waited for, because a
  // side's reader was behind (a busy machine). The slot the clock has
  // reached is then made from the latest pictures the sides have delivered
  // rather than waited for too, so that the transition moves, late, instead
  // of showing nothing for as long as the readers stay behind.
  bool overtaken = false;

  // Brings a side's picture up to side time st: the last frame at or before
  // it is drawn, the first one after it is kept. True once the side is known
  // to show the right picture at st (its next frame is later, or it has no
  // more); wait: how long to wait for a frame the reader still owes.
  auto bringUp = [&](Side* side, SideFlow& f, double st, bool wait) -> bool {
    if (!side->reader) return true;
    for (;;) {
      if (!f.next) {
        f.next = static_cast<GrabbedFrame*>(f.queue.Pop(0));
        if (!f.next) {
          if (f.picturesOver) return true;
          // The end is read before the queue again, so that frames queued
          // before the reader reported its end are still taken.
          const bool over = side->reader.reader->PicturesDone();
          f.next = static_cast<GrabbedFrame*>(f.queue.Pop(0));
          if (!f.next) {
            if (over) {
              f.picturesOver = true;
              return true;
            }
            if (!wait || stopRequest_.load()) return false;
            f.wake.Wait(10);
            continue;
          }
        }
      }
      if (f.next->time > st + kFrameTolerance && f.shown) return true;
      if (w > 0 && h > 0) PictureOf(f.next, f.picture.data(), w, h);
      f.shown = true;
      const bool later = f.next->time > st + kFrameTolerance;
      FreeGrabbedFrame(f.next);
      f.next = nullptr;
      if (later) return true;  // the side's first frame, shown until its time comes
    }
  };

  // One block of a side's sound into f.block: what its ring gives, silence
  // for the rest once the side's sound is over.
  auto takeBlock = [&](Side* side, SideFlow& f, int32_t bytes) {
    uint8_t* out = f.block.data();
    const uint8_t silence = outputBits_ == 8 ? 0x80 : 0;
    int32_t got = 0;
    if (side->reader && side->hasSound && !f.soundOver) {
      for (int attempt = 0; attempt < kSoundAttempts && got < bytes && !stopRequest_.load(); ++attempt) {
        const bool over = side->reader.reader->SoundDone();
        if (over && f.ring.GetUsed() < bytes - got) {
          got += f.ring.Read(out + got, std::min(f.ring.GetUsed(), bytes - got), 0);
          f.soundOver = true;
          break;
        }
        got += f.ring.Read(out + got, bytes - got, kSoundAttemptMs);
      }
      if (got < bytes) f.soundOver = true;
    }
    got -= got % std::max(align, 1);
    std::memset(out + got, silence, static_cast<size_t>(bytes - got));
  };

  auto soundReady = [&](Side* side, SideFlow& f) {
    return !side->reader || !side->hasSound || f.soundOver || f.ring.GetUsed() >= S || side->reader.reader->SoundDone();
  };

  while (!stopRequest_.load()) {
    bool worked = false;
    double now;
    const uint64_t tick = realTime_ ? qx::ClockMs() : 0;
    if (realTime_) {
      now = std::min(T, startTime + static_cast<double>(tick - startTick) * 0.001);
      currentTime_ = now;
    } else {
      now = frameSink_ ? static_cast<double>(slot) * step : soundOnlyTime;
    }

    // Pictures.
    if (frameSink_) {
      double frameTime = static_cast<double>(slot) * step;
      if (realTime_) {
        // A late thread goes on with the slot the clock has reached.
        const int64_t due = static_cast<int64_t>(std::floor(now / step + 1e-9));
        if (due > slot) {
          slot = due;
          overtaken = true;
        }
        frameTime = static_cast<double>(slot) * step;
      }
      const bool due = !realTime_ || frameTime <= now + kFrameTolerance;
      if (frameTime < T - kFrameTolerance && due && frameSink_->GetCount() < kFramesAhead) {
        const bool wait = !realTime_;
        bool readyA = bringUp(&first_, p.a, frameTime, wait);
        // In real time both sides are brought up, so that an overtaken slot
        // shows each side's latest picture.
        bool readyB = (readyA || realTime_) && bringUp(&second_, p.b, frameTime - secondOffset_, wait);
        if (overtaken) {
          readyA = readyA || p.a.shown;
          readyB = readyB || p.b.shown;
        }
        if (readyA && readyB && w > 0 && h > 0) {
          GrabbedFrame* out = AllocGrabbedFrame(w, h, pixels * 4);
          if (out) {
            out->time = frameTime;
            out->SetFormat(FrameFormat::kRgb32BottomUp);
            // An export's frame k shows the effect at the end of its slot,
            // (k + 1) x step: its last frame is the right picture alone and
            // its first already moves on from the left one. Real time shows
            // the effect at the clock's time.
            const double effectTime = realTime_ ? frameTime : static_cast<double>(slot + 1) * step;
            ApplyTransitionEffect(effect_, mask_.get(), T, effectTime, w, h, p.a.picture.data(), p.b.picture.data(),
                                  reinterpret_cast<uint32_t*>(out->Pixels()));
            frameSink_->Push(out);
          }
          ++slot;
          overtaken = false;
          if (!realTime_) currentTime_ = static_cast<double>(slot) * step;
          worked = true;
        }
      }
    } else {
      // Without a sink the pictures are dropped as they come.
      for (SideFlow* f : {&p.a, &p.b}) FreeAll(f->queue);
    }

    // Sound, while the sink holds fewer than 4 blocks and the sound is not
    // ahead of the pictures. As fast as taken, it stops exactly at T, so
    // the right side's sound after that is still in its ring for the item
    // that follows.
    if (soundSink_ && S > 0 && soundSink_->GetUsed() < kBlocksAhead * S && now >= audioClock - 1e-9) {
      int32_t bytes = S;
      if (!realTime_) {
        const int64_t left = std::llround((T - audioClock) * outputRate_);
        bytes = static_cast<int32_t>(std::clamp<int64_t>(left, 0, S / align)) * align;
      }
      const bool ready = !realTime_ || (soundReady(&first_, p.a) && soundReady(&second_, p.b));
      if (bytes > 0 && ready) {
        takeBlock(&first_, p.a, bytes);
        takeBlock(&second_, p.b, bytes);
        CrossFadeBlock(p.a.block.data(), p.b.block.data(), mixed.data(), bytes, outputBits_, audioClock, T);
        soundSink_->Write(mixed.data(), bytes, 20000);
        audioClock += bytes / bytesPerSecond;
        audioClock_ = audioClock;
        if (!realTime_ && !frameSink_) {
          soundOnlyTime += bytes / bytesPerSecond;
          currentTime_ = soundOnlyTime;
        }
        worked = true;
      }
    }

    if (!realTime_) {
      const bool framesDone = !frameSink_ || static_cast<double>(slot) * step >= T - kFrameTolerance;
      const bool soundDone = !soundSink_ || audioClock >= T - 0.5 / std::max(outputRate_, 1);
      if (framesDone && soundDone) delivered_ = true;
    }
    // Real time reads the program clock each pass; the pause between passes
    // is a real one, so that a stop is seen whatever that clock does. A
    // replaced clock (a test's manual clock) is slept on instead, until the
    // millisecond after the one this pass read (at once when the clock has
    // moved on meanwhile), once the time so far asks nothing more of the
    // thread: not while a frame due waits for the sides' pictures or a block
    // due for their sound (full sinks wait for the caller). What the thread
    // does per step of that clock then does not depend on how fast the
    // sides' readers are.
    if (realTime_ && qx::CurrentClock()) {
      const double frameTime = static_cast<double>(slot) * step;
      const bool frameOwed = frameSink_ && frameTime < T - kFrameTolerance && frameTime <= now + kFrameTolerance &&
                             frameSink_->GetCount() < kFramesAhead;
      const bool blockOwed =
          soundSink_ && S > 0 && now >= audioClock - 1e-9 && soundSink_->GetUsed() < kBlocksAhead * S;
      if (!frameOwed && !blockOwed) {
        qx::ClockSleepUntil(tick + 1);
        continue;
      }
    }
    if (realTime_ || !worked) p.a.wake.Wait(1);
  }

  // The left side stops; its frames go.
  if (first_.reader) first_.reader.reader->StopPlayback();
  if (p.a.next) FreeGrabbedFrame(p.a.next);
  p.a.next = nullptr;
  FreeAll(p.a.queue);
  if (handOverRequest_.load() && second_.reader) {
    second_.reader.reader->PauseDelivery();
    // The caller's frames, then the right side's not yet shown, all on the
    // right item's time (-T, not below 0).
    int handed = 0;
    if (frameSink_) {
      std::vector<GrabbedFrame*> waiting;
      while (frameSink_->GetCount() > 0)
        if (void* f = frameSink_->Pop(0)) waiting.push_back(static_cast<GrabbedFrame*>(f));
      if (p.b.next) waiting.push_back(p.b.next);
      while (p.b.queue.GetCount() > 0)
        if (void* f = p.b.queue.Pop(0)) waiting.push_back(static_cast<GrabbedFrame*>(f));
      for (GrabbedFrame* f : waiting) {
        f->time = std::max(0.0, f->time - T);
        frameSink_->Push(f);
      }
      handed = static_cast<int>(waiting.size());
    } else {
      if (p.b.next) FreeGrabbedFrame(p.b.next);
      FreeAll(p.b.queue);
    }
    p.b.next = nullptr;
    if (soundSink_) MoveRing(p.b.ring, *soundSink_);
    handedFrames_ = handed;
  } else {
    if (second_.reader) second_.reader.reader->StopPlayback();
    if (p.b.next) FreeGrabbedFrame(p.b.next);
    p.b.next = nullptr;
    FreeAll(p.b.queue);
  }
  running_ = false;
}

void CCutTransition::StopPlay(bool handOver) {
  if (!thread_.Started()) return;
  handOverRequest_ = handOver;
  stopRequest_ = true;
  // The thread may wait for room in the caller's sinks; the caller stops it
  // from the thread that takes from them, so it polls rather than blocks.
  thread_.Wait(qx::kInfinite);
  handOverRequest_ = false;
  frameSink_ = nullptr;
  soundSink_ = nullptr;
}

void CCutTransition::Stop() {
  StopPlay(false);
}

OwnedItemReader CCutTransition::StopAndHandOver(int* readerKind, int* handedFrames) {
  handedFrames_ = 0;
  const bool playing = thread_.Started();
  StopPlay(true);
  *readerKind = second_.reader ? ReaderKind(second_.reader.kind) : 0;
  *handedFrames = handedFrames_;
  if (!playing) {
    // Nothing was played: the reader has not started delivering.
    *readerKind = 0;
    return OwnedItemReader();
  }
  return std::move(second_.reader);
}

}  // namespace qx::cutter
