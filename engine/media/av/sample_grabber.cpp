#include "engine/media/av/sample_grabber.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "engine/media/audio/wave_effects.h"
#include "engine/media/av/reader_common.h"
#include "engine/pixel/colour.h"
#include "engine/pixel/scale.h"
#include "engine/queue/grabbed_frame.h"
#include "platform/time.h"

namespace {

int32_t Rgb24Stride(int32_t w) {
  return (w * 3 + 3) & ~3;
}

constexpr int32_t kMaxSide = 16384;

// Every reason a wait ends sets the wake event; this bound only covers a
// destination swapped without Redirect.
constexpr uint32_t kWakeBoundMs = 100;

}  // namespace

CSampleGrabberCB::CSampleGrabberCB() = default;

CSampleGrabberCB::~CSampleGrabberCB() = default;

void CSampleGrabberCB::SetAudioConversion(int inRate, int inChannels, int inBits, int outRate, int outChannels,
                                          int outBits) {
  qx::MutexLock lock(audioMutex_);
  conversion_.Setup(wave, inChannels, inRate, inBits, outChannels, outRate, outBits);
}

bool CSampleGrabberCB::Region(int32_t* w, int32_t* h, int32_t* firstColumn, int32_t* firstRow) const {
  if (!cropOn) {
    *w = sourceWidth;
    *h = sourceHeight;
    *firstColumn = 0;
    *firstRow = 0;
  } else {
    *w = cropRight - cropLeft + 1;
    *h = cropBottom - cropTop + 1;
    *firstColumn = cropLeft;
    *firstRow = sourceHeight - 1 - cropBottom;  // decoded rows run bottom-up
  }
  // A region far larger than any picture is a wrong rectangle, not a frame size.
  return *w > 0 && *h > 0 && *w <= kMaxSide && *h <= kMaxSide && sourceWidth > 0 && sourceHeight > 0 &&
         sourceWidth <= kMaxSide && sourceHeight <= kMaxSide;
}

int32_t CSampleGrabberCB::RegionWidth() const {
  int32_t w, h, c, r;
  return Region(&w, &h, &c, &r) ? w : 0;
}

int32_t CSampleGrabberCB::RegionHeight() const {
  int32_t w, h, c, r;
  return Region(&w, &h, &c, &r) ? h : 0;
}

bool CSampleGrabberCB::ConvertToRgb32(const uint8_t* buffer, long length, uint32_t* dst,
                                      std::vector<uint32_t>* whole) const {
  int32_t w, h, col, row;
  if (!buffer || !Region(&w, &h, &col, &row)) return false;
  const int32_t sw = sourceWidth, sh = sourceHeight;
  const int64_t area = static_cast<int64_t>(sw) * sh;
  if (subtype == kSubtypeRgb24) {
    // Read directly: B, G, R become 0xFF000000 | R << 16 | G << 8 | B.
    const int32_t stride = Rgb24Stride(sw);
    if (length < static_cast<int64_t>(stride) * sh) return false;
    for (int32_t r = 0; r < h; ++r) {
      uint32_t* out = dst + static_cast<size_t>(r) * w;
      const int32_t y = row + r;
      for (int32_t c = 0; c < w; ++c) {
        const int32_t x = col + c;
        if (y < 0 || y >= sh || x < 0 || x >= sw) {
          out[c] = qx::av::kOpaqueBlack;
          continue;
        }
        const uint8_t* p = buffer + static_cast<size_t>(y) * stride + static_cast<size_t>(x) * 3;
        out[c] = qx::av::kOpaqueBlack | static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[1]) << 8 | p[0];
      }
    }
    return true;
  }
  uint32_t* target = dst;
  if (cropOn) {
    whole->resize(static_cast<size_t>(area));
    target = whole->data();
  }
  auto* out = reinterpret_cast<uint8_t*>(target);
  if (subtype == kSubtypeBgra) {
    // Rows turned bottom-up, every pixel opaque.
    if (length < area * 4) return false;
    const auto* src = reinterpret_cast<const uint32_t*>(buffer);
    for (int32_t r = 0; r < sh; ++r) {
      // Distinct rows: restrict lets the compiler vectorise the copy.
      const uint32_t* __restrict s = src + static_cast<size_t>(sh - 1 - r) * sw;
      uint32_t* __restrict d = target + static_cast<size_t>(r) * sw;
      for (int32_t c = 0; c < sw; ++c) d[c] = s[c] | qx::av::kOpaqueBlack;
    }
  } else if (subtype == kSubtypeI420) {
    if (length < area + 2 * static_cast<int64_t>(sw / 2) * (sh / 2)) return false;
    const uint8_t* u = buffer + area;
    const uint8_t* v = u + static_cast<size_t>(sw / 2) * (sh / 2);
    Planar420ToRgb32(buffer, u, v, out, sw, sh, sw, sh, 1);
  } else {
    if (length < area * 2) return false;
    ConvertYuy2ToRgb32(buffer, out, sw, sh, 1);
  }
  if (cropOn) qx::av::CopyWindowRgb32(whole->data(), sw, sh, col, row, w, h, dst);
  return true;
}

