// The movie pipelines: ConvertVideo decodes the inputs and encodes a QXV
// movie or an H.264 MP4 (scaling, aspect fitting, frame-rate conversion by
// time, -ss and -t, sound from the same or other inputs); CopyStreams copies
// the QXV video chunks of engine movies unchanged, re-encoding only the
// frames before the first key frame after the start point.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "converter/console.h"
#include "converter/convert_options.h"
#include "converter/convert_sink.h"
#include "converter/input_list.h"
#include "engine/media/audio/wave.h"
#include "engine/media/io/media_sink.h"
#include "engine/media/qxv/movie_file.h"
#include "engine/queue/grabbed_frame.h"
#include "platform/sync.h"

namespace {

struct StreamLists {
  InputList video;
  InputList audio;
};

bool IsRgbCodec(int32_t codec) {
  return codec == kCodecQxv2Rgb || codec == kCodecQxv3Rgb || codec == 8;
}

// Builds the video and audio lists from the inputs in -i order: a file in the
// video map joins the video list only, else a file in the audio map the
// audio list only, else each list whose stream the file has. Every input is
// opened once; its facts travel with the lists.
bool BuildStreamLists(const ConvertOptions& o, StreamLists* lists) {
  std::vector<InputFacts> inputs(static_cast<size_t>(o.inputCount));
  for (int32_t i = 0; i < o.inputCount; ++i)
    if (!ReadInputFacts(o.inputPaths[i], MediaOpen::kAny, "Open Fail (%s)\n", &inputs[i])) return false;
  for (int32_t i = 0; i < o.inputCount; ++i) {
    const InputFacts& f = inputs[i];
    if (o.InVideoMap(i)) {
      lists->video.entries.push_back(f);
    } else if (o.InAudioMap(i)) {
      lists->audio.entries.push_back(f);
    } else {
      if (f.hasVideo) lists->video.entries.push_back(f);
      if (f.hasAudio) lists->audio.entries.push_back(f);
    }
  }
  for (const InputFacts& f : lists->video.entries) {
    if (!f.hasVideo) {
      ConsolePrint("No Video Track(%s)\n", f.path.c_str());
      return false;
    }
  }
  for (const InputFacts& f : lists->audio.entries) {
    if (!f.hasAudio) {
      ConsolePrint("No Audio Track(%s)\n", f.path.c_str());
      return false;
    }
  }
  return true;
}

// The audio side both pipelines share: the current audio file of the list,
// the sound placed so far and the block taken at a time. Without -map each
// video input brings its own sound (paired): an input's sound is padded with
// silence or cut to the end of its picture before the next input's starts,
// so that no input's sound moves. Once the pictures are over, the output's
// sound is padded with silence or cut to their end (Drain): an output carries
// as much sound as picture, so converting it again adds nothing.
struct AudioFeed {
  const InputList* list = nullptr;
  bool paired = false;
  std::vector<double> ends;  // paired: where each input's picture ended (since the start point)
  double limit = 1e300;      // -t
  double pictureEnd = -1;    // where the output's pictures end, once they have (Drain)
  SourcePtr source;
  int32_t index = 0;
  bool done = false;          // no more sound comes
  TimeReached time;           // A: total, the seconds of sound placed since the start point
  qx::Event* wake = nullptr;  // set by the source on every delivery and at its end
  int32_t blockBytes = 0;
  std::vector<uint8_t> block;
  std::vector<uint8_t> pending;  // placed but not written: the sink takes whole blocks
  int32_t frameBytes = 4;
  int32_t rate = 44100;
  // Paired after a seek: the sound waits for the first picture, which can
  // lie up to a frame past the start point, and leaves out what precedes it
  // (dropBytes), so that both start on that picture.
  bool awaitPicture = false;
  int64_t dropBytes = 0;

  bool Running() const { return !done; }

