// The animated GIF output: the video of the inputs, one after the other in
// -i order, written frame by frame against one fixed web-safe colour table
// with Floyd-Steinberg dithering, so that memory does not grow with the
// length of the animation.
#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

#include "converter/console.h"
#include "converter/convert_options.h"
#include "converter/convert_sink.h"
#include "converter/gif_output.h"
#include "converter/input_list.h"
#include "engine/gif/gif_codec.h"
#include "engine/queue/grabbed_frame.h"
#include "platform/sync.h"

namespace {

// Disposal "restore to background", no user input, no transparency.
constexpr int32_t kGifFramePacked = 0x08;
// The video codec number the sources give a GIF input.
constexpr int32_t kGifInputCodec = 254;

// Opens an input that must have video.
SourcePtr OpenVideoInput(const std::string& path, const char* failText, MediaVideoFacts* info) {
  SourcePtr s = OpenInputSource(path, MediaOpen::kAny, failText);
  if (s && !s->Video(info)) {
    ConsolePrint("No Video Track(%s)\n", path.c_str());
    s.reset();
  }
  return s;
}

}  // namespace

double GifRate(double fps) {
  return std::min(fps, 50.0);
}

int32_t GifFrameDelay(double fps, int64_t frame) {
  const double rate = GifRate(fps);
  const double start = std::round(100.0 * double(frame) / rate), end = std::round(100.0 * double(frame + 1) / rate);
  return static_cast<int32_t>(std::clamp(end - start, 2.0, 65535.0));
}

int32_t GifLoopValue(int32_t loop) {
  return loop < 1 ? 0 : std::min(loop, 65535) + 1;
}

bool WriteGifFrame(GifFileWriter* writer, uint32_t* picture) {
  CGifCodec& gif = *writer->gif;
  const int32_t frame = gif.AddFrame();
  const size_t count = size_t(writer->width) * writer->height;
  for (size_t i = 0; i < count; ++i) picture[i] |= 0xFF000000u;
  gif.SetFramePixels(frame, picture, writer->width, writer->height, writer->dither);
  GifFrame& f = *gif.frames[frame];
  f.disposalBits = kGifFramePacked;
  f.delay = writer->delay;
  const bool ok = gif.AppendFrames() == 0;
  gif.FreeFrames();
  ++writer->framesWritten;
  return ok;
}

