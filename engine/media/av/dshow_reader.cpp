#include "engine/media/av/dshow_reader.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "engine/media/av/av_source.h"
#include "engine/media/av/reader_common.h"
#include "engine/pixel/band_pool.h"
#include "platform/time.h"

using qx::av::AvSource;
using qx::av::DecodedPicture;
using qx::av::DecodedSound;
using qx::av::PictureLayout;

namespace {

constexpr double kLateRebase = 0.5;  // a sample this late restarts the pacing clock from itself
// How late a frame may get waiting for room in the consumer's queue. Below
// the view's sound lead (0.2 s), so the sound, which this thread also
// delivers, never runs dry meanwhile.
constexpr double kLateRoom = 0.1;

PictureLayout LayoutOf(int32_t subtype) {
  switch (subtype) {
    case kSubtypeYuy2: return PictureLayout::kYuy2;
    case kSubtypeI420: return PictureLayout::kI420;
    default: return PictureLayout::kBgr24BottomUp;
  }
}

// Frames per second from an average time per frame in 100-ns units.
double FpsFromAvgTimePerFrame(int64_t avgTimePerFrame) {
  return avgTimePerFrame <= 0 ? 29.97 : 1e7 / static_cast<double>(avgTimePerFrame);
}

double WholeMilliseconds(double seconds) {
  return static_cast<double>(static_cast<int64_t>(seconds * 1000.0)) * 0.001;
}

}  // namespace

CDShowReader::CDShowReader()
    : videoCallback(std::make_unique<CSampleGrabberCB>()), audioCallback(std::make_unique<CSampleGrabberCB>()) {}

CDShowReader::~CDShowReader() {
  if (running.load()) Stop();
  ReleaseGraph();
}

void CDShowReader::ReleaseGraph() {
  StopThread();
  source_.reset();
  hasVideo = hasAudio = 0;
  endOfStream_ = 0;
  qx::MutexLock lock(lastMutex_);
  lastPictureBytes_ = 0;
  lastSound_.clear();
}

int32_t CDShowReader::ReplaceRenderer() {
  return 1;
}
int32_t CDShowReader::AttachNullRenderers() {
  return 1;
}
void CDShowReader::ClearSyncSource() {
  syncSource_ = false;
}

// The video connects as `subtype` when the decoder delivers that layout by
// itself; when it delivers none of the three, BGR24 connects through a
// converter. Same result as trying the subtypes in order with a converter
// that only makes BGR24.
bool CDShowReader::ConnectVideo(int32_t subtype) {
  const qx::av::SourceInfo& in = source_->Info();
  if (!in.hasVideo || subtype < kSubtypeRgb24 || subtype > kSubtypeI420) return false;
  const PictureLayout native = in.nativeLayout;
  const bool direct =
      native == PictureLayout::kBgr24BottomUp || native == PictureLayout::kYuy2 || native == PictureLayout::kI420;
  if (direct ? native != LayoutOf(subtype) : subtype != kSubtypeRgb24) return false;
  source_->SetPictureLayout(LayoutOf(subtype), true);
  source_->SetPictureSize(in.width, in.height);
  CSampleGrabberCB& cb = *videoCallback;
  cb.subtype = subtype;
  cb.sourceWidth = in.width;
  cb.sourceHeight = in.height;
  videoFormat = BitmapInfoHeader{};
  videoFormat.biSize = 40;
  videoFormat.biWidth = in.width;
  videoFormat.biHeight = in.height;
  videoFormat.biPlanes = 1;
  const int64_t area = static_cast<int64_t>(in.width) * in.height;
  switch (subtype) {
    case kSubtypeYuy2:
      videoFormat.biBitCount = 16;
      videoFormat.biCompression = MakeFourCC("YUY2");
      videoFormat.biSizeImage = static_cast<uint32_t>(area * 2);
      break;
    case kSubtypeI420:
      videoFormat.biBitCount = 12;
      videoFormat.biCompression = MakeFourCC("I420");
      videoFormat.biSizeImage = static_cast<uint32_t>(area + 2 * (in.width / 2) * (in.height / 2));
      break;
    default:
      videoFormat.biBitCount = 24;
      videoFormat.biSizeImage = static_cast<uint32_t>(((in.width * 3 + 3) & ~3) * static_cast<int64_t>(in.height));
      break;
  }
  const int64_t avgTimePerFrame = in.averageFps > 0 ? static_cast<int64_t>(1e7 / in.averageFps) : 0;
  framesPerSecond = FpsFromAvgTimePerFrame(avgTimePerFrame);
  fastestFramesPerSecond = in.fastestFps;
  hasVideo = 1;
  return true;
}

