// The re-encode pipelines: any movie the player reads turned into a QXV
// movie, an H.264/AAC MP4 or a WMV at the job's height and frame rate. One
// pump serves the three kinds: it takes pictures and sound from the source
// in step, places the pictures on the output's frame grid (dropping and
// repeating), fits and filters them, converts the sound into the output's
// format in whole blocks, and at the end pads the shorter stream so that
// both end together.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "engine/media/audio/sound_conversion.h"
#include "engine/media/audio/wave.h"
#include "engine/media/audio/wave_effects.h"
#include "engine/media/io/frame_fit.h"
#include "engine/media/io/media_sink.h"
#include "engine/media/io/media_source.h"
#include "engine/media/qxv/movie_file.h"
#include "engine/media/qxv/qxv_format.h"
#include "platform/file.h"
#include "platform/text.h"
#include "player/sources/convert/conversion_job.h"

namespace qx::player {

namespace {

enum class Reencode { kQxv, kMp4, kWmv };

// How long the pump waits for the source when it finds nothing to take; the
// source's event ends the wait as soon as something arrives.
constexpr uint32_t kSourceWaitMs = 20;
// How far the sound may be taken ahead of the pictures while they come
// slower (a busy machine, a heavy picture): the ends are padded to the
// longer stream, so an abort would otherwise repeat the last picture up to
// wherever the sound had got.
constexpr double kSoundLeadSeconds = 1.0;

// The source in the readers' order: the movie engine for QXV movies, else
// the general reader when it decodes a picture, else the general reader's
// still picture with the file's sound. Null when no reader takes the file.
std::unique_ptr<MediaSource> OpenJobSource(const char* path) {
  std::unique_ptr<MediaSource> s = MediaSource::Open(path, MediaOpen::kEngineOnly);
  if (s) return s;
  s = MediaSource::Open(path, MediaOpen::kAny);
  MediaVideoFacts v;
  if (s && s->Kind() == MediaSourceKind::kGeneral && s->Video(&v)) return s;
  s.reset();
  s = MediaSource::Open(path, MediaOpen::kStill);
  if (s && s->Video(&v)) return s;
  return nullptr;
}

// Whether the QXV codec codes planar 4:2:0 pictures.
bool PlanarCodec(int32_t codec) {
  return codec == kQxvBlock420 || codec == kQxvDct || codec == kQxvDctPlus || codec == kQxvBlock420Pred ||
         codec == kQxvDct2 || codec == kQxvDctPlus2;
}

class Pump {
 public:
  Pump(CQXVEncode* job, Reencode kind) : job_(job), kind_(kind) {}

  int32_t Run();

 private:
  bool OpenSource();
  bool CreateSink();
  void SetUpSound();
  bool TakeFrame(GrabbedFrame* frame);
  bool WritePicture(const uint8_t* picture);
  bool WriteRepeat();
  bool TakeSound(const uint8_t* pcm, int32_t bytes);
  bool PadEnds();
  bool Loop();

  CQXVEncode* job_;
  Reencode kind_;
  std::unique_ptr<MediaSource> video_, sound_;
  std::unique_ptr<MediaSink> sink_;
  qx::Event wake_{qx::kAutoReset};
  double duration_ = 0;
  double d_ = 1.0 / 30;
  double fps_ = 30;
  double pictureLength_ = 1.0 / 30;  // of the source's pictures (of its fastest stretch)
  int32_t width_ = 0, height_ = 0;   // output
  FrameFormat format_ = FrameFormat::kRgb32TopDown;
  bool planar_ = false;
  FrameFitter fitter_{true};
  std::vector<uint8_t> picture_;  // the picture to filter or turn over

  // Sound: the source's format as delivered (16-bit), the output's, the
  // conversion and the block accumulator.
  bool hasSound_ = false;
  int32_t srcRate_ = 0, srcChannels_ = 0;
  int32_t outRate_ = 0, outChannels_ = 0;
  int32_t blockBytes_ = 0;
  qx::SoundConversion conversion_;
  CWave wave_;
  std::vector<uint8_t> input_, block_;
  size_t blockFill_ = 0;

