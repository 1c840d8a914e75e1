#include "engine/media/io/media_sink.h"

#include <algorithm>

#include "engine/media/avout/mf_writer.h"
#include "engine/media/qxv/movie_file.h"
#include "engine/pixel/colour.h"

namespace {

// The engine's input PictureFormat of a picture format: codec-flavour I420,
// standard-flavour YV12 or 32-bit top-down.
int32_t EngineInputFormat(FrameFormat f) {
  switch (f) {
    case FrameFormat::kI420Codec: return 1;
    case FrameFormat::kYv12Standard: return 3;
    default: return 4;
  }
}

}  // namespace

bool MediaSink::Takes(MediaSinkKind kind, FrameFormat format) {
  switch (kind) {
    case MediaSinkKind::kQxv:
    case MediaSinkKind::kMp4:
      return format == FrameFormat::kRgb32TopDown || format == FrameFormat::kI420Codec ||
             format == FrameFormat::kYv12Standard;
  }
  return false;
}

std::unique_ptr<MediaSink> MediaSink::Create(const MediaSinkParams& params) {
  const MediaSinkParams& r = params;
  if (!r.path || r.width <= 0 || r.height <= 0 || !(r.fps > 0) || !Takes(r.kind, r.pictureFormat)) return nullptr;
  std::unique_ptr<MediaSink> sink(new MediaSink);
  sink->params_ = params;
  sink->params_.path = nullptr;  // the caller's text; not kept
  sink->params_.audioRate = std::max(r.audioRate, 0);
  sink->params_.keyRatio = std::max(r.keyRatio, 1);
  const int32_t audioRate = sink->params_.audioRate;
  if (r.kind == MediaSinkKind::kMp4) {
    sink->mp4_ = std::make_unique<CMfWriter>();
    const int32_t ok =
        audioRate > 0 ? sink->mp4_->Open(r.fps, r.path, r.rateOrQuality, r.width, r.height, audioRate, r.audioChannels,
                                         r.audioBlockBytes, r.audioBitRate, r.profile, r.hardware)
                      : sink->mp4_->OpenVideo(r.path, r.rateOrQuality, r.width, r.height, r.profile, r.hardware, r.fps);
    if (!ok) {
      sink->finished_ = true;
      return nullptr;
    }
    if (r.pictureFormat != FrameFormat::kYv12Standard) sink->converted_.resize(size_t(r.width) * r.height * 3 / 2);
    return sink;
  }
  sink->movie_ = std::make_unique<CMovieFile>();
  const bool adpcm = audioRate > 0 && r.audioBits == 4;
  const int32_t bits = adpcm ? 16 : r.audioBits;
  if (!sink->movie_->CreateQxv(r.path, r.width, r.height, r.codec, r.quality, audioRate, r.audioChannels, bits,
                               adpcm ? 1 : 0, EngineInputFormat(r.pictureFormat), r.synchronous, r.fps)) {
    sink->movie_->Close();
    sink->movie_->FreeEncoder(r.synchronous);
    sink->finished_ = true;
    return nullptr;
  }
  return sink;
}

MediaSink::~MediaSink() {
  if (!finished_) Finish();
}

bool MediaSink::WriteFrame(const void* picture) {
  if (movie_) {
    const int32_t key = framesWritten_ % params_.keyRatio == 0 ? 1 : 0;
    movie_->WriteVideoFrame(picture, key);
    ++framesWritten_;
    return movie_->GetWriteError() == kMovieWriteOk;
  }
  const int32_t w = params_.width, h = params_.height;
  const auto* src = static_cast<const uint8_t*>(picture);
  const uint8_t* yv12 = src;
  uint8_t* y = converted_.data();
  uint8_t* second = y + size_t(w) * h;                // V of YV12
  uint8_t* third = second + size_t(w / 2) * (h / 2);  // U of YV12
  if (params_.pictureFormat == FrameFormat::kRgb32TopDown) {
    Rgb32ToPlanar420(src, w, h, y, second, third, 0);
    yv12 = y;
  } else if (params_.pictureFormat == FrameFormat::kI420Codec) {
    // Codec-flavour I420 to standard-flavour YV12: the flavour exchange with
    // the chroma planes handed over in exchanged order.
    const uint8_t* su = src + size_t(w) * h;
    const uint8_t* sv = su + size_t(w / 2) * (h / 2);
    ConvertPlanar420Planes(src, su, sv, y, third, second, w, h, w, h, 0);
    yv12 = y;
  }
  CMfWriter& m = *mp4_;
  const int32_t r = m.WriteVideoSample(m.sinkWriter, m.videoStreamIndex, &m.videoTime, yv12);
  m.videoTime += static_cast<int64_t>(m.frameDuration);
  ++framesWritten_;
  return r >= 0;
}

bool MediaSink::WriteAudio(const void* pcm, int32_t bytes) {
  if (params_.audioRate <= 0 || bytes <= 0) return true;
  if (movie_) return movie_->WriteAudio(pcm, bytes) != 0;
  return mp4_->WriteAudio(pcm, bytes) != 0;
}

bool MediaSink::Finish() {
  if (finished_) return true;
  finished_ = true;
  if (movie_) {
    const bool ok = movie_->Close() != 0 && movie_->GetWriteError() == kMovieWriteOk;
    movie_->FreeEncoder(params_.synchronous);
    return ok;
  }
  return mp4_->Finish() != 0;
}
