#include "recorder/core/capture_session.h"

#include <cmath>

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

CaptureSession::~CaptureSession() {
  StopVideoGraph();
  StopSound();
}

const std::vector<std::string>& CaptureSession::EnumerateDevices() {
  deviceNames_.clear();
  duplicateNames_ = false;
  for (std::string& name : GetDeviceNames(DeviceCategory::kVideoInput)) {
    for (const std::string& seen : deviceNames_) duplicateNames_ = duplicateNames_ || seen == name;
    deviceNames_.push_back(std::move(name));
  }
  return deviceNames_;
}

std::unique_ptr<MediaDevice> CaptureSession::BindSelected(int32_t index) {
  if (index < 0 || static_cast<size_t>(index) >= deviceNames_.size()) return nullptr;
  if (duplicateNames_ && CountDevices(DeviceCategory::kVideoInput) == static_cast<int32_t>(deviceNames_.size()))
    return BindDeviceByIndex(DeviceCategory::kVideoInput, index);
  duplicateNames_ = false;
  return BindDeviceByName(DeviceCategory::kVideoInput, deviceNames_[static_cast<size_t>(index)].c_str());
}

void CaptureSession::BuildFormatList(const MediaDevice& device) {
  formats_.clear();
  filter_.reset();
  if (device.inputFormat == kFilterInput) {
    // A registered capture filter (the suite's virtual camera): its
    // capabilities as its pin offers them.
    filter_ = std::make_unique<FilterCapture>();
    if (filter_->Bind(device))
      formats_ = filter_->Formats();
    else
      filter_.reset();
    return;
  }
  if (device.inputFormat == "video4linux2") {
    if (std::unique_ptr<V4l2Queries> queries = OpenV4l2Queries(device.url)) formats_ = ListCaptureFormats(*queries);
    return;
  }
  // A synthetic device offers its one format.
  VideoCapture probe;
  if (probe.Open(device, CaptureRequest{})) formats_.push_back(probe.Format());
}

std::vector<std::string> CaptureSession::FormatTexts() const {
  std::vector<std::string> texts;
  texts.reserve(formats_.size());
  for (const CaptureFormat& f : formats_) texts.push_back(f.Text());
  return texts;
}

int32_t CaptureSession::CurrentFormatIndex() const {
  for (size_t i = 0; i < formats_.size(); ++i) {
    const CaptureFormat& f = formats_[i];
    if (f.fourcc == current_.fourcc && f.width == current_.width && f.height == current_.height &&
        f.minInterval == current_.minInterval)
      return static_cast<int32_t>(i);
  }
  return -1;
}

OpenResult CaptureSession::OpenDevice(int32_t index) {
  std::unique_ptr<MediaDevice> device = BindSelected(index);
  if (!device) return OpenResult::kNoDevice;
  StopVideoGraph();
  device_ = std::move(device);
  deviceName_ = device_->name;
  BuildFormatList(*device_);
  // The first format the device takes (the list holds only those).
  CaptureRequest request;
  if (!formats_.empty()) {
    request.width = formats_[0].width;
    request.height = formats_[0].height;
    request.fps = formats_[0].minInterval > 0 ? 1e7 / double(formats_[0].minInterval) : 0;
    request.fourcc = formats_[0].fourcc;
  }
  return Run(request);
}

OpenResult CaptureSession::CaptureFormatDialog() {
  if (!device_) return OpenResult::kNoDevice;
  return formats_.empty() ? Run(CaptureRequest{}) : ChangeFormat(0);
}

OpenResult CaptureSession::ChangeFormat(int32_t index) {
  if (!device_) return OpenResult::kNoDevice;
  if (index < 0 || static_cast<size_t>(index) >= formats_.size()) return OpenResult::kNotRunning;
  StopVideoGraph();
  const CaptureFormat& f = formats_[static_cast<size_t>(index)];
  CaptureRequest request;
  request.width = f.width;
  request.height = f.height;
  request.fps = f.minInterval > 0 ? 1e7 / double(f.minInterval) : 0;
  request.fourcc = f.fourcc;
  return Run(request);
}

