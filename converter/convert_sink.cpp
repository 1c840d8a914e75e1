#include "converter/convert_sink.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "converter/convert_options.h"
#include "converter/convert_source.h"
#include "engine/media/avout/mf_writer.h"
#include "engine/media/qxv/movie_file.h"
#include "engine/pixel/colour.h"
#include "engine/pixel/scale.h"

namespace {

bool IsDctPlus(int32_t codec) {
  return codec == kCodecQxv2DctPlus || codec == kCodecQxv3DctPlus;
}

// The engine's input format for a picture format: 32-bit top-down, the
// codec-flavour I420 or the standard-flavour YV12.
int32_t EngineInputFormat(int32_t pictureFormat) {
  switch (pictureFormat) {
    case kPicturePlanar1: return 1;
    case kPicturePlanar2: return 3;
    default: return 4;
  }
}

}  // namespace

ConvertSink::ConvertSink() = default;
ConvertSink::~ConvertSink() = default;

SinkRequest ResolveSinkDefaults(const SinkRequest& request) {
  SinkRequest r = request;
  const bool h264 = r.codec == kCodecH264;
  if (r.quality < 0) r.quality = !h264 && IsDctPlus(r.codec) ? 50 : 90;
  if (r.keyRatio < 0) r.keyRatio = IsDctPlus(r.codec) ? 90 : 30;
  if (r.audioRate != 0) {
    if (h264) {
      r.audioRate = r.audioRate == 44100 ? 44100 : 48000;
      r.audioChannels = r.audioChannels == 1 ? 1 : 2;
      r.audioBits = 16;
    } else {
      if (r.audioRate < 0) r.audioRate = 44100;
      if (r.audioChannels < 0) r.audioChannels = 2;
      if (r.audioBits < 0) r.audioBits = 4;
    }
  }
  return r;
}

ConvertSink* CreateConvertSink(const SinkRequest& request) {
  const SinkRequest r = ResolveSinkDefaults(request);
  if (!r.path || r.width <= 0 || r.height <= 0 || !(r.fps > 0)) return nullptr;
  auto sink = std::make_unique<ConvertSink>();
  sink->codec = r.codec;
  sink->width = r.width;
  sink->height = r.height;
  sink->fps = r.fps;
  sink->audioRate = std::max(r.audioRate, 0);
  sink->audioChannels = r.audioChannels;
  sink->audioBits = r.audioBits;
  sink->pictureFormat = r.pictureFormat;
  sink->keyRatio = r.keyRatio;
  sink->synchronous = r.synchronous;
  if (r.codec == kCodecH264) {
    sink->kind = kSinkMp4;
    sink->mp4 = std::make_unique<CMfWriter>();
    // The writer takes a value above 100 as the bit rate itself.
    const int32_t rateOrQuality = r.videoBitRate > 0 ? std::max(r.videoBitRate, 101) : r.quality;
    const int32_t blockBytes = r.audioChannels * 2 * 4096;
    const int32_t ok =
        sink->audioRate > 0
            ? sink->mp4->Open(r.fps, r.path, rateOrQuality, r.width, r.height, r.audioRate, r.audioChannels, blockBytes,
                              r.audioBitRate, r.profile, r.hardware)
            : sink->mp4->OpenVideo(r.path, rateOrQuality, r.width, r.height, r.profile, r.hardware, r.fps);
    if (!ok) return nullptr;
    if (r.pictureFormat != kPicturePlanar2) sink->converted.resize(size_t(r.width) * r.height * 3 / 2);
    return sink.release();
  }
  sink->kind = kSinkQxv;
  sink->movie = std::make_unique<CMovieFile>();
  const bool adpcm = sink->audioRate > 0 && r.audioBits == 4;
  const int32_t bits = adpcm ? 16 : r.audioBits;
  if (!sink->movie->CreateQxv(r.path, r.width, r.height, r.codec, r.quality, sink->audioRate, r.audioChannels, bits,
                              adpcm ? 1 : 0, EngineInputFormat(r.pictureFormat), r.synchronous, r.fps)) {
    sink->movie->Close();
    sink->movie->FreeEncoder(r.synchronous);
    return nullptr;
  }
  return sink.release();
}

