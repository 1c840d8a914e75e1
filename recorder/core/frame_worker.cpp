#include "recorder/core/frame_worker.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "common/streammem/stream_memory.h"
#include "engine/media/audio/wave.h"
#include "engine/media/audio/wave_effects.h"
#include "engine/pixel/scale.h"
#include "engine/queue/grabbed_frame.h"
#include "engine/queue/que.h"
#include "platform/time.h"
#include "recorder/core/recorder_writer.h"
#include "recorder/core/vidlog_settings.h"

namespace qx::recorder {

namespace {

constexpr int32_t kMonitorBlockBytes = 16384;  // 2^12 frames of 44100 Hz stereo 16-bit
constexpr uint32_t kOpaque = 0xFF000000u;

int64_t Now() {
  return static_cast<int64_t>(qx::ClockMs());
}

int32_t Channel(uint32_t p, int shift) {
  return static_cast<int32_t>(p >> shift & 0xFF);
}

int64_t Distance2(uint32_t a, uint32_t b) {
  const int64_t dr = Channel(a, 16) - Channel(b, 16);
  const int64_t dg = Channel(a, 8) - Channel(b, 8);
  const int64_t db = Channel(a, 0) - Channel(b, 0);
  return dr * dr + dg * dg + db * db;
}

}  // namespace

std::string FormatTwoDigits(int32_t value) {
  char b[16];
  std::snprintf(b, sizeof b, value < 10 && value >= 0 ? "0%d" : "%d", value);
  return b;
}

FrameWorker::FrameWorker(VidlogSettings& settings, WorkerFlags& flags, RecordingOutput& writer,
                         qx::StreamMemoryServer* server, OverlayRenderer* overlay, WorkerDialog* dialog)
    : settings_(settings),
      flags_(flags),
      writer_(writer),
      server_(server),
      overlay_(overlay),
      dialog_(dialog),
      wave_(std::make_unique<CWave>()) {
  agc_.factor = 10.0;
}

FrameWorker::~FrameWorker() {
  Stop();
  LeaveRecording();
}

bool FrameWorker::Start(const CaptureFeed& feed) {
  if (Running()) return false;
  if (thread_.Started()) thread_.Wait(qx::kInfinite);
  feed_ = feed;
  flags_.stopRequest.store(0);
  flags_.workerRunning.store(1);
  if (!thread_.Start(&FrameWorker::ThreadEntry, this, qx::ThreadPriority::Normal)) {
    flags_.workerRunning.store(0);
    return false;
  }
  return true;
}

void FrameWorker::Stop() {
  if (!thread_.Started()) return;
  flags_.stopRequest.store(1);
  thread_.Wait(qx::kInfinite);
  flags_.stopRequest.store(0);
}

bool FrameWorker::Running() const {
  return thread_.Running();
}

uint32_t FrameWorker::ThreadEntry(void* self) {
  static_cast<FrameWorker*>(self)->Loop();
  return 0;
}

void FrameWorker::Loop() {
  limitStartTime_ = -1;
  limitFrameCount_ = 0;
  flags_.stoppedByLimit.store(0);
  agc_.factor = 10.0;
  while (!flags_.stopRequest.load()) {
    if (!flags_.recording.load()) {
      PreviewPass(10);
      continue;
    }
    if (!inRecording_) BeginRecording();
    qx::ClockSleep(1);
    VideoStep();
    AudioStep();
    // What waits in a writer's buffers goes to the disk even while nothing
    // is written (a pause, a wait for motion).
    if (!monitor_ && Writing()) writer_.DrainWritten();
  }
  LeaveRecording();
  flags_.workerRunning.store(0);
}

bool FrameWorker::FrameRateLimited(double t) {
  // The dialog's check box restarts the limit's clock.
  if (flags_.frameRateLimitRestart.exchange(0)) {
    limitStartTime_ = -1;
    limitFrameCount_ = 0;
  }
  if (!flags_.frameRateLimitChecked.load()) return false;
  if (limitStartTime_ < 0) limitStartTime_ = t;
  double elapsed = t - limitStartTime_;
  if (!inRecording_ && elapsed <= 0) elapsed = 0.1;
  return elapsed > 0 && limitFrameCount_ / elapsed > flags_.frameRateLimitValue.load();
}

bool FrameWorker::PreviewPass(uint32_t waitMs) {
  if (flags_.stoppedByLimit.load() && settings_.config.autoRestart) {
    // The dialog reads the flag while it starts the next recording (it keeps
    // the list of files to rotate), so it is cleared after the call.
    if (dialog_) dialog_->SendRecord();
    flags_.stoppedByLimit.store(0);
  }
  if (inRecording_) EndRecording();
  if (!feed_.frameQueue) return false;
  auto* f = static_cast<GrabbedFrame*>(feed_.frameQueue->Pop(waitMs));
  if (!f) return false;
  if (!FrameRateLimited(f->time)) {
    if (!settings_.config.motionDetectOn) flags_.motionWaiting.store(0);
    ProcessFrame(reinterpret_cast<uint32_t*>(f->Pixels()), f->width, f->height);
    ++limitFrameCount_;
  }
  FreeGrabbedFrame(f);
  return true;
}

void FrameWorker::SetRecordingSource(int32_t audioRate, int32_t audioChannels, int32_t audioBits, double recordFps) {
  nextAudioRate_.store(audioRate);
  nextAudioChannels_.store(audioChannels);
  nextAudioBits_.store(audioBits);
  nextRecordFps_.store(recordFps);
  sourceSet_.store(true);
}

void FrameWorker::BeginRecording() {
  if (sourceSet_.load()) {
    feed_.audioRate = nextAudioRate_.load();
    feed_.audioChannels = nextAudioChannels_.load();
    feed_.audioBits = nextAudioBits_.load();
    feed_.recordFps = nextRecordFps_.load();
  }
  inRecording_ = true;
  flags_.writeFailed.store(0);
  frameIndex_ = extraFrames_ = 0;
  firstFrameTime_ = -1;
  flags_.stoppedByLimit.store(0);
  flags_.workerRecording.store(1);
  monitor_ = flags_.monitorOutput.load() != 0;
  kind_ = writer_.WriterKind();

  if (monitor_) {
    writerRate_ = 44100;
    writerChannels_ = 2;
    writerBits_ = 16;
    blockBytes_ = kMonitorBlockBytes;
    // With every stream name taken the output publishes nothing and the
    // frames are processed all the same.
    if (server_) server_->Create(feed_.width, feed_.height, feed_.recordFps, kMonitorBlockBytes);
  } else {
    writerRate_ = writer_.AudioRate();
    writerChannels_ = writer_.AudioChannels();
    writerBits_ = writer_.AudioBits();
    blockBytes_ = writerRate_ > 0 ? (1 << FftOrderForRate(writerRate_)) * writerChannels_ * writerBits_ / 8 : 0;
  }
  blockDuration_ =
      blockBytes_ > 0 ? double(blockBytes_) / (writerChannels_ * writerBits_ / 8 * double(writerRate_)) : 0;
  leadLimit_ = kind_ == kOutputMp4 && !monitor_ ? 1 : 10;
  videoLeadLimit_ = leadLimit_;
  block_.clear();

  // One conversion, from the ring's sound to the writer's.
  const bool sound = feed_.audioChannels > 0 && feed_.audioRate > 0 && writerRate_ > 0;
  if (sound) {
    conversion_.Setup(*wave_, feed_.audioChannels, feed_.audioRate, feed_.audioBits, writerChannels_, writerRate_,
                      writerBits_, 100);
  }

  // The audio offset in whole chunks of the ring's sound.
  offsetChunks_ = 0;
  const int32_t offsetMs = settings_.config.audioOffsetMs;
  if (sound && offsetMs != 0) {
    const double chunkSeconds =
        double(kAudioChunk) / (double(feed_.audioRate) * feed_.audioChannels * (feed_.audioBits / 8.0));
    offsetChunks_ = static_cast<int32_t>(offsetMs / 1000.0 / chunkSeconds);
    if (offsetMs < 0) videoLeadLimit_ += -offsetMs / 1000.0;
  }

  audioTime_ = videoTime_ = 0;
  limitStartTime_ = -1;
  limitFrameCount_ = 0;
  audioRingEmptied_ = false;
  pausedTotalMs_ = droppedAudioMs_ = 0;
  waitStartMs_ = lastMotionMs_ = Now();
}

void FrameWorker::EndRecording() {
  if (inRecording_) FlushAudio();
  LeaveRecording();
}

void FrameWorker::LeaveRecording() {
  if (!inRecording_) return;
  inRecording_ = false;
  conversion_.Free();
  block_.clear();
  if (monitor_ && server_) server_->Close();
  flags_.workerRecording.store(0);
}

void FrameWorker::Wrote(bool ok) {
  if (!ok && !monitor_) flags_.writeFailed.store(1);
}

void FrameWorker::WriteRepeat() {
  if (monitor_) {
    if (server_ && server_->IsOpen()) server_->PublishVideo(nullptr);
  } else if (Writing()) {
    Wrote(writer_.WriteRepeat());
  }
  ++extraFrames_;
}

void FrameWorker::WriteFrame(const uint32_t* pixels) {
  if (monitor_) {
    if (server_ && server_->IsOpen()) server_->PublishVideo(reinterpret_cast<const uint8_t*>(pixels));
  } else if (Writing()) {
    Wrote(writer_.WriteFrame(pixels));
    if (kind_ == kOutputQxv) writer_.RunPendingFlush();
  }
  ++frameIndex_;
}

void FrameWorker::VideoStep() {
  const bool sound = feed_.audioChannels > 0;
  const bool avi = !monitor_ && kind_ == kOutputAvi;
  if (sound && !avi && videoTime_ >= audioTime_ + videoLeadLimit_) return;
  if (!feed_.frameQueue || feed_.frameQueue->GetCount() <= 0) return;
  auto* f = static_cast<GrabbedFrame*>(feed_.frameQueue->Pop(100));
  if (!f) return;
  const double t = f->time;
  if (firstFrameTime_ < 0) firstFrameTime_ = t;
  auto* pixels = reinterpret_cast<uint32_t*>(f->Pixels());
  bool written = false;
  if (!FrameRateLimited(t)) {
    ProcessFrame(pixels, f->width, f->height);
    if (!flags_.motionWaiting.load() && !flags_.paused.load()) {
      if (flags_.pauseEnded.exchange(0)) pausedTotalMs_ += Now() - flags_.pauseStartMs.load();
      if (!avi) {
        const int64_t e = static_cast<int64_t>(std::trunc((t - firstFrameTime_) * 1000.0)) - pausedTotalMs_;
        const double fps = feed_.recordFps;
        // Early: before its slot, the slot's start cut to whole milliseconds
        // as e is (a frame right on time is not early).
        if (frameIndex_ > 0 && e < static_cast<int64_t>((frameIndex_ + extraFrames_) * 1000.0 / fps)) {
        } else {
          if (frameIndex_ > 0) {
            while (e > (frameIndex_ + extraFrames_ + 1) * 1000.0 / fps) WriteRepeat();
          }
          WriteFrame(pixels);
          written = true;
        }
      } else if (writer_.AviAcceptsFrames()) {
        // The index of the frame's slot (a frame right on its slot's start
        // is not counted into the slot before it).
        const int32_t d =
            static_cast<int32_t>((t - firstFrameTime_ - pausedTotalMs_ / 1000.0) * feed_.recordFps + 1e-6);
        if (d > writer_.LastAviIndex() && Writing()) {
          Wrote(writer_.WriteAviFrame(pixels, d));
          frameIndex_ = d;
          written = true;
        }
      }
    }
  }
  FreeGrabbedFrame(f);
  if (!written) return;
  if (!audioRingEmptied_) {
    // Sound captured before the first picture is not part of the recording.
    audioRingEmptied_ = true;
    if (feed_.audioRing) feed_.audioRing->Reset();
  }
  ++limitFrameCount_;
  videoTime_ = (frameIndex_ + extraFrames_) / feed_.recordFps;
}

void FrameWorker::HandOver(uint8_t* block) {
  if (monitor_) {
    if (server_ && server_->IsOpen()) server_->PublishAudio(block);
  } else if (Writing()) {
    Wrote(writer_.WriteAudio(block, blockBytes_));
  }
}

void FrameWorker::AudioStep() {
  if (feed_.audioChannels <= 0 || !feed_.audioRing || blockBytes_ <= 0) return;
  if (audioTime_ >= videoTime_ + leadLimit_) return;
  if (feed_.audioRing->GetUsed() <= kAudioChunk) return;
  chunk_.resize(kAudioChunk);
  if (offsetChunks_ < 0) {
    feed_.audioRing->Read(chunk_.data(), kAudioChunk, 1000);
    ++offsetChunks_;
    return;
  }
  if (offsetChunks_ > 0) {
    std::fill(chunk_.begin(), chunk_.end(), static_cast<uint8_t>(feed_.audioBits == 8 ? 128 : 0));
    --offsetChunks_;
  } else {
    const int32_t n = feed_.audioRing->Read(chunk_.data(), kAudioChunk, 1000);
    chunk_.resize(static_cast<size_t>(std::max(n, 0)));
  }
  AppendChunk();
  size_t used = 0;
  while (block_.size() - used >= static_cast<size_t>(blockBytes_)) {
    uint8_t* b = block_.data() + used;
    const double next = audioTime_ + blockDuration_;
    if (videoTime_ > next ||
        (!flags_.paused.load() && !flags_.motionWaiting.load() && droppedAudioMs_ >= pausedTotalMs_)) {
      HandOver(b);
      audioTime_ = next;
    } else {
      droppedAudioMs_ += static_cast<int64_t>(blockDuration_ * 1000.0);
      if (monitor_) {
        // Clients keep receiving sound: silence in its place.
        std::memset(b, writerBits_ == 8 ? 128 : 0, static_cast<size_t>(blockBytes_));
        HandOver(b);
      }
    }
    used += static_cast<size_t>(blockBytes_);
  }
  block_.erase(block_.begin(), block_.begin() + static_cast<std::ptrdiff_t>(used));
}

void FrameWorker::AppendChunk() {
  uint8_t* samples = chunk_.data();
  int32_t bytes = static_cast<int32_t>(chunk_.size());
  if (conversion_.Active()) {
    bytes = conversion_.Run(*wave_, samples, bytes, converted_);
    samples = converted_.data();
  }
  if (flags_.agcChecked.load()) {
    ApplyAutoGain(&agc_, samples, bytes, writerBits_);
  } else {
    ApplyGainFactor(samples, bytes, writerBits_, flags_.volumeLevel.load() * flags_.volumeMultiplier.load());
  }

  // Sound ends a wait for motion.
  if (!flags_.paused.load() && flags_.motionWaiting.load()) {
    const int32_t q = GetPeakLevel(samples, bytes, writerBits_);
    const bool quiet = settings_.config.motionDetectOn && settings_.config.motionResumeLevel >= q * 100.0 / 32767.0;
    if (!quiet) {
      const int64_t now = Now();
      lastMotionMs_ = now;
      flags_.motionWaiting.store(0);
      pausedTotalMs_ += now - waitStartMs_;
    }
  }

  block_.insert(block_.end(), samples, samples + bytes);
}

void FrameWorker::FlushAudio() {
  if (monitor_ || feed_.audioChannels <= 0 || blockBytes_ <= 0 || writerRate_ <= 0) return;
  const int32_t outFrame = writerChannels_ * writerBits_ / 8;
  const int32_t inFrame = feed_.audioChannels * feed_.audioBits / 8;
  if (outFrame <= 0 || inFrame <= 0) return;
  // The sound up to the video's end, in whole sample frames of the writer's.
  const double left = videoTime_ - audioTime_;
  if (left <= 0) return;
  const size_t need = static_cast<size_t>(left * writerRate_) * static_cast<size_t>(outFrame);
  // What is left in the ring goes the way of the rest: the audio offset,
  // the conversion and the gain, a chunk at most at a time.
  while (block_.size() < need) {
    if (offsetChunks_ > 0) {
      chunk_.assign(kAudioChunk, static_cast<uint8_t>(feed_.audioBits == 8 ? 128 : 0));
      --offsetChunks_;
    } else {
      const int32_t used = feed_.audioRing ? feed_.audioRing->GetUsed() : 0;
      const int32_t n = std::min(used, kAudioChunk) / inFrame * inFrame;
      if (n <= 0) break;
      chunk_.resize(static_cast<size_t>(n));
      const int32_t got = feed_.audioRing->Read(chunk_.data(), n, 0);
      if (got <= 0) break;
      if (offsetChunks_ < 0) {
        ++offsetChunks_;
        continue;
      }
      chunk_.resize(static_cast<size_t>(got / inFrame * inFrame));
    }
    AppendChunk();
  }
  const size_t bytes = std::min(block_.size(), need) / static_cast<size_t>(outFrame) * static_cast<size_t>(outFrame);
  if (bytes == 0) return;
  writer_.WriteAudio(block_.data(), static_cast<int32_t>(bytes));
  audioTime_ += double(bytes / static_cast<size_t>(outFrame)) / writerRate_;
  block_.clear();
}

// ---- Per-frame processing ----

void FrameWorker::ProcessFrame(uint32_t* pixels, int32_t w, int32_t h) {
  if (w <= 0 || h <= 0) return;
  if (flags_.timeOverlayChecked.load()) {
    RenderOverlay(w, h);
    BlendOverlay(pixels, w, h);
  }
  {
    qx::MutexLock lock(settings_.settingsMutex);
    const VidlogConfig& c = settings_.config;
    const int32_t n = w * h;
    if (flags_.noiseSettingsChanged.exchange(0) || (c.noiseFilterOn && noisePixels_ != n)) {
      AllocNoiseFilter(c.noiseFilterOn, w, h);
    }
    if (c.noiseFilterOn) ApplyNoiseFilter(pixels, w, h);
    if (flags_.motionSettingsChanged.exchange(0) ||
        (c.motionDetectOn && motionPrev_.size() != static_cast<size_t>(n))) {
      motionPrev_.clear();
      if (c.motionDetectOn) motionPrev_.assign(static_cast<size_t>(n), 0);
    }
    if (c.motionDetectOn) DetectMotion(pixels, w, h);
  }
  if (flags_.minimised.load()) return;
  if (flags_.stillRequested.load()) {
    {
      qx::MutexLock lock(stillMutex_);
      still_.assign(pixels, pixels + static_cast<size_t>(w) * h);
      stillWidth_ = w;
      stillHeight_ = h;
    }
    flags_.stillReady.store(1);
    // The dialog copies the frame and clears the request.
    while (flags_.stillRequested.load() && !flags_.stopRequest.load()) qx::SleepMs(10);
  }
  if (dialog_) dialog_->Present(pixels, w, h);
}

std::vector<uint32_t> FrameWorker::TakeStill(int32_t* width, int32_t* height) {
  qx::MutexLock lock(stillMutex_);
  *width = stillWidth_;
  *height = stillHeight_;
  return still_;
}

void FrameWorker::AllocNoiseFilter(int32_t on, int32_t w, int32_t h) {
  noisePrev_.clear();
  noiseCount_.clear();
  noiseAverage_.clear();
  noiseSumB_.clear();
  noiseSumG_.clear();
  noiseSumR_.clear();
  noisePixels_ = 0;
  if (!on || w <= 0 || h <= 0) return;
  const size_t n = static_cast<size_t>(w) * h;
  noisePrev_.assign(n, 0);
  noiseCount_.assign(n, 0);
  noiseAverage_.assign(n, 0);
  noiseSumB_.assign(n, 0);
  noiseSumG_.assign(n, 0);
  noiseSumR_.assign(n, 0);
  noisePixels_ = w * h;
}

void FrameWorker::ApplyNoiseFilter(uint32_t* pixels, int32_t w, int32_t h) {
  const int32_t n = w * h;
  if (noisePixels_ != n) return;
  const VidlogConfig& c = settings_.config;
  const uint32_t frames = static_cast<uint32_t>(std::max(c.noiseFrames, 1));
  const int64_t t = c.noiseThreshold;
  const int64_t limit = 3 * t * t;
  for (int32_t i = 0; i < n; ++i) {
    const uint32_t px = pixels[i];
    uint32_t& count = noiseCount_[static_cast<size_t>(i)];
    int32_t& sb = noiseSumB_[static_cast<size_t>(i)];
    int32_t& sg = noiseSumG_[static_cast<size_t>(i)];
    int32_t& sr = noiseSumR_[static_cast<size_t>(i)];
    uint32_t out;
    if (c.noiseExcludeLarge && Distance2(px, noisePrev_[static_cast<size_t>(i)]) >= limit) {
      count = 0;
      sb = sg = sr = 0;
      out = px;
    } else if (count < frames) {
      ++count;
      sb += Channel(px, 0);
      sg += Channel(px, 8);
      sr += Channel(px, 16);
      out = px;
    } else if (count == frames) {
      const uint32_t b = static_cast<uint32_t>(std::min<int32_t>(sb / int32_t(frames), 255));
      const uint32_t g = static_cast<uint32_t>(std::min<int32_t>(sg / int32_t(frames), 255));
      const uint32_t r = static_cast<uint32_t>(std::min<int32_t>(sr / int32_t(frames), 255));
      noiseAverage_[static_cast<size_t>(i)] = kOpaque | r << 16 | g << 8 | b;
      sb = Channel(px, 0);
      sg = Channel(px, 8);
      sr = Channel(px, 16);
      ++count;
      out = noiseAverage_[static_cast<size_t>(i)];
    } else {
      out = noiseAverage_[static_cast<size_t>(i)];
      ++count;
      sb += Channel(px, 0);
      sg += Channel(px, 8);
      sr += Channel(px, 16);
      if (count >= 2 * frames) count = frames;
    }
    noisePrev_[static_cast<size_t>(i)] = out;
    pixels[i] = out;
  }
}

void FrameWorker::DetectMotion(uint32_t* pixels, int32_t w, int32_t h) {
  const size_t n = static_cast<size_t>(w) * h;
  if (motionPrev_.size() != n) return;
  const VidlogConfig& c = settings_.config;
  const int64_t limit = 3 * int64_t{c.motionPixelChange} * c.motionPixelChange;
  int64_t changed = 0;
  for (size_t i = 0; i < n; ++i) {
    if (Distance2(pixels[i], motionPrev_[i]) >= limit) ++changed;
    motionPrev_[i] = pixels[i];
  }
  const int64_t now = Now();
  if (c.motionRatio / 1000.0 > double(changed) * 100.0 / double(n)) {
    if (now - lastMotionMs_ >= c.motionHoldMs && !flags_.motionWaiting.load()) {
      flags_.motionWaiting.store(1);
      waitStartMs_ = now;
    }
  } else {
    lastMotionMs_ = now;
    if (flags_.motionWaiting.exchange(0)) pausedTotalMs_ += now - waitStartMs_;
  }
  if (flags_.motionWaiting.load()) {
    for (size_t i = 0; i < n; ++i) {
      const uint32_t p = pixels[i];
      const uint32_t v = static_cast<uint32_t>((Channel(p, 16) + Channel(p, 8) + Channel(p, 0)) / 3);
      pixels[i] = kOpaque + v * 0x010101u;
    }
  }
}

void FrameWorker::RenderOverlay(int32_t w, int32_t h) {
  const qx::LocalTime lt = qx::ClockLocalTime();
  std::string text;
  if (lt.year >= 1 && lt.year <= 9999 && lt.month >= 1 && lt.month <= 12 && lt.day >= 1 && lt.day <= 31) {
    char b[64];
    std::snprintf(b, sizeof b, " %4d/%s/%s %s:%s:%s ", lt.year, FormatTwoDigits(lt.month).c_str(),
                  FormatTwoDigits(lt.day).c_str(), FormatTwoDigits(lt.hour).c_str(), FormatTwoDigits(lt.minute).c_str(),
                  FormatTwoDigits(lt.second).c_str());
    text = b;
  } else {
    text = "?\?\?\?/?\?/?\? (?\?) ?\?:?\?:?\?";  // "????/??/?? (??) ??:??:??"
  }
  if (text == overlayText_ || !overlay_) return;
  const int32_t e = w > 320 || h > 240 ? 3 : 1;
  const int32_t fontHeight = std::max(h / 20, 8) * e;
  const std::string face = w < 320 || h < 240 ? "Terminal" : "MS UI Gothic";
  std::vector<uint32_t> drawn;
  int32_t dw = 0, dh = 0;
  if (!overlay_->Render(text, face, fontHeight, &drawn, &dw, &dh) || dw <= 0 || dh <= 0 ||
      drawn.size() < static_cast<size_t>(dw) * dh) {
    return;
  }
  // Every lit pixel is opaque, black is transparent.
  for (uint32_t& p : drawn) p = (p & 0xFFFFFF) ? (p | kOpaque) : 0;
  if (e == 3) {
    // A third of the size: soft edges.
    const int32_t sw = std::max(dw / 3, 1), sh = std::max(dh / 3, 1);
    std::vector<uint32_t> small(static_cast<size_t>(sw) * sh);
    ResizeRgb32(reinterpret_cast<const uint8_t*>(drawn.data()), dw, dh, reinterpret_cast<uint8_t*>(small.data()), sw,
                sh);
    drawn.swap(small);
    dw = sw;
    dh = sh;
  }
  overlayText_ = text;
  overlayPixels_.swap(drawn);
  overlayWidth_ = dw;
  overlayHeight_ = dh;
}

void FrameWorker::BlendOverlay(uint32_t* pixels, int32_t w, int32_t h) const {
  const int32_t left = w / 40;
  for (int32_t r = 0; r < overlayHeight_; ++r) {
    // The overlay's last row lies on the picture's bottom row (rows bottom-up).
    const int32_t y = overlayHeight_ - 1 - r;
    if (y >= h) continue;
    for (int32_t x = 0; x < overlayWidth_; ++x) {
      const int32_t px = left + x;
      if (px >= w) break;
      const uint32_t o = overlayPixels_[static_cast<size_t>(r) * overlayWidth_ + x];
      int32_t a = Channel(o, 24);
      uint32_t colour = o;
      if (a < 128) {
        a = 128;
        colour = 0;
      }
      uint32_t& p = pixels[static_cast<size_t>(y) * w + px];
      uint32_t out = kOpaque;
      for (int shift = 0; shift <= 16; shift += 8) {
        const int32_t v = (Channel(colour, shift) * a + Channel(p, shift) * (255 - a)) / 255;
        out |= static_cast<uint32_t>(v) << shift;
      }
      p = out;
    }
  }
}

}  // namespace qx::recorder
