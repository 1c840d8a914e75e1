/*
 * Turns a request for a movie file into a writer and forwards pictures and sound to it.
 * CreateConvertSink fills in the defaults, picks the QXV or MP4 writer by codec and wraps it in a
 * ConvertSink, whose kind then steers the audio and finishing calls. The caller writes first, then
 * finishes and checks the result, since failures are reported only as false.
 */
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
    // H.264 sound is forced, not merely defaulted: a request for 22050 Hz and 6 channels becomes
    // 48000 Hz and 2 channels, and a given bit depth is replaced by 16.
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
  p.mp4Quality = r.quality;
  p.mp4BitRate = std::max(r.videoBitRate, 0);
  p.profile = r.profile;
  p.hardware = r.hardware;
  // A rate still negative here turns into 0, no sound, so the defaults must be resolved first.
  p.audioRate = std::max(r.audioRate, 0);
  p.audioChannels = r.audioChannels;
  p.audioBits = r.audioBits;
  p.audioBitRate = r.audioBitRate;
  // Room for 4096 sample frames of 16-bit PCM whatever audioBits says: 2 channels give 16384
  // bytes.
  p.audioBlockBytes = r.audioChannels * 2 * 4096;
  return p;
}

ConvertSinkPtr MakeSink(const SinkRequest& r, MediaSinkKind kind) {
  std::unique_ptr<MediaSink> writer = MediaSink::Create(SinkParams(r, kind));
  if (!writer) return nullptr;
  auto s = std::make_unique<ConvertSink>();
  // Size, frame rate and sound format are taken from the writer's own parameters, not from the
  // request.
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

// Passes the request on as it stands; negative values get no defaults here.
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
