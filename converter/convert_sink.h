// ConvertSink: the movie writer of the converter's movie pipelines, over the
// QXV movie engine (QXV and AVI outputs) or the MP4 writer (H.264 with
// optional AAC), with the converter's defaults for each; and FitFrame, which
// fits a picture into the output size keeping an aspect ratio.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

class CMovieFile;
class CMfWriter;

enum ConvertSinkKind : int32_t { kSinkQxv = 0, kSinkMp4 = 1 };

struct ConvertSink {
  ConvertSink();
  ~ConvertSink();
  ConvertSink(const ConvertSink&) = delete;
  ConvertSink& operator=(const ConvertSink&) = delete;

  int32_t kind = kSinkQxv;
  int32_t codec = 0;
  int32_t width = 0, height = 0;
  double fps = 0;
  int32_t audioRate = 0;  // 0: no audio
  int32_t audioChannels = 0;
  int32_t audioBits = 0;      // 4 for QX-ADPCM
  int32_t pictureFormat = 0;  // SourcePicture code of the pictures handed in
  int32_t keyRatio = 30;
  int32_t framesWritten = 0;
  int32_t synchronous = 0;
  std::unique_ptr<CMovieFile> movie;
  std::unique_ptr<CMfWriter> mp4;
  std::vector<uint8_t> converted;  // the planar picture for the MP4 writer
};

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
  int32_t pictureFormat = 0;  // SourcePicture code: 0, 1 or 2
  int32_t synchronous = 0;
  const char* path = nullptr;
};

// The defaults of a codec filled into a request: quality 90 and key ratio 30
// (50 and 90 for the DCT+ codecs); QXV sound 44100 Hz, 2 channels,
// QX-ADPCM; H.264 sound 48000 Hz (or 44100), 2 channels, 16 bits.
SinkRequest ResolveSinkDefaults(const SinkRequest& request);
// Null when the writer cannot be created.
ConvertSink* CreateConvertSink(const SinkRequest& request);
// Writes one picture of the sink's picture format; false on a write failure.
bool WriteSinkFrame(ConvertSink* sink, const void* picture);
// Writes one block of PCM; false on a write failure.
bool WriteSinkAudio(ConvertSink* sink, const void* pcm, int32_t bytes);
// Finishes the file and frees the sink; false when the file could not be
// completed.
bool FinishConvertSink(ConvertSink* sink);

// Fits a sourceWidth x sourceHeight 32-bit picture into width x height:
// resized to fill it when the aspect ratio (negative: the source's own)
// allows, else resized to the largest size of that ratio and centred
// between black bars.
void FitFrame(int32_t sourceHeight, uint8_t* destination, int32_t width, int32_t height, double aspect,
              const uint8_t* source, int32_t sourceWidth);
// The size of the fitted picture inside width x height.
void FitSize(int32_t sourceWidth, int32_t sourceHeight, int32_t width, int32_t height, double aspect,
             int32_t* fittedWidth, int32_t* fittedHeight);
