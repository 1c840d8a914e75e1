/*
 * Opens capture inputs through AvSource and hands their pictures or PCM to a grabber from one
 * delivery thread per device; loopback sound comes from CWasapiCapture, whose callback feeds the
 * grabber directly. Open keeps a new source only once it proves usable. Start then resets the
 * shared state and launches Deliver, which reads, paces synthetic devices and calls BufferCB until
 * a stop or a read other than kReadOk. Owner and delivery thread share source_ and grabber_, so
 * Stop joins the thread before dropping them. Stop also closes the input, so a further Start needs
 * a new Open.
 */
#include "engine/media/capture/capture_graph.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <utility>
#include <vector>

#include "engine/media/av/av_source.h"
#include "engine/media/av/sample_grabber.h"
#include "engine/media/endpoint/wasapi_capture.h"
#include "platform/time.h"

namespace {

using Options = std::vector<std::pair<std::string, std::string>>;

// The layout a source delivers, as a capture format's four-character code.
uint32_t DeliveredFourCC(const qx::av::SourceInfo& info) {
  // The codec is checked before the pixel layout, so a compressed camera is reported as MJPG or
  // H264 whatever layout its pictures decode to.
  if (info.videoCodec == "mjpeg") return CaptureFourCC("MJPG");
  if (info.videoCodec == "h264") return CaptureFourCC("H264");
  switch (info.nativeLayout) {
    case qx::av::PictureLayout::kYuy2: return CaptureFourCC("YUYV");
    case qx::av::PictureLayout::kBgr24BottomUp: return CaptureFourCC("BGR3");
    case qx::av::PictureLayout::kBgra: return CaptureFourCC("BGR4");
    default: return 0;
  }
}

// Waits on the program clock until dueMs, or until a stop is asked for (seen
// each time the clock moves).
void WaitUntil(uint64_t dueMs, const std::atomic<bool>& stop) {
  // Each sleep is capped at 1000 ms, so a long wait still looks at the stop flag about once a
  // second.
  for (uint64_t now = qx::ClockMs(); now < dueMs && !stop.load(); now = qx::ClockMs())
    qx::ClockSleep(static_cast<uint32_t>(std::min<uint64_t>(dueMs - now, 1000)));
}

// Waits for a delivery thread that has been asked to stop. A paced thread
// may wait on the program clock: each round moves the clock by a
// millisecond when the caller is the one driving a manual clock (a real
// clock just sleeps), so that it sees the request.
void StopPacedThread(qx::Thread& thread) {
  while (!thread.Wait(5)) qx::ClockSleep(1);
}

}  // namespace

std::string CaptureInputFormatName(uint32_t fourcc) {
  // An empty result makes Open leave out "input_format", so the device picks its own layout.
  if (fourcc == CaptureFourCC("YUYV") || fourcc == CaptureFourCC("YUY2")) return "yuyv422";
  if (fourcc == CaptureFourCC("MJPG")) return "mjpeg";
  if (fourcc == CaptureFourCC("H264")) return "h264";
  if (fourcc == CaptureFourCC("BGR3")) return "bgr24";
  if (fourcc == CaptureFourCC("BGR4") || fourcc == CaptureFourCC("XR24")) return "bgr0";
  return {};
}

bool IsSyntheticDevice(const MediaDevice& device) {
  return device.inputFormat == "lavfi";
}

// ---- Video ----

VideoCapture::VideoCapture() = default;

// Deliver runs on this object and the base destructor does not stop it, so the thread has to be
// joined here.
VideoCapture::~VideoCapture() {
  Stop();
}

// The previous input is closed first, so a failed Open leaves the object closed, not on its old
// device.
bool VideoCapture::Open(const MediaDevice& device, const CaptureRequest& request) {
  Stop();
  paced_ = IsSyntheticDevice(device);
  Options options;
  if (!paced_) {
    // A synthetic device's graph fixes its own size and rate.
    if (request.width > 0 && request.height > 0)
      options.emplace_back("video_size", std::to_string(request.width) + "x" + std::to_string(request.height));
    if (request.fps > 0) {
      char b[32];
      std::snprintf(b, sizeof b, "%.6g", request.fps);
      options.emplace_back("framerate", b);
    }
    // A code without a name, including 0, is not passed on as an option.
    if (const std::string name = CaptureInputFormatName(request.fourcc); !name.empty())
      options.emplace_back("input_format", name);
  }
  RegisterCaptureInputs();
  auto source = std::make_unique<qx::av::AvSource>();
  if (!source->Open(device.url.c_str(), device.inputFormat.c_str(), options)) return false;
  const qx::av::SourceInfo& info = source->Info();
  if (!info.hasVideo || info.width <= 0 || info.height <= 0) return false;
  source->SelectStreams(true, false);
  // Start announces kSubtypeBgra to the grabber, so this layout and that subtype must change
  // together.
  source->SetPictureLayout(qx::av::PictureLayout::kBgra, true);
  // The fallback to 30 keeps fps_ above zero, which the division for minInterval relies on.
  fps_ = info.averageFps > 0 ? info.averageFps : (info.realFps > 0 ? info.realFps : 30.0);
  format_ = CaptureFormat{};
  // This is the layout the device sends, not the BGRA that the grabber receives.
  format_.fourcc = DeliveredFourCC(info);
  format_.width = info.width;
  format_.height = info.height;
  // 30 fps gives 333333, and 10^7 / 333333 cut to an integer is 30 again.
  format_.minInterval = static_cast<int64_t>(1e7 / fps_);  // as a device states it: cut to 100 ns
  source_ = std::move(source);
  return true;
}

