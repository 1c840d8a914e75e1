// Running capture devices: a video device delivering its pictures to a
// CSampleGrabberCB on one delivery thread, and a sound device delivering its
// PCM to another grabber (which converts it and fills its ring) on a second
// thread. Both open through the decode core (qx::av::AvSource), so MJPEG and
// H.264 cameras are decoded there.
//
// Synthetic devices (the lavfi input, which makes pictures and sound as fast
// as it is asked) are paced to their time stamps on the program clock
// (qx::ClockMs, qx::ClockSleep): frame n of a 30 fps device is handed over
// n / 30 s after the first, so tests that install a manual clock decide when
// each frame arrives. Real devices deliver at their own pace.
//
// Open, Start and Stop are called by the owner's thread; Delivered and
// Running may be read from any thread. A device stops delivering when it
// ends or fails; Stop is still to be called.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "engine/media/capture/capture_formats.h"
#include "engine/media/capture/devices.h"
#include "engine/media/capture/loopback_source.h"
#include "platform/thread.h"

class CSampleGrabberCB;
class CWasapiCapture;

namespace qx::av {
class AvSource;
struct SourceInfo;
}  // namespace qx::av

// What a video device is asked for; zero fields leave the choice to it.
struct CaptureRequest {
  int32_t width = 0;
  int32_t height = 0;
  double fps = 0;
  uint32_t fourcc = 0;  // the layout (YUYV, MJPG, H264, BGR3, BGR4, ...)
};

// The libavdevice name of a layout, which a request passes as the device's
// "input_format" ("yuyv422", "mjpeg", "h264", "bgr24", "bgr0"); empty for a
// layout without one, which is then not asked for.
std::string CaptureInputFormatName(uint32_t fourcc);

// Whether a device is paced by the program clock (a synthetic device).
bool IsSyntheticDevice(const MediaDevice& device);

// What both devices share: the opened source, one delivery thread into a
// grabber, the stop flag and the count of what was handed over.
class CaptureDelivery {
 public:
  CaptureDelivery(const CaptureDelivery&) = delete;
  CaptureDelivery& operator=(const CaptureDelivery&) = delete;

  bool IsOpen() const;
  // Ends the delivery (a paced wait ends when the clock moves) and closes
  // the device.
  void Stop();
  bool Running() const;
  // What was handed over since Start (pictures, or bytes of sound).
  int64_t Delivered() const { return delivered_.load(); }

 protected:
  CaptureDelivery();
  ~CaptureDelivery();
  // Starts `entry(self)` on the delivery thread. False when not open or
  // already running.
  bool StartThread(CSampleGrabberCB* grabber, uint32_t (*entry)(void*), void* self);

  std::unique_ptr<qx::av::AvSource> source_;
  bool paced_ = false;
  CSampleGrabberCB* grabber_ = nullptr;
  std::unique_ptr<qx::Thread> thread_;
  std::atomic<bool> stop_{false};
  std::atomic<int64_t> delivered_{0};
};

class VideoCapture : public CaptureDelivery {
 public:
  VideoCapture();
  ~VideoCapture();  // stops
  VideoCapture(const VideoCapture&) = delete;
  VideoCapture& operator=(const VideoCapture&) = delete;

  // Opens the device with the request. False when it does not open or gives
  // no pictures.
  bool Open(const MediaDevice& device, const CaptureRequest& request);
  // The format the device delivers (layout, size, shortest interval from its
  // frame rate): a synthetic device's one format.
  CaptureFormat Format() const { return format_; }
  double Fps() const { return fps_; }

  // Starts the delivery thread: every picture goes to grabber->BufferCB as
  // 32-bit top-down pixels (the grabber's source size and subtype are set
  // here). False when not open or already running.
  bool Start(CSampleGrabberCB* grabber);

 private:
  static uint32_t ThreadEntry(void* self);
  void Deliver();

  CaptureFormat format_;
  double fps_ = 0;
};

// A sound input: a capture device, or the loopback kind, which captures a
// render endpoint (CWasapiCapture) as 44100 Hz 16-bit stereo blocks.
class SoundCapture : public CaptureDelivery {
 public:
  SoundCapture();
  ~SoundCapture();  // stops
  SoundCapture(const SoundCapture&) = delete;
  SoundCapture& operator=(const SoundCapture&) = delete;

  // Opens the device. False when it does not open or gives no sound.
  bool Open(const MediaDevice& device);
  // Opens a source of OpenSoundSource: its device, or the loopback of the
  // render endpoint its record names (false when there is no such endpoint).
  bool Open(const SoundSource& source);
  bool OpenLoopback(const QXCAOPENMEM& record);
  bool IsLoopback() const { return loopback_ != nullptr; }
  bool IsOpen() const;
  bool Running() const;
  // Ends the delivery (or the loopback capture, joined) and closes the input.
  void Stop();

  // The input's own sound (what the grabber converts from).
  int32_t Rate() const { return rate_; }
  int32_t Channels() const { return channels_; }
  int32_t Bits() const { return bits_; }

  // A proposed buffer of bytes of the input's sound: the loopback kind
  // takes it as its block and its device's fragment (true); a device keeps
  // its own buffers (false: not supported). For the next Start.
  bool ProposeBuffer(int32_t bytes);
  // The loopback kind's block (16384 bytes unless proposed).
  int32_t BlockBytes() const { return blockBytes_; }

  // Starts the delivery thread: the grabber converts every block to
  // outRate, outChannels, outBits and writes it into its ring.
  bool Start(CSampleGrabberCB* grabber, int32_t outRate, int32_t outChannels, int32_t outBits);

 private:
  static uint32_t ThreadEntry(void* self);
  void Deliver();
  static void OnLoopbackBlock(void* self, const uint8_t* block, int32_t bytes);

  int32_t rate_ = 0, channels_ = 0, bits_ = 0;
  std::unique_ptr<CWasapiCapture> loopback_;
  std::string loopbackName_;  // empty: the default render endpoint
  int32_t blockBytes_ = 16384;
};