int32_t CDShowReader::BuildGraph(const char* path, CQue* video, CRingBuffer* audio, int32_t addDecompressor,
                                 int32_t subtype) {
  (void)addDecompressor;
  ReleaseGraph();
  videoCallback->videoQueue = video;
  audioCallback->audioRing = audio;
  source_ = std::make_unique<AvSource>();
  source_->SetVideoDecoderThreads(decoderThreads);
  if (!path || !source_->Open(path)) {
    source_.reset();
    return 0;
  }
  int32_t result = 0;
  videoFormat = BitmapInfoHeader{};
  framesPerSecond = 30;
  fastestFramesPerSecond = 0;
  if (ConnectVideo(subtype)) result |= 1;
  audioFormat = WaveFormatEx{};
  const qx::av::SourceInfo& in = source_->Info();
  if (in.hasAudio) {
    sourceChannels_ = in.channels;
    sourceBits_ = in.bits;
    channelMask_ = in.channelMask;
    // More than two channels are mixed down to 16-bit stereo, so the data
    // matches the format recorded here.
    const int32_t channels = std::min(in.channels, 2);
    const int32_t bits = in.channels > 2 ? 16 : in.bits;
    audioFormat = qx::av::PcmWaveFormat(channels, in.rate, bits);
    hasAudio = 1;
    result |= 2;
  }
  duration = in.duration >= 0 ? WholeMilliseconds(in.duration) : -1;
  videoStartTime = in.hasVideo ? in.videoStart : 0;
  audioStartTime = in.hasVideo && in.hasAudio ? in.audioStart : videoStartTime;
  return result;
}

int32_t CDShowReader::Open(double start, double end, const char* path, CQue* video, CRingBuffer* audio,
                           int32_t addDecompressor, int32_t outputFormat) {
  ReleaseGraph();
  running = 0;
  endTime = end;
  startOffset = std::max(start, 0.0);
  for (CSampleGrabberCB* cb : {videoCallback.get(), audioCallback.get()}) {
    cb->blocking = 0;
    cb->skipRemaining = -1.0;  // nothing of an earlier file's seek carries over
    cb->timeOffset = -1.0;
    cb->lastTimeForSkip = -1.0;
  }
  videoCallback->decimationStart = -10000.0;
  videoCallback->framesSinceDecimationStart = 0;
  videoCallback->cropOn = 0;
  pictureTarget_ = soundTarget_ = -1.0;
  videoCallback->outputFormat = outputFormat;
  int32_t result = BuildGraph(path, video, audio, addDecompressor, kSubtypeRgb24);
  if (source_ && !hasVideo && source_->Info().hasVideo) {
    for (int32_t subtype : {kSubtypeYuy2, kSubtypeI420})
      if (ConnectVideo(subtype)) {
        result |= 1;
        break;
      }
  }
  if (!result) {
    ReleaseGraph();
    return 0;
  }
  const qx::av::SourceInfo& in = source_->Info();
  sourceFourCC = in.riffAvi ? static_cast<int32_t>(in.videoTag) : 0;
  sourceAudioTag = in.riffAvi ? static_cast<int16_t>(in.audioTag) : 0;
  source_->SelectStreams(hasVideo != 0, hasAudio != 0);
  if (hasAudio && audioFormat.nSamplesPerSec == 8000) ProbeAudioRate();
  if (hasVideo && firstPicture) ReadFirstPicture();
  source_->Seek(0);
  position_ = 0;
  return result;
}