CaptureDelivery::CaptureDelivery() = default;

CaptureDelivery::~CaptureDelivery() = default;

bool CaptureDelivery::IsOpen() const {
  return source_ != nullptr;
}

// The flag, the count and the source's interrupt are reset before the thread exists, so a new run
// never sees an earlier stop. A thread that ended by itself still occupies thread_, so Stop must
// come before another start.
bool CaptureDelivery::StartThread(CSampleGrabberCB* grabber, uint32_t (*entry)(void*), void* self) {
  if (!source_ || !grabber || thread_) return false;
  grabber_ = grabber;
  stop_.store(false);
  delivered_.store(0);
  source_->Interrupt(false);
  thread_ = std::make_unique<qx::Thread>();
  // On failure thread_ is emptied again, but the source stays open and the start can be repeated.
  if (thread_->Start(entry, self, qx::ThreadPriority::AboveNormal)) return true;
  thread_.reset();
  return false;
}

void CaptureDelivery::Stop() {
  if (thread_) {
    stop_.store(true);
    // Deliver sees the flag only between reads and in paced waits; the interrupt is meant for a
    // thread that is inside a read.
    if (source_) source_->Interrupt(true);
    StopPacedThread(*thread_);
    thread_.reset();
  }
  // Released only after the join, because Deliver uses both pointers without a lock.
  source_.reset();
  grabber_ = nullptr;
}

bool CaptureDelivery::Running() const {
  return thread_ && thread_->Running();
}

bool VideoCapture::Start(CSampleGrabberCB* grabber) {
  // Checked here as well as in StartThread, so a refused call does not alter a grabber that may be
  // in use.
  if (!source_ || !grabber || thread_) return false;
  grabber->sourceWidth = format_.width;
  grabber->sourceHeight = format_.height;
  grabber->subtype = kSubtypeBgra;
  return StartThread(grabber, &VideoCapture::ThreadEntry, this);
}

uint32_t VideoCapture::ThreadEntry(void* self) {
  static_cast<VideoCapture*>(self)->Deliver();
  return 0;
}

void VideoCapture::Deliver() {
  uint64_t startMs = 0;
  double firstTime = -1;
  qx::av::DecodedPicture picture;
  while (!stop_.load()) {
    // End of stream and failure both end the thread here; Running then turns false while the
    // source stays open until Stop.
    if (source_->ReadVideo(&picture) != qx::av::kReadOk) break;
    if (paced_) {
      if (firstTime < 0) {
        firstTime = picture.time;
        startMs = qx::ClockMs();
      }
      // The first picture is due at once; one stamped 0.1 s after it is due at startMs + 100.
      WaitUntil(startMs + static_cast<uint64_t>(std::llround((picture.time - firstTime) * 1000.0)), stop_);
      // A picture whose wait was cut short by a stop is neither delivered nor counted.
      if (stop_.load()) break;
    }
    grabber_->BufferCB(picture.time, picture.plane[0], picture.bytes);
    delivered_.fetch_add(1);
  }
}

// ---- Sound ----

SoundCapture::SoundCapture() = default;

SoundCapture::~SoundCapture() {
  Stop();
}

bool SoundCapture::Open(const MediaDevice& device) {
  Stop();
  paced_ = IsSyntheticDevice(device);
  RegisterCaptureInputs();
  auto source = std::make_unique<qx::av::AvSource>();
  if (!source->Open(device.url.c_str(), device.inputFormat.c_str())) return false;
  const qx::av::SourceInfo& info = source->Info();
  if (!info.hasAudio || info.rate <= 0 || info.channels <= 0) return false;
  source->SelectStreams(false, true);
  rate_ = info.rate;
  channels_ = info.channels;
  bits_ = info.bits;
  // The converter takes one or two channels.
  if (channels_ > 2) return false;
  source_ = std::move(source);
  return true;
}

// The loopback kind's sound, what its blocks hold.
constexpr int32_t kLoopbackRate = 44100, kLoopbackChannels = 2, kLoopbackBits = 16;
// 16384 bytes are 4096 stereo frames of 4 bytes, about 93 ms at 44100 Hz.
constexpr int32_t kLoopbackBlockBytes = 16384;

