/*
 * Webcam pictures go from the input's grabber into a queue, and a preview thread takes them out,
 * keeps the latest as 24-bit rows in a locked store and hands each to an optional callback. A
 * capture run, driven by a timer, copies that latest sample at its own rate, writes it to a
 * temporary file and tells its host. The store is the one link between the two, so preview and
 * capture speeds are independent. The preview must be running for a capture to make progress,
 * since a tick that finds no sample counts nothing.
 */
#include "picture/capture/webcam_capture.h"

#include <cstdio>
#include <cstring>

#include "common/picture_io/picture_io.h"
#include "engine/queue/grabbed_frame.h"
#include "picture/capture/capture_texts.h"
#include "picture/core/util/pixels.h"
#include "picture/core/util/resize.h"
#include "platform/byte_order.h"

namespace qx::picture {

namespace {

// Largest side a sample may have: keeps every size product in range.
constexpr int32_t kMaxSampleSide = 16384;

bool SizeOk(int32_t width, int32_t height) {
  return width > 0 && height > 0 && width <= kMaxSampleSide && height <= kMaxSampleSide;
}

}  // namespace

// Rounds a row up to a multiple of 4 bytes, as BMP rows need: width 5 gives 15 bytes, stored as
// 16.
size_t WebcamRowBytes(int32_t width) {
  return (static_cast<size_t>(width) * 3 + 3) & ~size_t(3);
}

// ---- the latest sample ----

void WebcamSampleStore::Put(const uint8_t* rgb32BottomUp, int32_t width, int32_t height) {
  if (!rgb32BottomUp || !SizeOk(width, height)) return;
  const size_t row = WebcamRowBytes(width);
  // Held for the whole conversion, so Copy can't see a half-written picture or a size that doesn't
  // match the bytes.
  qx::MutexLock lock(mutex_);
  bytes_.resize(row * static_cast<size_t>(height));
  for (int32_t y = 0; y < height; ++y) {
    const uint8_t* s = rgb32BottomUp + static_cast<size_t>(y) * width * 4;
    uint8_t* d = bytes_.data() + static_cast<size_t>(y) * row;
    for (int32_t x = 0; x < width; ++x, s += 4, d += 3) {
      d[0] = s[0];
      d[1] = s[1];
      d[2] = s[2];
    }
    // The buffer is reused between samples, so the padding would otherwise keep bytes of an
    // earlier picture, and these rows go into BMP files as they are.
    std::memset(d, 0, row - static_cast<size_t>(width) * 3);
  }
  width_ = width;
  height_ = height;
  has_ = true;
}

// On false the outputs are left untouched.
bool WebcamSampleStore::Copy(std::vector<uint8_t>* bytes, int32_t* width, int32_t* height) const {
  qx::MutexLock lock(mutex_);
  if (!has_) return false;
  bytes->assign(bytes_.begin(), bytes_.end());
  *width = width_;
  *height = height_;
  return true;
}

void WebcamSampleStore::Clear() {
  qx::MutexLock lock(mutex_);
  has_ = false;
  bytes_.clear();
  width_ = height_ = 0;
}

// ---- the saver ----

int32_t SaveWebcamSample(const std::string& path, const uint8_t* rgb24, int32_t width, int32_t height,
                         const WebcamSaveSettings& settings) {
  if (!rgb24 || !SizeOk(width, height)) return 0;
  const size_t row = WebcamRowBytes(width);
  const bool full = settings.scale == 100;
  if (!settings.jpeg && full) {
    // The connected header: 24 bits, rows bottom-up (positive height).
    uint8_t header[40] = {};
    qx::StoreLe32(header, 40);
    qx::StoreLe32(header + 4, static_cast<uint32_t>(width));
    qx::StoreLe32(header + 8, static_cast<uint32_t>(height));
    header[12] = 1;
    header[14] = 24;
    // Fits 32 bits: at the largest side, 16384, it is 49152 x 16384 = 805306368.
    qx::StoreLe32(header + 20, static_cast<uint32_t>(row * static_cast<size_t>(height)));
    return WriteBmpFile(path, header, rgb24, static_cast<uint32_t>(row * static_cast<size_t>(height)));
  }
  // 32-bit opaque pixels, rows top-down.
  std::vector<uint32_t> pixels(static_cast<size_t>(width) * height);
  for (int32_t y = 0; y < height; ++y) {
    // Flips the picture: output row 0 reads the last stored row, height - 1.
    const uint8_t* s = rgb24 + static_cast<size_t>(height - 1 - y) * row;
    uint32_t* d = pixels.data() + static_cast<size_t>(y) * width;
    for (int32_t x = 0; x < width; ++x, s += 3)
      d[x] = 0xFF000000u | static_cast<uint32_t>(s[2]) << 16 | static_cast<uint32_t>(s[1]) << 8 | s[0];
  }
  int32_t outWidth = width, outHeight = height;
  std::vector<uint32_t> scaled;
  const uint32_t* out = pixels.data();
  if (!full) {
    outWidth = ScaledSide(width, settings.scale);
    outHeight = ScaledSide(height, settings.scale);
    // A small side at a low scale may leave no pixels to write.
    if (outWidth <= 0 || outHeight <= 0) return 0;
    scaled.resize(static_cast<size_t>(outWidth) * outHeight);
    // The exact-average resampler: a flat colour stays that colour (the
    // view's resampler moves it by a step).
    if (!ResizePixelsExact(pixels.data(), width, height, scaled.data(), outWidth, outHeight, settings.nearest))
      return 0;
    out = scaled.data();
  }
  if (settings.jpeg) {
    const PixelsView view{reinterpret_cast<const uint8_t*>(out), outWidth, outHeight, false, 0};
    return SaveJpeg(path, view, settings.quality) == kPictureOk ? 1 : 0;
  }
  return WriteBmp24(path, out, outWidth, outHeight);
}

// ---- the preview ----

WebcamPreview::WebcamPreview() {
  grabber_.keepNewest.store(1);
  grabber_.blocking.store(0);
  grabber_.timeOffset.store(-1);
  grabber_.skipRemaining.store(-1);
}

WebcamPreview::~WebcamPreview() {
  Stop();
}

// Order matters: the old run is ended before its sample is cleared, and the consumer thread runs
// before the input starts delivering.
bool WebcamPreview::Run(const CaptureRequest& request) {
  Stop();
  samples_.Clear();
  frames_.store(0);
  if (!input_.Open(request)) return false;
  Drain();
  grabber_.videoQueue.store(&queue_);
  grabber_.timeBase.store(0);
  if (!thread_.Start(&WebcamPreview::ThreadMain, this)) {
    input_.Stop();
    return false;
  }
  // Set before the input starts, so that Stop on a failed start also ends and joins the thread.
  running_ = true;
  if (!input_.Start(&grabber_)) {
    Stop();
    return false;
  }
  return true;
}

// Ends the producer first, then the consumer, then frees what is left. May be called when nothing
// runs; the null is pushed only for a live thread, since nothing else would take it.
void WebcamPreview::Stop() {
  input_.Stop();  // the delivery thread has ended: nothing more is queued
  if (running_) {
    queue_.Push(nullptr);
    thread_.Wait(qx::kInfinite);
    running_ = false;
  }
  Drain();
}

// Called only while the preview thread isn't running, as a second consumer could empty the queue
// between the count and the pop.
void WebcamPreview::Drain() {
  while (queue_.GetCount() > 0) FreeGrabbedFrame(static_cast<GrabbedFrame*>(queue_.Pop(10)));
}

// Runs until it pops the null that Stop pushes. It owns each popped frame and frees it whether
// usable or not.
uint32_t WebcamPreview::ThreadMain(void* arg) {
  auto* self = static_cast<WebcamPreview*>(arg);
  while (auto* f = static_cast<GrabbedFrame*>(self->queue_.Pop(kWaitInfinite))) {
    const size_t need = FrameFormatBytes(FrameFormat::kRgb32BottomUp, f->width, f->height);
    const bool usable = need > 0 &&
                        (f->Format() == FrameFormat::kRgb32BottomUp || f->Format() == FrameFormat::kUnknown) &&
                        (f->size == 0 || static_cast<size_t>(f->size) >= need);
    if (usable) {
      self->samples_.Put(f->Pixels(), f->width, f->height);
      self->frames_.fetch_add(1);
      // Called on this thread; the pixels are freed right after, so the callback must not keep the
      // pointer.
      if (self->present) self->present(f->Pixels(), f->width, f->height);
    }
    FreeGrabbedFrame(f);
  }
  return 0;
}

// ---- the capture run ----

std::string CapturingStateText(int32_t taken, int32_t frames) {
  // At most 67 bytes in UTF-8 plus the terminator, even with two 11-character numbers.
  char text[96];
  std::snprintf(text, sizeof(text), "現在の状態: キャプチャリング (%d/%d)", taken, frames);
  return text;
}

WebcamCaptureRun::~WebcamCaptureRun() {
  // The timer's callback holds this object's pointer, so it must stop before the members go.
  timer_.Stop();
}

// Keeps pointers to the samples and the host, so both must outlive the run. A rate of 15 gives an
// interval of about 66.67 ticks; zero or less gives 1000.
void WebcamCaptureRun::Prepare(int32_t frames, double rate, const WebcamSaveSettings& settings,
                               const WebcamSampleStore& samples, WebcamCaptureHost& host) {
  stop_.store(false);
  ended_.store(false);
  writeFailed_.store(false);
  taken_.store(0);
  added_.store(0);
  frames_ = frames;
  interval_ = rate > 0 ? 1000.0 / rate : 1000.0;
  accumulator_ = 0;
  settings_ = settings;
  jpeg_.store(settings.jpeg);
  samples_ = &samples;
  host_ = &host;
}

bool WebcamCaptureRun::Start(int32_t frames, double rate, const WebcamSaveSettings& settings,
                             const WebcamSampleStore& samples, WebcamCaptureHost& host) {
  // No tick may run while Prepare resets the state it reads.
  timer_.Stop();
  Prepare(frames, rate, settings, samples, host);
  return timer_.StartOnClock(1, [this] { Tick(); });
}

void WebcamCaptureRun::Tick() {
  if (ended_.load() || !host_) return;
  if (stop_.load() || taken_.load() >= frames_) {
    // Set before the host is told, so a later tick returns at once and CaptureEnded comes once per
    // run.
    ended_.store(true);
    timer_.StopFromCallback();
    host_->CaptureEnded();
    return;
  }
  accumulator_ += 1;
  if (accumulator_ < interval_) return;
  // Subtracting keeps the remainder, so the average rate holds: at 30 a second (33.33) samples
  // fall due on ticks 34 and 67, not 34 and 68.
  accumulator_ -= interval_;
  host_->ShowState(CapturingStateText(taken_.load(), frames_));
  int32_t width = 0, height = 0;
  // No picture yet: nothing to save, nothing counted.
  if (!samples_->Copy(&buffer_, &width, &height)) return;
  // Read anew for each sample, so the format may change during a run; extension and encoder use
  // the same value.
  settings_.jpeg = jpeg_.load();
  const std::string path = host_->NewTempFilePath() + (settings_.jpeg ? ".jpg" : ".bmp");
  if (!SaveWebcamSample(path, buffer_.data(), width, height, settings_)) {
    // Only written files reach the list; the first failure ends the run.
    if (!writeFailed_.exchange(true)) host_->WriteFailed();
    // The next tick sees this and ends the run by the usual path, with CaptureEnded.
    stop_.store(true);
    return;
  }
  host_->AddTempFile(path);
  added_.fetch_add(1);
  taken_.fetch_add(1);
}

}  // namespace qx::picture
