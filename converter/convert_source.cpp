#include "converter/convert_source.h"

#include <stdlib.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "engine/media/qxv/movie_file.h"
#include "engine/media/qxv/movie_repair.h"
#include "engine/media/qxv/riff_chunk.h"
#include "platform/file.h"
#include "platform/temporaries.h"

namespace {

FrameFormat ToFrameFormat(int32_t f) {
  switch (f) {
    case kPicturePlanar1: return FrameFormat::kI420Codec;
    case kPicturePlanar2: return FrameFormat::kYv12Standard;
    case kPictureNv12: return FrameFormat::kNv12;
    case kPictureNone: return FrameFormat::kNone;
    default: return FrameFormat::kRgb32TopDown;
  }
}

int32_t ToPictureCode(FrameFormat f) {
  switch (f) {
    case FrameFormat::kI420Codec: return kPicturePlanar1;
    case FrameFormat::kYv12Standard: return kPicturePlanar2;
    case FrameFormat::kNv12: return kPictureNv12;
    case FrameFormat::kNone: return kPictureNone;
    default: return kPictureRgb32;
  }
}

ConvertSource* Wrap(std::unique_ptr<MediaSource> media) {
  if (!media) return nullptr;
  auto* s = new ConvertSource;
  s->kind = static_cast<int32_t>(media->Kind());
  s->media = std::move(media);
  if (s->kind == kSourceGif) {
    // The GIF's base rate and frame times, as its reader paces it.
    MediaVideoFacts v;
    s->media->Video(&v);
    s->gif.rate = v.fps;
    s->gif.duration = s->media->Duration();
    double t = 0;
    for (int32_t i = 0;; ++i) {
      const int32_t delay = s->media->GifPictureDelay(i);
      if (delay <= 0) break;
      s->gif.starts.push_back(t);
      t += delay * 0.01;
    }
  }
  return s;
}

// A repaired copy: the file and the private folder it lies in, with their
// entries in the process's table of temporaries (the copy is listed before
// the repair makes it, so a signal that ends the run removes both).
struct RepairedCopy {
  std::string path;  // empty: the repair gave nothing
  std::string folder;
  std::vector<int> slots;

  void Remove() {
    if (folder.empty()) return;
    qx::RemoveListedTemp(slots[1], folder + "/" + kRepairedName);
    qx::RemoveListedTemp(slots[0], folder, true);
    folder.clear();
    path.clear();
  }
  static constexpr const char* kRepairedName = "repaired.qxv";
};

// Repaired copies by source path, kept for the run (the pipelines open an
// input several times).
std::map<std::string, RepairedCopy>& RepairedCopies() {
  static std::map<std::string, RepairedCopy> copies;
  return copies;
}

// A QXV recording whose writer never finished it (no index, headers without
// totals) is rebuilt by the engine's repair into a private scratch folder;
// the copy is read in its place. Empty when the repair gives nothing.
std::string RepairedCopyOf(const char* path) {
  auto known = RepairedCopies().find(path);
  if (known != RepairedCopies().end()) return known->second.path;
  RepairedCopy& copy = RepairedCopies()[path];
  if (!IsRiffAviFile(path)) return copy.path;
  const char* base = getenv("TMPDIR");
  copy.folder = qx::MakeListedTempFolder(std::string(base && *base ? base : "/tmp") + "/qxvconv-XXXXXX",
                                         {RepairedCopy::kRepairedName}, &copy.slots);
  if (copy.folder.empty()) return copy.path;
  const std::string made = copy.folder + "/" + RepairedCopy::kRepairedName;
  CMovieFile movie;
  if (MovieFileRepair(movie).Repair(path, made.c_str(), nullptr, nullptr) != 1) {
    copy.Remove();
    return copy.path;
  }
  return copy.path = made;
}

// The engine on the repaired copy of an unfinished QXV recording.
ConvertSource* OpenRepairedSource(const char* path) {
  const std::string copy = RepairedCopyOf(path);
  if (copy.empty()) return nullptr;
  return Wrap(MediaSource::Open(copy.c_str(), MediaOpen::kEngineOnly));
}

}  // namespace

namespace {

int32_t VideoChunks(ConvertSource* s) {
  CMovieFile* m = s->media->Movie();
  return m && m->VideoStream() >= 0 ? m->GetChunkCount(m->VideoStream()) : 0;
}

}  // namespace

ConvertSource* OpenEngineSource(const char* path) {
  ConvertSource* s = Wrap(MediaSource::Open(path, MediaOpen::kEngineOnly));
  // A movie whose index names no picture may hold them all the same: a
  // recording killed before its writer finished it.
  if (s && VideoChunks(s) > 0) return s;
  ConvertSource* repaired = OpenRepairedSource(path);
  if (repaired && VideoChunks(repaired) > 0) {
    CloseConvertSource(s);
    return repaired;
  }
  CloseConvertSource(repaired);
  return s;
}