int32_t CDShowReader::OpenAudio(double start, double end, const char* path, CRingBuffer* audio, int32_t blocking) {
  endTime = end;
  startOffset = std::max(start, 0.0);
  running = 0;
  ReleaseGraph();
  audioCallback->blocking = blocking;
  const int32_t result = BuildGraph(path, nullptr, audio, 0, -1);  // no subtype: the video is not connected
  if (!(result & 2)) {
    ReleaseGraph();
    return 0;
  }
  hasVideo = 0;
  videoFormat = BitmapInfoHeader{};
  source_->SelectStreams(false, true);
  source_->Seek(0);
  position_ = 0;
  return 2;
}

// Decoders that report 8000 Hz while their buffers carry 44100 samples a
// second are taken at 44100 Hz: the rate is measured from the first two
// buffers' times.
void CDShowReader::ProbeAudioRate() {
  DecodedSound a;
  if (source_->ReadAudio(&a) != qx::av::kReadOk) return;
  const double first = a.time;
  const int32_t firstLength = a.bytes;
  if (source_->ReadAudio(&a) != qx::av::kReadOk) return;
  const double span = a.time - first;
  if (span > 0 && audioFormat.nBlockAlign > 0) {
    const int32_t measured = static_cast<int32_t>(firstLength / audioFormat.nBlockAlign / span);
    if (std::abs(measured - 8000) > std::abs(measured - 44100)) {
      audioFormat.nSamplesPerSec = 44100;
      audioFormat.nAvgBytesPerSec = 44100u * audioFormat.nBlockAlign;
    }
  }
  source_->Seek(0);
}

// Keeps the first picture, so that GetCurrentFrame has one after Open.
void CDShowReader::ReadFirstPicture() {
  DecodedPicture p;
  if (source_->ReadVideo(&p) != qx::av::kReadOk || !p.bytes) return;
  qx::MutexLock lock(lastMutex_);
  lastPicture_.assign(p.plane[0], p.plane[0] + p.bytes);
  lastPictureBytes_ = p.bytes;
}

void CDShowReader::Start(CQue* video, CRingBuffer* audio, int32_t outRate, int32_t outChannels, int32_t outBits,
                         int32_t blocking) {
  if (running.load()) {
    // Redirect; the frames already queued keep their times (relative to the start offset).
    videoCallback->Redirect(video, nullptr);
    audioCallback->Redirect(nullptr, audio);
    videoCallback->pause = 0;
    audioCallback->pause = 0;
    return;
  }
  if (!source_) return;
  videoCallback->timeBase = startOffset;
  if (video) videoCallback->videoQueue = video;
  if (audio) audioCallback->audioRing = audio;
  if (outRate > 0 && hasAudio) {
    const int32_t rate = static_cast<int32_t>(audioFormat.nSamplesPerSec);
    audioCallback->SetAudioConversion(rate, audioFormat.nChannels, audioFormat.wBitsPerSample, outRate,
                                      outChannels > 0 ? outChannels : audioFormat.nChannels,
                                      outBits > 0 ? outBits : audioFormat.wBitsPerSample);
  }
  for (CSampleGrabberCB* cb : {videoCallback.get(), audioCallback.get()}) {
    cb->blocking = blocking;
    cb->pause = 0;
    cb->release = 0;
  }
  stop_ = 0;
  soundEnded_ = false;
  paceMediaTime_ = -1;
  following_ = clock.load() && !blocking && syncSource_.load();
  if (thread_.Start(&CDShowReader::DecodeThread, this, qx::ThreadPriority::Normal)) running = 1;
}

void CDShowReader::StopThread() {
  if (!thread_.Started()) return;
  for (CSampleGrabberCB* cb : {videoCallback.get(), audioCallback.get()}) cb->release = 1;
  stop_ = 1;
  stopWake_.Set();
  // A read blocked on a pipe or socket that delivers nothing returns.
  if (source_) source_->Interrupt(true);
  thread_.Wait(qx::kInfinite);
  if (source_) source_->Interrupt(false);
  for (CSampleGrabberCB* cb : {videoCallback.get(), audioCallback.get()}) cb->release = 0;
}