int32_t CSampleGrabberCB::BufferCB(double t, const uint8_t* buffer, long length) {
  // Pause hold.
  while (pause.load() && !release.load()) {
    holding = 1;
    pauseAcknowledge = 0;
    wake_.Wait(kWakeBoundMs);
  }
  holding = 0;
  // Post-seek skip: the first sample only primes the previous time.
  if (skipRemaining.load() > 0) {
    const double prev = lastTimeForSkip.load();
    lastTimeForSkip = t;
    if (prev < 0) return 0;
    const double rest = skipRemaining.load() - (t - prev);
    skipRemaining = rest;
    if (rest > 0) return 0;
  }
  const double offset = timeOffset.load();
  if (offset > 0) t -= offset;
  if (videoQueue.load()) Video(t, buffer, length);
  if (audioRing.load()) Sound(t, buffer, length);
  pauseAcknowledge = 0;
  return 0;
}

void CSampleGrabberCB::Video(double t, const uint8_t* buffer, long length) {
  // Room: at most 2 frames wait in the video queue, 1 in the encoder queue.
  if (blocking.load()) {
    if (!WaitForFrameRoom()) return;
  } else if (CQue* q = videoQueue.load(); q && !keepNewest.load() && q->GetCount() >= kMaxQueuedFrames) {
    // Dropped, unless the consumer takes one before the frame is late.
    const uint64_t until = roomDeadlineMs.load();
    if (until == 0 || !WaitForFrameRoom(until)) return;
  }
  int32_t w, h, col, row;
  if (!Region(&w, &h, &col, &row)) return;
  lastVideoTime = t;
  // Decimation (decided before the conversion: a dropped frame costs nothing).
  const double interval = frameInterval.load();
  if (interval > 0) {
    const double begin = decimationStart.load();
    if (begin < 0) {
      decimationStart = t;
      framesSinceDecimationStart = 0;
    } else if (t < begin + framesSinceDecimationStart.load() * interval) {
      return;
    }
  }
  const size_t pixels = static_cast<size_t>(w) * h;
  const size_t bytes =
      outputFormat == 1 || outputFormat == 2 ? GrabbedFramePixelBytes(w, h, kFrameI420Codec) : pixels * 4;
  // Bottom-up 32-bit pixels without zoom are converted straight into the
  // frame; every other output goes through the scratch picture.
  const bool direct = outputFormat == 0 && zoom.load() <= 100;
  if (!direct && scratch_.size() < pixels) scratch_.resize(pixels);
  GrabbedFrame* frame = AllocGrabbedFrame(w, h, bytes);
  if (!frame) return;
  uint8_t* out = frame->Pixels();
  if (PlanesToPlanes(buffer, length, w, h, out)) {
    frame->time = t - timeBase.load();
    frame->SetFormat(ToFrameFormat(static_cast<GrabbedFrameFormat>(outputFormat)));
    Deliver(frame);
    return;
  }
  if (!ConvertToRgb32(buffer, length, direct ? reinterpret_cast<uint32_t*>(out) : scratch_.data(), &whole_)) {
    FreeGrabbedFrame(frame);
    return;
  }
  frame->time = t - timeBase.load();
  frame->SetFormat(ToFrameFormat(static_cast<GrabbedFrameFormat>(direct ? kFrameRgb32BottomUp : outputFormat)));
  const auto* src = reinterpret_cast<const uint8_t*>(scratch_.data());
  switch (direct ? -1 : outputFormat) {
    case -1: break;
    case 1: {
      uint8_t* u = out + pixels;
      ConvertRgb32ToPlanar420Banded(src, w, h, w, h, out, u, u + static_cast<size_t>(w / 2) * (h / 2), 1);
      break;
    }
    case 2: {
      uint8_t* v = out + pixels;
      Rgb32ToPlanar420(src, w, h, out, v, v + static_cast<size_t>(w / 2) * (h / 2), 1);
      break;
    }
    case 3:
      for (int32_t r = 0; r < h; ++r)
        std::memcpy(out + static_cast<size_t>(r) * w * 4, src + static_cast<size_t>(h - 1 - r) * w * 4,
                    static_cast<size_t>(w) * 4);
      break;
    default:
      if (zoom.load() > 100)
        Zoom(reinterpret_cast<uint32_t*>(out), w, h);
      else
        std::memcpy(out, src, pixels * 4);
      break;
  }
  Deliver(frame);
}