  // Sound only, in the sink's format (QX-ADPCM takes 16-bit PCM).
  void StartSound(const ConvertSink& sink) {
    const MediaSinkParams& p = sink->Params();
    source->SetWakeEvent(wake);
    StartSourceOutput(source.get(), FrameFormat::kNone, p.audioRate, p.audioChannels,
                      p.audioBits == 4 ? 16 : p.audioBits);
  }

  // The audio list at -ss, its sound started in the sink's format.
  bool Begin(const ConvertOptions& o, const ConvertSink& sink) {
    const MediaSinkParams& p = sink->Params();
    rate = p.audioRate;
    frameBytes = p.audioChannels * (p.audioBits == 4 ? 16 : p.audioBits) / 8;
    limit = o.duration >= 0 ? o.duration : 1e300;
    double offset = 0;
    source = OpenAtStart(*list, o, MediaOpen::kSound, true, &index, &offset);
    if (!source) return false;
    awaitPicture = paired && offset > 0;
    StartSound(sink);
    return true;
  }

  // The first picture came, `offset` seconds past the start point.
  void PictureStarted(double offset) {
    if (!awaitPicture) return;
    awaitPicture = false;
    dropBytes = std::max<int64_t>(0, std::llround(offset * rate)) * frameBytes;
  }

  // Where the current input's sound must end: its picture's end (paired,
  // once known), the end of the output's pictures (once known), else -t.
  double Bound() const {
    double bound = pictureEnd >= 0 ? pictureEnd : limit;
    if (paired && index < static_cast<int32_t>(ends.size())) bound = std::min(bound, ends[index]);
    return bound;
  }

  // Bytes of sound that may still be placed before Bound().
  int64_t Room() const {
    const double bound = Bound();
    if (bound >= 1e299) return INT64_MAX;
    return std::max<int64_t>(0, std::llround((bound - time.total) * rate)) * frameBytes;
  }

  // Moves on when the current input's sound has ended or reached its end;
  // false after a failure (message printed).
  bool Poll(const ConvertSink& sink) {
    if (done) return true;
    Trim();
    if (source) {
      MediaState st;
      GetSourceState(source.get(), &st);
      if (!st.audioEnded && Room() > 0) return true;
      source.reset();
    }
    // Paired: the input's sound waits for its picture's end and is padded to it.
    if (paired && index + 1 < static_cast<int32_t>(list->Size())) {
      if (index >= static_cast<int32_t>(ends.size()) || Room() > 0) return true;
    }
    if (++index >= static_cast<int32_t>(list->Size()) || Room() == 0) {
      done = true;
      return true;
    }
    source = OpenInputSource(list->Path(index), MediaOpen::kSound, "Open Fail (%s)\n");
    if (!source) return false;
    StartSound(sink);
    return true;
  }

  // Places sound: a block of the source, or silence up to the end of an
  // input whose sound is over. *wrote tells whether anything was placed;
  // false on a write failure.
  bool Transfer(ConvertSink* sink, bool* wrote) {
    *wrote = false;
    if (awaitPicture) return true;
    Trim();
    const int64_t room = Room();
    if (room <= 0) return true;
    int32_t n = 0;
    if (source) {
      n = FetchSourceAudio(source.get(), block.data(), blockBytes);
      if (n <= 0) return true;
      if (dropBytes > 0) {
        const int32_t cut = static_cast<int32_t>(std::min<int64_t>(dropBytes, n));
        dropBytes -= cut;
        n -= cut;
        std::memmove(block.data(), block.data() + cut, static_cast<size_t>(n));
        *wrote = true;  // taken from the source
        if (n == 0) return true;
      }
    } else if (paired && index < static_cast<int32_t>(ends.size())) {
      n = blockBytes;
      std::memset(block.data(), 0, block.size());
    } else {
      return true;
    }
    n = static_cast<int32_t>(std::min<int64_t>(n, room));
    *wrote = true;
    return Place(sink, block.data(), n);
  }