void CDShowReader::Stop() {
  for (CSampleGrabberCB* cb : {videoCallback.get(), audioCallback.get()}) cb->blocking = 0;
  StopThread();
  running = 0;
}

void CDShowReader::SetPause(int32_t pause) {
  if (pause == videoCallback->pause.load()) return;
  if (pause == 1) {
    videoCallback->pauseAcknowledge = 1;
    audioCallback->pauseAcknowledge = 1;
  }
  videoCallback->pause = pause;
  audioCallback->pause = pause;
  if (pause != 1) return;
  // Each callback acknowledges when it next runs. Both run on the one decode
  // thread, so once either holds it, the other's delivery has stopped too.
  auto held = [this] { return videoCallback->holding.load() || audioCallback->holding.load(); };
  for (CSampleGrabberCB* cb : {videoCallback.get(), audioCallback.get()})
    for (int i = 0; i < 100 && cb->pauseAcknowledge.load() && !held() && running.load() && !endOfStream_.load(); ++i)
      qx::SleepMs(10);
}

void CDShowReader::Seek(double seconds) {
  const double target = startOffset > 0 ? seconds + startOffset : seconds;
  for (CSampleGrabberCB* cb : {videoCallback.get(), audioCallback.get()}) cb->blocking = 0;
  // The graph stops; delivery resumes with Start.
  if (thread_.Started()) {
    StopThread();
    running = 0;
  }
  if (!source_ || !source_->Seek(target)) return;
  endOfStream_ = 0;
  soundEnded_ = false;
  const double landing = source_->PeekTime();
  const double reachedFile = WholeMilliseconds(landing >= 0 ? landing : target);
  position_ = reachedFile;
  const double reached = startOffset != 0 ? reachedFile - startOffset : reachedFile;
  const double remainder = seconds - reached;
  // Sample times here are file times already, so the skipped samples need no
  // time offset afterwards.
  for (CSampleGrabberCB* cb : {videoCallback.get(), audioCallback.get()}) {
    cb->skipRemaining = remainder > 0.03 && !exactStart_ ? remainder : -1.0;
    cb->timeOffset = -1.0;
    cb->lastTimeForSkip = -1.0;
  }
  pictureTarget_ = exactStart_ && hasVideo ? target : -1.0;
  // The pictures from the key frame up to the target are dropped on
  // delivery: the source leaves them unconverted, by the same test.
  if (pictureTarget_ >= 0) source_->SkipPicturesBefore(pictureTarget_ - kExactSlack);
  soundTarget_ = exactStart_ && hasAudio ? target : -1.0;
  videoCallback->decimationStart = -1.0;
  videoCallback->framesSinceDecimationStart = 0;
  paceMediaTime_ = -1;
}

int32_t CDShowReader::SeekPicture(double seconds) {
  Seek(seconds);
  if (!source_ || !hasVideo) return 0;
  const double target = startOffset > 0 ? seconds + startOffset : seconds;
  constexpr int kMaxPictures = 18000;  // ten minutes of 30 frames a second between key frames
  constexpr double kSlack = 1e-3;
  bool got = false;
  DecodedPicture p;
  for (int n = 0; n < kMaxPictures; ++n) {
    if (source_->ReadVideo(&p) != qx::av::kReadOk || !p.bytes) break;
    got = true;
    if (p.time >= target - kSlack) break;
  }
  if (got) {
    qx::MutexLock lock(lastMutex_);
    lastPicture_.assign(p.plane[0], p.plane[0] + p.bytes);
    lastPictureBytes_ = p.bytes;
  }
  Seek(seconds);
  return got ? 1 : 0;
}

double CDShowReader::GetPosition() {
  const double p = WholeMilliseconds(position_.load());
  return startOffset != 0 ? p - startOffset : p;
}

