// CWasapiCapture: captures one sound endpoint (a recording device, or a
// playback device in loopback) and hands fixed-size blocks of the target
// format (44100 Hz 16-bit stereo for every user) to a callback on its own
// thread, whatever the device's format: many channels or float samples are
// mixed down to 16-bit stereo, a device faster than the target is
// low-passed, and the rest is converted.
//
// The endpoint queries work on any thread; Start and Stop are the owner's.
// Stop wakes the capture thread and joins it, so nothing of the capture
// runs once it has returned.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/media/endpoint/endpoints.h"
#include "platform/sync.h"
#include "platform/thread.h"

class CWasapiCapture {
 public:
  // A full block of blockSize bytes; runs on the capture thread.
  using Callback = void (*)(void* context, const uint8_t* block, int32_t bytes);

  CWasapiCapture();
  ~CWasapiCapture();  // stops
  CWasapiCapture(const CWasapiCapture&) = delete;
  CWasapiCapture& operator=(const CWasapiCapture&) = delete;

  // Number of active endpoints of the render (1) or capture (0) flow; -1
  // when the system has no endpoint enumerator.
  int32_t CountEndpoints(int32_t render) const;
  // The friendly name of endpoint index of the flow; empty when there is none.
  std::string GetEndpointName(int32_t render, int32_t index) const;
  // 1 when one of the active render endpoints has exactly this friendly
  // name, else 0.
  int32_t IsRenderEndpoint(const std::string& name) const;

  // Opens endpoint index of the render (loopback 1; index -1: the default
  // render endpoint) or capture (loopback 0) flow and takes its format.
  // 0 on success, -1 otherwise (a previous stream is closed either way).
  int32_t Open(int32_t loopback, int32_t index);

  // Starts capturing the endpoint of the flow whose friendly name equals
  // name (the first such; an empty name with loopback 1: the default render
  // endpoint) into blocks of blockSize bytes of the target format. 1 when
  // the capture thread started; 0 for an unknown name, a target the
  // converter cannot make (channels 1 or 2; 8, 16, 24 or 32 bits) or when
  // already running. A device that does not open leaves the thread running
  // without sound until Stop.
  int32_t Start(int32_t loopback, const std::string& name, int32_t channels, int32_t rate, int32_t bits,
                int32_t blockSize, void* context, Callback callback);
  // Ends the capture: wakes the thread and joins it. Nothing when not running.
  void Stop();

  // How much sound the device is asked to hand over at a time, in bytes of
  // the target format (0: the back-end's choice); for the next Start.
  void SetFragmentBytes(int32_t bytes) { fragmentBytes_ = bytes; }

  // The device format of the stream open now (the capture thread's while it
  // runs; read after Stop or on the thread).
  const qx::endpoint::EndpointFormat& DeviceFormat() const { return device_; }
  bool Running() const { return running_.load(); }
  // What the capture thread built for the stream: the anti-alias filter and
  // the converter (valid once a block came, or after Stop).
  bool HadFilter() const { return hadFilter_.load(); }
  bool HadConverter() const { return hadConverter_.load(); }
  bool HadMixDown() const { return hadMixDown_.load(); }
  // Blocks delivered since Start.
  int64_t Blocks() const { return blocks_.load(); }

 private:
  static uint32_t ThreadMain(void* self);
  void CaptureThreadProc();
  void Deliver(const uint8_t* data, int32_t bytes);

  // Parameters of the running capture.
  int32_t loopback_ = 0;
  int32_t index_ = 0;
  int32_t targetChannels_ = 2, targetRate_ = 44100, targetBits_ = 16;
  int32_t blockSize_ = 0;
  int32_t fragmentBytes_ = 0;
  void* context_ = nullptr;
  Callback callback_ = nullptr;

  std::shared_ptr<qx::endpoint::Backend> backend_;
  std::mutex streamMutex_;  // the stream, for Stop's wake-up
  std::unique_ptr<qx::endpoint::CaptureStream> stream_;
  qx::endpoint::EndpointFormat device_;

  // Double buffering of the blocks.
  std::vector<uint8_t> blocks[2];
  int32_t fill_[2] = {0, 0};
  int32_t current_ = 0;

  std::atomic<bool> stopRequest_{false};
  std::atomic<bool> running_{false};
  std::atomic<bool> hadFilter_{false}, hadConverter_{false}, hadMixDown_{false};
  std::atomic<int64_t> blocks_{0};
  qx::Event stopped_{qx::kManualReset};  // set with stopRequest_, for a thread without a stream
  std::unique_ptr<qx::Thread> thread_;
};
