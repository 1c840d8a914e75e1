// The webcam tool's window-free side: the camera's preview (the device run
// into a grabber that keeps the newest frame, and a preview thread that hands
// each frame to the window and keeps it as the latest sample), the latest
// sample in the connected type (24-bit rows bottom-up, each padded to 4
// bytes), the saver of one sample, and the timed capture run on the 1 ms
// timer of the program clock.
//
// Threads: the interface thread opens, runs and stops the preview and starts
// and finishes a capture run. The device's delivery thread fills the
// grabber's queue; the preview thread takes from it, stores the sample under
// the store's mutex and presents it; the capture run's timer thread copies
// the sample, writes the files and talks to the interface through its host.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "engine/media/av/sample_grabber.h"
#include "engine/media/capture/video_input.h"
#include "engine/queue/que.h"
#include "platform/sync.h"
#include "platform/thread.h"
#include "platform/time.h"

namespace qx::picture {

// Bytes of one 24-bit row of width pixels, padded to 4.
size_t WebcamRowBytes(int32_t width);

// The newest picture of the camera in the connected type.
class WebcamSampleStore {
 public:
  // Stores a width x height picture of 32-bit pixels, rows bottom-up.
  void Put(const uint8_t* rgb32BottomUp, int32_t width, int32_t height);
  // Copies the latest sample; false (and nothing copied) before the first.
  bool Copy(std::vector<uint8_t>* bytes, int32_t* width, int32_t* height) const;
  void Clear();

 private:
  mutable qx::Mutex mutex_;
  std::vector<uint8_t> bytes_;
  int32_t width_ = 0, height_ = 0;
  bool has_ = false;
};

struct WebcamSaveSettings {
  bool jpeg = false;
  double scale = 100;    // percent
  int32_t nearest = 0;   // the nearest-neighbour resize option
  int32_t quality = 80;  // JPEG quality
};

// Saves one sample (24-bit rows bottom-up, padded) by the tool's table:
//   BMP at 100 %: the connected header and the rows as they are
//                 (54 + padded row x height bytes).
//   otherwise:    32-bit opaque rows top-down, resized to
//                 (int)(w x scale / 100) x (int)(h x scale / 100) unless at
//                 100 % (ResizePixelsExact: flat colours stay exact), written
//                 as a 24-bit top-down BMP or a JPEG at the quality.
// 1 when the whole file was written, else 0 (and no file).
int32_t SaveWebcamSample(const std::string& path, const uint8_t* rgb24, int32_t width, int32_t height,
                         const WebcamSaveSettings& settings);

// The camera run for the preview. The owner sets present (called on the
// preview thread with each frame, 32-bit rows bottom-up) before Run.
class WebcamPreview {
 public:
  WebcamPreview();
  ~WebcamPreview();  // stops
  WebcamPreview(const WebcamPreview&) = delete;
  WebcamPreview& operator=(const WebcamPreview&) = delete;

  VideoInputDevice& Input() { return input_; }
  const VideoInputDevice& Input() const { return input_; }
  // Opens the bound device with the request and starts its delivery and the
  // preview thread. False when the device does not open or run.
  bool Run(const CaptureRequest& request);
  // Stops the delivery and the preview thread and frees queued frames.
  void Stop();
  bool Running() const { return running_; }
  // The connected size (the device's current format).
  int32_t Width() const { return input_.Width(); }
  int32_t Height() const { return input_.Height(); }
  const WebcamSampleStore& Samples() const { return samples_; }
  // Frames the preview thread has taken since the last Run.
  uint64_t Frames() const { return frames_.load(); }

  std::function<void(const uint8_t* rgb32BottomUp, int32_t width, int32_t height)> present;

 private:
  static uint32_t ThreadMain(void* self);
  void Drain();

  VideoInputDevice input_;
  CSampleGrabberCB grabber_;
  CQue queue_;
  WebcamSampleStore samples_;
  qx::Thread thread_;
  bool running_ = false;
  std::atomic<uint64_t> frames_{0};
};

// What a capture run asks of the tool. Every call comes from the timer's
// thread.
class WebcamCaptureHost {
 public:
  virtual ~WebcamCaptureHost() = default;
  virtual std::string NewTempFilePath() = 0;
  // Hands a written file to the document.
  virtual void AddTempFile(const std::string& path) = 0;
  // "現在の状態: キャプチャリング (%d/%d)", to be shown by the interface thread.
  virtual void ShowState(const std::string& text) = 0;
  // The first failed write of a run.
  virtual void WriteFailed() = 0;
  // The run has ended (the timer stops after this call); posted once.
  virtual void CaptureEnded() = 0;
};

// "現在の状態: キャプチャリング (%d/%d)".
std::string CapturingStateText(int32_t taken, int32_t frames);

// A timed series of grabs: every 1 ms tick adds 1 to an accumulator; when
// it reaches the interval 1000 / rate the interval is taken off (the rest
// carried) and the latest sample is saved and handed over. A tick without a
// sample saves and counts nothing. The stop request, the count reached or a
// failed write ends the run on the next tick.
class WebcamCaptureRun {
 public:
  WebcamCaptureRun() = default;
  ~WebcamCaptureRun();  // stops the timer
  WebcamCaptureRun(const WebcamCaptureRun&) = delete;
  WebcamCaptureRun& operator=(const WebcamCaptureRun&) = delete;

  // Resets the counts and the accumulator for frames at rate.
  void Prepare(int32_t frames, double rate, const WebcamSaveSettings& settings, const WebcamSampleStore& samples,
               WebcamCaptureHost& host);
  // Prepare, then the 1 ms timer on the program clock. False when the timer
  // does not start.
  bool Start(int32_t frames, double rate, const WebcamSaveSettings& settings, const WebcamSampleStore& samples,
             WebcamCaptureHost& host);
  // Any thread: JPEG or BMP from the next grab on (the check box stays
  // live while a run goes).
  void SetJpeg(bool on) { jpeg_.store(on); }
  // Any thread: the next tick ends the run.
  void RequestStop() { stop_.store(true); }
  // Joins the timer once the run has ended (not from the timer's thread).
  void Finish() { timer_.Stop(); }
  // One tick (the timer's thread; tests call it directly after Prepare).
  void Tick();

  int32_t Taken() const { return taken_.load(); }
  int32_t Added() const { return added_.load(); }
  bool Ended() const { return ended_.load(); }
  bool WriteFailedOnce() const { return writeFailed_.load(); }

 private:
  qx::PeriodicTimer timer_;
  std::atomic<bool> stop_{false};
  std::atomic<bool> ended_{false};
  std::atomic<bool> writeFailed_{false};
  std::atomic<bool> jpeg_{false};
  std::atomic<int32_t> taken_{0};
  std::atomic<int32_t> added_{0};
  // Set before the timer starts; the timer's thread alone uses them after.
  int32_t frames_ = 0;
  double interval_ = 100;
  double accumulator_ = 0;
  WebcamSaveSettings settings_;
  const WebcamSampleStore* samples_ = nullptr;
  WebcamCaptureHost* host_ = nullptr;
  std::vector<uint8_t> buffer_;
};

}  // namespace qx::picture