double CDShowReader::GetDuration() {
  if (duration >= 0) return duration;
  return source_ && source_->Info().duration >= 0 ? WholeMilliseconds(source_->Info().duration) : 0;
}

double CDShowReader::GetEndTime() {
  if (endTime >= 0) return endTime;
  if (startOffset > 0) return GetDuration() - startOffset;
  return GetDuration();
}

int32_t CDShowReader::IsAudioDone() {
  if (!hasAudio || endOfStream_.load()) return 1;
  const double bytesPerSecond = static_cast<double>(audioFormat.nBlockAlign) * audioFormat.nSamplesPerSec;
  const double d = bytesPerSecond > 0 ? audioCallback->lastAudioLength.load() / bytesPerSecond : 0;
  const double last = audioCallback->lastAudioTime.load() - startOffset;
  return last + d + 0.5 < GetEndTime() ? 0 : 1;
}

uint64_t CDShowReader::Activity() const {
  return source_ ? source_->Activity() : 0;
}

int32_t CDShowReader::IsAtEnd() {
  if (endOfStream_.load()) return 1;
  if (hasVideo && GetEndTime() > videoCallback->lastVideoTime.load() - startOffset + 0.5) return 0;
  return IsAudioDone();
}

int32_t CDShowReader::GetCurrentFrame(uint32_t* out) {
  if (!hasVideo) return 0;
  qx::MutexLock lock(lastMutex_);
  if (lastPictureBytes_ <= 0) return 0;
  if (!out) return 1;
  return videoCallback->ConvertToRgb32(lastPicture_.data(), lastPictureBytes_, out, &whole_) ? 1 : 0;
}

int32_t CDShowReader::GetAudioLevels(int32_t* left, int32_t* right) {
  *left = *right = 0;
  qx::MutexLock lock(lastMutex_);
  if (!hasAudio || lastSound_.empty()) return 0;
  qx::av::PeakLevels(lastSound_.data(), static_cast<int32_t>(lastSound_.size()), audioFormat.nChannels,
                     audioFormat.wBitsPerSample, left, right);
  return 1;
}

uint32_t CDShowReader::DecodeThread(void* reader) {
  static_cast<CDShowReader*>(reader)->DecodeLoop();
  return 0;
}

// Real-time pacing while no consumer paces the thread: a sample is handed
// over when the reader's own clock reaches its time. A sample that is
// already late by more than kLateRebase (after a pause hold or a stall)
// places the clock at itself instead of letting the thread rush to catch up.
void CDShowReader::Pace(double t) {
  lastDue_ = -1;
  if (following_ || !syncSource_ || videoCallback->blocking.load() || audioCallback->blocking.load()) return;
  if (paceMediaTime_ < 0) {
    paceMediaTime_ = t;
    paceClock_.Restart(t, 1.0, false);
  }
  const double at = t - paceMediaTime_;  // the sample's play time
  if (paceClock_.MsUntil(at) < -kLateRebase * 1000) paceClock_.Place(at, double(paceClock_.NowMs()));
  lastDue_ = paceClock_.DueMs(at) / 1000.0;
  while (!stop_.load()) {
    const double wait = paceClock_.MsUntil(at);
    if (wait <= 0) break;
    const auto ms = static_cast<uint32_t>(std::min(wait + 0.5, 1000.0));
    // A replaced program clock (a test's manual clock) is slept on in
    // steps of at most 10 ms, so a stop is seen once its time moves; the
    // system's is waited on the stop event.
    if (qx::CurrentClock())
      qx::ClockSleep(std::clamp<uint32_t>(ms, 1, 10));
    else
      stopWake_.Wait(ms);
  }
}

// Mixes many channels down to the 16-bit stereo the audio format names.
const uint8_t* CDShowReader::MixDown(const uint8_t* pcm, int32_t bytes, int32_t* outBytes) {
  if (sourceChannels_ <= 2) {
    *outBytes = bytes;
    return pcm;
  }
  const int32_t frames = bytes / (sourceChannels_ * sourceBits_ / 8);
  mixed_.resize(static_cast<size_t>(frames) * 4);
  *outBytes = qx::av::MixDownTo16(pcm, frames, sourceChannels_, sourceBits_, channelMask_, 2, mixed_.data());
  return mixed_.data();
}

