// CMfReader: opening, formats, seeking and pictures. Sound and the playback
// thread are in mf_reader_audio.cpp.
#include "engine/media/av/mf_reader.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>

#include "engine/media/av/av_source.h"
#include "engine/media/av/reader_common.h"
#include "engine/pixel/blit.h"
#include "engine/pixel/colour.h"
#include "platform/time.h"

using qx::av::AvSource;
using qx::av::DecodedPicture;
using qx::av::PictureLayout;

namespace {

// Decoding more than this many pictures to reach a seek target gives up and
// keeps the last one.
constexpr int kMaxSeekSamples = 18000;
// A picture counts as at the target when it starts no more than this before
// it: containers that keep milliseconds round the times of 30 fps pictures.
constexpr double kTimeSlack = 1e-3;
// How long GetFrame and StopPlayback wait for the playback thread to hand
// over the picture it converts next.
constexpr uint32_t kFrameRequestMs = 100;

uint32_t Fcc(const char* s) {
  return static_cast<uint32_t>(static_cast<uint8_t>(s[0])) | static_cast<uint32_t>(static_cast<uint8_t>(s[1])) << 8 |
         static_cast<uint32_t>(static_cast<uint8_t>(s[2])) << 16 |
         static_cast<uint32_t>(static_cast<uint8_t>(s[3])) << 24;
}

// The compressed video codings the reader takes, by decoder name; the
// FourCC names the coding for the owners. Any other coding makes the file
// sound-only.
uint32_t ListedVideoCoding(const qx::av::SourceInfo& in) {
  const std::string& c = in.videoCodec;
  const uint32_t tag = in.videoTag;
  if (c == "h264") return Fcc("H264");
  if (c == "hevc") return Fcc("HEVC");
  if (c == "h263") return Fcc("H263");
  if (c == "mjpeg") return Fcc("MJPG");
  if (c == "mpeg2video") return Fcc("MPG2");
  if (c == "mpeg1video") return Fcc("MPG1");
  if (c == "msmpeg4v3") return Fcc("MP43");
  if (c == "mss1") return Fcc("MSS1");
  if (c == "mss2") return Fcc("MSS2");
  if (c == "wmv1") return Fcc("WMV1");
  if (c == "wmv2") return Fcc("WMV2");
  if (c == "wmv3") return Fcc("WMV3");
  if (c == "vc1") return Fcc("WVC1");
  if (c == "dvvideo") {
    for (const char* dv : {"dv25", "dv50", "dvc ", "dvh1", "dvhd", "dvsd", "dvsl"})
      if (tag == Fcc(dv)) return tag;
    return Fcc("dvsd");
  }
  if (c == "mpeg4") {
    for (const char* m : {"M4S2", "MP4S", "MP4V"})
      if (tag == Fcc(m)) return tag;
    // In an AVI file the stream keeps its own FourCC (XVID, DIVX, ...), which is not listed.
    return in.riffAvi ? 0 : Fcc("MP4V");
  }
  return 0;
}

// Audio codec ids reported to the owners.
int32_t AudioCodecId(const qx::av::SourceInfo& in) {
  const std::string& c = in.audioCodec;
  if (c == "aac") return in.container == "aac" ? 20482 : 20481;
  if (c == "amrnb") return 20483;
  if (c == "amrwb") return 20484;
  if (c == "ac3") return 20486;
  if (c == "eac3") return 20488;
  if (c == "dts") return 20490;
  if (c == "pcm_f32le" || c == "pcm_f64le") return 20491;
  if (c == "mp3") return 20492;
  if (c == "mp1" || c == "mp2") return 20493;
  if (c == "wmavoice") return 20494;
  if (c == "pcm_s16le" || c == "pcm_s24le" || c == "pcm_s32le" || c == "pcm_u8") return 20495;
  if (c == "wmalossless") return 20497;
  if (c == "wmav2") return 20498;
  if (c == "wmapro") return 20499;
  return static_cast<int32_t>(in.audioTag) + 0x6000;
}

// The built-in still picture: a dark blue field growing lighter towards the
// bottom with a pale ring in the middle, 32-bit top-down.
constexpr int32_t kStillWidth = 640, kStillHeight = 360;
constexpr double kStillFps = 29.97;

void DrawStillPicture(uint8_t* bgra) {
  const double cx = kStillWidth / 2.0, cy = kStillHeight / 2.0;
  for (int32_t y = 0; y < kStillHeight; ++y) {
    for (int32_t x = 0; x < kStillWidth; ++x) {
      uint8_t* p = bgra + (static_cast<size_t>(y) * kStillWidth + x) * 4;
      const int32_t shade = 24 + y * 40 / kStillHeight;
      p[0] = static_cast<uint8_t>(shade * 2);
      p[1] = static_cast<uint8_t>(shade);
      p[2] = static_cast<uint8_t>(shade / 2);
      p[3] = 0xFF;
      const double r = std::hypot(x + 0.5 - cx, y + 0.5 - cy);
      if (r >= 48 && r <= 56) p[0] = p[1] = p[2] = 0xC8;
    }
  }
}

const QxGuid kPcmSubFormat = {0x00000001, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}};

}  // namespace