OpenResult CaptureSession::Run(const CaptureRequest& request) {
  StopVideoGraph();
  if (device_ && device_->inputFormat == kFilterInput) return RunFilter(request);
  if (!device_ || !video_.Open(*device_, request)) return OpenResult::kNotRunning;
  // The format the device now delivers: the list's entry that was asked
  // for when the device took its layout and size, else what it reports.
  current_ = video_.Format();
  for (const CaptureFormat& f : formats_) {
    if (f.fourcc == request.fourcc && f.width == current_.width && f.height == current_.height && f.minInterval > 0 &&
        std::abs(1e7 / double(f.minInterval) - request.fps) < 1e-6) {
      current_ = f;
      break;
    }
  }
  captureFps_ = current_.minInterval > 0 ? 1e7 / double(current_.minInterval) : video_.Fps();
  width_ = current_.width;
  height_ = current_.height;

  DrainQueue();
  videoGrabber_.videoQueue.store(&frameQueue_);
  videoGrabber_.timeBase.store(0);
  CaptureFeed feed;
  feed.frameQueue = &frameQueue_;
  feed.audioRing = &audioRing_;
  feed.width = width_;
  feed.height = height_;
  feed.recordFps = captureFps_;
  if (!worker_.Start(feed)) {
    video_.Stop();
    return OpenResult::kNotRunning;
  }
  if (!video_.Start(&videoGrabber_)) {
    worker_.Stop();
    video_.Stop();
    return OpenResult::kNotRunning;
  }
  return OpenResult::kOpened;
}

OpenResult CaptureSession::RunFilter(const CaptureRequest& request) {
  if (!filter_ || formats_.empty()) return OpenResult::kNotRunning;
  // The filter delivers its pin's format: the entry asked for when it is
  // listed, else the first.
  current_ = formats_[0];
  for (const CaptureFormat& f : formats_)
    if (f.width == request.width && f.height == request.height) current_ = f;
  captureFps_ = current_.minInterval > 0 ? 1e7 / double(current_.minInterval) : 30;
  width_ = current_.width;
  height_ = current_.height;
  DrainQueue();
  videoGrabber_.videoQueue.store(&frameQueue_);
  videoGrabber_.timeBase.store(0);
  CaptureFeed feed;
  feed.frameQueue = &frameQueue_;
  feed.audioRing = &audioRing_;
  feed.width = width_;
  feed.height = height_;
  feed.recordFps = captureFps_;
  if (!worker_.Start(feed)) return OpenResult::kNotRunning;
  if (!filter_->Start(&videoGrabber_)) {
    worker_.Stop();
    return OpenResult::kNotRunning;
  }
  filterRunning_ = true;
  return OpenResult::kOpened;
}

void CaptureSession::StopVideoGraph() {
  // Polled on the program clock, as in StopRecording.
  if (worker_.Running()) {
    flags_.stopRequest.store(1);
    while (flags_.workerRunning.load()) PollWait();
  }
  worker_.Stop();  // joins the thread that has ended
  video_.Stop();
  if (filter_ && filterRunning_) filter_->Stop();
  filterRunning_ = false;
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
    qx::MutexLock lock(settings_.settingsMutex);
    config = settings_.config;
  }
  monitor_ = flags_.monitorOutput.load() != 0;
  if (monitor_) config.outputFormat = kOutputMonitor;

  // The sound input, run into the ring.
  StopSound();
  audioChannels_ = 0;
  if (std::unique_ptr<SoundSource> source = OpenAudioSource(config.audioDeviceName.Get());
      source && sound_.Open(*source)) {
    if (config.audioBufferProposeOn)
      SetAudioBufferMs(sound_, sound_.Channels(), sound_.Bits(), sound_.Rate(), config.audioBufferMs);
    audioRing_.Reset();
    audioGrabber_.blocking.store(0);
    audioGrabber_.audioRing.store(&audioRing_);
    if (sound_.Start(&audioGrabber_, kRingRate, kRingChannels, kRingBits))
      audioChannels_ = kRingChannels;
    else
      StopSound();
  }

  recordFps_ = captureFps_ > 0 ? captureFps_ : 30;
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
  worker_.SetRecordingSource(audioChannels_ > 0 ? kRingRate : 0, audioChannels_, kRingBits, recordFps_);
  return StartResult::kStarted;
}

StopResult CaptureSession::StopRecording(RecorderWriter& writer) {
  audioGrabber_.blocking.store(0);
  videoGrabber_.blocking.store(0);
  flags_.recording.store(0);
  // Polled on the program clock: a worker in its recording state sleeps on
  // it, and a test's manual clock is moved by its driving thread's sleeps.
  while (flags_.workerRecording.load() && worker_.Running()) PollWait();
  StopResult result = StopResult::kClosed;
  if (!monitor_) result = writer.Stop();
  StopSound();
  audioChannels_ = 0;
  return result;
}

void CaptureSession::StopSound() {
  audioGrabber_.blocking.store(0);
  sound_.Stop();
  audioGrabber_.audioRing.store(nullptr);
}

}  // namespace qx::recorder