ConvertSource* OpenGeneralSource(const char* path, bool sound) {
  return Wrap(MediaSource::Open(path, sound ? MediaOpen::kSound : MediaOpen::kAny));
}

ConvertSource* OpenConvertSource(const char* path, bool seekFirst) {
  if (ConvertSource* s = OpenEngineSource(path)) return s;
  // The GIF module, then the general reader.
  if (seekFirst) return Wrap(MediaSource::Open(path, MediaOpen::kSeekFirst));
  return OpenGeneralSource(path, false);
}

void CloseConvertSource(ConvertSource* source) {
  delete source;
}

void RemoveRepairedCopies() {
  for (auto& [path, copy] : RepairedCopies()) copy.Remove();
  RepairedCopies().clear();
}

double GetSourceDuration(const ConvertSource* source) {
  return source->kind == kSourceGif ? source->gif.duration : source->media->Duration();
}

bool GetEngineVideoFormat(const ConvertSource* source, int32_t* codec, int32_t* width, int32_t* height, double* fps) {
  MediaVideoFacts v;
  if (source->kind != kSourceEngine || !source->media->Video(&v)) return false;
  *codec = v.codec;
  *width = v.width;
  *height = v.height;
  *fps = v.fps;
  return true;
}

bool SetPositions(ConvertSource* source, double t) {
  return source->media->Seek(t);
}

bool StopWhenReady(ConvertSource* source) {
  // Delivery starts only with the output's start: the reader stands at the
  // position it reached.
  MediaState st;
  source->media->State(&st);
  source->videoPosition = st.videoPosition;
  source->audioPosition = st.audioPosition;
  return true;
}

bool SeekSource(ConvertSource* source, double t) {
  if (!std::isfinite(t) || t < 0) return false;
  if (source->kind == kSourceGeneral) return SetPositions(source, t) && StopWhenReady(source);
  if (source->kind == kSourceGif && t >= source->gif.duration) return false;
  if (!source->media->Seek(t)) return false;
  source->videoPosition = source->audioPosition = t;
  return true;
}

bool StartEngineOutput(ConvertSource* source, int32_t f, int32_t channels, int32_t bits, int32_t blockLength,
                       int32_t rate) {
  (void)blockLength;  // the engine's ring holds many blocks
  return source->kind == kSourceEngine && source->media->Start(ToFrameFormat(f), rate, channels, bits);
}

bool StartGeneralOutput(ConvertSource* source, int32_t f, int32_t channels, int32_t bits, int32_t blockLength,
                        int32_t rate) {
  (void)blockLength;
  return source->kind == kSourceGeneral && source->media->Start(ToFrameFormat(f), rate, channels, bits);
}

bool StartSourceOutput(ConvertSource* source, int32_t f, int32_t channels, int32_t bits, int32_t blockLength,
                       int32_t rate) {
  switch (source->kind) {
    case kSourceEngine: return StartEngineOutput(source, f, channels, bits, blockLength, rate);
    case kSourceGeneral: return StartGeneralOutput(source, f, channels, bits, blockLength, rate);
    default:
      // Pictures of a GIF are always 32-bit; the request is kept.
      source->gif.pictureFormat = f;
      return source->media->Start(FrameFormat::kRgb32TopDown, -1, -1, -1);
  }
}

bool StartSourceOutput(ConvertSource* source, FrameFormat format, int32_t rate, int32_t channels, int32_t bits) {
  return StartSourceOutput(source, ToPictureCode(format), channels, bits, 0, rate);
}

bool FetchFramePointer(ConvertSource* source, GrabbedFrame** frame) {
  return source->media->FetchFrame(frame);
}

bool FetchFrameCopy(ConvertSource* source, void* buffer) {
  GrabbedFrame* f = nullptr;
  if (!FetchFramePointer(source, &f)) return false;
  std::memcpy(buffer, f->Pixels(), FrameFormatBytes(source->media->PictureFormat(), f->width, f->height));
  return true;
}

int32_t FetchGeneralAudio(ConvertSource* source, void* buffer, int32_t length) {
  return source->media->FetchAudio(buffer, length);
}

int32_t FetchSourceAudio(ConvertSource* source, void* buffer, int32_t length) {
  // The engine's sound is read from its ring the same way.
  return FetchGeneralAudio(source, buffer, length);
}

void GetGeneralAudioState(ConvertSource* source, MediaState* state) {
  source->media->State(state);
  source->videoPosition = state->videoPosition;
  source->audioPosition = state->audioPosition;
}

void GetSourceState(ConvertSource* source, MediaState* state) {
  GetGeneralAudioState(source, state);
}
