#include "converter/convert_sink.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "converter/convert_options.h"
#include "engine/pixel/scale.h"

namespace {

bool IsDctPlus(int32_t codec) {
  return codec == kCodecQxv2DctPlus || codec == kCodecQxv3DctPlus;
}

}  // namespace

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

namespace {

MediaSinkParams SinkParams(const SinkRequest& r, MediaSinkKind kind) {
  MediaSinkParams p;
  p.kind = kind;
  p.path = r.path;
  p.width = r.width;
  p.height = r.height;
  p.fps = r.fps;
  p.pictureFormat = r.pictureFormat;
  p.codec = r.codec;
  p.quality = r.quality;
  p.keyRatio = r.keyRatio;
  p.synchronous = r.synchronous;
  // The MP4 writer takes a value above 100 as the bit rate itself.
  p.rateOrQuality = r.videoBitRate > 0 ? std::max(r.videoBitRate, 101) : r.quality;
  p.profile = r.profile;
  p.hardware = r.hardware;
  p.audioRate = std::max(r.audioRate, 0);
  p.audioChannels = r.audioChannels;
  p.audioBits = r.audioBits;
  p.audioBitRate = r.audioBitRate;
  p.audioBlockBytes = r.audioChannels * 2 * 4096;
  return p;
}

ConvertSinkPtr MakeSink(const SinkRequest& r, MediaSinkKind kind) {
  std::unique_ptr<MediaSink> writer = MediaSink::Create(SinkParams(r, kind));
  if (!writer) return nullptr;
  auto s = std::make_unique<ConvertSink>();
  const MediaSinkParams& p = writer->Params();
  s->kind = kind == MediaSinkKind::kMp4 ? 1 : 0;
  s->codec = r.codec;
  s->width = p.width;
  s->height = p.height;
  s->fps = p.fps;
  s->audioRate = p.audioRate;
  s->audioChannels = p.audioChannels;
  s->audioBits = p.audioBits;
  s->sink = std::move(writer);
  return s;
}

}  // namespace

ConvertSinkPtr CreateQxvSink(const SinkRequest& request) {
  return MakeSink(request, MediaSinkKind::kQxv);
}

ConvertSinkPtr CreateMfSink(const SinkRequest& request) {
  return MakeSink(request, MediaSinkKind::kMp4);
}

ConvertSinkPtr CreateConvertSink(const SinkRequest& request) {
  const SinkRequest r = ResolveSinkDefaults(request);
  return r.codec == kCodecH264 ? CreateMfSink(r) : CreateQxvSink(r);
}

bool WriteSinkFrame(ConvertSink* sink, const void* picture) {
  return sink->sink->WriteFrame(picture);
}

bool WriteMfAudio(ConvertSink* sink, const void* pcm, int32_t bytes) {
  return sink->sink->WriteAudio(pcm, bytes);
}

bool WriteSinkAudio(ConvertSink* sink, const void* pcm, int32_t bytes) {
  if (sink->kind == 1) return WriteMfAudio(sink, pcm, bytes);
  return sink->sink->WriteAudio(pcm, bytes);  // CMovieFile::WriteAudio
}

bool FinishMfSink(ConvertSink* sink) {
  return sink->sink->Finish();
}

bool FinishConvertSink(ConvertSink* sink) {
  if (sink->kind == 1) return FinishMfSink(sink);
  return sink->sink->Finish();  // Close and FreeEncoder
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