int ConvertToGif(ConvertOptions* options) {
  const ConvertOptions& o = *options;
  InputList inputs;
  inputs.entries.resize(static_cast<size_t>(o.inputCount));
  for (int32_t i = 0; i < o.inputCount; ++i) {
    InputFacts& f = inputs.entries[i];
    if (!ReadInputFacts(o.inputPaths[i], MediaOpen::kAny, "Open Fail (%s)\n", &f)) return -1;
    if (!f.hasVideo) {
      ConsolePrint("No Video Track(%s)\n", f.path.c_str());
      return -1;
    }
  }
  const MediaVideoFacts first = inputs.entries[0].video;
  const double fps = GifRate(o.frameRate > 0 ? o.frameRate : first.fps);
  // GIF inputs without -r keep their own pictures and delays.
  bool ownDelays = o.frameRate <= 0;
  for (const InputFacts& f : inputs.entries) ownDelays = ownDelays && f.video.codec == kGifInputCodec;
  if (!CheckOutputPath(o)) return -1;
  const int32_t width = o.HasSize() ? o.width : first.width;
  const int32_t height = o.HasSize() ? o.height : first.height;
  RemoveOutput(o.outputPath);

  GifFileWriter writer;
  writer.gif = std::make_unique<CGifCodec>();
  CGifCodec& gif = *writer.gif;
  gif.Reset();
  gif.screenWidth = width;
  gif.screenHeight = height;
  gif.loopCount = GifLoopValue(o.gifLoop);
  gif.AppendLog("\n[Color Table Generation - Default Color Mode]\n");
  gif.AppendLog(" Target = Global Color Table\n");
  const int32_t colours = BuildWebSafePalette(gif.globalPalette);
  char line[64];
  snprintf(line, sizeof line, " -->Color Num = %d\n", colours);
  gif.AppendLog(line);
  writer.width = width;
  writer.height = height;
  // The streaming writer leaves nothing behind unless the file is finished.
  if (gif.BeginFile(o.outputPath.c_str()) != 0) {
    ConsolePrint("Output File Open Error (%s)\n", o.outputPath.c_str());
    return -1;
  }

  int32_t index = 0;
  double offset = 0;
  SourcePtr source = OpenAtStart(inputs, o, MediaOpen::kAny, true, &index, &offset);
  if (!source) return -1;
  MediaVideoFacts current = inputs.entries[index].video;
  qx::Event wake;  // set by the source when a picture arrives and at its end
  source->SetWakeEvent(&wake);
  StartSourceOutput(source.get(), kPictureRgb32, -1, -1, 0, -1);
  std::vector<uint32_t> picture(size_t(current.width) * current.height);
  std::vector<uint32_t> fitted(size_t(width) * height);

  const double length = OutputLength(o, inputs.Total());
  const double limit = o.duration >= 0 ? o.duration : 1e300;
  ProgressLine progress;
  VerboseLine("Function Start\n");
  MediaState st;
  GetSourceState(source.get(), &st);
  TimeReached reached;
  reached.Restart(st.videoPosition);
  int64_t written = 0;
  int32_t lastShown = -1;  // with ownDelays: the input's picture written last

  for (;;) {
    if (Interrupted()) break;
    GetSourceState(source.get(), &st);
    reached.Follow(st.videoPosition);
    if (ReachedLimit(reached.total, limit, current.fps)) break;
    if (st.videoEnded) {
      source.reset();
      if (++index >= static_cast<int32_t>(inputs.Size())) break;
      source = OpenVideoInput(inputs.Path(index), "Open Fail (%s)\n", &current);
      if (!source) return -1;
      picture.assign(size_t(current.width) * current.height, 0);
      source->SetWakeEvent(&wake);
      StartSourceOutput(source.get(), kPictureRgb32, -1, -1, 0, -1);
      GetSourceState(source.get(), &st);
      reached.Restart(st.videoPosition);
      lastShown = -1;
      continue;
    }
    progress.Update(reached.total, length);
    if (!FetchFrameCopy(source.get(), picture.data())) {
      wake.Wait(kSourceWaitMs);
      continue;
    }
    GetSourceState(source.get(), &st);
    reached.Follow(st.videoPosition);
    bool prepared = false;
    int32_t due = 0;  // frames to write for this picture (-1: while the rate rule says so)
    if (ownDelays) {
      const int32_t shown = source->GifPictureShown();
      if (shown != lastShown) {
        lastShown = shown;
        writer.delay = source->GifPictureDelay(shown);
        due = 1;
      }
    } else {
      due = -1;
    }
    while (due > 0 || (due < 0 && FrameDue(written, fps,
                                           std::min(PictureFramesEnd(reached.total, 1.0 / current.fps, fps), limit)))) {
      if (due > 0) --due;
      if (!ownDelays) writer.delay = GifFrameDelay(fps, written);
      if (!prepared) {
        if (current.width != width || current.height != height) {
          FitFrame(current.height, reinterpret_cast<uint8_t*>(fitted.data()), width, height, o.aspect,
                   reinterpret_cast<const uint8_t*>(picture.data()), current.width);
        } else {
          fitted.swap(picture);
        }
        prepared = true;
      }
      if (!WriteGifFrame(&writer, fitted.data())) {
        ConsolePrint("Output File Write Error(%s)\n", o.outputPath.c_str());
        return -1;
      }
      ++written;
    }
    if (prepared && current.width == width && current.height == height) fitted.swap(picture);
  }
  source.reset();
  // A run that yields no frame (or is interrupted before its first) leaves no
  // file: a GIF without a frame is no picture. Dropping the writer removes
  // its temporary.
  if (written == 0 && (o.duration != 0 || Interrupted())) {
    if (!Interrupted()) ConsolePrint("Can't Get Video (%s)\n", inputs.Path(0).c_str());
    writer.gif.reset();
    return -1;
  }
  if (gif.EndFile() != 0) {
    ConsolePrint("Output File Write Error(%s)\n", o.outputPath.c_str());
    return -1;
  }
  if (Interrupted()) return -1;  // the output is shorter, but whole
  progress.Finish();
  VerboseLine("Function End\n");
  return 0;
}