  // The sound is taken a block at a time while the pictures go on, so it
  // can pass an end by up to a block before that end is known: what passes
  // it is taken back from the sound not yet written.
  void Trim() {
    if (Room() > 0) return;
    const double over = time.total - Bound();
    const size_t bytes = std::min(pending.size(), static_cast<size_t>(std::max<int64_t>(0, std::llround(over * rate))) *
                                                      static_cast<size_t>(frameBytes));
    pending.resize(pending.size() - bytes);
    time.total -= double(bytes) / frameBytes / rate;
  }

  // Adds sound behind what was placed and writes the whole blocks, keeping
  // the last block back (Trim).
  bool Place(ConvertSink* sink, const uint8_t* pcm, int32_t bytes) {
    pending.insert(pending.end(), pcm, pcm + bytes);
    time.total += double(bytes) / frameBytes / rate;
    size_t at = 0;
    bool ok = true;
    while (ok && pending.size() - at >= 2 * static_cast<size_t>(blockBytes)) {
      ok = WriteSinkAudio(sink, pending.data() + at, blockBytes);
      at += static_cast<size_t>(blockBytes);
    }
    pending.erase(pending.begin(), pending.begin() + static_cast<std::ptrdiff_t>(at));
    return ok;
  }

  // Writes what is left, the last block as long as the sound: QX-ADPCM
  // records a short last block as it is, so a movie carries no more sound
  // than was given (mono codes samples in pairs: the QXV writer gives an
  // odd last one a silent partner).
  bool Flush(ConvertSink* sink) {
    bool ok = true;
    for (size_t at = 0; ok && blockBytes > 0 && at < pending.size(); at += static_cast<size_t>(blockBytes)) {
      const size_t n = std::min(pending.size() - at, static_cast<size_t>(blockBytes));
      ok = WriteSinkAudio(sink, pending.data() + at, static_cast<int32_t>(n));
    }
    pending.clear();
    return ok;
  }

  // After the last picture, which ends at `end`: the sound is taken on to
  // that end, padded there with silence where it ends before, cut where it
  // runs past, and written.
  bool Drain(ConvertSink* sink, double end) {
    pictureEnd = std::max(end, 0.0);
    awaitPicture = false;  // no picture came
    while (Running() && !Interrupted()) {
      if (!Poll(*sink)) return false;
      bool wrote = false;
      if (!Transfer(sink, &wrote)) {
        ConsolePrint("Audio Write Error\n");
        return false;
      }
      if (!wrote && Running()) {
        if (!source) break;  // a sound that waits for a picture that never ends
        wake->Wait(kSourceWaitMs);
      }
    }
    if (sink->audioRate <= 0) return true;
    index = std::max(index, static_cast<int32_t>(ends.size()));  // no input's own end holds it any more
    Trim();
    bool ok = true;
    if (blockBytes > 0) {
      std::memset(block.data(), 0, block.size());
      for (int64_t room = Room(); ok && room > 0; room = Room())
        ok = Place(sink, block.data(), static_cast<int32_t>(std::min<int64_t>(room, blockBytes)));
    }
    if (!ok || !Flush(sink)) {
      ConsolePrint("Audio Write Error\n");
      return false;
    }
    return true;
  }
};

using SinkPtr = ConvertSinkPtr;

// Ends a failed run: the sink is closed and the partial output removed.
int FailRun(SinkPtr& sink, const std::string& path) {
  if (sink) FinishConvertSink(sink.get());
  sink.reset();
  RemoveOutput(path);
  return -1;
}

// The sink of a request, or null after "Open Failed (%s)\n" with the output
// path (and no file left behind).
SinkPtr CreateSinkOrSay(const SinkRequest& request) {
  SinkPtr sink = CreateConvertSink(request);
  if (!sink) {
    ConsolePrint("Open Failed (%s)\n", request.path);
    RemoveOutput(request.path);
  }
  return sink;
}

// Ends a run whose every frame was written: the file is finished (a failure
// to finish it removes it), and the last progress line printed.
int FinishRun(SinkPtr& sink, const std::string& path, ProgressLine* progress) {
  const bool finished = FinishConvertSink(sink.get());
  sink.reset();
  if (!finished) {
    ConsolePrint("Output File Write Error(%s)\n", path.c_str());
    RemoveOutput(path);
    return -1;
  }
  if (Interrupted()) return -1;  // the output is shorter, but whole
  progress->Finish();
  VerboseLine("Function End\n");
  return 0;
}

int32_t QxvAudioBlockBytes(int32_t rate, int32_t channels) {
  return (1 << FftOrderForRate(rate)) * channels * 2;
}

}  // namespace

