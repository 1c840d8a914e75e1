// The converter's sink requests: the options of a movie output with the
// converter's defaults for each writer, turned into a MediaSink (FitFrame,
// which fits a picture into the output size, is the media layer's).
#pragma once

#include <cstdint>
#include <memory>

#include "engine/media/io/frame_fit.h"
#include "engine/media/io/media_sink.h"

// What CreateConvertSink is asked for; a negative value means the option was
// not given and the codec's default applies.
struct SinkRequest {
  int32_t width = 0, height = 0;
  int32_t quality = -1;
  int32_t videoBitRate = -1;
  int32_t keyRatio = -1;
  int32_t audioRate = 0;  // 0: no audio; negative: the default rate
  int32_t audioChannels = -1;
  int32_t audioBits = -1;
  int32_t audioBitRate = -1;
  int32_t hardware = 1;
  int32_t profile = 0;
  double fps = 30;
  int32_t codec = 7;
  FrameFormat pictureFormat = FrameFormat::kRgb32TopDown;
  int32_t synchronous = 0;
  const char* path = nullptr;
};

// ConvertSink: the writer a movie pipeline writes through, with the facts
// it was made with (codec, size, rate; audio rate 0 for none). kind 0 is a
// QXV movie of the engine, 1 an MP4 (H.264, AAC).
struct ConvertSink {
  int32_t kind = 0;
  std::unique_ptr<MediaSink> sink;
  int32_t codec = 7;
  int32_t width = 0, height = 0;
  double fps = 30;
  int32_t audioRate = 0, audioChannels = 0, audioBits = 0;

  MediaSink* operator->() { return sink.get(); }
  const MediaSink* operator->() const { return sink.get(); }
};
using ConvertSinkPtr = std::unique_ptr<ConvertSink>;

// The defaults of a codec filled into a request: quality 90 and key ratio 30
// (50 and 90 for the DCT+ codecs); QXV sound 44100 Hz, 2 channels,
// QX-ADPCM; H.264 sound 48000 Hz (or 44100), 2 channels, 16 bits.
SinkRequest ResolveSinkDefaults(const SinkRequest& request);
// The sink of a request (codec kCodecH264: MP4, else QXV) with the defaults
// filled in; null when the writer cannot be created.
ConvertSinkPtr CreateConvertSink(const SinkRequest& request);
// The two writers of a resolved request.
ConvertSinkPtr CreateQxvSink(const SinkRequest& request);
ConvertSinkPtr CreateMfSink(const SinkRequest& request);
// One picture of the sink's picture format; false on a write failure.
bool WriteSinkFrame(ConvertSink* sink, const void* picture);
// One block of 16-bit PCM: QXV through the engine, MP4 through the AAC
// stream. False on a write failure.
bool WriteSinkAudio(ConvertSink* sink, const void* pcm, int32_t bytes);
bool WriteMfAudio(ConvertSink* sink, const void* pcm, int32_t bytes);
// Finishes the file (QXV: indexes and headers; MP4: FinishMfSink); false
// when it could not be completed.
bool FinishConvertSink(ConvertSink* sink);
bool FinishMfSink(ConvertSink* sink);
