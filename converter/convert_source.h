// ConvertSource: how every pipeline of the converter reads an input. A
// tagged record over the engine's MediaSource, which holds the reader that
// opened the file (the movie engine for QXV movies, the GIF module for
// animated GIFs, the general reader for the rest); the converter keeps its
// own view of each kind on top: the engine's video format, the GIF's base
// rate and frame times, and the start of the output in the formats a
// pipeline asks for.
//
// A QXV recording whose index names no picture (its writer was killed
// before the index and the headers were written) is rebuilt by the engine's
// repair into a scratch copy, which is read in its place; the copies of a
// run are removed at its end (RemoveRepairedCopies).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/media/io/media_source.h"

// Kinds of source, as the listing and the pipelines tell them apart.
enum ConvertSourceKind : int32_t { kSourceEngine = 0, kSourceGeneral = 1, kSourceGif = 2 };

// Picture format codes a pipeline asks a source for: 32-bit pixels, the
// engine's two planar 4:2:0 layouts, NV12, or no pictures (sound alone).
enum ConvertPictureCode : int32_t {
  kPictureRgb32 = 0,
  kPicturePlanar1 = 1,
  kPicturePlanar2 = 2,
  kPictureNv12 = 3,
  kPictureNone = 255,
};

// The GIF kind's own facts: the base rate r (one picture per shortest frame
// delay), the duration D and the start time of every frame; the picture
// format the pipeline asked for (pictures are always 32-bit).
struct GifSource {
  double rate = 10;
  double duration = 0;
  std::vector<double> starts;
  int32_t pictureFormat = kPictureRgb32;
};

struct ConvertSource {
  int32_t kind = kSourceGeneral;
  std::unique_ptr<MediaSource> media;
  GifSource gif;             // kind kSourceGif
  double videoPosition = 0;  // source seconds of the last picture taken
  double audioPosition = 0;  // source seconds of the last sound taken

  MediaSource* operator->() { return media.get(); }
  const MediaSource* operator->() const { return media.get(); }
};

// Opens an input by the first reader that takes it; null when none does.
// seekFirst: the caller seeks before it starts the output, so the general
// reader decodes no picture at the file's start (MediaOpen::kSeekFirst).
ConvertSource* OpenConvertSource(const char* path, bool seekFirst = false);
// The movie engine alone (stream copy); null for any other file.
ConvertSource* OpenEngineSource(const char* path);
// The general reader alone; sound: for the file's sound only.
ConvertSource* OpenGeneralSource(const char* path, bool sound);
// Stops the reader and frees the record.
void CloseConvertSource(ConvertSource* source);
// Removes the repaired copies made during a run.
void RemoveRepairedCopies();

// An open source owned by a pipeline: closed with CloseConvertSource; ->
// reaches the MediaSource under it, get() the record itself.
class SourcePtr {
 public:
  explicit SourcePtr(ConvertSource* source = nullptr) : source_(source) {}
  MediaSource* operator->() const { return source_->media.get(); }
  ConvertSource* get() const { return source_.get(); }
  explicit operator bool() const { return source_ != nullptr; }
  void reset(ConvertSource* source = nullptr) { source_.reset(source); }

 private:
  struct Closer {
    void operator()(ConvertSource* s) const { CloseConvertSource(s); }
  };
  std::unique_ptr<ConvertSource, Closer> source_;
};

// Seconds.
double GetSourceDuration(const ConvertSource* source);
// The engine's video facts: codec type, picture size and frame rate; false
// for other kinds and for a movie without a QXV video format.
bool GetEngineVideoFormat(const ConvertSource* source, int32_t* codec, int32_t* width, int32_t* height, double* fps);
// Positions the source at t seconds (before its output starts).
bool SeekSource(ConvertSource* source, double t);
// The positioning steps of the general reader: the reader goes to t (its
// time, absolute), then stands still there until its output is started.
bool SetPositions(ConvertSource* source, double t);
bool StopWhenReady(ConvertSource* source);

// Output start in picture format f (ConvertPictureCode), with the sound
// converted to rate, channels and bits (negative: the source's; 4 is taken
// as 16) when f is kPictureNone. blockLength is the sound block the
// pipeline takes at a time.
bool StartEngineOutput(ConvertSource* source, int32_t f, int32_t channels, int32_t bits, int32_t blockLength,
                       int32_t rate);
bool StartGeneralOutput(ConvertSource* source, int32_t f, int32_t channels, int32_t bits, int32_t blockLength,
                        int32_t rate);
// The start of any kind (a GIF stores the request).
bool StartSourceOutput(ConvertSource* source, int32_t f, int32_t channels, int32_t bits, int32_t blockLength,
                       int32_t rate);
// The same with the engine's frame formats (FrameFormat::kNone: sound alone).
bool StartSourceOutput(ConvertSource* source, FrameFormat format, int32_t rate, int32_t channels, int32_t bits);

// The next picture: copied into the buffer, or the frame record itself
// (valid until the next call); false when none is ready.
bool FetchFrameCopy(ConvertSource* source, void* buffer);
bool FetchFramePointer(ConvertSource* source, GrabbedFrame** frame);
// One sound block of `length` bytes of a general source: the bytes of sound
// in it (the rest zero-filled at the end), 0 when none is ready.
int32_t FetchGeneralAudio(ConvertSource* source, void* buffer, int32_t length);
// The same for every kind (the engine's sound comes from its ring).
int32_t FetchSourceAudio(ConvertSource* source, void* buffer, int32_t length);
// Positions reached and ends of a general source; GetSourceState for every
// kind.
void GetGeneralAudioState(ConvertSource* source, MediaState* state);
void GetSourceState(ConvertSource* source, MediaState* state);