int ConvertVideo(ConvertOptions* options) {
  const ConvertOptions& o = *options;
  StreamLists lists;
  if (!BuildStreamLists(o, &lists)) return -1;
  if (lists.video.Size() == 0) {
    ConsolePrint("No File Have Video Track\n");
    return -1;
  }
  const MediaVideoFacts first = lists.video.entries[0].video;
  // A variable-rate source is written at the rate of its fastest stretch,
  // so that no picture is lost.
  const double fps = o.frameRate > 0 ? o.frameRate : std::max(first.fps, first.fastestFps);
  // Without -map, when every input has a picture, each input's sound goes
  // with its picture.
  const bool paired = o.videoMapCount == 0 && o.audioMapCount == 0 && lists.audio.Size() > 0 &&
                      std::all_of(lists.video.entries.begin(), lists.video.entries.end(),
                                  [](const InputFacts& f) { return f.hasVideo; }) &&
                      lists.video.Size() == static_cast<size_t>(o.inputCount);
  const bool withAudio = !o.noAudio && lists.audio.Size() > 0 && (paired || lists.audio.entries[0].hasAudio);
  if (!CheckOutputPath(o)) return -1;
  int32_t width = o.HasSize() ? o.width : first.width;
  int32_t height = o.HasSize() ? o.height : first.height;
  // H.264 in MP4 takes even sizes only: an odd one is rounded down.
  if (o.codec == kCodecH264 && ((width | height) & 1)) {
    VerboseLine("Output Size Rounded to Even\n");
    width = std::max(width & ~1, 2);
    height = std::max(height & ~1, 2);
  }
  RemoveOutput(o.outputPath);

  const bool h264 = o.codec == kCodecH264;
  const bool fitFirst = width != first.width || height != first.height || o.aspect > 0;
  FrameFormat format = h264 ? FrameFormat::kYv12Standard : FrameFormat::kI420Codec;
  if (first.codec == kCodecGif || lists.video.Size() > 1 || fitFirst || ((width | height) & 1) ||
      (IsRgbCodec(first.codec) && IsRgbCodec(o.codec)))
    format = FrameFormat::kRgb32TopDown;

  SinkRequest request;
  request.width = width;
  request.height = height;
  request.quality = o.quality;
  request.videoBitRate = o.videoBitRate;
  request.keyRatio = o.keyRatio;
  request.audioRate = withAudio ? o.audioRate : 0;
  request.audioChannels = o.audioChannels;
  request.audioBits = o.audioBits;
  request.audioBitRate = o.audioBitRate;
  request.hardware = o.hardwareEncoding;
  request.profile = o.h264Profile;
  request.fps = fps;
  request.codec = o.codec;
  request.pictureFormat = format;
  request.synchronous = 0;
  request.path = o.outputPath.c_str();
  SinkPtr sink = CreateSinkOrSay(request);
  if (!sink) return -1;

  qx::Event wake;  // every source of the run sets it when it delivers or ends
  AudioFeed audio;
  audio.paired = paired;
  audio.list = paired ? &lists.video : &lists.audio;
  audio.wake = &wake;
  const MediaSinkParams& out = (*sink)->Params();
  audio.done = out.audioRate <= 0;
  if (out.audioRate > 0) {
    audio.blockBytes =
        sink->kind == 1 ? out.audioChannels * 2 * 4096 : QxvAudioBlockBytes(out.audioRate, out.audioChannels);
    audio.block.resize(static_cast<size_t>(audio.blockBytes));
  }

  // The video list at -ss.
  int32_t videoIndex = 0;
  double offset = 0;
  SourcePtr video = OpenAtStart(lists.video, o, MediaOpen::kAny, true, &videoIndex, &offset);
  if (!video) return FailRun(sink, o.outputPath);
  video->SetWakeEvent(&wake);
  StartSourceOutput(video.get(), format, -1, -1, -1);
  MediaVideoFacts current = first;
  video->Video(&current);
  bool fitting = current.width != width || current.height != height || o.aspect > 0;
  if (out.audioRate > 0) {
    if (!audio.Begin(o, *sink)) return FailRun(sink, o.outputPath);
  }
  std::vector<uint8_t> fitted;
  if (format == FrameFormat::kRgb32TopDown) fitted.resize(size_t(width) * height * 4);

  const double length = OutputLength(o, lists.video.Total());
  ProgressLine progress;
  VerboseLine("Function Start\n");
  MediaState vs;
  GetSourceState(video.get(), &vs);
  TimeReached reached;  // V: source video time since the start point
  reached.Restart(vs.videoPosition);
  int64_t written = 0;
  const double limit = o.duration >= 0 ? o.duration : 1e300;

  for (;;) {
    if (Interrupted()) break;
    GetSourceState(video.get(), &vs);
    reached.Follow(vs.videoPosition);
    const bool videoEnded = vs.videoEnded;
    if (!audio.Poll(*sink)) return FailRun(sink, o.outputPath);
    if (ReachedLimit(reached.total, limit, current.fps)) break;
    if (videoEnded) {
      if (video->Damaged()) ConsolePrint("Damaged File(%s)\n", lists.video.Path(videoIndex).c_str());
      video.reset();
      if (++videoIndex >= static_cast<int32_t>(lists.video.Size())) break;
      const std::string& path = lists.video.Path(videoIndex);
      video = OpenInputSource(path, MediaOpen::kAny, "Open Fail (%s)\n");
      if (!video) return FailRun(sink, o.outputPath);
      if (!video->Video(&current)) {
        ConsolePrint("No Video Track(%s)\n", path.c_str());
        return FailRun(sink, o.outputPath);
      }
      fitting = current.width != width || current.height != height || o.aspect > 0;
      video->SetWakeEvent(&wake);
      StartSourceOutput(video.get(), format, -1, -1, -1);
      audio.ends.push_back(reached.total);
      reached.Restart(0);
      continue;
    }
    progress.Update(reached.total, length);

    bool worked = false;
    bool pictureStep = true;
    if (audio.Running()) {
      if (reached.total >= audio.time.total) {
        bool wrote = false;
        if (!audio.Transfer(sink.get(), &wrote)) {
          ConsolePrint("Audio Write Error\n");
          return FailRun(sink, o.outputPath);
        }
        worked = wrote;
        // An input's sound that is over waits for its picture's end.
        pictureStep = audio.time.total >= reached.total || !audio.source;
      }
    }
    if (pictureStep) {
      GrabbedFrame* frame = nullptr;
      if (FetchFramePointer(video.get(), &frame)) {
        worked = true;
        GetSourceState(video.get(), &vs);
        reached.Follow(vs.videoPosition);
        audio.PictureStarted(vs.firstPictureOffset);
        const uint8_t* picture = frame->Pixels();
        // Frames due before this picture's time (pictures further apart than
        // their rate says: a variable rate) show the picture before.
        const double length = 1.0 / current.fps;
        if (written > 0) {
          const double before = PictureFramesEnd(reached.total - length, length, fps);
          while (FrameDue(written, fps, std::min(before, limit))) {
            if (!(*sink)->WriteRepeat()) {
              ConsolePrint("Video Write Error\n");
              return FailRun(sink, o.outputPath);
            }
            ++written;
          }
        }
        bool fittedOnce = false;
        while (FrameDue(written, fps, std::min(PictureFramesEnd(reached.total, length, fps), limit))) {
          if (fitting && !fittedOnce) {
            FitFrame(frame->height, fitted.data(), width, height, o.aspect, frame->Pixels(), frame->width);
            picture = fitted.data();
            fittedOnce = true;
          }
          if (!WriteSinkFrame(sink.get(), picture)) {
            ConsolePrint("Video Write Error\n");
            return FailRun(sink, o.outputPath);
          }
          ++written;
        }
      }
    }
    if (!worked) wake.Wait(kSourceWaitMs);
  }
  video.reset();
  // Inputs that promised pictures and gave none (an unreadable recording)
  // make no movie.
  if (written == 0 && o.duration != 0 && !Interrupted()) {
    ConsolePrint("Can't Get Video (%s)\n", lists.video.Path(0).c_str());
    return FailRun(sink, o.outputPath);
  }
  if (!audio.Drain(sink.get(), static_cast<double>(written) / fps)) return FailRun(sink, o.outputPath);
  audio.source.reset();
  return FinishRun(sink, o.outputPath, &progress);
}