CMfReader::CMfReader() {
  decodedRing_.Allocate(kDecodedRingBytes);
  decodedRing_.Reset();
  lastAudio_.resize(kDecodedRingBytes);
}

CMfReader::~CMfReader() {
  Close();
}

size_t CMfReader::FrameBytes() const {
  return static_cast<size_t>(videoHeader.biWidth) * static_cast<size_t>(videoHeader.biHeight) * 4;
}

bool CMfReader::OpenSource(const char* path) {
  source_ = std::make_unique<AvSource>();
  source_->SetVideoDecoderThreads(decoderThreads);
  if (!path || !source_->Open(path)) {
    source_.reset();
    return false;
  }
  return true;
}

int32_t CMfReader::Probe(const char* path) {
  CMfReader probe;
  if (!probe.OpenSource(path)) return 0;
  const qx::av::SourceInfo& in = probe.source_->Info();
  int32_t bits = 0;
  if (in.hasVideo && ListedVideoCoding(in) != 0) bits |= 1;
  if (in.hasAudio) bits |= 2;
  return bits;
}

int32_t CMfReader::Open(double startTime, double endTime, const char* path, CQue* frames, CRingBuffer* sound,
                        int32_t sync, int32_t flipRows, int32_t outputFormat) {
  Close();
  start = startTime > 0 ? startTime : 0;
  end = endTime;
  playback_.frameQueue_ = frames;
  playback_.soundRing_ = sound;
  syncToClock = sync;
  flip = flipRows;
  outputPictureFormat = outputFormat >= 0 && outputFormat <= 2 ? outputFormat : 0;
  framesPerSecond = 30;
  fastestFramesPerSecond = 0;
  frameDuration = 1.0 / 30;
  frameDurationUs = 33333;
  playback_.audioLead_ = 1.0;
  endFlags = 0;
  audioCodecId = 0;
  videoCodec = 0;
  streamCount = 0;
  frameReady = 0;
  hasVideo = hasAudio = 0;
  videoClock = 0;
  audioClock = 0;
  decoderKind = kMfKindNone;
  videoHeader = BitmapInfoHeader{};
  decodedVideoHeader = BitmapInfoHeader{};
  outputAudioFormat = WaveFormatEx{};
  nativeAudioFormat = WaveFormatExtensible{};
  nativeChannels = nativeBits = 0;
  fileDuration = 0;
  positiveStride = 1;
  stillPicture = 0;
  if (!OpenSource(path)) return 0;
  const qx::av::SourceInfo& in = source_->Info();
  int32_t result = 0;

  // Video: YV12 unless the size is odd, then YUY2 (even width), then RGB32.
  const uint32_t coding = in.hasVideo ? ListedVideoCoding(in) : 0;
  if (coding != 0) {
    videoCodec = coding;
    const bool evenW = (in.width & 1) == 0, evenH = (in.height & 1) == 0;
    decoderKind = evenW && evenH ? kMfKindYv12 : (evenW ? kMfKindYuy2 : kMfKindRgb32);
    const PictureLayout layout = decoderKind == kMfKindYv12   ? PictureLayout::kYv12
                                 : decoderKind == kMfKindYuy2 ? PictureLayout::kYuy2
                                                              : PictureLayout::kBgra;
    // Planar pictures are read through their strides; the packed ones as
    // contiguous rows.
    source_->SetPictureLayout(layout, decoderKind != kMfKindYv12);
    source_->SetPictureSize(in.width, in.height);
    decodedVideoHeader.biSize = 40;
    decodedVideoHeader.biWidth = in.width;
    decodedVideoHeader.biHeight = in.height;
    decodedVideoHeader.biPlanes = 1;
    decodedVideoHeader.biBitCount = 32;
    videoHeader = decodedVideoHeader;
    const double fps = in.averageFps > 0 ? in.averageFps : (in.realFps > 0 ? in.realFps : 29.97);
    framesPerSecond = fps;
    fastestFramesPerSecond = in.fastestFps;
    frameDuration = 1.0 / fps;
    frameDurationUs = static_cast<int32_t>(1e6 / fps);
    hasVideo = 1;
    ++streamCount;
    result |= 1;
  }

  if (in.hasAudio) {
    nativeChannels = in.channels;
    nativeBits = in.bits;
    outputAudioFormat = qx::av::PcmWaveFormat(std::min(in.channels, 2), in.rate, std::min(in.bits, 16));
    if (in.channels > 2 || in.bits > 16) {  // the decoder's format needs the extensible form
      WaveFormatEx& f = nativeAudioFormat.format;
      f = qx::av::PcmWaveFormat(in.channels, in.rate, in.bits);
      f.wFormatTag = kWaveFormatExtensible;
      f.cbSize = 22;
      nativeAudioFormat.wValidBitsPerSample = static_cast<uint16_t>(in.bits);
      nativeAudioFormat.dwChannelMask = qx::av::EffectiveChannelMask(in.channelMask, in.channels);
      nativeAudioFormat.subFormat = kPcmSubFormat;
    }
    audioCodecId = AudioCodecId(in);
    hasAudio = 1;
    ++streamCount;
    result |= 2;
  }
  source_->SelectStreams(hasVideo != 0, hasAudio != 0);
  if (!result) {
    source_.reset();
    return 0;
  }
  fileDuration = in.duration > 0 ? in.duration : 0;
  videoStartTime = hasVideo ? in.videoStart : 0;
  audioStartTime = hasVideo && hasAudio ? in.audioStart : videoStartTime;

  decodedRing_.Reset();
  {
    qx::MutexLock lock(frameMutex_);
    currentFrame_.assign(FrameBytes(), 0);
  }
  scratch_.clear();
  if (seekBeforeFirstPicture) {
    const double position = start;
    if (source_->Seek(position)) {
      decodedRing_.Reset();
      if (hasAudio) SeekAudio(position);
    }
  } else {
    Seek(0);
  }
  return result;
}

