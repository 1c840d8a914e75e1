// The recorder's capture: the video device and its formats, the delivery of
// its frames (the newest only, cropped by the preview's zoom and pan) into
// the frame queue that the frame worker takes them from, the sound input
// that fills the audio ring while a recording runs, and the steps that
// start and stop a recording around the writer.
//
// Every function runs on the interface thread (the main dialog drives the
// session); the capture's own threads and the frame worker run beside it.
// The session links no Qt.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/media/av/sample_grabber.h"
#include "engine/media/capture/capture_formats.h"
#include "engine/media/capture/capture_graph.h"
#include "engine/media/capture/devices.h"
#include "engine/media/capture/filter_capture.h"
#include "engine/media/capture/video_input.h"
#include "engine/queue/que.h"
#include "recorder/core/recorder_writer.h"

namespace qx::recorder {

class FrameWorker;
class VidlogSettings;
struct WorkerFlags;

// 60 s of 48 kHz 16-bit stereo.
inline constexpr int32_t kAudioRingBytes = 11'520'000;
// The sound in the ring: what every input is converted to once.
inline constexpr int32_t kRingRate = 44100, kRingChannels = 2, kRingBits = 16;

inline constexpr const char* kNoAudioEntry = "使用しない";
inline constexpr const char* kLoopbackEntry = kLoopbackSourceName;

// The sound inputs as the main dialog lists them: "使用しない", the capture
// devices, then, when the system has an endpoint enumerator,
// "ループバック音源" (at loopbackIndex) and the render endpoints.
struct AudioList {
  std::vector<std::string> entries;
  int32_t loopbackIndex = -1;  // -1: no loopback entries
};
AudioList FillAudioList();

// The source of an audio entry (OpenSoundSource): "ループバック音源" and the
// render endpoints' names (tested first) are loopback sources, captured
// through the endpoint layer; else the capture device of exactly that name;
// else null, and the recording runs without sound.
std::unique_ptr<SoundSource> OpenAudioSource(const std::string& name);

// The answer to a proposed audio buffer.
enum class BufferProposal {
  kAccepted,
  kNotSupported,  // the input takes no proposal; it keeps its own buffers
};
// Proposes buffers of ms milliseconds of the given format
// (ProposedAudioBufferBytes: 3528 bytes for 20 ms of 44100 Hz 16-bit
// stereo) to a sound input, for its next Start. A loopback input takes it
// as its block; the inputs read through libavdevice and the synthetic ones
// take none (kNotSupported) and the recording goes on with their buffers.
// Times outside 1..kMaxAudioBufferMs (the environment dialog's range) are
// not proposed.
inline constexpr int32_t kMaxAudioBufferMs = 100;
BufferProposal SetAudioBufferMs(SoundCapture& source, int32_t channels, int32_t bits, int32_t rate, int32_t ms);

enum class OpenResult {
  kOpened,
  kNoDevice,    // the index names no device (any more)
  kNotRunning,  // the device did not open or does not deliver:
                // "選択デバイスは使用できる状態ではありません。..."
};

class CaptureSession {
 public:
  CaptureSession(VidlogSettings& settings, WorkerFlags& flags, FrameWorker& worker);
  ~CaptureSession();  // stops the capture and the sound input
  CaptureSession(const CaptureSession&) = delete;
  CaptureSession& operator=(const CaptureSession&) = delete;

  // ---- The video device ----

  // The video input devices by friendly name, in the system's order
  // (DuplicateDeviceNames: two have the same name).
  const std::vector<std::string>& EnumerateDevices() { return input_.EnumerateDevices(); }
  bool DuplicateDeviceNames() const { return input_.DuplicateDeviceNames(); }

  // (Re)opens device `index` of the last enumeration and starts capturing:
  // by index while names repeat and the number of devices is unchanged,
  // else by name. The format list is rebuilt; the first format the device
  // takes becomes the current one.
  OpenResult OpenDevice(int32_t index);
  // Captures again in format `index` of the list.
  OpenResult ChangeFormat(int32_t index);
  // The capture-format button (1081): V4L2 and synthetic devices have no
  // settings pages to show, so the capture is rebuilt with the first format
  // the device takes, as after opening it.
  OpenResult CaptureFormatDialog();
  // Stops the frame worker (its stop request, polled every 10 ms), the
  // delivery, and frees every frame still queued.
  void StopVideoGraph();

  const std::vector<CaptureFormat>& Formats() const { return input_.Formats(); }
  std::vector<std::string> FormatTexts() const { return input_.FormatTexts(); }
  // The list entry equal to the current format, -1 when none.
  int32_t CurrentFormatIndex() const { return input_.CurrentFormatIndex(); }
  const CaptureFormat& CurrentFormat() const { return input_.CurrentFormat(); }
  double CaptureFps() const { return captureFps_; }
  int32_t Width() const { return width_; }
  int32_t Height() const { return height_; }
  bool Capturing() const { return input_.Running(); }
  const std::string& DeviceName() const { return input_.DeviceName(); }
  // The open device (null before the first open).
  const MediaDevice* Device() const { return input_.Device(); }

  // The preview's zoom (percent 100..800) and pan centre live in the video
  // callback.
  CSampleGrabberCB& VideoGrabber() { return videoGrabber_; }
  CQue& FrameQueue() { return frameQueue_; }
  CRingBuffer& AudioRing() { return audioRing_; }
  const VideoCapture& Video() const { return input_.Video(); }
  const SoundCapture& Sound() const { return sound_; }
  const CSampleGrabberCB& AudioGrabber() const { return audioGrabber_; }

  // ---- Recording ----

  // StartRecording around the writer: opens the sound input of
  // audioDeviceName (none: a recording without sound) and runs it into the
  // ring, sets the rate written (recordFps: the capture's, or the frame-rate
  // limit when it is on and lower), starts the writer (not in monitor
  // output), then empties the ring again and lets the sound callback wait
  // for room. On a refused start the sound input is stopped again.
  StartResult StartRecording(RecorderWriter& writer, const std::vector<uint8_t>& codecState,
                             const std::string& outputFile);
  // StopRecording: the callbacks stop waiting, the worker leaves its
  // recording state (10 ms polls), the writer closes (not in monitor
  // output), the sound input stops.
  StopResult StopRecording(RecorderWriter& writer);
  double RecordFps() const { return recordFps_; }

  // One 10 ms step of the stop polls. The default sleeps on the program
  // clock; the main dialog keeps processing events meanwhile, since the
  // worker's code 8 is a blocking call on the interface thread.
  std::function<void()> pollWait;
  // The sound of the running recording (0 channels: none).
  int32_t AudioChannels() const { return audioChannels_; }

 private:
  OpenResult Run(const CaptureRequest& request);
  void DrainQueue();
  void PollWait();
  void StopSound();

  VidlogSettings& settings_;
  WorkerFlags& flags_;
  FrameWorker& worker_;

  CQue frameQueue_;
  CRingBuffer audioRing_;
  CSampleGrabberCB videoGrabber_;
  CSampleGrabberCB audioGrabber_;
  VideoInputDevice input_;  // the camera: devices, formats, delivery
  SoundCapture sound_;

  double captureFps_ = 0;
  int32_t width_ = 0, height_ = 0;
  double recordFps_ = 30;
  int32_t audioChannels_ = 0;
  bool monitor_ = false;
};

}  // namespace qx::recorder