int CopyStreams(ConvertOptions* options) {
  const ConvertOptions& o = *options;
  StreamLists lists;
  if (!BuildStreamLists(o, &lists)) return -1;
  if (lists.video.Size() == 0) {
    ConsolePrint("No File Have Video Track\n");
    return -1;
  }
  // Chunks are copied as they are: every file must be a QXV movie with the
  // first one's coding and picture size.
  MediaVideoFacts first;
  for (size_t i = 0; i < lists.video.Size(); ++i) {
    const std::string& path = lists.video.Path(i);
    SourcePtr s = OpenInputSource(path, MediaOpen::kEngineOnly, i == 0 ? "Open Failed (%s)\n" : "Open Fail (%s)\n");
    if (!s) return -1;
    MediaVideoFacts vi;
    if (!s->Video(&vi)) {
      ConsolePrint("No Video Track(%s)\n", path.c_str());
      return -1;
    }
    if (i == 0) {
      first = vi;
    } else if (vi.codec != first.codec || vi.width != first.width || vi.height != first.height) {
      ConsolePrint("Different Video Format(%s)\n", path.c_str());
      return -1;
    }
  }
  const double fps = o.frameRate > 0 ? o.frameRate : first.fps;
  const bool copyAudio = lists.audio.Size() > 0 && lists.audio.entries[0].hasAudio && !o.noAudio;
  if (!CheckOutputPath(o)) return -1;
  RemoveOutput(o.outputPath);

  SinkRequest request;
  request.width = first.width;
  request.height = first.height;
  request.codec = first.codec;
  request.quality = 90;
  request.keyRatio = 30;
  // A movie without sound gets no sound stream.
  request.audioRate = !copyAudio ? 0 : o.audioRate > 0 ? o.audioRate : 44100;
  request.audioChannels = o.audioChannels > 0 ? o.audioChannels : 2;
  request.audioBits = o.audioBits > 0 ? o.audioBits : 4;
  request.fps = fps;
  request.pictureFormat = FrameFormat::kRgb32TopDown;
  request.synchronous = 1;
  request.path = o.outputPath.c_str();
  SinkPtr sink = CreateSinkOrSay(request);
  if (!sink) return -1;
  CMovieFile& writer = *(*sink)->Movie();

  qx::Event wake;
  AudioFeed audio;
  audio.list = &lists.audio;
  audio.wake = &wake;
  audio.done = !copyAudio;
  audio.blockBytes = copyAudio ? QxvAudioBlockBytes(sink->audioRate, sink->audioChannels) : 1024;
  audio.block.resize(static_cast<size_t>(audio.blockBytes));

  int32_t videoIndex = 0;
  double offset = 0;
  SourcePtr video = OpenAtStart(lists.video, o, MediaOpen::kEngineOnly, false, &videoIndex, &offset);
  if (!video) return FailRun(sink, o.outputPath);
  CMovieFile* movie = video->Movie();
  int32_t stream = movie->VideoStream();
  int32_t count = movie->GetChunkCount(stream);
  int32_t c = movie->TimeToIndex(offset, stream, 0, nullptr);
  if (c < 0) c = count;
  int32_t firstFrame = c;  // frame of the current file where V starts counting
  double base = 0;         // V of the files done
  if (copyAudio) {
    if (!audio.Begin(o, *sink)) return FailRun(sink, o.outputPath);
  }

  const double length = OutputLength(o, lists.video.Total());
  ProgressLine progress;
  VerboseLine("Function Start\n");
  bool head = true;
  int32_t reencoded = 0;
  int64_t copied = 0;  // frames written
  std::vector<uint8_t> picture(size_t(first.width) * first.height * 4);
  std::vector<uint8_t> chunk;
  const double limit = o.duration >= 0 ? o.duration : 1e300;

  for (;;) {
    if (Interrupted()) break;
    const double reached = base + double(c - firstFrame) / fps;
    if (ReachedLimit(reached, limit, fps)) break;
    if (c >= count) {
      base = reached;
      video.reset();
      if (++videoIndex >= static_cast<int32_t>(lists.video.Size())) break;
      video = OpenInputSource(lists.video.Path(videoIndex), MediaOpen::kEngineOnly, "Open Fail (%s)\n");
      if (!video) return FailRun(sink, o.outputPath);
      movie = video->Movie();
      stream = movie->VideoStream();
      count = movie->GetChunkCount(stream);
      c = firstFrame = 0;
      continue;
    }
    if (!audio.Poll(*sink)) return FailRun(sink, o.outputPath);
    progress.Update(reached, length);

    if (audio.Running() && reached >= audio.time.total) {
      bool wrote = false;
      if (!audio.Transfer(sink.get(), &wrote)) {
        ConsolePrint("Audio Write Error\n");
        return FailRun(sink, o.outputPath);
      }
      if (audio.time.total < reached && audio.source) {
        if (!wrote) wake.Wait(kSourceWaitMs);
        continue;
      }
    }

    int64_t at = 0;
    uint32_t size = 0;
    // An index entry is trusted only when it fits the file and the coding:
    // the copy stops at the last whole frame of a damaged file.
    if (!movie->VideoChunkFits(c)) {
      ConsolePrint("Damaged File(%s)\n", lists.video.Path(videoIndex).c_str());
      count = c;
      continue;
    }
    if (!movie->GetChunkLocation(stream, c, &at, &size)) {
      ConsolePrint("Video Write Error\n");
      return FailRun(sink, o.outputPath);
    }
    const bool delta = (size & kIndexDeltaBit) != 0;
    bool ok;
    if (head && delta) {
      // Frames before the first key frame are decoded and encoded anew, the
      // first of them as a key frame.
      movie->SetVideoIndex(c);
      movie->SetOutputFormat(3);
      ok = movie->GetFrame(picture.data()) != 0;
      if (ok) {
        writer.Writer().WriteVideoFrame(picture.data(), reencoded % 30 == 0 ? 1 : 0);
        ++reencoded;
        ok = writer.Writer().GetWriteError() == kMovieWriteOk;
      }
    } else {
      head = false;
      const uint32_t bytes = size & ~kIndexDeltaBit;
      chunk.resize(std::max<size_t>(bytes, 1));
      ok = (bytes == 0 || movie->ReadAt(at, static_cast<int32_t>(bytes), chunk.data())) &&
           writer.Writer().WriteChunk(writer.VideoStream(), delta ? 0 : 1, static_cast<int32_t>(bytes), chunk.data());
    }
    if (!ok) {
      ConsolePrint("Video Write Error\n");
      return FailRun(sink, o.outputPath);
    }
    ++c;
    ++copied;
  }
  video.reset();
  if (!audio.Drain(sink.get(), static_cast<double>(copied) / fps)) return FailRun(sink, o.outputPath);
  audio.source.reset();
  return FinishRun(sink, o.outputPath, &progress);
}