double CMfReader::ProbeFrameDuration(const char* path) {
  CMfReader probe;
  if (!probe.OpenSource(path)) return 0;
  const qx::av::SourceInfo& in = probe.source_->Info();
  if (!in.hasVideo || ListedVideoCoding(in) == 0) return 0;
  const double fps = in.averageFps > 0 ? in.averageFps : in.realFps;
  return fps > 0 ? 1.0 / fps : 0;
}

int32_t CMfReader::OpenStill(double startTime, double endTime, const char* path, CQue* frames, CRingBuffer* sound,
                             int32_t sync, int32_t flipRows, int32_t outputFormat) {
  const int32_t opened = Open(startTime, endTime, path, frames, sound, sync, flipRows, outputFormat);
  if (!(opened & 2) || (opened & 1)) return opened;
  stillPicture = 1;
  videoCodec = Fcc("----");
  videoHeader = BitmapInfoHeader{};
  videoHeader.biSize = 40;
  videoHeader.biWidth = kStillWidth;
  videoHeader.biHeight = kStillHeight;
  videoHeader.biPlanes = 1;
  videoHeader.biBitCount = 32;
  decodedVideoHeader = videoHeader;
  framesPerSecond = kStillFps;
  frameDuration = 1.0 / kStillFps;
  frameDurationUs = static_cast<int32_t>(1e6 / kStillFps);
  hasVideo = 1;
  ++streamCount;
  // The picture in the output format, kept as the current frame for good.
  std::vector<uint8_t> top(FrameBytes());
  DrawStillPicture(top.data());
  const int32_t w = kStillWidth, h = kStillHeight;
  qx::MutexLock lock(frameMutex_);
  currentFrame_.assign(FrameBytes(), 0);
  if (outputPictureFormat == 0) {
    const size_t row = static_cast<size_t>(w) * 4;
    for (int32_t r = 0; r < h; ++r)
      std::memcpy(currentFrame_.data() + row * r, top.data() + row * (flip ? h - 1 - r : r), row);
  } else if (outputPictureFormat == 1) {
    ConvertRgb32ToPlanar420(top.data(), w, h, currentFrame_.data(), flip);
  } else {
    ConvertRgb32ToPlanar420Simple(top.data(), w, h, currentFrame_.data(), flip);
  }
  frameReady = 1;
  videoClock = audioClock.load();
  return opened | 1;
}