  bool haveFrame_ = false;
  double origin_ = 0;     // time of the first picture: the time both streams count from
  double videoTime_ = 0;  // time of the last picture taken
  double audioTime_ = 0;  // source sound taken, seconds
  int64_t slots_ = 0;     // output frames written (N)
  int64_t keyCount_ = 0;
  bool failed_ = false;
  bool sourceFailed_ = false;  // a source stalled part-way
};

bool Pump::OpenSource() {
  video_ = OpenJobSource(job_->SourcePath.c_str());
  if (!video_) return false;
  MediaVideoFacts v;
  if (!video_->Video(&v) || v.width <= 0 || v.height <= 0) return false;
  duration_ = std::max(0.0, video_->Duration());
  // The output size: the source's, or the job's height with the width of the
  // source's aspect ratio; MP4 and WMV take even sizes only.
  if (job_->OutputHeight > 0) {
    height_ = job_->OutputHeight;
    width_ = static_cast<int32_t>(int64_t(height_) * v.width / v.height) & ~1;
  } else {
    width_ = v.width;
    height_ = v.height;
  }
  const bool planarSize = ((width_ | height_) & 1) == 0;
  if (kind_ != Reencode::kQxv || !planarSize) {
    width_ &= ~1;
    height_ &= ~1;
  }
  width_ = std::max(width_, 2);
  height_ = std::max(height_, 2);
  const double sourceFps = std::max(v.fps, v.fastestFps) > 0 ? std::max(v.fps, v.fastestFps) : 30;
  d_ = job_->FrameDuration > 0 ? job_->FrameDuration : 1.0 / sourceFps;
  fps_ = 1.0 / d_;
  pictureLength_ = 1.0 / sourceFps;
  switch (kind_) {
    case Reencode::kQxv:
      format_ = PlanarCodec(job_->QxvCodec) && ((width_ | height_) & 1) == 0 && ((v.width | v.height) & 1) == 0
                    ? FrameFormat::kI420Codec
                    : FrameFormat::kRgb32TopDown;
      break;
    case Reencode::kMp4:
      format_ = ((v.width | v.height) & 1) == 0 ? FrameFormat::kYv12Standard : FrameFormat::kRgb32TopDown;
      break;
    case Reencode::kWmv: format_ = FrameFormat::kRgb32TopDown; break;
  }
  video_->SetWakeEvent(&wake_);
  if (!video_->Start(format_, -1, -1, -1)) return false;
  planar_ = video_->PictureFormat() != FrameFormat::kRgb32TopDown;
  // The sound through a reader of its own, in the source's rate and layout
  // as 16-bit PCM.
  MediaAudioFacts a;
  if (video_->Audio(&a)) {
    sound_ = MediaSource::Open(job_->SourcePath.c_str(), MediaOpen::kSound);
    MediaAudioFacts delivered;
    if (sound_ && sound_->Audio(&delivered)) {
      sound_->SetWakeEvent(&wake_);
      if (sound_->Start(FrameFormat::kNone, -1, -1, 16)) {
        srcRate_ = delivered.rate;
        srcChannels_ = std::clamp(delivered.channels, 1, 2);
        hasSound_ = srcRate_ > 0;
      }
    }
    if (!hasSound_) sound_.reset();
  }
  return true;
}

bool Pump::CreateSink() {
  MediaSinkParams p;
  p.path = job_->OutputPath.c_str();
  p.width = width_;
  p.height = height_;
  p.fps = fps_;
  p.pictureFormat = planar_ ? video_->PictureFormat() : FrameFormat::kRgb32TopDown;
  std::u16string formatName;
  switch (kind_) {
    case Reencode::kQxv:
      p.kind = MediaSinkKind::kQxv;
      p.codec = job_->QxvCodec;
      p.quality = std::clamp(job_->QxvQuality, 0, 100);
      p.keyRatio = std::max(job_->QxvKeyInterval, 1);
      p.synchronous = job_->QxvParallel ? 0 : 1;
      if (hasSound_) {
        p.audioRate = job_->QxvAudioRate;
        p.audioChannels = job_->QxvAudioChannels;
        p.audioBits = job_->QxvAdpcm ? 4 : job_->QxvAudioBits;
      }
      break;
    case Reencode::kMp4:
      p.kind = MediaSinkKind::kMp4;
      p.mp4Quality = std::clamp(job_->Mp4Quality, 0, 100);
      p.profile = std::clamp(job_->Mp4Profile, 0, 2);
      p.hardware = job_->AllowHwEncode;
      if (hasSound_) {
        p.audioRate = job_->AacRate;
        p.audioChannels = job_->AacChannels;
        p.audioBits = 16;
        p.audioBlockBytes = (1 << FftOrderForRate(job_->AacRate)) * job_->AacChannels * 2;
      }
      break;
    case Reencode::kWmv:
      p.kind = MediaSinkKind::kWmv;
      p.pictureFormat = FrameFormat::kRgb32BottomUp;
      p.wmvMode = job_->WmvMode;
      p.wmvBitRate = job_->WmvBitRate;
      p.wmvQuality = std::clamp(job_->WmvQuality, 0, 100);
      p.wmvKeyIntervalMs = job_->WmvKeySpacingMs;
      if (hasSound_) {
        p.audioRate = job_->WmaRate;
        p.audioChannels = job_->WmaChannels;
        p.audioBits = job_->WmaBits;
        p.audioBitRate = job_->WmaBitRate;
        p.wmvAudioVbr = job_->WmaVbr;
        formatName = Utf8ToUtf16(job_->WmaFormatName.substr(0, 260));
        p.wmvAudioFormatName = formatName.c_str();
      }
      break;
  }
  if (hasSound_ && (p.audioRate <= 0 || p.audioChannels <= 0)) return false;
  sink_ = MediaSink::Create(p);
  if (!sink_) return false;
  if (hasSound_) {
    // The writer may settle on a format of its own (WMV: the table's).
    outRate_ = sink_->Params().audioRate;
    outChannels_ = sink_->Params().audioChannels;
    blockBytes_ = (1 << FftOrderForRate(outRate_)) * outChannels_ * 2;
    SetUpSound();
  }
  return true;
}

void Pump::SetUpSound() {
  // Below the source's rate, a 41-tap low-pass at half the output rate
  // first.
  conversion_.Setup(wave_, srcChannels_, srcRate_, 16, outChannels_, outRate_, 16);
  // One read takes a block's bytes of the source.
  input_.resize(size_t(blockBytes_));
  block_.resize(size_t(blockBytes_));
}

bool Pump::WritePicture(const uint8_t* picture) {
  if (kind_ == Reencode::kQxv) {
    CMovieFile& movie = *sink_->Movie();
    const int32_t key = keyCount_ % std::max(job_->QxvKeyInterval, 1) == 0 ? 1 : 0;
    const int32_t wroteKey = movie.Writer().WriteVideoFrame(picture, key);
    if (!key && wroteKey == 1) keyCount_ = 0;
    ++keyCount_;
    ++slots_;
    return movie.Writer().GetWriteError() == kMovieWriteOk;
  }
  ++slots_;
  return sink_->WriteFrame(picture);
}

bool Pump::WriteRepeat() {
  ++slots_;
  // A WMV shows the same picture again (players skip an empty sample).
  if (kind_ == Reencode::kWmv) return sink_->WriteFrame(picture_.data());
  return sink_->WriteRepeat();
}

bool Pump::TakeFrame(GrabbedFrame* frame) {
  if (!haveFrame_) {
    origin_ = frame->time;
    haveFrame_ = true;
  }
  const double t = frame->time - origin_;
  videoTime_ = t;
  // A picture within half a frame of its slot takes it (MP4: within a whole
  // frame after it); later slots it reaches are filled with it too. Half a
  // frame of the output, or of the picture where that is shorter: times
  // rounded to the millisecond then neither drop nor double pictures.
  const double half = 0.5 * std::min(d_, pictureLength_);
  const bool use = t < duration_ && (kind_ == Reencode::kMp4 ? double(slots_) <= (t + d_) * fps_ + kFrameTolerance
                                                             : FrameDue(slots_, fps_, t + half));
  if (!use) return true;
  const bool planar = frame->Format() != FrameFormat::kRgb32TopDown && frame->Format() != FrameFormat::kRgb32BottomUp;
  // A picture the sink was not made for, or one whose bytes do not fit its
  // size (planar pictures come at even sizes), is left out.
  if (planar != planar_ || frame->width <= 0 || frame->height <= 0) return true;
  if (planar && ((frame->width | frame->height) & 1)) return true;
  if (frame->size > 0 && size_t(frame->size) < FrameFormatBytes(frame->Format(), frame->width, frame->height))
    return true;
  const uint8_t* fitted = fitter_.Fit(frame->Pixels(), frame->width, frame->height, planar, width_, height_);
  const size_t bytes = planar ? size_t(width_) * height_ * 3 / 2 : size_t(width_) * height_ * 4;
  const bool filter = job_->NoiseFilterType > 0;
  const uint8_t* out = fitted;
  if (filter || kind_ == Reencode::kWmv) {
    // The source's own record may be handed again (a repeated picture): the
    // filter works on a copy.
    picture_.resize(bytes);
    if (kind_ == Reencode::kWmv) {
      const size_t row = size_t(width_) * 4;
      for (int32_t y = 0; y < height_; ++y)
        std::memcpy(picture_.data() + row * (height_ - 1 - y), fitted + row * y, row);
    } else {
      std::memcpy(picture_.data(), fitted, bytes);
    }
    if (filter) {
      if (planar)
        job_->FilterPlanar(picture_.data(), width_, height_);
      else
        job_->FilterRgb32(picture_.data(), width_, height_);
    }
    out = picture_.data();
  }
  if (!WritePicture(out)) return false;
  const double repeatUntil = kind_ == Reencode::kMp4 ? t : t - half;
  while (FrameDue(slots_, fps_, std::min(repeatUntil, duration_))) {
    if (!WriteRepeat()) return false;
  }
  return true;
}

bool Pump::TakeSound(const uint8_t* pcm, int32_t bytes) {
  const uint8_t* out = pcm;
  int32_t n = conversion_.Process(wave_, pcm, bytes, &out);
  if (n <= 0) return true;
  while (n > 0) {
    const size_t piece = std::min(size_t(n), block_.size() - blockFill_);
    std::memcpy(block_.data() + blockFill_, out, piece);
    blockFill_ += piece;
    out += piece;
    n -= static_cast<int32_t>(piece);
    if (blockFill_ == block_.size()) {
      blockFill_ = 0;
      if (!sink_->WriteAudio(block_.data(), blockBytes_)) return false;
    }
  }
  return true;
}

// The pump. False on a write failure.
bool Pump::Loop() {
  const int32_t srcFrame = 2 * std::max(srcChannels_, 1);
  const double srcBytesPerSecond = double(srcRate_) * srcFrame;
  bool videoDone = false, soundDone = !hasSound_;
  for (;;) {
    job_->Progress.store(duration_ > 0 ? std::clamp(static_cast<int32_t>(videoTime_ * 100 / duration_), 0, 100) : 0,
                         std::memory_order_relaxed);
    if (job_->AbortRequest.load(std::memory_order_acquire)) {
      job_->Result.store(kJobAborted, std::memory_order_relaxed);
      return true;
    }
    // A source that stopped delivering has not ended: what the job made
    // so far is no whole movie.
    if (!videoDone) {
      MediaState st;
      video_->State(&st);
      sourceFailed_ = st.stalled;
      videoDone = st.videoEnded;
    }
    if (!soundDone && !sourceFailed_) {
      MediaState st;
      sound_->State(&st);
      sourceFailed_ = st.stalled;
      soundDone = st.audioEnded || audioTime_ >= duration_ - 0.5 / srcRate_;
    }
    if (sourceFailed_) return true;
    if (videoDone && soundDone) return true;
    bool worked = false;
    // The stream that is behind goes first; the other is taken when the
    // first has nothing, so that neither holds the other up.
    const bool soundFirst = !soundDone && (audioTime_ <= videoTime_ || videoDone);
    const bool soundMayLead = videoDone || audioTime_ < videoTime_ + kSoundLeadSeconds;
    for (int32_t pass = 0; pass < 2 && !worked; ++pass) {
      if ((pass == 0) == soundFirst && !soundDone && soundMayLead) {
        const int32_t n = sound_->FetchAudio(input_.data(), blockBytes_);
        if (n > 0) {
          // Sound past the source's duration is left out.
          const int64_t room = std::llround((duration_ - audioTime_) * srcRate_) * srcFrame;
          const int32_t whole = static_cast<int32_t>(std::clamp<int64_t>(n / srcFrame * srcFrame, 0, room));
          audioTime_ += whole / srcBytesPerSecond;
          if (!TakeSound(input_.data(), whole)) return false;
          worked = true;
        }
      } else if ((pass == 0) != soundFirst && !videoDone) {
        GrabbedFrame* frame = nullptr;
        if (video_->FetchFrame(&frame)) {
          if (!TakeFrame(frame)) return false;
          worked = true;
        }
      }
    }
    if (!worked) wake_.Wait(kSourceWaitMs);
  }
}

// Both streams end together: silence while the sound is shorter than the
// pictures, repeats while the pictures are shorter than the sound by more
// than half a frame; the last block of sound filled with silence.
bool Pump::PadEnds() {
  if (slots_ == 0) return true;
  // The last picture lasts its own length (to the source's end at most).
  const double picturesEnd = std::min(videoTime_ + pictureLength_, duration_);
  while (FrameDue(slots_, fps_, picturesEnd - 0.5 * d_)) {
    if (!WriteRepeat()) return false;
  }
  if (!hasSound_) return true;
  const int32_t srcFrame = 2 * srcChannels_;
  std::fill(input_.begin(), input_.end(), 0);
  while (audioTime_ < double(slots_) * d_ - 0.5 / srcRate_) {
    const double missing = double(slots_) * d_ - audioTime_;
    const int64_t frames = std::max<int64_t>(1, std::llround(missing * srcRate_));
    const int32_t bytes = static_cast<int32_t>(std::min<int64_t>(frames * srcFrame, blockBytes_ / srcFrame * srcFrame));
    audioTime_ += double(bytes / srcFrame) / srcRate_;
    if (!TakeSound(input_.data(), bytes)) return false;
  }
  while (FrameDue(slots_, fps_, audioTime_ - 0.5 * d_)) {
    if (!WriteRepeat()) return false;
  }
  if (blockFill_ > 0) {
    std::fill(block_.begin() + static_cast<std::ptrdiff_t>(blockFill_), block_.end(), 0);
    blockFill_ = 0;
    if (!sink_->WriteAudio(block_.data(), blockBytes_)) return false;
  }
  return true;
}

int32_t Pump::Run() {
  if (!OpenSource()) return kJobSourceUnreadable;
  if (!CreateSink()) {
    sink_.reset();
    qx::RemoveRegularFile(job_->OutputPath);
    return kJobOutputFailed;
  }
  bool ok = Loop();
  const int32_t result = job_->Result.load(std::memory_order_relaxed);
  video_.reset();
  sound_.reset();
  if (ok && !sourceFailed_) ok = PadEnds();
  // A failed write (a full disk) or a source that stopped delivering ends
  // the job: no partial movie is left.
  ok = sink_->Finish() && ok;
  sink_.reset();
  if (!ok || sourceFailed_) {
    qx::RemoveRegularFile(job_->OutputPath);
    return ok ? kJobSourceFailed : kJobWriteFailed;
  }
  if (result == kJobAborted) return kJobAborted;
  job_->Progress.store(100, std::memory_order_relaxed);
  return kJobFinished;
}

void RunReencode(CQXVEncode* job, Reencode kind) {
  job->Result.store(kJobFinished, std::memory_order_relaxed);
  int32_t result;
  {
    Pump pump(job, kind);
    result = pump.Run();
  }
  job->Result.store(result, std::memory_order_relaxed);
  job->Running.store(0, std::memory_order_release);
}

}  // namespace

void RunQxvJob(CQXVEncode* job) {
  RunReencode(job, Reencode::kQxv);
}

void RunMp4Job(CQXVEncode* job) {
  RunReencode(job, Reencode::kMp4);
}

void RunWmvJob(CQXVEncode* job) {
  RunReencode(job, Reencode::kWmv);
}

}  // namespace qx::player