bool CDShowReader::PictureReachesTarget(double t) {
  if (pictureTarget_ < 0) return true;
  if (t < pictureTarget_ - kExactSlack) return false;
  pictureTarget_ = -1;
  return true;
}

bool CDShowReader::SoundFromTarget(double* t, const uint8_t** pcm, int32_t* bytes) {
  if (soundTarget_ < 0) return true;
  const int32_t frameBytes = audioFormat.nBlockAlign;
  const double rate = audioFormat.nSamplesPerSec;
  if (frameBytes <= 0 || rate <= 0) {
    soundTarget_ = -1;
    return true;
  }
  const double target = soundTarget_;
  // Sample frames from the target to the block's first: negative ones lie
  // before the target and are cut off, positive ones are silence to lead.
  const double lead = std::round((*t - target) * rate);
  if (lead < 0) {
    const double cut = -lead * frameBytes;
    if (cut >= *bytes) return false;
    *pcm += static_cast<int32_t>(cut);
    *bytes -= static_cast<int32_t>(cut);
    *t = target;
  } else if (lead > 0) {
    const uint8_t zero = audioFormat.wBitsPerSample == 8 ? 0x80 : 0;
    constexpr int32_t kPieceFrames = 4096;
    silence_.assign(static_cast<size_t>(kPieceFrames) * frameBytes, zero);
    double left = lead, at = target;
    while (left > 0 && !stop_.load()) {
      const int32_t n = static_cast<int32_t>(std::min<double>(left, kPieceFrames));
      Pace(at);
      audioCallback->BufferCB(at, silence_.data(), static_cast<long>(n) * frameBytes);
      left -= n;
      at += n / rate;
    }
  }
  soundTarget_ = -1;
  return true;
}

bool CDShowReader::DeliverSound(DecodedSound& a, double* end) {
  int32_t bytes = 0;
  const uint8_t* pcm = MixDown(a.data, a.bytes, &bytes);
  if (!SoundFromTarget(&a.time, &pcm, &bytes)) return false;
  Pace(a.time);
  if (!hasVideo) position_ = a.time;
  {
    qx::MutexLock lock(lastMutex_);
    lastSound_.assign(pcm, pcm + bytes);
  }
  audioCallback->BufferCB(a.time, pcm, bytes);
  const double perSecond = static_cast<double>(audioFormat.nBlockAlign) * audioFormat.nSamplesPerSec;
  if (end) *end = a.time + (perSecond > 0 ? bytes / perSecond : 0);
  return true;
}

void CDShowReader::DeliverPicture(DecodedPicture& p) {
  position_ = p.time;
  // Paced, a frame that finds the consumer's queue full waits for room
  // until it is kLateRoom late: a consumer that keeps up with real time
  // loses no frame; one that is behind loses those it is too late for.
  videoCallback->roomDeadlineMs =
      lastDue_ >= 0 ? static_cast<uint64_t>(std::llround((lastDue_ + kLateRoom) * 1000.0)) : 0;
  videoCallback->BufferCB(p.time, p.plane[0], p.bytes);
  // The delivered buffer becomes the current picture without a copy.
  qx::MutexLock lock(lastMutex_);
  source_->SwapPictureBlock(lastPicture_);
  lastPictureBytes_ = p.bytes;
}

void CDShowReader::DecodeLoop() {
  // A decoder of one thread is one of many readers at once (an export
  // segment's): its conversions stay on this thread too.
  SetBandsOnCallingThread(decoderThreads == 1);
  if (following_) {
    FollowLoop(*clock.load());
    following_ = false;
    return;
  }
  DecodedPicture p;
  DecodedSound a;
  qx::av::StreamKind kind;
  while (!stop_.load()) {
    if (source_->ReadNext(&kind, &p, &a) != qx::av::kReadOk) {
      if (stop_.load()) break;  // interrupted by the stop, not the end
      endOfStream_ = 1;
      if (qx::Event* e = endEvent_.load()) e->Set();
      break;
    }
    if (kind == qx::av::kVideoStream) {
      if (!PictureReachesTarget(p.time)) continue;
      Pace(p.time);
      DeliverPicture(p);
    } else {
      DeliverSound(a, nullptr);
    }
  }
}