void CMfReader::Close() {
  // Nothing is read after the close: the reader is not put back at the
  // playback clock (a seek that would decode from the key frame before it).
  playback_.StopThread();
  {
    qx::MutexLock lock(frameMutex_);
    currentFrame_.clear();
    currentFrame_.shrink_to_fit();
  }
  scratch_.clear();
  scratch_.shrink_to_fit();
  source_.reset();
  hasVideo = hasAudio = 0;
  stillPicture = 0;
}

double CMfReader::GetDuration() {
  const double from = start > 0 ? start : 0;
  if (end >= 0) return end - from;
  return fileDuration - from;
}

double CMfReader::GetCurrentTime() {
  const double clock = hasVideo && playback_.frameQueue_ ? videoClock.load() : audioClock.load();
  return start != 0 ? clock - start : clock;
}

int32_t CMfReader::Seek(double t) {
  if (!source_) return 0;
  const double position = start > 0 ? t + start : t;
  if (!source_->Seek(position)) return 0;
  decodedRing_.Reset();
  if (hasAudio) SeekAudio(position);
  if (hasVideo) DecodeVideoAt(position);
  return 1;
}

int32_t CMfReader::ReadVideoSample(DecodedPicture* p, bool publish, bool markEnd) {
  if (!source_ || !hasVideo) return 0;
  if (stillPicture) {
    // The still lasts as long as the sound; its frames are only times.
    const double next = videoClock.load() + frameDuration;
    if (next >= fileDuration || (end > 0 && next >= end)) {
      MarkEnded(kMfVideoEnded);
      return 0;
    }
    endFlags.fetch_and(~kMfVideoEnded);
    videoClock = next;
    return 1;
  }
  // 32-bit pictures are decoded from the planes in their own matrix and
  // range in one pass; the planar outputs take BT.601 planes. The owner may
  // change the output format between plays, so it is asked per picture.
  qx::MutexLock lock(sourceMutex_);
  source_->SetNativeMatrix(decoderKind == kMfKindYv12 && outputPictureFormat == 0);
  if (source_->ReadVideo(p) != qx::av::kReadOk) {
    if (markEnd) MarkEnded(kMfVideoEnded);
    return 0;
  }
  endFlags.fetch_and(~kMfVideoEnded);
  if (publish) videoClock = p->time;
  return 1;
}