bool CSampleGrabberCB::PlanesToPlanes(const uint8_t* buffer, long length, int32_t w, int32_t h, uint8_t* out) const {
  // Planar pictures that go out planar, whole, are not taken through 32-bit
  // pixels: that round loses the decoder's gain on the luma (white 235 came
  // out 233, mid grey 128 as 126) and costs two passes over the picture.
  // The codec flavour is the one exchange that keeps a grey's luma exactly;
  // the standard one is the planes themselves.
  const int32_t format = outputFormat;
  if (subtype != kSubtypeI420 || cropOn || (format != 1 && format != 2)) return false;
  if (w != sourceWidth || h != sourceHeight || w < 2 || h < 2 || ((w | h) & 1)) return false;
  const size_t luma = static_cast<size_t>(w) * h, chroma = luma / 4;
  if (length < 0 || static_cast<size_t>(length) < luma + 2 * chroma) return false;
  const uint8_t* u = buffer + luma;
  const uint8_t* v = u + chroma;
  if (format == 1)
    ConvertPlanar420Planes(buffer, u, v, out, out + luma, out + luma + chroma, w, h, w, h, 0);
  else
    CopyPlanar420(buffer, v, u, out, w, w, h, 0);  // YV12 order: V before U
  return true;
}

void CSampleGrabberCB::Deliver(GrabbedFrame* frame) {
  {
    qx::MutexLock lock(deliveryMutex_);
    if (CQue* enc = encoderQueue.load()) {
      enc->Push(frame);
    } else if (CQue* q = videoQueue.load()) {
      if (keepNewest.load() && !blocking.load()) {
        while (q->GetCount() > 0) FreeGrabbedFrame(static_cast<GrabbedFrame*>(q->Pop(0)));
      }
      q->Push(frame);
    } else
      FreeGrabbedFrame(frame);
  }
  framesSinceDecimationStart.fetch_add(1);
}

// Magnifies the window around the zoom centre to the whole frame. The
// window is placed in top-down coordinates and kept inside the picture.
void CSampleGrabberCB::Zoom(uint32_t* dst, int32_t w, int32_t h) {
  const double f = zoom.load() * 0.01;
  const int32_t n = std::clamp(static_cast<int32_t>(w * (1.0 / f)), 1, w);
  const int32_t m = std::clamp(static_cast<int32_t>(h * (1.0 / f)), 1, h);
  const int32_t sw = cropOn ? w : sourceWidth, sh = cropOn ? h : sourceHeight;
  const int32_t left = std::clamp(static_cast<int32_t>(sw * zoomCenterX.load()) - n / 2, 0, w - n);
  const int32_t top = std::clamp(static_cast<int32_t>(sh * zoomCenterY.load()) - m / 2, 0, h - m);
  const int32_t firstRow = h - top - m;  // the scratch picture is bottom-up
  window_.resize(static_cast<size_t>(n) * m);
  for (int32_t r = 0; r < m; ++r) {
    const uint32_t* s = scratch_.data() + static_cast<size_t>(firstRow + r) * w + left;
    uint32_t* d = window_.data() + static_cast<size_t>(r) * n;
    for (int32_t c = 0; c < n; ++c) d[c] = s[c] | qx::av::kOpaqueBlack;
  }
  ResizeRgb32(reinterpret_cast<const uint8_t*>(window_.data()), n, m, reinterpret_cast<uint8_t*>(dst), w, h);
}