bool SoundCapture::Open(const SoundSource& source) {
  return source.loopback ? OpenLoopback(source.record) : Open(source.device);
}

// Stop has cleared source_, so at most one of source_ and loopback_ is set; the other methods
// choose their path by loopback_.
bool SoundCapture::OpenLoopback(const QXCAOPENMEM& record) {
  Stop();
  const std::string name = LoopbackEndpointName(record);
  auto capture = std::make_unique<CWasapiCapture>();
  // Flag 1 needs a render endpoint (the default one); flag 0 one of that name.
  if (name.empty() ? capture->CountEndpoints(1) <= 0 : !capture->IsRenderEndpoint(name)) return false;
  loopback_ = std::move(capture);
  loopbackName_ = name;
  rate_ = kLoopbackRate;
  channels_ = kLoopbackChannels;
  bits_ = kLoopbackBits;
  // Each open returns to the default block, so ProposeBuffer has to follow it.
  blockBytes_ = kLoopbackBlockBytes;
  return true;
}

// Hides the base method, which is not virtual: a call through CaptureDelivery would look at
// source_ alone. The same holds for Running and Stop.
bool SoundCapture::IsOpen() const {
  return loopback_ != nullptr || CaptureDelivery::IsOpen();
}

bool SoundCapture::Running() const {
  return loopback_ ? loopback_->Running() : CaptureDelivery::Running();
}

void SoundCapture::Stop() {
  if (loopback_) {
    // The capture is stopped before grabber_ is cleared, because OnLoopbackBlock calls through it.
    loopback_->Stop();
    loopback_.reset();
    grabber_ = nullptr;
  }
  CaptureDelivery::Stop();
}

bool SoundCapture::ProposeBuffer(int32_t bytes) {
  if (!loopback_ || bytes <= 0) return false;
  const int32_t frame = kLoopbackChannels * kLoopbackBits / 8;
  // Rounds down to whole 4-byte frames, with one frame as the least: 1001 becomes 1000, and 3
  // becomes 4.
  blockBytes_ = std::max(frame, bytes - bytes % frame);
  loopback_->SetFragmentBytes(blockBytes_);
  return true;
}

void SoundCapture::OnLoopbackBlock(void* self, const uint8_t* block, int32_t bytes) {
  auto* me = static_cast<SoundCapture*>(self);
  // The time stamp is the bytes handed over so far divided by 176400 per second: the first block
  // gets 0, and the second, after 16384 bytes, about 0.093 s.
  const double time = static_cast<double>(me->delivered_.load()) / (kLoopbackRate * kLoopbackChannels * 2);
  me->grabber_->BufferCB(time, block, bytes);
  me->delivered_.fetch_add(bytes);
}

bool SoundCapture::Start(CSampleGrabberCB* grabber, int32_t outRate, int32_t outChannels, int32_t outBits) {
  if (loopback_) {
    if (!grabber || loopback_->Running()) return false;
    grabber->SetAudioConversion(rate_, channels_, bits_, outRate, outChannels, outBits);
    // Grabber and count are set before the capture starts, since its callback uses both.
    grabber_ = grabber;
    delivered_.store(0);
    return loopback_->Start(1, loopbackName_, kLoopbackChannels, kLoopbackRate, kLoopbackBits, blockBytes_, this,
                            &SoundCapture::OnLoopbackBlock) != 0;
  }
  if (!source_ || !grabber || thread_) return false;
  grabber->SetAudioConversion(rate_, channels_, bits_, outRate, outChannels, outBits);
  return StartThread(grabber, &SoundCapture::ThreadEntry, this);
}

uint32_t SoundCapture::ThreadEntry(void* self) {
  static_cast<SoundCapture*>(self)->Deliver();
  return 0;
}

void SoundCapture::Deliver() {
  uint64_t startMs = 0;
  double firstTime = -1;
  qx::av::DecodedSound sound;
  while (!stop_.load()) {
    if (source_->ReadAudio(&sound) != qx::av::kReadOk) break;
    if (paced_) {
      // A block is handed over when its end is due: sound cannot arrive
      // before it has been played into the device.
      const double end = sound.time + double(sound.frames) / rate_;
      if (firstTime < 0) {
        firstTime = sound.time;
        startMs = qx::ClockMs();
      }
      // With 1024-frame blocks at 44100 Hz the first is due 23 ms after the start and the second
      // 46 ms after it.
      WaitUntil(startMs + static_cast<uint64_t>(std::llround((end - firstTime) * 1000.0)), stop_);
      if (stop_.load()) break;
    }
    grabber_->BufferCB(sound.time, sound.data, sound.bytes);
    // Counts the input's own bytes, before the grabber converts them.
    delivered_.fetch_add(sound.bytes);
  }
}