int32_t CMfReader::DecodeVideoAt(double fileTime) {
  if (!source_ || !hasVideo) return 0;
  if (stillPicture) {
    videoClock = std::floor(std::max(fileTime, 0.0) / frameDuration) * frameDuration;
    endFlags.fetch_and(~kMfVideoEnded);
    frameReady = 1;
    return 1;
  }
  // The pictures decoded on the way from the key frame are not positions
  // the movie stands at: the clock (what GetCurrentTime reports to other
  // threads) moves once, to the picture the decoding stops at.
  DecodedPicture p, last;
  bool got = false;
  // A time inside the last picture's span stops at that picture: reading on
  // to the file's end does not end the video, since the picture is still to
  // come.
  for (int n = 0; n < kMaxSeekSamples; ++n) {
    if (!ReadVideoSample(&p, false, false)) break;
    got = true;
    last = p;
    if (p.time >= fileTime - kTimeSlack) break;
  }
  if (!got) {
    MarkEnded(kMfVideoEnded);
    return 0;
  }
  videoClock = last.time;
  {
    qx::MutexLock lock(frameMutex_);
    currentFrame_.resize(FrameBytes());
    ConvertPicture(last, currentFrame_.data(), false);
  }
  frameReady = 1;
  return 1;
}

// Brings the picture to the file time t while the sound plays on: decoding
// resumes at the last waiting key frame at or before t and runs to t. A
// Seek would do the same but empty the decoded sound and start the sound
// decoder over, losing or repeating sound wherever it happens.
void CMfReader::CatchUpVideo(double fileTime) {
  if (!source_ || !hasVideo || (endFlags.load() & kMfVideoEnded) || videoClock.load() >= fileTime) return;
  if (stillPicture) {
    DecodeVideoAt(fileTime);
    return;
  }
  source_->SkipVideoToKeyFrame(fileTime);
  DecodeVideoAt(fileTime);
}

// 0: no picture (the end, the end time or an error); 1: p holds the next
// decoded picture; 2: the picture DecodeVideoAt kept is the next one.
int32_t CMfReader::NextPicture(DecodedPicture* p) {
  if (!source_ || !hasVideo) return 0;
  if (end > 0 && videoClock.load() >= end) {
    MarkEnded(kMfVideoEnded);
    return 0;
  }
  if (frameReady) return 2;
  if (stillPicture) return ReadVideoSample(p) ? 2 : 0;  // the current frame is the still
  return ReadVideoSample(p);
}

void CMfReader::DeliverPicture(int32_t got, const DecodedPicture& p, uint8_t* dst, bool serveRequest) {
  if (got == 2) {
    qx::MutexLock lock(frameMutex_);
    std::memcpy(dst, currentFrame_.data(), std::min(currentFrame_.size(), FrameBytes()));
    frameReady = 0;
    return;
  }
  ConvertPicture(p, dst, true);
  if (serveRequest && frameRequest.load()) {
    StoreCurrentFrame(dst);
    frameRequest = 0;
    frameServed_.Set();
  }
}

int32_t CMfReader::DecodeNextVideo(void* dst) {
  DecodedPicture p;
  const int32_t got = NextPicture(&p);
  if (!got) return 0;
  DeliverPicture(got, p, static_cast<uint8_t*>(dst));
  return 1;
}

int32_t CMfReader::SkipVideoSample() {
  DecodedPicture p;
  return ReadVideoSample(&p);
}

void CMfReader::StoreCurrentFrame(const uint8_t* src) {
  qx::MutexLock lock(frameMutex_);
  currentFrame_.assign(src, src + FrameBytes());
}