bool WriteSinkFrame(ConvertSink* sink, const void* picture) {
  if (sink->kind == kSinkQxv) {
    const int32_t key = sink->framesWritten % sink->keyRatio == 0 ? 1 : 0;
    sink->movie->WriteVideoFrame(picture, key);
    ++sink->framesWritten;
    return sink->movie->GetWriteError() == kMovieWriteOk;
  }
  const int32_t w = sink->width, h = sink->height;
  const auto* src = static_cast<const uint8_t*>(picture);
  const uint8_t* yv12 = src;
  uint8_t* y = sink->converted.data();
  uint8_t* second = y + size_t(w) * h;                // V of YV12
  uint8_t* third = second + size_t(w / 2) * (h / 2);  // U of YV12
  if (sink->pictureFormat == kPictureRgb32) {
    Rgb32ToPlanar420(src, w, h, y, second, third, 0);
    yv12 = y;
  } else if (sink->pictureFormat == kPicturePlanar1) {
    // Codec-flavour I420 to standard-flavour YV12: the flavour exchange with
    // the chroma planes handed over in exchanged order.
    const uint8_t* su = src + size_t(w) * h;
    const uint8_t* sv = su + size_t(w / 2) * (h / 2);
    ConvertPlanar420Planes(src, su, sv, y, third, second, w, h, w, h, 0);
    yv12 = y;
  }
  CMfWriter& m = *sink->mp4;
  const int32_t r = m.WriteVideoSample(m.sinkWriter, m.videoStreamIndex, &m.videoTime, yv12);
  m.videoTime += static_cast<int64_t>(m.frameDuration);
  ++sink->framesWritten;
  return r >= 0;
}

bool WriteSinkAudio(ConvertSink* sink, const void* pcm, int32_t bytes) {
  if (sink->audioRate <= 0 || bytes <= 0) return true;
  if (sink->kind == kSinkQxv) return sink->movie->WriteAudio(pcm, bytes) != 0;
  return sink->mp4->WriteAudio(pcm, bytes) != 0;
}

bool FinishConvertSink(ConvertSink* sink) {
  if (!sink) return true;
  bool ok;
  if (sink->kind == kSinkQxv) {
    ok = sink->movie->Close() != 0 && sink->movie->GetWriteError() == kMovieWriteOk;
    sink->movie->FreeEncoder(sink->synchronous);
  } else {
    ok = sink->mp4->Finish() != 0;
  }
  delete sink;
  return ok;
}

void FitSize(int32_t sourceWidth, int32_t sourceHeight, int32_t width, int32_t height, double aspect,
             int32_t* fittedWidth, int32_t* fittedHeight) {
  double a = aspect;
  if (!(a > 0)) a = double(sourceWidth) / std::max(sourceHeight, 1);
  int64_t w = static_cast<int64_t>(std::trunc(height * a));
  int64_t h;
  if (width < w) {
    h = static_cast<int64_t>(std::trunc(width / a));
    w = width;
  } else {
    h = height;
  }
  *fittedWidth = static_cast<int32_t>(std::clamp<int64_t>(w, 0, width));
  *fittedHeight = static_cast<int32_t>(std::clamp<int64_t>(h, 0, height));
}

void FitFrame(int32_t sourceHeight, uint8_t* destination, int32_t width, int32_t height, double aspect,
              const uint8_t* source, int32_t sourceWidth) {
  int32_t w = 0, h = 0;
  FitSize(sourceWidth, sourceHeight, width, height, aspect, &w, &h);
  if (w == width && h == height) {
    ResizeRgb32Banded(source, sourceWidth, sourceHeight, destination, width, height);
    return;
  }
  std::memset(destination, 0, size_t(width) * height * 4);
  if (w <= 0 || h <= 0) return;
  thread_local std::vector<uint8_t> scratch;
  scratch.resize(size_t(w) * h * 4);
  ResizeRgb32Banded(source, sourceWidth, sourceHeight, scratch.data(), w, h);
  const int32_t x = (width - w) / 2, y = (height - h) / 2;
  for (int32_t row = 0; row < h; ++row)
    std::memcpy(destination + (size_t(y + row) * width + x) * 4, scratch.data() + size_t(row) * w * 4, size_t(w) * 4);
}