// The streams are read apart (the source parks the packets of the other),
// as a graph's splitter feeds each decoder on its own: the sound runs
// kSoundAhead ahead of the clock, so that a picture that is slow to decode
// never holds it up, and each picture waits for its time on the clock,
// counted from the start's file time (the exact start's target, else the
// first picture's), the sound topped up meanwhile. The first picture goes
// out before the clock starts: its owner starts the clock once it is up.
void CDShowReader::FollowLoop(const qx::PlaybackClock& followed) {
  DecodedPicture p;
  DecodedSound a;
  bool waiting = false;  // p waits for its time
  bool pictures = hasVideo != 0, sound = hasAudio != 0;
  double origin = soundTarget_ >= 0 ? soundTarget_ : pictureTarget_;
  double soundFrom = -1, soundEnd = -1;  // file times of the sound delivered
  qx::LatePictures late;
  // The file time the clock has reached (NaN before it is placed).
  auto clockTime = [&] {
    const double now = followed.Now();
    if (!std::isfinite(now) || origin < 0) return std::numeric_limits<double>::quiet_NaN();
    return origin + now;
  };
  auto wait = [&](double seconds) {
    const auto ms = static_cast<uint32_t>(std::clamp(seconds * 1000.0 + 0.5, 1.0, 10.0));
    if (qx::CurrentClock())
      qx::ClockSleep(ms);
    else
      stopWake_.Wait(ms);
  };
  while (!stop_.load()) {
    const double now = clockTime();
    // The sound first, while it is less than kSoundAhead ahead.
    const double from = std::isfinite(now) ? now : (origin >= 0 ? origin : soundFrom);
    if (sound && (soundEnd < 0 || soundEnd < from + kSoundAhead)) {
      if (source_->ReadAudio(&a) != qx::av::kReadOk) {
        if (stop_.load()) break;
        sound = false;
        soundEnded_ = true;
        if (qx::Event* e = endEvent_.load()) e->Set();
        continue;
      }
      double end = 0;
      if (DeliverSound(a, &end)) {
        if (soundFrom < 0) soundFrom = a.time;
        soundEnd = end;
      }
      continue;
    }
    if (pictures && !waiting) {
      if (source_->ReadVideo(&p) != qx::av::kReadOk) {
        if (stop_.load()) break;
        pictures = false;
        continue;
      }
      if (!PictureReachesTarget(p.time)) continue;
      if (origin < 0) origin = p.time;
      waiting = true;
      continue;
    }
    if (waiting) {
      double early = 0;
      const qx::PictureCall call =
          followed.Judge(p.time - origin, framesPerSecond > 0 ? 1.0 / framesPerSecond : 1.0 / 30, &late, &early);
      if (call == qx::PictureCall::kWait) {
        // Asleep until the picture is due, or the sound wants topping up
        // (while the clock waits for its first sound, it is looked at every
        // millisecond).
        const double seconds = early / 1000.0;
        wait(std::isfinite(now) && sound && soundEnd >= 0 ? std::min(seconds, soundEnd - kSoundAhead - now) : seconds);
        continue;
      }
      if (call == qx::PictureCall::kShow) {
        const double due = followed.DueMs(p.time - origin);
        lastDue_ = std::isfinite(due) ? due / 1000.0 : -1;
        DeliverPicture(p);
      }
      waiting = false;
      continue;
    }
    if (!pictures && !sound) {
      endOfStream_ = 1;
      if (qx::Event* e = endEvent_.load()) e->Set();
      break;
    }
    // Only sound left, far enough ahead.
    wait(std::isfinite(now) && soundEnd >= 0 ? soundEnd - kSoundAhead - now : 0.01);
  }
}