// One decoded picture into dst in the output picture format. The playback
// path uses the banded converters; single pictures (DecodeVideoAt) the
// whole-picture ones. A flip applies to the first step of a two-step
// conversion only.
void CMfReader::ConvertPicture(const DecodedPicture& p, uint8_t* dst, bool playbackPath) {
  const int32_t w = videoHeader.biWidth, h = videoHeader.biHeight;
  if (p.width != w || p.height != h) return;  // the core delivers the announced size
  const int32_t f = positiveStride ? flip : !flip;
  uint8_t* y = dst;
  uint8_t* second = dst + static_cast<size_t>(w) * h;
  uint8_t* third = second + static_cast<size_t>(w / 2) * (h / 2);
  const int32_t format = outputPictureFormat;
  auto scratch = [&]() {
    scratch_.resize(static_cast<size_t>(w) * h * 4);
    return scratch_.data();
  };

  if (decoderKind == kMfKindYv12) {
    // plane[1] is V, plane[2] is U (YV12 order).
    const uint8_t *py = p.plane[0], *pv = p.plane[1], *pu = p.plane[2];
    const int32_t stride = p.stride[0];
    if (format == 0) {
      // In one pass from the picture's own matrix and range, exact to the
      // formulas (ffmpeg's exact conversion gives the same bytes within 1).
      Planar420ToRgb32Matrix(py, stride, pu, pv, p.stride[1], h, dst, w, h, f,
                             qx::av::DecodeMatrixOf(p.matrix, p.fullRange));
    } else if (format == 1) {
      // Single pictures too: a round through 32-bit pixels would make the
      // first picture after a seek darker than the ones that follow it.
      ConvertPlanar420Planes(py, pu, pv, y, second, third, stride, h, w, h, f);
    } else {
      CopyPlanar420(py, pv, pu, dst, stride, w, h, f);
    }
    return;
  }

  const uint8_t* packed = p.plane[0];
  if (decoderKind == kMfKindYuy2) {
    if (format == 0) {
      ConvertYuy2ToRgb32(packed, dst, w, h, f);
      return;
    }
    uint8_t* rgb = scratch();
    ConvertYuy2ToRgb32(packed, rgb, w, h, f);
    if (format == 1) {
      if (playbackPath)
        ConvertRgb32ToPlanar420Banded(rgb, w, h, w, h, y, second, third, 0);
      else
        ConvertRgb32ToPlanar420(rgb, w, h, dst, 0);
    } else {
      if (playbackPath)
        Rgb32ToPlanar420(rgb, w, h, y, second, third, 0);
      else
        ConvertRgb32ToPlanar420Simple(rgb, w, h, dst, 0);
    }
    return;
  }

  // RGB32, rows top-down.
  if (format == 0) {
    const size_t row = static_cast<size_t>(w) * 4;
    if (!f) {
      std::memcpy(dst, packed, row * h);
    } else {
      for (int32_t r = 0; r < h; ++r) std::memcpy(dst + row * r, packed + row * (h - 1 - r), row);
    }
  } else if (format == 1) {
    if (playbackPath)
      ConvertRgb32ToPlanar420Banded(packed, w, h, w, h, y, second, third, f);
    else
      ConvertRgb32ToPlanar420(packed, w, h, dst, f);
  } else {
    if (playbackPath)
      Rgb32ToPlanar420(packed, w, h, y, second, third, f);
    else
      ConvertRgb32ToPlanar420Simple(packed, w, h, dst, f);
  }
}

void CMfReader::MarkEnded(int32_t flag) {
  if ((endFlags.fetch_or(flag) & flag) != 0) return;
  if (qx::Event* e = playback_.endEvent_.load()) e->Set();
}

// Asks the playback thread for the picture it converts next and waits up to
// a tenth of a second for it.
void CMfReader::WaitFrameServed() {
  frameRequest = 1;
  const uint32_t t0 = qx::TickCount();
  while (frameRequest.load()) {
    const uint32_t spent = qx::TickCount() - t0;
    if (spent >= kFrameRequestMs || !frameServed_.Wait(kFrameRequestMs - spent)) break;
  }
}

uint64_t CMfReader::Activity() const {
  return source_ ? source_->Activity() : 0;
}

int32_t CMfReader::GetFrame(uint32_t* dst) {
  if (!hasVideo || !dst) return 0;
  if (playback_.running.load() && !stillPicture) WaitFrameServed();
  qx::MutexLock lock(frameMutex_);
  const int32_t w = videoHeader.biWidth, h = videoHeader.biHeight;
  if (currentFrame_.size() < FrameBytes()) return 0;
  const auto* src = reinterpret_cast<const uint32_t*>(currentFrame_.data());
  if (!cropOn.load()) {
    std::memcpy(dst, src, FrameBytes());
    return 1;
  }
  const int32_t left = cropLeft, top = cropTop, right = cropRight, bottom = cropBottom;
  const int32_t cw = right - left + 1, ch = bottom - top + 1;
  if (cw <= 0 || ch <= 0) return 0;
  qx::av::CopyWindowRgb32(src, w, h, left, h - bottom - 1, cw, ch, dst);
  return 1;
}