void CSampleGrabberCB::Sound(double t, const uint8_t* buffer, long length) {
  if (!buffer || length <= 0 || length > INT32_MAX / 4) return;
  if (firstAudioTime.load() < 0) {
    firstAudioTime = t;
    firstAudioLength = static_cast<int32_t>(length);
  } else if (secondAudioTime.load() < 0) {
    secondAudioTime = t;
  }
  lastAudioTime = t;
  lastAudioLength = static_cast<int32_t>(length);
  const uint8_t* data = buffer;
  int32_t bytes = static_cast<int32_t>(length);
  {
    // The converted bytes stay in their buffers after the lock is left:
    // only this thread resizes them.
    qx::MutexLock lock(audioMutex_);
    bytes = conversion_.Process(wave, data, bytes, &data);
  }
  if (bytes > 0) DeliverSound(data, bytes);
}

// Blocking: the sound goes into the ring as the consumer makes room, a block
// larger than the ring in pieces. A pause while it waits holds the caller
// like the pause hold (the consumer of a paused reader takes nothing, so
// writing on would overwrite sound it has not read); clearing blocking (stop,
// seek) or the release drops what is left. Non-blocking: written at once,
// overwriting the oldest unread sound when the consumer lags; of a block
// larger than the ring, the ring keeps the newest part.
bool CSampleGrabberCB::WaitForFrameRoom(uint64_t untilMs) {
  for (;;) {
    uint32_t waitMs = kWakeBoundMs;
    {
      qx::MutexLock lock(deliveryMutex_);
      CQue* enc = encoderQueue.load();
      CQue* q = videoQueue.load();
      // Watched before the count is read, so no take goes unnoticed.
      watch_.Watch(enc ? enc : q, nullptr);
      if (enc ? enc->GetCount() == 0 : (!q || q->GetCount() < kMaxQueuedFrames || pause.load())) break;
      bool give = release.load();
      if (untilMs > 0) {
        const uint64_t now = qx::ClockMs();
        give = give || now >= untilMs;
        if (!give && !qx::CurrentClock()) waitMs = static_cast<uint32_t>(std::min<uint64_t>(untilMs - now, waitMs));
      } else {
        give = give || !blocking.load();
      }
      if (give) {
        watch_.Watch(nullptr, nullptr);
        return false;
      }
    }
    wake_.Wait(waitMs);
  }
  Unwatch();
  return true;
}

void CSampleGrabberCB::Unwatch() {
  qx::MutexLock lock(deliveryMutex_);
  watch_.Watch(nullptr, nullptr);
}

void CSampleGrabberCB::DeliverSound(const uint8_t* data, int32_t bytes) {
  const bool wait = blocking.load() != 0;
  while (bytes > 0) {
    int32_t n = 0;
    {
      // Looked up under the lock each time: a redirect between two pieces
      // moves what is in the old ring, and the rest follows into the new one.
      qx::MutexLock lock(deliveryMutex_);
      CRingBuffer* ring = audioRing.load();
      if (!ring || ring->GetSize() <= 1) break;
      // Watched before the free space is read, so no read goes unnoticed.
      if (wait) watch_.Watch(nullptr, ring);
      if (wait)
        n = qx::av::SoundPieceThatFits(ring, bytes);
      else
        n = bytes < ring->GetSize() ? bytes : ring->LargestWrite();
      if (n > 0 && !ring->Write(data, n, 0)) break;
    }
    if (n > 0) {
      data += n;
      bytes -= n;
      continue;
    }
    if (!blocking.load() || release.load()) break;
    if (pause.load()) {
      holding = 1;
      pauseAcknowledge = 0;
    } else {
      holding = 0;
    }
    wake_.Wait(kWakeBoundMs);
  }
  holding = 0;
  if (wait) Unwatch();
}

void CSampleGrabberCB::Redirect(CQue* queue, CRingBuffer* ring) {
  qx::MutexLock lock(deliveryMutex_);
  // A wait on the old destination looks again at the new one.
  watch_.Watch(nullptr, nullptr);
  wake_.Set();
  qx::av::MoveQueued(videoQueue.load(), queue);
  qx::av::MoveRingBytes(audioRing.load(), ring);
  videoQueue = queue;
  audioRing = ring;
}
