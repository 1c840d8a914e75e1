/*
 * Keeps the camera delivering frames for the preview and adds sound and a writer for the length of
 * a recording. Opening a device or changing its format ends in Run, which starts the frame worker
 * first and the delivery second; the queue carries the frames from one to the other.
 * StartRecording readies the sound, the writer and the worker's source values, and StopRecording
 * closes the writer once the worker has left its recording state. Session and worker share the
 * queue, the ring and the flags, so both sides must have stopped before the queue is emptied.
 */
#include "recorder/core/capture_session.h"

#include "engine/media/capture/capture_formats.h"
#include "engine/media/endpoint/wasapi_capture.h"
#include "engine/queue/grabbed_frame.h"
#include "platform/time.h"
#include "recorder/core/frame_worker.h"
#include "recorder/core/vidlog_settings.h"

namespace qx::recorder {

AudioList FillAudioList() {
  AudioList list;
  list.entries.emplace_back(kNoAudioEntry);
  for (std::string& name : GetDeviceNames(DeviceCategory::kAudioInput)) list.entries.push_back(std::move(name));
  CWasapiCapture endpoints;
  const int32_t count = endpoints.CountEndpoints(1);
  // A negative count leaves loopbackIndex at -1, while zero endpoints still add the loopback
  // entry. With two capture devices the loopback entry gets index 3 and the endpoint names start
  // at 4.
  if (count >= 0) {
    list.loopbackIndex = static_cast<int32_t>(list.entries.size());
    list.entries.emplace_back(kLoopbackEntry);
    for (int32_t i = 0; i < count; ++i) list.entries.push_back(endpoints.GetEndpointName(1, i));
  }
  return list;
}

std::unique_ptr<SoundSource> OpenAudioSource(const std::string& name) {
  return OpenSoundSource(name);
}

BufferProposal SetAudioBufferMs(SoundCapture& source, int32_t channels, int32_t bits, int32_t rate, int32_t ms) {
  // The stored time is 1..100 ms; a damaged settings file proposes nothing.
  if (ms < 1 || ms > kMaxAudioBufferMs || channels < 1 || bits < 8 || rate < 1) return BufferProposal::kNotSupported;
  const uint32_t bytes = ProposedAudioBufferBytes(channels, bits, rate, ms);
  // Checked while still unsigned, since a larger size would turn negative in the cast below.
  if (bytes == 0 || bytes > uint32_t(INT32_MAX)) return BufferProposal::kNotSupported;
  return source.ProposeBuffer(static_cast<int32_t>(bytes)) ? BufferProposal::kAccepted : BufferProposal::kNotSupported;
}

CaptureSession::CaptureSession(VidlogSettings& settings, WorkerFlags& flags, FrameWorker& worker)
    : settings_(settings), flags_(flags), worker_(worker) {
  audioRing_.Allocate(kAudioRingBytes);
  audioRing_.Reset();
  videoGrabber_.keepNewest.store(1);
  videoGrabber_.timeOffset.store(-1);
  videoGrabber_.skipRemaining.store(-1);
  audioGrabber_.timeOffset.store(-1);
  audioGrabber_.skipRemaining.store(-1);
}

// The worker and the callbacks hold pointers to the queue, the ring and the grabbers, so they have
// to stop before these members are destroyed.
CaptureSession::~CaptureSession() {
  StopVideoGraph();
  StopSound();
}

OpenResult CaptureSession::OpenDevice(int32_t index) {
  // Selected before anything is stopped: an index without a device leaves the present capture
  // running.
  std::unique_ptr<MediaDevice> device = input_.SelectDevice(index);
  if (!device) return OpenResult::kNoDevice;
  StopVideoGraph();
  input_.Use(std::move(device));
  // The first format the device takes (the list holds only those).
  return Run(input_.FirstRequest());
}

OpenResult CaptureSession::CaptureFormatDialog() {
  if (!input_.Device()) return OpenResult::kNoDevice;
  return input_.Formats().empty() ? Run(CaptureRequest{}) : ChangeFormat(0);
}

OpenResult CaptureSession::ChangeFormat(int32_t index) {
  if (!input_.Device()) return OpenResult::kNoDevice;
  if (index < 0 || static_cast<size_t>(index) >= input_.Formats().size()) return OpenResult::kNotRunning;
  StopVideoGraph();
  return Run(VideoInputDevice::RequestFor(input_.Formats()[static_cast<size_t>(index)]));
}

OpenResult CaptureSession::Run(const CaptureRequest& request) {
  // Needed here as well, because CaptureFormatDialog comes straight to Run when the format list is
  // empty.
  StopVideoGraph();
  if (!input_.Open(request)) return OpenResult::kNotRunning;
  captureFps_ = input_.Fps();
  width_ = input_.Width();
  height_ = input_.Height();

  DrainQueue();
  videoGrabber_.videoQueue.store(&frameQueue_);
  videoGrabber_.timeBase.store(0);
  CaptureFeed feed;
  feed.frameQueue = &frameQueue_;
  feed.audioRing = &audioRing_;
  feed.width = width_;
  feed.height = height_;
  feed.recordFps = captureFps_;
  // The worker runs before the delivery starts, so the first frames already have a reader.
  if (!worker_.Start(feed)) {
    input_.Stop();
    return OpenResult::kNotRunning;
  }
  if (!input_.Start(&videoGrabber_)) {
    worker_.Stop();
    input_.Stop();
    return OpenResult::kNotRunning;
  }
  return OpenResult::kOpened;
}

void CaptureSession::StopVideoGraph() {
  // Polled on the program clock, as in StopRecording.
  if (worker_.Running()) {
    // The polling comes before the join because worker_.Stop blocks without calling pollWait, and
    // the worker may itself be waiting for the interface thread. Loop clears workerRunning as its
    // last step.
    flags_.stopRequest.store(1);
    while (flags_.workerRunning.load()) PollWait();
  }
  worker_.Stop();  // joins the thread that has ended
  input_.Stop();
  DrainQueue();
}

void CaptureSession::PollWait() {
  if (pollWait)
    pollWait();
  else
    qx::ClockSleep(10);
}

void CaptureSession::DrainQueue() {
  while (frameQueue_.GetCount() > 0) FreeGrabbedFrame(static_cast<GrabbedFrame*>(frameQueue_.Pop(10)));
}

StartResult CaptureSession::StartRecording(RecorderWriter& writer, const std::vector<uint8_t>& codecState,
                                           const std::string& outputFile) {
  VidlogConfig config;
  {
    // Copied so that the lock is not held while devices and the writer open; the monitor format
    // set below changes the copy, not the settings.
    qx::MutexLock lock(settings_.settingsMutex);
    config = settings_.config;
  }
  monitor_ = flags_.monitorOutput.load() != 0;
  if (monitor_) config.outputFormat = kOutputMonitor;

  // The sound input, run into the ring.
  StopSound();
  // Stays 0 unless the input really starts, so a failed open or start gives a recording without
  // sound instead of an error.
  audioChannels_ = 0;
  if (std::unique_ptr<SoundSource> source = OpenAudioSource(config.audioDeviceName.Get());
      source && sound_.Open(*source)) {
    if (config.audioBufferProposeOn)
      SetAudioBufferMs(sound_, sound_.Channels(), sound_.Bits(), sound_.Rate(), config.audioBufferMs);
    audioRing_.Reset();
    // The worker does not read the ring before it records, so a callback that waited for room now
    // could wait for nobody.
    audioGrabber_.blocking.store(0);
    audioGrabber_.audioRing.store(&audioRing_);
    if (sound_.Start(&audioGrabber_, kRingRate, kRingChannels, kRingBits))
      audioChannels_ = kRingChannels;
    else
      StopSound();
  }

  recordFps_ = captureFps_ > 0 ? captureFps_ : 30;
  // With a limit of 15, a 60 fps capture is recorded at 15 and a 10 fps capture stays at 10.
  if (flags_.frameRateLimitChecked.load() && recordFps_ > flags_.frameRateLimitValue.load())
    recordFps_ = flags_.frameRateLimitValue.load();

  RecordingFormat format;
  format.width = width_;
  format.height = height_;
  format.fps = recordFps_;
  format.audio = audioChannels_ > 0;
  const StartResult started = writer.Start(config, codecState, outputFile, format);
  if (started != StartResult::kStarted) {
    StopSound();
    audioChannels_ = 0;
    return started;
  }

  // Sound from here on belongs to the recording; the sound callback waits
  // for room from now on, the video callback keeps only the newest frame.
  audioRing_.Reset();
  audioGrabber_.timeBase.store(0);
  audioGrabber_.skipRemaining.store(-1);
  audioGrabber_.timeOffset.store(-1);
  audioGrabber_.blocking.store(audioChannels_ > 0 ? 1 : 0);
  videoGrabber_.blocking.store(0);
  // BeginRecording copies these values once, on entering the recording state, so they must be
  // stored before flags_.recording is set.
  worker_.SetRecordingSource(audioChannels_ > 0 ? kRingRate : 0, audioChannels_, kRingBits, recordFps_);
  return StartResult::kStarted;
}

StopResult CaptureSession::StopRecording(RecorderWriter& writer) {
  audioGrabber_.blocking.store(0);
  videoGrabber_.blocking.store(0);
  // On seeing this the worker flushes its remaining sound into the writer and then clears
  // workerRecording, which is why the writer may not be stopped before the poll below ends.
  flags_.recording.store(0);
  // Polled on the program clock: a worker in its recording state sleeps on
  // it, and a test's manual clock is moved by its driving thread's sleeps.
  while (flags_.workerRecording.load() && worker_.Running()) PollWait();
  StopResult result = StopResult::kClosed;
  // Uses the mode latched by StartRecording, so a change of the monitor flag during the recording
  // has no effect here.
  if (!monitor_) result = writer.Stop();
  StopSound();
  audioChannels_ = 0;
  return result;
}

void CaptureSession::StopSound() {
  // Cleared first so that a callback waiting for room does not hold up the stop; the ring is
  // detached after the input has stopped.
  audioGrabber_.blocking.store(0);
  sound_.Stop();
  audioGrabber_.audioRing.store(nullptr);
}

}  // namespace qx::recorder
