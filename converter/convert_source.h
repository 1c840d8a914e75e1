// ConvertSource: one input of the converter over one of three readers: the
// QXV movie engine (CMovieFile), the general reader (CMfReader, with
// CDShowReader as the other path) or the GIF module (CGifCodec). The
// pipelines open a source, position it, start its output in the picture and
// sound formats they want, then poll it for pictures and sound blocks without
// waiting; decoding runs on the readers' own threads.
#pragma once

#include <cstdint>

class CMovieFile;
struct GrabbedFrame;

enum ConvertSourceKind : int32_t { kSourceEngine = 0, kSourceGeneral = 1, kSourceGif = 2 };

// Picture formats a pipeline asks of a source. 32-bit pictures have their
// rows top-down; the planar ones are the movie engine's two layouts: 1 the
// I420 of the codec's YUV flavour, 2 the YV12 of the standard flavour.
enum SourcePicture : int32_t {
  kPictureRgb32 = 0,
  kPicturePlanar1 = 1,
  kPicturePlanar2 = 2,
  kPictureNv12 = 3,
  kPictureNone = 255,  // sound only
};

// Bytes of one picture of a format.
int64_t SourcePictureBytes(int32_t format, int32_t width, int32_t height);

struct ConvertSource;

struct SourceVideoInfo {
  int32_t codec = -1;  // QXV codec type 0..8, 254 GIF, 255 general reader
  int32_t width = 0, height = 0;
  double fps = 0;
};

struct SourceAudioInfo {
  int32_t rate = 0, channels = 0, bits = 0;  // as the file stores it (QX-ADPCM: 4 bits)
};

struct SourceState {
  double videoPosition = 0;  // source time just after the last picture taken
  double audioPosition = 0;  // source time just after the last sound taken
  bool videoEnded = false;
  bool audioEnded = false;
};

// Opens a file with the first reader that takes it: the movie engine for QXV
// movies, the GIF module for GIF files, the general reader for the rest.
// Null when none does.
ConvertSource* OpenConvertSource(const char* path);
// The movie engine only (stream copy).
ConvertSource* OpenEngineSource(const char* path);
// For sound alone: as OpenConvertSource, but a file of the general reader is
// opened for its sound only (no picture decoder) when it has sound.
ConvertSource* OpenSoundSource(const char* path);
void CloseConvertSource(ConvertSource* source);

// The engine of an engine source (null for the others).
CMovieFile* GetSourceMovie(ConvertSource* source);
double GetSourceDuration(ConvertSource* source);
// False when the source has no video (for the engine: no QXV video format).
bool GetSourceVideo(ConvertSource* source, SourceVideoInfo* info);
// False when the source has no sound.
bool GetSourceAudio(ConvertSource* source, SourceAudioInfo* info);
// Positions the source at t seconds; false when it cannot go there.
bool SeekSource(ConvertSource* source, double t);

// Starts delivery: pictures in `format` and no sound, or with kPictureNone
// sound only, converted to rate, channels and bits (negative: the source's;
// 4 is taken as 16).
bool StartSourceOutput(ConvertSource* source, int32_t format, int32_t rate, int32_t channels, int32_t bits);

// The next picture, or false when none is ready. FetchFramePointer hands
// the record itself, valid until the next call.
bool FetchFramePointer(ConvertSource* source, GrabbedFrame** frame);
bool FetchFrameCopy(ConvertSource* source, void* buffer);
// One sound block of `length` bytes: returns the bytes of sound in it (the
// rest zero-filled at the end of the sound), 0 when no block is ready.
int32_t FetchSourceAudio(ConvertSource* source, void* buffer, int32_t length);
// Positions reached and whether video and sound have ended.
void GetSourceState(ConvertSource* source, SourceState* state);
